// ombravel meter: the frequency meter on a simulated board (or the real ports).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/commands.h"
#include "host/options.h"

namespace host {

int Meter(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, Command::Meter, options, error)) return UsageError(error);
  std::vector<std::string> settings;
  settings.push_back(options.board == "ports" ? "OMBRAVEL_BOARD=ports"
                                              : "OMBRAVEL_BOARD=sim:" + options.source);
  if (options.fast) settings.push_back("OMBRAVEL_CLOCK=fast");
  if (options.headless) settings.push_back("OMBRAVEL_DISPLAY=headless");
  for (std::string& s : settings) putenv(s.data());
  const std::string program = ProgramFolder() + "/freqmeter";
  execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "ombravel: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 2;
}

}  // namespace host
