// The backends of the stand-in PC: where its picture goes and where its keys come from. Each
// is a table of operations, chosen by name when the machine starts.
#pragma once

namespace pc {

struct Backend {
  const char* name;
  // Standard output carries the console's text (false when the backend draws the text screen
  // on the terminal itself).
  bool console_to_stdout;
  void (*graphics_entered)();       // the graphics mode has been set
  void (*present)(bool frame_end);  // show the picture (rate-limited by the backend)
  void (*poll_keys)();              // turn pressed keys into keystrokes in the keyboard buffer
  void (*wait_retrace)();           // wait for the start of the display's next vertical retrace
  void (*wait_key)();  // wait until a keystroke is in the buffer (headless: never returns)
  void (*close)();     // the program ends
};

const Backend& HeadlessBackend();
// nullptr when the program was built without the window, or no display can be reached. The
// window opens when the graphics mode is entered, or at once with `open_now` (a text-mode
// program such as the meter).
const Backend* OpenWindowBackend(int scale, bool open_now);
// Set by a program that has a terminal backend (the meter); nullptr otherwise.
extern const Backend* (*open_terminal_backend)();

}  // namespace pc
