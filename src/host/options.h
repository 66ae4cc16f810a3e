// The command line of `ombravel`: its options, their parsing, the help texts and where the
// programs it starts are found.
#pragma once

#include <string>
#include <vector>

#include "signal/signals.h"

namespace host {

// The commands of `ombravel`. Each has a row in the help table of options.cpp: its word, its
// synopsis line and its --help text.
enum class Command { Analyze, Meter, Render, Devices };

// The text of `ombravel --help`.
std::string MainHelp();
// The text of `ombravel COMMAND --help`.
std::string CommandHelp(Command command);
// The word of a command ("analyze").
const char* CommandWord(Command command);

// A usage error: one line "ombravel: <message>" and a hint to --help on stderr; returns exit
// code 2. With a command, the hint names its synopsis and its own --help.
int UsageError(const std::string& message);
int UsageError(Command command, const std::string& message);
// A run-time error (a file that cannot be read, no capture device): the one line
// "ombravel: <message>" on stderr; returns exit code 2.
int RunTimeError(const std::string& message);

// Whether the arguments ask for help (--help or -h anywhere among them).
bool AsksForHelp(const std::vector<std::string>& args);

// The folder that holds the programs `ombravel` starts (the analyzer, the meter): where the
// install layout puts them beside this program's own folder, else that folder itself (the
// build tree). Empty, with `error` set, when this program cannot tell where it is (no /proc).
std::string ProgramFolder(std::string& error);

struct Options {
  std::string source = "demo";
  signals::ParsedSignal signal;  // the parsed --source
  std::string lang;
  std::string board;
  std::string shots;  // --shots DIR; empty: the current folder
  bool demo = false;
  bool loop = false;
  bool headless = false;
  bool fast = false;
};

// The value of the option args[i]: the next argument, with i moved on to it; false with
// "OPTION needs a value" in `error` when there is none.
bool TakeOptionValue(const std::vector<std::string>& args, size_t& i, std::string& into,
                     std::string& error);

// Why ParseOptions failed.
enum class OptionsError {
  Usage,    // the command line is not understood (exit 2 with a hint to --help)
  RunTime,  // it is understood, but what it names cannot be used (a file that cannot be read)
};

// Reads the options after the command word; returns false (with `error` and `kind`) on
// anything unknown or unusable.
bool ParseOptions(const std::vector<std::string>& args, Command command, Options& options,
                  std::string& error, OptionsError& kind);

}  // namespace host
