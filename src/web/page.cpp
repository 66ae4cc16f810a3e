// The web page's host: the analyzer's own code in the browser, on the stand-in PC with the web
// backend, and the host that feeds it, in one program that the page starts with a command line.
//
//   live SIGNAL     the interactive analyzer (the launch token), its record in this program's
//                   memory, filled in real time from SIGNAL (a generator word, `capture` for the
//                   microphone, `file:PATH` for a sound that the page has decoded); as
//                   `ombravel analyze` fills its record: a ring's worth at once, then as the
//                   samples fall due on the clock.
//   render ARGS     `ombravel render ARGS`, the same code: the analyzer in lock-step with its
//                   host, headless, as fast as the browser goes; the outputs in the page's file
//                   system, where the page takes them.
//
// F11 saves its screenshots into the page's file system (/shots/OMBRA001.PCX, ...) through
// the analyzer's own writer; at the end of the next frame the page is given each new one to
// download. The page's PNG button asks for the screen as the snapshots write it.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "analyzer/launch_token.h"
#include "host/commands.h"
#include "host/host_record_writer.h"
#include "pc/bios/host_record.h"
#include "pc/machine/machine.h"
#include "pc/machine/snapshot.h"
#include "signal/signals.h"

namespace {

// The analyzer's program folder, where F11 saves.
constexpr const char* ProgramPath = "/shots/analyzer";
constexpr const char* ShotFolder = "/shots/";
constexpr int MostShots = 999;

EM_JS(void, PageScreenshotSaved, (const char* path, const char* name),
      { Module.ombravelScreenshot(UTF8ToString(path), UTF8ToString(name)); });

struct PageHost {
  std::unique_ptr<signals::SignalSource> source;
  host::HostRecord record = host::SilentRecord();
  uint64_t fed = 0;                  // samples put into the record
  uint64_t first = 0;                // the ring's worth put in at the start
  uint64_t end_sample = UINT64_MAX;  // where the signal ends (a file that is not looped)
  double start_ms = -1;              // the clock at the first frame's end
  bool said_end = false;
  int next_shot = 1;  // the screenshot of the series that the page has not been given yet
};

PageHost page;
Analyzer analyzer;

void FeedUpTo(uint64_t due) {
  due = std::min(due, page.end_sample);
  uint8_t chunk[256];
  while (page.fed < due) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(due - page.fed, sizeof chunk));
    page.source->Next(chunk, count);
    for (size_t i = 0; i < count; ++i) host::PutSample(page.record, chunk[i]);
    page.fed += count;
  }
  if (!page.said_end && page.fed >= page.end_sample) {
    page.said_end = true;
    std::fprintf(stderr, "the sound ended after %.1f s; the picture holds its last moments\n",
                 static_cast<double>(page.end_sample) / host::HostSampleRateHz);
  }
}

// The samples that have fallen due on the clock since the start.
void FeedToNow() {
  const double now = emscripten_get_now();
  if (page.start_ms < 0) page.start_ms = now;
  const double elapsed = (now - page.start_ms) / 1000.0;
  FeedUpTo(page.first + static_cast<uint64_t>(elapsed * host::HostSampleRateHz));
}

// Each screenshot that F11 has saved since the last look goes to the page.
void OfferScreenshots() {
  while (page.next_shot <= MostShots) {
    char name[16];
    std::snprintf(name, sizeof name, "OMBRA%03d.PCX", page.next_shot);
    const std::string path = std::string(ShotFolder) + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return;
    PageScreenshotSaved(path.c_str(), name);
    ++page.next_shot;
  }
}

void OnFrameEnd(int) {
  FeedToNow();
  OfferScreenshots();
}

int Live(const std::string& text) {
  std::string error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(text, error);
  if (parsed) page.source = signals::MakeSource(*parsed, host::HostSampleRateHz, false, error);
  if (!page.source) {
    std::fprintf(stderr, "source: %s\n", error.c_str());
    return 2;
  }
  const std::string note = signals::AliasNote(*parsed, host::HostSampleRateHz);
  if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  const double end = page.source->EndSeconds() * host::HostSampleRateHz;
  if (std::isfinite(end)) page.end_sample = static_cast<uint64_t>(std::max(0.0, std::floor(end)));
  setenv("OMBRAVEL_DISPLAY", "web", 1);
  pc::StartMachine(pc::ProgramKind::Analyzer);
  pc::UseHostRecordMemory(page.record.bytes.data());
  pc::SetFrameHook(OnFrameEnd);
  FeedUpTo(host_record::SpectrumRingSize);
  page.first = page.fed;
  std::string program = ProgramPath;
  std::string token(LaunchToken);
  char* argv[] = {program.data(), token.data(), nullptr};
  pc::ExitProgram(RunAnalyzer(analyzer, 2, argv));
}

}  // namespace

// The page's signal field, file chooser and microphone button: from now on the record is fed
// from `text` (a SIGNAL word), as if the host had been started with it; 1 when it could be made,
// else 0 with one line on stderr, and the signal in hand goes on.
extern "C" EMSCRIPTEN_KEEPALIVE int ombravel_change_source(const char* text) {
  std::string error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(text, error);
  std::unique_ptr<signals::SignalSource> source;
  if (parsed) source = signals::MakeSource(*parsed, host::HostSampleRateHz, false, error);
  if (!source) {
    std::fprintf(stderr, "source: %s\n", error.c_str());
    return 0;
  }
  const std::string note = signals::AliasNote(*parsed, host::HostSampleRateHz);
  if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  page.source = std::move(source);
  const double end = page.source->EndSeconds() * host::HostSampleRateHz;
  page.end_sample =
      std::isfinite(end) ? static_cast<uint64_t>(std::max(0.0, std::floor(end))) : UINT64_MAX;
  page.fed = 0;
  page.first = 0;
  page.start_ms = emscripten_get_now();
  page.said_end = false;
  return 1;
}

// The page's PNG button: the screen as a snapshot writes it, at `path`; 1 when it was written.
extern "C" EMSCRIPTEN_KEEPALIVE int ombravel_save_png(const char* path) {
  std::string error;
  if (pc::WritePngSnapshot(path, error)) return 1;
  std::fprintf(stderr, "%s\n", error.c_str());
  return 0;
}

int main(int argc, char** argv) {
  // The files that the program makes get the modes of a desktop user's (emscripten's own
  // process starts with every permission masked).
  umask(022);
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (args.size() == 2 && args[0] == "live") return Live(args[1]);
  if (!args.empty() && args[0] == "render") {
    return host::Render(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  std::fprintf(stderr, "the page starts 'live SIGNAL' or 'render OPTIONS'\n");
  return 2;
}
