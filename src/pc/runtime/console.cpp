/*
 * Writes text into the cells of the BIOS text screen at its cursor, and reads characters from the
 * keyboard buffer. A write changes the cells and the cursor character by character, then reports
 * the change once at its end. Reading a key without a character code takes two calls: the first
 * returns 0 and leaves the scan code in the shared Console record, where the key test and the next
 * read look first.
 */
#include "pc/runtime/console.h"

#include <cerrno>
#include <cstdio>

#include "pc/bios/keyboard.h"
#include "pc/bios/video_bios.h"
#include "pc/machine/machine.h"
#include "pc/runtime/standard_streams.h"

namespace pc {
namespace {

Console the_console;

void NewLine(VideoBios& bios) {
  bios.cursor_column = 0;
  if (bios.cursor_row + 1 < TextRows) {
    ++bios.cursor_row;
    return;
  }
  // Scroll the whole screen up one line, as the teletype output does at the bottom.
  for (int row = 0; row + 1 < TextRows; ++row) {
    // Going from the top down, each row is read before it is overwritten.
    for (int column = 0; column < bios.columns; ++column) {
      TextAt(bios, row, column) = TextAt(bios, row + 1, column);
    }
  }
  for (int column = 0; column < bios.columns; ++column) {
    TextAt(bios, TextRows - 1, column) = TextCell{' ', the_console.text_attribute};
  }
}

void PutOnScreen(char c) {
  VideoBios& bios = TheVideoBios();
  // In a graphics mode the screen drops the text, but ConsoleWrite still mirrors it to standard
  // output.
  if (!IsTextMode(bios.mode)) return;
  switch (c) {
    case '\n':
      NewLine(bios);
      return;
    case '\r':
      bios.cursor_column = 0;
      return;
    case '\a':
      return;
    case '\b':
      if (bios.cursor_column > 0) --bios.cursor_column;
      return;
    default:
      break;
  }
  TextAt(bios, bios.cursor_row, bios.cursor_column) =
      TextCell{static_cast<uint8_t>(c), the_console.text_attribute};
  // Wrapping at once keeps the cursor inside the row: with 80 columns, a character in column 79
  // moves it to column 0 of the next line.
  if (++bios.cursor_column >= bios.columns) NewLine(bios);
}

}  // namespace

Console& TheConsole() {
  return the_console;
}

void ConsoleWrite(std::string_view text) {
  for (char c : text) PutOnScreen(c);
  if (ConsoleMirrorsToStdout()) {
    // Cleared so that an older error is not reported; a failure that sets no errno counts as EIO.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      NoteStandardOutputFailure(errno != 0 ? errno : EIO);
    }
  }
  ScreenChanged();
}

void ConsoleClearScreen() {
  VideoBios& bios = TheVideoBios();
  for (int row = 0; row < TextRows; ++row) {
    for (int column = 0; column < bios.columns; ++column) {
      TextAt(bios, row, column) = TextCell{' ', the_console.text_attribute};
    }
  }
  bios.cursor_row = 0;
  bios.cursor_column = 0;
  ScreenChanged();
}

void ConsoleEnsureTextMode() {
  if (!IsTextMode(TheVideoBios().mode)) BiosSetMode(Mode80x25Colour);
}

void ConsoleTakeAttributeUnderCursor() {
  VideoBios& bios = TheVideoBios();
  // For example, attribute 9Eh becomes 1Eh.
  the_console.text_attribute =
      static_cast<uint8_t>(TextAt(bios, bios.cursor_row, bios.cursor_column).attribute & 0x7F);
}

bool ConsoleKeyPressed() {
  if (the_console.held_scan_pending) return true;
  PollKeys();
  return PeekStandard().has_value();
}

uint8_t ConsoleReadChar() {
  if (the_console.held_scan_pending) {
    the_console.held_scan_pending = false;
    return the_console.held_scan;
  }
  std::optional<uint16_t> word = ReadStandard();
  while (!word) {
    WaitForKeystroke();
    word = ReadStandard();
  }
  // Tested before the keystroke is used: ConsoleBreak does not return, so that character is never
  // delivered.
  if (TheKeyboard().break_flag) ConsoleBreak();
  const auto character = static_cast<uint8_t>(*word & 0xFF);
  if (character == 0) {
    the_console.held_scan_pending = true;
    // The high byte is the scan code: F1, 3B00h, gives 0 now and 3Bh at the next read.
    the_console.held_scan = static_cast<uint8_t>(*word >> 8);
  }
  return character;
}

void ConsoleBreak() {
  ClearKeyboard();
  TheKeyboard().break_flag = false;
  the_console.held_scan_pending = false;
  ConsoleWrite("^C\n");
  ExitProgram(255);
}

}  // namespace pc
