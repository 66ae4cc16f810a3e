/*
 * Turns the benchmark results into rows that set each figure beside its goal, and prints those
 * rows as a Markdown table. GoalRows makes one Table over the caller's results and absences and
 * takes it through five groups of rows, so the order of those calls is the order of the printed
 * rows. Each group names the keys and counters a row needs; Table::Row checks them first and then
 * runs the group's lambda, which writes the figures and the verdict. FormatGoalTable takes the
 * finished rows and adds the closing count.
 */
#include "goal_table.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace bench {

namespace {

// The goals.
constexpr double RenderMinuteRatioGoal = 0.5;  // a 60 s render: at most half of sox's time
constexpr double RenderHourGoal = 5.0;         // a 60 min render: at most 5 s
constexpr double ResampleRatioGoal = 1.0;      // resampling: no slower than sox's
// The four window goals are shares of one core, as a fraction: 0.01 is 1 %.
constexpr double Scale2AnalyzerGoal = 0.01;
constexpr double Scale2ServerGoal = 0.02;
constexpr double Scale8AnalyzerGoal = 0.05;
constexpr double Scale8ServerGoal = 0.08;
// 60.00 frames a second: not one of the 600 frames measured lost (one lost gives 59.90).
constexpr double Scale8FramesGoal = 59.95;
// The two frame goals are in seconds of CPU time, so 20e-6 is 20 µs.
constexpr double Frame1024Goal = 20e-6;
constexpr double Frame32Goal = 5e-6;
// Both share goals are fractions too: 0.005 is the 0.5 % that the meter's row states.
constexpr double MeterShareGoal = 0.005;
constexpr double DemoShareGoal = 0.05;
constexpr double FirstFrameGoal = 0.1;
constexpr double StartupGoal = 0.3;
// In kilobytes, to match the peak_rss_kb counter: 32 * 1024 kB is 32 MB. The check against it is
// strict, so exactly 32 MB does not meet it.
constexpr double PeakMemoryGoalKb = 32 * 1024;

// Which program gives the benchmarks whose keys start so.
struct Owner {
  const char* prefix;
  const char* program;
};
// Used only to explain a missing figure. A key that matches no prefix here counts as
// bench_report's own, so a benchmark in another program needs an entry, or its absence is put down
// to the wrong program.
constexpr Owner Owners[] = {
    {"RenderOneMinute/", "bench_render"}, {"VersusSox/", "bench_render"},
    {"FirstSecond/", "bench_startup"},    {"WindowCost/", "bench_window"},
    {"WindowFloor", "bench_window"},      {"FirstFrame", "bench_first_frame"},
};

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Takes a fraction and picks the decimals by its size: 0.0123 gives "1.23 %", 0.25 gives "25.0 %".
// A negative share, possible in FloorNote, falls in the two-decimal case.
std::string Percent(double share) {
  return Format(share < 0.1 ? "%.2f %%" : "%.1f %%", 100 * share);
}

std::string Megabytes(double kilobytes) {
  return Format("%.1f MB", kilobytes / 1024);
}

// Collects the rows in the order they are added. It holds references to the results and absences,
// so both must outlive it; GoalRows keeps it as a local for that reason.
class Table {
 public:
  Table(const Results& results, const std::vector<Absence>& absent)
      : results_(results), absent_(absent) {}

  std::optional<Figure> Find(const std::string& key) { return results_.Find(key); }

  // Why `key` gave nothing: the benchmark's error, or its program's absence.
  std::string Why(const std::string& key) const {
    std::string program = "bench_report";
    // The match is on the start of the key. The prefixes do not overlap, so at most one owner fits
    // and the loop needs no break.
    for (const Owner& owner : Owners) {
      if (key.rfind(owner.prefix, 0) == 0) program = owner.program;
    }
    std::string missing = "no figure from " + program;
    // A recorded reason for the owning program replaces the general text; if one program has
    // several, the last one counts.
    for (const Absence& a : absent_) {
      if (a.program == program) missing = program + ": " + a.reason;
    }
    return "not measured (" + results_.Why(key, missing) + ")";
  }

  // A row whose every key and counter is there, or a "not measured" row with the first
  // missing key's reason.
  void Row(std::string figure, std::string peer, std::string goal,
           const std::vector<std::pair<std::string, std::vector<std::string>>>& needs,
           const std::function<void(GoalRow&)>& fill) {
    // The verdict starts as NotMeasured, so a fill that returns before setting one leaves the row
    // out of the measured count. The resampling row relies on this when sox gave no time.
    GoalRow row{std::move(figure), "", std::move(peer), std::move(goal), Verdict::NotMeasured};
    // The needs are checked in order, and the first gap ends the row. An empty counter list asks
    // only that the key itself has a figure.
    for (const auto& [key, counters] : needs) {
      const auto found = results_.Find(key);
      if (!found) {
        row.ours = Why(key);
        rows_.push_back(row);
        return;
      }
      for (const std::string& counter : counters) {
        if (!found->Counter(counter)) {
          row.ours = "not measured (" + key + " gave no " + counter + ")";
          rows_.push_back(row);
          return;
        }
      }
    }
    // Runs before Row returns, so the lambdas may capture the caller's loop variables by
    // reference. Every key and counter in needs is known to be there, which is why a fill
    // dereferences those without a test; anything else it reads must be tested first.
    fill(row);
    rows_.push_back(row);
  }

  // Moves the rows out, so it is called once, after the last row has been added.
  std::vector<GoalRow> Take() { return std::move(rows_); }

 private:
  const Results& results_;
  const std::vector<Absence>& absent_;
  std::vector<GoalRow> rows_;
};

// A comparison with NaN is false, so a ratio of zero by zero ends as NotMet.
Verdict Check(bool met) {
  return met ? Verdict::Met : Verdict::NotMet;
}

// The peer's figure is missing from `f`: "not measured (why)"; empty when it is there.
std::string PeerMissing(const Figure& f, const char* counter) {
  // Only the presence of a counter matters, not its value: a time of 0 still counts as there, and
  // sox_missing is a mere marker.
  if (f.Counter(counter)) return "";
  return f.Counter("sox_missing") ? "not measured (sox is not installed)"
                                  : std::string("not measured (no ") + counter + ")";
}

// " (CPU 0.21 s)" from the counter `counter` of `f`; empty where the run did not give it.
std::string CpuNote(const Figure& f, const char* counter) {
  if (!f.Counter(counter)) return "";
  return " (CPU " + Duration(*f.Counter(counter)) + ")";
}

void RenderRows(Table& t) {
  // bench_render's VersusSox: `ombravel render --source file:FILE --out end.png` and sox's
  // spectrogram of the same file, in turn, wall times.
  t.Row("render of a 60 s 44.1 kHz WAV (wall time)", "",
        "at most half of `sox FILE -n spectrogram -x 3600` on the same file",
        {{keys::RenderMinute, {"ombravel_s", "sox_s"}}}, [&](GoalRow& r) {
          const Figure f = *t.Find(keys::RenderMinute);
          // Below 1 we are faster: 0.4 s against sox's 1.0 s gives 0.40, which meets the goal of
          // 0.5.
          const double ratio = *f.Counter("ombravel_s") / *f.Counter("sox_s");
          r.ours = Duration(*f.Counter("ombravel_s")) + CpuNote(f, "ombravel_cpu_s");
          r.peer = "sox " + Duration(*f.Counter("sox_s")) + CpuNote(f, "sox_cpu_s") +
                   "; ours / sox " + Format("%.2f", ratio);
          r.verdict = Check(ratio <= RenderMinuteRatioGoal);
        });
  t.Row("render of a 60 min 44.1 kHz WAV (wall time)", "", "at most 5 s",
        {{keys::RenderHour, {"ombravel_s", "sox_s"}}}, [&](GoalRow& r) {
          const Figure f = *t.Find(keys::RenderHour);
          r.ours = Duration(*f.Counter("ombravel_s")) + CpuNote(f, "ombravel_cpu_s");
          r.peer = "sox spectrogram -x 3600 " + Duration(*f.Counter("sox_s")) +
                   CpuNote(f, "sox_cpu_s") + "; ours / sox " +
                   Format("%.1f", *f.Counter("ombravel_s") / *f.Counter("sox_s"));
          // Judged on our own wall time alone; sox's time is only shown beside it, though the row
          // needs both counters.
          r.verdict = Check(*f.Counter("ombravel_s") <= RenderHourGoal);
        });
  t.Row(
      "resampling the 60 s file to 5,550 Hz: libsoxr through our file source (decoding "
      "included)",
      "", "no slower than `sox FILE -r 5550 -n` (the same resampler)",
      {{keys::Resample, {"ours_s"}}}, [&](GoalRow& r) {
        const Figure f = *t.Find(keys::Resample);
        r.ours = Duration(*f.Counter("ours_s"));
        // sox_s is left out of the needs on purpose of the display: our time still appears without
        // it, and the return below leaves the verdict at NotMeasured, since the goal is a ratio.
        r.peer = PeerMissing(f, "sox_s");
        if (!r.peer.empty()) return;
        const double ratio = *f.Counter("ours_s") / *f.Counter("sox_s");
        r.peer = "sox " + Duration(*f.Counter("sox_s")) + "; ours / sox " + Format("%.2f", ratio);
        r.verdict = Check(ratio <= ResampleRatioGoal);
      });
}

// What a client at the same beat that only sleeps and fills one rectangle a tick costs on the
// machine (bench_window's WindowFloor), and how far the analyzer's share lies above it; empty
// where the run did not give it. The goals are the analyzer's share itself, not its part above.
std::string FloorNote(Table& t, double analyzer) {
  // The floor is not among the window rows' needs, so it is tested here and its absence costs only
  // the note. With the analyzer at 0.008 and the floor at 0.005 the note reads 0.50 % and 0.30 %
  // above it.
  const auto floor = t.Find(keys::WindowFloor);
  if (!floor || !floor->Counter("floor_cpu")) return "";
  const double share = *floor->Counter("floor_cpu");
  const std::string what = "a 60 Hz client that sleeps to the beat and fills one rectangle a tick";
  return "the floor here (" + what + ") " + Percent(share) + "; the analyzer " +
         Percent(analyzer - share) + " above it";
}

void WindowRows(Table& t) {
  // Gives four rows, with keys from WindowCost/scale2_running to WindowCost/scale8_paused. The
  // names must match the benchmark's own, or the row reads as not measured.
  for (const int scale : {2, 8}) {
    for (const bool paused : {false, true}) {
      const std::string key = std::string("WindowCost/scale") + std::to_string(scale) +
                              (paused ? "_paused" : "_running");
      const bool large = scale == 8;
      const std::string goal =
          large ? "60.00 frames a second (none of 600 lost), analyzer at most 5 %, X server at "
                  "most 8 %"
                : "analyzer at most 1 %, X server at most 2 % of a core";
      t.Row("the live window at scale " + std::to_string(scale) +
                (paused ? ", waterfall paused" : ", running") + " on sine:1000 (CPU of a core)",
            "", goal, {{key, {"analyzer_cpu", "x_cpu", "frames_per_s"}}}, [&](GoalRow& r) {
              const Figure f = *t.Find(key);
              const double analyzer = *f.Counter("analyzer_cpu");
              const double server = *f.Counter("x_cpu");
              const double fps = *f.Counter("frames_per_s");
              // The host that feeds the record is shown beside them where the run gave it.
              const std::string host =
                  f.Counter("host_cpu") ? ", host " + Percent(*f.Counter("host_cpu")) : "";
              r.ours = "analyzer " + Percent(analyzer) + ", X server " + Percent(server) + host +
                       ", " + Format("%.2f", fps) + " frames a second";
              r.peer = FloorNote(t, analyzer);
              // The frame rate is shown at both scales but judged only at scale 8, where all three
              // limits must hold together.
              r.verdict = large
                              ? Check(fps >= Scale8FramesGoal && analyzer <= Scale8AnalyzerGoal &&
                                      server <= Scale8ServerGoal)
                              : Check(analyzer <= Scale2AnalyzerGoal && server <= Scale2ServerGoal);
            });
    }
  }
}

void FrameRows(Table& t) {
  // The keys are the registered benchmark names with their length, such as FrameLive/1024. FFTW's
  // figure must be there for the row to be filled, yet the verdict compares only our frame's CPU
  // time with the limit.
  for (const int n : {1024, 32}) {
    const std::string frame = "FrameLive/" + std::to_string(n);
    const std::string fftw = "FftwR2c/" + std::to_string(n);
    const double goal = n == 1024 ? Frame1024Goal : Frame32Goal;
    t.Row("a real frame at FFT " + std::to_string(n) +
              ", all panels, on a changing record (sine:1000 fed as render feeds it; CPU)",
          "", "at most " + Duration(goal), {{frame, {}}, {fftw, {}}}, [&](GoalRow& r) {
            const Figure f = *t.Find(frame);
            const Figure peer = *t.Find(fftw);
            r.ours = Duration(f.cpu_seconds);
            r.peer = "FFTW's r2c transform and maximum search " + Duration(peer.cpu_seconds);
            r.verdict = Check(f.cpu_seconds <= goal);
          });
  }
  t.Row("a frame's fixed part: the frame at FFT 32 less the engine's transform at 32 (CPU)", "",
        "within the frame at FFT 32's 5 µs", {{"FrameLive/32", {}}, {"Engine/32", {}}},
        [&](GoalRow& r) {
          const double frame = t.Find("FrameLive/32")->cpu_seconds;
          const double engine = t.Find("Engine/32")->cpu_seconds;
          // The two figures come from separate measurements, so noise could make the difference
          // negative; it is shown as 0 then.
          r.ours = Duration(std::max(0.0, frame - engine));
          r.peer = "the engine at 32 " + Duration(engine);
          // Judged on the whole frame, not on the difference shown: a frame of 4.2 µs with an
          // engine time of 0.3 µs shows 3.90 µs and is met because 4.2 is within 5.
          r.verdict = Check(frame <= Frame32Goal);
        });
}

void OtherRows(Table& t) {
  t.Row("the meter on the real clock (the process's CPU over the passes' wall time)", "",
        "at most 0.5 % of a core", {{keys::MeterRealClock, {}}}, [&](GoalRow& r) {
          const Figure f = *t.Find(keys::MeterRealClock);
          // The process's CPU (getrusage: every thread, the wake-ups included) where the
          // benchmark gives it, else the benchmark's own thread's.
          const auto percent = f.Counter("core_percent");
          const auto cpu_ms = f.Counter("cpu_ms");
          // Without a wall time the share becomes 1, a full core, so the row fails its goal
          // instead of dividing by zero.
          double share = f.real_seconds > 0 ? f.cpu_seconds / f.real_seconds : 1;
          // The counter is in percent and the goal a fraction: 0.3 becomes 0.003, within 0.005.
          if (percent) share = *percent / 100;
          // Opens a bracket that is closed after the optional wake-up count, so the text stays
          // whole with or without it.
          r.ours =
              Percent(share) + " (" + Duration(cpu_ms ? *cpu_ms / 1e3 : f.cpu_seconds) + " a pass";
          if (const auto wakeups = f.Counter("wakeups")) {
            r.ours += Format(", %.0f wake-ups", *wakeups);
          }
          r.ours += ")";
          // The fast clock's pass is optional and only fills the peer column; the verdict does not
          // depend on it.
          if (const auto fast = t.Find("MeterPass/fast_clock")) {
            const auto fast_ms = fast->Counter("cpu_ms");
            r.peer = "a pass on the fast clock " +
                     Duration(fast_ms ? *fast_ms / 1e3 : fast->cpu_seconds) + " CPU";
          }
          r.verdict = Check(share <= MeterShareGoal);
        });
  t.Row("the demonstration signal: a minute of `demo` at 5,550 Hz (CPU)", "",
        "at most 5 % of `ombravel render --source demo --seconds 60`",
        {{keys::DemoSignal, {"render_s"}}}, [&](GoalRow& r) {
          const Figure f = *t.Find(keys::DemoSignal);
          const double render = *f.Counter("render_s");
          // A render time of zero gives a share of 1, which does not meet the goal.
          const double share = render > 0 ? f.cpu_seconds / render : 1;
          r.ours = Duration(f.cpu_seconds) + ", " + Percent(share) + " of the render";
          r.peer = "the render " + Duration(render);
          r.verdict = Check(share <= DemoShareGoal);
        });
  t.Row("`ombravel --version`: wall time, shared objects loaded", "",
        "no audio or video library loaded (SDL, PulseAudio, ALSA, Wayland, X, D-Bus)",
        {{keys::Version, {"ours_s", "ours_objects", "ours_media_objects"}}}, [&](GoalRow& r) {
          const Figure f = *t.Find(keys::Version);
          const double media = *f.Counter("ours_media_objects");
          r.ours = Duration(*f.Counter("ours_s")) + ", " +
                   Format("%.0f", *f.Counter("ours_objects")) + " objects (" +
                   Format("%.0f", media) + " of audio or video)";
          // Here a missing sox only changes the peer column. The goal concerns our own process, so
          // the verdict below is given either way, unlike in the resampling row.
          r.peer = PeerMissing(f, "sox_s");
          if (r.peer.empty()) {
            r.peer = "`sox --version` " + Duration(*f.Counter("sox_s")) + ", " +
                     Format("%.0f", f.Counter("sox_objects").value_or(0)) + " objects";
          }
          // Only the count of audio and video objects decides; the time and the total are for
          // information.
          r.verdict = Check(media == 0);
        });
  t.Row("the window's first frame: `ombravel analyze` started to the end of frame 1 (Xvfb)", "",
        "within 100 ms of start (on an idle machine)", {{keys::FirstFrame, {}}}, [&](GoalRow& r) {
          // FirstFrame reports a time it sets itself, from just before the program's start to the
          // modification time of the snapshot, so the wall figure is the one to judge.
          const Figure f = *t.Find(keys::FirstFrame);
          r.ours = Duration(f.real_seconds);
          r.verdict = Check(f.real_seconds <= FirstFrameGoal);
        });
}

void StartupRows(Table& t) {
  for (const bool piped : {false, true}) {
    const std::string way = piped ? "pipe" : "file";
    const std::vector<std::string> lengths = {"60", "3600", "14400"};
    // Shared by the time row and the memory row, so one missing length or peak leaves both not
    // measured.
    std::vector<std::pair<std::string, std::vector<std::string>>> needs;
    for (const std::string& seconds : lengths) {
      needs.push_back({"FirstSecond/" + way + "/" + seconds, {"peak_rss_kb"}});
    }
    const std::string source = piped ? "through a pipe (file:-)" : "as files";
    t.Row("start-up: `ombravel render --seconds 1` of 1 min / 1 h / 4 h sources " + source +
              " (an upper bound of the first frame)",
          "", "within 0.3 s at every length", needs, [&](GoalRow& r) {
            double longest = 0;
            for (const auto& need : needs) {
              const double seconds = t.Find(need.first)->real_seconds;
              r.ours += (r.ours.empty() ? "" : " / ") + Duration(seconds);
              // The slowest length decides: 0.120 s / 0.150 s / 0.210 s is judged as 0.210 s
              // against 0.3 s.
              longest = std::max(longest, seconds);
            }
            r.verdict = Check(longest <= StartupGoal);
          });
    t.Row("peak memory (maximum RSS) of the same runs, 1 min / 1 h / 4 h " + source, "",
          "below 32 MB at every length", needs, [&](GoalRow& r) {
            double largest = 0;
            for (const auto& need : needs) {
              const double kb = *t.Find(need.first)->Counter("peak_rss_kb");
              r.ours += (r.ours.empty() ? "" : " / ") + Megabytes(kb);
              largest = std::max(largest, kb);
            }
            r.verdict = Check(largest < PeakMemoryGoalKb);
          });
  }
}

// A vertical bar inside a text would end the Markdown cell early, so it becomes a slash; an empty
// text becomes a dash. Working byte by byte leaves the µ intact, as no byte of a multi-byte UTF-8
// character equals the bar.
std::string Cell(const std::string& text) {
  std::string cell;
  for (const char c : text) cell += c == '|' ? '/' : c;
  return cell.empty() ? "—" : cell;
}

}  // namespace

// The size without the sign picks the unit: 12.34 gives "12.3 s", 0.21 "0.210 s", 0.0042 "4.20 ms"
// and 0.0000042 "4.20 µs". The unit is chosen before rounding, so 9.9996 prints as "10.000 s".
std::string Duration(double seconds) {
  const double magnitude = seconds < 0 ? -seconds : seconds;
  if (magnitude >= 10) return Format("%.1f s", seconds);
  if (magnitude >= 0.1) return Format("%.3f s", seconds);
  if (magnitude >= 1e-3) return Format("%.2f ms", seconds * 1e3);
  return Format("%.2f µs", seconds * 1e6);
}

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Met:
      return "met";
    case Verdict::NotMet:
      return "not met";
    case Verdict::NotMeasured:
      return "not measured";
  }
  // Reached only by a value outside the three enumerators. With no default in the switch, a
  // compiler can warn when a new verdict is not handled.
  return "not measured";
}

std::vector<GoalRow> GoalRows(const Results& results, const std::vector<Absence>& absent) {
  Table table(results, absent);
  RenderRows(table);
  WindowRows(table);
  FrameRows(table);
  OtherRows(table);
  StartupRows(table);
  return table.Take();
}

std::string FormatGoalTable(const std::vector<GoalRow>& rows) {
  std::string text = "| figure | ours | peer or limit, same run | goal | verdict |\n";
  text += "|---|---|---|---|---|\n";
  int met = 0;
  int measured = 0;
  for (const GoalRow& row : rows) {
    text += "| " + Cell(row.figure) + " | " + Cell(row.ours) + " | " + Cell(row.peer) + " | " +
            Cell(row.goal) + " | " + VerdictText(row.verdict) + " |\n";
    if (row.verdict != Verdict::NotMeasured) ++measured;
    if (row.verdict == Verdict::Met) ++met;
  }
  // Goals met are counted against the measured rows, not all of them: 18 rows with 16 measured and
  // 15 met give "15 of 16 measured (2 not measured)". The subtraction is unsigned but cannot wrap,
  // as measured grows at most once a row.
  text += "\ngoals met: " + std::to_string(met) + " of " + std::to_string(measured) +
          " measured (" + std::to_string(rows.size() - static_cast<size_t>(measured)) +
          " not measured)\n";
  return text;
}

}  // namespace bench
