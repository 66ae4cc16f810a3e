// ombravel render: the analyzer, headless, in lock-step with its host, and its picture of a
// signal saved as a file (with --strip also the whole run as one spectrogram).
//
// Both sides run in this one process. The analyzer's own code runs as in its program
// (RunAnalyzer with the launch token: start-up, frame loop, panels, keys), on the stand-in PC
// with the headless backend. The host's record lives in this process's memory, where the
// stand-in's record reads find it, and the stand-in calls the host at the end of every frame
// (its frame hook). There the host takes the waterfall's newest column for the strip and moves
// both rings on by the samples of the next 1/60 s: 92 and 93 in turn, 5550 a second, so that
// frame N has seen the first floor(92.5 N) samples of the signal. Frame N is then the one that
// the live analyzer shows N/60 s into the signal, whatever the machine's speed, and the same
// input gives the same bytes. After the last frame the host saves the outputs and ends the
// program; an Esc in the key script ends the run early, and the outputs show that moment.
//
// The record starts silent with both positions 0, as a recording starts; a file that is not
// looped stops the feeding at its end, so the picture holds its last moments. Outputs are
// written each into one fresh file beside its final name and renamed into place only when all
// of them are whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "analyzer/launch_token.h"
#include "display/layout.h"
#include "display/screenshot.h"
#include "display/waterfall.h"
#include "host/commands.h"
#include "host/host_record_writer.h"
#include "host/options.h"
#include "pc/bios/host_record.h"
#include "pc/chips/vga.h"
#include "pc/machine/key_script.h"
#include "pc/machine/machine.h"
#include "pc/machine/snapshot.h"
#include "pc/runtime/raise_default.h"
#include "pc/runtime/whole_file.h"
#include "signal/number.h"
#include "signal/signals.h"

namespace host {
namespace {

constexpr uint64_t FramesPerSecond = 60;
// 5550 samples a second over 60 frames: 92.5 a frame, given as 92 and 93 in turn.
constexpr uint64_t RenderSampleRate = host_record::SampleRateHz;
constexpr size_t MostSamplesPerFrame = (RenderSampleRate + FramesPerSecond - 1) / FramesPerSecond;
constexpr double DefaultSeconds = 10.0;
// The longest run: four hours, 864,000 frames (a strip of that width still fits a PNG that
// every reader opens).
constexpr double MaxSeconds = 4 * 3600.0;
// The strip: the waterfall's rows at FFT 1024, 328 (the highest frequency) to 456, of its
// newest column.
constexpr int StripTopRow = WaterfallInterior.top;
constexpr int StripHeight = WaterfallInterior.bottom - WaterfallInterior.top + 1;
constexpr int NewestColumn = WaterfallInterior.right - 1;
static_assert(StripTopRow == 328 && StripHeight == 129 && NewestColumn == 575);
// How often the progress line is redrawn.
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

enum class ImageKind { Png, Pcx };

struct RenderOptions {
  std::string source = "demo";
  std::string out;
  std::string strip;
  std::string keys;
  std::optional<double> seconds;
  bool loop = false;
};

struct RenderRun {
  std::unique_ptr<signals::SignalSource> source;
  HostRecord record = SilentRecord();
  int frames = 0;                    // frames to run
  uint64_t fed = 0;                  // samples of the signal put into the record
  uint64_t end_sample = UINT64_MAX;  // where the signal ends (a file that is not looped)
  ImageKind kind = ImageKind::Png;
  std::string out;
  std::string strip_path;
  std::vector<uint8_t> strip;  // StripHeight rows of `frames` colour indices
  bool progress = false;       // standard error is a terminal
  std::chrono::steady_clock::time_point progress_shown{};
};

RenderRun run;
Analyzer analyzer;

// A Ctrl+C (SIGINT) breaks the render as it breaks the analyzer (Ctrl-Break, 255), and then
// ends ombravel by SIGINT, as it ends any program, so that a shell loop of renders stops. The
// stand-in PC's own handler still sees every SIGINT.
struct sigaction machine_interrupt {};
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int signal_number) {
  interrupted = 1;
  if (machine_interrupt.sa_handler != SIG_DFL && machine_interrupt.sa_handler != SIG_IGN) {
    machine_interrupt.sa_handler(signal_number);
  }
}

void EndByInterrupt() {
  if (interrupted != 0) pc::RaiseWithDefaultAction(SIGINT);
}

void WatchInterrupts() {
  sigaction(SIGINT, nullptr, &machine_interrupt);
  if (machine_interrupt.sa_handler == SIG_IGN) return;
  struct sigaction action = machine_interrupt;
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  std::atexit(EndByInterrupt);
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

bool ParseRenderOptions(const GivenOptions& given, RenderOptions& options, std::string& error) {
  options.source = given.Value("source", options.source);
  options.out = given.Value("out");
  options.strip = given.Value("strip");
  options.keys = given.Value("keys");
  options.loop = given.Has("loop");
  if (given.Has("seconds")) {
    const std::string text = given.Value("seconds");
    const signals::NumberRule rule{"seconds", 0.0, false, MaxSeconds};
    double seconds = 0.0;
    const signals::NumberFault fault = signals::ReadNumber(text, rule, seconds);
    if (fault != signals::NumberFault::None) {
      error = "--seconds takes " + signals::NumberComplaint(rule, fault, text);
      return false;
    }
    options.seconds = seconds;
  }
  if (options.out.empty()) {
    error = "render needs --out PATH.png or --out PATH.pcx";
    return false;
  }
  if (!EndsWithNoCase(options.out, ".png") && !EndsWithNoCase(options.out, ".pcx")) {
    error = "--out must end in .png or .pcx, not '" + options.out + "'";
    return false;
  }
  if (!options.strip.empty() && !EndsWithNoCase(options.strip, ".png")) {
    error = "--strip must end in .png, not '" + options.strip + "'";
    return false;
  }
  std::string key_error;
  if (!pc::ParseKeyScript(options.keys, key_error)) {
    error = "--keys: " + key_error;
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Whether two paths name one file, however spelt: the same file (device and inode) when both
// exist, else the same place once the folders' links are resolved.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool a_exists = stat(a.c_str(), &first) == 0;
  const bool b_exists = stat(b.c_str(), &second) == 0;
  if (a_exists && b_exists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  if (a_exists != b_exists) return false;
  std::error_code failure;
  const std::filesystem::path resolved_a = std::filesystem::weakly_canonical(a, failure);
  if (failure) return false;
  const std::filesystem::path resolved_b = std::filesystem::weakly_canonical(b, failure);
  return !failure && resolved_a == resolved_b;
}

// Whether a file can be saved as `path`: nothing there or a regular file (the new file takes
// its name; a device, a pipe or a folder is left alone), in a folder that can be written.
bool CheckOutput(const std::string& path, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    error = "cannot write '" + path +
            "': " + (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    return false;
  }
  const std::string folder = FolderOf(path);
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write into the folder of '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

// ---- The host's side of every frame ----

// Before frame `frame`: the record holds the signal's first floor(92.5 frame) samples, or all
// of a file that ends sooner.
void FeedUpTo(int frame) {
  const uint64_t due =
      std::min(static_cast<uint64_t>(frame) * RenderSampleRate / FramesPerSecond, run.end_sample);
  uint8_t chunk[MostSamplesPerFrame];
  while (run.fed < due) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(due - run.fed, sizeof chunk));
    run.source->Next(chunk, count);
    for (size_t i = 0; i < count; ++i) PutSample(run.record, chunk[i]);
    run.fed += count;
  }
}

// The waterfall's newest column as the frame left it; rows that the size in force does not
// draw are colour 0.
void TakeStripColumn(int frame) {
  if (run.strip.empty()) return;
  const WaterfallColumnRows rows = DrawnColumnRows(analyzer.Spectral);
  const pc::Vga& vga = pc::TheVga();
  const auto width = static_cast<size_t>(run.frames);
  for (int j = 0; j < StripHeight; ++j) {
    const int y = StripTopRow + j;
    const bool drawn = y >= rows.top && y <= rows.bottom;
    run.strip[static_cast<size_t>(j) * width + static_cast<size_t>(frame - 1)] =
        drawn ? pc::PixelAt(vga, NewestColumn, y) : 0;
  }
}

void ShowProgress(int frame, bool last) {
  if (!run.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - run.progress_shown < ProgressInterval) return;
  run.progress_shown = now;
  std::fprintf(stderr, "\rombravel render: %.1f of %.1f s", frame / double{FramesPerSecond},
               run.frames / double{FramesPerSecond});
  if (last) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// ---- Saving ----

// A reason in the render's words: the file and what went wrong.
std::string CannotWrite(const std::string& path, int failure) {
  return "cannot write '" + path + "': " + std::strerror(failure);
}

// Each output goes into one fresh file beside it (WholeFile); they take their names only when
// every one of them is whole.
bool SaveOutputs(int done, std::string& error) {
  pc::WholeFile image;
  if (!image.Begin(FolderOf(run.out))) {
    error = "cannot write into the folder of '" + run.out + "': " + std::strerror(image.failure());
    return false;
  }
  image.KeepModeOf(run.out);
  // The PCX through the analyzer's own screenshot writer, as F11 saves it.
  const bool image_whole =
      run.kind == ImageKind::Png ? pc::WritePngScreenFile(image) : WriteScreenshotFile(image);
  if (!image_whole) {
    error = CannotWrite(run.out, image.failure());
    return false;
  }
  pc::WholeFile strip;
  if (!run.strip_path.empty()) {
    if (!strip.Begin(FolderOf(run.strip_path))) {
      error = "cannot write into the folder of '" + run.strip_path +
              "': " + std::strerror(strip.failure());
      return false;
    }
    strip.KeepModeOf(run.strip_path);
    // A run that Esc ended early: the rows of its columns move together.
    const auto width = static_cast<size_t>(done);
    if (done < run.frames) {
      for (size_t j = 1; j < static_cast<size_t>(StripHeight); ++j) {
        std::memmove(run.strip.data() + j * width,
                     run.strip.data() + j * static_cast<size_t>(run.frames), width);
      }
    }
    if (!pc::WritePalettePngFile(strip, done, StripHeight, run.strip.data())) {
      error = CannotWrite(run.strip_path, strip.failure());
      return false;
    }
  }
  if (!image.Replace(run.out)) {
    error = CannotWrite(run.out, image.failure());
    return false;
  }
  if (!run.strip_path.empty() && !strip.Replace(run.strip_path)) {
    error = CannotWrite(run.strip_path, strip.failure());
    return false;
  }
  return true;
}

// Saves the outputs after `done` frames and ends the program. A signal that asks the process to
// end waits until the files are in place or removed.
[[noreturn]] void Finish(int done) {
  ShowProgress(done, true);
  sigset_t block;
  sigset_t before;
  sigemptyset(&block);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &before);
  // A file-size limit shows as a write error, which the saving reports, not as a signal.
  signal(SIGXFSZ, SIG_IGN);
  std::string error;
  const bool saved = SaveOutputs(done, error);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!saved) {
    std::fprintf(stderr, "ombravel: %s\n", error.c_str());
    pc::ExitProgram(2);
  }
  pc::ExitProgram(0);
}

void OnFrameEnd(int frame) {
  TakeStripColumn(frame);
  if (frame >= run.frames) Finish(frame);
  ShowProgress(frame, false);
  FeedUpTo(frame + 1);
}

}  // namespace

int Render(const std::vector<std::string>& args) {
  GivenOptions given;
  int code = 0;
  if (!ReadCommandLine(args, Command::Render, given, code)) return code;
  RenderOptions options;
  std::string error;
  if (!ParseRenderOptions(given, options, error)) return UsageError(Command::Render, error);
  const auto fail = [](const std::string& message) {
    std::fprintf(stderr, "ombravel: %s\n", message.c_str());
    return 2;
  };
  if (!options.strip.empty() && SameFile(options.out, options.strip)) {
    return UsageError(Command::Render, "--out '" + options.out + "' and --strip '" + options.strip +
                                           "' name the same file");
  }
  if (!CheckOutput(options.out, error)) return fail(error);
  if (!options.strip.empty() && !CheckOutput(options.strip, error)) return fail(error);
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(options.source, error);
  if (!parsed) return fail("--source: " + error);
  // The picture would replace the recording it was made of.
  if (parsed->kind == signals::SignalKind::File) {
    for (const auto& [option, path] :
         {std::pair{"--out", options.out}, std::pair{"--strip", options.strip}}) {
      if (!path.empty() && SameFile(path, parsed->path)) {
        return UsageError(Command::Render, std::string(option) + " '" + path +
                                               "' is the source file; choose another name");
      }
    }
  }
  if (parsed->kind == signals::SignalKind::Capture) {
    return fail(
        "--source: render runs faster than real time and cannot take live input; "
        "record it to a file first");
  }
  run.source = signals::MakeSource(*parsed, HostSampleRateHz, options.loop, error);
  if (!run.source) return fail("--source: " + error);

  const double end = run.source->EndSeconds();
  if (std::isfinite(end)) {
    run.end_sample =
        static_cast<uint64_t>(std::llround(end * static_cast<double>(RenderSampleRate)));
    if (run.end_sample == 0) return fail("--source: '" + parsed->path + "' holds no sound");
  }
  if (!options.seconds && std::isfinite(end)) {
    if (end > MaxSeconds) {
      return fail("--source: '" + parsed->path + "' lasts longer than " +
                  signals::FormatDecimal(MaxSeconds) + " seconds; choose a part with --seconds");
    }
    // The whole file: whole frames, the last one holding its last sample.
    run.frames = std::max<int>(
        1, static_cast<int>((run.end_sample * FramesPerSecond + RenderSampleRate - 1) /
                            RenderSampleRate));
  } else {
    const double seconds = options.seconds.value_or(DefaultSeconds);
    // Whole frames, the last one holding the end (a hair of rounding is no frame of its own).
    run.frames = std::max(
        1, static_cast<int>(std::ceil(seconds * static_cast<double>(FramesPerSecond) - 1e-6)));
    const uint64_t wanted = static_cast<uint64_t>(run.frames) * RenderSampleRate / FramesPerSecond;
    if (run.end_sample < wanted) {
      std::fprintf(stderr,
                   "ombravel: '%s' ends at %s s, before the %s s asked for; the picture holds its "
                   "last moments\n",
                   parsed->path.c_str(), signals::FormatDecimal(end, 2).c_str(),
                   signals::FormatDecimal(seconds, 3).c_str());
    }
  }
  run.kind = EndsWithNoCase(options.out, ".pcx") ? ImageKind::Pcx : ImageKind::Png;
  run.out = options.out;
  run.strip_path = options.strip;
  if (!run.strip_path.empty()) {
    run.strip.assign(static_cast<size_t>(StripHeight) * static_cast<size_t>(run.frames), 0);
  }
  run.progress = isatty(STDERR_FILENO) != 0;

  // The stand-in PC as the render needs it: headless, unpaced, with the render's key script,
  // its record in memory and no snapshots but the outputs; whatever the caller's environment
  // says of the stand-in is not the render's.
  pc::MachineSettings settings;
  settings.display = "headless";
  settings.frame_hz = "0";
  settings.keys = options.keys;
  pc::StartMachine(pc::ProgramKind::Analyzer, settings);
  WatchInterrupts();
  pc::UseHostRecordMemory(run.record.bytes.data());
  pc::SetFrameHook(OnFrameEnd);
  FeedUpTo(1);
  // The analyzer's folder is the current one, where an F11 of the key script saves, as with
  // `ombravel analyze`.
  std::string program = "analyzer";
  std::string token(LaunchToken);
  char* argv[] = {program.data(), token.data(), nullptr};
  RunAnalyzer(analyzer, 2, argv);
  Finish(pc::FrameNumber());
}

}  // namespace host
