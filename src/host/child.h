// Starting the programs of the stand-in host and waiting for them, and the host's signals.
#pragma once

#include <string>
#include <vector>

namespace host {

// The host's signals, set up once at its start: SIGINT, SIGTERM, SIGHUP and SIGQUIT are passed
// on to the program that RunChild started (before it starts they make RunChild give up); the
// other signals that end a process remove the file named by RemoveOnFatalSignal first. A
// signal that the host was started with ignored stays ignored. SIGPIPE is ignored (the host's
// messages to a closed pipe are lost, nothing else).
void InstallHostSignals();

// Whether the host received a SIGINT while a program it started ran, and passed it on.
bool InterruptPassedOn();

// The file that goes when the host dies of a signal (the host record); empty: none.
void RemoveOnFatalSignal(const std::string& path);

// Starts `program` with `args` and the host's environment plus `settings` ("NAME=value"),
// waits for it and returns its exit code: 128 + N when it died of signal N (with one stderr
// line naming the signal), 2 when it could not be started (one line on stderr). Its argument 0
// is `argv0`, or `program` when empty. The program ends too (SIGTERM) when the host dies. A
// stop signal that came before the start returns 128 + N without starting it.
// The passed-on signal that came while no program ran (0: none): the host then gives up.
int StopSignalBeforeStart();
// For such a signal: one line saying that it came before `program` started; returns 128 + N.
int EndForStopSignal(const std::string& program);

int RunChild(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& settings, const std::string& argv0 = "");

}  // namespace host
