// Helpers for tests that use the programs as a desktop user does: a program running in the
// background while the test acts on it, its CPU time, an X server of its own (Xvfb with a window
// manager), the peak readout read off a snapshot, and sound made with sox.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desktop_test {

// How long a test waits for a window, a file or a program: only a hang misses it, however busy
// the machine is.
constexpr std::chrono::milliseconds HangLimit = std::chrono::seconds(60);

// Polls `event` until it holds (true) or `limit` has passed (false).
bool WaitFor(const std::function<bool()>& event, std::chrono::milliseconds limit = HangLimit);
// Whether process `pid` has a handler of its own for `signal_number` (it has set up its
// signals), from /proc.
bool Catches(pid_t pid, int signal_number);

// A program started in the background: the test's environment without the OMBRAVEL_ variables,
// plus `env`; standard input /dev/null, standard output and error into files. Killed (SIGKILL)
// when the object dies while it still runs.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::string& cwd = "");
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  // Waits at most `limit`; the exit code (128 + N after signal N), or nullopt when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  void Signal(int signal_number) const;
  bool Running();
  std::string Out() const;
  std::string Err() const;
  // The process that this one started (the host's analyzer), waiting at most `limit` for it.
  std::optional<pid_t> Child(std::chrono::milliseconds limit) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
  std::string out_path_;
  std::string err_path_;
};

// User plus system time of a running process, in seconds.
double CpuSeconds(pid_t pid);
// The time that a running process's threads have run, in seconds, to the nanosecond (the sum of
// each thread's schedstat; the clock ticks of CpuSeconds where the kernel keeps no schedstat).
// A thread that has ended no longer counts.
double RunSeconds(pid_t pid);
// Whether a process with this number still exists (and is no zombie).
bool Alive(pid_t pid);

// An X server on a free display, with a window manager (for full screen and the close button).
class XServer {
 public:
  // `screen`: Xvfb's screen, WIDTHxHEIGHTxDEPTH; `options`: more of Xvfb's options.
  explicit XServer(const std::string& screen = "1920x1080x24",
                   const std::vector<std::string>& options = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }
  pid_t server_pid() const { return server_; }
  // Ends the server at once (SIGKILL), as a crash or a lost network would: its clients'
  // connections break.
  void Kill();

 private:
  pid_t server_ = -1;
  pid_t manager_ = -1;
  std::string display_;
  std::string why_;
};

// Runs xdotool (or another X tool) on `display`; its standard output, trimmed.
std::string XTool(const std::string& display, const std::vector<std::string>& command);
// The first window whose name contains `name`, waiting at most `limit` for it to appear.
std::optional<std::string> FindWindow(const std::string& display, const std::string& name,
                                      std::chrono::milliseconds limit);
struct Geometry {
  int width = 0;
  int height = 0;
};
Geometry WindowGeometry(const std::string& display, const std::string& window);
// The inside of `window` as the X server holds it: 0xRRGGBB a pixel, row by row; empty when it
// cannot be read (or in a build without the window backend).
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
};
WindowImage WindowPixels(const std::string& display, const std::string& window);
// Whether a window that is mapped on `display` gets mapped within 2 s: the window manager has
// taken over the map requests (a window asked for while it starts may stay unmapped for ever,
// and SDL waits for ever for its window to be mapped).
bool WindowManagerMaps(const std::string& display);

// What the analyzer's peak readout (the four cells after "PEEK =") shows in a 640 × 480
// snapshot, or "?" for a cell that is no character of the font.
std::string PeakReadout(const std::string& png_path);

// A sound made with sox: `sox -n <args...>` into `path`; fails the test when sox fails.
void MakeSound(const std::string& path, const std::vector<std::string>& args);

// The build was made with the window backend and without sanitizers.
bool BuiltWithWindow();
bool BuiltWithSanitizers();

}  // namespace desktop_test
