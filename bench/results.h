// The figures of the benchmark programs as the report reads them: per benchmark its CPU and
// real time in seconds and its counters, the median of its repetitions (or the median of its
// runs when no aggregate was written), or why it has none (the benchmark skipped with an error,
// or its program did not run). Read from the programs' JSON output (--benchmark_out) or added by
// the report's own benchmarks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Figure {
  double cpu_seconds = 0;
  double real_seconds = 0;
  std::map<std::string, double> counters;
  // A counter by name, or nullopt.
  std::optional<double> Counter(const std::string& name) const;
};

// One run of a benchmark as the JSON output or the reporter gives it.
struct Run {
  std::string name;        // as normalised by BenchmarkKey
  bool median = false;     // the median aggregate of the repetitions
  bool aggregate = false;  // any aggregate (mean, stddev, cv, median)
  std::string error;       // not empty: the benchmark skipped with this message
  Figure figure;
};

// The key of a benchmark: its run name without the options that the library appends
// ("iterations:1", "repeats:3", "manual_time", "real_time", "min_time:0.5", "threads:1").
// "WindowCost/scale8_running/iterations:1/manual_time" -> "WindowCost/scale8_running".
std::string BenchmarkKey(std::string_view run_name);

class Results {
 public:
  // Takes one run: medians win over single runs, aggregates other than the median are left
  // out, an error is kept as the reason when no figure comes.
  void Add(const Run& run);
  // Reads a Google Benchmark JSON file; false with `error` set when it cannot be read or is
  // not such a file.
  bool ReadJson(const std::string& path, std::string& error);
  // The figure of `key`, or nullopt (then Why() says why).
  std::optional<Figure> Find(const std::string& key) const;
  // Why `key` has no figure: its error, or `missing` when nothing of it came.
  std::string Why(const std::string& key, const std::string& missing) const;
  // Whether any figure came from medians of repetitions.
  bool FromMedians() const { return from_medians_; }

 private:
  struct Entry {
    std::optional<Figure> median;
    std::vector<Figure> runs;
    std::string error;
  };
  std::map<std::string, Entry> entries_;
  bool from_medians_ = false;
};

// Parses the JSON text of a Google Benchmark output into its runs; nullopt with `error` set
// when the text is not such an output.
std::optional<std::vector<Run>> ParseBenchmarkJson(std::string_view text, std::string& error);

}  // namespace bench
