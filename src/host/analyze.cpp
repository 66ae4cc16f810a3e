// ombravel analyze: the host record filled in real time, the analyzer started on it.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "analyzer/launch_token.h"
#include "host/child.h"
#include "host/commands.h"
#include "host/host_record_writer.h"
#include "host/options.h"
#include "pc/backends/display_probe.h"
#include "signal/signals.h"

namespace host {
namespace {

// The folder for F11's screenshots, as an absolute path; empty with `error` set when it
// cannot take them.
std::string ShotsFolder(const std::string& requested, std::string& error) {
  std::error_code failure;
  const std::filesystem::path folder = requested.empty()
                                           ? std::filesystem::current_path(failure)
                                           : std::filesystem::absolute(requested, failure);
  if (failure) {
    error = "--shots: cannot find the folder '" + requested + "': " + failure.message();
    return "";
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "--shots: '" + folder.string() + "' is not a folder";
    return "";
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    if (!requested.empty()) {
      error = "--shots: the folder '" + folder.string() + "' is not writable";
      return "";
    }
    // The run is still of use; only F11 will fail.
    std::fprintf(stderr,
                 "ombravel: the current folder is not writable: F11 cannot save screenshots "
                 "(choose a folder with --shots DIR)\n");
  }
  return folder.lexically_normal().string();
}

// Whether the analyzer will want a window: an interactive run, not told to be headless.
bool WantsWindow(const Options& options) {
  if (options.demo || options.headless) return false;
  const char* display = std::getenv("OMBRAVEL_DISPLAY");
  return display == nullptr || std::string(display) != "headless";
}

// Whether a setting is given (set and not empty) in the host's environment.
bool Given(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Set when the analyzer has ended: a wait for a stream's data ends then.
std::atomic<bool> feeding_ends{false};

// A wait for a stream's data ends at a stop signal that came before the analyzer started, and
// when the analyzer has ended.
bool StreamWaitEnds() {
  return StopSignalBeforeStart() != 0 || feeding_ends.load();
}

}  // namespace

int Analyze(const std::vector<std::string>& args) {
  // From here on the host's end follows its child's, and its record goes with it.
  InstallHostSignals();
  Options options;
  int code = 0;
  if (!TakeOptions(args, Command::Analyze, options, code)) return code;
  std::string error;
  const std::string programs = ProgramFolder(error);
  if (programs.empty()) return RunTimeError(error);
  const std::string shots = ShotsFolder(options.shots, error);
  if (shots.empty()) return RunTimeError(error);
  // An interactive analyzer that nobody can see would run for ever. The display server is only
  // asked whether it answers: the analyzer starts SDL's video, once.
  if (WantsWindow(options)) {
    std::string why;
    if (!pc::DisplayServerAnswers(why)) {
      return RunTimeError(why + "; run with --headless, or make pictures with 'ombravel render'");
    }
  }
  const std::string note = signals::AliasNote(options.signal, HostSampleRateHz);
  if (!note.empty()) std::fprintf(stderr, "ombravel: %s\n", note.c_str());
  signals::SetStreamWaitCheck(StreamWaitEnds);
  const std::string analyzer = programs + "/analyzer";
  std::unique_ptr<signals::SignalSource> source =
      signals::MakeSource(options.signal, HostSampleRateHz, options.loop, error);
  if (StopSignalBeforeStart() != 0) return EndForStopSignal(analyzer);
  if (!source) return RunTimeError("--source: " + error);
  RecordFeeder feeder(*source, error);
  if (feeder.path().empty()) return RunTimeError(error);
  RemoveOnFatalSignal(feeder.path());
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
  // A headless live run without a key script follows the host's time, as a window does,
  // instead of taking a whole core; a scripted or demonstration run goes as fast as it can.
  if (!WantsWindow(options) && !options.demo && !Given("OMBRAVEL_KEYS") &&
      !Given("OMBRAVEL_FRAME_HZ")) {
    settings.push_back("OMBRAVEL_FRAME_HZ=60");
  }
  // The analyzer takes its screenshots into its program's folder, which it knows from its
  // argument 0: that names the shots' folder, while the real program file is executed.
  code = RunChild(analyzer, analyzer_args, settings,
                  (std::filesystem::path(shots) / "analyzer").string());
  feeding_ends = true;
  feeder.Stop();
  RemoveOnFatalSignal("");
  return code;
}

}  // namespace host
