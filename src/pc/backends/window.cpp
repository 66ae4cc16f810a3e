// The window backend: the 640 × 480 picture shown through the DAC in an SDL window, scaled by
// a whole factor and letterboxed, and key presses turned into the key words of a PC keyboard.
//
// The picture goes to the window's own surface, scaled here (nearest neighbour, a table of
// source columns), and reaches the display server as an image (X11's shared memory): no
// renderer, so that a desktop without a GPU pays for no rasteriser. It is shown at every wait
// for the vertical retrace and at every end of a frame, at most once per tick of the 60 Hz
// beat, and only when it changed (or the window needs it again). The retrace wait waits for
// the next tick of the beat, whose ticks fall on absolute deadlines 1/60 s apart.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pc/backends/backend.h"
#include "pc/backends/display_lost.h"
#include "pc/backends/display_probe.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/screen_picture.h"
#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "pc/machine/ticks.h"

namespace pc {
namespace {

constexpr int RefreshHz = 60;  // the 640 × 480 mode refreshes at 60 Hz
// The default scale when the desktop has room for it.
constexpr int DefaultScale = 2;
// Room kept free around the window for its frame and the desktop's panels, in pixels.
constexpr int DesktopMarginX = 32;
constexpr int DesktopMarginY = 96;
// How long one look for events lasts while a key is awaited (the SIGINT is seen between looks).
constexpr int KeyWaitSliceMs = 20;

constexpr char AnalyzerTitle[] =
    "OMBRAVEL analyzer - +/- size, P S A freeze, F11 save, Esc leave, Alt+Enter full screen";
constexpr char MeterTitle[] = "OMBRAVEL frequency meter - any key ends, Alt+Enter full screen";
// How long a note (a saved screenshot's name) stands in the title instead of the keys.
constexpr int64_t NoteNs = 2'000'000'000;

struct Window {
  ProgramKind kind = ProgramKind::Analyzer;
  int scale = DefaultScale;
  bool fullscreen = false;
  SDL_Window* window = nullptr;
  Ticks beat{RefreshHz, -1};  // the retrace's ticks
  int64_t shown_tick = -1;    // the tick in which the picture was last shown
  bool must_show = true;      // the window needs the picture again (new, resized, exposed)
  ScreenPicture picture;      // what the screen shows now, as colour indices
  ScreenPicture drawn;        // the colour indices of the rows drawn into the window
  std::array<uint32_t, 16> colours{};
  // What the window shows, in the adapter's own terms: comparing these costs far less than
  // drawing the picture again.
  struct Shown {
    bool valid = false;
    uint8_t mode = 0;
    uint8_t columns = 0;
    std::array<uint32_t, 16> colours{};
    std::array<std::array<uint8_t, PlaneSize>, PlaneCount> planes{};
    std::array<TextCell, TextRows * MaxTextColumns> text{};
  } shown;
  // The layout of the picture in the window, worked out when the window's size changes.
  struct Layout {
    int surface_width = -1, surface_height = -1;
    int picture_width = -1, picture_height = -1;
    int left = 0, top = 0, width = 0, height = 0;  // the picture's place in the window
    std::vector<int> column_of;                    // source column of each window column
    std::vector<uint32_t> scratch;                 // for windows that are not 32 bits a pixel
  } layout;
};

Window* win = nullptr;

// The largest whole scale whose window fits the desktop (at least 1).
int LargestFittingScale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return DefaultScale;
    usable.w = mode.w;
    usable.h = mode.h;
  }
  const int by_width = (usable.w - DesktopMarginX) / ScreenWidth;
  const int by_height = (usable.h - DesktopMarginY) / ScreenHeight;
  return std::max(1, std::min(by_width, by_height));
}

// OMBRAVEL_SCALE when it fits, else the largest that fits (with a note); unset, the largest
// that fits, at most 2.
int ChooseScale(int requested) {
  const int largest = LargestFittingScale();
  if (requested <= 0) return std::min(DefaultScale, largest);
  if (requested > largest) {
    std::fprintf(stderr,
                 "OMBRAVEL_SCALE: a window at scale %d does not fit the desktop; it opens at "
                 "scale %d\n",
                 requested, largest);
    return largest;
  }
  return requested;
}

// The title that the window has when no note stands in it.
const char* KeysTitle() {
  return win->kind == ProgramKind::Meter ? MeterTitle : AnalyzerTitle;
}

// A window that cannot be made ends the program: a run that nobody can see is no use.
void OpenWindow() {
  if (win->window != nullptr) return;
  win->window =
      SDL_CreateWindow(KeysTitle(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       ScreenWidth * win->scale, ScreenHeight * win->scale, SDL_WINDOW_RESIZABLE);
  if (win->window == nullptr || SDL_GetWindowSurface(win->window) == nullptr) {
    ConfigurationError("OMBRAVEL_DISPLAY", std::string("cannot open a window: ") + SDL_GetError());
  }
  win->must_show = true;
}

uint32_t To8(uint8_t six_bit) {
  return uint32_t{DacTo8Bit(six_bit)};
}

// The picture's place: the largest whole scale that fits the window, centred, the rest black
// (a window smaller than the picture gets it shrunk, aspect kept). A text screen (640 × 400 or
// 320 × 400) is stretched over the same place, as a monitor shows it.
void Arrange(const SDL_Surface& surface, int picture_width, int picture_height) {
  Window::Layout& l = win->layout;
  l.surface_width = surface.w;
  l.surface_height = surface.h;
  l.picture_width = picture_width;
  l.picture_height = picture_height;
  const int scale = std::min(surface.w / ScreenWidth, surface.h / ScreenHeight);
  if (scale >= 1) {
    l.width = ScreenWidth * scale;
    l.height = ScreenHeight * scale;
  } else if (surface.w * ScreenHeight <= surface.h * ScreenWidth) {
    l.width = surface.w;
    l.height = surface.w * ScreenHeight / ScreenWidth;
  } else {
    l.height = surface.h;
    l.width = surface.h * ScreenWidth / ScreenHeight;
  }
  l.width = std::max(l.width, 1);
  l.height = std::max(l.height, 1);
  l.left = (surface.w - l.width) / 2;
  l.top = (surface.h - l.height) / 2;
  l.column_of.resize(static_cast<size_t>(l.width));
  for (int x = 0; x < l.width; ++x) {
    l.column_of[static_cast<size_t>(x)] = x * picture_width / l.width;
  }
  if (surface.format->BytesPerPixel != 4) {
    l.scratch.resize(static_cast<size_t>(l.width) * static_cast<size_t>(l.height));
  }
}

// The window rows [first, last) that a draw changed.
struct RowSpan {
  int first = 0;
  int last = 0;
};

// Draws the picture into 32-bit rows at `pixels` (`pitch` bytes apart): every row when `all`,
// else the rows whose source row differs from the one drawn before. Each window row is the
// source row that covers it, copied when it repeats the row above; a whole horizontal factor
// writes each colour that many times.
RowSpan Draw(uint8_t* pixels, size_t pitch, bool all) {
  const Window::Layout& l = win->layout;
  const ScreenPicture& p = win->picture;
  ScreenPicture& drawn = win->drawn;
  const auto source_width = static_cast<size_t>(p.width);
  const int factor = l.width % p.width == 0 ? l.width / p.width : 0;
  RowSpan span{l.height, 0};
  int previous = -1;
  bool previous_drawn = false;
  for (int y = 0; y < l.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
    const int source_row = y * p.height / l.height;
    const uint8_t* source = p.index.data() + static_cast<size_t>(source_row) * source_width;
    if (source_row == previous) {
      if (previous_drawn) {
        std::memcpy(row, pixels + static_cast<size_t>(y - 1) * pitch,
                    static_cast<size_t>(l.width) * 4);
        span.last = y + 1;
      }
      continue;
    }
    previous = source_row;
    uint8_t* before = drawn.index.data() + static_cast<size_t>(source_row) * source_width;
    previous_drawn = all || std::memcmp(source, before, source_width) != 0;
    if (!previous_drawn) continue;
    std::memcpy(before, source, source_width);
    span.first = std::min(span.first, y);
    span.last = y + 1;
    if (factor == 2) {
      for (size_t x = 0; x < source_width; ++x) {
        const uint32_t colour = win->colours[source[x]];
        row[2 * x] = colour;
        row[2 * x + 1] = colour;
      }
    } else if (factor == 1) {
      for (size_t x = 0; x < source_width; ++x) row[x] = win->colours[source[x]];
    } else {
      for (int x = 0; x < l.width; ++x) {
        row[x] = win->colours[source[l.column_of[static_cast<size_t>(x)]]];
      }
    }
  }
  if (span.first >= span.last) span = RowSpan{};
  return span;
}

// Each byte of a plane as eight bytes, one a pixel from the left, 1 where its bit is set.
constexpr std::array<uint64_t, 256> PlaneBits = [] {
  std::array<uint64_t, 256> bits{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) {
      if (b & (0x80u >> i)) bits[b] |= uint64_t{1} << (8 * i);
    }
  }
  return bits;
}();

// The graphics picture from the four planes, eight pixels at a time (the same colour indices
// as PixelAt gives: the eight bytes go to memory lowest first).
static_assert(std::endian::native == std::endian::little);
void RenderPlanes(const Vga& vga, ScreenPicture& picture) {
  picture.width = ScreenWidth;
  picture.height = ScreenHeight;
  for (size_t offset = 0; offset < static_cast<size_t>(PlaneSize); ++offset) {
    const uint64_t eight =
        PlaneBits[vga.planes[0][offset]] | PlaneBits[vga.planes[1][offset]] << 1 |
        PlaneBits[vga.planes[2][offset]] << 2 | PlaneBits[vga.planes[3][offset]] << 3;
    std::memcpy(picture.index.data() + offset * 8, &eight, sizeof eight);
  }
}

bool SameAsShown(const Vga& vga, const VideoBios& bios) {
  const Window::Shown& s = win->shown;
  if (!s.valid || s.mode != bios.mode || s.columns != bios.columns || s.colours != win->colours) {
    return false;
  }
  if (IsTextMode(bios.mode)) {
    return std::memcmp(s.text.data(), bios.text.data(), sizeof s.text) == 0;
  }
  return std::memcmp(s.planes.data(), vga.planes.data(), sizeof s.planes) == 0;
}

void NoteShown(const Vga& vga, const VideoBios& bios) {
  Window::Shown& s = win->shown;
  s.valid = true;
  s.mode = bios.mode;
  s.columns = bios.columns;
  s.colours = win->colours;
  if (IsTextMode(bios.mode)) {
    s.text = bios.text;
  } else {
    s.planes = vga.planes;
  }
}

// ---- What changed: the planes against those last shown, in bands 64 pixels wide ----

// A band is 8 bytes of a plane row (64 pixels); a region is a run of rows of a run of bands.
constexpr int BandBytes = 8;
constexpr int BandCount = BytesPerPlaneRow / BandBytes;
static_assert(BandCount * BandBytes == BytesPerPlaneRow);
// Rows of a band that stayed the same between two changed runs still go with them when at most
// this many: a few rows sent again cost less than another request to the display server.
constexpr int MergeGapRows = 6;
// More regions than this are sent as one region a band (the display server takes a request a
// region).
constexpr int MostRegions = 48;

struct Region {
  int first_band = 0, last_band = 0;  // inclusive
  int first_row = 0, last_row = 0;    // inclusive
};

struct Damage {
  std::array<std::array<bool, BandCount>, ScreenHeight> changed{};
  std::array<Region, MostRegions> regions{};
  int count = 0;
  bool too_many = false;
};

uint64_t Word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Marks the bands whose pixels changed since the planes were shown; false when none did.
bool FindChangedBands(const Vga& vga, Damage& damage) {
  const auto& shown = win->shown.planes;
  bool any = false;
  for (int y = 0; y < ScreenHeight; ++y) {
    for (int b = 0; b < BandCount; ++b) {
      const auto at = static_cast<size_t>(y * BytesPerPlaneRow + b * BandBytes);
      uint64_t differ = 0;
      for (size_t p = 0; p < PlaneCount; ++p) {
        differ |= Word(vga.planes[p].data() + at) ^ Word(shown[p].data() + at);
      }
      damage.changed[static_cast<size_t>(y)][static_cast<size_t>(b)] = differ != 0;
      any = any || differ != 0;
    }
  }
  return any;
}

// The changed bands as regions: each band's runs of changed rows (short gaps bridged), then
// neighbouring bands with the same run joined into one region.
void FindRegions(Damage& damage) {
  damage.count = 0;
  damage.too_many = false;
  for (int b = 0; b < BandCount; ++b) {
    int y = 0;
    while (y < ScreenHeight) {
      while (y < ScreenHeight && !damage.changed[static_cast<size_t>(y)][static_cast<size_t>(b)])
        ++y;
      if (y == ScreenHeight) break;
      const int first = y;
      int last = y;
      for (int gap = 0; y < ScreenHeight && gap <= MergeGapRows; ++y) {
        if (damage.changed[static_cast<size_t>(y)][static_cast<size_t>(b)]) {
          last = y;
          gap = 0;
        } else {
          ++gap;
        }
      }
      y = last + 1;
      Region* left = nullptr;
      for (int i = 0; i < damage.count; ++i) {
        Region& r = damage.regions[static_cast<size_t>(i)];
        if (r.last_band == b - 1 && r.first_row == first && r.last_row == last) left = &r;
      }
      if (left != nullptr) {
        left->last_band = b;
      } else if (damage.count < MostRegions) {
        damage.regions[static_cast<size_t>(damage.count++)] = {b, b, first, last};
      } else {
        damage.too_many = true;
        return;
      }
    }
  }
}

// Too many regions: one a band, from its first changed row to its last.
void OneRegionABand(Damage& damage) {
  damage.count = 0;
  for (int b = 0; b < BandCount; ++b) {
    int first = -1, last = -1;
    for (int y = 0; y < ScreenHeight; ++y) {
      if (!damage.changed[static_cast<size_t>(y)][static_cast<size_t>(b)]) continue;
      if (first < 0) first = y;
      last = y;
    }
    if (first >= 0) damage.regions[static_cast<size_t>(damage.count++)] = {b, b, first, last};
  }
}

// The region's pixels from the planes into the picture (and into what the window shows),
// then into the window at a whole scale `factor`, `place` its top left pixel of the picture.
void DrawRegion(const Vga& vga, const Region& r, int factor, uint8_t* place, size_t pitch) {
  ScreenPicture& picture = win->picture;
  auto& shown = win->shown.planes;
  const int first_byte = r.first_band * BandBytes;
  const int bytes = (r.last_band - r.first_band + 1) * BandBytes;
  const auto pixels = static_cast<size_t>(bytes) * 8;
  for (int y = r.first_row; y <= r.last_row; ++y) {
    const auto offset = static_cast<size_t>(y * BytesPerPlaneRow + first_byte);
    uint8_t* index = picture.index.data() + offset * 8;
    for (size_t at = offset; at < offset + static_cast<size_t>(bytes); ++at) {
      const uint64_t eight = PlaneBits[vga.planes[0][at]] | PlaneBits[vga.planes[1][at]] << 1 |
                             PlaneBits[vga.planes[2][at]] << 2 | PlaneBits[vga.planes[3][at]] << 3;
      std::memcpy(picture.index.data() + at * 8, &eight, sizeof eight);
    }
    for (size_t p = 0; p < PlaneCount; ++p) {
      std::memcpy(shown[p].data() + offset, vga.planes[p].data() + offset,
                  static_cast<size_t>(bytes));
    }
    std::memcpy(win->drawn.index.data() + offset * 8, index, pixels);
    const auto window_x = static_cast<size_t>(first_byte) * 8 * static_cast<size_t>(factor);
    auto* row =
        reinterpret_cast<uint32_t*>(place + static_cast<size_t>(y * factor) * pitch) + window_x;
    for (size_t x = 0; x < pixels; ++x) {
      const uint32_t colour = win->colours[index[x]];
      for (int k = 0; k < factor; ++k)
        row[x * static_cast<size_t>(factor) + static_cast<size_t>(k)] = colour;
    }
    for (int k = 1; k < factor; ++k) {
      std::memcpy(reinterpret_cast<uint8_t*>(row) + static_cast<size_t>(k) * pitch, row,
                  pixels * static_cast<size_t>(factor) * 4);
    }
  }
}

// The graphics picture drawn and sent only where the planes changed, one region at a time.
// For a window of 32 bits a pixel at a whole scale of the picture; false when that does not
// apply (the whole picture is drawn and compared row by row instead).
bool ShowChangedRegions(SDL_Surface* surface, const Vga& vga) {
  const Window::Layout& l = win->layout;
  if (surface->format->BytesPerPixel != 4 || l.width % ScreenWidth != 0 ||
      l.height != l.width / ScreenWidth * ScreenHeight || win->picture.width != ScreenWidth ||
      win->picture.height != ScreenHeight) {
    return false;
  }
  const int factor = l.width / ScreenWidth;
  static Damage damage;
  if (!FindChangedBands(vga, damage)) return true;
  FindRegions(damage);
  if (damage.too_many) OneRegionABand(damage);
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  const auto pitch = static_cast<size_t>(surface->pitch);
  uint8_t* place = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(l.top) * pitch +
                   static_cast<size_t>(l.left) * 4;
  std::array<SDL_Rect, MostRegions> rects{};
  for (int i = 0; i < damage.count; ++i) {
    const Region& r = damage.regions[static_cast<size_t>(i)];
    DrawRegion(vga, r, factor, place, pitch);
    rects[static_cast<size_t>(i)] = {l.left + r.first_band * BandBytes * 8 * factor,
                                     l.top + r.first_row * factor,
                                     (r.last_band - r.first_band + 1) * BandBytes * 8 * factor,
                                     (r.last_row - r.first_row + 1) * factor};
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurfaceRects(win->window, rects.data(), damage.count);
  return true;
}

void NoteShownTick() {
  win->must_show = false;
  win->shown_tick = TickAt(win->beat, MonotonicNs());
}

void Show() {
  if (win->window == nullptr) return;
  SDL_Surface* surface = SDL_GetWindowSurface(win->window);
  if (surface == nullptr) return;
  const Vga& vga = TheVga();
  const VideoBios& bios = TheVideoBios();
  for (uint8_t i = 0; i < 16; ++i) {
    const Rgb6 c = ShownColour(vga, i);
    win->colours[i] = SDL_MapRGB(surface->format, static_cast<Uint8>(To8(c.red)),
                                 static_cast<Uint8>(To8(c.green)), static_cast<Uint8>(To8(c.blue)));
  }
  Window::Layout& l = win->layout;
  const bool same = SameAsShown(vga, bios);
  if (same && !win->must_show && l.surface_width == surface->w && l.surface_height == surface->h) {
    return;
  }
  const bool resized = l.surface_width != surface->w || l.surface_height != surface->h;
  // The graphics screen as before but for some of its pixels: only those are drawn and sent.
  const bool graphics_again = win->shown.valid && !IsTextMode(bios.mode) &&
                              !IsTextMode(win->shown.mode) && win->shown.mode == bios.mode &&
                              win->colours == win->shown.colours;
  if (!same && graphics_again && !resized && !win->must_show && ShowChangedRegions(surface, vga)) {
    NoteShownTick();
    return;
  }
  if (!same) {
    if (IsTextMode(bios.mode)) {
      RenderScreen(win->picture);
    } else {
      RenderPlanes(vga, win->picture);
    }
  }
  const bool rearrange =
      resized || l.picture_width != win->picture.width || l.picture_height != win->picture.height;
  if (rearrange) {
    Arrange(*surface, win->picture.width, win->picture.height);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  }
  const bool all = rearrange || win->must_show || win->colours != win->shown.colours;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  const auto bytes = static_cast<size_t>(surface->format->BytesPerPixel);
  const auto pitch = static_cast<size_t>(surface->pitch);
  uint8_t* place = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(l.top) * pitch +
                   static_cast<size_t>(l.left) * bytes;
  RowSpan span;
  if (bytes == 4) {
    span = Draw(place, pitch, all);
  } else {
    // A window of another depth: the colours are mapped for the window's format, so each
    // 32-bit value holds the pixel's bytes in their order.
    const auto width = static_cast<size_t>(l.width);
    span = Draw(reinterpret_cast<uint8_t*>(l.scratch.data()), width * 4, all);
    for (auto y = static_cast<size_t>(span.first); y < static_cast<size_t>(span.last); ++y) {
      const uint32_t* from = l.scratch.data() + y * width;
      uint8_t* to = place + y * pitch;
      for (size_t x = 0; x < width; ++x) std::memcpy(to + x * bytes, from + x, bytes);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (rearrange || win->must_show) {
    SDL_UpdateWindowSurface(win->window);
  } else if (span.last > span.first) {
    const SDL_Rect changed{l.left, l.top + span.first, l.width, span.last - span.first};
    SDL_UpdateWindowSurfaceRects(win->window, &changed, 1);
  }
  NoteShown(vga, bios);
  NoteShownTick();
}

// A note stands in the title until then; -1: none.
int64_t note_until_ns = -1;

// The note in the title, until NoteNs after it came; then the keys again.
void ShowNote(const char* text) {
  if (win->window == nullptr) return;
  SDL_SetWindowTitle(win->window, (std::string("OMBRAVEL analyzer - ") + text).c_str());
  note_until_ns = MonotonicNs() + NoteNs;
}

void EndNoteWhenDue(int64_t now_ns) {
  if (note_until_ns < 0 || now_ns < note_until_ns) return;
  note_until_ns = -1;
  if (win->window != nullptr) SDL_SetWindowTitle(win->window, KeysTitle());
}

// The end of a frame: shown unless the picture was shown in this tick already.
void Present() {
  if (win->beat.start_ns < 0) win->beat.start_ns = MonotonicNs();
  EndNoteWhenDue(MonotonicNs());
  if (TickAt(win->beat, MonotonicNs()) != win->shown_tick || win->must_show) Show();
}

void ToggleFullScreen() {
  if (win->window == nullptr) return;
  const bool to_full = !win->fullscreen;
  if (SDL_SetWindowFullscreen(win->window, to_full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) {
    win->fullscreen = to_full;
  }
  win->must_show = true;
}

void TakeKey(const SDL_Keysym& key) {
  const bool shift = (key.mod & KMOD_SHIFT) != 0;
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  const bool alt = (key.mod & KMOD_ALT) != 0;
  switch (key.sym) {
    case SDLK_ESCAPE:
      PushKeyWord(KeyEsc);
      return;
    case SDLK_RETURN:
      if (alt) {
        ToggleFullScreen();
        return;
      }
      PushKeyWord(KeyEnter);
      return;
    case SDLK_KP_ENTER:
      PushKeyWord(KeyPadEnter);
      return;
    case SDLK_KP_PLUS:
      PushKeyWord(KeyPadPlus);
      return;
    case SDLK_KP_MINUS:
      PushKeyWord(KeyPadMinus);
      return;
    case SDLK_UP:
      PushKeyWord(KeyUp);
      return;
    case SDLK_DOWN:
      PushKeyWord(KeyDown);
      return;
    case SDLK_LEFT:
      PushKeyWord(KeyLeft);
      return;
    case SDLK_RIGHT:
      PushKeyWord(KeyRight);
      return;
    case SDLK_F11:
      PushKeyWord(shift ? KeyShiftF11 : KeyF11);
      return;
    case SDLK_F12:
      PushKeyWord(shift ? KeyShiftF12 : KeyF12);
      return;
    case SDLK_PAUSE:
      if (ctrl) PushCtrlBreak();
      return;
    default:
      break;
  }
  if (key.sym >= SDLK_F1 && key.sym <= SDLK_F10) {
    PushKeyWord(FunctionKeyWord(static_cast<int>(key.sym - SDLK_F1) + 1, shift));
    return;
  }
  if (ctrl && key.sym == SDLK_c) {
    PushCtrlBreak();
    return;
  }
  if (key.sym >= 0x20 && key.sym < 0x7F) {
    const auto c = static_cast<char>(key.sym);
    PushKeyWord(KeyWordOfCharacter(shift ? ShiftedCharacter(c) : c));
  }
}

// Returns true when at least one keystroke was delivered.
bool HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      PushKeyWord(KeyEsc);  // closing the window acts as Esc
      return true;
    case SDL_KEYDOWN:
      TakeKey(event.key.keysym);
      return PeekEnhanced().has_value();
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_RESIZED) {
        win->must_show = true;
        Show();
      }
      return false;
    default:
      return false;
  }
}

void PollKeys() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
}

void WaitRetrace() {
  WaitForNextTick(win->beat);
  Show();
}

void WaitKey() {
  Show();
  SDL_Event event;
  for (;;) {
    if (SDL_WaitEventTimeout(&event, KeyWaitSliceMs) != 0) {
      if (HandleEvent(event)) return;
      while (SDL_PollEvent(&event)) {
        if (HandleEvent(event)) return;
      }
    }
    if (TakeInterrupt()) return;
  }
}

void Close() {
  if (win->window != nullptr) SDL_DestroyWindow(win->window);
  win->window = nullptr;
  SDL_Quit();
}

constexpr Backend window_backend{.console_to_stdout = true,
                                 .graphics_entered = OpenWindow,
                                 .present = Present,
                                 .poll_keys = PollKeys,
                                 .wait_retrace = WaitRetrace,
                                 .wait_key = WaitKey,
                                 .close = Close,
                                 .frame_hz = RefreshHz,
                                 .retrace_paces = true,
                                 .show_note = ShowNote};

}  // namespace

bool WindowAvailable() {
  std::string why;
  return DisplayReachable(why);
}

const Backend* OpenWindowBackend(const BackendOptions& options, std::string& error) {
  // Straight to the display server, not through a renderer (see the top of this file).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!DisplayReachable(error)) return nullptr;
  // SIGINT and SIGTERM keep the stand-in's meanings (Ctrl-Break, the default end), not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = std::string("no window can be opened here: ") + SDL_GetError();
    return nullptr;
  }
  EndOnLostDisplay();
  static Window the_window;
  win = &the_window;
  win->kind = options.kind;
  win->scale = ChooseScale(options.scale);
  if (options.kind == ProgramKind::Meter) OpenWindow();
  return &window_backend;
}

}  // namespace pc
