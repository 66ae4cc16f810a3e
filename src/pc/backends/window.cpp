// The window backend: the 640 × 480 picture shown through the DAC in an SDL window, scaled by
// a whole factor, and key presses turned into the key words of a PC keyboard.
#include <SDL.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "pc/backends/backend.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"
#include "pc/machine/snapshot.h"

namespace pc {
namespace {

constexpr uint32_t FrameIntervalMs = 1000 / 60;  // the 640 × 480 mode refreshes at 60 Hz

struct Window {
  int scale = 2;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t last_present_ms = 0;
  uint32_t next_tick_ms = 0;
  ScreenPicture picture;
  std::array<uint32_t, ScreenWidth * ScreenHeight> pixels{};
};

Window* win = nullptr;

int FittingScale(int requested) {
  if (requested > 0) return requested;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 &&
      (mode.w < 2 * ScreenWidth || mode.h < 2 * ScreenHeight + 64)) {
    return 1;
  }
  return 2;
}

// A window that cannot be made ends the program: a run that nobody can see is no use.
void OpenWindow() {
  if (win->window != nullptr) return;
  win->window =
      SDL_CreateWindow("OMBRAVEL", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       ScreenWidth * win->scale, ScreenHeight * win->scale, SDL_WINDOW_RESIZABLE);
  if (win->window != nullptr) win->renderer = SDL_CreateRenderer(win->window, -1, 0);
  if (win->renderer != nullptr) {
    SDL_RenderSetLogicalSize(win->renderer, ScreenWidth, ScreenHeight);
    SDL_RenderSetIntegerScale(win->renderer, SDL_TRUE);
    win->texture = SDL_CreateTexture(win->renderer, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, ScreenWidth, ScreenHeight);
  }
  if (win->texture == nullptr) {
    ConfigurationError("OMBRAVEL_DISPLAY", std::string("cannot open a window: ") + SDL_GetError());
  }
}

uint32_t To8(uint8_t six_bit) {
  return uint32_t{DacTo8Bit(six_bit)};
}

void Show() {
  if (win->texture == nullptr) return;
  RenderScreen(win->picture);
  const Vga& vga = TheVga();
  std::array<uint32_t, 16> colours{};
  for (uint8_t i = 0; i < 16; ++i) {
    const Rgb6 c = ShownColour(vga, i);
    colours[i] = 0xFF000000u | (To8(c.red) << 16) | (To8(c.green) << 8) | To8(c.blue);
  }
  const int width = win->picture.width;
  const int height = win->picture.height;
  for (size_t i = 0; i < static_cast<size_t>(width * height); ++i) {
    win->pixels[i] = colours[win->picture.index[i]];
  }
  // A text screen (640 × 400 or 320 × 400) is stretched over the window as a monitor shows it.
  SDL_UpdateTexture(win->texture, nullptr, win->pixels.data(), width * 4);
  const SDL_Rect source{0, 0, width, height};
  SDL_RenderClear(win->renderer);
  SDL_RenderCopy(win->renderer, win->texture, &source, nullptr);
  SDL_RenderPresent(win->renderer);
  win->last_present_ms = SDL_GetTicks();
}

void Present() {
  if (SDL_GetTicks() - win->last_present_ms >= FrameIntervalMs) Show();
}

void TakeKey(const SDL_Keysym& key) {
  const bool shift = (key.mod & KMOD_SHIFT) != 0;
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  switch (key.sym) {
    case SDLK_ESCAPE:
      PushKeyWord(KeyEsc);
      return;
    case SDLK_RETURN:
      PushKeyWord(KeyEnter);
      return;
    case SDLK_KP_ENTER:
      PushKeyWord(0xE00D);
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
      PushKeyWord(shift ? 0x8800 : KeyF12);
      return;
    case SDLK_PAUSE:
      if (ctrl) PushCtrlBreak();
      return;
    default:
      break;
  }
  if (key.sym >= SDLK_F1 && key.sym <= SDLK_F10) {
    const int n = key.sym - SDLK_F1;
    PushKeyWord(static_cast<uint16_t>((0x3B + n + (shift ? 0x19 : 0)) << 8));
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
      return true;
    case SDL_WINDOWEVENT:
      Show();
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
  const uint32_t now = SDL_GetTicks();
  if (win->next_tick_ms > now) SDL_Delay(win->next_tick_ms - now);
  win->next_tick_ms = (win->next_tick_ms > now ? win->next_tick_ms : now) + FrameIntervalMs;
  Show();
}

void WaitKey() {
  Show();
  SDL_Event event;
  while (SDL_WaitEvent(&event)) {
    if (HandleEvent(event)) return;
  }
}

void Close() {
  if (win->texture != nullptr) SDL_DestroyTexture(win->texture);
  if (win->renderer != nullptr) SDL_DestroyRenderer(win->renderer);
  if (win->window != nullptr) SDL_DestroyWindow(win->window);
  SDL_Quit();
}

constexpr Backend window_backend{true, OpenWindow, Present, PollKeys, WaitRetrace, WaitKey, Close};

}  // namespace

bool WindowAvailable() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

const Backend* OpenWindowBackend(const BackendOptions& options, std::string& error) {
  if (!WindowAvailable()) {
    error = "no display is reachable (DISPLAY and WAYLAND_DISPLAY are unset)";
    return nullptr;
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = std::string("no window can be opened here: ") + SDL_GetError();
    return nullptr;
  }
  static Window the_window;
  win = &the_window;
  win->scale = FittingScale(options.scale);
  if (options.kind == ProgramKind::Meter) OpenWindow();
  return &window_backend;
}

}  // namespace pc
