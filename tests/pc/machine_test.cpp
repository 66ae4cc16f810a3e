// The stand-in PC's configuration as a user meets it: a value that cannot be used ends the
// program with one stderr line naming the variable and exit code 2, before anything is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyzer/launch_token.h"
#include "run.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;

// The variable's name is a literal, but the value is a std::string because some cases join it at
// run time from paths in the test's temporary folder.
struct BadSetting {
  const char* variable;
  std::string value;
};

TEST(MachineConfiguration, UnusableValueEndsWithOneLineAndExitCode2) {
  TempDir dir;
  const std::string record = dir / "host.rec";
  // The same 1541 bytes of 128 that the accepted run below is given, so the record is not what
  // ends the program here.
  testing_support::WriteFile(record, std::vector<unsigned char>(1541, 128));
  const std::string drawn = dir / "f1.png";
  // Names that are found out before anything is drawn, not only at their frame.
  const std::string folder = dir / "folder.png";
  // A folder whose name ends in .png: the path exists and its ending is right, yet it cannot be
  // opened as a file to write.
  std::filesystem::create_directory(folder);
  // 304 characters in one name, more than the 255 bytes that common file systems allow, although
  // the folder around it exists.
  const std::string too_long = dir / (std::string(300, 'a') + ".png");
  // Where a snapshot list opens with the usable entry "1:" + drawn, the bad entry comes after it.
  // A program that acted on entries as it reached them would leave f1.png behind, which the last
  // check of each run looks for.
  const BadSetting cases[] = {
      {"OMBRAVEL_DISPLAY", "wndow"},
      {"OMBRAVEL_DISPLAY", "terminal"},  // the meter's backend, not the analyzer's
      {"OMBRAVEL_KEYS", "0:Foo"},
      {"OMBRAVEL_KEYS", "1:a 2:F13"},
      {"OMBRAVEL_KEYS", "Esc"},
      {"OMBRAVEL_KEYS", "x:Esc"},
      {"OMBRAVEL_SNAPSHOT", "1:" + drawn + " 1:" + (dir / "no-such-folder/a.png")},
      {"OMBRAVEL_SNAPSHOT", "exit:" + (dir / "no-such-folder/deeper/a.txt")},
      {"OMBRAVEL_SNAPSHOT", "1:" + drawn + " 2:" + (dir / "a.bmp")},
      {"OMBRAVEL_SNAPSHOT", "0:" + drawn},
      {"OMBRAVEL_SNAPSHOT", "1:" + drawn + " 2:" + folder},
      {"OMBRAVEL_SNAPSHOT", "1:" + drawn + " exit:" + too_long},
      {"OMBRAVEL_SCALE", "9"},
  };
  // The refusal must not depend on the arguments, so each bad value runs three times: with DEMO,
  // with the launch token and with none.
  const std::vector<std::vector<std::string>> command_lines = {
      {"DEMO"}, {std::string(LaunchToken)}, {}};
  for (const BadSetting& c : cases) {
    for (const std::vector<std::string>& args : command_lines) {
      SCOPED_TRACE(std::string(c.variable) + "=" + c.value + " with " +
                   std::to_string(args.size()) + " arguments");
      std::map<std::string, std::string> env{{"OMBRAVEL_DISPLAY", "headless"},
                                             {"OMBRAVEL_HOST_BUFFER", record},
                                             {"OMBRAVEL_KEYS", "3:Esc"},
                                             {"OMBRAVEL_SNAPSHOT", "1:" + drawn}};
      // Replaces one entry of settings that are otherwise usable, so the bad value is the only
      // reason to stop. OMBRAVEL_SCALE has no entry there and is added.
      env[c.variable] = c.value;
      // All runs share this path, so a picture left by one would be blamed on the next. Removing a
      // file that does not exist is no error.
      std::filesystem::remove(drawn);
      const RunResult r =
          testing_support::RunProgram(testing_support::Program("analyzer"), args, env);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_TRUE(r.err.starts_with(c.variable)) << r.err;
      // One newline, and that newline at the end, together mean exactly one complete line; the
      // count alone would let text follow it.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
      EXPECT_EQ(r.out, "") << "the program went on";
      EXPECT_FALSE(std::filesystem::exists(drawn)) << "a frame was drawn";
    }
  }
}

TEST(MachineConfiguration, UsableValuesAreAccepted) {
  TempDir dir;
  const std::string record = dir / "host.rec";
  testing_support::WriteFile(record, std::vector<unsigned char>(1541, 128));
  // Some values sit just inside the limits that the test above probes from outside: scale 8
  // against the refused 9, F12 against F13. Two keys may share a frame, as p and P do at 0.
  const std::map<std::string, std::string> env{
      {"OMBRAVEL_DISPLAY", "headless"},
      {"OMBRAVEL_HOST_BUFFER", record},
      {"OMBRAVEL_SCALE", "8"},
      {"OMBRAVEL_KEYS",
       "0:p 0:P 1:+ 2:- 3:a 4:a 5:s 6:S 7:Space 8:Enter 9:F1 10:F12 11:Shift+F11 "
       "12:KP+ 13:KP- 14:Up 15:Down 16:Left 17:Right 18:0x1e61 19:Esc"},
      {"OMBRAVEL_SNAPSHOT", "1:" + (dir / "f1.png") + " exit:" + (dir / "end.png")}};
  const RunResult r = testing_support::RunProgram(testing_support::Program("analyzer"),
                                                  {std::string(LaunchToken)}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Checked once the program has ended, since the second picture is asked for at exit.
  EXPECT_TRUE(std::filesystem::exists(dir / "f1.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "end.png"));
}

}  // namespace

// A window that was asked for and cannot be opened is no invisible run: one line naming the
// variable, exit 2.
TEST(MachineConfiguration, AWindowThatCannotOpenEndsWithOneLineAndExitCode2) {
  TempDir dir;
  const std::string record = dir / "host.rec";
  testing_support::WriteFile(record, std::vector<unsigned char>(1541, 128));
  // The display number is one that no X server is expected to serve, and SDL_VIDEODRIVER holds SDL
  // to X11, so it cannot open a window through another driver instead.
  const std::map<std::string, std::string> env{{"OMBRAVEL_HOST_BUFFER", record},
                                               {"OMBRAVEL_DISPLAY", "window"},
                                               {"OMBRAVEL_KEYS", "3:Esc"},
                                               {"DISPLAY", ":65000"},
                                               {"SDL_VIDEODRIVER", "x11"}};
  const RunResult r = testing_support::RunProgram(testing_support::Program("analyzer"),
                                                  {std::string(LaunchToken)}, env);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_TRUE(r.err.starts_with("OMBRAVEL_DISPLAY: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}
