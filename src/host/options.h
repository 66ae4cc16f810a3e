// The command line of `ombravel`: its options, their parsing, the usage text and where the
// programs it starts are found.
#pragma once

#include <string>
#include <vector>

#include "signal/signals.h"

namespace host {

// The usage text printed by --help and after a usage error.
extern const char* const UsageText;

// One line "ombravel: <message>" and the usage text on stderr; returns exit code 2.
int UsageError(const std::string& message);

// The folder that holds the programs `ombravel` starts (the analyzer, the meter).
std::string ProgramFolder();

enum class Command { Analyze, Meter };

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
bool ParseOptions(const std::vector<std::string>& args, Command command, Options& options,
                  std::string& error);

}  // namespace host
