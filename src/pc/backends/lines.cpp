// The lines backend of the meter (OMBRAVEL_DISPLAY=lines, and the meter's default when standard
// output is not a terminal): a log instead of a picture.
//
// At the end of every frame the rows of the text screen that hold something go to standard
// output, one line each, without the blanks around them, and the line is flushed at once; for
// the meter that is its readout, "1000 Herz", once a pass, so that `freqmeter | tee log` records
// a measurement as it is made. The console's own text (the missing board, "^C") goes to standard
// output as it is written. Keys come from the key script; SIGINT is the Ctrl-Break (key word 0
// and the break flag at the next poll). When the board's signal ends (a sound file played once),
// the next poll puts an Enter into the keyboard buffer, so the meter ends after the pass in hand.
// A standard output that can no longer be written (the reader went away while SIGPIPE is
// ignored) ends the program with one line on stderr instead of measuring into nothing. A wait
// for a key that nothing can answer ends it with exit code 3, as headless.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/backends/backend.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video_bios.h"
#include "pc/fonts/cp437.h"
#include "pc/machine/machine.h"

namespace pc {
namespace {

// Exit code when standard output cannot be written: the stand-in's code for a machine that
// cannot be used (0, 1 and 255 keep the programs' meanings).
constexpr int BrokenOutputExitCode = 2;

struct Lines {
  bool open = false;
  int printed_frame = 0;      // the last frame whose rows went out
  bool enter_pushed = false;  // the keystroke for the signal's end is in the buffer
};

Lines lines;

bool IsBlank(uint8_t character) {
  return character == ' ' || character == 0 || character == 0xFF;
}

// The characters of one row without the blanks around it; empty when the row holds nothing.
std::string RowText(VideoBios& bios, int row) {
  int first = 0;
  int last = bios.columns - 1;
  while (first <= last && IsBlank(TextAt(bios, row, first).character)) ++first;
  while (last >= first && IsBlank(TextAt(bios, row, last).character)) --last;
  std::string text;
  for (int column = first; column <= last; ++column) {
    const uint8_t character = TextAt(bios, row, column).character;
    text += IsBlank(character) ? " " : Cp437ToUtf8(character);
  }
  return text;
}

void Nothing() {}

void Present() {
  if (!lines.open || FrameNumber() <= lines.printed_frame) return;
  lines.printed_frame = FrameNumber();
  VideoBios& bios = TheVideoBios();
  if (!IsTextMode(bios.mode)) return;
  for (int row = 0; row < TextRows; ++row) {
    const std::string text = RowText(bios, row);
    if (text.empty()) continue;
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int reason = errno;
    lines.open = false;
    std::fprintf(stderr, "lines: cannot write standard output: %s\n", std::strerror(reason));
    ExitProgram(BrokenOutputExitCode);
  }
}

void PollKeys() {
  TakeInterrupt();
  if (SignalEnded() && !lines.enter_pushed) {
    lines.enter_pushed = true;
    PushKeyWord(KeyEnter);
  }
}

// Nobody types into a log: a wait that no scripted key, Ctrl-Break or signal's end answers
// ends the program, as headless.
void WaitKey() {
  PollKeys();
  if (PeekEnhanced().has_value()) return;
  std::fprintf(stderr, "lines: waiting for a key, and no scripted key is left\n");
  ExitProgram(3);
}

void Close() {
  if (!lines.open) return;
  lines.open = false;
  std::fflush(stdout);
}

constexpr Backend lines_backend{.console_to_stdout = true,
                                .graphics_entered = Nothing,
                                .present = Present,
                                .poll_keys = PollKeys,
                                .wait_retrace = Nothing,
                                .wait_key = WaitKey,
                                .close = Close};

}  // namespace

const Backend* OpenLinesBackend(const BackendOptions&, std::string&) {
  if (lines.open) return &lines_backend;
  lines = Lines{};
  lines.open = true;
  return &lines_backend;
}

}  // namespace pc
