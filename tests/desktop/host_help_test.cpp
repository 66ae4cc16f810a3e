// What `ombravel` tells a new user: --help of each command, --version, a usage error's line and
// hint, a run-time error's one line, the note on an aliasing frequency; and F11's screenshots
// in the folder where the user is (or that --shots names).
#include <algorithm>
#include <filesystem>

#include "desktop_util.h"
#include "run.h"
#include "version.h"

namespace {

using testing_support::Program;
using testing_support::RunProgram;
using testing_support::TempDir;

// Counts newline characters, so a last line without its newline is not counted and empty text
// gives 0. A check for one line therefore also demands that the message ends with a newline.
size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each case runs one help command and searches its output for fixed pieces of text. The order of
// the pieces is not checked, and a missing one is reported with the whole output, so one run shows
// every gap.
TEST(HostHelp, EachCommandSaysWhatItsOptionsSignalsKeysSettingsAndExitCodesAre) {
  const std::vector<std::string> settings = {
      "OMBRAVEL_HOST_BUFFER", "OMBRAVEL_DISPLAY",  "OMBRAVEL_FRAME_HZ", "OMBRAVEL_SCALE",
      "OMBRAVEL_KEYS",        "OMBRAVEL_SNAPSHOT", "OMBRAVEL_BOARD",    "OMBRAVEL_CLOCK"};
  const std::vector<std::string> signal_words = {"sine:FREQ[:AMP]",
                                                 "square:FREQ[:AMP]",
                                                 "sweep:F1:F2:SECONDS[:AMP]",
                                                 "noise[:AMP]",
                                                 "const:VALUE",
                                                 "VALUE (0-255)",
                                                 "silence",
                                                 "file:PATH",
                                                 "capture[:DEVICE]",
                                                 "demo",
                                                 "1-127"};
  // `must_say` belongs to one command. The flag adds the two shared lists above, which the render
  // and devices cases leave out.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> must_say;
    bool signals_and_settings;
  };
  const Case cases[] = {
      {{"--help"},
       {"ombravel analyze", "ombravel meter", "ombravel render", "ombravel devices", "--version"},
       true},
      {{"analyze", "--help"},
       {"--source SIGNAL", "--lang NED|ENG|DEU", "--demo", "--loop", "--headless", "--shots DIR",
        "P                     freeze or run the waterfall",
        "S                     freeze or run the oscilloscope",
        "A                     freeze or run the whole analysis", "F11", "Esc", "Alt+Enter",
        "Exit codes: 0", "255 Ctrl-Break", "128+N"},
       true},
      {{"meter", "-h"},
       {"--source SIGNAL", "--board ports", "--fast", "--headless", "any key ends", "Exit codes: 0",
        "255 Ctrl-Break"},
       true},
      {{"render", "--help"},
       {"--out PATH", "--seconds S", "--strip PATH.png", "Exit codes: 0"},
       false},
      {{"devices", "--help"}, {"capture:N", "capture:NAME", "Exit codes: 0"}, false},
  };
  for (const Case& c : cases) {
    // For the case with a single argument, front and back are the same string, so its trace reads
    // "--help --help".
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const auto r = RunProgram(Program("ombravel"), c.args);
    EXPECT_EQ(r.exit_code, 0);
    // Help that was asked for is a result, not an error: it goes to standard output and leaves
    // standard error empty.
    EXPECT_EQ(r.err, "");
    for (const std::string& text : c.must_say) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    }
    if (!c.signals_and_settings) continue;
    for (const std::string& text : signal_words) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    }
    for (const std::string& name : settings) {
      // The two spaces before and the one after ask for the name as an indented entry of its own;
      // a mention inside a sentence, after a single space, does not match.
      EXPECT_NE(r.out.find("  " + name + " "), std::string::npos) << name << " in\n" << r.out;
    }
  }
}

TEST(HostHelp, VersionIsTheProjects) {
  const auto r = RunProgram(Program("ombravel"), {"--version"});
  EXPECT_EQ(r.exit_code, 0);
  // The whole output is compared, final newline included. The number comes from version.h, so a
  // new version needs no change here.
  EXPECT_EQ(r.out, "ombravel " + std::string(OmbravelVersion) + "\n");
}

// Both kinds of error exit with 2; what tells them apart is the hint, a second line that only a
// malformed command line gets.
TEST(HostHelp, AUsageErrorIsOneLineAndAHintARunTimeErrorOneLine) {
  const auto usage = RunProgram(Program("ombravel"), {"analyze", "--frobnicate"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err,
            "ombravel: unknown option '--frobnicate'\n"
            "usage: ombravel analyze [OPTION]... ('ombravel analyze --help' tells more)\n");
  const auto meter = RunProgram(Program("ombravel"), {"meter", "--source", "sine:x"});
  EXPECT_EQ(meter.exit_code, 2);
  EXPECT_EQ(LineCount(meter.err), 2u) << meter.err;
  EXPECT_NE(meter.err.find("'ombravel meter --help'"), std::string::npos) << meter.err;

  for (const std::string command : {"analyze", "meter"}) {
    SCOPED_TRACE(command);
    const auto missing =
        RunProgram(Program("ombravel"), {command, "--source", "file:/nonexistent/a.wav"});
    EXPECT_EQ(missing.exit_code, 2);
    // rfind with position 0 can match only at the start, so this is a prefix test. The reason that
    // follows the last colon is left open.
    EXPECT_EQ(missing.err.rfind("ombravel: --source: file: cannot open '/nonexistent/a.wav': ", 0),
              0u)
        << missing.err;
    EXPECT_EQ(LineCount(missing.err), 1u) << missing.err;
  }
  TempDir dir;
  const auto shots =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--shots", dir / "not-there"});
  EXPECT_EQ(shots.exit_code, 2);
  // The / binds tighter than the +, so the path is joined before the message is put together
  // around it.
  EXPECT_EQ(shots.err, "ombravel: --shots: '" + dir / "not-there" + "' is not a folder\n");
}

// Half the rate is 2775 Hz, so the rate is 5550 Hz and a 4000 Hz sine shows at 5550 - 4000 = 1550
// Hz. The note is no error: the run still ends with 0.
TEST(HostHelp, AFrequencyAboveHalfTheRateIsTakenWithANote) {
  const auto r = RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "sine:4000"},
                            {{"OMBRAVEL_KEYS", "2:Esc"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "ombravel: sine: 4000 Hz lies above half the sampling rate (2775 Hz) and will show as "
            "its alias, 1550 Hz\n");
  // Exactly half the rate is the boundary: 2775 Hz does not lie above it, so no note is due.
  const auto below =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "sine:2775"},
                 {{"OMBRAVEL_KEYS", "2:Esc"}});
  EXPECT_EQ(below.err, "");
}

// F11 saves OMBRA001.PCX where the user is, or into --shots DIR; nothing lands beside the
// programs.
TEST(HostHelp, ScreenshotsGoWhereTheUserIsOrWhereShotsSays) {
  TempDir here, there;
  // F11 comes one frame before Esc, so the picture is asked for before the run ends. Both runs use
  // the same script.
  const std::map<std::string, std::string> keys = {{"OMBRAVEL_KEYS", "3:F11 4:Esc"}};
  {
    desktop_test::Background run(Program("ombravel"), {"analyze", "--headless"}, keys,
                                 here.path().string());
    // Wait gives nullopt for a program that still runs, which is not equal to 0, so a hang fails
    // here as well as a wrong exit code.
    EXPECT_EQ(run.Wait(desktop_test::HangLimit), std::optional<int>(0)) << run.Err();
  }
  EXPECT_TRUE(std::filesystem::exists(here / "OMBRA001.PCX"));
  {
    // This run starts in `here` too, so only --shots can send its picture to `there`.
    desktop_test::Background run(Program("ombravel"),
                                 {"analyze", "--headless", "--shots", there.path().string()}, keys,
                                 here.path().string());
    EXPECT_EQ(run.Wait(desktop_test::HangLimit), std::optional<int>(0)) << run.Err();
  }
  EXPECT_TRUE(std::filesystem::exists(there / "OMBRA001.PCX"));
  // The first run's OMBRA001.PCX still lies in `here`, so the check for a stray second picture
  // looks for the next number.
  EXPECT_FALSE(std::filesystem::exists(here / "OMBRA002.PCX"));
  // Program is used here only to build a path in the programs' own folder.
  EXPECT_FALSE(std::filesystem::exists(Program("OMBRA001.PCX")));
}

}  // namespace

namespace {

// The analyzer is started directly, without the host, so the check and its message are the
// analyzer's own.
TEST(FrameHzSetting, AValueThatCannotBeUsedEndsTheProgramBeforeItDraws) {
  // In turn: no number, below the range, above it, not whole, and a digit followed by the letter
  // O, which a parser that stops at the first bad character would take for 6.
  for (const std::string value : {"abc", "-1", "1001", "60.5", "6O"}) {
    SCOPED_TRACE(value);
    const auto r = RunProgram(Program("analyzer"), {"DEMO"},
                              {{"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_FRAME_HZ", value}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "OMBRAVEL_FRAME_HZ: '" + value +
                         "' is not a whole number from 0 to 1000 (0: no limit)\n");
    EXPECT_EQ(r.out, "");
  }
  // Both ends of the range are accepted. No key script is given, so the demonstration has to end
  // by itself with 0.
  for (const std::string value : {"0", "1000"}) {
    SCOPED_TRACE(value);
    const auto r = RunProgram(Program("analyzer"), {"DEMO"},
                              {{"OMBRAVEL_DISPLAY", "headless"}, {"OMBRAVEL_FRAME_HZ", value}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

}  // namespace
