// The table at the end of the speed report: each figure where users wait, ours beside its peer
// measured in the same run (sox's spectrogram and resampler, FFTW's transform, `sox --version`)
// or its limit, the goal, and whether the goal is met. A figure that no benchmark gave is "not
// measured", with the reason.
#pragma once

#include <string>
#include <vector>

#include "results.h"

namespace bench {

enum class Verdict { Met, NotMet, NotMeasured };

struct GoalRow {
  std::string figure;  // what is measured
  std::string ours;    // our figure, or the reason it is missing
  std::string peer;    // the peer's figure or the limit, measured in the same run
  std::string goal;    // the goal in words
  Verdict verdict = Verdict::NotMeasured;
};

// Benchmark keys the table reads (the report's own and those of bench_render, bench_startup,
// bench_window and bench_first_frame).
namespace keys {
inline constexpr const char* RenderMinute = "VersusSox/minute";
inline constexpr const char* RenderHour = "VersusSox/hour";
inline constexpr const char* Resample = "ResampleAgainstSox";
inline constexpr const char* Version = "VersionAgainstSox";
inline constexpr const char* DemoSignal = "DemoSignalMinute";
inline constexpr const char* RenderDemo = "RenderOneMinute/demo_signal";
inline constexpr const char* MeterRealClock = "MeterPass/real_clock";
inline constexpr const char* FirstFrame = "FirstFrame";
inline constexpr const char* WindowFloor = "WindowFloor";
}  // namespace keys

// What stands for a benchmark program that did not run: its key prefix and the reason.
struct Absence {
  std::string program;  // "bench_window"
  std::string reason;   // "no X server: Xvfb is not installed"
};

// The rows, from `results`; `absent` names the programs that gave nothing and why.
std::vector<GoalRow> GoalRows(const Results& results, const std::vector<Absence>& absent);
// The rows as a Markdown table, then one line counting the goals met.
std::string FormatGoalTable(const std::vector<GoalRow>& rows);
// "met", "not met" or "not measured".
const char* VerdictText(Verdict verdict);
// A duration in s, ms or µs with three significant figures or so.
std::string Duration(double seconds);

}  // namespace bench
