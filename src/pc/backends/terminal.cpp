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
// typed-ahead input is dropped, as the break empties the keyboard buffer. Ctrl-Z and every
// signal that would end the process (SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGPIPE, the
// user and real-time signals, ...) give the terminal back first; a signal that the program was
// started with ignored stays ignored.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/backends/backend.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video_bios.h"
#include "pc/fonts/cp437.h"
#include "pc/machine/machine.h"
#include "pc/runtime/raise_default.h"

namespace pc {
namespace {

// The attribute drawn in the terminal's own colours (light grey on black on the PC).
constexpr uint8_t TerminalColoursAttribute = 0x07;
// The keystroke that stands for a key waiting unread in the terminal. Which key it is stays
// unknown until someone reads it; Space is one that every keyboard service reports.
constexpr uint16_t WaitingKeyWord = KeySpace;
// The PC's colours 0-7 (black, blue, green, cyan, red, magenta, brown, light grey) as ANSI
// colour numbers (black, red, green, yellow, blue, magenta, cyan, white).
constexpr std::array<uint8_t, 8> AnsiOfPcColour = {0, 4, 2, 6, 1, 5, 3, 7};
// Attribute byte: bits 0-2 text colour, bit 3 bright text, bits 4-6 background, bit 7 blink.
constexpr uint8_t ColourBits = 0x07;
constexpr uint8_t BrightBit = 0x08;
constexpr int BackgroundShift = 4;
constexpr uint8_t BlinkBit = 0x80;
// How long a wait for a key sleeps between looks at the terminal.
constexpr int KeyWaitSliceMs = 100;
constexpr size_t OutputBufferSize = 32768;

constexpr char HideCursor[] = "\x1b[?25l";
constexpr char ShowCursorPlain[] = "\x1b[0m\x1b[?25h";
constexpr char ClearAll[] = "\x1b[0m\x1b[H\x1b[2J";

// The signals whose default action ends the process, after which the terminal is given back
// before that action. SIGXFSZ is not among them: the machine ignores it (a write then fails).
constexpr std::array<int, 19> FatalSignals = {
    SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
};
// Room for FatalSignals and the real-time signals, which end the process too.
constexpr size_t MaxFatalSignals = FatalSignals.size() + 64;

struct Terminal {
  bool open = false;
  int in_fd = -1;            // the terminal that keys come from (stdin, or /dev/tty)
  bool in_fd_owned = false;  // /dev/tty was opened for it
  bool have_settings = false;
  termios saved{};         // the settings found at start
  termios raw{};           // the same without line editing and echo
  bool drawn = false;      // something is on the terminal; the end then places the cursor
  bool redraw_all = true;  // the terminal's picture is unknown
  int rows = TextRows;     // the terminal's size
  int columns = MaxTextColumns;
  uint8_t shown_columns = 0;
  std::array<TextCell, TextRows * MaxTextColumns> shown{};  // what the terminal shows
  struct Output {
    std::array<char, OutputBufferSize> bytes{};
    size_t used = 0;
    bool broken = false;  // the terminal went away; nothing more is drawn
    int attribute = -1;   // the attribute the terminal draws in now, -1 unknown
  } out;
  struct SavedHandlers {
    struct sigaction window_change {};
    struct sigaction stop {};
    std::array<int, MaxFatalSignals> fatal_numbers{};
    std::array<struct sigaction, MaxFatalSignals> fatal{};
    size_t fatal_count = 0;
    bool installed = false;
  } handlers;
};

Terminal terminal;

volatile sig_atomic_t size_changed = 0;
volatile sig_atomic_t resumed = 0;

// ---- Output (WriteAll, FormatNumber and PlacementSequence are safe in a signal handler) ----

bool WriteAll(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the decimal digits of `value` (>= 0) at `to`; returns the number of characters.
size_t FormatNumber(int value, char* to) {
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < sizeof digits);
  for (size_t i = 0; i < n; ++i) to[i] = digits[n - 1 - i];
  return n;
}

size_t CursorTo(int row, int column, char* to) {
  size_t n = 0;
  to[n++] = '\x1b';
  to[n++] = '[';
  n += FormatNumber(row + 1, to + n);
  to[n++] = ';';
  n += FormatNumber(column + 1, to + n);
  to[n++] = 'H';
  return n;
}

// The end's cursor: the start of the line after the BIOS cursor (the cursor's own line when it
// stands in column 0, after a line break), where the PC's command prompt would come. Below the
// terminal's last line the terminal scrolls by one.
size_t PlacementSequence(char* to) {
  const VideoBios& bios = TheVideoBios();
  const int row = bios.cursor_row + (bios.cursor_column > 0 ? 1 : 0);
  size_t n = 0;
  if (row < terminal.rows) {
    n += CursorTo(row, 0, to + n);
  } else {
    n += CursorTo(terminal.rows - 1, 0, to + n);
    to[n++] = '\n';
  }
  std::memcpy(to + n, ShowCursorPlain, sizeof ShowCursorPlain - 1);
  return n + sizeof ShowCursorPlain - 1;
}

void Flush() {
  Terminal::Output& out = terminal.out;
  if (out.used > 0 && !out.broken && !WriteAll(out.bytes.data(), out.used)) out.broken = true;
  out.used = 0;
}

void Put(const char* bytes, size_t length) {
  Terminal::Output& out = terminal.out;
  if (out.used + length > out.bytes.size()) Flush();
  std::memcpy(out.bytes.data() + out.used, bytes, length);
  out.used += length;
}

void Put(const char* text) {
  Put(text, std::strlen(text));
}

void PutNumber(int value) {
  char digits[12];
  Put(digits, FormatNumber(value, digits));
}

void MoveTo(int row, int column) {
  char sequence[32];
  Put(sequence, CursorTo(row, column, sequence));
}

void SetAttribute(uint8_t attribute) {
  Terminal::Output& out = terminal.out;
  if (out.attribute == attribute) return;
  out.attribute = attribute;
  if (attribute == TerminalColoursAttribute) {
    Put("\x1b[0m");
    return;
  }
  const uint8_t text = AnsiOfPcColour[attribute & ColourBits];
  const uint8_t background = AnsiOfPcColour[(attribute >> BackgroundShift) & ColourBits];
  Put("\x1b[0;");
  PutNumber(((attribute & BrightBit) ? 90 : 30) + text);
  Put(";");
  PutNumber(40 + background);
  if (attribute & BlinkBit) Put(";5");
  Put("m");
}

void QuerySize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    terminal.rows = size.ws_row;
    terminal.columns = size.ws_col;
  }
}

bool SameCell(const TextCell& a, const TextCell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

// ---- Signals ----

void GiveBackSettings() {
  if (terminal.have_settings) tcsetattr(terminal.in_fd, TCSANOW, &terminal.saved);
}

void OnWindowChange(int) {
  size_changed = 1;
}

void InstallStopHandler();

// The terminal as the shell had it, the cursor put below the meter's screen; then the signal
// is raised again with its default action.
void GiveBackAndRaise(int signal_number) {
  GiveBackSettings();
  if (terminal.drawn) {
    char sequence[64];
    WriteAll(sequence, PlacementSequence(sequence));
  }
  RaiseWithDefaultAction(signal_number);
}

void OnStop(int) {
  const int saved_errno = errno;
  GiveBackAndRaise(SIGTSTP);
  // Continued: take the terminal again and draw everything anew at the next present.
  InstallStopHandler();
  if (terminal.have_settings) tcsetattr(terminal.in_fd, TCSANOW, &terminal.raw);
  resumed = 1;
  errno = saved_errno;
}

void OnFatal(int signal_number) {
  GiveBackAndRaise(signal_number);
}

void Install(int signal_number, void (*handler)(int), struct sigaction* saved) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, saved);
}

// Gives the terminal back on `signal_number` unless the program was started with it ignored.
void InstallFatal(int signal_number) {
  Terminal::SavedHandlers& saved = terminal.handlers;
  struct sigaction before {};
  if (sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
  if (saved.fatal_count >= saved.fatal.size()) return;
  // A second fatal signal while the first is handled waits; the first one's end comes first.
  struct sigaction action {};
  action.sa_handler = OnFatal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal_number, &action, nullptr) != 0) return;
  saved.fatal_numbers[saved.fatal_count] = signal_number;
  saved.fatal[saved.fatal_count] = before;
  ++saved.fatal_count;
}

void InstallStopHandler() {
  Install(SIGTSTP, OnStop, nullptr);
}

void InstallHandlers() {
  Terminal::SavedHandlers& saved = terminal.handlers;
  Install(SIGWINCH, OnWindowChange, &saved.window_change);
  Install(SIGTSTP, OnStop, &saved.stop);
  saved.fatal_count = 0;
  for (int signal_number : FatalSignals) InstallFatal(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    InstallFatal(signal_number);
  }
  saved.installed = true;
}

void RestoreHandlers() {
  Terminal::SavedHandlers& saved = terminal.handlers;
  if (!saved.installed) return;
  sigaction(SIGWINCH, &saved.window_change, nullptr);
  sigaction(SIGTSTP, &saved.stop, nullptr);
  for (size_t i = 0; i < saved.fatal_count; ++i) {
    sigaction(saved.fatal_numbers[i], &saved.fatal[i], nullptr);
  }
  saved.installed = false;
}

// ---- The table's operations ----

void Nothing() {}

void Present() {
  if (!terminal.open || terminal.out.broken) return;
  VideoBios& bios = TheVideoBios();
  if (!IsTextMode(bios.mode)) return;
  if (size_changed) {
    size_changed = 0;
    QuerySize();
    terminal.redraw_all = true;
  }
  if (resumed) {
    resumed = 0;
    terminal.redraw_all = true;
  }
  if (bios.columns != terminal.shown_columns) terminal.redraw_all = true;
  const bool all = terminal.redraw_all;
  const TextCell blank{};
  if (all) {
    Put(HideCursor);
    Put(ClearAll);
    terminal.out.attribute = TerminalColoursAttribute;
  }
  const int rows = std::min(TextRows, terminal.rows);
  const int columns = std::min<int>(bios.columns, terminal.columns);
  int at_row = -1;
  int at_column = -1;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const TextCell& cell = TextAt(bios, row, column);
      TextCell& shown = terminal.shown[static_cast<size_t>(row * MaxTextColumns + column)];
      // After a clear the terminal already shows blanks in its own colours.
      const bool same = all ? SameCell(cell, blank) : SameCell(cell, shown);
      shown = cell;
      if (same) continue;
      if (row != at_row || column != at_column) MoveTo(row, column);
      SetAttribute(cell.attribute);
      Put(Cp437ToUtf8(cell.character));
      at_row = row;
      at_column = column + 1;
    }
  }
  terminal.redraw_all = false;
  terminal.shown_columns = bios.columns;
  terminal.drawn = true;
  Flush();
}

void PollKeys() {
  // A Ctrl-Break (the machine's SIGINT) empties the keyboard buffer: the keys typed ahead go
  // with it.
  if (TakeInterrupt() && terminal.in_fd >= 0) tcflush(terminal.in_fd, TCIFLUSH);
  if (terminal.in_fd < 0 || PeekEnhanced().has_value()) return;
  pollfd input{terminal.in_fd, POLLIN, 0};
  if (poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    PushKeyWord(WaitingKeyWord);
  }
}

void WaitKey() {
  for (;;) {
    PollKeys();
    if (PeekEnhanced().has_value()) return;
    pollfd input{terminal.in_fd, POLLIN, 0};
    poll(&input, terminal.in_fd >= 0 ? 1 : 0, KeyWaitSliceMs);
  }
}

void Close() {
  if (!terminal.open) return;
  Present();
  if (terminal.drawn && !terminal.out.broken) {
    char sequence[64];
    Put(sequence, PlacementSequence(sequence));
    Flush();
  }
  GiveBackSettings();
  terminal.have_settings = false;
  RestoreHandlers();
  if (terminal.in_fd_owned) ::close(terminal.in_fd);
  terminal.in_fd = -1;
  terminal.open = false;
}

void CloseAtExit() {
  Close();
}

constexpr Backend terminal_backend{.console_to_stdout = false,
                                   .graphics_entered = Nothing,
                                   .present = Present,
                                   .poll_keys = PollKeys,
                                   .wait_retrace = Nothing,
                                   .wait_key = WaitKey,
                                   .close = Close};

}  // namespace

bool TerminalAvailable() {
  return isatty(STDOUT_FILENO) != 0;
}

const Backend* OpenTerminalBackend(const BackendOptions&, std::string& error) {
  if (!TerminalAvailable()) {
    error = "standard output is not a terminal";
    return nullptr;
  }
  if (terminal.open) return &terminal_backend;
  terminal = Terminal{};
  if (isatty(STDIN_FILENO)) {
    terminal.in_fd = STDIN_FILENO;
  } else {
    terminal.in_fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    terminal.in_fd_owned = terminal.in_fd >= 0;
  }
  const bool settings_known =
      terminal.in_fd >= 0 && tcgetattr(terminal.in_fd, &terminal.saved) == 0;
  QuerySize();
  // The handlers that give the terminal back are in place before it is taken, and know the
  // settings to give back before the raw ones apply: a signal at any moment finds it right.
  InstallHandlers();
  if (settings_known) {
    terminal.raw = terminal.saved;
    terminal.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // Ctrl-C stays a signal; NOFLSH keeps the screen being drawn when it comes.
    terminal.raw.c_lflag |= ISIG | NOFLSH;
    terminal.raw.c_cc[VMIN] = 1;
    terminal.raw.c_cc[VTIME] = 0;
    terminal.have_settings = true;
    if (tcsetattr(terminal.in_fd, TCSANOW, &terminal.raw) != 0) terminal.have_settings = false;
  }
  static const bool registered = std::atexit(CloseAtExit) == 0;
  (void)registered;
  terminal.open = true;
  return &terminal_backend;
}

}  // namespace pc
