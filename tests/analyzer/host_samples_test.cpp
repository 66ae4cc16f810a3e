// The copies of the host's two rings into SampleWindow: where each window starts, what the
// masks keep of the position words, what the scope copy leaves alone, a record that shrinks
// under the analyzer, and the record's errors as the user meets them.
#include "analyzer/host_samples.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "analyzer_test_util.h"
#include "pc/bios/host_record.h"

namespace {

using namespace analyzer_test;

// Ring contents that tell the slots apart: neighbouring slots differ, slots 256 and 512 apart
// differ, and no scope value equals the spectrum value of the same slot.
uint8_t ScopeSlotValue(int slot) {
  return static_cast<uint8_t>((slot * 3 + 1) % 253);
}
uint8_t SpectrumSlotValue(int slot) {
  return static_cast<uint8_t>(slot % 251 + 2);
}

RecordContent Numbered(uint16_t scope_pos, uint16_t spectrum_pos, uint8_t host_byte = 0) {
  RecordContent c;
  c.scope_pos = scope_pos;
  c.scope = ScopeSlotValue;
  c.host_byte = host_byte;
  c.spectrum_pos = spectrum_pos;
  c.spectrum = SpectrumSlotValue;
  return c;
}

// Opens the record at `path` as the analyzer does at start.
void UseRecord(const std::string& path) {
  ASSERT_EQ(setenv("OMBRAVEL_HOST_BUFFER", path.c_str(), 1), 0);
  pc::OpenHostRecord();
}

class HostSamples : public testing::Test {
 protected:
  void TearDown() override { unsetenv("OMBRAVEL_HOST_BUFFER"); }
  TempDir dir;
};

struct PositionCase {
  const char* name;
  uint16_t scope_pos, spectrum_pos;
  int scope_first, spectrum_first;  // the slots that the windows start at
  uint8_t host_byte;
};

TEST_F(HostSamples, EachWindowStartsAtTheMaskedPositionAndWraps) {
  const PositionCase cases[] = {
      {"both positions 0: storage order", 0, 0, 0, 0, 0x00},
      {"ScopePos 600 starts at slot 88", 600, 5, 88, 5, 0x00},
      {"SpectrumPos FFFFh starts at slot 1023", 1, 0xFFFF, 1, 1023, 0x00},
      {"ScopePos FFFFh starts at slot 511", 0xFFFF, 1024 + 7, 511, 7, 0x00},
      {"high bytes count (little-endian words)", 0x0102, 0x0203, 258, 515, 0x00},
      {"the host's byte at 514 is FFh", 600, 0xFFFF, 88, 1023, 0xFF},
      {"the host's byte at 514 is 80h", 0, 0, 0, 0, 0x80},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    UseRecord(WriteRecord(dir, Numbered(c.scope_pos, c.spectrum_pos, c.host_byte)));
    SampleWindowArray window{};
    CopySpectrumSamples(window);
    for (int k = 0; k < 1024; ++k) {
      ASSERT_EQ(window[static_cast<size_t>(k)], SpectrumSlotValue((c.spectrum_first + k) % 1024))
          << "spectrum window index " << k;
    }
    CopyScopeSamples(window);
    for (int k = 0; k < 512; ++k) {
      ASSERT_EQ(window[static_cast<size_t>(k)], ScopeSlotValue((c.scope_first + k) % 512))
          << "scope window index " << k;
    }
    // The scope copy leaves the second half as the spectrum copy put it there.
    for (int k = 512; k < 1024; ++k) {
      ASSERT_EQ(window[static_cast<size_t>(k)], SpectrumSlotValue((c.spectrum_first + k) % 1024))
          << "second half index " << k;
    }
  }
}

TEST_F(HostSamples, ScopeCopyLeavesTheSecondHalfAlone) {
  UseRecord(WriteRecord(dir, Numbered(3, 4)));
  SampleWindowArray window{};
  window.fill(0xA5);
  CopyScopeSamples(window);
  EXPECT_EQ(window[0], ScopeSlotValue(3));
  EXPECT_EQ(window[511], ScopeSlotValue(2));
  for (size_t k = 512; k < 1024; ++k) ASSERT_EQ(window[k], 0xA5) << k;
}

TEST_F(HostSamples, EveryCopyReadsTheRecordAfresh) {
  const std::string path = WriteRecord(dir, Numbered(0, 0));
  UseRecord(path);
  SampleWindowArray window{};
  CopySpectrumSamples(window);
  EXPECT_EQ(window[0], SpectrumSlotValue(0));
  // The host moves on: new positions and new samples, same file.
  RecordContent moved = Numbered(100, 300);
  moved.scope = [](int slot) { return static_cast<uint8_t>(255 - ScopeSlotValue(slot)); };
  testing_support::WriteFile(path, RecordOf(moved));
  CopySpectrumSamples(window);
  CopyScopeSamples(window);
  EXPECT_EQ(window[0], 255 - ScopeSlotValue(100));
  EXPECT_EQ(window[511], 255 - ScopeSlotValue(99));
  EXPECT_EQ(window[512], SpectrumSlotValue(812));
  EXPECT_EQ(window[1023], SpectrumSlotValue(299));
}

struct ShortCase {
  const char* name;
  off_t length;  // what is left of the record after it was opened
};

TEST_F(HostSamples, RecordShortenedAfterOpeningReadsMissingBytesAs128) {
  const ShortCase cases[] = {{"empty", 0},
                             {"one byte", 1},
                             {"the scope ring half there", 300},
                             {"the spectrum position there, its ring partly", 1000},
                             {"the last sample missing", 1540}};
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteRecord(dir, Numbered(0, 0xFFFF));
    UseRecord(path);
    ASSERT_EQ(truncate(path.c_str(), c.length), 0);
    // Every byte at offset `length` and beyond reads as 128, the position words' bytes included.
    auto byte_at = [&](size_t offset, uint8_t value) -> uint8_t {
      return static_cast<off_t>(offset) < c.length ? value : 128;
    };
    const std::vector<unsigned char> full = RecordOf(Numbered(0, 0xFFFF));
    const auto scope_pos = static_cast<uint16_t>(byte_at(0, full[0]) | byte_at(1, full[1]) << 8);
    const auto spectrum_pos =
        static_cast<uint16_t>(byte_at(515, full[515]) | byte_at(516, full[516]) << 8);
    SampleWindowArray window{};
    CopySpectrumSamples(window);
    for (int k = 0; k < 1024; ++k) {
      const size_t at = SpectrumRingAt + static_cast<size_t>((spectrum_pos + k) & 1023);
      ASSERT_EQ(window[static_cast<size_t>(k)], byte_at(at, full[at])) << "spectrum index " << k;
    }
    CopyScopeSamples(window);
    for (int k = 0; k < 512; ++k) {
      const size_t at = ScopeRingAt + static_cast<size_t>((scope_pos + k) & 511);
      ASSERT_EQ(window[static_cast<size_t>(k)], byte_at(at, full[at])) << "scope index " << k;
    }
  }
}

TEST_F(HostSamples, WithoutAHostTheRingsReadAsSilenceWithOneNote) {
  unsetenv("OMBRAVEL_HOST_BUFFER");
  pc::OpenHostRecord();
  SampleWindowArray window{};
  testing::internal::CaptureStderr();
  CopyScopeSamples(window);
  CopySpectrumSamples(window);
  CopyScopeSamples(window);
  const std::string note = testing::internal::GetCapturedStderr();
  for (size_t k = 0; k < 1024; ++k) ASSERT_EQ(window[k], 128) << k;
  EXPECT_NE(note.find("OMBRAVEL_HOST_BUFFER"), std::string::npos) << note;
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
}

// The real program: a record that cannot be used ends it before anything is drawn.
TEST_F(HostSamples, UnusableRecordEndsTheAnalyzerWithExitCode2) {
  struct Case {
    const char* name;
    std::string path;
  };
  testing_support::WriteFile(dir / "short.rec", std::vector<unsigned char>(1540, 128));
  testing_support::WriteFile(dir / "empty.rec", {});
  std::filesystem::create_directory(dir / "folder.rec");
  const Case cases[] = {{"missing", dir / "missing.rec"},
                        {"1540 bytes", dir / "short.rec"},
                        {"empty", dir / "empty.rec"},
                        {"a folder", dir / "folder.rec"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"DEMO"}, std::vector<std::string>{Token()}}) {
      const std::string shot = dir / "f1.png";
      const RunResult r = RunAnalyzerProgram(args, HeadlessEnv(c.path, "1:Esc", "1:" + shot));
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("OMBRAVEL_HOST_BUFFER")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(Exists(shot)) << "a frame ran";
    }
  }
}

TEST_F(HostSamples, RecordOfAtLeast1541BytesIsAccepted) {
  for (size_t size : {size_t{1541}, size_t{4096}}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes = RecordOf(SineRecord());
    bytes.resize(size, 7);
    testing_support::WriteFile(dir / "host.rec", bytes);
    const RunResult r = RunAnalyzerProgram({"DEMO"}, HeadlessEnv(dir / "host.rec"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(HostSamples, DemoWithoutAHostDrawsSilenceAndSaysSoOnce) {
  const std::string shot = dir / "f130.png";
  const RunResult r = RunAnalyzerProgram({"DEMO"}, HeadlessEnv("", "", "130:" + shot));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("OMBRAVEL_HOST_BUFFER"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Silence: the trace is the flat line y = 392 across the scope panel.
  const IndexedImage image = testing_support::ReadPalettePng(shot);
  EXPECT_TRUE(AllOf(image, Box{64, 392, 256, 392}, TraceColour));
  EXPECT_TRUE(AllOf(image, Box{64, 328, 256, 391}, Black));
  EXPECT_TRUE(AllOf(image, Box{64, 393, 256, 456}, Black));
}

}  // namespace
