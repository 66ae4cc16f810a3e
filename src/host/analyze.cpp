// ombravel analyze: the host record filled in real time, the analyzer started on it.
#include <cstdio>
#include <memory>

#include "analyzer/launch_token.h"
#include "host/child.h"
#include "host/commands.h"
#include "host/host_record_writer.h"
#include "host/options.h"
#include "signal/signals.h"

namespace host {

int Analyze(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, Command::Analyze, options, error)) return UsageError(error);
  std::unique_ptr<signals::SignalSource> source =
      signals::MakeSource(options.signal, HostSampleRateHz, options.loop, error);
  if (!source) {
    std::fprintf(stderr, "ombravel: --source: %s\n", error.c_str());
    return 2;
  }
  RecordFeeder feeder(*source, error);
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

}  // namespace host
