// The window's pixels read back from the X server (Xlib's macros kept out of the other helpers).
#include "desktop_util.h"

#ifdef OMBRAVEL_TEST_WINDOW
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <poll.h>

#include <chrono>
#include <string>

namespace desktop_test {

// Pixels come back row by row as 0xRRGGBB, so (x, y) is at y * width + x. When the display, the
// attributes or the image cannot be had, the image returns as it was constructed, which callers
// notice by its size.
WindowImage WindowPixels(const std::string& display, const std::string& window) {
  WindowImage image;
#ifdef OMBRAVEL_TEST_WINDOW
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return image;
  const auto id = static_cast<::Window>(std::stoul(window));
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, id, &attributes) != 0) {
    XImage* got = XGetImage(x, id, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (got != nullptr) {
      image.width = attributes.width;
      image.height = attributes.height;
      // Each component from its mask, as 8 bits (a 24-bit visual has them as they are).
      auto component = [](unsigned long pixel, unsigned long mask) {
        // A zero mask has no lowest set bit to count to, and would make the divisor below zero.
        if (mask == 0) return 0u;
        const auto shift = static_cast<unsigned>(__builtin_ctzl(mask));
        const unsigned long top = mask >> shift;
        // Scales by the mask's own maximum: for mask 0xF800, shift is 11 and top 31, so a field of
        // 16 gives 16 * 255 / 31 = 131.
        return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top);
      };
      for (int y = 0; y < image.height; ++y) {
        for (int x_at = 0; x_at < image.width; ++x_at) {
          const unsigned long pixel = XGetPixel(got, x_at, y);
          image.rgb.push_back(component(pixel, got->red_mask) << 16 |
                              component(pixel, got->green_mask) << 8 |
                              component(pixel, got->blue_mask));
        }
      }
      XDestroyImage(got);
    }
  }
  XCloseDisplay(x);
#else
  (void)display;
  (void)window;
#endif
  return image;
}

// A window manager that redirects the root's children gets the map as a request, so MapNotify
// arrives only once it has acted.
bool WindowManagerMaps(const std::string& display) {
#ifdef OMBRAVEL_TEST_WINDOW
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const ::Window root = DefaultRootWindow(x);
  const ::Window probe = XCreateSimpleWindow(x, root, 0, 0, 16, 16, 0, 0, 0);
  // Selected before mapping, or the MapNotify could pass unreported.
  XSelectInput(x, probe, StructureNotifyMask);
  XMapWindow(x, probe);
  XFlush(x);
  bool mapped = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!mapped && std::chrono::steady_clock::now() < give_up) {
    while (!mapped && XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      mapped = event.type == MapNotify && event.xmap.window == probe;
    }
    if (!mapped) {
      // Reached only with Xlib's queue empty, since poll sees the socket and not events already
      // read from it; 50 ms keeps the deadline checked.
      pollfd wait{ConnectionNumber(x), POLLIN, 0};
      poll(&wait, 1, 50);
    }
  }
  XDestroyWindow(x, probe);
  XCloseDisplay(x);
  return mapped;
#else
  (void)display;
  return true;
#endif
}

}  // namespace desktop_test
