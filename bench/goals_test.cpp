// The speed report's reading of the benchmark programs' output and its verdicts on the goals.
#include <gtest/gtest.h>

#include <string>

#include "goal_table.h"
#include "results.h"

namespace {

using bench::GoalRow;
using bench::Results;
using bench::Verdict;

// As Google Benchmark writes it with --benchmark_repetitions=3 (aggregates only for the first
// benchmark, every run for the second), a benchmark that skipped with an error, and counters.
constexpr const char* Output = R"({
  "context": {"date": "2026-12-20T20:00:00+00:00", "num_cpus": 15, "caches": [{"type": "Data", "level": 1}]},
  "benchmarks": [
    {"name": "WindowCost/scale8_running/iterations:1/manual_time_mean", "family_index": 0,
     "run_name": "WindowCost/scale8_running/iterations:1/manual_time", "run_type": "aggregate",
     "repetitions": 3, "threads": 1, "aggregate_name": "mean", "aggregate_unit": "time",
     "iterations": 3, "real_time": 9.0, "cpu_time": 1.0e-3, "time_unit": "s",
     "analyzer_cpu": 0.09, "frames_per_s": 50.0, "x_cpu": 0.2},
    {"name": "WindowCost/scale8_running/iterations:1/manual_time_median", "family_index": 0,
     "run_name": "WindowCost/scale8_running/iterations:1/manual_time", "run_type": "aggregate",
     "repetitions": 3, "threads": 1, "aggregate_name": "median", "aggregate_unit": "time",
     "iterations": 3, "real_time": 5.0, "cpu_time": 2.0e-3, "time_unit": "s",
     "analyzer_cpu": 0.04, "frames_per_s": 60.0, "x_cpu": 0.07},
    {"name": "WindowCost/scale8_running/iterations:1/manual_time_cv", "family_index": 0,
     "run_name": "WindowCost/scale8_running/iterations:1/manual_time", "run_type": "aggregate",
     "repetitions": 3, "threads": 1, "aggregate_name": "cv", "aggregate_unit": "percentage",
     "iterations": 3, "real_time": 0.5, "cpu_time": 0.5, "time_unit": "s",
     "analyzer_cpu": 0.5, "frames_per_s": 0.01, "x_cpu": 0.3},
    {"name": "FirstSecond/file/60/manual_time", "run_name": "FirstSecond/file/60/manual_time",
     "run_type": "iteration", "repetitions": 3, "repetition_index": 0, "threads": 1,
     "iterations": 4, "real_time": 120.0, "cpu_time": 1.5, "time_unit": "ms",
     "peak_rss_kb": 9000, "source_s": 60},
    {"name": "FirstSecond/file/60/manual_time", "run_name": "FirstSecond/file/60/manual_time",
     "run_type": "iteration", "repetitions": 3, "repetition_index": 1, "threads": 1,
     "iterations": 4, "real_time": 300.0, "cpu_time": 1.0, "time_unit": "ms",
     "peak_rss_kb": 9100, "source_s": 60},
    {"name": "FirstSecond/file/60/manual_time", "run_name": "FirstSecond/file/60/manual_time",
     "run_type": "iteration", "repetitions": 3, "repetition_index": 2, "threads": 1,
     "iterations": 4, "real_time": 100.0, "cpu_time": 2.0, "time_unit": "ms",
     "peak_rss_kb": 8900, "source_s": 60},
    {"name": "WindowCost/scale2_running/iterations:1/manual_time",
     "run_name": "WindowCost/scale2_running/iterations:1/manual_time", "run_type": "iteration",
     "repetitions": 1, "repetition_index": 0, "threads": 1, "iterations": 0,
     "real_time": 0.0, "cpu_time": 0.0, "time_unit": "s", "error_occurred": true,
     "error_message": "no analyzer window: \"DISPLAY\" \u0041 refused"}
  ]
})";

TEST(BenchResults, MediansWinAndErrorsGiveTheReason) {
  Results results;
  std::string error;
  const auto runs = bench::ParseBenchmarkJson(Output, error);
  ASSERT_TRUE(runs) << error;
  for (const bench::Run& run : *runs) results.Add(run);

  // The median aggregate, not the mean or the coefficient of variation.
  const auto window = results.Find("WindowCost/scale8_running");
  ASSERT_TRUE(window);
  EXPECT_DOUBLE_EQ(window->real_seconds, 5.0);
  EXPECT_DOUBLE_EQ(window->cpu_seconds, 2.0e-3);
  EXPECT_DOUBLE_EQ(*window->Counter("frames_per_s"), 60.0);
  EXPECT_DOUBLE_EQ(*window->Counter("x_cpu"), 0.07);
  EXPECT_FALSE(window->Counter("iterations"));
  EXPECT_TRUE(results.FromMedians());

  // Without aggregates: the median of the runs, member by member, in seconds.
  const auto first = results.Find("FirstSecond/file/60");
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->real_seconds, 0.120);
  EXPECT_DOUBLE_EQ(first->cpu_seconds, 1.5e-3);
  EXPECT_DOUBLE_EQ(*first->Counter("peak_rss_kb"), 9000);

  EXPECT_FALSE(results.Find("WindowCost/scale2_running"));
  EXPECT_EQ(results.Why("WindowCost/scale2_running", "x"),
            "no analyzer window: \"DISPLAY\" A refused");
  EXPECT_FALSE(results.Find("FirstFrame"));
  EXPECT_EQ(results.Why("FirstFrame", "nothing came"), "nothing came");
}

TEST(BenchResults, KeysDropTheLibrarysOptions) {
  EXPECT_EQ(bench::BenchmarkKey("WindowCost/scale8_running/iterations:1/manual_time"),
            "WindowCost/scale8_running");
  EXPECT_EQ(bench::BenchmarkKey("RenderAgainstSox/3600/iterations:1/repeats:3/manual_time"),
            "RenderAgainstSox/3600");
  EXPECT_EQ(bench::BenchmarkKey("MeterPass/real_clock/iterations:2/repeats:1/real_time"),
            "MeterPass/real_clock");
  EXPECT_EQ(bench::BenchmarkKey("Frame/1024/min_time:0.500/threads:1"), "Frame/1024");
  EXPECT_EQ(bench::BenchmarkKey("PcxSave"), "PcxSave");
}

TEST(BenchResults, WhatIsNoBenchmarkOutputIsRefused) {
  for (const char* text : {"", "{", "[1, 2]", R"({"benchmarks": 3})",
                           R"({"benchmarks": [{"real_time": 1}]})", R"({"benchmarks": []} x)"}) {
    std::string error;
    EXPECT_FALSE(bench::ParseBenchmarkJson(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

bench::Run Single(const std::string& name, double real, double cpu,
                  std::map<std::string, double> counters = {}) {
  bench::Run run;
  run.name = name;
  run.figure.real_seconds = real;
  run.figure.cpu_seconds = cpu;
  run.figure.counters = std::move(counters);
  return run;
}

const GoalRow& RowOf(const std::vector<GoalRow>& rows, const std::string& start) {
  for (const GoalRow& row : rows) {
    if (row.figure.rfind(start, 0) == 0) return row;
  }
  static const GoalRow none{"(no such row)", "", "", "", Verdict::NotMeasured};
  ADD_FAILURE() << "no row starting with " << start;
  return none;
}

// bench_render's VersusSox counters.
std::map<std::string, double> Render(double ours, double sox) {
  return {{"ombravel_s", ours}, {"sox_s", sox}, {"ratio", ours / sox}};
}

TEST(GoalTable, VerdictsAgainstGoalsAndPeers) {
  Results results;
  // The 60 s render against half of sox's time: 0.09 of 0.2 is met, the hour's 6 s is not.
  std::map<std::string, double> minute = Render(0.09, 0.2);
  minute["ombravel_cpu_s"] = 0.12;
  minute["sox_cpu_s"] = 0.19;
  results.Add(Single(bench::keys::RenderMinute, 0.09, 0.09, minute));
  results.Add(Single(bench::keys::RenderHour, 6, 6, Render(6, 3)));
  // Resampling slower than sox's.
  results.Add(Single(bench::keys::Resample, 0.1, 0.1, {{"ours_s", 0.1}, {"sox_s", 0.05}}));
  // Scale 2 within its goals; scale 8 with one of its 600 frames lost though its CPU is within
  // them.
  results.Add(Single(
      "WindowCost/scale2_running", 5, 0,
      {{"analyzer_cpu", 0.009}, {"x_cpu", 0.019}, {"host_cpu", 0.012}, {"frames_per_s", 60.0}}));
  results.Add(Single("WindowCost/scale2_paused", 5, 0,
                     {{"analyzer_cpu", 0.011}, {"x_cpu", 0.01}, {"frames_per_s", 60.0}}));
  results.Add(Single("WindowCost/scale8_running", 5, 0,
                     {{"analyzer_cpu", 0.01}, {"x_cpu", 0.01}, {"frames_per_s", 59.9}}));
  results.Add(Single("WindowCost/scale8_paused", 5, 0,
                     {{"analyzer_cpu", 0.049}, {"x_cpu", 0.079}, {"frames_per_s", 60.001}}));
  // Frames: 19 µs at 1024 is met; 6 µs at 32 is not, nor then is the fixed part.
  results.Add(Single("FrameLive/1024", 19e-6, 19e-6));
  results.Add(Single("FftwR2c/1024", 3e-6, 3e-6));
  results.Add(Single("FrameLive/32", 6e-6, 6e-6));
  results.Add(Single("FftwR2c/32", 0.1e-6, 0.1e-6));
  results.Add(Single("Engine/32", 0.3e-6, 0.3e-6));
  // The meter: 3 ms of its thread's CPU in a 0.738 s pass would be 0.41 %, but the process's
  // CPU, which counts, is 0.6 %.
  results.Add(Single(bench::keys::MeterRealClock, 0.738, 0.003,
                     {{"core_percent", 0.6}, {"cpu_ms", 4.4}, {"wakeups", 370}}));
  // The demonstration signal: 20 ms of a 0.3 s render is 6.7 %.
  results.Add(Single(bench::keys::DemoSignal, 0.02, 0.02, {{"render_s", 0.3}}));
  // --version with SDL loaded.
  results.Add(Single(bench::keys::Version, 0.002, 0.002,
                     {{"ours_s", 0.002},
                      {"sox_s", 0.002},
                      {"ours_objects", 20},
                      {"sox_objects", 10},
                      {"ours_media_objects", 1}}));
  // Start-up as files: every length within 0.3 s, but 4 h above 32 MB.
  const std::pair<const char*, double> files[] = {{"60", 0.1}, {"3600", 0.2}, {"14400", 0.3}};
  for (const auto& [seconds, time] : files) {
    const double kb = std::string(seconds) == "14400" ? 33 * 1024 : 9000;
    results.Add(Single(std::string("FirstSecond/file/") + seconds, time, 0, {{"peak_rss_kb", kb}}));
  }
  // Through a pipe: the hour's figure missing.
  results.Add(Single("FirstSecond/pipe/60", 0.1, 0, {{"peak_rss_kb", 9000}}));
  results.Add(Single("FirstSecond/pipe/14400", 0.1, 0, {{"peak_rss_kb", 9000}}));

  const std::vector<GoalRow> rows =
      bench::GoalRows(results, {{"bench_first_frame", "no X server: Xvfb is not installed"}});
  EXPECT_EQ(RowOf(rows, "render of a 60 s").verdict, Verdict::Met);
  // The verdict reads the wall times; the CPU times stand beside them where a run gave them (the
  // minute's, in the table below), and nothing where it did not (the hour's).
  EXPECT_EQ(RowOf(rows, "render of a 60 min").ours, "6.000 s");
  EXPECT_EQ(RowOf(rows, "render of a 60 min").verdict, Verdict::NotMet);
  EXPECT_EQ(RowOf(rows, "resampling").verdict, Verdict::NotMet);
  EXPECT_EQ(RowOf(rows, "the live window at scale 2, running").verdict, Verdict::Met);
  EXPECT_EQ(RowOf(rows, "the live window at scale 2, running").ours,
            "analyzer 0.90 %, X server 1.90 %, host 1.20 %, 60.00 frames a second");
  EXPECT_EQ(RowOf(rows, "the live window at scale 2, waterfall paused").verdict, Verdict::NotMet);
  EXPECT_EQ(RowOf(rows, "the live window at scale 8, running").verdict, Verdict::NotMet);
  EXPECT_EQ(RowOf(rows, "the live window at scale 8, waterfall paused").verdict, Verdict::Met);
  EXPECT_EQ(RowOf(rows, "a real frame at FFT 1024").verdict, Verdict::Met);
  EXPECT_EQ(RowOf(rows, "a real frame at FFT 32").verdict, Verdict::NotMet);
  EXPECT_EQ(RowOf(rows, "a frame's fixed part").verdict, Verdict::NotMet);
  const GoalRow& meter = RowOf(rows, "the meter on the real clock");
  EXPECT_EQ(meter.verdict, Verdict::NotMet);
  EXPECT_EQ(meter.ours, "0.60 % (4.40 ms a pass, 370 wake-ups)");
  EXPECT_EQ(RowOf(rows, "the demonstration signal").verdict, Verdict::NotMet);
  EXPECT_EQ(RowOf(rows, "`ombravel --version`").verdict, Verdict::NotMet);
  EXPECT_EQ(RowOf(rows, "start-up: `ombravel render --seconds 1` of 1 min / 1 h / 4 h sources as")
                .verdict,
            Verdict::Met);
  EXPECT_EQ(RowOf(rows, "peak memory (maximum RSS) of the same runs, 1 min / 1 h / 4 h as").verdict,
            Verdict::NotMet);

  // What could not be measured says why, and counts as neither met nor not met.
  const GoalRow& first = RowOf(rows, "the window's first frame");
  EXPECT_EQ(first.verdict, Verdict::NotMeasured);
  EXPECT_EQ(first.ours, "not measured (bench_first_frame: no X server: Xvfb is not installed)");
  const GoalRow& piped = RowOf(rows,
                               "start-up: `ombravel render --seconds 1` of 1 min / 1 h / 4 h "
                               "sources through");
  EXPECT_EQ(piped.verdict, Verdict::NotMeasured);
  EXPECT_EQ(piped.ours, "not measured (no figure from bench_startup)");

  const std::string table = bench::FormatGoalTable(rows);
  EXPECT_NE(table.find("| 90.00 ms (CPU 0.120 s) | sox 0.200 s (CPU 0.190 s); ours / sox 0.45 |"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("| 0.100 s / 0.200 s / 0.300 s |"), std::string::npos) << table;
  EXPECT_NE(table.find("| 8.8 MB / 8.8 MB / 33.0 MB |"), std::string::npos) << table;
  EXPECT_NE(table.find("goals met: 5 of 15 measured (3 not measured)"), std::string::npos) << table;
}

// The floor of a 60 Hz client on the same machine stands beside the window's shares, with the
// analyzer's part above it; the verdict still reads the analyzer's whole share.
TEST(GoalTable, TheWindowFloorStandsBesideTheShareAndLeavesTheVerdict) {
  for (const bool with_floor : {true, false}) {
    Results results;
    results.Add(Single("WindowCost/scale2_running", 5, 0,
                       {{"analyzer_cpu", 0.012}, {"x_cpu", 0.015}, {"frames_per_s", 60.0}}));
    if (with_floor) {
      results.Add(Single(bench::keys::WindowFloor, 10, 0.07, {{"floor_cpu", 0.007}}));
    }
    const std::vector<GoalRow> rows = bench::GoalRows(results, {});
    const GoalRow& row = RowOf(rows, "the live window at scale 2, running");
    EXPECT_EQ(row.verdict, Verdict::NotMet) << with_floor;
    EXPECT_EQ(row.peer, with_floor ? "the floor here (a 60 Hz client that sleeps to the beat and "
                                     "fills one rectangle a tick) 0.70 %; the analyzer 0.50 % "
                                     "above it"
                                   : "");
  }
}

// Without sox ours is still measured where ours runs alone: goals against sox are not judged,
// the others are; bench_render's render against sox gives nothing, and its reason.
TEST(GoalTable, WithoutSoxOnlyTheGoalsOfOursAloneAreJudged) {
  Results results;
  bench::Run skipped;
  skipped.name = bench::keys::RenderHour;
  skipped.error = "sox is not installed";
  results.Add(skipped);
  results.Add(Single(bench::keys::Resample, 0.05, 0.05, {{"ours_s", 0.05}, {"sox_missing", 1}}));
  results.Add(Single(
      bench::keys::Version, 0.002, 0.002,
      {{"ours_s", 0.002}, {"ours_objects", 14}, {"ours_media_objects", 0}, {"sox_missing", 1}}));
  const std::vector<GoalRow> rows = bench::GoalRows(results, {});
  const GoalRow& hour = RowOf(rows, "render of a 60 min");
  EXPECT_EQ(hour.verdict, Verdict::NotMeasured);
  EXPECT_EQ(hour.ours, "not measured (sox is not installed)");
  const GoalRow& resampling = RowOf(rows, "resampling");
  EXPECT_EQ(resampling.verdict, Verdict::NotMeasured);
  EXPECT_EQ(resampling.ours, "50.00 ms");
  EXPECT_EQ(resampling.peer, "not measured (sox is not installed)");
  const GoalRow& version = RowOf(rows, "`ombravel --version`");
  EXPECT_EQ(version.verdict, Verdict::Met);
  EXPECT_EQ(version.peer, "not measured (sox is not installed)");
}

}  // namespace
