// freqmeter: the frequency meter of OMBRAVEL, on the board that OMBRAVEL_BOARD names.
#include "freqmeter/meter.h"
#include "pc/chips/port_bus.h"
#include "pc/machine/machine.h"

int main() {
  pc::StartMachine(pc::ProgramKind::Meter, pc::StartBoard);
  static FrequencyMeter Meter;
  RunMeter(Meter);
}
