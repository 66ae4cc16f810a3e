// The host's command line: any arguments for any command through the option reader, and for
// analyze and meter on into their options. The reader must end every way cleanly: an error
// in one line (unless an argument brought a line end into it), options only of the command's
// rules, with a value exactly when the rule takes one. What it read, written again as
// --name=value ... -- operands, reads back the same.
//
// Input: one byte choosing the command, then the arguments, each ended by a zero byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/options.h"

namespace {

constexpr host::Command Commands[] = {host::Command::Analyze, host::Command::Meter,
                                      host::Command::Render, host::Command::Devices};

const host::OptionRule* RuleOf(const std::vector<host::OptionRule>& rules,
                               const std::string& name) {
  for (const host::OptionRule& rule : rules) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

bool OneLine(const std::string& error, const std::vector<std::string>& args) {
  if (error.empty()) return false;
  if (error.find('\n') == std::string::npos) return true;
  for (const std::string& a : args) {
    if (a.find('\n') != std::string::npos) return true;
  }
  return false;
}

bool Same(const host::GivenOptions& a, const host::GivenOptions& b) {
  return a.options == b.options && a.operands == b.operands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const host::Command command = Commands[data[0] % (sizeof Commands / sizeof Commands[0])];
  std::vector<std::string> args;
  std::string arg;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (!arg.empty()) args.push_back(arg);

  const std::vector<host::OptionRule>& rules = host::OptionRules(command);
  host::GivenOptions given;
  std::string error;
  switch (host::ReadOptions(args, rules, given, error)) {
    case host::ReadOutcome::Help:
    case host::ReadOutcome::Version:
      return 0;
    case host::ReadOutcome::Error:
      if (!OneLine(error, args)) std::abort();
      return 0;
    case host::ReadOutcome::Options:
      break;
  }
  if (given.operands.size() > args.size() || given.options.size() > args.size()) std::abort();
  std::vector<std::string> again;
  for (const auto& [name, value] : given.options) {
    const host::OptionRule* rule = RuleOf(rules, name);
    if (rule == nullptr) std::abort();
    if (!rule->takes_value && !value.empty()) std::abort();
    again.push_back("--" + name + (rule->takes_value ? "=" + value : std::string()));
  }
  again.push_back("--");
  again.insert(again.end(), given.operands.begin(), given.operands.end());
  host::GivenOptions reread;
  std::string reread_error;
  if (host::ReadOptions(again, rules, reread, reread_error) != host::ReadOutcome::Options ||
      !Same(given, reread)) {
    std::abort();
  }

  if (command != host::Command::Analyze && command != host::Command::Meter) return 0;
  // A sound file's name reaches the file system; the sound-file target fuzzes what lies behind.
  for (const auto& [name, value] : given.options) {
    if (name == "source" && value.rfind("file:", 0) == 0) return 0;
  }
  host::Options options;
  error.clear();
  host::OptionsError kind = host::OptionsError::Usage;
  if (!host::ParseOptions(given, command, options, error, kind)) {
    if (!OneLine(error, args)) std::abort();
    return 0;
  }
  if (options.source != given.Value("source", "demo")) std::abort();
  return 0;
}
