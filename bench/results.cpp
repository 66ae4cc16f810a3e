/*
 * Reads the benchmark library's JSON output and answers for each benchmark with one figure, or
 * with the reason there is none. ReadJson takes in a whole file, ParseBenchmarkJson parses it into
 * a tree of Value and turns each benchmark entry into a Run with times in seconds, and Add files
 * the runs in entries_ under their key. Find and Why look only at those entries, so their answers
 * for a key can change with each further Add. Add takes the name as it stands, so callers that
 * fill a Run themselves must use the form BenchmarkKey gives.
 */
#include "results.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace bench {

namespace {

// Just enough JSON for the benchmark library's output: objects, arrays, strings, numbers,
// true, false and null.
struct Value {
  // Tells which of the fields below holds the value; the others keep their defaults, so reading
  // the text of a number gives an empty string.
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  // An object's members: names[i] names values[i] (a vector of the incomplete Value is
  // allowed, a vector of pairs holding one is not).
  std::vector<std::string> names;
  std::vector<Value> values;

  // Gives the first member of that name when a key is repeated. Anything but an object has no
  // names and yields nullptr. The pointer is good only as long as this Value is left unchanged.
  const Value* Member(std::string_view key) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) return &values[i];
    }
    return nullptr;
  }
};

// A recursive descent parser with one position, at_, that only moves forward, so an object parses
// one text once. It keeps a view, and the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Parse(Value& out, std::string& error) {
    // White space may follow the value, but anything else after it fails the parse.
    if (!ParseValue(out, 0) || (SkipSpace(), at_ != text_.size())) {
      error = "not JSON (at byte " + std::to_string(at_) + ")";
      return false;
    }
    return true;
  }

 private:
  // Bounds the recursion, so that deeply nested input fails instead of exhausting the stack. The
  // root is at depth 0.
  static constexpr int MaxDepth = 64;

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // Skips white space before looking, so callers need not. On a mismatch the character stays
  // unread, which lets a caller try for an optional comma or closing bracket.
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool ParseString(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        // Read straight from the text, not through Take, so spaces inside a string are kept.
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          // The library writes only ASCII escapes; others become '?'.
          if (at_ + 4 > text_.size()) return false;
          const long code = std::strtol(std::string(text_.substr(at_, 4)).c_str(), nullptr, 16);
          out += code < 0x80 ? static_cast<char>(code) : '?';
          at_ += 4;
          break;
        }
        default:
          // Quote, backslash and slash stand for themselves after a backslash; an unknown escape
          // is taken the same way.
          out += e;
          break;
      }
    }
    return false;
  }

  bool ParseValue(Value& out, int depth) {
    if (depth > MaxDepth) return false;
    SkipSpace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      out.kind = Value::Kind::Object;
      if (Take('}')) return true;
      do {
        std::string key;
        Value value;
        // The order of evaluation is the grammar: key, colon, value. After a comma another key
        // must come, so a trailing comma fails here.
        if (!ParseString(key) || !Take(':') || !ParseValue(value, depth + 1)) return false;
        out.names.push_back(std::move(key));
        out.values.push_back(std::move(value));
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      ++at_;
      out.kind = Value::Kind::Array;
      if (Take(']')) return true;
      do {
        Value value;
        if (!ParseValue(value, depth + 1)) return false;
        out.items.push_back(std::move(value));
      } while (Take(','));
      return Take(']');
    }
    if (c == '"') {
      out.kind = Value::Kind::String;
      return ParseString(out.text);
    }
    if (Word("true")) {
      out.kind = Value::Kind::Bool;
      out.boolean = true;
      return true;
    }
    if (Word("false")) {
      out.kind = Value::Kind::Bool;
      return true;
    }
    // Kind is Null from the start, so there is nothing to set.
    if (Word("null")) return true;
    // A number (the library writes inf and nan as such, unquoted, for some counters).
    const std::string rest(text_.substr(at_, 40));
    // strtod needs a terminated string, which a view does not promise, hence the short copy. The
    // distance it read in the copy is then added to at_.
    char* end = nullptr;
    out.number = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return false;
    out.kind = Value::Kind::Number;
    at_ += static_cast<size_t>(end - rest.c_str());
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

double SecondsPerUnit(const std::string& unit) {
  if (unit == "ns") return 1e-9;
  if (unit == "us") return 1e-6;
  if (unit == "ms") return 1e-3;
  return 1;
}

// Takes a copy because it sorts. With an even count it averages the middle two: 1, 2, 4, 8 gives
// 3. No values give 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figure whose every member is the median of that member over `runs`.
Figure MedianFigure(const std::vector<Figure>& runs) {
  // Each member is taken on its own, so CPU and real time may come from different runs. A counter
  // that some runs lack is the median of the runs that have it, not pulled down by zeros.
  Figure median;
  std::vector<double> cpu;
  std::vector<double> real;
  std::set<std::string> names;
  for (const Figure& run : runs) {
    cpu.push_back(run.cpu_seconds);
    real.push_back(run.real_seconds);
    for (const auto& [name, value] : run.counters) names.insert(name);
  }
  median.cpu_seconds = Median(cpu);
  median.real_seconds = Median(real);
  for (const std::string& name : names) {
    std::vector<double> values;
    for (const Figure& run : runs) {
      if (const auto value = run.Counter(name)) values.push_back(*value);
    }
    median.counters[name] = Median(values);
  }
  return median;
}

}  // namespace

std::optional<double> Figure::Counter(const std::string& name) const {
  const auto found = counters.find(name);
  if (found == counters.end()) return std::nullopt;
  return found->second;
}

std::string BenchmarkKey(std::string_view run_name) {
  static constexpr std::string_view Options[] = {
      "iterations:", "repeats:", "min_time:", "threads:", "min_warmup_time:"};
  std::string key;
  size_t start = 0;
  // Splits at slashes and drops the option parts: "MeterPass/real_clock/iterations:1/manual_time"
  // has four parts and keeps the first two. At the last part end is the size, so start passes it
  // and the loop ends.
  while (start <= run_name.size()) {
    size_t end = run_name.find('/', start);
    if (end == std::string_view::npos) end = run_name.size();
    const std::string_view part = run_name.substr(start, end - start);
    bool option = part == "manual_time" || part == "real_time";
    for (std::string_view prefix : Options) option = option || part.starts_with(prefix);
    if (!option) {
      if (!key.empty()) key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key;
}

void Results::Add(const Run& run) {
  Entry& entry = entries_[run.name];
  if (!run.error.empty()) {
    // The figure of a failed run is not stored. The error stays with the entry even when good runs
    // follow, and a later error replaces it.
    entry.error = run.error;
    return;
  }
  if (run.median) {
    entry.median = run.figure;
    from_medians_ = true;
  } else if (!run.aggregate) {
    entry.runs.push_back(run.figure);
  }
}

std::optional<Figure> Results::Find(const std::string& key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  const Entry& entry = found->second;
  // A benchmark that failed in one repetition is not measured: its median would hide it.
  if (!entry.error.empty()) return std::nullopt;
  if (entry.median) return entry.median;
  // Reached when only aggregates other than the median came: Add made the entry but stored nothing
  // in it.
  if (entry.runs.empty()) return std::nullopt;
  return MedianFigure(entry.runs);
}

std::string Results::Why(const std::string& key, const std::string& missing) const {
  const auto found = entries_.find(key);
  if (found != entries_.end() && !found->second.error.empty()) return found->second.error;
  return missing;
}

bool Results::ReadJson(const std::string& path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const auto runs = ParseBenchmarkJson(text.str(), error);
  if (!runs) {
    error = path + ": " + error;
    return false;
  }
  // Runs are added only after the whole file has parsed, so a bad file leaves the results as they
  // were.
  for (const Run& run : *runs) Add(run);
  return true;
}

std::optional<std::vector<Run>> ParseBenchmarkJson(std::string_view text, std::string& error) {
  Value root;
  if (!Parser(text).Parse(root, error)) return std::nullopt;
  const Value* benchmarks = root.Member("benchmarks");
  if (benchmarks == nullptr || benchmarks->kind != Value::Kind::Array) {
    error = "no \"benchmarks\" array";
    return std::nullopt;
  }
  // Members that are not counters.
  static const std::set<std::string> Fixed = {"family_index", "per_family_instance_index",
                                              "repetitions",  "repetition_index",
                                              "threads",      "iterations",
                                              "real_time",    "cpu_time"};
  std::vector<Run> runs;
  for (const Value& item : benchmarks->items) {
    const Value* run_name = item.Member("run_name");
    // run_name comes first because the library adds the aggregate's name to name, as in "_median",
    // which would give the median a key of its own.
    if (run_name == nullptr) run_name = item.Member("name");
    if (run_name == nullptr || run_name->kind != Value::Kind::String) {
      error = "a benchmark without a name";
      return std::nullopt;
    }
    Run run;
    run.name = BenchmarkKey(run_name->text);
    const Value* type = item.Member("run_type");
    run.aggregate = type != nullptr && type->text == "aggregate";
    const Value* aggregate = item.Member("aggregate_name");
    run.median = run.aggregate && aggregate != nullptr && aggregate->text == "median";
    const Value* failed = item.Member("error_occurred");
    if (failed != nullptr && failed->boolean) {
      const Value* message = item.Member("error_message");
      run.error = message != nullptr && !message->text.empty() ? message->text : "failed";
    }
    const Value* unit = item.Member("time_unit");
    // The times are in the entry's own unit, nanoseconds if it names none: 250 with "us" becomes
    // 0.00025 s.
    const double scale = SecondsPerUnit(unit != nullptr ? unit->text : "ns");
    for (size_t i = 0; i < item.names.size(); ++i) {
      const std::string& name = item.names[i];
      const Value& value = item.values[i];
      // Counters stand beside the fixed members in the same object, so any number not listed in
      // Fixed counts as one; strings and booleans are passed over.
      if (value.kind != Value::Kind::Number) continue;
      if (name == "cpu_time") {
        run.figure.cpu_seconds = value.number * scale;
      } else if (name == "real_time") {
        run.figure.real_seconds = value.number * scale;
      } else if (Fixed.count(name) == 0) {
        run.figure.counters[name] = value.number;
      }
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace bench
