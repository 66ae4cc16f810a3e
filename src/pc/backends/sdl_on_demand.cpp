// SDL2 loaded when it is first called, for a program that links this in its place (the host:
// most of its commands open no window and record no sound, and should not load SDL's 50 shared
// objects, PulseAudio, Wayland and D-Bus among them, only to print a version or make a picture).
//
// Each function of SDL that the stand-in uses is defined here with SDL's own prototype; the
// first call of any of them loads libSDL2 and each one finds its real function there once. When
// the library cannot be loaded, SDL_Init and SDL_InitSubSystem fail and SDL_GetError says why;
// the other functions are then never reached (every caller starts SDL first and stops when that
// fails), and give their failure value should they be. A function of SDL that the stand-in
// begins to use is added here too (the host's link names it when it is missing).
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <string>

namespace {

constexpr const char* LibraryName = "libSDL2-2.0.so.0";

struct Library {
  void* handle = nullptr;
  std::string error;
};

Library& Loaded() {
  static Library library = [] {
    Library l;
    l.handle = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
      const char* why = dlerror();
      l.error = std::string("cannot load ") + LibraryName + ": " + (why != nullptr ? why : "?");
    }
    return l;
  }();
  return library;
}

template <class Function>
Function Find(const char* name) {
  Library& library = Loaded();
  if (library.handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(dlsym(library.handle, name));
}

}  // namespace

// The real function `name`, found once; `otherwise` when SDL is not there.
#define OMBRAVEL_SDL_CALL(name, otherwise, ...)          \
  static const auto real = Find<decltype(&name)>(#name); \
  if (real == nullptr) return otherwise;                 \
  return real(__VA_ARGS__)

extern "C" {

int SDL_Init(Uint32 flags) {
  OMBRAVEL_SDL_CALL(SDL_Init, -1, flags);
}
int SDL_InitSubSystem(Uint32 flags) {
  OMBRAVEL_SDL_CALL(SDL_InitSubSystem, -1, flags);
}
void SDL_QuitSubSystem(Uint32 flags) {
  OMBRAVEL_SDL_CALL(SDL_QuitSubSystem, void(), flags);
}
void SDL_Quit(void) {
  OMBRAVEL_SDL_CALL(SDL_Quit, void());
}
const char* SDL_GetError(void) {
  static const auto real = Find<decltype(&SDL_GetError)>("SDL_GetError");
  if (real == nullptr) return Loaded().handle == nullptr ? Loaded().error.c_str() : "?";
  return real();
}
SDL_bool SDL_SetHint(const char* name, const char* value) {
  OMBRAVEL_SDL_CALL(SDL_SetHint, SDL_FALSE, name, value);
}
const char* SDL_GetCurrentVideoDriver(void) {
  OMBRAVEL_SDL_CALL(SDL_GetCurrentVideoDriver, nullptr);
}
void SDL_LogGetOutputFunction(SDL_LogOutputFunction* callback, void** userdata) {
  OMBRAVEL_SDL_CALL(SDL_LogGetOutputFunction, void(), callback, userdata);
}
void SDL_LogSetOutputFunction(SDL_LogOutputFunction callback, void* userdata) {
  OMBRAVEL_SDL_CALL(SDL_LogSetOutputFunction, void(), callback, userdata);
}

// Video and events.
SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  OMBRAVEL_SDL_CALL(SDL_CreateWindow, nullptr, title, x, y, w, h, flags);
}
void SDL_DestroyWindow(SDL_Window* window) {
  OMBRAVEL_SDL_CALL(SDL_DestroyWindow, void(), window);
}
void SDL_GetWindowSize(SDL_Window* window, int* w, int* h) {
  OMBRAVEL_SDL_CALL(SDL_GetWindowSize, void(), window, w, h);
}
SDL_Surface* SDL_GetWindowSurface(SDL_Window* window) {
  OMBRAVEL_SDL_CALL(SDL_GetWindowSurface, nullptr, window);
}
int SDL_UpdateWindowSurface(SDL_Window* window) {
  OMBRAVEL_SDL_CALL(SDL_UpdateWindowSurface, -1, window);
}
int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int numrects) {
  OMBRAVEL_SDL_CALL(SDL_UpdateWindowSurfaceRects, -1, window, rects, numrects);
}
SDL_bool SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info) {
  OMBRAVEL_SDL_CALL(SDL_GetWindowWMInfo, SDL_FALSE, window, info);
}
void SDL_SetWindowTitle(SDL_Window* window, const char* title) {
  OMBRAVEL_SDL_CALL(SDL_SetWindowTitle, void(), window, title);
}
int SDL_SetWindowFullscreen(SDL_Window* window, Uint32 flags) {
  OMBRAVEL_SDL_CALL(SDL_SetWindowFullscreen, -1, window, flags);
}
int SDL_GetDesktopDisplayMode(int displayIndex, SDL_DisplayMode* mode) {
  OMBRAVEL_SDL_CALL(SDL_GetDesktopDisplayMode, -1, displayIndex, mode);
}
int SDL_GetDisplayUsableBounds(int displayIndex, SDL_Rect* rect) {
  OMBRAVEL_SDL_CALL(SDL_GetDisplayUsableBounds, -1, displayIndex, rect);
}
int SDL_LockSurface(SDL_Surface* surface) {
  OMBRAVEL_SDL_CALL(SDL_LockSurface, -1, surface);
}
void SDL_UnlockSurface(SDL_Surface* surface) {
  OMBRAVEL_SDL_CALL(SDL_UnlockSurface, void(), surface);
}
int SDL_FillRect(SDL_Surface* dst, const SDL_Rect* rect, Uint32 color) {
  OMBRAVEL_SDL_CALL(SDL_FillRect, -1, dst, rect, color);
}
Uint32 SDL_MapRGB(const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b) {
  OMBRAVEL_SDL_CALL(SDL_MapRGB, 0u, format, r, g, b);
}
int SDL_PollEvent(SDL_Event* event) {
  OMBRAVEL_SDL_CALL(SDL_PollEvent, 0, event);
}
SDL_bool SDL_HasEvents(Uint32 minType, Uint32 maxType) {
  OMBRAVEL_SDL_CALL(SDL_HasEvents, SDL_FALSE, minType, maxType);
}
int SDL_WaitEventTimeout(SDL_Event* event, int timeout) {
  OMBRAVEL_SDL_CALL(SDL_WaitEventTimeout, 0, event, timeout);
}

// Audio.
int SDL_GetNumAudioDevices(int iscapture) {
  OMBRAVEL_SDL_CALL(SDL_GetNumAudioDevices, -1, iscapture);
}
const char* SDL_GetAudioDeviceName(int index, int iscapture) {
  OMBRAVEL_SDL_CALL(SDL_GetAudioDeviceName, nullptr, index, iscapture);
}
SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture,
                                      const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                      int allowed_changes) {
  OMBRAVEL_SDL_CALL(SDL_OpenAudioDevice, 0u, device, iscapture, desired, obtained, allowed_changes);
}
void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on) {
  OMBRAVEL_SDL_CALL(SDL_PauseAudioDevice, void(), dev, pause_on);
}
void SDL_CloseAudioDevice(SDL_AudioDeviceID dev) {
  OMBRAVEL_SDL_CALL(SDL_CloseAudioDevice, void(), dev);
}
void SDL_LockAudioDevice(SDL_AudioDeviceID dev) {
  OMBRAVEL_SDL_CALL(SDL_LockAudioDevice, void(), dev);
}
void SDL_UnlockAudioDevice(SDL_AudioDeviceID dev) {
  OMBRAVEL_SDL_CALL(SDL_UnlockAudioDevice, void(), dev);
}

}  // extern "C"
