// The terminal backend of the meter (OMBRAVEL_DISPLAY=terminal, and the meter's default when
// standard output is a terminal).
//
// The text screen (80 or 40 × 25) is drawn at the top left of the terminal with ANSI colours:
// attribute 07h in the terminal's own colours, every other attribute as the 16 colours of the
// PC's text palette; characters in code page 437 shown as UTF-8. Each present redraws only the
// cells that changed since the last one. The terminal's cursor is hidden while the program
// runs; at the end it stands at the start of the line after the BIOS cursor (where the PC's
// command prompt would follow) and the terminal's settings are as they were.
//
// Keys are seen without being read: the terminal is in raw mode (no line editing, no echo) and
// polled; while input is waiting, the keyboard buffer holds one keystroke for it (a stand-in
// key word, as the byte itself stays unread), and the input is left for the program that runs
// next (the settings are restored with TCSANOW, which keeps it). Ctrl-C stays a signal: it
// becomes the Ctrl-Break of the PC (key word 0 and the break flag) at the next poll, and the
// typed-ahead input is dropped, as the break empties the keyboard buffer. Ctrl-Z, SIGTERM,
// SIGHUP and SIGQUIT give the terminal back first.
#pragma once

#include "pc/backend.h"

namespace pc {

// nullptr when standard output is not a terminal.
const Backend* OpenTerminalBackend();

}  // namespace pc
