// The meter in a real terminal, as a user runs it: an 80 × 25 tmux pane with a shell, the
// meter started from the prompt, the pane read back with its colours. Skipped where tmux is
// not installed.
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "meter_test_util.h"
#include "run.h"
#include "shell.h"

namespace {

using testing_support::Program;
using testing_support::ShellProgram;
using testing_support::TempDir;

constexpr auto PaneTimeout = std::chrono::seconds(30);
constexpr auto PollInterval = std::chrono::milliseconds(50);

using testing_support::Shell;
using testing_support::ShellQuoted;

bool HaveTmux() {
  return Shell("tmux -V >/dev/null 2>&1").first == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      if (at < text.size()) lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// One cell of a pane line read with its colours: the character and the SGR colours
// (-1: the terminal's own; 0-7 ANSI colours, 8-15 their bright forms).
struct Cell {
  std::string character;
  int foreground = -1;
  int background = -1;
};

// Splits a line of `capture-pane -e` into cells, following its SGR sequences.
std::vector<Cell> Cells(const std::string& line) {
  std::vector<Cell> cells;
  int fg = -1;
  int bg = -1;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      const size_t end = line.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::vector<int> params;
        int value = 0;
        bool any = false;
        for (size_t k = i + 2; k < end; ++k) {
          if (line[k] == ';') {
            params.push_back(any ? value : 0);
            value = 0;
            any = false;
          } else if (line[k] >= '0' && line[k] <= '9') {
            value = value * 10 + (line[k] - '0');
            any = true;
          }
        }
        params.push_back(any ? value : 0);
        for (size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0) {
            fg = bg = -1;
          } else if (p >= 30 && p <= 37) {
            fg = p - 30;
          } else if (p >= 90 && p <= 97) {
            fg = p - 90 + 8;
          } else if (p == 39) {
            fg = -1;
          } else if (p >= 40 && p <= 47) {
            bg = p - 40;
          } else if (p >= 100 && p <= 107) {
            bg = p - 100 + 8;
          } else if (p == 49) {
            bg = -1;
          } else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (p == 38 ? fg : bg) = params[k + 2];
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    // One character, UTF-8 continuation bytes included.
    size_t length = 1;
    while (i + length < line.size() &&
           (static_cast<unsigned char>(line[i + length]) & 0xC0) == 0x80)
      ++length;
    cells.push_back({line.substr(i, length), fg, bg});
    i += length;
  }
  return cells;
}

// A detached tmux server of its own with one 80 × 25 pane running a plain bash.
class TmuxPane {
 public:
  explicit TmuxPane(const TempDir& dir) : socket_(dir / "tmux.sock") {
    const std::string shell =
        "env -i PATH=/usr/bin:/bin TERM=\"$TERM\" PS1='$ ' bash --norc --noprofile";
    started_ = Tmux("new-session -d -x 80 -y 25 " + ShellQuoted(shell)).first == 0;
  }
  ~TmuxPane() { Tmux("kill-server"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool started() const { return started_; }

  // Types a command line and Enter.
  void Type(const std::string& line) {
    Tmux("send-keys -l " + ShellQuoted(line));
    Tmux("send-keys Enter");
  }
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }

  std::vector<std::string> Capture(bool colours) {
    return Lines(Tmux(std::string("capture-pane -p -N") + (colours ? " -e" : "")).second);
  }

  // Reads the pane until `done` holds for its lines or the time is up.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::vector<std::string>& lines) {
    const auto deadline = std::chrono::steady_clock::now() + PaneTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      lines = Capture(false);
      if (done(lines)) return true;
      std::this_thread::sleep_for(PollInterval);
    }
    return false;
  }

  bool WaitForPrompt(std::vector<std::string>& lines) {
    return WaitFor(
        [](const std::vector<std::string>& l) { return !l.empty() && l[0].rfind("$ ", 0) == 0; },
        lines);
  }

 private:
  std::pair<int, std::string> Tmux(const std::string& arguments) {
    return Shell("tmux -S " + ShellQuoted(socket_) + " -f /dev/null " + arguments + " 2>/dev/null");
  }

  std::string socket_;
  bool started_ = false;
};

std::string Row(const std::vector<std::string>& lines, size_t row) {
  return row < lines.size() ? lines[row] : std::string();
}

// The index of the first line that contains `text`, or -1.
int LineWith(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// The index of the line with the shell's "EXIT=<code>" after the meter, or -1. The typed
// command line has the same text further right, and where it wraps (a long build path) a row
// of it begins with "EXIT=$?": only a code in digits counts.
int ExitLine(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("EXIT=", 0) == 0 && lines[i].size() > 5 &&
        std::isdigit(static_cast<unsigned char>(lines[i][5])) != 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string MeterCommand(const std::string& settings) {
  return settings + " " + ShellProgram("freqmeter") + "; echo EXIT=$?";
}

class MeterInTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    pane_ = std::make_unique<TmuxPane>(dir_);
    ASSERT_TRUE(pane_->started());
    std::vector<std::string> lines;
    ASSERT_TRUE(pane_->WaitForPrompt(lines)) << "no shell prompt in the pane";
  }

  TempDir dir_;
  std::unique_ptr<TmuxPane> pane_;
};

TEST_F(MeterInTerminal, MissingBoardLineOnTheClearedScreen) {
  pane_->Type("echo something to clear away");
  pane_->Type(MeterCommand("OMBRAVEL_DISPLAY=terminal"));
  std::vector<std::string> lines;
  ASSERT_TRUE(pane_->WaitFor([](const auto& l) { return ExitLine(l) >= 0; }, lines));
  EXPECT_EQ(Row(lines, 0), "The special interface for OMBRAVEL is not detected");
  EXPECT_EQ(Row(lines, 1), "EXIT=0");
  // The shell's next prompt may come a moment after the exit line.
  EXPECT_TRUE(pane_->WaitFor([](const auto& l) { return Row(l, 2) == "$ "; }, lines))
      << "no prompt after the exit line: '" << Row(lines, 2) << "'";
  EXPECT_EQ(LineWith(lines, "something"), -1);
}

TEST_F(MeterInTerminal, ReadoutBlackOnCyanUntilAKeyThatTheShellThenReads) {
  // The meter's default display on a terminal is the terminal.
  pane_->Type(MeterCommand("OMBRAVEL_BOARD=sim:sine:1000 OMBRAVEL_CLOCK=fast"));
  std::vector<std::string> lines;
  ASSERT_TRUE(pane_->WaitFor(
      [](const auto& l) { return Row(l, 10).find("Herz") != std::string::npos; }, lines));
  EXPECT_EQ(Row(lines, 10), std::string(32, ' ') + "1000 Herz ");
  for (size_t r = 0; r < 25; ++r) {
    if (r != 10) {
      EXPECT_EQ(Row(lines, r), "") << "row " << r;
    }
  }

  const std::vector<Cell> cells = Cells(Row(pane_->Capture(true), 10));
  ASSERT_GE(cells.size(), 42u);
  for (size_t column = 0; column < cells.size(); ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    const bool readout = column >= 32 && column <= 41;
    EXPECT_EQ(cells[column].foreground, readout ? 0 : -1);  // black
    EXPECT_EQ(cells[column].background, readout ? 6 : -1);  // ANSI cyan
  }

  // The meter is still measuring; a key ends it after its pass, and the shell gets the key.
  ASSERT_EQ(ExitLine(pane_->Capture(false)), -1);
  pane_->Keys("x");
  ASSERT_TRUE(pane_->WaitFor([](const auto& l) { return ExitLine(l) >= 0; }, lines));
  const int exit_line = ExitLine(lines);
  EXPECT_EQ(Row(lines, static_cast<size_t>(exit_line)), "EXIT=0");
  EXPECT_EQ(exit_line, 11);  // the line after the readout, where the cursor was
  EXPECT_EQ(Row(lines, 10), std::string(32, ' ') + "1000 Herz ");  // the last readout stays
  ASSERT_TRUE(pane_->WaitFor(
      [&](const auto& l) { return Row(l, static_cast<size_t>(exit_line + 1)) == "$ x"; }, lines))
      << "the shell did not receive the key: '" << Row(lines, static_cast<size_t>(exit_line + 1))
      << "'";

  // The terminal's settings are back: the shell echoes and edits lines as before.
  pane_->Keys("C-u");
  pane_->Type("stty -a | tr ' ;' '\\n\\n' | grep -c -x -e -icanon -e -echo -e noflsh");
  ASSERT_TRUE(pane_->WaitFor(
      [&](const auto& l) { return Row(l, static_cast<size_t>(exit_line + 2)) != ""; }, lines));
  EXPECT_EQ(Row(lines, static_cast<size_t>(exit_line + 2)), "0");
}

TEST_F(MeterInTerminal, CtrlCEndsItWithCaretCAnd255) {
  pane_->Type(MeterCommand("OMBRAVEL_BOARD=sim:sine:1000 OMBRAVEL_CLOCK=fast"));
  std::vector<std::string> lines;
  ASSERT_TRUE(pane_->WaitFor(
      [](const auto& l) { return Row(l, 10).find("Herz") != std::string::npos; }, lines));
  pane_->Keys("C-c");
  ASSERT_TRUE(pane_->WaitFor([](const auto& l) { return ExitLine(l) >= 0; }, lines));
  EXPECT_EQ(Row(lines, 10), std::string(32, ' ') + "1000 Herz^C");
  EXPECT_EQ(Row(lines, 11), "EXIT=255");
  // The shell's next prompt may come a moment after the exit line.
  EXPECT_TRUE(pane_->WaitFor([](const auto& l) { return Row(l, 12) == "$ "; }, lines))
      << "no prompt after the exit line: '" << Row(lines, 12) << "'";
}

TEST_F(MeterInTerminal, RealClockAsTheUserStartsIt) {
  // No clock setting: the board keeps pace with real time, about 0.74 s a pass.
  pane_->Type(MeterCommand("OMBRAVEL_BOARD=sim:sine:2000"));
  std::vector<std::string> lines;
  ASSERT_TRUE(pane_->WaitFor(
      [](const auto& l) { return Row(l, 10).find("Herz") != std::string::npos; }, lines));
  EXPECT_EQ(Row(lines, 10), std::string(32, ' ') +
                                meter_test::ReadoutText(meter_test::ReadoutHertz(static_cast<int>(
                                    std::lround(2000.0 / (meter_test::BoardRateHz / 4096.0))))));
  pane_->Keys("q");
  ASSERT_TRUE(pane_->WaitFor([](const auto& l) { return ExitLine(l) >= 0; }, lines));
}

}  // namespace
