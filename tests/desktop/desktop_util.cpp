/*
 * Starts programs as child processes for desktop tests, watches them through /proc and inspects
 * the windows they open. Long-running children go through Spawn: Background sends a program's
 * output to temporary files, while XServer brings up Xvfb and then a window manager on the display
 * that Xvfb reports. The window helpers then take that display string. Exit statuses can be
 * collected only once, so Background stores its child's code and afterwards neither waits for nor
 * signals that pid.
 */
#include "desktop_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pc/fonts/font8x16.h"
#include "png_read.h"
#include "run.h"

extern char** environ;

namespace desktop_test {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string; the /proc readers below rely on this when
// a process has gone.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The child inherits the test's environment except OMBRAVEL_ variables, which reach it only
// through `env`. Names that `env` sets are dropped from the inherited part first, so no name
// appears twice with the older value in front.
std::vector<std::string> Environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "OMBRAVEL_", 9) == 0) continue;
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) != 0) continue;
    strings.push_back(entry);
  }
  for (const auto& [key, value] : env) strings.push_back(key + "=" + value);
  return strings;
}

// Starts `argv` with `env_strings`; `fd3` (when >= 0) becomes its descriptor 3.
pid_t Spawn(const std::vector<std::string>& argv_strings, std::vector<std::string> env_strings,
            const std::string& out, const std::string& err, const std::string& cwd, int fd3) {
  // The build's own programs run under the build's emulator where it has one; the X server and
  // the other tools are the machine's.
  std::vector<std::string> args = testing_support::EmulatedArgv(argv_strings);
  // Read from `args`, whose first entry may be an emulator. posix_spawn does not search PATH, so
  // this has to be a path.
  const std::string executed = args.front();
  // These pointers lead into `args` and `env_strings`, which must stay unchanged until posix_spawn
  // returns; a null pointer ends each array.
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  // File actions run in the order they were added, so relative output paths resolve against the
  // test's directory, but a relative program path against `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Every signal at its default, whatever the test runner was started with.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the two signal sets are ignored, and the child would inherit blocked and
  // ignored signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, executed.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) throw std::runtime_error("cannot start " + argv_strings[0] + ": " + strerror(rc));
  return pid;
}

// The pid keeps test processes running at once apart, the counter the calls within one. Only a
// name is made; Spawn creates the file.
std::string TempName(const std::string& stem) {
  static int counter = 0;
  return (std::filesystem::temp_directory_path() / ("desktop-test-" + std::to_string(getpid()) +
                                                    "-" + std::to_string(++counter) + "-" + stem))
      .string();
}

// The guard matters: kill with 0 or -1 would signal a whole process group or every process it may
// reach. The child gets WaitFor's default limit to end after SIGTERM, then is killed and reaped.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitFor([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; })) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// The event is tested before the deadline, so it runs at least once even with a zero limit. It may
// have effects of its own, such as the reaping in Stop.
bool WaitFor(const std::function<bool()>& event, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (event()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// SigCgt is a hexadecimal mask in which signal n has bit n - 1: SIGTERM, 15, is caught when 0x4000
// is set.
bool Catches(pid_t pid, int signal_number) {
  std::istringstream status(Slurp("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return ((caught >> (signal_number - 1)) & 1) != 0;
  }
  return false;
}

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd)
    : out_path_(TempName("out")), err_path_(TempName("err")) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, Environment(env), out_path_, err_path_, cwd, -1);
}

// Once a code is stored the child has been reaped and its pid may belong to another process, so it
// is killed only while no code is stored.
Background::~Background() {
  if (!code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

// Polls at least once, so a zero limit is a plain check, as Running uses it. Nothing is returned
// when the limit passes, and a later call may still succeed.
std::optional<int> Background::Wait(std::chrono::milliseconds limit) {
  if (code_) return code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137, the same as a program that
      // exits with 137 itself.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return code_;
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void Background::Signal(int signal_number) const {
  if (!code_) kill(pid_, signal_number);
}

bool Background::Running() {
  return !Wait(0ms).has_value();
}

std::string Background::Out() const {
  return Slurp(out_path_);
}

std::string Background::Err() const {
  return Slurp(err_path_);
}

// The kernel lists here the children of the main thread alone, separated by spaces; the first one
// is returned.
std::optional<pid_t> Background::Child(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string path =
      "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
  do {
    std::istringstream children(Slurp(path));
    pid_t child = 0;
    if (children >> child) return child;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

double CpuSeconds(pid_t pid) {
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  // The program name in parentheses may itself hold spaces and parentheses, so fields are counted
  // from the last one. f[0] is then field 3, the state, and f[11] and f[12] are fields 14 and 15,
  // user and system time in clock ticks: 250 + 50 ticks at 100 a second give 3.0.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  if (f.size() < 13) return -1.0;
  return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Finer than the clock ticks of CpuSeconds, which serves when no thread's schedstat can be read.
// Threads that have ended are no longer listed, so their time drops out of the sum.
double RunSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  uint64_t ns = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    // The first field: the time that the thread has run on a CPU, in nanoseconds.
    std::istringstream fields(Slurp(task.path() / "schedstat"));
    uint64_t ran = 0;
    if (!(fields >> ran)) continue;
    ns += ran;
    any = true;
  }
  if (!any) return CpuSeconds(pid);
  return static_cast<double>(ns) / 1e9;
}

// A zombie counts as dead, though its pid still exists until its parent reaps it.
bool Alive(pid_t pid) {
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Failure does not throw: `why_` gets the reason and `display_` is set only once the window
// manager answers.
XServer::XServer(const std::string& screen, const std::vector<std::string>& options) {
  int report[2];
  if (pipe(report) != 0) {
    why_ = "pipe failed";
    return;
  }
  const std::string log = TempName("xvfb.log");
  // -displayfd: the server takes the first free display number and writes it to descriptor 3.
  std::vector<std::string> command{"/usr/bin/Xvfb", "-displayfd", "3",  "-screen", "0",
                                   screen,          "-nolisten",  "tcp"};
  command.insert(command.end(), options.begin(), options.end());
  server_ = Spawn(command, Environment({}), "/dev/null", log, "", report[1]);
  // With the test's own write end closed, the read below meets end of file if the server exits
  // without reporting; otherwise it would block forever.
  close(report[1]);
  std::string number;
  char c = 0;
  while (read(report[0], &c, 1) == 1 && c != '\n') number += c;
  close(report[0]);
  unlink(log.c_str());
  if (number.empty()) {
    why_ = "Xvfb did not start";
    return;
  }
  const std::string display = ":" + number;
  const std::string manager_log = TempName("openbox.log");
  const auto start_manager = [&] {
    manager_ = Spawn({"/usr/bin/openbox", "--sm-disable"}, Environment({{"DISPLAY", display}}),
                     "/dev/null", manager_log, "", -1);
  };
  start_manager();
  // The manager is there when it answers as one and maps a window that asks to be mapped (a
  // window asked for while it starts may stay unmapped); one that gave up (a busy server that
  // did not answer it in time) is started again.
  int starts = 1;
  const bool answers = WaitFor([&] {
    if (testing_support::RunProgram("/usr/bin/wmctrl", {"-m"}, {{"DISPLAY", display}}).exit_code ==
            0 &&
        WindowManagerMaps(display)) {
      return true;
    }
    // This both detects and reaps a manager that has exited, so a new one starts only after the
    // old one is gone.
    if (waitpid(manager_, nullptr, WNOHANG) == manager_) {
      start_manager();
      ++starts;
    }
    return false;
  });
  // Each start truncates the log, so this is the output of the last start only.
  const std::string said = Slurp(manager_log);
  unlink(manager_log.c_str());
  if (answers) {
    display_ = display;
    return;
  }
  why_ = "the window manager did not start (" + std::to_string(starts) + " starts): " + said;
}

void XServer::Kill() {
  if (server_ <= 0) return;
  kill(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
  // Keeps the destructor from signalling a pid that has already been reaped.
  server_ = -1;
}

XServer::~XServer() {
  // The manager is a client of the server, so it is stopped while its display still exists.
  Stop(manager_);
  Stop(server_);
}

// `command` must hold at least the program. The exit code is dropped, so a failure that prints
// nothing looks like an empty answer.
std::string XTool(const std::string& display, const std::vector<std::string>& command) {
  std::vector<std::string> args(command.begin() + 1, command.end());
  std::string out = testing_support::RunProgram(command[0], args, {{"DISPLAY", display}}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Takes the first window id that xdotool prints; xdotool treats `name` as a regular expression.
std::optional<std::string> FindWindow(const std::string& display, const std::string& name,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::istringstream found(XTool(display, {"/usr/bin/xdotool", "search", "--name", name}));
    std::string window;
    if (found >> window) return window;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

Geometry WindowGeometry(const std::string& display, const std::string& window) {
  std::istringstream lines(
      XTool(display, {"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}));
  Geometry g;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("WIDTH=", 0) == 0) g.width = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) g.height = std::stoi(line.substr(7));
  }
  return g;
}

// Reads the digits back by matching each cell against the font without knowing the colours: a
// glyph fits when all its set pixels share one colour and all its clear pixels another. A cell
// that nothing fits becomes '?'.
std::string PeakReadout(const std::string& png_path) {
  const testing_support::IndexedImage image = testing_support::ReadPalettePng(png_path);
  // The readout's four cells: columns 39 to 42 of text row 18.
  constexpr int Row = 18, FirstColumn = 39, Cells = 4;
  std::string text;
  for (int cell = 0; cell < Cells; ++cell) {
    // The first cell starts at pixel 39 * 8 = 312, 18 * 16 = 288.
    const int left = (FirstColumn + cell) * 8, top = Row * 16;
    char found = '?';
    for (const char c : std::string(" 0123456789")) {
      int ink = -1, paper = -1;
      bool fits = true;
      for (int dy = 0; dy < 16 && fits; ++dy) {
        for (int dx = 0; dx < 8 && fits; ++dx) {
          const int pixel = image.at(left + dx, top + dy);
          const bool set = (pc::Font8x16[static_cast<uint8_t>(c)][dy] & (0x80 >> dx)) != 0;
          int& colour = set ? ink : paper;
          // The first pixel of each kind fixes that kind's colour; -1 means none has been seen
          // yet.
          if (colour < 0) colour = pixel;
          fits = colour == pixel;
        }
      }
      // A cell of one colour cannot pass for a digit, since ink and paper would be equal. A glyph
      // without set pixels leaves ink at -1 and so can still match it.
      if (fits && ink != paper) {
        found = c;
        break;
      }
    }
    text += found;
  }
  return text;
}

// Arguments {"-r", "8000", "--", "synth", "1"} become -n -r 8000 PATH synth 1. A failed assertion
// leaves only this function, so the caller carries on.
void MakeSound(const std::string& path, const std::vector<std::string>& args) {
  // sox -n [output options] PATH effects...: a "--" among the arguments marks where the path
  // goes (else right after -n).
  std::vector<std::string> ordered{"-n"};
  bool placed = false;
  for (const std::string& a : args) {
    if (a == "--") {
      ordered.push_back(path);
      placed = true;
    } else {
      ordered.push_back(a);
    }
  }
  if (!placed) ordered.insert(ordered.begin() + 1, path);
  const auto r = testing_support::RunProgram("/usr/bin/sox", ordered);
  ASSERT_EQ(r.exit_code, 0) << "sox failed: " << r.err;
}

bool BuiltWithWindow() {
#ifdef OMBRAVEL_TEST_WINDOW
  return true;
#else
  return false;
#endif
}

bool BuiltWithSanitizers() {
#ifdef OMBRAVEL_TEST_SANITIZE
  return true;
#else
  return false;
#endif
}

}  // namespace desktop_test
