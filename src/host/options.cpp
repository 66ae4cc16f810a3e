#include "host/options.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace host {

const char* const UsageText =
    "usage: ombravel analyze [--source SIGNAL] [--lang NED|ENG|DEU] [--demo] [--loop] "
    "[--headless]\n"
    "       ombravel meter [--source SIGNAL] [--board ports] [--fast] [--headless]\n"
    "       ombravel render [--source SIGNAL] --out PATH.png|PATH.pcx [--seconds S] [--keys "
    "SCRIPT]\n"
    "                       [--strip PATH.png] [--loop]   (ombravel render --help)\n"
    "       ombravel --help\n"
    "SIGNAL: sine:FREQ[:AMP] square:FREQ[:AMP] sweep:F1:F2:SECONDS[:AMP] noise[:AMP]\n"
    "        const:VALUE silence file:PATH capture[:DEVICE] demo (the default)\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "ombravel: %s\n%s", message.c_str(), UsageText);
  return 2;
}

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  buffer[n] = '\0';
  const std::filesystem::path own_folder = std::filesystem::path(buffer).parent_path();
  // Installed, the programs have a folder of their own (bin/../libexec/ombravel, the build
  // says where); in the build tree they lie beside ombravel.
  const std::filesystem::path installed = own_folder / OMBRAVEL_PROGRAMS_FROM_BIN;
  std::error_code error;
  if (std::filesystem::is_directory(installed, error)) return installed.lexically_normal().string();
  return own_folder.string();
}

bool ParseOptions(const std::vector<std::string>& args, Command command, Options& options,
                  std::string& error) {
  const bool meter = command == Command::Meter;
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

}  // namespace host
