// The window backend: the 640 × 480 picture shown through the DAC in an SDL window, scaled by
// a whole factor and letterboxed, and key presses turned into the key words of a PC keyboard.
//
// The picture is scaled here (nearest neighbour, a table of source columns) into the window's
// pixels, and reaches the display server as an image: on X11 an X shared-memory image of the
// window's own (x_shm_image.h), elsewhere (or where the server shares no memory with us) SDL's
// window surface. On X11 a graphics screen that changed in some of its pixels is sent as those
// pixels alone, rectangles of one colour that the server fills. No renderer, so that a desktop
// without a GPU pays for no rasteriser. It is shown at every wait for the vertical retrace (just
// before the wait, as the picture of the tick waited for) and at every end of a frame, at most
// once per tick of the 60 Hz beat, and only when it changed (or the
// window needs it again). The retrace wait waits for the next tick of the beat, whose ticks fall on
// absolute deadlines 1/60 s apart.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "pc/backends/backend.h"
#include "pc/backends/display_lost.h"
#include "pc/backends/display_probe.h"
#include "pc/backends/x_shm_image.h"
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
  // The window was drawn where the planes changed, without `picture` and `drawn`: the next
  // whole draw makes both anew.
  bool picture_stale = false;
  // Bit r of stale[c]: the image's block in row r and column c of blocks is not what the window
  // shows (its changes went to the server as rectangles).
  std::array<uint64_t, BlocksAcross> stale{};
  // Frames still to be sent as regions of the image after one that changed too much for
  // rectangles (a noisy signal keeps doing so; switching back and forth costs blocks drawn anew).
  int image_frames = 0;
  std::array<uint32_t, 16> colours{};
  // What the window shows, in the adapter's own terms: comparing these costs far less than
  // drawing the picture again.
  struct Shown {
    bool valid = false;
    uint8_t mode = 0;
    uint8_t columns = 0;
    std::array<uint32_t, 16> colours{};
    // The planes block by block (see ShownBlock): a block's rows lie together, so that looking
    // at a block that was written reads four lines of memory, not one a row and plane.
    std::array<std::array<uint64_t, BlockRows * PlaneCount>, BlocksAcross * BlocksDown> planes{};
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

// ---- Where the window's pixels are written: the X shared-memory image, or SDL's surface ----

struct Canvas {
  SDL_Surface* surface = nullptr;  // SDL's, when the X image is not in use
  uint8_t* pixels = nullptr;
  size_t pitch = 0;  // bytes from one row to the next
  int width = 0, height = 0;
  int bytes = 4;  // a pixel
};

// The window's pixels, ready to be written; false when there are none to be had now.
bool OpenCanvas(Canvas& c) {
  if (XShmImageInUse()) {
    int width = 0, height = 0;
    SDL_GetWindowSize(win->window, &width, &height);
    const XShmPixels image = XShmImageToWrite(width, height);
    if (image.pixels == nullptr) return false;
    c = {nullptr, image.pixels, image.pitch, image.width, image.height, 4};
    return true;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(win->window);
  if (surface == nullptr) return false;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  c = {surface,
       static_cast<uint8_t*>(surface->pixels),
       static_cast<size_t>(surface->pitch),
       surface->w,
       surface->h,
       surface->format->BytesPerPixel};
  return true;
}

// The end of the writes (before the pixels are sent).
void CloseCanvas(const Canvas& c) {
  if (c.surface != nullptr && SDL_MUSTLOCK(c.surface)) SDL_UnlockSurface(c.surface);
}

uint32_t MapColour(const Canvas& c, uint8_t red, uint8_t green, uint8_t blue) {
  if (c.surface == nullptr) return XShmMapRgb(red, green, blue);
  return SDL_MapRGB(c.surface->format, red, green, blue);
}

void FillBlack(const Canvas& c) {
  if (c.surface != nullptr) {
    SDL_FillRect(c.surface, nullptr, SDL_MapRGB(c.surface->format, 0, 0, 0));
    return;
  }
  const uint32_t black = XShmMapRgb(0, 0, 0);
  for (int y = 0; y < c.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(c.pixels + static_cast<size_t>(y) * c.pitch);
    std::fill(row, row + c.width, black);
  }
}

void SendRects(const Canvas& c, const SDL_Rect* rects, int count) {
  if (c.surface == nullptr) {
    PutXShmRects(rects, count);
  } else {
    SDL_UpdateWindowSurfaceRects(win->window, rects, count);
  }
}

void SendAll(const Canvas& c) {
  if (c.surface == nullptr) {
    const SDL_Rect all{0, 0, c.width, c.height};
    PutXShmRects(&all, 1);
  } else {
    SDL_UpdateWindowSurface(win->window);
  }
}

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
  // SDL's surface only where the X image cannot be had.
  if (win->window == nullptr ||
      (!OpenXShmImage(win->window) && SDL_GetWindowSurface(win->window) == nullptr)) {
    ConfigurationError("OMBRAVEL_DISPLAY", std::string("cannot open a window: ") + SDL_GetError());
  }
  EndOnBrokenDisplayPipe(win->window);
  win->must_show = true;
}

uint32_t To8(uint8_t six_bit) {
  return uint32_t{DacTo8Bit(six_bit)};
}

// The picture's place: the largest whole scale that fits the window, centred, the rest black
// (a window smaller than the picture gets it shrunk, aspect kept). A text screen (640 × 400 or
// 320 × 400) is stretched over the same place, as a monitor shows it.
void Arrange(const Canvas& surface, int picture_width, int picture_height) {
  Window::Layout& l = win->layout;
  l.surface_width = surface.width;
  l.surface_height = surface.height;
  l.picture_width = picture_width;
  l.picture_height = picture_height;
  const int scale = std::min(surface.width / ScreenWidth, surface.height / ScreenHeight);
  if (scale >= 1) {
    l.width = ScreenWidth * scale;
    l.height = ScreenHeight * scale;
  } else if (surface.width * ScreenHeight <= surface.height * ScreenWidth) {
    l.width = surface.width;
    l.height = surface.width * ScreenHeight / ScreenWidth;
  } else {
    l.height = surface.height;
    l.width = surface.height * ScreenWidth / ScreenHeight;
  }
  l.width = std::max(l.width, 1);
  l.height = std::max(l.height, 1);
  l.left = (surface.width - l.width) / 2;
  l.top = (surface.height - l.height) / 2;
  l.column_of.resize(static_cast<size_t>(l.width));
  for (int x = 0; x < l.width; ++x) {
    l.column_of[static_cast<size_t>(x)] = x * picture_width / l.width;
  }
  if (surface.bytes != 4) {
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

// The colour indices of the eight pixels of plane byte `offset`, the leftmost in the lowest
// byte.
uint64_t EightColours(const Vga& vga, size_t offset) {
  return PlaneBits[vga.planes[0][offset]] | PlaneBits[vga.planes[1][offset]] << 1 |
         PlaneBits[vga.planes[2][offset]] << 2 | PlaneBits[vga.planes[3][offset]] << 3;
}

// The graphics picture from the four planes, eight pixels at a time (the same colour indices
// as PixelAt gives: the eight bytes go to memory lowest first).
static_assert(std::endian::native == std::endian::little);
void RenderPlanes(const Vga& vga, ScreenPicture& picture) {
  picture.width = ScreenWidth;
  picture.height = ScreenHeight;
  for (size_t offset = 0; offset < static_cast<size_t>(PlaneSize); ++offset) {
    const uint64_t eight = EightColours(vga, offset);
    std::memcpy(picture.index.data() + offset * 8, &eight, sizeof eight);
  }
}

uint64_t Word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The offset in the planes of row r (0 to 7) of block `block`.
size_t BlockRowOffset(int block, int r) {
  return static_cast<size_t>((block / BlocksAcross * BlockRows + r) * BytesPerPlaneRow +
                             block % BlocksAcross * BlockBytes);
}

// Whether the planes are those shown (`take`: and make them so).
bool ComparePlanes(const Vga& vga, bool take) {
  auto& shown = win->shown.planes;
  bool same = true;
  for (int block = 0; block < BlocksAcross * BlocksDown; ++block) {
    auto& words = shown[static_cast<size_t>(block)];
    for (int r = 0; r < BlockRows; ++r) {
      const size_t at = BlockRowOffset(block, r);
      for (size_t p = 0; p < PlaneCount; ++p) {
        const uint64_t now = Word(vga.planes[p].data() + at);
        uint64_t& then = words[static_cast<size_t>(r) * PlaneCount + p];
        if (now == then) continue;
        if (!take) return false;
        same = false;
        then = now;
      }
    }
  }
  return same;
}

bool SameAsShown(const Vga& vga, const VideoBios& bios) {
  const Window::Shown& s = win->shown;
  if (!s.valid || s.mode != bios.mode || s.columns != bios.columns || s.colours != win->colours) {
    return false;
  }
  if (IsTextMode(bios.mode)) {
    return std::memcmp(s.text.data(), bios.text.data(), sizeof s.text) == 0;
  }
  return ComparePlanes(vga, false);
}

void NoteShown(Vga& vga, const VideoBios& bios) {
  Window::Shown& s = win->shown;
  s.valid = true;
  s.mode = bios.mode;
  s.columns = bios.columns;
  s.colours = win->colours;
  if (IsTextMode(bios.mode)) {
    s.text = bios.text;
  } else {
    ComparePlanes(vga, true);
    vga.written = {};
  }
}

// ---- What changed: the planes against those last shown, pixel by pixel ----
//
// The pixels that changed are drawn into the window one by one (a block of the scale's size
// each), as the comparison finds them; the display server is then sent regions that cover them:
// each band's runs of changed rows (a band is 32 columns), neighbouring bands with the same run
// joined, each region narrowed to its first and last changed column. The server's cost goes
// with the pixels that it copies and their rows, so regions of single pixels would cost it more
// in rows and requests than the unchanged pixels of a band cost.
//
// The marks are kept per plane byte (eight pixels), not per pixel: the comparison finds a
// changed byte as one word of its planes, and a frame changes a few thousand of them, so what a
// changed byte costs decides what the whole costs.

constexpr int BandColumns = 32;
constexpr int BandCount = ScreenWidth / BandColumns;
static_assert(BandCount * BandColumns == ScreenWidth);
// Rows of a band that stayed the same between two changed runs still go with them when at most
// this many: a few rows sent again cost less than another request to the display server.
constexpr int MergeGapRows = 6;
// More regions than this are sent as one region a band, from its first changed row to its last.
constexpr int MostRegions = 128;
constexpr int RowWords = (ScreenHeight + 63) / 64;

struct Region {
  int left = 0, right = 0;  // pixel columns, inclusive
  int top = 0, bottom = 0;  // rows, inclusive
};

struct Damage {
  // Bit x % 32 of band x / 32 in row y: the pixel at (x, y) changed.
  std::array<std::array<uint32_t, BandCount>, ScreenHeight> columns{};
  std::array<bool, ScreenHeight> row_changed{};
  // Bit y % 64 of word y / 64 of a band: a pixel of row y in that band changed.
  std::array<std::array<uint64_t, RowWords>, BandCount> bands{};
  std::array<Region, MostRegions> regions{};
  int count = 0;
  bool too_many = false;
};

// Each byte with its bits in the opposite order: bit 7, a plane byte's leftmost pixel, as bit 0.
constexpr std::array<uint8_t, 256> Reversed = [] {
  std::array<uint8_t, 256> reversed{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    reversed[b] = static_cast<uint8_t>(r);
  }
  return reversed;
}();

// `factor` window pixels of each of `factor` rows, `pitch` bytes apart, in one colour; `Factor`
// is `factor` known when compiled, or 0.
template <int Factor>
void PutBlock(uint8_t* at, size_t factor, size_t pitch, uint32_t colour) {
  const size_t size = Factor != 0 ? Factor : factor;
  for (size_t k = 0; k < size; ++k) {
    auto* row = reinterpret_cast<uint32_t*>(at + k * pitch);
    for (size_t i = 0; i < size; ++i) row[i] = colour;
  }
}

// Calls changed(y, column_byte, bits, eight) for each plane byte of row y that differs from the
// one shown (`column_byte` its place in the row, `bits` its changed pixels, bit 7 the leftmost;
// `eight` its eight colour indices, the leftmost in the lowest byte), the copy of the planes
// shown taking each changed word; false when none did. Only the blocks that were written since
// the last look are compared (and their marks cleared).
template <typename Changed>
bool ForEachChangedByte(Vga& vga, Changed changed) {
  auto& shown = win->shown.planes;
  bool any = false;
  for (size_t c = 0; c < vga.written.size(); ++c) {
    for (uint64_t marks = vga.written[c]; marks != 0; marks &= marks - 1) {
      const int row = std::countr_zero(marks);
      const int w = static_cast<int>(c) * BlockBytes;
      const int top = row * BlockRows;
      auto& words = shown[static_cast<size_t>(row * BlocksAcross) + c];
      for (int y = top; y < top + BlockRows; ++y) {
        const auto at = static_cast<size_t>(y * BytesPerPlaneRow + w);
        uint64_t* then = words.data() + static_cast<size_t>(y - top) * PlaneCount;
        uint64_t differ = 0;
        for (size_t p = 0; p < PlaneCount; ++p) differ |= Word(vga.planes[p].data() + at) ^ then[p];
        if (differ == 0) continue;
        // What the window will show of these eight bytes: the planes' words as they are now.
        for (size_t p = 0; p < PlaneCount; ++p) then[p] = Word(vga.planes[p].data() + at);
        any = true;
        // Byte k of the word is plane byte w + k (little-endian); its bit 7 the leftmost pixel.
        for (uint64_t left = differ; left != 0;) {
          const auto k = static_cast<size_t>(std::countr_zero(left) / 8);
          left &= ~(uint64_t{0xFF} << (8 * k));
          const auto bits = static_cast<unsigned>(differ >> (8 * k)) & 0xFFu;
          const size_t byte = at + k;
          const uint64_t eight = EightColours(vga, byte);
          changed(y, static_cast<size_t>(w) + k, bits, eight);
        }
      }
    }
  }
  vga.written = {};
  return any;
}

// The blocks `changed` of the planes taken as shown (the other written blocks hold what the
// window shows), and the marks of written blocks cleared.
void TakeChangedBlocks(Vga& vga, const std::array<uint64_t, BlocksAcross>& changed) {
  for (size_t c = 0; c < changed.size(); ++c) {
    for (uint64_t marks = changed[c]; marks != 0; marks &= marks - 1) {
      const int row = std::countr_zero(marks);
      auto& words = win->shown.planes[static_cast<size_t>(row * BlocksAcross) + c];
      for (int r = 0; r < BlockRows; ++r) {
        const size_t at = BlockRowOffset(row * BlocksAcross + static_cast<int>(c), r);
        for (size_t p = 0; p < PlaneCount; ++p) {
          words[static_cast<size_t>(r) * PlaneCount + p] = Word(vga.planes[p].data() + at);
        }
      }
    }
  }
  vga.written = {};
}

// Where the planes changed since they were shown: each changed pixel drawn into the window as a
// block of `factor` × `factor` (`place` the picture's top left pixel in the window) and marked
// in its row's band and in its band's rows; false when none changed. `Factor` is `factor` known
// when compiled, or 0.
template <int Factor>
bool DrawChangedPixels(Vga& vga, Damage& damage, size_t factor, uint8_t* place, size_t pitch) {
  const std::array<uint32_t, 16> colours = win->colours;
  return ForEachChangedByte(vga, [&](int y, size_t column_byte, unsigned bits, uint64_t eight) {
    damage.row_changed[static_cast<size_t>(y)] = true;
    const size_t band = column_byte * 8 / BandColumns;
    damage.columns[static_cast<size_t>(y)][band] |= uint32_t{Reversed[bits]}
                                                    << (column_byte * 8 % BandColumns);
    damage.bands[band][static_cast<size_t>(y / 64)] |= uint64_t{1} << (y % 64);
    uint8_t* pixels =
        place + static_cast<size_t>(y) * factor * pitch + column_byte * 8 * factor * 4;
    for (unsigned b = bits; b != 0; b &= b - 1) {
      const auto i = static_cast<size_t>(7 - std::countr_zero(b));
      PutBlock<Factor>(pixels + i * factor * 4, factor, pitch, colours[(eight >> (8 * i)) & 0xFu]);
    }
  });
}

// Calls draw.template operator()<Factor>() with `factor` as the constant Factor where the window
// has a common scale, else with Factor 0 (the drawing then reads the scale as a value).
template <typename Draw>
auto AtFactor(int factor, Draw draw) {
  switch (factor) {
    case 1:
      return draw.template operator()<1>();
    case 2:
      return draw.template operator()<2>();
    case 3:
      return draw.template operator()<3>();
    case 4:
      return draw.template operator()<4>();
    case 8:
      return draw.template operator()<8>();
    default:
      return draw.template operator()<0>();
  }
}

// Calls take(top, bottom) for each run of rows whose bits are set (bit y % 64 of word y / 64),
// gaps of at most `gap` rows bridged.
template <typename Take>
void ForEachRun(const std::array<uint64_t, RowWords>& rows, int gap, Take take) {
  int top = -1, bottom = -1;
  for (int w = 0; w < RowWords; ++w) {
    uint64_t bits = rows[static_cast<size_t>(w)];
    while (bits != 0) {
      const int zeros = std::countr_zero(bits);
      const int start = w * 64 + zeros;
      const int end = start + std::countr_one(bits >> zeros) - 1;
      bits &= bits + (bits & (~bits + 1));  // the lowest run of ones cleared
      if (top >= 0 && start - bottom - 1 > gap) {
        take(top, bottom);
        top = -1;
      }
      if (top < 0) top = start;
      bottom = end;
    }
  }
  if (top >= 0) take(top, bottom);
}

// The columns of band `band` that changed in a row of top..bottom (bit x % 32 for column x).
uint32_t BandColumnsChanged(const Damage& damage, int band, int top, int bottom) {
  uint32_t changed = 0;
  for (int y = top; y <= bottom; ++y) {
    changed |= damage.columns[static_cast<size_t>(y)][static_cast<size_t>(band)];
  }
  return changed;
}

// The changed bands as regions: each band's runs of changed rows (gaps of at most `gap` rows
// bridged), neighbouring bands with the same run joined into one region, and each region
// narrowed to its first and last changed column.
void FindRegions(Damage& damage, int gap) {
  damage.count = 0;
  damage.too_many = false;
  for (int b = 0; b < BandCount && !damage.too_many; ++b) {
    ForEachRun(damage.bands[static_cast<size_t>(b)], gap, [&](int top, int bottom) {
      for (int i = 0; i < damage.count; ++i) {
        Region& r = damage.regions[static_cast<size_t>(i)];
        if (r.right == b * BandColumns - 1 && r.top == top && r.bottom == bottom) {
          r.right += BandColumns;
          return;
        }
      }
      if (damage.count == MostRegions) {
        damage.too_many = true;
        return;
      }
      damage.regions[static_cast<size_t>(damage.count++)] = {
          b * BandColumns, (b + 1) * BandColumns - 1, top, bottom};
    });
  }
  if (damage.too_many) return;
  // Each band of a region has a changed pixel in its rows: a band's run starts and ends there.
  for (int i = 0; i < damage.count; ++i) {
    Region& r = damage.regions[static_cast<size_t>(i)];
    const int first = r.left / BandColumns, last = r.right / BandColumns;
    r.left =
        first * BandColumns + std::countr_zero(BandColumnsChanged(damage, first, r.top, r.bottom));
    r.right = last * BandColumns + BandColumns - 1 -
              std::countl_zero(BandColumnsChanged(damage, last, r.top, r.bottom));
  }
}

// Too many regions: one a band, from its first changed row to its last.
void OneRegionABand(Damage& damage) {
  damage.count = 0;
  for (int b = 0; b < BandCount; ++b) {
    const auto& rows = damage.bands[static_cast<size_t>(b)];
    int top = -1, bottom = -1;
    for (int w = 0; w < RowWords; ++w) {
      const uint64_t bits = rows[static_cast<size_t>(w)];
      if (bits == 0) continue;
      if (top < 0) top = w * 64 + std::countr_zero(bits);
      bottom = w * 64 + 63 - std::countl_zero(bits);
    }
    if (top >= 0) {
      damage.regions[static_cast<size_t>(damage.count++)] = {
          b * BandColumns, (b + 1) * BandColumns - 1, top, bottom};
    }
  }
}

// The marks cleared for the next comparison (what was shown already took the planes' changed
// words as they were found).
void ClearDamage(Damage& damage) {
  for (int y = 0; y < ScreenHeight; ++y) {
    if (!damage.row_changed[static_cast<size_t>(y)]) continue;
    damage.row_changed[static_cast<size_t>(y)] = false;
    damage.columns[static_cast<size_t>(y)] = {};
  }
  damage.bands = {};
}

enum class Regions { DoNotApply, NoneChanged, Sent };

// The graphics picture drawn and sent only where the planes changed, one region at a time.
// For a window of 32 bits a pixel at a whole scale of the picture; DoNotApply otherwise (the
// whole picture is drawn and compared row by row instead).
Regions ShowChangedRegions(const Canvas& canvas, Vga& vga) {
  const Window::Layout& l = win->layout;
  if (canvas.bytes != 4 || l.width % ScreenWidth != 0 ||
      l.height != l.width / ScreenWidth * ScreenHeight || win->picture.width != ScreenWidth ||
      win->picture.height != ScreenHeight) {
    return Regions::DoNotApply;
  }
  const int factor = l.width / ScreenWidth;
  static Damage damage;
  const size_t pitch = canvas.pitch;
  uint8_t* place =
      canvas.pixels + static_cast<size_t>(l.top) * pitch + static_cast<size_t>(l.left) * 4;
  const auto f = static_cast<size_t>(factor);
  const bool any = AtFactor(factor, [&]<int Factor>() {
    return DrawChangedPixels<Factor>(vga, damage, f, place, pitch);
  });
  CloseCanvas(canvas);
  if (!any) return Regions::NoneChanged;
  FindRegions(damage, MergeGapRows);
  if (damage.too_many) OneRegionABand(damage);
  std::array<SDL_Rect, MostRegions> rects{};
  for (int i = 0; i < damage.count; ++i) {
    const Region& r = damage.regions[static_cast<size_t>(i)];
    rects[static_cast<size_t>(i)] = {l.left + r.left * factor, l.top + r.top * factor,
                                     (r.right - r.left + 1) * factor,
                                     (r.bottom - r.top + 1) * factor};
  }
  SendRects(canvas, rects.data(), damage.count);
  ClearDamage(damage);
  win->picture_stale = true;
  return Regions::Sent;
}

// ---- What changed, as rectangles of one colour (X11) ----
//
// On X11 the changed pixels go to the server as rectangles that it fills, not as regions of
// the image: each column's changed pixels in runs of one colour down the rows, each run one
// rectangle of the scale's width, and runs of neighbouring columns that share their rows and
// colour one rectangle together (a trace's flat stretches, the tops of bars: a quarter fewer
// rectangles on a sine). A sine's trace changes a few thousand pixels a frame in a few hundred
// such runs; the server writes only those pixels and reads nothing, and nothing of the image is
// written for them (the next whole draw makes it anew).

// A frame whose changed pixels make more runs than this (a noisy signal's spectrum and waterfall)
// costs the server more as rectangles than as regions of the image.
constexpr int MostRuns = 4096;
// The frames after such a frame that go as regions of the image too (half a second).
constexpr int ImageFramesAfterTooMany = 30;

// A run in one word: its bottom row in bits 0-15, its colour index in 16-23, its columns less
// one in 24-31, its top row in 32-47 and its leftmost column in 48-63.
using Run = uint64_t;
constexpr Run RunOf(int x, int top, int bottom, unsigned colour) {
  return uint64_t{static_cast<uint16_t>(x)} << 48 | uint64_t{static_cast<uint16_t>(top)} << 32 |
         uint64_t{colour} << 16 | static_cast<uint16_t>(bottom);
}
// The bits of a run's rows and colour.
constexpr uint64_t RunRowsAndColour = 0x0000'FFFF'00FF'FFFFu;
constexpr int RunWidthShift = 24;
constexpr int WidestRun = 256;
constexpr int RunWidth(Run run) {
  return static_cast<int>((run >> RunWidthShift) & 0xFFu) + 1;
}
constexpr int RunColumn(Run run) {
  return static_cast<int>(run >> 48);
}

struct Runs {
  std::array<Run, MostRuns> runs{};
  int count = 0;
  bool too_many = false;
  // The top row of each column's run that has not ended yet.
  std::array<uint16_t, ScreenWidth> top{};
  std::array<XFillRect, MostRuns> rects{};
  // The blocks with a changed pixel, as the adapter marks written ones.
  std::array<uint64_t, BlocksAcross> blocks{};
};

// One row of a column of blocks, 64 pixels: its four plane words (byte k of a word is the plane
// byte k of the row's eight, its bit 7 the leftmost pixel).
using BlockRow = std::array<uint64_t, PlaneCount>;

// The pixel column of bit `bit` of a block row's words, in column `c` of blocks.
int ColumnOf(size_t c, int bit) {
  return static_cast<int>(c) * BlockBytes * 8 + (bit & ~7) + 7 - (bit & 7);
}

// A block row's bits in the order of their columns: bit i the pixel in column i of the block
// (each byte's bits reversed; the bit of the planes' words for column i is i ^ 7).
constexpr uint64_t InColumnOrder(uint64_t bits) {
  bits = (bits >> 1 & 0x5555'5555'5555'5555u) | (bits & 0x5555'5555'5555'5555u) << 1;
  bits = (bits >> 2 & 0x3333'3333'3333'3333u) | (bits & 0x3333'3333'3333'3333u) << 2;
  return (bits >> 4 & 0x0F0F'0F0F'0F0F'0F0Fu) | (bits & 0x0F0F'0F0F'0F0F'0F0Fu) << 4;
}
static_assert(InColumnOrder(0x8001) == 0x0180 &&
              InColumnOrder(uint64_t{0x01} << 56) == uint64_t{0x80} << 56);

// The colour index of bit `bit` of a block row.
unsigned ColourAt(const BlockRow& row, int bit) {
  unsigned colour = 0;
  for (size_t p = 0; p < PlaneCount; ++p) {
    colour |= static_cast<unsigned>((row[p] >> bit) & 1u) << p;
  }
  return colour;
}

// The runs of the pixels `ending` of block row `row` (row y of the screen, in column `c` of
// blocks), which go no further down, from left to right: a run with the rows and colour of the
// one just before it, in the column to its right, widens that one. False when they make too
// many.
bool EndRuns(Runs& r, size_t c, const BlockRow& row, int y, uint64_t ending) {
  if (ending == 0) return true;
  const int first_column = static_cast<int>(c) * BlockBytes * 8;
  for (uint64_t columns = InColumnOrder(ending); columns != 0; columns &= columns - 1) {
    const int i = std::countr_zero(columns);
    const int x = first_column + i;
    const Run run = RunOf(x, r.top[static_cast<size_t>(x)], y, ColourAt(row, i ^ 7));
    if (r.count > 0) {
      Run& last = r.runs[static_cast<size_t>(r.count - 1)];
      const int width = RunWidth(last);
      if ((last & RunRowsAndColour) == (run & RunRowsAndColour) && RunColumn(last) + width == x &&
          width < WidestRun) {
        last += uint64_t{1} << RunWidthShift;
        continue;
      }
    }
    if (r.count == MostRuns) {
      r.too_many = true;
      return false;
    }
    r.runs[static_cast<size_t>(r.count++)] = run;
  }
  return true;
}

// The changed pixels as runs (or too many of them), the planes not yet taken as shown; false when
// none changed. Each column of blocks is walked down its written blocks a row of 64 pixels at a
// time: a changed pixel goes on with the run above it when the pixel above changed too and has
// its colour, so only the rows where runs start or end are looked at pixel by pixel.
bool FindRuns(Vga& vga, Runs& r) {
  r.count = 0;
  r.too_many = false;
  r.blocks = {};
  const auto& shown = win->shown.planes;
  uint64_t any = 0;
  for (size_t c = 0; c < vga.written.size(); ++c) {
    // The row above the one looked at: its planes, its changed pixels and its place.
    BlockRow above{};
    uint64_t above_changed = 0;
    int above_y = -2;
    for (uint64_t marks = vga.written[c]; marks != 0; marks &= marks - 1) {
      const int block_row = std::countr_zero(marks);
      const int top = block_row * BlockRows;
      // The rows above an unwritten block did not change: their runs end there.
      if (above_y != top - 1) {
        if (!EndRuns(r, c, above, above_y, above_changed)) return true;
        above_changed = 0;
      }
      const auto& words = shown[static_cast<size_t>(block_row * BlocksAcross) + c];
      uint64_t block_changed = 0;
      for (int y = top; y < top + BlockRows; ++y) {
        const auto at = static_cast<size_t>(y * BytesPerPlaneRow) + c * BlockBytes;
        const uint64_t* then = words.data() + static_cast<size_t>(y - top) * PlaneCount;
        BlockRow now;
        uint64_t changed = 0;
        for (size_t p = 0; p < PlaneCount; ++p) {
          now[p] = Word(vga.planes[p].data() + at);
          changed |= now[p] ^ then[p];
        }
        block_changed |= changed;
        if ((changed | above_changed) == 0) continue;
        uint64_t other_colour = 0;
        for (size_t p = 0; p < PlaneCount; ++p) other_colour |= now[p] ^ above[p];
        const uint64_t goes_on = changed & above_changed & ~other_colour;
        if (!EndRuns(r, c, above, y - 1, above_changed & ~goes_on)) return true;
        for (uint64_t starts = changed & ~goes_on; starts != 0; starts &= starts - 1) {
          r.top[static_cast<size_t>(ColumnOf(c, std::countr_zero(starts)))] =
              static_cast<uint16_t>(y);
        }
        above = now;
        above_changed = changed;
      }
      if (block_changed != 0) r.blocks[c] |= uint64_t{1} << block_row;
      any |= block_changed;
      above_y = top + BlockRows - 1;
    }
    if (!EndRuns(r, c, above, above_y, above_changed)) return true;
  }
  return any != 0;
}

// The runs as the window's rectangles, one fill a colour, and sent.
void FillRuns(Runs& r, int factor, int left, int top) {
  std::array<int, 17> start{};
  const auto colour_of = [](Run run) { return static_cast<size_t>(run >> 16) & 0xFu; };
  for (int i = 0; i < r.count; ++i) ++start[colour_of(r.runs[static_cast<size_t>(i)]) + 1];
  for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  std::array<int, 16> next{};
  std::copy_n(start.begin(), next.size(), next.begin());
  for (int i = 0; i < r.count; ++i) {
    const Run run = r.runs[static_cast<size_t>(i)];
    const int x = RunColumn(run);
    const auto run_top = static_cast<int>((run >> 32) & 0xFFFFu);
    const auto run_bottom = static_cast<int>(run & 0xFFFFu);
    r.rects[static_cast<size_t>(next[colour_of(run)]++)] = {
        static_cast<int16_t>(left + x * factor), static_cast<int16_t>(top + run_top * factor),
        static_cast<uint16_t>(RunWidth(run) * factor),
        static_cast<uint16_t>((run_bottom - run_top + 1) * factor)};
  }
  // The colours with the most rectangles last: a fill that does not fit the X library's buffer
  // is written at once, with what the buffer holds, so the frame then goes in one write.
  std::array<size_t, 16> order{};
  std::iota(order.begin(), order.end(), size_t{0});
  const auto count_of = [&](size_t c) { return start[c + 1] - start[c]; };
  // Equal counts keep their colour order (std::sort allocates nothing).
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return count_of(a) != count_of(b) ? count_of(a) < count_of(b) : a < b;
  });
  for (const size_t c : order) {
    if (count_of(c) > 0) {
      FillXRects(static_cast<unsigned>(c), win->colours[c], &r.rects[static_cast<size_t>(start[c])],
                 count_of(c));
    }
  }
  FlushX();
}

// The whole of the block in row `row` and column `c` of blocks drawn into the image from the
// planes, each pixel a block of `factor` × `factor` (`place` the picture's top left pixel);
// `Factor` is `factor` known when compiled, or 0.
template <int Factor>
void DrawWholeBlock(const Vga& vga, int row, size_t c, size_t factor, uint8_t* place,
                    size_t pitch) {
  for (int y = row * BlockRows; y < (row + 1) * BlockRows; ++y) {
    for (size_t k = 0; k < BlockBytes; ++k) {
      const size_t column_byte = c * BlockBytes + k;
      const size_t byte = static_cast<size_t>(y * BytesPerPlaneRow) + column_byte;
      const uint64_t eight = EightColours(vga, byte);
      uint8_t* pixels =
          place + static_cast<size_t>(y) * factor * pitch + column_byte * 8 * factor * 4;
      for (size_t i = 0; i < 8; ++i) {
        PutBlock<Factor>(pixels + i * factor * 4, factor, pitch,
                         win->colours[(eight >> (8 * i)) & 0xFu]);
      }
    }
  }
}

// Every block whose image is stale drawn whole into the image, each pixel a block of `factor` ×
// `factor` (`place` the picture's top left pixel): the image is then what the window shows.
// `Factor` is `factor` known when compiled, or 0.
template <int Factor>
void DrawStaleBlocks(const Vga& vga, size_t factor, uint8_t* place, size_t pitch) {
  for (size_t c = 0; c < win->stale.size(); ++c) {
    for (uint64_t stale = win->stale[c]; stale != 0; stale &= stale - 1) {
      DrawWholeBlock<Factor>(vga, std::countr_zero(stale), c, factor, place, pitch);
    }
  }
  win->stale = {};
}

// Many changed pixels: sent as regions of the image, as SDL's surface is, once the image is what
// the window shows (the blocks whose changes went as rectangles drawn anew; they need not be
// sent). The image is taken once the server has read it.
Regions PutChangedRegions(Vga& vga) {
  Canvas canvas;
  if (!OpenCanvas(canvas)) return Regions::DoNotApply;
  const Window::Layout& l = win->layout;
  const int factor = l.width / ScreenWidth;
  uint8_t* place =
      canvas.pixels + static_cast<size_t>(l.top) * canvas.pitch + static_cast<size_t>(l.left) * 4;
  AtFactor(factor, [&]<int Factor>() {
    DrawStaleBlocks<Factor>(vga, static_cast<size_t>(factor), place, canvas.pitch);
  });
  return ShowChangedRegions(canvas, vga);
}

// The graphics picture's changed pixels filled in the window, for a whole scale of the picture
// (or, when there are many, the blocks that hold them put from the image); DoNotApply
// otherwise.
Regions ShowChangedRuns(Vga& vga) {
  const Window::Layout& l = win->layout;
  if (l.width % ScreenWidth != 0 || l.height != l.width / ScreenWidth * ScreenHeight ||
      win->picture.width != ScreenWidth || win->picture.height != ScreenHeight ||
      l.left + l.width > INT16_MAX || l.top + l.height > INT16_MAX) {
    return Regions::DoNotApply;
  }
  if (win->image_frames > 0) {
    --win->image_frames;
    return PutChangedRegions(vga);
  }
  static Runs runs;
  if (!FindRuns(vga, runs)) {
    vga.written = {};
    return Regions::NoneChanged;
  }
  if (runs.too_many) {
    win->image_frames = ImageFramesAfterTooMany;
    return PutChangedRegions(vga);
  }
  TakeChangedBlocks(vga, runs.blocks);
  // The image no longer holds what the window shows, there.
  win->picture_stale = true;
  for (size_t c = 0; c < runs.blocks.size(); ++c) win->stale[c] |= runs.blocks[c];
  FillRuns(runs, l.width / ScreenWidth, l.left, l.top);
  return Regions::Sent;
}

void NoteShownTick() {
  win->must_show = false;
  win->shown_tick = TickAt(win->beat, MonotonicNs());
}

// The colours of the 16 indices in the window's pixels (`surface` SDL's, or none with the X
// image).
void MapColours(const Canvas* canvas) {
  const Vga& vga = TheVga();
  for (uint8_t i = 0; i < 16; ++i) {
    const Rgb6 c = ShownColour(vga, i);
    const auto red = static_cast<uint8_t>(To8(c.red));
    const auto green = static_cast<uint8_t>(To8(c.green));
    const auto blue = static_cast<uint8_t>(To8(c.blue));
    win->colours[i] =
        canvas != nullptr ? MapColour(*canvas, red, green, blue) : XShmMapRgb(red, green, blue);
  }
}

// The graphics screen as shown but for some of its pixels, in a window of width × height: only
// those need be sent.
bool GraphicsAgain(const VideoBios& bios, int width, int height) {
  const Window::Shown& s = win->shown;
  const Window::Layout& l = win->layout;
  return s.valid && !IsTextMode(bios.mode) && s.mode == bios.mode && s.columns == bios.columns &&
         win->colours == s.colours && l.surface_width == width && l.surface_height == height &&
         !win->must_show;
}

// Whether a show of the changed pixels alone did the frame's show: it sent them (the tick is
// noted) or found none.
bool Settled(Regions regions) {
  if (regions == Regions::Sent) NoteShownTick();
  return regions != Regions::DoNotApply;
}

void Show() {
  if (win->window == nullptr) return;
  Vga& vga = TheVga();
  const VideoBios& bios = TheVideoBios();
  if (XShmImageInUse()) {
    int width = 0, height = 0;
    SDL_GetWindowSize(win->window, &width, &height);
    MapColours(nullptr);
    if (GraphicsAgain(bios, width, height) && Settled(ShowChangedRuns(vga))) return;
  }
  Canvas canvas;
  if (!OpenCanvas(canvas)) return;
  MapColours(&canvas);
  Window::Layout& l = win->layout;
  const bool resized = l.surface_width != canvas.width || l.surface_height != canvas.height;
  if (GraphicsAgain(bios, canvas.width, canvas.height) &&
      Settled(ShowChangedRegions(canvas, vga))) {
    return;
  }
  const bool same = SameAsShown(vga, bios);
  if (same && !win->must_show && !resized) {
    CloseCanvas(canvas);
    return;
  }
  if (!same || win->picture_stale) {
    if (IsTextMode(bios.mode)) {
      RenderScreen(win->picture);
    } else {
      RenderPlanes(vga, win->picture);
    }
  }
  const bool rearrange =
      resized || l.picture_width != win->picture.width || l.picture_height != win->picture.height;
  if (rearrange) {
    Arrange(canvas, win->picture.width, win->picture.height);
    FillBlack(canvas);
  }
  const bool all =
      rearrange || win->must_show || win->colours != win->shown.colours || win->picture_stale;
  win->picture_stale = false;
  win->stale = {};
  const auto bytes = static_cast<size_t>(canvas.bytes);
  const size_t pitch = canvas.pitch;
  uint8_t* place =
      canvas.pixels + static_cast<size_t>(l.top) * pitch + static_cast<size_t>(l.left) * bytes;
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
  CloseCanvas(canvas);
  if (rearrange || win->must_show) {
    SendAll(canvas);
  } else if (span.last > span.first) {
    const SDL_Rect changed{l.left, l.top + span.first, l.width, span.last - span.first};
    SendRects(canvas, &changed, 1);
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

// SDL's look for events reads the X connection about ten times; with the X image in use it is
// left out while the server sent nothing and SDL's queue is empty, but taken at least this often
// (SDL keeps the screen saver away there).
constexpr int64_t EventLookNs = 250'000'000;
int64_t last_event_look_ns = -1;

void PollKeys() {
  const int64_t now = MonotonicClock().now_ns();
  if (last_event_look_ns >= 0 && now - last_event_look_ns < EventLookNs && !XEventsWaiting() &&
      SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_FALSE) {
    return;
  }
  last_event_look_ns = now;
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
  NoteXInputMayWait();
}

// What the frame drew goes out before the wait, while it is still in the caches (after a sleep
// of most of a tick little of it would be), as the picture of the tick waited for.
void WaitRetrace() {
  if (win->beat.start_ns < 0) {
    WaitForNextTick(win->beat);
    Show();
    return;
  }
  const int64_t tick = TickAt(win->beat, MonotonicNs());
  Show();
  if (win->shown_tick == tick) win->shown_tick = tick + 1;
  WaitForNextTick(win->beat);
}

// SDL's events until a key is taken (or an interrupt comes).
void WaitForKeyEvent() {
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

void WaitKey() {
  Show();
  WaitForKeyEvent();
  // SDL read the connection as it waited.
  NoteXInputMayWait();
}

void Close() {
  CloseXShmImage();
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
