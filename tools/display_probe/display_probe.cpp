// display_probe: whether a display can be reached, decided as `ombravel analyze` decides it
// (`make run` asks it before it opens the window). Exit 0 when one can; else 1, with the reason
// in one line on stderr. Not installed.
#include "pc/backends/display_probe.h"

#include <cstdio>
#include <string>

int main() {
  std::string why;
  if (!pc::DisplayReachable(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  pc::StopDisplayProbe();
  return 0;
}
