// F11's screenshots in the folder where the user is (or that --shots names).
#include <filesystem>

#include "desktop_util.h"
#include "run.h"

namespace {

using testing_support::Program;
using testing_support::TempDir;

// F11 saves OMBRA001.PCX where the user is, or into --shots DIR; nothing lands beside the
// programs.
TEST(ScreenshotPlace, ScreenshotsGoWhereTheUserIsOrWhereShotsSays) {
  TempDir here, there;
  const std::map<std::string, std::string> keys = {{"OMBRAVEL_KEYS", "3:F11 4:Esc"}};
  {
    desktop_test::Background run(Program("ombravel"), {"analyze", "--headless"}, keys,
                                 here.path().string());
    EXPECT_EQ(run.Wait(desktop_test::HangLimit), std::optional<int>(0)) << run.Err();
  }
  EXPECT_TRUE(std::filesystem::exists(here / "OMBRA001.PCX"));
  {
    desktop_test::Background run(Program("ombravel"),
                                 {"analyze", "--headless", "--shots", there.path().string()}, keys,
                                 here.path().string());
    EXPECT_EQ(run.Wait(desktop_test::HangLimit), std::optional<int>(0)) << run.Err();
  }
  EXPECT_TRUE(std::filesystem::exists(there / "OMBRA001.PCX"));
  EXPECT_FALSE(std::filesystem::exists(here / "OMBRA002.PCX"));
  EXPECT_FALSE(std::filesystem::exists(Program("OMBRA001.PCX")));
}

}  // namespace
