// The bash completion as a user meets it: a plain bash in a tmux pane with the completion
// loaded, a partial command line typed, Tab pressed once, and the line read back. Skipped
// where tmux or bash is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "run.h"
#include "shell.h"

namespace {

using testing_support::Shell;
using testing_support::ShellQuoted;
using testing_support::TempDir;

// A tmux server of its own with one wide pane running bash with the completion loaded, in
// `folder`.
class CompletingShell {
 public:
  CompletingShell(const TempDir& dir, const std::string& folder) : socket_(dir / "tmux.sock") {
    const std::string completion = std::string(OMBRAVEL_SOURCE_DIR) + "/dist/completion/ombravel";
    const std::string shell = "cd " + ShellQuoted(folder) +
                              " && env -i PATH=/usr/bin:/bin TERM=xterm PS1='$ ' bash --norc "
                              "--noprofile";
    started_ = Tmux("new-session -d -x 200 -y 10 " + ShellQuoted(shell)).first == 0;
    if (!started_) return;
    // Typed keys wait for the shell; reading starts once the completion is loaded and the
    // prompt is back (the echo's output differs from the typed line by the quotes).
    Type("source " + ShellQuoted(completion) + " && echo LOAD''ED");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string pane = Tmux("capture-pane -p").second;
      if (pane.find("\nLOADED") != std::string::npos && CurrentLine() == "$ ") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    started_ = false;
  }
  ~CompletingShell() { Tmux("kill-server"); }
  CompletingShell(const CompletingShell&) = delete;
  CompletingShell& operator=(const CompletingShell&) = delete;

  bool started() const { return started_; }

  // Types `partial`, presses Tab, then types a marker, so that a space that the completion
  // added shows; returns the command line as the shell shows it then (without the prompt
  // and the marker), and clears it.
  std::string Complete(const std::string& partial) {
    Tmux("send-keys -l " + ShellQuoted(partial));
    Tmux("send-keys Tab");
    Tmux("send-keys -l '|'");
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      line = CurrentLine();
      if (!line.empty() && line.back() == '|') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    Tmux("send-keys C-u");
    while (std::chrono::steady_clock::now() < deadline && CurrentLine() != "$ ") {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (line.rfind("$ ", 0) != 0 || line.back() != '|') return "(no line: " + line + ")";
    return line.substr(2, line.size() - 3);
  }

 private:
  void Type(const std::string& text) {
    Tmux("send-keys -l " + ShellQuoted(text));
    Tmux("send-keys Enter");
  }
  // The pane's last line that is not empty.
  std::string CurrentLine() {
    const std::string pane = Tmux("capture-pane -p").second;
    std::string last;
    size_t at = 0;
    while (at < pane.size()) {
      size_t end = pane.find('\n', at);
      if (end == std::string::npos) end = pane.size();
      std::string line = pane.substr(at, end - at);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) last = line;
      at = end + 1;
    }
    // The prompt "$ " loses its blank to the trimming above; give it back.
    return last == "$" ? "$ " : last;
  }
  std::pair<int, std::string> Tmux(const std::string& arguments) {
    return Shell("tmux -S " + ShellQuoted(socket_) + " -f /dev/null " + arguments + " 2>/dev/null");
  }

  std::string socket_;
  bool started_ = false;
};

TEST(BashCompletion, CompletesCommandsOptionsSignalsCodesAndFiles) {
  if (Shell("tmux -V >/dev/null 2>&1 && bash --version >/dev/null 2>&1").first != 0) {
    GTEST_SKIP() << "tmux or bash is not installed";
  }
  TempDir dir;
  const std::string folder = dir / "work";
  std::filesystem::create_directories(folder + "/sounds");
  testing_support::WriteFile(folder + "/song.wav", {});
  testing_support::WriteFile(folder + "/two words.flac", {});
  CompletingShell shell(dir, folder);
  ASSERT_TRUE(shell.started());

  struct Case {
    const char* typed;
    const char* completed;
  };
  const Case cases[] = {
      {"ombravel an", "ombravel analyze "},
      {"ombravel de", "ombravel devices "},
      {"ombravel --v", "ombravel --version "},
      {"ombravel analyze --sh", "ombravel analyze --shots "},
      {"ombravel analyze --lang D", "ombravel analyze --lang DEU "},
      {"ombravel meter --b", "ombravel meter --board "},
      {"ombravel meter --board p", "ombravel meter --board ports "},
      {"ombravel meter --la", "ombravel meter --la"},  // the meter has no --lang
      {"ombravel render --ou", "ombravel render --out "},
      {"ombravel analyze --source sq", "ombravel analyze --source square:"},
      {"ombravel analyze --source de", "ombravel analyze --source demo "},
      {"ombravel meter --source fi", "ombravel meter --source file:"},
      {"ombravel analyze --source file:so", "ombravel analyze --source file:so"},
      {"ombravel analyze --source file:son", "ombravel analyze --source file:song.wav "},
      {"ombravel analyze --source file:sou", "ombravel analyze --source file:sounds/"},
      {"ombravel analyze --source file:tw", "ombravel analyze --source file:two\\ words.flac "},
      {"ombravel analyze --shots so", "ombravel analyze --shots sounds/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(shell.Complete(c.typed), c.completed);
  }
}

}  // namespace
