// Built without the window backend: no display is ever reached.
#include "pc/backends/display_probe.h"

namespace pc {

bool DisplayReachable(std::string& why) {
  why = "this build has no window backend";
  return false;
}

void StopDisplayProbe() {}

bool DisplayServerAnswers(std::string& why) {
  return DisplayReachable(why);
}

}  // namespace pc
