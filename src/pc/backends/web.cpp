// The web backend: the stand-in PC in a browser page (built with emscripten). The picture goes
// into the page's canvas through the 16 DAC colours, round(v × 255 / 63) as in the window; the
// page scales the canvas by a whole factor with sharp pixels. Keys come from the page's
// keyboard handler and its on-screen buttons as small codes that are turned into BIOS key words
// here. The retrace wait (and the end of a frame that no retrace paced) waits for the next tick
// of a 60 Hz beat that the page keeps on the browser's animation frames: the program's own
// frame loop sleeps there (Asyncify), so the browser draws and takes input between frames.
#include <emscripten.h>

#include <array>
#include <cstring>

#include "pc/backends/backend.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/screen_picture.h"
#include "pc/bios/video_bios.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"

namespace pc {
namespace {

// ---- The page's side ----

EM_JS(void, PageShow, (const uint8_t* rgba, int width, int height),
      { Module.ombravelShow(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height); });

EM_JS(int, PageTakeKey, (), { return Module.ombravelTakeKey(); });

EM_ASYNC_JS(void, PageNextTick, (),
            { await new Promise(function(resolve) { Module.ombravelNextTick(resolve); }); });

EM_JS(void, PageEnded, (), {
  if (Module.ombravelEnded) Module.ombravelEnded();
});

// The codes that the page sends (page.js has the same table): a class in the high byte, the
// detail in the low one. Printable characters come as the character that the browser gives,
// shifted already.
constexpr int NoKey = -1;
enum class KeyClass : int {
  Esc = 1,
  Enter = 2,
  PadEnter = 3,
  PadPlus = 4,
  PadMinus = 5,
  Up = 6,
  Down = 7,
  Left = 8,
  Right = 9,
  Function = 10,  // detail: the number 1-12, plus 0x80 with Shift
  CtrlBreak = 11,
  Character = 12,  // detail: the character, 20h-7Eh
};
constexpr int ShiftFlag = 0x80;

void TakeKeyCode(int code) {
  const auto detail = static_cast<uint8_t>(code & 0xFF);
  switch (static_cast<KeyClass>(code >> 8)) {
    case KeyClass::Esc:
      PushKeyWord(KeyEsc);
      return;
    case KeyClass::Enter:
      PushKeyWord(KeyEnter);
      return;
    case KeyClass::PadEnter:
      PushKeyWord(KeyPadEnter);
      return;
    case KeyClass::PadPlus:
      PushKeyWord(KeyPadPlus);
      return;
    case KeyClass::PadMinus:
      PushKeyWord(KeyPadMinus);
      return;
    case KeyClass::Up:
      PushKeyWord(KeyUp);
      return;
    case KeyClass::Down:
      PushKeyWord(KeyDown);
      return;
    case KeyClass::Left:
      PushKeyWord(KeyLeft);
      return;
    case KeyClass::Right:
      PushKeyWord(KeyRight);
      return;
    case KeyClass::Function: {
      const int n = detail & ~ShiftFlag;
      const bool shift = (detail & ShiftFlag) != 0;
      if (n == 11) PushKeyWord(shift ? KeyShiftF11 : KeyF11);
      if (n == 12) PushKeyWord(shift ? KeyShiftF12 : KeyF12);
      if (n >= 1 && n <= 10) PushKeyWord(FunctionKeyWord(n, shift));
      return;
    }
    case KeyClass::CtrlBreak:
      PushCtrlBreak();
      return;
    case KeyClass::Character:
      if (detail >= 0x20 && detail < 0x7F)
        PushKeyWord(KeyWordOfCharacter(static_cast<char>(detail)));
      return;
  }
}

// ---- The picture ----

constexpr size_t MostPixels = size_t{ScreenWidth} * ScreenHeight;

struct WebScreen {
  ScreenPicture picture;
  std::array<uint8_t, 4 * MostPixels> rgba{};
  std::array<uint8_t, MostPixels> shown{};  // the indices last sent
  std::array<Rgb6, 16> shown_colours{};
  int shown_width = 0;
  int shown_height = 0;
};

WebScreen screen;

// The graphics screen's indices straight from the four planes, eight pixels a byte.
void ReadPlanes(ScreenPicture& picture) {
  const Vga& vga = TheVga();
  picture.width = ScreenWidth;
  picture.height = ScreenHeight;
  uint8_t* out = picture.index.data();
  for (size_t at = 0; at < MostPixels / 8; ++at) {
    const uint8_t p0 = vga.planes[0][at], p1 = vga.planes[1][at], p2 = vga.planes[2][at],
                  p3 = vga.planes[3][at];
    for (int bit = 7; bit >= 0; --bit) {
      *out++ = static_cast<uint8_t>(((p0 >> bit) & 1) | (((p1 >> bit) & 1) << 1) |
                                    (((p2 >> bit) & 1) << 2) | (((p3 >> bit) & 1) << 3));
    }
  }
}

void Present() {
  if (IsTextMode(TheVideoBios().mode)) {
    RenderScreen(screen.picture);
  } else {
    ReadPlanes(screen.picture);
  }
  const ScreenPicture& picture = screen.picture;
  const auto pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  std::array<Rgb6, 16> colours{};
  for (uint8_t i = 0; i < 16; ++i) colours[i] = ShownColour(TheVga(), i);
  const bool same_colours =
      std::memcmp(colours.data(), screen.shown_colours.data(), sizeof colours) == 0;
  if (same_colours && picture.width == screen.shown_width &&
      picture.height == screen.shown_height &&
      std::memcmp(picture.index.data(), screen.shown.data(), pixels) == 0) {
    return;  // nothing changed since the page last got it
  }
  for (size_t i = 0; i < pixels; ++i) {
    const Rgb6 c = colours[picture.index[i] & 0x0F];
    uint8_t* px = screen.rgba.data() + 4 * i;
    px[0] = DacTo8Bit(c.red);
    px[1] = DacTo8Bit(c.green);
    px[2] = DacTo8Bit(c.blue);
    px[3] = 0xFF;
  }
  std::memcpy(screen.shown.data(), picture.index.data(), pixels);
  screen.shown_colours = colours;
  screen.shown_width = picture.width;
  screen.shown_height = picture.height;
  PageShow(screen.rgba.data(), picture.width, picture.height);
}

void PollKeys() {
  for (int code = PageTakeKey(); code != NoKey; code = PageTakeKey()) TakeKeyCode(code);
}

void WaitTick() {
  PageNextTick();
}

// The notice's wait: frame by frame until a key comes.
void WaitKey() {
  while (true) {
    PollKeys();
    if (PeekEnhanced()) return;
    Present();
    PageNextTick();
  }
}

void GraphicsEntered() {
  Present();
}

void Close() {
  Present();
  PageEnded();
}

constexpr Backend web{.console_to_stdout = true,
                      .graphics_entered = GraphicsEntered,
                      .present = Present,
                      .poll_keys = PollKeys,
                      .wait_retrace = WaitTick,
                      .wait_key = WaitKey,
                      .close = Close,
                      .frame_hz = 60,
                      .retrace_paces = true,
                      .wait_tick = WaitTick};

}  // namespace

bool WebAvailable() {
  return true;
}

const Backend* OpenWebBackend(const BackendOptions&, std::string&) {
  return &web;
}

}  // namespace pc
