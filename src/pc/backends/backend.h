// The backends of the stand-in PC: where its picture goes and where its keys come from. Each
// is a table of operations; the machine chooses one at start by the OMBRAVEL_DISPLAY word
// (or by the default rule) from the table of BackendEntry below.
#pragma once

#include <span>
#include <string>

#include "pc/machine/program_kind.h"

namespace pc {

struct Backend {
  // Standard output carries the console's text (false when the backend draws the text screen
  // on the terminal itself).
  bool console_to_stdout;
  void (*graphics_entered)();  // the graphics mode has been set
  void (*present)();           // show the picture (rate-limited by the backend)
  void (*poll_keys)();         // turn pressed keys into keystrokes in the keyboard buffer
  void (*wait_retrace)();      // wait for the start of the display's next vertical retrace
  void (*wait_key)();          // wait until a keystroke is in the buffer (headless: never returns)
  void (*close)();             // the program ends
  // Frames a second at most when OMBRAVEL_FRAME_HZ is unset: a frame that no retrace wait has
  // paced ends by waiting for the next tick of this beat (0: no limit). With retrace_paces, the
  // display's own refresh rate.
  int frame_hz = 0;
  // The retrace wait waits for the display: a frame that waited for it is paced already, unless
  // OMBRAVEL_FRAME_HZ asks for fewer frames than the display refreshes.
  bool retrace_paces = false;
  // Waits for the next tick of the frame beat in the backend's own way (the web page: on the
  // browser's animation frames, where a sleep would hold the page); nullptr: the machine sleeps
  // until the tick of OMBRAVEL_FRAME_HZ.
  void (*wait_tick)() = nullptr;
  // Shows a note for the user beside the picture for a moment (the window: in its title);
  // nullptr: the backend has no place for one.
  void (*show_note)(const char* text) = nullptr;
};

// What the machine tells a backend when it opens it.
struct BackendOptions {
  ProgramKind kind = ProgramKind::Analyzer;
  int scale = 0;  // OMBRAVEL_SCALE; 0: the backend's own choice
};

// One row of the backend table.
struct BackendEntry {
  const char* name;       // the OMBRAVEL_DISPLAY word
  bool for_analyzer;      // the analyzer may use it
  bool for_meter;         // the meter may use it
  bool analyzer_default;  // the default rule tries it for the analyzer (in table order)
  bool meter_default;     // the default rule tries it for the meter (in table order)
  // Whether it can work here at all (a display reachable, standard output a terminal).
  bool (*available)();
  // Opens it; nullptr with `error` set (one line) when it cannot.
  const Backend* (*open)(const BackendOptions& options, std::string& error);
};

// Every backend, in the order in which the default rule tries them.
std::span<const BackendEntry> BackendTable();

// The backends' own openers, for the table.
const Backend* OpenHeadlessBackend(const BackendOptions& options, std::string& error);
bool WindowAvailable();
// The window opens when the graphics mode is entered, or at once for a text-mode program such
// as the meter.
const Backend* OpenWindowBackend(const BackendOptions& options, std::string& error);
bool TerminalAvailable();
const Backend* OpenTerminalBackend(const BackendOptions& options, std::string& error);
// The meter's readouts as lines on standard output (for a pipe or a log).
const Backend* OpenLinesBackend(const BackendOptions& options, std::string& error);
// The web page's canvas and keys (built with emscripten only).
bool WebAvailable();
const Backend* OpenWebBackend(const BackendOptions& options, std::string& error);

}  // namespace pc
