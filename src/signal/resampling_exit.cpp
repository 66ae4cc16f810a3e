// The threads that resample with libsoxr, stopped at the program's exit before libsoxr's own
// exit handler runs (signal_internal.h says why).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "signal/signal_internal.h"

namespace signals {
namespace {

// The enlisted stops, newest first. Constant-initialised and never destroyed: a source may
// close during the static destructors, after every exit handler.
constinit std::mutex enlisted_mutex;
constinit ExitStop* enlisted_first = nullptr;

// The exit handler: no enlisted thread resamples once it returns. A forked child (a death
// test's) inherits the list but not the threads: the parent's are not its to stop.
void StopResamplingAtExit() {
  const std::lock_guard lock(enlisted_mutex);
  for (ExitStop* entry = enlisted_first; entry != nullptr; entry = entry->next) {
    if (entry->process == getpid()) entry->stop(entry->owner);
  }
}

}  // namespace

void EnlistForExit(ExitStop& entry) {
  {
    const std::lock_guard lock(enlisted_mutex);
    entry.process = getpid();
    entry.prev = nullptr;
    entry.next = enlisted_first;
    if (enlisted_first != nullptr) enlisted_first->prev = &entry;
    enlisted_first = &entry;
  }
  // Once for every source that resamples (a program makes one or two), each after libsoxr
  // registered whatever its resampler needed.
  if (std::atexit(StopResamplingAtExit) != 0) {
    std::fputs("ombravel: cannot register a source's end at exit\n", stderr);
  }
}

void UnlistForExit(ExitStop& entry) {
  const std::lock_guard lock(enlisted_mutex);
  if (entry.prev != nullptr) entry.prev->next = entry.next;
  if (entry.next != nullptr) entry.next->prev = entry.prev;
  if (enlisted_first == &entry) enlisted_first = entry.next;
  entry.next = entry.prev = nullptr;
}

}  // namespace signals
