// The meter on a terminal, ended by a signal: whatever the signal, the terminal is given back
// as it was (line editing and echo on) before the signal's own action ends the meter.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "fault_run.h"
#include "run.h"

namespace {

using fault::Launch;
using fault::Outcome;

// Whether the program has put the terminal into its raw mode (no line editing).
bool TakenRaw(int terminal) {
  termios now{};
  return tcgetattr(terminal, &now) == 0 && (now.c_lflag & ICANON) == 0;
}

TEST(TerminalFaults, EverySignalThatEndsTheMeterGivesTheTerminalBack) {
  const int signals[] = {SIGSEGV, SIGABRT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                         SIGPIPE, SIGTERM, SIGHUP,  SIGBUS,  SIGXCPU, SIGRTMIN + 3};
  for (int signal_number : signals) {
    SCOPED_TRACE(strsignal(signal_number));
    Launch launch;
    launch.program = testing_support::Program("freqmeter");
    launch.env = {{"OMBRAVEL_BOARD", "sim:sine:1000"}, {"OMBRAVEL_CLOCK", "fast"}};
    launch.out = fault::Output::Terminal;
    fault::Child meter(launch);
    // As the terminal was before the meter started: a look now may already see its raw mode.
    const termios before = meter.initial_terminal();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!TakenRaw(meter.terminal()) && meter.Running() &&
           std::chrono::steady_clock::now() < deadline) {
      meter.Pump(20);
    }
    ASSERT_TRUE(TakenRaw(meter.terminal())) << "the meter did not take the terminal";
    ASSERT_EQ(kill(meter.pid(), signal_number), 0);
    const Outcome run = meter.Wait();
    EXPECT_EQ(run.exit_code, 128 + signal_number);
    termios after{};
    ASSERT_EQ(tcgetattr(meter.terminal(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_TRUE((after.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO));
  }
}

}  // namespace
