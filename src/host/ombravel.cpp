// ombravel: the stand-in host. `ombravel analyze` makes the host record, fills it from a
// signal in real time, starts the analyzer with the launch token and waits for it;
// `ombravel meter` starts the frequency meter on a simulated board (or the real ports);
// `ombravel render` runs the analyzer in lock-step with the host and saves its picture.
// `ombravel devices` lists the audio capture devices.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/child.h"
#include "host/commands.h"
#include "host/options.h"
#include "pc/runtime/raise_default.h"
#include "pc/runtime/standard_streams.h"

using namespace host;

namespace {

int RunCommand(std::vector<std::string> args) {
  // Before the command word only --help and --version (and "--").
  while (!args.empty() && args.front().size() > 1 && args.front()[0] == '-') {
    const std::string option = args.front();
    args.erase(args.begin());
    if (option == "--") break;
    GivenOptions given;
    std::string error;
    switch (ReadOptions({option}, {}, given, error)) {
      case ReadOutcome::Help:
        std::fputs(MainHelp().c_str(), stdout);
        return 0;
      case ReadOutcome::Version:
        PrintVersion();
        return 0;
      case ReadOutcome::Error:
      case ReadOutcome::Options:
        return UsageError(error);
    }
  }
  if (args.empty()) return UsageError("a command is needed");
  const std::string word = args.front();
  args.erase(args.begin());
  Command command = Command::Analyze;
  // `ombravel help COMMAND` is `ombravel COMMAND --help`.
  if (word == "help") {
    if (args.empty()) {
      std::fputs(MainHelp().c_str(), stdout);
      return 0;
    }
    if (args.size() > 1) return UsageError("help takes one command, not '" + args[1] + "'");
    if (!CommandOfWord(args.front(), command)) {
      return UsageError("unknown command '" + args.front() + "'");
    }
    std::fputs(CommandHelp(command).c_str(), stdout);
    return 0;
  }
  if (!CommandOfWord(word, command)) return UsageError("unknown command '" + word + "'");
  switch (command) {
    case Command::Analyze:
      return Analyze(args);
    case Command::Meter:
      return Meter(args);
    case Command::Render:
      return Render(args);
    case Command::Devices:
      return Devices(args);
  }
  return 2;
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
  // A Ctrl+C that broke the program (its 255, Ctrl-Break, or its death by SIGINT) ends the host
  // by SIGINT, so that the shell or script that ran it stops as it does for any interrupted
  // program. A program that got its SIGINT from elsewhere keeps its 255.
  if ((code == 255 || code == 128 + SIGINT) && InterruptPassedOn()) {
    pc::RaiseWithDefaultAction(SIGINT);
  }
  return code;
}
