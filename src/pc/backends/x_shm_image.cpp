#include "pc/backends/x_shm_image.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

namespace pc {
namespace {

// The functions of libX11 and libXext that the image needs, from the copies SDL loaded.
struct XFunctions {
  decltype(&XShmQueryExtension) shm_query = nullptr;
  decltype(&XShmCreateImage) shm_create_image = nullptr;
  decltype(&XShmAttach) shm_attach = nullptr;
  decltype(&XShmDetach) shm_detach = nullptr;
  decltype(&XShmPutImage) shm_put_image = nullptr;
  decltype(&XCreateGC) create_gc = nullptr;
  decltype(&XFreeGC) free_gc = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XEventsQueued) events_queued = nullptr;
  decltype(&XNextRequest) next_request = nullptr;
  decltype(&XLastKnownRequestProcessed) last_known_request = nullptr;
  decltype(&XPeekEvent) peek_event = nullptr;
  decltype(&XNextEvent) next_event = nullptr;
  decltype(&XShmGetEventBase) shm_event_base = nullptr;
  decltype(&XSetForeground) set_foreground = nullptr;
  decltype(&XFillRectangles) fill_rectangles = nullptr;
  // The connection's own protocol library under the X library, for the fills and their flush
  // (none of them when libX11-xcb is not there: the X library's calls do the same). The
  // X library hands the connection over in order: what it buffered goes first.
  xcb_connection_t* (*xcb_connection_of)(Display*) = nullptr;
  decltype(&XGContextFromGC) gcontext_of = nullptr;
  decltype(&XFlushGC) flush_gc = nullptr;
  decltype(&xcb_poly_fill_rectangle) fill_on_connection = nullptr;
  decltype(&xcb_flush) flush_connection = nullptr;
};

// A colour component's place in a pixel: its mask's lowest bit and its width.
struct Channel {
  int shift = 0;
  int bits = 8;
};

struct Image {
  XFunctions x;
  Display* display = nullptr;
  xcb_connection_t* connection = nullptr;  // the display's, when the fills go through it
  ::Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Channel red, green, blue;
  GC gc = nullptr;
  // A graphics context for each of the picture's 16 colour indices, filling in its colour's
  // pixel value: a frame's fills need no change of foreground (made when first used).
  std::array<GC, 16> fill_gcs{};
  std::array<uint32_t, 16> fill_pixels{};
  // Each context's resource id, for the fills through the protocol library.
  std::array<uint32_t, 16> fill_gcontexts{};
  int completion_event = 0;  // the type of the server's event that a put is done
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool in_use = false;
  // The request of the last put of a frame, and whether the server may still be reading it.
  unsigned long last_put = 0;
  bool put_pending = false;
  // What the server sent may be in the X library's own buffers, not yet in its queue: SDL's
  // calls, and the image's waits for the server, read the connection too.
  bool maybe_unread = true;
};

Image the_image;

template <class Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool FindFunctions(XFunctions& x) {
  // Only what is loaded already: SDL's X11 driver loads both.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* xext = dlopen("libXext.so.6", RTLD_LAZY | RTLD_NOLOAD);
  const bool found =
      x11 != nullptr && xext != nullptr && Find(xext, "XShmQueryExtension", x.shm_query) &&
      Find(xext, "XShmCreateImage", x.shm_create_image) && Find(xext, "XShmAttach", x.shm_attach) &&
      Find(xext, "XShmDetach", x.shm_detach) && Find(xext, "XShmPutImage", x.shm_put_image) &&
      Find(x11, "XCreateGC", x.create_gc) && Find(x11, "XFreeGC", x.free_gc) &&
      Find(x11, "XSync", x.sync) && Find(x11, "XFlush", x.flush) &&
      Find(x11, "XGetWindowAttributes", x.get_window_attributes) &&
      Find(x11, "XSetErrorHandler", x.set_error_handler) &&
      Find(x11, "XEventsQueued", x.events_queued) && Find(x11, "XNextRequest", x.next_request) &&
      Find(x11, "XLastKnownRequestProcessed", x.last_known_request) &&
      Find(x11, "XPeekEvent", x.peek_event) && Find(x11, "XNextEvent", x.next_event) &&
      Find(xext, "XShmGetEventBase", x.shm_event_base) &&
      Find(x11, "XSetForeground", x.set_foreground) &&
      Find(x11, "XFillRectangles", x.fill_rectangles);
  if (!found) return false;
  // The fills through the protocol library: libX11-xcb comes with the X library on the
  // desktops that SDL runs on, but need not.
  void* x11_xcb = dlopen("libX11-xcb.so.1", RTLD_LAZY);
  void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (x11_xcb == nullptr || xcb == nullptr ||
      !Find(x11_xcb, "XGetXCBConnection", x.xcb_connection_of) ||
      !Find(x11, "XGContextFromGC", x.gcontext_of) || !Find(x11, "XFlushGC", x.flush_gc) ||
      !Find(xcb, "xcb_poly_fill_rectangle", x.fill_on_connection) ||
      !Find(xcb, "xcb_flush", x.flush_connection)) {
    x.xcb_connection_of = nullptr;
  }
  // The handles stay open: the functions are used until the end.
  return true;
}

Channel ChannelOf(unsigned long mask) {
  if (mask == 0) return {};
  return {std::countr_zero(mask), std::countr_one(mask >> std::countr_zero(mask))};
}

// X errors while the segment is attached: the server cannot reach this process's memory (a
// display on another machine, or one that refuses shared memory).
bool attach_failed = false;
int NoteAttachError(Display*, XErrorEvent*) {
  attach_failed = true;
  return 0;
}

void FreeImage(Image& m) {
  if (m.image == nullptr) return;
  m.x.shm_detach(m.display, &m.segment);
  m.x.sync(m.display, False);
  m.maybe_unread = true;
  shmdt(m.segment.shmaddr);
  m.image->data = nullptr;  // the segment's memory, not the X library's
  XDestroyImage(m.image);
  m.image = nullptr;
  m.segment = {};
  m.put_pending = false;
}

// A new image of width × height, its segment attached by the server; false when that fails.
// The segment's description stays in `m`: the image refers to it.
bool MakeImage(Image& m, int width, int height) {
  XShmSegmentInfo& segment = m.segment;
  segment = {};
  XImage* image =
      m.x.shm_create_image(m.display, m.visual, static_cast<unsigned>(m.depth), ZPixmap, nullptr,
                           &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return false;
  const bool usable = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->bytes_per_line >= width * 4;
  const auto size = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
  segment.shmid = usable ? shmget(IPC_PRIVATE, size, IPC_CREAT | 0600) : -1;
  if (segment.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  void* at = shmat(segment.shmid, nullptr, 0);
  // shmat's failure is the address (void*)-1, compared here as a number.
  if (reinterpret_cast<intptr_t>(at) == -1) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return false;
  }
  segment.shmaddr = static_cast<char*>(at);
  segment.readOnly = True;
  image->data = segment.shmaddr;
  attach_failed = false;
  auto* previous = m.x.set_error_handler(NoteAttachError);
  const Bool attached = m.x.shm_attach(m.display, &segment);
  m.x.sync(m.display, False);
  m.maybe_unread = true;
  m.x.set_error_handler(previous);
  // Gone as soon as both sides let go of it, whatever ends the program.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!attached || attach_failed) {
    shmdt(segment.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    segment = {};
    return false;
  }
  m.image = image;
  return true;
}

// Whether request `request` has been answered by now (the counts wrap around).
bool Answered(const Image& m, unsigned long request) {
  return static_cast<long>(m.x.last_known_request(m.display) - request) >= 0;
}

// Until the server has taken the last put: the answers that have come in are read first (SDL's
// event loop reads them too); only when the put's completion is not among them, a round trip.
void WaitForLastPut(Image& m) {
  if (!m.put_pending) return;
  if (!Answered(m, m.last_put)) {
    m.x.events_queued(m.display, QueuedAfterReading);
    if (!Answered(m, m.last_put)) m.x.sync(m.display, False);
    // Events may have come in with the answers.
    m.maybe_unread = true;
  }
  m.put_pending = false;
}

// Whether the X library's queue holds events other than the image's own: the puts' completions
// at its head are the image's alone (the requests they answer are noted as they are read), taken
// out so that they do not count.
bool OtherEventsQueued(Image& m) {
  if (m.put_pending && Answered(m, m.last_put)) m.put_pending = false;
  XEvent event;
  while (QLength(m.display) > 0) {
    m.x.peek_event(m.display, &event);
    if (event.type != m.completion_event) return true;
    m.x.next_event(m.display, &event);
  }
  return false;
}

// Whether the server sent something that the X library has not read: all that it sent since the
// library last read is in the socket, unless SDL has read it since.
bool SomethingToRead(const Image& m) {
  if (m.maybe_unread || m.put_pending) return true;
  // A poll of the socket rather than a count of its bytes: the protocol library polls it before
  // each write too, so a frame takes one path through the kernel for both, not two (each path's
  // first call after the frame's sleep costs several µs). A server that went away makes the
  // socket readable as well, and the read finds that out.
  pollfd socket{ConnectionNumber(m.display), POLLIN, 0};
  return poll(&socket, 1, 0) != 0;
}

}  // namespace

bool OpenXShmImage(SDL_Window* window) {
  Image& m = the_image;
  if (m.in_use) return true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  if (!FindFunctions(m.x)) return false;
  m.display = info.info.x11.display;
  m.connection = m.x.xcb_connection_of != nullptr ? m.x.xcb_connection_of(m.display) : nullptr;
  m.window = info.info.x11.window;
  if (m.x.shm_query(m.display) != True) return false;
  XWindowAttributes attributes{};
  if (m.x.get_window_attributes(m.display, m.window, &attributes) == 0) return false;
  // Pixels made of red, green and blue fields, as SDL's own surface takes them (a direct colour
  // visual, Xvfb's default, keeps its colour maps as they are).
  if (attributes.visual == nullptr ||
      (attributes.visual->c_class != TrueColor && attributes.visual->c_class != DirectColor)) {
    return false;
  }
  m.visual = attributes.visual;
  m.depth = attributes.depth;
  m.red = ChannelOf(m.visual->red_mask);
  m.green = ChannelOf(m.visual->green_mask);
  m.blue = ChannelOf(m.visual->blue_mask);
  // A first image at the window's size proves that the server takes the shared memory.
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  if (!MakeImage(m, std::max(width, 1), std::max(height, 1))) return false;
  m.completion_event = m.x.shm_event_base(m.display) + ShmCompletion;
  m.gc = m.x.create_gc(m.display, m.window, 0, nullptr);
  if (m.gc == nullptr) {
    FreeImage(m);
    return false;
  }
  m.in_use = true;
  return true;
}

bool XShmImageInUse() {
  return the_image.in_use;
}

XShmPixels XShmImageToWrite(int width, int height) {
  Image& m = the_image;
  if (!m.in_use || width <= 0 || height <= 0) return {};
  WaitForLastPut(m);
  if (m.image == nullptr || m.image->width != width || m.image->height != height) {
    FreeImage(m);
    if (!MakeImage(m, width, height)) return {};
  }
  return {reinterpret_cast<uint8_t*>(m.image->data), static_cast<size_t>(m.image->bytes_per_line),
          width, height};
}

uint32_t XShmMapRgb(uint8_t red, uint8_t green, uint8_t blue) {
  const Image& m = the_image;
  auto place = [](uint8_t value, const Channel& c) {
    const uint32_t v =
        c.bits >= 8 ? uint32_t{value} << (c.bits - 8) : uint32_t{value} >> (8 - c.bits);
    return v << c.shift;
  };
  return place(red, m.red) | place(green, m.green) | place(blue, m.blue);
}

void PutXShmRects(const SDL_Rect* rects, int count) {
  Image& m = the_image;
  if (!m.in_use || m.image == nullptr || count <= 0) return;
  for (int i = 0; i < count; ++i) {
    const SDL_Rect& r = rects[i];
    // Only the last put asks for its completion: the server takes the requests in order.
    m.x.shm_put_image(m.display, m.window, m.gc, m.image, r.x, r.y, r.x, r.y,
                      static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                      i == count - 1 ? True : False);
  }
  m.last_put = m.x.next_request(m.display) - 1;
  m.put_pending = true;
  m.x.flush(m.display);
}

static_assert(sizeof(XFillRect) == sizeof(xcb_rectangle_t) &&
              offsetof(XFillRect, x) == offsetof(xcb_rectangle_t, x) &&
              offsetof(XFillRect, y) == offsetof(xcb_rectangle_t, y) &&
              offsetof(XFillRect, width) == offsetof(xcb_rectangle_t, width) &&
              offsetof(XFillRect, height) == offsetof(xcb_rectangle_t, height));
static_assert(sizeof(XFillRect) == sizeof(XRectangle) &&
              offsetof(XFillRect, x) == offsetof(XRectangle, x) &&
              offsetof(XFillRect, y) == offsetof(XRectangle, y) &&
              offsetof(XFillRect, width) == offsetof(XRectangle, width) &&
              offsetof(XFillRect, height) == offsetof(XRectangle, height));

void FillXRects(unsigned index, uint32_t pixel, XFillRect* rects, int count) {
  Image& m = the_image;
  if (!m.in_use || count <= 0 || index >= m.fill_gcs.size()) return;
  GC& gc = m.fill_gcs[index];
  if (gc == nullptr) {
    XGCValues values{};
    values.foreground = pixel;
    gc = m.x.create_gc(m.display, m.window, GCForeground, &values);
    if (gc == nullptr) return;
    if (m.connection != nullptr)
      m.fill_gcontexts[index] = static_cast<uint32_t>(m.x.gcontext_of(gc));
  } else if (m.fill_pixels[index] != pixel) {
    m.x.set_foreground(m.display, gc, pixel);
    // The X library keeps a context's changes until its own next request with it: the fills
    // through the protocol library need them sent now.
    if (m.connection != nullptr) m.x.flush_gc(m.display, gc);
  }
  m.fill_pixels[index] = pixel;
  if (m.connection != nullptr) {
    m.x.fill_on_connection(m.connection, static_cast<xcb_drawable_t>(m.window),
                           static_cast<xcb_gcontext_t>(m.fill_gcontexts[index]),
                           static_cast<uint32_t>(count), reinterpret_cast<xcb_rectangle_t*>(rects));
  } else {
    m.x.fill_rectangles(m.display, m.window, gc, reinterpret_cast<XRectangle*>(rects), count);
  }
}

void FlushX() {
  Image& m = the_image;
  if (!m.in_use) return;
  if (m.connection == nullptr) {
    m.x.flush(m.display);
    return;
  }
  // The X library's flush reads what the server sent, into its queue; the protocol library's
  // reads only what is there when it writes, into its own buffers, where only a read through
  // the X library finds it: then the next look for keys makes that read. Nothing else is read.
  if (SomethingToRead(m)) m.maybe_unread = true;
  m.x.flush_connection(m.connection);
}

bool XEventsWaiting() {
  Image& m = the_image;
  if (!m.in_use) return true;
  if (SomethingToRead(m)) {
    m.x.events_queued(m.display, QueuedAfterReading);
    m.maybe_unread = false;
  }
  return OtherEventsQueued(m);
}

void NoteXInputMayWait() {
  the_image.maybe_unread = true;
}

void CloseXShmImage() {
  Image& m = the_image;
  if (!m.in_use) return;
  FreeImage(m);
  m.x.free_gc(m.display, m.gc);
  m.gc = nullptr;
  for (GC& gc : m.fill_gcs) {
    if (gc != nullptr) m.x.free_gc(m.display, gc);
    gc = nullptr;
  }
  m.in_use = false;
}

}  // namespace pc
