// The window's picture as an X shared-memory image of its own, put into the window region by
// region without waiting for the server's answer each time; and rectangles of one colour filled
// straight in the window, for the pixels that changed.
//
// SDL's own window surface waits for a round trip to the X server at every update; here each
// frame's puts are only flushed, the last of them asks the server for a completion event, and
// the image is written again only once the server has taken that put (known from the requests
// it has answered, which SDL's event loop reads; a round trip only when it has not). Used when
// SDL shows the window through X11, the server shares memory with this process and the
// window's visual is true colour at 32 bits a pixel; otherwise the window keeps SDL's surface.
// The calls go to the X libraries that SDL loaded, on SDL's own connection: a server that goes
// away ends the program through the same lost-display path as SDL's calls do.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace pc {

struct XShmPixels {
  uint8_t* pixels = nullptr;  // the image's top left pixel, 32 bits a pixel
  size_t pitch = 0;           // bytes from one row to the next
  int width = 0, height = 0;
};

// Starts the image for `window`; false (and nothing kept) when it cannot be used there.
bool OpenXShmImage(SDL_Window* window);
// Whether the image is in use.
bool XShmImageInUse();
// The image at width × height, the window's size (made anew when that changed), once the server
// no longer reads it: ready to be written. nullptr pixels when it cannot be had (no area, or the
// server took no new segment: the window stays as it is).
XShmPixels XShmImageToWrite(int width, int height);
// The pixel value of an 8-bit colour in the window's visual.
uint32_t XShmMapRgb(uint8_t red, uint8_t green, uint8_t blue);
// Puts these rectangles of the image into the window (the same place in both) and flushes.
void PutXShmRects(const SDL_Rect* rects, int count);
// A rectangle of the window, laid out as the X library's own.
struct XFillRect {
  int16_t x = 0, y = 0;
  uint16_t width = 0, height = 0;
};
// Fills these rectangles of the window with `pixel` (a value of XShmMapRgb), the colour of index
// `index` (0-15), straight in the window: the image is left as it was. Sent at the next flush.
void FillXRects(unsigned index, uint32_t pixel, XFillRect* rects, int count);
// Sends what was asked of the server so far.
void FlushX();
// Whether the server sent events other than the image's own, or may have: true when the image is
// not in use. The connection is read only when the socket holds something (or SDL read it since).
bool XEventsWaiting();
// SDL read the connection: the next look at the events reads it through the X library, whatever
// the socket holds.
void NoteXInputMayWait();
// Gives the image back (the window is about to go).
void CloseXShmImage();

}  // namespace pc
