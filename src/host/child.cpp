#include "host/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "child_emulator.h"
#include "pc/runtime/raise_default.h"

extern char** environ;

namespace host {
namespace {

// Passed on to the program that the host started: the host's life follows its child's.
constexpr std::array<int, 4> PassedOn = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The other signals whose default action ends the process (SIGKILL and SIGSTOP cannot be
// caught; crashes are left to their default action and the tools that report them).
constexpr std::array<int, 8> Fatal = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                      SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL};
// The signal that the child gets when the host dies.
constexpr int ParentDeathSignal = SIGTERM;

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t stop_signal = 0;  // a passed-on signal that came while no child ran
volatile sig_atomic_t interrupt_passed_on = 0;
bool pipe_ignored_by_caller =
    false;  // SIGPIPE was ignored when the host started  // a SIGINT reached the host and its child
std::array<char, 4096> remove_path{};  // the file that a fatal signal removes

void OnPassedOn(int signal_number) {
  const int saved_errno = errno;
  if (child_pid > 0) {
    kill(static_cast<pid_t>(child_pid), signal_number);
    if (signal_number == SIGINT) interrupt_passed_on = 1;
  } else {
    stop_signal = signal_number;
  }
  errno = saved_errno;
}

void OnFatal(int signal_number) {
  if (remove_path[0] != '\0') unlink(remove_path.data());
  pc::RaiseWithDefaultAction(signal_number);
}

bool Ignored(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

void Install(int signal_number, void (*handler)(int)) {
  if (Ignored(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// "SIGTERM (Terminated)", or the number when the signal has no name.
std::string SignalName(int signal_number) {
  const char* abbreviation = sigabbrev_np(signal_number);
  const char* description = sigdescr_np(signal_number);
  if (abbreviation == nullptr) return "signal " + std::to_string(signal_number);
  std::string name = std::string("SIG") + abbreviation;
  if (description != nullptr) name += std::string(" (") + description + ")";
  return name;
}

// In the child, between fork and exec: only calls that are safe after a fork of a threaded
// process. Returns only when the program cannot be started, with errno set.
void StartInChild(const char* program, char* const* argv, char* const* envp, pid_t parent,
                  const sigset_t& old_mask) {
  prctl(PR_SET_PDEATHSIG, ParentDeathSignal);
  if (getppid() != parent) raise(ParentDeathSignal);  // the host died before the line above
  for (int s : PassedOn) {
    if (!Ignored(s)) signal(s, SIG_DFL);
  }
  for (int s : Fatal) {
    if (!Ignored(s)) signal(s, SIG_DFL);
  }
  // The program gets SIGPIPE as the host's caller gave it (a caller may have it ignored).
  if (!pipe_ignored_by_caller) signal(SIGPIPE, SIG_DFL);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  execve(program, argv, envp);
}

}  // namespace

void InstallHostSignals() {
  for (int s : PassedOn) Install(s, OnPassedOn);
  for (int s : Fatal) Install(s, OnFatal);
  pipe_ignored_by_caller = Ignored(SIGPIPE);
  signal(SIGPIPE, SIG_IGN);
}

bool InterruptPassedOn() {
  return interrupt_passed_on != 0;
}

void RemoveOnFatalSignal(const std::string& path) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  remove_path.fill('\0');
  if (path.size() < remove_path.size()) std::memcpy(remove_path.data(), path.data(), path.size());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

int StopSignalBeforeStart() {
  return stop_signal;
}

int EndForStopSignal(const std::string& program) {
  const std::string name = std::filesystem::path(program).filename().string();
  std::fprintf(stderr, "ombravel: %s came before %s started\n", SignalName(stop_signal).c_str(),
               name.c_str());
  return 128 + stop_signal;
}

int RunChild(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& settings, const std::string& argv0) {
  // The host's own settings replace any of the same name in the caller's environment: the
  // program reads the first of a name, and a stale one would win.
  const auto set_by_host = [&settings](const char* entry) {
    const std::string_view text(entry);
    const std::string_view name = text.substr(0, text.find('='));
    return std::any_of(settings.begin(), settings.end(), [name](const std::string& s) {
      return s.size() > name.size() && s.compare(0, name.size(), name) == 0 &&
             s[name.size()] == '=';
    });
  };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!set_by_host(*e)) env_strings.emplace_back(*e);
  }
  env_strings.insert(env_strings.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> program_argv{argv0.empty() ? program : argv0};
  program_argv.insert(program_argv.end(), args.begin(), args.end());
  // Natively the program itself; in an emulated cross build the emulator, handed the program.
  std::vector<std::string> argv_strings = EmulatedCommand(program, program_argv);
  const std::string executed = argv_strings.front();
  argv_strings.erase(argv_strings.begin());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string name = std::filesystem::path(program).filename().string();

  // A pipe that closes on exec tells whether the program started: nothing comes through it
  // then, else the errno of the failed exec.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ombravel: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 2;
  }
  // The passed-on signals wait until the child's number is known.
  sigset_t passed, old_mask;
  sigemptyset(&passed);
  for (int s : PassedOn) sigaddset(&passed, s);
  sigprocmask(SIG_BLOCK, &passed, &old_mask);
  if (stop_signal != 0) {
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    close(report[0]);
    close(report[1]);
    return EndForStopSignal(program);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    StartInChild(executed.c_str(), argv.data(), envp.data(), parent, old_mask);
    const int exec_errno = errno;
    ssize_t ignored = write(report[1], &exec_errno, sizeof exec_errno);
    (void)ignored;
    _exit(127);
  }
  const int fork_errno = errno;
  if (pid > 0) {
    child_pid = pid;
    // The passed-on signals are blocked in this thread only: one that the host's other thread
    // (the record's feeder) took before the child's number was known was noted, and goes on now;
    // one that comes from here on finds the number.
    const int early = stop_signal;
    if (early != 0) {
      stop_signal = 0;
      kill(pid, early);
      if (early == SIGINT) interrupt_passed_on = 1;
    }
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    std::fprintf(stderr, "ombravel: cannot start %s: %s\n", program.c_str(),
                 std::strerror(fork_errno));
    return 2;
  }
  int exec_errno = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  close(report[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_pid = 0;
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    std::fprintf(stderr, "ombravel: cannot start %s: %s\n", program.c_str(),
                 std::strerror(exec_errno));
    return 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal_number = WTERMSIG(status);
  std::fprintf(stderr, "ombravel: %s was ended by %s\n", name.c_str(),
               SignalName(signal_number).c_str());
  return 128 + signal_number;
}

}  // namespace host
