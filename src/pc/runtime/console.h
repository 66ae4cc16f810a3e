// The console layer of the programs' run time: text output at the cursor in the current text
// attribute, the key test and the character read, and the Ctrl-Break handling.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

struct Console {
  uint8_t text_attribute = 0x07;   // attribute of written text and of cleared screens
  bool held_scan_pending = false;  // a key without character code gave 0; its scan code is next
  uint8_t held_scan = 0;
};

Console& TheConsole();

// Writes text at the cursor of the text screen (in a text mode) and to standard output; "\n"
// is a line end (carriage return and line feed), and the screen scrolls at its bottom.
void ConsoleWrite(std::string_view text);
// Clears the text screen in the text attribute and puts the cursor at the top left.
void ConsoleClearScreen();
// The text mode check of the run-time start: a mode other than 0-3 and 7 becomes mode 3.
void ConsoleEnsureTextMode();
// Takes the text attribute from the cell under the cursor, without the blink bit.
void ConsoleTakeAttributeUnderCursor();

// Whether a character is available: a held-back scan code, or a keystroke that the standard
// keyboard service reports (which drops enhanced-only keystrokes while it looks).
bool ConsoleKeyPressed();
// Reads one character, waiting for a keystroke when none is there. A key whose character code
// is 0 gives 0, and its scan code at the next read. A Ctrl-Break read ends the program through
// ConsoleBreak.
uint8_t ConsoleReadChar();
// The break handling: the keyboard buffer is emptied, "^C" and a line end are written and the
// program ends with exit code 255.
[[noreturn]] void ConsoleBreak();

}  // namespace pc
