// ombravel: the stand-in host. `ombravel analyze` makes the host record, fills it from a
// signal in real time, starts the analyzer with the launch token and waits for it;
// `ombravel meter` starts the frequency meter on a simulated board (or the real ports).
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/launch_token.h"
#include "host/host_record_writer.h"
#include "signal/signals.h"

extern char** environ;

namespace {

volatile sig_atomic_t child_pid = 0;

// A host told to stop passes the request on to the program it started, then cleans up.
void ForwardToChild(int signal_number) {
  if (child_pid > 0) kill(static_cast<pid_t>(child_pid), signal_number);
}

constexpr const char* Usage =
    "usage: ombravel analyze [--source SIGNAL] [--lang NED|ENG|DEU] [--demo] [--loop] "
    "[--headless]\n"
    "       ombravel meter [--source SIGNAL] [--board ports] [--fast] [--headless]\n"
    "       ombravel --help\n"
    "SIGNAL: sine:FREQ[:AMP] square:FREQ[:AMP] sweep:F1:F2:SECONDS[:AMP] noise[:AMP]\n"
    "        const:VALUE silence file:PATH capture[:DEVICE] demo (the default)\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "ombravel: %s\n%s", message.c_str(), Usage);
  return 2;
}

// The folder of this program, where the analyzer and the meter are installed beside it.
std::string ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  buffer[n] = '\0';
  return std::filesystem::path(buffer).parent_path().string();
}

struct Options {
  std::string source = "demo";
  signals::ParsedSignal signal;  // the parsed --source
  std::string lang;
  std::string board;
  bool demo = false;
  bool loop = false;
  bool headless = false;
  bool fast = false;
};

// Reads the options after the command word; returns false (with `error`) on anything unknown.
bool ParseOptions(const std::vector<std::string>& args, bool meter, Options& options,
                  std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--source") {
      if (!value(options.source)) return false;
    } else if (a == "--headless") {
      options.headless = true;
    } else if (!meter && a == "--lang") {
      if (!value(options.lang)) return false;
      if (options.lang != "NED" && options.lang != "ENG" && options.lang != "DEU") {
        error = "--lang takes NED, ENG or DEU, not '" + options.lang + "'";
        return false;
      }
    } else if (!meter && a == "--demo") {
      options.demo = true;
    } else if (!meter && a == "--loop") {
      options.loop = true;
    } else if (meter && a == "--board") {
      if (!value(options.board)) return false;
      if (options.board != "ports") {
        error = "--board takes only 'ports', not '" + options.board + "'";
        return false;
      }
    } else if (meter && a == "--fast") {
      options.fast = true;
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  std::string signal_error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(options.source, signal_error);
  if (!parsed) {
    error = "--source: " + signal_error;
    return false;
  }
  options.signal = *parsed;
  return true;
}

int RunChild(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& settings) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    std::fprintf(stderr, "ombravel: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    return 2;
  }
  // Ctrl-C reaches the child through the terminal; the host waits and then cleans up.
  child_pid = pid;
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, ForwardToChild);
  signal(SIGHUP, ForwardToChild);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_pid = 0;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Analyze(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, false, options, error)) return UsageError(error);
  std::unique_ptr<signals::SignalSource> source =
      signals::MakeSource(options.signal, host::HostSampleRateHz, options.loop, error);
  if (!source) {
    std::fprintf(stderr, "ombravel: --source: %s\n", error.c_str());
    return 2;
  }
  host::RecordFeeder feeder(*source, error);
  if (feeder.path().empty()) {
    std::fprintf(stderr, "ombravel: %s\n", error.c_str());
    return 2;
  }
  feeder.Start();
  std::vector<std::string> analyzer_args;
  if (options.demo) {
    analyzer_args = {"DEMO"};
  } else {
    analyzer_args = {std::string(LaunchToken)};
    if (!options.lang.empty()) analyzer_args.push_back(options.lang);
  }
  std::vector<std::string> settings{"OMBRAVEL_HOST_BUFFER=" + feeder.path()};
  if (options.headless) settings.push_back("OMBRAVEL_DISPLAY=headless");
  const int code = RunChild(ProgramFolder() + "/analyzer", analyzer_args, settings);
  feeder.Stop();
  return code;
}

int Meter(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, true, options, error)) return UsageError(error);
  std::vector<std::string> settings;
  settings.push_back(options.board == "ports" ? "OMBRAVEL_BOARD=ports"
                                              : "OMBRAVEL_BOARD=sim:" + options.source);
  if (options.fast) settings.push_back("OMBRAVEL_CLOCK=fast");
  if (options.headless) settings.push_back("OMBRAVEL_DISPLAY=headless");
  for (std::string& s : settings) putenv(s.data());
  const std::string program = ProgramFolder() + "/freqmeter";
  execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "ombravel: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("a command is needed");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (command == "analyze") return Analyze(args);
  if (command == "meter") return Meter(args);
  return UsageError("unknown command '" + command + "'");
}
