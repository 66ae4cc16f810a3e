// ombravel meter: the frequency meter on a simulated board (or the real ports).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/child.h"
#include "host/commands.h"
#include "host/options.h"

namespace host {

int Meter(const std::vector<std::string>& args) {
  // From here on the host's end follows its child's.
  InstallHostSignals();
  Options options;
  int code = 0;
  if (!TakeOptions(args, Command::Meter, options, code)) return code;
  std::string error;
  const std::string folder = ProgramFolder(error);
  if (folder.empty()) return RunTimeError(error);
  std::vector<std::string> settings;
  settings.push_back(options.board == "ports" ? "OMBRAVEL_BOARD=ports"
                                              : "OMBRAVEL_BOARD=sim:" + options.source);
  settings.push_back(options.fast ? "OMBRAVEL_CLOCK=fast" : "OMBRAVEL_CLOCK=real");
  if (options.headless) settings.push_back("OMBRAVEL_DISPLAY=headless");
  // The host waits for the meter (rather than becoming it) so that it can end as an
  // interrupted program does when the user's Ctrl+C broke the meter.
  return RunChild(folder + "/freqmeter", {}, settings);
}

}  // namespace host
