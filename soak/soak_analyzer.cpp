// soak_analyzer: the analyzer's own code for a long run, as a user would leave it running: on
// a live host whose record changes every millisecond (now and then cut short, filled with
// random bytes or given wild position words), with a key script that presses every key but
// those that end the program, at random. Frames are paced at 60 a second, as the window shows
// them. Every 10 s it prints the frame rate and the resident memory.
//
// It fails (exit code 1) on any growth of the resident memory by more than 1 MB after the
// warm-up (the first minute, or the first third of a shorter run), on any frame cycle slower
// than 20 times the median one, on a frame loop that stops for 10 s, and on any end of the
// analyzer but the one that the Esc at the end of the script gives (exit code 0).
//
//   usage: soak_analyzer SECONDS [SEED]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/analyzer.h"
#include "analyzer/launch_token.h"
#include "host/host_record_writer.h"
#include "pc/bios/host_record.h"
#include "pc/machine/machine.h"
#include "signal/signals.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto FramePeriod = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr auto HostPeriod = 1ms;
constexpr auto ReportPeriod = 10s;
constexpr auto StallLimit = 10s;
constexpr auto LongestWarmUp = 60s;
constexpr long AllowedGrowthKb = 1024;
constexpr double SlowFrameFactor = 20.0;
// A key every 1 to 60 frames, half a second on average.
constexpr int LongestKeyGap = 60;
// Every so often the host misbehaves: it cuts its file short, fills it with random bytes or
// writes wild position words.
constexpr auto MischiefPeriod = 1s;

// The keys that the script presses: every named key but those that end the program (Esc,
// Ctrl+Break), and every printable character.
std::vector<std::string> PressableKeys() {
  std::vector<std::string> keys = {"Enter", "Space",     "F1",  "F2", "F3",   "F4",   "F5",
                                   "F6",    "F7",        "F8",  "F9", "F10",  "F11",  "F12",
                                   "KP+",   "Shift+F11", "KP-", "Up", "Down", "Left", "Right"};
  for (char c = '!'; c <= '~'; ++c) keys.emplace_back(1, c);
  return keys;
}

std::string KeyScript(int frames, std::mt19937& random) {
  const std::vector<std::string> keys = PressableKeys();
  std::uniform_int_distribution<int> gap(1, LongestKeyGap);
  std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
  std::string script;
  for (int frame = gap(random); frame < frames; frame += gap(random)) {
    script += std::to_string(frame) + ":" + keys[pick(random)] + " ";
  }
  return script + std::to_string(frames) + ":Esc";
}

long ResidentKb() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  long pages = 0;
  long resident = 0;
  if (n <= 0 || std::sscanf(text, "%ld %ld", &pages, &resident) != 2) return -1;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---- The host ----

class MadHost {
 public:
  MadHost(const std::string& path, unsigned seed) : random_(seed) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string error;
    auto parsed = signals::ParseSignal("demo", error);
    source_ = signals::MakeSource(*parsed, host::HostSampleRateHz, false, error);
    Write();
  }
  ~MadHost() {
    Stop();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && source_ != nullptr; }
  void Start() {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Write() {
    const ssize_t written = pwrite(fd_, record_.bytes.data(), record_.bytes.size(), 0);
    (void)written;
  }

  void Mischief() {
    switch (mischief_++ % 3) {
      case 0: {
        // Cut short for a moment, then whole again.
        std::uniform_int_distribution<off_t> length(0, host::RecordSize - 1);
        if (ftruncate(fd_, length(random_)) != 0) return;
        std::this_thread::sleep_for(2ms);
        if (ftruncate(fd_, host::RecordSize) != 0) return;
        break;
      }
      case 1:
        for (uint8_t& b : record_.bytes) b = static_cast<uint8_t>(random_());
        break;
      case 2:
        record_.scope_pos = static_cast<uint16_t>(random_());
        record_.spectrum_pos = static_cast<uint16_t>(random_());
        break;
    }
  }

  void Run() {
    const auto start = Clock::now();
    auto next = start;
    auto next_mischief = start + MischiefPeriod;
    uint64_t fed = 0;
    uint8_t chunk[64];
    while (running_) {
      next += HostPeriod;
      std::this_thread::sleep_until(next);
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due = static_cast<uint64_t>(elapsed * host::HostSampleRateHz);
      while (fed < due) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(due - fed, sizeof chunk));
        source_->Next(chunk, count);
        for (size_t i = 0; i < count; ++i) host::PutSample(record_, chunk[i]);
        fed += count;
      }
      if (Clock::now() >= next_mischief) {
        next_mischief += MischiefPeriod;
        Mischief();
      }
      Write();
    }
  }

  int fd_ = -1;
  std::mt19937 random_;
  std::unique_ptr<signals::SignalSource> source_;
  host::HostRecord record_ = host::SilentRecord();
  unsigned mischief_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// ---- The frame clock ----

// At the end of every frame the frame clock waits for the next 60 Hz tick, as the window's
// retrace wait does, and measures the frame cycles between the ticks.
struct FrameClock {
  Clock::time_point start{};
  Clock::time_point last{};
  Clock::time_point next_report{};
  Clock::time_point warm_up_end{};
  long frames = 0;
  long frames_at_report = 0;
  Clock::time_point last_report{};
  // Made and touched at the start, so that neither an allocation nor a first touch of its
  // pages shows in the resident memory during the run.
  std::vector<float> cycle_ms;
  size_t cycles = 0;
  double window_slowest_ms = 0.0;
  long baseline_kb = -1;
  long highest_kb = 0;
  long peak_growth_kb = 0;
  std::atomic<int64_t> last_frame_ns{0};
};

FrameClock frame_clock;

void Report(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - frame_clock.start).count();
  const double window_s = std::chrono::duration<double>(now - frame_clock.last_report).count();
  const long rss = ResidentKb();
  if (frame_clock.baseline_kb < 0 && now >= frame_clock.warm_up_end) frame_clock.baseline_kb = rss;
  if (frame_clock.baseline_kb >= 0) {
    frame_clock.highest_kb = std::max(frame_clock.highest_kb, rss);
    frame_clock.peak_growth_kb =
        std::max(frame_clock.peak_growth_kb, rss - frame_clock.baseline_kb);
  }
  std::printf("soak: %4.0f s: %.1f frames a second, resident %ld KB, slowest cycle %.1f ms\n",
              seconds,
              static_cast<double>(frame_clock.frames - frame_clock.frames_at_report) / window_s,
              rss, frame_clock.window_slowest_ms);
  std::fflush(stdout);
  frame_clock.frames_at_report = frame_clock.frames;
  frame_clock.last_report = now;
  frame_clock.window_slowest_ms = 0.0;
}

void OnFrameEnd(int) {
  std::this_thread::sleep_until(frame_clock.start + (frame_clock.frames + 1) * FramePeriod);
  const auto now = Clock::now();
  if (frame_clock.frames > 0) {
    const double ms = std::chrono::duration<double, std::milli>(now - frame_clock.last).count();
    if (frame_clock.cycles < frame_clock.cycle_ms.size()) {
      frame_clock.cycle_ms[frame_clock.cycles++] = static_cast<float>(ms);
    }
    frame_clock.window_slowest_ms = std::max(frame_clock.window_slowest_ms, ms);
  }
  frame_clock.last = now;
  ++frame_clock.frames;
  frame_clock.last_frame_ns = now.time_since_epoch().count();
  if (now >= frame_clock.next_report) {
    Report(now);
    frame_clock.next_report += ReportPeriod;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  if (seconds < 1) {
    std::fprintf(stderr, "usage: soak_analyzer SECONDS [SEED]\n");
    return 2;
  }
  std::string folder_pattern =
      (std::filesystem::temp_directory_path() / "ombravel-soak-XXXXXX").string();
  if (mkdtemp(folder_pattern.data()) == nullptr) {
    std::perror("soak: cannot make its folder");
    return 2;
  }
  const std::filesystem::path folder = folder_pattern;
  const std::string record = (folder / "host.rec").string();
  MadHost host(record, seed);
  if (!host.ok()) {
    std::fprintf(stderr, "soak: cannot make the host record %s\n", record.c_str());
    return 2;
  }

  const int frames = seconds * 60;
  std::mt19937 random(seed);
  setenv("OMBRAVEL_DISPLAY", "headless", 1);
  setenv("OMBRAVEL_HOST_BUFFER", record.c_str(), 1);
  setenv("OMBRAVEL_KEYS", KeyScript(frames, random).c_str(), 1);
  unsetenv("OMBRAVEL_SNAPSHOT");
  pc::StartMachine(pc::ProgramKind::Analyzer, pc::OpenHostRecord);
  pc::SetFrameHook(OnFrameEnd);
  frame_clock.cycle_ms.assign(static_cast<size_t>(frames) * 2 + 1000, 0.0f);

  std::printf("soak: the analyzer for %d s (%d frames), seed %u, in %s\n", seconds, frames, seed,
              folder.c_str());
  host.Start();
  frame_clock.start = Clock::now();
  frame_clock.next_report = frame_clock.start + ReportPeriod;
  frame_clock.last_report = frame_clock.start;
  frame_clock.warm_up_end =
      frame_clock.start +
      std::min<Clock::duration>(LongestWarmUp, std::chrono::seconds(seconds) / 3);
  frame_clock.last_frame_ns = frame_clock.start.time_since_epoch().count();

  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto give_up = frame_clock.start + std::chrono::seconds(2 * seconds + 120);
    while (!done) {
      std::this_thread::sleep_for(500ms);
      const auto now = Clock::now();
      const auto last = Clock::time_point(Clock::duration(frame_clock.last_frame_ns.load()));
      if (now - last > StallLimit || now > give_up) {
        std::fprintf(stderr, "soak: FAILED: the analyzer's frames stopped (%.0f s without one)\n",
                     std::chrono::duration<double>(now - last).count());
        _exit(1);
      }
    }
  });

  static Analyzer analyzer;
  std::string program = (folder / "analyzer").string();
  std::string token(LaunchToken);
  char* analyzer_argv[] = {program.data(), token.data(), nullptr};
  const int code = RunAnalyzer(analyzer, 2, analyzer_argv);
  done = true;
  watchdog.join();
  host.Stop();

  bool passed = true;
  if (code != 0) {
    std::fprintf(stderr, "soak: FAILED: the analyzer ended with %d, not 0\n", code);
    passed = false;
  }
  std::vector<float> sorted(frame_clock.cycle_ms.begin(),
                            frame_clock.cycle_ms.begin() + static_cast<long>(frame_clock.cycles));
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  const double slowest = sorted.empty() ? 0.0 : sorted.back();
  std::printf("soak: %ld frames; frame cycle median %.2f ms, slowest %.2f ms (limit %.1f ms)\n",
              frame_clock.frames, median, slowest, SlowFrameFactor * median);
  if (slowest > SlowFrameFactor * median) {
    std::fprintf(stderr,
                 "soak: FAILED: a frame cycle of %.1f ms, more than %.0f times the median\n",
                 slowest, SlowFrameFactor);
    passed = false;
  }
  std::printf(
      "soak: resident memory after the warm-up %ld KB, at most %ld KB (growth %ld KB, "
      "limit %ld KB)\n",
      frame_clock.baseline_kb, frame_clock.highest_kb, frame_clock.peak_growth_kb, AllowedGrowthKb);
  if (frame_clock.baseline_kb < 0) {
    std::fprintf(stderr, "soak: FAILED: no memory sample after the warm-up\n");
    passed = false;
  } else if (frame_clock.peak_growth_kb > AllowedGrowthKb) {
    std::fprintf(stderr, "soak: FAILED: the resident memory grew by %ld KB\n",
                 frame_clock.peak_growth_kb);
    passed = false;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::printf("soak: %s\n", passed ? "passed" : "FAILED");
  pc::ExitProgram(passed ? 0 : 1);
}
