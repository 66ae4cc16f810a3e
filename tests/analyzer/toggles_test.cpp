// The toggles P, S and A on a signal that changes every frame. The whole analyzer runs in this
// process on the headless machine; the host is played by the machine's retrace wait, which the
// waterfall calls once per frame: each call writes a new record, which the copies of the next
// frame read. So while the waterfall runs, every frame shows new samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "analyzer/analyzer.h"
#include "analyzer_test_util.h"
#include "pc/bios/host_record.h"
#include "pc/chips/vga.h"
#include "pc/machine/machine.h"

namespace {

using namespace analyzer_test;

std::string host_path;
int host_writes = 0;

// Record number n: the scope's sine and the spectrum's second tone change their amplitude with
// every record, so that neither the trace nor the bars of one record match the next one's.
RecordContent ChangingRecord(int n) {
  RecordContent c;
  const double scope_amplitude = 40 + 8 * (n % 7);
  const double tone_amplitude = 20 + 5 * (n % 7);
  c.scope = [=](int s) { return ToneSample(s, {{scope_amplitude, 16}}); };
  c.spectrum = [=](int s) { return ToneSample(s, {{60, 32}, {tone_amplitude, 400}}); };
  return c;
}

void HostWritesTheNextRecord() {
  ++host_writes;
  testing_support::WriteFile(host_path, RecordOf(ChangingRecord(host_writes)));
}

struct ToggleCase {
  const char* key;
  bool scope_frozen, spectrum_frozen, waterfall_frozen;
};

// The toggle goes on at the end of frame 3 and off at the end of frame 6.
TEST(AnalyzerToggles, EachToggleFreezesItsPanelsWhileTheOthersGoOn) {
  const ToggleCase cases[] = {
      {"S", true, false, false}, {"s", true, false, false}, {"A", false, true, true},
      {"a", false, true, true},  {"P", false, false, true}, {"p", false, false, true},
  };
  for (const ToggleCase& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    host_path = dir / "host.rec";
    host_writes = 0;
    testing_support::WriteFile(host_path, RecordOf(ChangingRecord(0)));
    std::string snapshots;
    for (int n = 2; n <= 7; ++n) {
      snapshots += std::to_string(n) + ":" + (dir / ("f" + std::to_string(n) + ".png")) + " ";
    }
    const std::string k = c.key;
    setenv("OMBRAVEL_DISPLAY", "headless", 1);
    setenv("OMBRAVEL_HOST_BUFFER", host_path.c_str(), 1);
    setenv("OMBRAVEL_KEYS", ("3:" + k + " 6:" + k + " 8:Esc").c_str(), 1);
    setenv("OMBRAVEL_SNAPSHOT", snapshots.c_str(), 1);
    pc::StartMachine(pc::ProgramKind::Analyzer);
    pc::SetRetraceWait(HostWritesTheNextRecord);
    pc::OpenHostRecord();
    auto analyzer = std::make_unique<Analyzer>();
    std::string program = dir / "analyzer", token = Token();
    char* argv[] = {program.data(), token.data(), nullptr};
    EXPECT_EQ(RunAnalyzer(*analyzer, 2, argv), 0);
    pc::SetRetraceWait(nullptr);
    for (const char* name :
         {"OMBRAVEL_DISPLAY", "OMBRAVEL_HOST_BUFFER", "OMBRAVEL_KEYS", "OMBRAVEL_SNAPSHOT"}) {
      unsetenv(name);
    }

    std::map<int, IndexedImage> f;
    for (int n = 2; n <= 7; ++n) {
      f[n] = testing_support::ReadPalettePng(dir / ("f" + std::to_string(n) + ".png"));
    }
    auto changes = [&](int from, int to, Box box) { return !SameIn(f[from], f[to], box); };
    // Before the toggle every panel shows new samples each frame.
    EXPECT_TRUE(changes(2, 3, ScopeInterior));
    EXPECT_TRUE(changes(2, 3, SpectrumInterior));
    EXPECT_TRUE(changes(2, 3, WaterfallInterior));
    // Frame 4 copies the samples that the host wrote during frame 3.
    EXPECT_EQ(changes(3, 4, ScopeInterior), !c.scope_frozen);
    EXPECT_EQ(changes(3, 4, SpectrumInterior), !c.spectrum_frozen);
    EXPECT_EQ(changes(3, 4, WaterfallInterior), !c.waterfall_frozen);
    // A frozen panel keeps its picture for as long as the toggle is on.
    for (int n : {5, 6}) {
      SCOPED_TRACE(n);
      if (c.scope_frozen) {
        EXPECT_FALSE(changes(4, n, ScopeInterior));
      }
      if (c.spectrum_frozen) {
        EXPECT_FALSE(changes(4, n, SpectrumInterior));
      }
      if (c.waterfall_frozen) {
        EXPECT_FALSE(changes(4, n, WaterfallInterior));
      }
    }
    EXPECT_GT(CountOf(f[6], ScopeInterior, TraceColour), 0) << "frozen, not hidden";
    EXPECT_GT(CountOf(f[6], SpectrumInterior, RisingBarColour), 0) << "frozen, not hidden";
    // Pressed again, the frozen panels run again.
    if (c.scope_frozen) {
      EXPECT_TRUE(changes(6, 7, ScopeInterior));
    }
    if (c.spectrum_frozen) {
      EXPECT_TRUE(changes(6, 7, SpectrumInterior));
    }
    if (c.waterfall_frozen) {
      EXPECT_TRUE(changes(6, 7, WaterfallInterior));
    }
  }
}

}  // namespace
