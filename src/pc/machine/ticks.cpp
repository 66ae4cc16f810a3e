/*
 * Converts between tick numbers and absolute nanosecond times, and sleeps until the next tick.
 * Each deadline is computed from the start time, not from the previous tick, so late wake-ups and
 * rounding do not add up.
 */
#include "pc/machine/ticks.h"

#include <time.h>

#include <cerrno>

namespace pc {
namespace {

constexpr int64_t NsPerSecond = 1000000000;

int64_t SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

void SystemSleepUntil(int64_t deadline) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(deadline / NsPerSecond);
  at.tv_nsec = static_cast<long>(deadline % NsPerSecond);
  // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

constexpr Clock system_clock{SystemNow, SystemSleepUntil};
const Clock* clock_in_use = &system_clock;

}  // namespace

const Clock& MonotonicClock() {
  return system_clock;
}

void UseClock(const Clock* clock) {
  clock_in_use = clock != nullptr ? clock : &system_clock;
}

int64_t MonotonicNs() {
  return clock_in_use->now_ns();
}

void SleepUntilNs(int64_t deadline_ns) {
  clock_in_use->sleep_until(deadline_ns);
}

// Split so that the product k × 1e9 cannot overflow.
int64_t TickTime(const Ticks& ticks, int64_t k) {
  // At 60 Hz from start 0, k = 61 gives 1 s + 1e9 / 60 = 1016666666 ns.
  return ticks.start_ns + (k / ticks.hz) * NsPerSecond + (k % ticks.hz) * NsPerSecond / ticks.hz;
}

int64_t TickAt(const Ticks& ticks, int64_t now_ns) {
  if (ticks.hz <= 0 || ticks.start_ns < 0 || now_ns <= ticks.start_ns) return 0;
  // The estimate can be one low, as TickTime rounds down: at 60 Hz, 16666666 ns gives 0 though
  // tick 1 falls there. The loops below correct it.
  const int64_t elapsed = now_ns - ticks.start_ns;
  // floor(elapsed × hz / 1e9), split so that the product cannot overflow.
  int64_t k = (elapsed / NsPerSecond) * ticks.hz + (elapsed % NsPerSecond) * ticks.hz / NsPerSecond;
  while (TickTime(ticks, k + 1) <= now_ns) ++k;
  while (k > 0 && TickTime(ticks, k) > now_ns) --k;
  return k;
}

void WaitForNextTick(Ticks& ticks) {
  if (ticks.hz <= 0) return;
  const int64_t now = MonotonicNs();
  if (ticks.start_ns < 0) {
    ticks.start_ns = now;
    return;
  }
  clock_in_use->sleep_until(TickTime(ticks, TickAt(ticks, now) + 1));
}

}  // namespace pc
