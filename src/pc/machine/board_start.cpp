// The meter's settings at the machine's start: the board and its clock (in the board library,
// with the boards it can make).
#include <string>

#include "pc/chips/port_bus.h"
#include "pc/machine/machine.h"

namespace pc {

void StartBoard() {
  const std::string clock = Setting("OMBRAVEL_CLOCK");
  if (!clock.empty() && clock != "real" && clock != "fast") {
    ConfigurationError("OMBRAVEL_CLOCK", "unknown clock '" + clock + "' (use real or fast)");
  }
  std::string error;
  std::unique_ptr<PortBus> board =
      MakeBoard(Setting("OMBRAVEL_BOARD"), clock != "fast", NoteSignalEnded, error);
  if (!board) ConfigurationError("OMBRAVEL_BOARD", error);
  InstallBoard(std::move(board));
}

}  // namespace pc
