// ombravel: the stand-in host. `ombravel analyze` makes the host record, fills it from a
// signal in real time, starts the analyzer with the launch token and waits for it;
// `ombravel meter` starts the frequency meter on a simulated board (or the real ports);
// `ombravel render` runs the analyzer in lock-step with the host and saves its picture.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/options.h"

using namespace host;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("a command is needed");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(UsageText, stdout);
    return 0;
  }
  if (command == "analyze") return Analyze(args);
  if (command == "meter") return Meter(args);
  if (command == "render") return Render(args);
  return UsageError("unknown command '" + command + "'");
}
