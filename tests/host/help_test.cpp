// What `ombravel` tells a new user: --help of each command, --version, a usage error's line and
// hint, a run-time error's one line, the note on an aliasing frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "run.h"
#include "version.h"

namespace {

using testing_support::Program;
using testing_support::RunProgram;
using testing_support::TempDir;

// Runs the program with chosen arguments and compares its exit code, standard output and standard
// error with fixed texts. The help tests take two views of the same output: Words folds the layout
// away where only the wording counts, while the raw text serves where columns, indentation or
// whole outputs matter. LineCount counts line ends, so a last line without one is not counted; the
// error tests use it to tell a one-line message from a message with a hint. Each test starts its
// own runs and shares nothing with the others but the constant list of commands.
size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The words of a text with every run of spaces and line ends as one space: what the help says,
// however it is laid out.
std::string Words(const std::string& text) {
  std::string words;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    // A blank is dropped at the start and after another blank, so "a\n   b" becomes "a b". A text
    // that ends in a line end keeps one space at its end.
    if (space && (words.empty() || words.back() == ' ')) continue;
    words += space ? ' ' : c;
  }
  return words;
}

// The width test and the test of the ways to ask for help loop over this list, so a new command is
// covered there once it is added here. The wording test has its own table.
const std::vector<std::string> CommandWords = {"analyze", "meter", "render", "devices"};

TEST(HostHelp, EachCommandSaysWhatItsOptionsSignalsKeysSettingsAndExitCodesAre) {
  const std::vector<std::string> settings = {
      "OMBRAVEL_HOST_BUFFER", "OMBRAVEL_DISPLAY",  "OMBRAVEL_FRAME_HZ", "OMBRAVEL_SCALE",
      "OMBRAVEL_KEYS",        "OMBRAVEL_SNAPSHOT", "OMBRAVEL_BOARD",    "OMBRAVEL_CLOCK"};
  // These are looked up in the folded text, so a phrase of several words must be written with
  // single spaces, even where the help breaks the line inside it.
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
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> must_say;
    // False for the commands whose help is checked for its own phrases only, not for the signal
    // words and the settings.
    bool signals_and_settings;
  };
  const Case cases[] = {
      {{"--help"},
       {"ombravel analyze", "ombravel meter", "ombravel render", "ombravel devices", "--version"},
       true},
      {{"analyze", "--help"},
       {"--source SIGNAL", "--lang NED|ENG|DEU", "--demo", "--loop", "--headless", "--shots DIR",
        "P freeze or run the waterfall", "S freeze or run the oscilloscope",
        "A freeze or run the whole analysis", "F11", "Esc", "Alt+Enter", "Exit codes: 0",
        "255 Ctrl-Break", "128+N",
        "--headless no window: frames follow the host's time, 60 a second"},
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
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const auto r = RunProgram(Program("ombravel"), c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string said = Words(r.out);
    for (const std::string& text : c.must_say) {
      EXPECT_NE(said.find(text), std::string::npos) << text << " in\n" << r.out;
    }
    if (!c.signals_and_settings) continue;
    for (const std::string& text : signal_words) {
      EXPECT_NE(said.find(text), std::string::npos) << text << " in\n" << r.out;
    }
    for (const std::string& name : settings) {
      // Searched in the raw output, because folding would reduce the two spaces of the indent to
      // one and nothing would match. The space after the name keeps a longer name with the same
      // beginning from counting.
      EXPECT_NE(r.out.find("  " + name + " "), std::string::npos) << name << " in\n" << r.out;
    }
  }
}

// An 80-column terminal shows every line of every help whole.
TEST(HostHelp, EveryLineFitsIn79Columns) {
  std::vector<std::vector<std::string>> helps = {{"--help"}};
  for (const std::string& command : CommandWords) helps.push_back({command, "--help"});
  for (const auto& args : helps) {
    SCOPED_TRACE(args.front());
    const auto r = RunProgram(Program("ombravel"), args);
    ASSERT_EQ(r.exit_code, 0);
    // Without this an empty or nearly empty help would pass, as the loop below would have little
    // or nothing to check.
    ASSERT_GT(LineCount(r.out), 5u);
    size_t start = 0;
    // The condition also sets the end of the current line; the next search starts one past it, so
    // blank lines are visited too.
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = r.out.substr(start, end - start);
      EXPECT_LE(line.size(), 79u) << line;
      // A tab is one byte in the length above but can fill up to eight columns on a terminal.
      EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    }
  }
}

// Every way of asking for a command's help gives the same text, and every way of asking for the
// version the project's version, before or after other options.
TEST(HostHelp, HelpAndVersionHoweverAskedFor) {
  const std::string version = "ombravel " + std::string(OmbravelVersion) + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"--vers"}, {"render", "-V"}, {"meter", "--fast", "--version"}}) {
    SCOPED_TRACE(args.back());
    const auto r = RunProgram(Program("ombravel"), args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, version);
  }
  const std::string main_help = RunProgram(Program("ombravel"), {"--help"}).out;
  EXPECT_EQ(RunProgram(Program("ombravel"), {"-h"}).out, main_help);
  EXPECT_EQ(RunProgram(Program("ombravel"), {"help"}).out, main_help);
  for (const std::string& command : CommandWords) {
    SCOPED_TRACE(command);
    const auto help = RunProgram(Program("ombravel"), {command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Rules out a command that is ignored and answered with the general help.
    EXPECT_NE(help.out, main_help);
    // Searching backwards from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(help.out.rfind("usage: ombravel " + command, 0), 0u) << help.out;
    // In "-hV" both help and version are asked for in one word; the help, which comes first, must
    // win.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"help", command}, {command, "-h"}, {command, "--hel"}, {command, "-hV"}}) {
      SCOPED_TRACE(args.front() + " " + args.back());
      const auto r = RunProgram(Program("ombravel"), args);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, help.out);
    }
  }
  const auto unknown = RunProgram(Program("ombravel"), {"help", "analyse"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err.rfind("ombravel: unknown command 'analyse'\n", 0), 0u) << unknown.err;
}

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
    // The exit code is 2 here as for a usage error, so the line count tells the two apart: one
    // line, without the usage hint. Only the start of the message is compared, up to the colon
    // before the reason.
    const auto missing =
        RunProgram(Program("ombravel"), {command, "--source", "file:/nonexistent/a.wav"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err.rfind("ombravel: --source: file: cannot open '/nonexistent/a.wav': ", 0),
              0u)
        << missing.err;
    EXPECT_EQ(LineCount(missing.err), 1u) << missing.err;
  }
  TempDir dir;
  // The folder is named inside a fresh temporary one and never created, so the path is sure to be
  // missing.
  const auto shots =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--shots", dir / "not-there"});
  EXPECT_EQ(shots.exit_code, 2);
  EXPECT_EQ(shots.err, "ombravel: --shots: '" + dir / "not-there" + "' is not a folder\n");
}

TEST(HostHelp, AFrequencyAboveHalfTheRateIsTakenWithANote) {
  // The scripted Esc ends the run. The expected numbers follow from 5550 samples a second: half of
  // that is 2775 Hz, and 4000 Hz folds back to 5550 - 4000 = 1550 Hz.
  const auto r = RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "sine:4000"},
                            {{"OMBRAVEL_KEYS", "2:Esc"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "ombravel: sine: 4000 Hz lies above half the sampling rate (2775 Hz) and will show as "
            "its alias, 1550 Hz\n");
  // Exactly half the rate is the edge case: the note is due only above it, so 2775 Hz must leave
  // standard error empty.
  const auto below =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "sine:2775"},
                 {{"OMBRAVEL_KEYS", "2:Esc"}});
  EXPECT_EQ(below.err, "");
}

}  // namespace
