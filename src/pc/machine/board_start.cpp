// The meter's settings at the machine's start: the board and its clock (in the board library,
// with the boards it can make).
#include <string>

#include "pc/bios/keyboard.h"
#include "pc/chips/board_sim.h"
#include "pc/chips/port_bus.h"
#include "pc/machine/machine.h"

namespace pc {
namespace {

// A wait for a sound stream's data ends at a Ctrl-Break, which the meter then acts on.
bool StreamWaitEnds() {
  return TakeInterrupt() || TheKeyboard().break_flag;
}

}  // namespace

void StartBoard() {
  const std::string clock = Setting("OMBRAVEL_CLOCK");
  if (!clock.empty() && clock != "real" && clock != "fast") {
    ConfigurationError("OMBRAVEL_CLOCK", "unknown clock '" + clock + "' (use real or fast)");
  }
  std::string error;
  SetSignalWaitCheck(StreamWaitEnds);
  std::unique_ptr<PortBus> board =
      MakeBoard(Setting("OMBRAVEL_BOARD"), clock != "fast", NoteSignalEnded, error);
  if (!board) ConfigurationError("OMBRAVEL_BOARD", error);
  InstallBoard(std::move(board));
}

}  // namespace pc
