// ombravel devices: the audio capture devices, one a line with its number and name.
#include <cstdio>

#include "host/commands.h"
#include "host/options.h"
#include "signal/signals.h"

namespace host {

int Devices(const std::vector<std::string>& args) {
  GivenOptions given;
  int code = 0;
  if (!ReadCommandLine(args, Command::Devices, given, code)) return code;
  std::string error;
  std::optional<std::vector<std::string>> names = signals::CaptureDevices(error);
  if (!names) return RunTimeError(error);
  if (names->empty()) std::fprintf(stderr, "ombravel: no audio capture device was found\n");
  for (size_t i = 0; i < names->size(); ++i) std::printf("%zu %s\n", i, (*names)[i].c_str());
  return 0;
}

}  // namespace host
