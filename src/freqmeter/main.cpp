// freqmeter: the frequency meter of OMBRAVEL, on the board that OMBRAVEL_BOARD names.
#include "freqmeter/meter.h"
#include "pc/backend_terminal.h"
#include "pc/machine.h"
#include "pc/port_bus.h"

int main() {
  pc::open_terminal_backend = &pc::OpenTerminalBackend;
  pc::StartMachine(pc::ProgramKind::Meter);
  pc::StartBoard();
  static FrequencyMeter Meter;
  RunMeter(Meter);
}
