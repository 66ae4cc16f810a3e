// The stand-in host as a user runs it: `ombravel analyze` starts the analyzer with the launch
// token (and a language code, or DEMO), feeds it a signal and hands back its exit code; what it
// does not understand is a usage error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "png_read.h"
#include "run.h"

namespace {

using testing_support::Program;
using testing_support::ReadPalettePng;
using testing_support::RunProgram;
using testing_support::TempDir;

TEST(OmbravelAnalyze, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"analyse"},
      {"analyze", "--frobnicate"},
      {"analyze", "--lang", "eng"},
      {"analyze", "--lang"},
      {"analyze", "--source", "sine"},
      {"analyze", "--source", "bogus:1"},
      {"analyze", "--board", "ports"},
      {"meter", "--demo"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("(no arguments)") : args.back());
    const auto r = RunProgram(Program("ombravel"), args, {{"OMBRAVEL_DISPLAY", "headless"}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("ombravel: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
}

// Options as GNU tools take them: --name VALUE and --name=VALUE, a name shortened while it stays
// unambiguous, options in any order and the last of a repeated one winning. The source shows in
// the note on an aliasing frequency.
TEST(OmbravelOptions, ValuesAttachedOrSeparateAndNamesShortened) {
  const std::string note = "ombravel: sine: 4000 Hz lies above half the sampling rate";
  const std::vector<std::vector<std::string>> same = {
      {"--headless", "--source", "sine:4000"},
      {"--source=sine:4000", "--headless"},
      {"--head", "--sou=sine:4000"},
      {"--source", "sine:100", "--headless", "--source=sine:4000"},
  };
  for (const auto& options : same) {
    SCOPED_TRACE(options.front() + " " + options.back());
    std::vector<std::string> args{"analyze"};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = RunProgram(Program("ombravel"), args, {{"OMBRAVEL_KEYS", "2:Esc"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind(note, 0), 0u) << r.err;
  }
  // render reads its options with the same reader: both forms make the same picture.
  TempDir dir;
  const auto apart = RunProgram(Program("ombravel"), {"render", "--source", "sine:700", "--seconds",
                                                      "0.2", "--out", dir / "apart.png"});
  const auto joined = RunProgram(Program("ombravel"), {"render", "--source=sine:700", "--sec=0.2",
                                                       "--out=" + dir / "joined.png"});
  ASSERT_EQ(apart.exit_code, 0) << apart.err;
  ASSERT_EQ(joined.exit_code, 0) << joined.err;
  EXPECT_EQ(testing_support::ReadFile(dir / "apart.png"),
            testing_support::ReadFile(dir / "joined.png"));
}

// What the reader refuses: the first line of each usage error.
TEST(OmbravelOptions, WhatIsNotUnderstoodIsNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"analyze", "--demo=yes"}, "--demo takes no value"},
      {{"analyze", "--s", "demo"}, "option '--s' is ambiguous: --source --shots"},
      {{"analyze", "--", "--headless"}, "unexpected argument '--headless'"},
      {{"analyze", "headless"}, "unexpected argument 'headless'"},
      {{"meter", "-x"}, "unknown option '-x'"},
      {{"meter", "--fast", "--demo"}, "unknown option '--demo'"},
      {{"render", "--out"}, "--out needs a value"},
      {{"render", "--out=a.png", "--loop=1"}, "--loop takes no value"},
      {{"devices", "all"}, "unexpected argument 'all'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--", "--help"}, "unknown command '--help'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = RunProgram(Program("ombravel"), c.args, {{"OMBRAVEL_DISPLAY", "headless"}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "ombravel: " + c.line) << r.err;
    EXPECT_NE(r.err.find("\nusage: ombravel "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(OmbravelAnalyze, HelpIsNoError) {
  const auto r = RunProgram(Program("ombravel"), {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("ombravel analyze"), std::string::npos);
}

// The analyzer that the host starts is in the interactive mode (the token is right), reads the
// fed signal (the scope is no flat line), and its exit code comes back.
TEST(OmbravelAnalyze, StartsTheAnalyzerWithTheTokenAndFeedsIt) {
  TempDir dir;
  const std::string picture = dir / "frame3.png";
  const auto r = RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "sine:700"},
                            {{"OMBRAVEL_KEYS", "3:Esc"}, {"OMBRAVEL_SNAPSHOT", "3:" + picture}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("only be invoked"), std::string::npos) << r.out;
  const auto image = ReadPalettePng(picture);
  int lowest = 0, highest = 479;
  for (int y = 328; y <= 456; ++y) {
    for (int x = 64; x <= 256; ++x) {
      if (image.at(x, y) != 14) continue;
      lowest = std::max(lowest, y);
      highest = std::min(highest, y);
    }
  }
  EXPECT_GT(lowest - highest, 60) << "the scope trace should swing with the 700 Hz tone";
}

TEST(OmbravelAnalyze, PassesTheLanguageCodeAndTheExitCode) {
  const auto notice = RunProgram(Program("ombravel"), {"analyze", "--headless", "--lang", "DEU"},
                                 {{"OMBRAVEL_KEYS", "0:a"}});
  EXPECT_EQ(notice.exit_code, 0) << notice.err;
  // Without a key the headless notice waits in vain: the analyzer's exit code 3 comes back.
  const auto waiting =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--lang", "NED"}, {});
  EXPECT_EQ(waiting.exit_code, 3);
  EXPECT_NE(waiting.err.find("no scripted key is left"), std::string::npos) << waiting.err;
  const auto broken = RunProgram(Program("ombravel"), {"analyze", "--headless"},
                                 {{"OMBRAVEL_KEYS", "2:Ctrl+Break"}});
  EXPECT_EQ(broken.exit_code, 255);
}

// What the caller's environment already says of the stand-in does not override the host's own
// settings: every variable that a command sets itself, inherited with a hostile value, and the
// run is the same as without it. A stale record in particular would show silence.
// The commands that open no window and record no sound load none of the libraries of windows
// and sound servers: the dynamic loader names every object it loads (LD_DEBUG=libs).
TEST(OmbravelHost, CommandsWithoutWindowOrSoundLoadNoSdl) {
  TempDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--help"},
      {"render", "--help"},
      {"render", "--source", "sine:1000", "--seconds", "0.2", "--out", dir / "frame.png"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const auto run = RunProgram(Program("ombravel"), args, {{"LD_DEBUG", "libs"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_NE(run.err.find("calling init"), std::string::npos) << "the loader said nothing";
    for (const char* library : {"libSDL2", "libpulse", "libwayland", "libX11", "libdbus",
                                "libasound", "libxkbcommon", "libdecor"}) {
      EXPECT_EQ(run.err.find(library), std::string::npos) << library << " was loaded";
    }
  }
}

TEST(OmbravelHost, ItsOwnSettingsReplaceInheritedOnes) {
  TempDir dir;
  const std::string stale = dir / "stale.rec";
  testing_support::WriteFile(stale, std::vector<unsigned char>(1541, 128));
  const std::map<std::string, std::string> hostile = {
      {"OMBRAVEL_HOST_BUFFER", stale},  {"OMBRAVEL_DISPLAY", "terminal"},
      {"OMBRAVEL_FRAME_HZ", "bogus"},   {"OMBRAVEL_SCALE", "99"},
      {"OMBRAVEL_KEYS", "1:NoSuchKey"}, {"OMBRAVEL_SNAPSHOT", "1:" + dir / "no/such/folder.png"},
      {"OMBRAVEL_BOARD", "isa"},        {"OMBRAVEL_CLOCK", "slow"}};
  const auto with = [&hostile](std::vector<std::string> names,
                               std::map<std::string, std::string> env) {
    for (const std::string& name : names) env[name] = hostile.at(name);
    return env;
  };

  // The analyzer reads the host's record (the scope swings with the tone) and stays headless.
  const std::string frame = dir / "frame.png";
  const auto analyze = RunProgram(
      Program("ombravel"), {"analyze", "--headless", "--source", "sine:700"},
      with({"OMBRAVEL_HOST_BUFFER", "OMBRAVEL_DISPLAY", "OMBRAVEL_BOARD", "OMBRAVEL_CLOCK"},
           {{"OMBRAVEL_KEYS", "3:Esc"}, {"OMBRAVEL_SNAPSHOT", "3:" + frame}}));
  ASSERT_EQ(analyze.exit_code, 0) << analyze.err;
  const auto image = ReadPalettePng(frame);
  std::set<int> rows{400};
  for (int y = 328; y <= 456; ++y) {
    for (int x = 64; x <= 256; ++x) {
      if (image.at(x, y) == 14) rows.insert(y);
    }
  }
  EXPECT_GT(*rows.rbegin() - *rows.begin(), 60)
      << "the scope trace should swing with the 700 Hz tone";

  // The meter measures the host's board, on the host's clock, headless.
  const std::string screen = dir / "meter.txt";
  const auto meter = RunProgram(
      Program("ombravel"), {"meter", "--headless", "--fast", "--source", "sine:1000"},
      with({"OMBRAVEL_BOARD", "OMBRAVEL_CLOCK", "OMBRAVEL_DISPLAY", "OMBRAVEL_HOST_BUFFER"},
           {{"OMBRAVEL_KEYS", "2:a"}, {"OMBRAVEL_SNAPSHOT", "exit:" + screen}}));
  ASSERT_EQ(meter.exit_code, 0) << meter.err;
  const auto text = testing_support::ReadFile(screen);
  EXPECT_NE(std::string(text.begin(), text.end()).find("1000 Herz"), std::string::npos);

  // The render sets everything itself: the same bytes as in a clean environment.
  std::vector<std::string> every;
  for (const auto& [name, value] : hostile) every.push_back(name);
  const std::vector<std::string> render = {"render",    "--source", "sine:1000",
                                           "--seconds", "0.5",      "--out"};
  auto clean_args = render;
  clean_args.push_back(dir / "clean.png");
  auto hostile_args = render;
  hostile_args.push_back(dir / "hostile.png");
  const auto clean = RunProgram(Program("ombravel"), clean_args);
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  const auto rendered = RunProgram(Program("ombravel"), hostile_args, with(every, {}));
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");
  EXPECT_EQ(testing_support::ReadFile(dir / "hostile.png"),
            testing_support::ReadFile(dir / "clean.png"));
}

}  // namespace
