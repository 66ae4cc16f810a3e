// The stand-in PC as the programs see it between their own steps: its start-up from the
// environment (the machine's "hardware configuration"), the end-of-frame call of the programs'
// loops, the wait for a key, and the end of the program.
#pragma once

#include <string>
#include <string_view>

#include "pc/machine/program_kind.h"

namespace pc {

// Reads OMBRAVEL_DISPLAY, OMBRAVEL_SCALE, OMBRAVEL_FRAME_HZ, OMBRAVEL_KEYS and
// OMBRAVEL_SNAPSHOT, runs `program_settings` (the program's own settings: the host record, the
// board), chooses the backend and puts the keys of frame 0 into the buffer. Every setting is
// checked before the backend opens: a value that cannot be used ends the program with one line
// on stderr naming the variable and exit code 2. Standard streams that are closed stay as good
// as closed, and a file-size limit makes writes fail instead of ending the process (SIGXFSZ is
// ignored). SIGINT becomes the PC's Ctrl-Break from now on (unless the process was started
// with it ignored).
void StartMachine(ProgramKind kind, void (*program_settings)() = nullptr);

// The machine's own settings as texts, each empty when unset: OMBRAVEL_DISPLAY, OMBRAVEL_SCALE,
// OMBRAVEL_FRAME_HZ, OMBRAVEL_KEYS and OMBRAVEL_SNAPSHOT.
struct MachineSettings {
  std::string display;
  std::string scale;
  std::string frame_hz;
  std::string keys;
  std::string snapshot;
};
MachineSettings SettingsFromEnvironment();
// The same start with the settings given by a host in the same process (the batch render)
// instead of the environment's, checked in the same way.
void StartMachine(ProgramKind kind, const MachineSettings& settings,
                  void (*program_settings)() = nullptr);

// The meter's settings (in the board library, pc_board): reads OMBRAVEL_BOARD and OMBRAVEL_CLOCK
// and puts the board they name on the bus for the rest of the program. A value that cannot be used
// (an unknown word, a SIGNAL that does not parse, a source that cannot be opened, ports that cannot
// be reached) ends the program through ConfigurationError: one line on stderr naming the variable,
// exit code 2.
//   pc::StartMachine(pc::ProgramKind::Meter, pc::StartBoard);
void StartBoard();

// A fresh stand-in PC, as at power-on: every piece of its state made new in one call, the way an
// emulator resets its devices: the VGA (planes, registers, DAC), the video BIOS (text screen,
// cursor, mode), the keyboard buffer and break flag, the console, the host-record link and its
// reader, the port bus (the empty bus), the retrace wait, the frame hook, the key script, the
// snapshots, the frame count and a pending SIGINT. StartMachine begins with it; a test or a fuzz
// run calls it alone for a fresh PC without a backend.
void ResetMachine();

// Ends frame N (1, 2, ...): the scripted keys of frame N go into the keyboard buffer (behind
// earlier ones that found it full and waited), the snapshots of frame N are written, and the
// picture is shown. A frame in which no retrace wait came ends by waiting for the next tick of
// OMBRAVEL_FRAME_HZ. Called once per pass of a program's loop, before it looks at the keyboard.
void EndOfFrame();
int FrameNumber();

// A host that runs in the program's own process (the batch render) is called at the end of every
// frame, after the frame's keys and snapshots and before the program looks at the keyboard; it
// may end the program there. Set after StartMachine, which clears it; nullptr: no such host.
using FrameHook = void (*)(int frame);
void SetFrameHook(FrameHook hook);

// The board's signal has ended (a sound file played once). The lines backend then puts a
// keystroke (Enter) into the keyboard buffer, so that the meter ends after the pass in hand.
void NoteSignalEnded();
bool SignalEnded();

// Lets the backend put keys that were pressed into the buffer (and a SIGINT's Ctrl-Break).
void PollKeys();
// A SIGINT that came since the last look becomes a Ctrl-Break in the keyboard buffer (key word
// 0 and the break flag); returns whether one came.
bool TakeInterrupt();
// Waits until a keystroke is in the buffer: the next scripted key, whatever its frame, or one
// that the backend delivers. Headless, with no scripted key left, the program ends (exit 3).
void WaitForKeystroke();
// The screen changed outside a frame (console text); backends that mirror it may redraw.
void ScreenChanged();
// The graphics mode was set: a window backend opens its window.
void GraphicsModeEntered();
bool ConsoleMirrorsToStdout();

// Writes the exit snapshots, closes the backend and ends the process with `code`. When the
// program ends with 0 but output did not reach standard output (a full disk, a closed
// stream), that is reported in one stderr line and the exit code becomes 2.
[[noreturn]] void ExitProgram(int code);
// One clear line on stderr, "<variable>: <what is wrong>", then exit code 2.
[[noreturn]] void ConfigurationError(std::string_view variable, std::string_view message);

// A note for the user on something done outside the picture (a screenshot saved): one line
// "<program>: <text>" on stderr, and where the backend has a place for it (a window's title)
// it shows there for a moment. The screen itself stays as it is.
void ShowNote(const std::string& text);

// The value of an environment variable, or empty when it is unset.
std::string Setting(const char* name);

}  // namespace pc
