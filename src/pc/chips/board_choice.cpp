// The board that the machine's configuration word names.
#include <string>

#include "pc/chips/board_sim.h"
#include "pc/chips/port_bus.h"

namespace pc {
namespace {

constexpr std::string_view SimPrefix = "sim:";

}  // namespace

// `real_clock` and `on_signal_end` matter only to a simulated board; the other choices ignore
// them. A null result leaves its reason in `error`.
std::unique_ptr<PortBus> MakeBoard(std::string_view board, bool real_clock, void (*on_signal_end)(),
                                   std::string& error) {
  if (board.empty() || board == "absent") return MakeAbsentBoard();
  if (board == "ports") return OpenPortsBoard(error);
  // substr stops at the end of a shorter word, so "sim" compares unequal and ends as an unknown
  // board.
  if (board.substr(0, SimPrefix.size()) == SimPrefix) {
    // Only the leading prefix goes: "sim:sine:1000" hands on "sine:1000".
    std::unique_ptr<SimulatedBoard> simulated = MakeSimulatedBoard(
        board.substr(SimPrefix.size()), real_clock ? BoardClock::Real : BoardClock::Fast, error);
    if (!simulated) {
      error = "sim: " + error;
      return nullptr;
    }
    if (on_signal_end != nullptr) simulated->OnSignalEnd(on_signal_end);
    return simulated;
  }
  error = "unknown board '" + std::string(board) + "' (use sim:SIGNAL, absent or ports)";
  return nullptr;
}

}  // namespace pc
