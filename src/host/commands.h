// The commands of `ombravel`, each given the arguments after its command word; each returns
// the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace host {

int Analyze(const std::vector<std::string>& args);
// Starts the meter and waits for it; its exit code is the host's.
int Meter(const std::vector<std::string>& args);
// Runs the analyzer in lock-step and saves its picture; ends the process itself once the run
// has started, and returns only for options or inputs that cannot be used.
int Render(const std::vector<std::string>& args);
int Devices(const std::vector<std::string>& args);

}  // namespace host
