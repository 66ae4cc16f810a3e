// Which program the stand-in PC runs: the machine starts for one, and the backends that may
// serve it depend on it.
#pragma once

namespace pc {

enum class ProgramKind { Analyzer, Meter };

}  // namespace pc
