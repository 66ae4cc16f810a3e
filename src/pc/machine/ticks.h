// A steady beat on absolute deadlines of the monotonic clock: tick k falls at start + k / hz
// seconds, so that a beat of 60 Hz gives 60 ticks a second exactly, whatever the sleeps cost.
#pragma once

#include <cstdint>

namespace pc {

struct Ticks {
  int hz = 0;             // ticks a second; 0: no beat (waits return at once)
  int64_t start_ns = -1;  // the monotonic time of tick 0; -1 until the first wait
};

// The clock that the beat reads and sleeps on: the system's monotonic clock, or one that a test
// controls.
struct Clock {
  int64_t (*now_ns)();                    // the time in nanoseconds
  void (*sleep_until)(int64_t deadline);  // returns at or after `deadline` (ns)
};
// The system's monotonic clock (clock_gettime and clock_nanosleep on CLOCK_MONOTONIC).
const Clock& MonotonicClock();
// From now on the beat and MonotonicNs use `clock` (nullptr: the monotonic clock again).
void UseClock(const Clock* clock);

// The clock in use, in nanoseconds.
int64_t MonotonicNs();
// Sleeps on the clock in use until `deadline_ns` (returns at once when it has passed).
void SleepUntilNs(int64_t deadline_ns);
// The time of tick k: start + k × 1e9 / hz rounded down, exact for any k that a run reaches.
int64_t TickTime(const Ticks& ticks, int64_t k);
// The number of the last tick at or before `now_ns` (0 before the first wait).
int64_t TickAt(const Ticks& ticks, int64_t now_ns);
// Sleeps until the first tick after now. The first wait starts the beat: tick 0 is now, and
// the wait returns at once. A waiter that fell behind skips the ticks it missed, as a display's
// retrace does.
void WaitForNextTick(Ticks& ticks);

}  // namespace pc
