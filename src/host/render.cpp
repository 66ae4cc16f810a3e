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
// The record starts silent with both positions 0, as a recording starts (with --start, silent
// with the positions of the ring's worth before the start, which then fills it); a file that is not
// looped stops the feeding at its end, so the picture holds its last moments. Outputs are
// written each into one fresh file beside its final name and renamed into place only when all
// of them are whole; a strip in tiles saves each full tile so at once, and its last with them.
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
#include <limits>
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
#include "pc/bios/keyboard.h"
#include "pc/chips/vga.h"
#include "pc/machine/key_script.h"
#include "pc/machine/machine.h"
#include "pc/machine/snapshot.h"
#include "pc/runtime/raise_default.h"
#include "pc/runtime/whole_file.h"
#include "signal/number.h"
#include "signal/signals.h"
#if defined(OMBRAVEL_TRANSFORMS_AHEAD)
#include "host/render_ahead.h"
#endif

namespace host {
namespace {

constexpr uint64_t FramesPerSecond = 60;
// 5550 samples a second over 60 frames: 92.5 a frame, given as 92 and 93 in turn.
constexpr uint64_t RenderSampleRate = host_record::SampleRateHz;
constexpr double DefaultSeconds = 10.0;
// The longest run and the latest start (the frame count stays within an int).
constexpr double MaxSeconds = 1000000.0;
// The widest strip drawn without --strip-width: image tools commonly refuse wider pictures.
constexpr size_t DefaultStripColumns = 16384;
// The widest strip that --strip-width may ask for.
constexpr unsigned MaxStripColumns = 1000000;
// A strip in tiles (--strip-tiles, or a %d in its path): one column a frame, each tile this
// many columns but the last, which holds the rest.
constexpr size_t TileColumns = DefaultStripColumns;
// The strip: the waterfall's rows at FFT 1024, 328 (the highest frequency) to 456, of its
// newest column.
constexpr int StripTopRow = WaterfallInterior.top;
constexpr int StripHeight = WaterfallInterior.bottom - WaterfallInterior.top + 1;
constexpr int NewestColumn = WaterfallInterior.right - 1;
static_assert(StripTopRow == 328 && StripHeight == 129 && NewestColumn == 575);
// How often the progress line is redrawn.
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

enum class ImageKind { Png, Pcx };

// The strip's name, or its tiles' names: in the path as given a %d stands for a tile's number
// and %% for a '%' (any other % is refused); --strip-tiles puts "-N" before the extension of a
// path without %d. The number is put in here, never through a printf format.
struct StripName {
  std::string before;  // the name, or its part before the number, with %% made '%'
  std::string after;   // its part after the number
  bool tiles = false;  // the strip goes in numbered tiles

  std::string Of(uint64_t tile) const {
    return tiles ? before + std::to_string(tile) + after : before;
  }
};

struct RenderOptions {
  std::string source = "demo";
  std::string out;
  std::string strip;
  std::string keys;
  std::optional<double> seconds;
  std::optional<double> start;
  unsigned strip_width = 0;  // 0: one column a frame, at most DefaultStripColumns
  bool strip_tiles = false;  // --strip-tiles
  StripName strip_name;      // from --strip
  bool loop = false;
};

// The strip as the run goes, StripHeight colour indices a column, each column the brightest
// (the highest index) of the frames that it covers. A run of known length maps its frames onto
// `width` columns; while the length is unknown (a stream) columns of `frames_per_column`
// frames are kept, and when they fill the room, neighbours merge and the count doubles. A
// strip in tiles keeps one tile, a column a frame, and saves it when it is full, whatever the
// run's length.
struct StripColumns {
  size_t width = 0;     // the strip's columns for a run of known length; 0: unknown
  uint64_t frames = 0;  // the run's frames, when known
  uint64_t frames_per_column = 1;
  size_t room = 0;             // unknown length, or tiles: the most columns kept
  size_t used = 0;             // columns written so far (of the tile in hand)
  bool tiles = false;          // in tiles of `room` columns
  uint64_t tiles_saved = 0;    // the tiles already in place
  uint64_t tiles_checked = 0;  // the tiles whose names have been checked against the others
  std::vector<uint8_t> bytes;  // column by column
  std::vector<uint8_t> rows;   // a tile row by row, as it is saved
};

struct RenderRun {
  std::unique_ptr<signals::SignalSource> source;
  HostRecord record = SilentRecord();
  int frames = 0;                    // frames to run
  bool length_open = false;          // run until a stream's end, which has not come yet
  bool seconds_given = false;        // --seconds fixes the frames
  uint64_t start_frame = 0;          // --start in frames: frame N shows the signal's frame this + N
  uint64_t fed = 0;                  // samples of the signal put into the record
  uint64_t end_sample = UINT64_MAX;  // where the signal ends (a file that is not looped)
  std::string source_name;
  ImageKind kind = ImageKind::Png;
  std::string out;
  std::string strip_path;  // the strip as given (empty: none)
  StripName strip_name;
  std::string source_path;  // the file that a file source reads (empty: none)
  StripColumns strip;
  bool progress = false;  // standard error is a terminal
  std::chrono::steady_clock::time_point progress_shown{};
  std::chrono::steady_clock::time_point started{};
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

// A number of seconds for --NAME: above 0 (from 0 for --start) and up to MaxSeconds.
bool ParseSeconds(const GivenOptions& given, const char* name, std::optional<double>& into,
                  std::string& error) {
  if (!given.Has(name)) return true;
  const std::string text = given.Value(name);
  // --seconds above 0, --start from 0.
  const signals::NumberRule rule{"seconds", 0.0, std::string(name) == "start", MaxSeconds};
  double seconds = 0.0;
  const signals::NumberFault fault = signals::ReadNumber(text, rule, seconds);
  if (fault != signals::NumberFault::None) {
    error = std::string("--") + name + " takes " + signals::NumberComplaint(rule, fault, text);
    return false;
  }
  into = seconds;
  return true;
}

// The UTF-8 character at `at` of `text`, whole.
std::string CharacterAt(const std::string& text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(at, end - at);
}

// Reads the strip's path (StripName): its %d and %%, and with `tiles` (--strip-tiles) "-N"
// before the extension of a path without %d; false with `error` for any other %, a second %d
// or a name that does not end in .png.
bool ReadStripName(const std::string& path, bool tiles, StripName& name, std::string& error) {
  name = StripName{};
  std::string* part = &name.before;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      *part += path[i];
      continue;
    }
    const std::string next = i + 1 < path.size() ? CharacterAt(path, i + 1) : "";
    if (next == "%") {
      *part += '%';
    } else if (next == "d" && !name.tiles) {
      name.tiles = true;
      part = &name.after;
    } else if (next == "d") {
      error = "--strip '" + path + "' holds %d twice: a tile's number goes in one place";
      return false;
    } else {
      error = "--strip '" + path + "' holds '%";
      error += next;
      error += "': in the strip's path %d stands for a tile's number and %% for a '%'";
      return false;
    }
    ++i;
  }
  if (!EndsWithNoCase(name.Of(1), ".png")) {
    error = "--strip must end in .png, not '" + path + "'";
    return false;
  }
  if (tiles && !name.tiles) {
    // run.png: run-1.png, run-2.png, ...
    const std::string whole = name.before;
    name.before = whole.substr(0, whole.size() - 4) + "-";
    name.after = whole.substr(whole.size() - 4);
    name.tiles = true;
  }
  return true;
}

bool ParseRenderOptions(const GivenOptions& given, RenderOptions& options, std::string& error) {
  options.source = given.Value("source", options.source);
  options.out = given.Value("out");
  options.strip = given.Value("strip");
  options.keys = given.Value("keys");
  options.loop = given.Has("loop");
  options.strip_tiles = given.Has("strip-tiles");
  if (!ParseSeconds(given, "seconds", options.seconds, error) ||
      !ParseSeconds(given, "start", options.start, error)) {
    return false;
  }
  if (given.Has("strip-width")) {
    const std::string text = given.Value("strip-width");
    const signals::NumberRule rule{"columns", 1.0, true, MaxStripColumns};
    double width = 0.0;
    signals::NumberFault fault = signals::ReadNumber(text, rule, width);
    if (fault == signals::NumberFault::None && width != std::floor(width)) {
      fault = signals::NumberFault::Syntax;
    }
    if (fault != signals::NumberFault::None) {
      error = "--strip-width takes a whole " + signals::NumberComplaint(rule, fault, text);
      return false;
    }
    options.strip_width = static_cast<unsigned>(width);
  }
  if (options.out.empty()) {
    error = "render needs --out PATH.png or --out PATH.pcx";
    return false;
  }
  if (!EndsWithNoCase(options.out, ".png") && !EndsWithNoCase(options.out, ".pcx")) {
    error = "--out must end in .png or .pcx, not '" + options.out + "'";
    return false;
  }
  if (options.strip_tiles && options.strip.empty()) {
    error = "--strip-tiles needs --strip PATH.png";
    return false;
  }
  if (!options.strip.empty() &&
      !ReadStripName(options.strip, options.strip_tiles, options.strip_name, error)) {
    return false;
  }
  if (options.strip_name.tiles && options.strip_width > 0) {
    error =
        "--strip-width draws the run in one strip of W columns; a strip in tiles (a %d in its "
        "path, or --strip-tiles) holds a column a frame: choose one";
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

// What is wrong with the strip's file `tile` (its one file, or that tile): empty when it may be
// written; else the reason, with `usage` set when it is the picture or the source.
std::string StripFileFault(uint64_t tile, bool& usage) {
  const std::string path = run.strip_name.Of(tile);
  const std::string called = run.strip_name.tiles
                                 ? "--strip '" + run.strip_path + "': its tile '" + path + "'"
                                 : "--strip '" + path + "'";
  usage = true;
  if (SameFile(run.out, path)) {
    return run.strip_name.tiles ? called + " and --out '" + run.out + "' name the same file"
                                : "--out '" + run.out + "' and " + called + " name the same file";
  }
  if (!run.source_path.empty() && SameFile(path, run.source_path)) {
    return called + " is the source file; choose another name";
  }
  usage = false;
  std::string error;
  if (!CheckOutput(path, error)) return error;
  return "";
}

// Checks the names of the strip's tiles up to `last` that have not been checked yet.
std::string CheckStripFilesTo(uint64_t last, bool& usage) {
  usage = false;
  for (uint64_t& tile = run.strip.tiles_checked; tile < last; ++tile) {
    std::string fault = StripFileFault(tile + 1, usage);
    if (!fault.empty()) return fault;
  }
  return "";
}

// ---- The host's side of every frame ----

// The frames of a run that holds `samples` of the signal from its start frame on: whole
// frames, the last one holding the end.
int FramesHolding(uint64_t samples) {
  const uint64_t frames = (samples * FramesPerSecond + RenderSampleRate - 1) / RenderSampleRate;
  return static_cast<int>(
      std::max<uint64_t>(1, frames > run.start_frame ? frames - run.start_frame : 0));
}

// A stream has ended after `fed` samples: a run without --seconds ends with it.
void TakeStreamEnd() {
  run.end_sample = run.fed;
  run.length_open = false;
  const int frames = FramesHolding(run.end_sample);
  if (!run.seconds_given) {
    run.frames = frames;
  } else if (frames < run.frames) {
    std::fprintf(stderr, "ombravel: %s ends at %s s; the picture holds its last moments\n",
                 run.source_name.c_str(),
                 signals::FormatDecimal(
                     static_cast<double>(run.end_sample) / static_cast<double>(RenderSampleRate), 2)
                     .c_str());
  }
}

// The signal's next samples, up to `count`: those read ahead first (with the transforms ahead),
// then the source's; fewer only where it ends.
size_t TakeSignal(uint8_t* into, size_t count) {
#if defined(OMBRAVEL_TRANSFORMS_AHEAD)
  if (TransformsAheadRunning()) {
    const size_t got = TakeSamplesAhead(into, count);
    if (got == count || SourceEndedAhead()) return got;
    return got + run.source->Take(into + got, count - got);
  }
#endif
  return run.source->Take(into, count);
}

// Feeds the record up to the signal's sample `due` (or its end).
void FeedTo(uint64_t due) {
  uint8_t chunk[4096];
  while (run.fed < std::min(due, run.end_sample)) {
    const auto count = static_cast<size_t>(
        std::min<uint64_t>(std::min(due, run.end_sample) - run.fed, sizeof chunk));
    const size_t got = TakeSignal(chunk, count);
    PutSamples(run.record, chunk, got);
    run.fed += got;
    if (got < count) {
      TakeStreamEnd();
      return;
    }
  }
}

// The samples of the signal that frame `frame` has seen: floor(92.5 (start + frame)).
uint64_t SamplesBefore(int frame) {
  return (run.start_frame + static_cast<uint64_t>(frame)) * RenderSampleRate / FramesPerSecond;
}

// Before frame `frame`: the record holds the signal's first floor(92.5 (start + frame))
// samples, or all of a file that ends sooner.
void FeedUpTo(int frame) {
  FeedTo(SamplesBefore(frame));
}

#if defined(OMBRAVEL_TRANSFORMS_AHEAD)
// Before frame `frame` is drawn: the samples of the frames after it, up to AheadFrames - 1,
// are read from the source and posted for their transforms (when fewer than AheadRefill are
// left); the record gets them only at their frames, as before.
void ReadAhead(int frame) {
  if (!TransformsAheadRunning()) return;
  const int last = LastFrameAhead();
  if (last - frame >= AheadRefill) return;
  const int until = std::min(frame + AheadFrames - 1, run.frames);
  uint64_t read = run.fed + SamplesAhead();
  uint8_t chunk[256];
  for (int m = last + 1; m <= until; ++m) {
    bool ended = SourceEndedAhead();
    const uint64_t due = std::min(SamplesBefore(m), run.end_sample);
    const auto count = ended || due <= read
                           ? size_t{0}
                           : static_cast<size_t>(std::min<uint64_t>(due - read, sizeof chunk));
    size_t got = 0;
    if (count > 0) {
      got = run.source->Take(chunk, count);
      ended = got < count;
    }
    read += got;
    PostFrameAhead(m, chunk, got, ended);
  }
  if (until > last) WakeTransformsAhead();
}
#endif

// The brighter of two strip colours: the waterfall's scale (0 to 10, WaterfallColour of the
// loudest level) counts by its level; any other colour (the panel's frame before the first
// column is drawn) only where no frame had a level.
uint8_t Brighter(uint8_t a, uint8_t b) {
  constexpr uint8_t Loudest = 10;
  if ((a <= Loudest) != (b <= Loudest)) return a <= Loudest ? a : b;
  return std::max(a, b);
}

// Merges neighbouring columns of a strip of unknown length, so that twice as many frames fit.
void HalveStrip(StripColumns& strip) {
  const auto height = static_cast<size_t>(StripHeight);
  const size_t merged = (strip.used + 1) / 2;
  for (size_t c = 0; c < merged; ++c) {
    for (size_t j = 0; j < height; ++j) {
      const uint8_t a = strip.bytes[2 * c * height + j];
      const uint8_t b = 2 * c + 1 < strip.used ? strip.bytes[(2 * c + 1) * height + j] : a;
      strip.bytes[c * height + j] = Brighter(a, b);
    }
  }
  std::fill(strip.bytes.begin() + static_cast<ptrdiff_t>(merged * height), strip.bytes.end(), 0);
  strip.used = merged;
  strip.frames_per_column *= 2;
}

// A reason in the render's words: the file and what went wrong.
std::string CannotWrite(const std::string& path, int failure) {
  return "cannot write '" + path + "': " + std::strerror(failure);
}

// Holds the signals that ask the process to end while files are saved, so that each file is
// in place or removed before the process ends.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &before_);
  }
  ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

// Writes a strip of `width` columns, `rows` row by row, into `file`, a fresh file beside `path`.
bool WriteStripFile(pc::WholeFile& file, const std::string& path, size_t width, const uint8_t* rows,
                    std::string& error) {
  if (!file.Begin(FolderOf(path))) {
    error = "cannot write into the folder of '" + path + "': " + std::strerror(file.failure());
    return false;
  }
  file.KeepModeOf(path);
  if (!pc::WritePalettePngFile(file, static_cast<int>(width), StripHeight, rows)) {
    error = CannotWrite(path, file.failure());
    return false;
  }
  return true;
}

// Writes the tile in hand, its columns so far, into `file`, a fresh file beside `path`.
bool WriteTile(pc::WholeFile& file, const std::string& path, std::string& error) {
  StripColumns& strip = run.strip;
  const auto height = static_cast<size_t>(StripHeight);
  strip.rows.resize(strip.used * height);
  for (size_t c = 0; c < strip.used; ++c) {
    for (size_t j = 0; j < height; ++j)
      strip.rows[j * strip.used + c] = strip.bytes[c * height + j];
  }
  return WriteStripFile(file, path, strip.used, strip.rows.data(), error);
}

// A full tile goes into its place at once, and the next one begins; a tile that cannot be
// saved ends the render with one line (the tiles before it stay in place).
void SaveFullTile() {
  StripColumns& strip = run.strip;
  const uint64_t tile = strip.tiles_saved + 1;
  const std::string path = run.strip_name.Of(tile);
  std::string error;
  {
    const StopSignalsHeld held;
    // A file-size limit shows as a write error, which the saving reports, not as a signal.
    signal(SIGXFSZ, SIG_IGN);
    bool usage = false;
    error = CheckStripFilesTo(tile, usage);
    pc::WholeFile file;
    if (error.empty() && WriteTile(file, path, error) && !file.Replace(path)) {
      error = CannotWrite(path, file.failure());
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "ombravel: %s\n", error.c_str());
    pc::ExitProgram(2);
  }
  ++strip.tiles_saved;
  strip.used = 0;
}

// The waterfall's newest column as the frame left it goes into the strip's column (or
// columns) for the frame; rows that the size in force does not draw are colour 0.
void TakeStripColumn(int frame) {
  StripColumns& strip = run.strip;
  if (run.strip_path.empty()) return;
  const auto f = static_cast<uint64_t>(frame - 1);
  uint64_t first = 0;
  uint64_t last = 0;
  if (strip.width > 0) {
    // Frame f covers the columns c with floor(c F / W) = f, or lies in column floor(f W / F).
    first = f * strip.width / strip.frames;
    last = strip.width > strip.frames
               ? ((f + 1) * strip.width + strip.frames - 1) / strip.frames - 1
               : first;
    last = std::max(first, std::min<uint64_t>(last, strip.width - 1));
  } else if (strip.tiles) {
    first = last = strip.used;
  } else {
    while (f / strip.frames_per_column >= strip.room) HalveStrip(strip);
    first = last = f / strip.frames_per_column;
  }
  const WaterfallColumnRows rows = DrawnColumnRows(analyzer.Spectral);
  const pc::Vga& vga = pc::TheVga();
  const auto height = static_cast<size_t>(StripHeight);
  for (auto c = static_cast<size_t>(first); c <= static_cast<size_t>(last); ++c) {
    uint8_t* column = strip.bytes.data() + c * height;
    const bool fresh = c >= strip.used;
    for (int j = 0; j < StripHeight; ++j) {
      const int y = StripTopRow + j;
      const bool drawn = y >= rows.top && y <= rows.bottom;
      const uint8_t colour = drawn ? pc::PixelAt(vga, NewestColumn, y) : 0;
      column[j] = fresh ? colour : Brighter(column[j], colour);
    }
  }
  strip.used = std::max<size_t>(strip.used, static_cast<size_t>(last + 1));
  if (strip.tiles && strip.used == strip.room) SaveFullTile();
}

void ShowProgress(int frame, bool last) {
  if (!run.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - run.progress_shown < ProgressInterval) return;
  run.progress_shown = now;
  const double at = frame / double{FramesPerSecond};
  if (run.length_open) {
    std::fprintf(stderr, "\rombravel render: %.1f s (to the stream's end)", at);
  } else {
    const double spent = std::chrono::duration<double>(now - run.started).count();
    const double left = frame > 0 ? spent * (run.frames - frame) / frame : 0.0;
    std::fprintf(stderr, "\rombravel render: %.1f of %.1f s, %.0f s left  ", at,
                 run.frames / double{FramesPerSecond}, std::max(0.0, left));
  }
  if (last) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The strip as saved: `done` frames of the run, row by row.
std::vector<uint8_t> StripRows(int done, size_t& width) {
  const StripColumns& strip = run.strip;
  const auto height = static_cast<size_t>(StripHeight);
  std::vector<uint8_t> rows;
  if (strip.width > 0) {
    // A run that Esc ended early keeps the columns that its frames reached.
    width = done >= run.frames ? strip.width : strip.used;
    rows.resize(width * height);
    for (size_t c = 0; c < width; ++c) {
      for (size_t j = 0; j < height; ++j) rows[j * width + c] = strip.bytes[c * height + j];
    }
    return rows;
  }
  // A run whose length was unknown: its kept columns, mapped onto the width it would have had.
  const auto frames = static_cast<uint64_t>(std::max(done, 1));
  width = static_cast<size_t>(run.strip.room == DefaultStripColumns
                                  ? std::min<uint64_t>(frames, DefaultStripColumns)
                                  : std::min<uint64_t>(run.strip.room, frames));
  rows.assign(width * height, 0);
  std::vector<bool> c_fresh(width, true);
  for (size_t k = 0; k < strip.used; ++k) {
    const uint64_t from = k * strip.frames_per_column;
    const uint64_t to = std::min(frames, (k + 1) * strip.frames_per_column) - 1;
    if (from >= frames) break;
    const auto c_from = static_cast<size_t>(from * width / frames);
    const auto c_to = static_cast<size_t>(to * width / frames);
    for (size_t c = c_from; c <= c_to; ++c) {
      for (size_t j = 0; j < height; ++j) {
        const uint8_t kept = strip.bytes[k * height + j];
        uint8_t& cell = rows[j * width + c];
        cell = c_fresh[c] ? kept : Brighter(cell, kept);
      }
      c_fresh[c] = false;
    }
  }
  return rows;
}

// ---- Saving ----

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
  // The strip, or its last tile (the rest of the run, when there is any).
  std::string strip_file;
  const StripColumns& columns = run.strip;
  if (!run.strip_path.empty() && (!columns.tiles || columns.used > 0 || columns.tiles_saved == 0)) {
    strip_file = run.strip_name.Of(columns.tiles_saved + 1);
    if (columns.tiles) {
      bool usage = false;
      error = CheckStripFilesTo(columns.tiles_saved + 1, usage);
      if (!error.empty() || !WriteTile(strip, strip_file, error)) return false;
    } else {
      size_t width = 0;
      const std::vector<uint8_t> rows = StripRows(done, width);
      if (!WriteStripFile(strip, strip_file, width, rows.data(), error)) return false;
    }
  }
  if (!image.Replace(run.out)) {
    error = CannotWrite(run.out, image.failure());
    return false;
  }
  if (!strip_file.empty() && !strip.Replace(strip_file)) {
    error = CannotWrite(strip_file, strip.failure());
    return false;
  }
  return true;
}

// Saves the outputs after `done` frames and ends the program. A signal that asks the process to
// end waits until the files are in place or removed.
[[noreturn]] void Finish(int done) {
#if defined(OMBRAVEL_TRANSFORMS_AHEAD)
  StopTransformsAhead();
#endif
  ShowProgress(done, true);
  std::string error;
  bool saved = false;
  {
    const StopSignalsHeld held;
    // A file-size limit shows as a write error, which the saving reports, not as a signal.
    signal(SIGXFSZ, SIG_IGN);
    saved = SaveOutputs(done, error);
  }
  if (!saved) {
    std::fprintf(stderr, "ombravel: %s\n", error.c_str());
    pc::ExitProgram(2);
  }
  pc::ExitProgram(0);
}

void OnFrameEnd(int frame) {
  TakeStripColumn(frame);
  // Feeding the next frame finds a stream's end, which may make this frame the last.
  if (frame < run.frames) FeedUpTo(frame + 1);
  if (frame >= run.frames) Finish(frame);
#if defined(OMBRAVEL_TRANSFORMS_AHEAD)
  DrawingFrame(frame + 1);
  ReadAhead(frame + 1);
#endif
  ShowProgress(frame, false);
}

// A wait for a stream's data ends at a Ctrl-C (the analyzer acts on it as on Ctrl-Break).
bool StreamWaitEnds() {
  return pc::TakeInterrupt() || pc::TheKeyboard().break_flag;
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
#if defined(OMBRAVEL_TRANSFORMS_AHEAD)
  AheadMode ahead_mode = AheadMode::On;
  if (const char* ahead_error = nullptr; !ReadAheadMode(ahead_mode, ahead_error)) {
    return fail(ahead_error);
  }
#endif
  run.out = options.out;
  run.strip_path = options.strip;
  run.strip_name = options.strip_name;
  // The strip's file (or its first tile) checked against the picture, and as a place to save;
  // then both against the source, once it is known, and a strip's further tiles when the run's
  // length is known.
  const auto check_strip_to = [&](uint64_t last) {
    bool usage = false;
    const std::string fault = CheckStripFilesTo(last, usage);
    if (fault.empty()) return 0;
    return usage ? UsageError(Command::Render, fault) : fail(fault);
  };
  if (!options.strip.empty() && SameFile(options.out, run.strip_name.Of(1))) {
    return check_strip_to(1);
  }
  if (!CheckOutput(options.out, error)) return fail(error);
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(options.source, error);
  if (!parsed) return fail("--source: " + error);
  // The picture would replace the recording it was made of.
  if (parsed->kind == signals::SignalKind::File) {
    if (SameFile(options.out, parsed->path)) {
      return UsageError(Command::Render,
                        "--out '" + options.out + "' is the source file; choose another name");
    }
    run.source_path = parsed->path;
  }
  if (!options.strip.empty()) {
    if (const int code = check_strip_to(1); code != 0) return code;
  }
  if (parsed->kind == signals::SignalKind::Capture) {
    return fail(
        "--source: render runs faster than real time and cannot take live input; "
        "record it to a file first");
  }
  signals::SetStreamWaitCheck(StreamWaitEnds);
  run.source = signals::MakeSource(*parsed, HostSampleRateHz, options.loop, error);
  if (!run.source) return fail("--source: " + error);
  run.source_name = parsed->path == "-" ? "standard input" : "'" + parsed->path + "'";
  run.progress = isatty(STDERR_FILENO) != 0;
  run.started = std::chrono::steady_clock::now();

  // --start in whole frames; the record is as a feed from the signal's start would have left
  // it, so that frame N shows what a render from the start shows at start + N.
  run.start_frame = options.start ? static_cast<uint64_t>(std::llround(
                                        *options.start * static_cast<double>(FramesPerSecond)))
                                  : 0;
  const double end = run.source->EndSeconds();
  if (std::isfinite(end)) {
    run.end_sample =
        static_cast<uint64_t>(std::llround(end * static_cast<double>(RenderSampleRate)));
    if (run.end_sample == 0) return fail("--source: " + run.source_name + " holds no sound");
    if (run.start_frame * RenderSampleRate / FramesPerSecond >= run.end_sample) {
      return fail("--start: " + run.source_name + " ends at " + signals::FormatDecimal(end, 2) +
                  " s, before the start");
    }
  }
  run.seconds_given = options.seconds.has_value();
  run.length_open = !run.seconds_given && run.source->EndPending();
  if (options.seconds) {
    // Whole frames (a hair of rounding is no frame of its own).
    run.frames = std::max(1, static_cast<int>(std::ceil(
                                 *options.seconds * static_cast<double>(FramesPerSecond) - 1e-6)));
  } else if (std::isfinite(end)) {
    run.frames = FramesHolding(run.end_sample);
  } else if (run.length_open) {
    run.frames = std::numeric_limits<int>::max();
  } else {
    run.frames = static_cast<int>(DefaultSeconds * FramesPerSecond);
  }
  const uint64_t wanted =
      (run.start_frame + static_cast<uint64_t>(run.frames)) * RenderSampleRate / FramesPerSecond;
  if (run.seconds_given && run.end_sample < wanted) {
    std::fprintf(stderr,
                 "ombravel: %s ends at %s s, before the %s s asked for; the picture holds its "
                 "last moments\n",
                 run.source_name.c_str(), signals::FormatDecimal(end, 2).c_str(),
                 signals::FormatDecimal(*options.seconds, 3).c_str());
  }
  run.kind = EndsWithNoCase(options.out, ".pcx") ? ImageKind::Pcx : ImageKind::Png;
  if (run.strip_name.tiles) {
    StripColumns& strip = run.strip;
    strip.tiles = true;
    strip.room = TileColumns;
    strip.bytes.assign(static_cast<size_t>(StripHeight) * strip.room, 0);
    // A run of known length has its tiles' names checked now; a stream's, as they come.
    if (!run.length_open) {
      const uint64_t tiles = (static_cast<uint64_t>(run.frames) + TileColumns - 1) / TileColumns;
      if (const int code = check_strip_to(tiles); code != 0) return code;
    }
  } else if (!run.strip_path.empty()) {
    StripColumns& strip = run.strip;
    if (run.length_open) {
      strip.room = options.strip_width > 0 ? options.strip_width : DefaultStripColumns;
    } else {
      strip.frames = static_cast<uint64_t>(run.frames);
      strip.width =
          options.strip_width > 0
              ? options.strip_width
              : static_cast<size_t>(std::min<uint64_t>(strip.frames, DefaultStripColumns));
      if (options.strip_width == 0 && strip.frames > DefaultStripColumns) {
        std::fprintf(stderr,
                     "ombravel: the strip of %d frames is drawn in %zu columns, each the "
                     "brightest of the frames it covers (--strip-width W chooses the width; "
                     "--strip-tiles keeps a column a frame, in tiles)\n",
                     run.frames, DefaultStripColumns);
      }
    }
    strip.bytes.assign(static_cast<size_t>(StripHeight) * std::max(strip.width, strip.room), 0);
  }

  // The signal before the start: the source moves on to one ring's worth before it (a sound
  // file by a seek), and that ring's worth goes into the record unseen, with the positions
  // that a feed from the signal's start would have reached, as a live analyzer would see it.
  const uint64_t start_sample = run.start_frame * RenderSampleRate / FramesPerSecond;
  constexpr uint64_t RingWorth = host_record::SpectrumRingSize;
  if (start_sample > RingWorth) {
    const uint64_t skip = start_sample - RingWorth;
    run.fed = run.source->Skip(skip);
    if (run.fed < skip) TakeStreamEnd();
    run.record = SilentRecordAt(run.fed);
  }
  FeedTo(start_sample);
  if (run.fed < start_sample) {
    return fail("--start: " + run.source_name + " ended at " +
                signals::FormatDecimal(static_cast<double>(run.fed) / RenderSampleRate, 2) +
                " s, before the start");
  }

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
#if defined(OMBRAVEL_TRANSFORMS_AHEAD)
  StartTransformsAhead(ahead_mode, run.record, 1);
  ReadAhead(1);
#endif
  // The analyzer's folder is the current one, where an F11 of the key script saves, as with
  // `ombravel analyze`.
  std::string program = "analyzer";
  std::string token(LaunchToken);
  char* argv[] = {program.data(), token.data(), nullptr};
  RunAnalyzer(analyzer, 2, argv);
  Finish(pc::FrameNumber());
}

}  // namespace host
