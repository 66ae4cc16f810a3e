// The command line of `ombravel`: its options, their parsing, the help texts and where the
// programs it starts are found.
#pragma once

#include <string>
#include <string_view>
#include <utility>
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

// One option a command takes: --NAME, with a value (--NAME VALUE or --NAME=VALUE) or
// without. Every command also takes -h/--help and -V/--version.
struct OptionRule {
  const char* name;
  bool takes_value;
};

// A command's options as the command line gave them, in order (an option given twice is
// there twice; Value gives the last), and the operands.
struct GivenOptions {
  std::vector<std::pair<std::string, std::string>> options;  // name without "--", value
  std::vector<std::string> operands;

  bool Has(std::string_view name) const;
  // The value of the last --NAME, or `fallback` when it is not given.
  std::string Value(std::string_view name, const std::string& fallback = "") const;
};

enum class ReadOutcome { Options, Help, Version, Error };

// Reads a command line the way GNU tools do: --name=value and --name value, a long name
// shortened to any unambiguous beginning, -h and -V (also as -hV), operands among the
// options, and "--" ending the options. Stops at --help or --version. Error: `error` says
// what is wrong.
ReadOutcome ReadOptions(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                        GivenOptions& given, std::string& error);

// "ombravel VERSION" on standard output.
void PrintVersion();

// The command of a word ("analyze"); false when there is none.
bool CommandOfWord(const std::string& word, Command& command);

// The options of a command.
const std::vector<OptionRule>& OptionRules(Command command);

// Reads the command's options (ReadOptions with its rules) and answers --help and --version
// itself. Returns false when the command is to end, with its exit code in `code`: 0 after
// the help or the version, 2 after a usage error (an operand among them, as no command takes
// any).
bool ReadCommandLine(const std::vector<std::string>& args, Command command, GivenOptions& given,
                     int& code);

// Why ParseOptions failed.
enum class OptionsError {
  Usage,    // the command line is not understood (exit 2 with a hint to --help)
  RunTime,  // it is understood, but what it names cannot be used (a file that cannot be read)
};

// The analyzer's and the meter's Options from what the command line gave; returns false
// (with `error` and `kind`) on anything unusable.
bool ParseOptions(const GivenOptions& given, Command command, Options& options, std::string& error,
                  OptionsError& kind);

// The analyzer's or the meter's Options from the command's arguments: ReadCommandLine, then
// ParseOptions, its error said as a usage error or a run-time error. Returns false when the
// command is to end, with its exit code in `code`.
bool TakeOptions(const std::vector<std::string>& args, Command command, Options& options,
                 int& code);

}  // namespace host
