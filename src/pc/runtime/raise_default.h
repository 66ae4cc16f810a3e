// Ending the process by a signal as if no handler had been installed: the handler's last step
// after it has put things back (the terminal, the host record).
#pragma once

#include <signal.h>

namespace pc {

// Restores the default action of `signal_number`, unblocks it and raises it. Safe to call in a
// signal handler.
inline void RaiseWithDefaultAction(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}

}  // namespace pc
