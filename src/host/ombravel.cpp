// ombravel: the stand-in host. `ombravel analyze` makes the host record, fills it from a
// signal in real time, starts the analyzer with the launch token and waits for it;
// `ombravel meter` starts the frequency meter on a simulated board (or the real ports);
// `ombravel render` runs the analyzer in lock-step with the host and saves its picture.
// `ombravel devices` lists the audio capture devices.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/options.h"
#include "pc/runtime/standard_streams.h"
#include "version.h"

using namespace host;

namespace {

int RunCommand(std::vector<std::string> args) {
  if (args.empty()) return UsageError("a command is needed");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(MainHelp().c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("ombravel %.*s\n", static_cast<int>(OmbravelVersion.size()),
                OmbravelVersion.data());
    return 0;
  }
  if (command == "analyze") return Analyze(args);
  if (command == "meter") return Meter(args);
  if (command == "render") return Render(args);
  if (command == "devices") return Devices(args);
  return UsageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  pc::HoldClosedStandardStreams();
  // A file-size limit makes a write fail (and the writer says so) instead of ending the host.
  signal(SIGXFSZ, SIG_IGN);
  const int code = RunCommand(std::vector<std::string>(argv + 1, argv + argc));
  // What could not be written to standard output is an error, as with every tool.
  std::string error;
  if (!pc::FlushStandardOutput(error)) {
    std::fprintf(stderr, "ombravel: %s\n", error.c_str());
    return code == 0 ? 2 : code;
  }
  return code;
}
