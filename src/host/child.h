// Starting the programs of the stand-in host and waiting for them.
#pragma once

#include <string>
#include <vector>

namespace host {

// Starts `program` with `args` and the host's environment plus `settings` ("NAME=value"),
// waits for it and returns its exit code (128 + N when it died of signal N; 2 when it could
// not be started, with one line on stderr). SIGTERM and SIGHUP to the host are passed on.
int RunChild(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& settings);

}  // namespace host
