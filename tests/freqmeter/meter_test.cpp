// The meter's readout, and the program as a user runs it (headless, fast clock): the missing
// board, the readout of the strongest bin, the key that ends it, Ctrl-Break, unusable settings
// and a timer that stops.
#include "freqmeter/meter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "meter_test_util.h"
#include "pc/bios/video_bios.h"
#include "pc/machine/machine.h"
#include "run.h"

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
// Defined just for x86 builds that have the header, since the port-permission probe further down
// needs ioperm; elsewhere the test goes straight to the refusal check.
#define METER_TEST_HAVE_IOPERM 1
#endif

namespace {

using meter_test::BinFrequency;
using meter_test::BoardRateHz;
using meter_test::ReadoutHertz;
using meter_test::ReadoutText;
using testing_support::Program;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

// Serves two checks: with a newline added it is the expected standard output, and padded to 80
// columns it is the expected screen row.
constexpr const char* Message = "The special interface for OMBRAVEL is not detected";
constexpr int Columns = 80;
constexpr int Rows = 25;

// The text must be no longer than 80 characters: the subtraction is unsigned, so a longer text
// would ask for a huge string and throw. A 42-character row gets 38 blanks.
std::string Padded(const std::string& text) {
  return text + std::string(Columns - text.size(), ' ');
}

std::string Blank() {
  return std::string(Columns, ' ');
}

// Row 10 with the readout at columns 32 to 41.
std::string ReadoutRow(const std::string& text) {
  // 32 blanks put the first character at column 32; ten characters of readout end at column 41,
  // and Padded fills the other 38 columns.
  return Padded(std::string(32, ' ') + text);
}

// Splits a snapshot at its newlines. A blank screen row is kept as its blanks, and a final newline
// adds no extra row. An empty file gives no rows, which ExpectScreen reports as a wrong row count.
std::vector<std::string> SnapshotRows(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadFile(path);
  std::vector<std::string> rows;
  std::string row;
  for (unsigned char b : bytes) {
    if (b == '\n') {
      rows.push_back(row);
      row.clear();
    } else {
      row.push_back(static_cast<char>(b));
    }
  }
  // A last row without a newline still counts.
  if (!row.empty()) rows.push_back(row);
  return rows;
}

// Every row blank but those given.
void ExpectScreen(const std::vector<std::string>& rows, const std::map<int, std::string>& shown) {
  // The assertion leaves this function at once on a wrong count, so the loop cannot index past the
  // end; the calling test goes on.
  ASSERT_EQ(rows.size(), static_cast<size_t>(Rows));
  for (int r = 0; r < Rows; ++r) {
    const auto it = shown.find(r);
    EXPECT_EQ(rows[static_cast<size_t>(r)], it == shown.end() ? Blank() : it->second)
        << "row " << r;
  }
}

// Six decimals keep the rounding error below a millionth of a hertz, tiny beside the bin width of
// about 1.355 Hz, so the sine stays at the centre of its bin.
std::string Frequency(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", hz);
  return text;
}

// ---- The readout ----

TEST(Readout, SampleRateFromTheDivisor) {
  // 1193180 / 215 = 5549.67..., rounded.
  EXPECT_EQ(ComputeSampleRate(215), 5550);
}

// Drives ShowFrequency alone, with the peak bin set by hand and no capture, so bins can be tried
// that are hard to hit exactly with a signal.
TEST(Readout, TextAndPlaceOfEachBin) {
  struct Case {
    int16_t bin;
    const char* text;  // from the rules where they name it, else empty: k * 5550 / 4096
  };
  // Worked through for bin 738: 738 * 5550 / 4096 = 999.98, shown as 1000; for bin 1 it is 1.35,
  // shown as 1 behind three blanks.
  const Case cases[] = {
      {1, "   1 Herz "},
      {2, ""},
      {3, ""},
      {737, ""},
      {738, "1000 Herz "},
      {1000, ""},
      {1023, ""},
      {1024, "1388 Herz "},  // 1387.5: the tie goes to the even 1388
      {1025, ""},
      {2047, ""},
      {2048, "2775 Herz "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bin);
    const std::string expected = ReadoutText(ReadoutHertz(c.bin));
    // Where a literal is given it checks the helper's own arithmetic too; the other bins compare
    // the meter with the helper alone.
    if (*c.text != '\0') {
      EXPECT_EQ(expected, c.text);
    }
    pc::BiosSetMode(pc::Mode80x25Colour);
    pc::VideoBios& bios = pc::TheVideoBios();
    // Marks on both sides of the ten readout cells; a readout one cell too wide or out of place
    // would overwrite one of them.
    pc::TextAt(bios, 10, 31) = {'<', 0x07};
    pc::TextAt(bios, 10, 42) = {'>', 0x07};
    auto meter = std::make_unique<FrequencyMeter>();
    // The rounded rate that ComputeSampleRate gives for divisor 215, set directly because no
    // capture runs here.
    meter->SampleRateHz = 5550;
    meter->Spectral.PeakBin = c.bin;
    ShowFrequency(*meter);
    std::string shown;
    for (int column = 32; column < 42; ++column) {
      const pc::TextCell cell = pc::TextAt(bios, 10, column);
      shown.push_back(static_cast<char>(cell.character));
      EXPECT_EQ(cell.attribute, 0x30) << "column " << column;  // black on cyan
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(pc::TextAt(bios, 10, 31).character, '<');
    EXPECT_EQ(pc::TextAt(bios, 10, 42).character, '>');
    // The cursor position matters beyond this test: a later ^C is written from this cell and
    // replaces the readout's trailing blank.
    EXPECT_EQ(bios.cursor_row, 10);
    EXPECT_EQ(bios.cursor_column, 41);  // on the readout's last cell
  }
}

// ---- The program ----

TEST(MeterProgram, MissingBoardLineAndExitZero) {
  const std::map<std::string, std::string> settings[] = {
      {},
      {{"OMBRAVEL_BOARD", "absent"}},
      {{"OMBRAVEL_BOARD", "absent"}, {"OMBRAVEL_CLOCK", "fast"}},
  };
  for (const auto& env : settings) {
    SCOPED_TRACE(env.empty() ? "no board configured" : env.begin()->second);
    TempDir dir;
    std::map<std::string, std::string> all = env;
    // The division binds tighter than the plus, so the path is built first and the "exit:" prefix
    // is put in front of it.
    all["OMBRAVEL_SNAPSHOT"] = "exit:" + dir / "end.txt";
    const RunResult r = RunProgram(Program("freqmeter"), {}, all);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(Message) + "\n");
    EXPECT_EQ(r.err, "");
    ExpectScreen(SnapshotRows(dir / "end.txt"), {{0, Padded(Message)}});
  }
}

struct ReadoutCase {
  const char* name;
  std::string signal;
  std::string expected;
};

// Two rates are in play: the signal is made at the board's 5549.68 Hz, but the readout is computed
// from the rounded 5550. For bin 1024 the sine is at about 1387.42 Hz, while the readout works out
// 1387.5 and shows 1388.
TEST(MeterProgram, ReadoutOfTheStrongestBin) {
  // The board samples at 1193182 / 215 Hz; a sine at the centre of bin k peaks in bin k. The
  // nearest bin to 1000 Hz is 738 (1000 / 1.35490 = 738.06), which reads 999.98, so 1000.
  const long bin_of_1000 = std::lround(1000.0 / (BoardRateHz / 4096.0));
  // Pins the bin that the literal "1000 Herz" case below relies on.
  ASSERT_EQ(bin_of_1000, 738);
  // 440 / 1.3549 = 324.75, so bin 325, whose readout is 325 * 5550 / 4096 = 440.37, shown as 440.
  const long bin_of_440 = std::lround(440.0 / (BoardRateHz / 4096.0));
  const ReadoutCase cases[] = {
      {"a constant: every bin at the floor, bin 1 wins", "const:200", "   1 Herz "},
      {"silence", "silence", "   1 Herz "},
      {"1000 Hz", "sine:1000", ReadoutText(ReadoutHertz(static_cast<int>(bin_of_1000)))},
      {"1000 Hz as the user reads it", "sine:1000", "1000 Herz "},
      {"440 Hz", "sine:440", ReadoutText(ReadoutHertz(static_cast<int>(bin_of_440)))},
      {"bin 2", "sine:" + Frequency(BinFrequency(2)), ReadoutText(ReadoutHertz(2))},
      {"bin 1024: 1387.5 shown as 1388", "sine:" + Frequency(BinFrequency(1024)), "1388 Herz "},
      // Half the sampling rate: every sample lands on the same point of its half cycle, so
      // the samples alternate around 128 and all the power is in bin 2048.
      {"bin 2048: 2775 without a blank in front", "sine:" + Frequency(BinFrequency(2048)) + ":127",
       "2775 Herz "},
      {"a square wave at bin 1500", "square:" + Frequency(BinFrequency(1500)),
       ReadoutText(ReadoutHertz(1500))},
  };
  for (const ReadoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + c.signal + ")");
    TempDir dir;
    // The key and the snapshot are both tied to pass 1, so the program ends after the one pass
    // whose screen is compared.
    const RunResult r = RunProgram(Program("freqmeter"), {},
                                   {{"OMBRAVEL_BOARD", "sim:" + c.signal},
                                    {"OMBRAVEL_DISPLAY", "headless"},
                                    {"OMBRAVEL_CLOCK", "fast"},
                                    {"OMBRAVEL_KEYS", "1:a"},
                                    {"OMBRAVEL_SNAPSHOT", "1:" + dir / "pass1.txt"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ExpectScreen(SnapshotRows(dir / "pass1.txt"), {{10, ReadoutRow(c.expected)}});
  }
}

struct EndCase {
  const char* name;
  std::string keys;
  int last_pass;  // the pass after which the program ends
  int exit_code;
  std::string out;
  std::string row_10;  // of the screen at the end
};

TEST(MeterProgram, KeysAndCtrlBreakEndItAfterAWholePass) {
  const std::string readout = std::string(32, ' ') + "1000 Herz ";
  // "^C" is written at the cursor, which stays on the readout's last cell.
  const std::string broken = std::string(32, ' ') + "1000 Herz^C";
  // A key or break waiting at start still lets pass 1 finish. When both come in the same pass,
  // Ctrl-Break decides the exit code, whichever was scripted first.
  const EndCase cases[] = {
      {"a key waiting at start: one full pass", "0:a", 1, 0, "", readout},
      {"a key after pass 3", "3:a", 3, 0, "", readout},
      {"Esc after pass 2", "2:Esc", 2, 0, "", readout},
      // The console's key test does not see keys that only the enhanced keyboard has.
      {"F11 is no key for the meter", "1:F11 4:a", 4, 0, "", readout},
      {"Ctrl-Break at start", "0:Ctrl+Break", 1, 255, "^C\n", broken},
      {"Ctrl-Break after pass 2", "2:Ctrl+Break", 2, 255, "^C\n", broken},
      {"a key and then Ctrl-Break", "1:a 1:Ctrl+Break", 1, 255, "^C\n", broken},
      {"Ctrl-Break and then a key", "2:Ctrl+Break 2:x", 2, 255, "^C\n", broken},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string snapshots = "exit:" + dir / "end.txt";
    // Asks for one snapshot more than there should be passes. For "3:a" that is pass 4, and the
    // absence of its file below shows that the meter stopped in time.
    for (int pass = 1; pass <= c.last_pass + 1; ++pass) {
      snapshots +=
          " " + std::to_string(pass) + ":" + dir / ("pass" + std::to_string(pass) + ".txt");
    }
    const RunResult r = RunProgram(Program("freqmeter"), {},
                                   {{"OMBRAVEL_BOARD", "sim:sine:1000"},
                                    {"OMBRAVEL_DISPLAY", "headless"},
                                    {"OMBRAVEL_CLOCK", "fast"},
                                    {"OMBRAVEL_KEYS", c.keys},
                                    {"OMBRAVEL_SNAPSHOT", snapshots}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Snapshots of a pass show the plain readout even in the Ctrl-Break cases; the ^C appears only
    // in the snapshot taken at exit.
    for (int pass = 1; pass <= c.last_pass; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      ExpectScreen(SnapshotRows(dir / ("pass" + std::to_string(pass) + ".txt")),
                   {{10, Padded(readout)}});
    }
    EXPECT_FALSE(
        std::filesystem::exists(dir / ("pass" + std::to_string(c.last_pass + 1) + ".txt")));
    ExpectScreen(SnapshotRows(dir / "end.txt"), {{10, Padded(c.row_10)}});
  }
}

// A break waiting at start does not suppress the missing-board line: ^C follows on the next row,
// and the exit code becomes 255 instead of 0.
TEST(MeterProgram, CtrlBreakWithTheBoardMissing) {
  TempDir dir;
  const RunResult r = RunProgram(
      Program("freqmeter"), {},
      {{"OMBRAVEL_KEYS", "0:Ctrl+Break"}, {"OMBRAVEL_SNAPSHOT", "exit:" + dir / "end.txt"}});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, std::string(Message) + "\n^C\n");
  ExpectScreen(SnapshotRows(dir / "end.txt"), {{0, Padded(Message)}, {1, Padded("^C")}});
}

struct SettingCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string variable;
};

// One line on stderr naming the variable, exit code 2, and nothing drawn or written.
void ExpectRefused(const SettingCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  std::map<std::string, std::string> env = c.env;
  // The exit snapshot is requested so that its absence can show that the program ended before it
  // had a screen to save.
  env["OMBRAVEL_SNAPSHOT"] = "exit:" + dir / "end.txt";
  const RunResult r = RunProgram(Program("freqmeter"), {}, env);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // message begins with the variable's name.
  EXPECT_EQ(r.err.rfind(c.variable + ": ", 0), 0u) << r.err;
  // The first newline must be the last character, which means exactly one line. Empty output would
  // pass here, because both sides wrap to the same value, but the check above fails on it.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "end.txt"));
}

TEST(MeterProgram, UnusableSettingsEndBeforeDrawing) {
  // Values are matched exactly, capitals included, and a bad clock is refused even when no board
  // would use it.
  const SettingCase cases[] = {
      {"an unknown board", {{"OMBRAVEL_BOARD", "isa"}}, "OMBRAVEL_BOARD"},
      {"a board word in capitals", {{"OMBRAVEL_BOARD", "ABSENT"}}, "OMBRAVEL_BOARD"},
      {"sim without a signal", {{"OMBRAVEL_BOARD", "sim:"}}, "OMBRAVEL_BOARD"},
      {"sim with an unknown signal", {{"OMBRAVEL_BOARD", "sim:triangle:100"}}, "OMBRAVEL_BOARD"},
      {"sim with a bad frequency", {{"OMBRAVEL_BOARD", "sim:sine:abc"}}, "OMBRAVEL_BOARD"},
      {"sim with a missing file",
       {{"OMBRAVEL_BOARD", "sim:file:/nonexistent/a.wav"}},
       "OMBRAVEL_BOARD"},
      {"an unknown clock",
       {{"OMBRAVEL_BOARD", "sim:sine:1000"}, {"OMBRAVEL_CLOCK", "slow"}},
       "OMBRAVEL_CLOCK"},
      {"an unknown clock with the board absent", {{"OMBRAVEL_CLOCK", "Fast"}}, "OMBRAVEL_CLOCK"},
      // The tests' standard output is a pipe.
      {"the terminal display without a terminal",
       {{"OMBRAVEL_DISPLAY", "terminal"}},
       "OMBRAVEL_DISPLAY"},
  };
  for (const SettingCase& c : cases) ExpectRefused(c);
}

TEST(MeterProgram, RealPortsWithoutTheRightToUseThem) {
#ifdef METER_TEST_HAVE_IOPERM
  // Probes for access to ports 260h to 263h and gives it back at once. If it is granted, the
  // program would not be refused either, so the test is skipped.
  if (ioperm(0x260, 4, 1) == 0) {
    ioperm(0x260, 4, 0);
    GTEST_SKIP() << "this process may use the real I/O ports; the refusal cannot be seen here";
  }
#endif
  ExpectRefused({"ports", {{"OMBRAVEL_BOARD", "ports"}}, "OMBRAVEL_BOARD"});
  // Root is told what is really missing, not to become root.
  const RunResult r = RunProgram(Program("freqmeter"), {}, {{"OMBRAVEL_BOARD", "ports"}});
  // Root gets here when the kernel denies ioperm even to root, or when the probe was not built in.
  if (geteuid() == 0) {
    EXPECT_EQ(r.err.find("need root"), std::string::npos) << r.err;
  }
}

// The command-line flags stand in for the board, display and clock variables that the other tests
// set.
TEST(MeterProgram, OmbravelMeterStartsItOnTheSimulatedBoard) {
  TempDir dir;
  const RunResult r =
      RunProgram(Program("ombravel"), {"meter", "--fast", "--headless", "--source", "sine:1000"},
                 {{"OMBRAVEL_KEYS", "2:a"}, {"OMBRAVEL_SNAPSHOT", "exit:" + dir / "end.txt"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectScreen(SnapshotRows(dir / "end.txt"), {{10, ReadoutRow("1000 Herz ")}});
}

// A bus with the board's port B but a timer whose OUT2 never falls.
class StalledTimerBus : public pc::PortBus {
 public:
  // Port B gives back the last byte written, which gets the meter past detection and into the
  // capture. Counter 2 then answers 80h each time: bit 7 is OUT2, held high.
  uint8_t In(uint16_t port) override {
    if (port == meter_test::PortB) return port_b_;
    if (port == meter_test::Counter2) return 0x80;
    return pc::FloatingBusValue;
  }
  void Out(uint16_t port, uint8_t value) override {
    // Control words and counts are dropped, so nothing the meter writes can make OUT2 fall.
    if (port == meter_test::PortB) port_b_ = value;
  }

 private:
  uint8_t port_b_ = 0;
};

TEST(MeterDeathTest, StalledTimerEndsWithAMessageInsteadOfHanging) {
  // The statement runs in a child process, so the changed environment, the started machine and the
  // installed bus do not reach other tests. Keys are unset so that no scripted key can end the
  // meter first.
  EXPECT_EXIT(
      {
        setenv("OMBRAVEL_DISPLAY", "headless", 1);
        unsetenv("OMBRAVEL_KEYS");
        unsetenv("OMBRAVEL_SNAPSHOT");
        pc::StartMachine(pc::ProgramKind::Meter);
        static StalledTimerBus bus;
        pc::UsePortBus(&bus);
        static FrequencyMeter meter;
        RunMeter(meter);
      },
      testing::ExitedWithCode(2),
      "freqmeter: timer counter 2 stopped: OUT2 stayed high for 100000 status reads");
}

}  // namespace
