// The analyzer and the meter in a real window: an X server of the test's own (Xvfb, no GPU) with
// a window manager, keys sent with xdotool, the window closed through the manager.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "desktop_util.h"
#include "run.h"

namespace {

using namespace std::chrono_literals;
using desktop_test::Background;
using desktop_test::FindWindow;
using desktop_test::WindowGeometry;
using desktop_test::XServer;
using desktop_test::XTool;
using testing_support::Program;
using testing_support::TempDir;

// The CPU share that the README promises with the waterfall paused or the analysis frozen.
constexpr double PausedCpuLimit = 0.10;

class WindowOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (desktop_test::BuiltWithWindow()) server_ = new XServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!desktop_test::BuiltWithWindow()) GTEST_SKIP() << "built without the window backend";
    ASSERT_TRUE(server_->ok()) << server_->why();
  }
  static std::string Display() { return server_->display(); }
  // `ombravel analyze` in a window on the test's display.
  static std::unique_ptr<Background> Analyzer(std::map<std::string, std::string> env = {},
                                              std::vector<std::string> args = {}) {
    env["DISPLAY"] = Display();
    std::vector<std::string> all{"analyze", "--source", "sine:1000"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<Background>(Program("ombravel"), all, env);
  }
  static void Keys(const std::string& window, const std::string& keys) {
    XTool(Display(), {"/usr/bin/xdotool", "windowactivate", "--sync", window});
    XTool(Display(), {"/usr/bin/xdotool", "key", "--clearmodifiers", keys});
  }
  static XServer* server_;
};

XServer* WindowOnXvfb::server_ = nullptr;

int64_t ModifiedNs(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

TEST_F(WindowOnXvfb, TitleNamesTheKeysAndClosingTheWindowActsAsEsc) {
  auto analyzer = Analyzer();
  const auto window = FindWindow(Display(), "OMBRAVEL", 10s);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  const std::string title = XTool(Display(), {"/usr/bin/xdotool", "getwindowname", *window});
  for (const char* key : {"+/-", "P S A", "freeze", "F11", "Esc", "Alt+Enter"}) {
    EXPECT_NE(title.find(key), std::string::npos) << title;
  }
  XTool(Display(), {"/usr/bin/wmctrl", "-i", "-c", *window});
  EXPECT_EQ(analyzer->Wait(5s), std::optional<int>(0)) << analyzer->Err();
}

// Frames 100 and 100 + N are written as snapshots; their times lie N ticks of the beat apart.
// OMBRAVEL_FRAME_HZ below the display's rate slows the window down; headless it keeps its
// ticks the same way.
TEST_F(WindowOnXvfb, FramesComeOnTheBeatOfTheirTicks) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    double hz;
    int frames;
  };
  const Case cases[] = {
      {"the window's 60 Hz", {}, {}, 60.0, 600},
      {"the window at OMBRAVEL_FRAME_HZ=30", {{"OMBRAVEL_FRAME_HZ", "30"}}, {}, 30.0, 150},
      {"headless at OMBRAVEL_FRAME_HZ=100",
       {{"OMBRAVEL_FRAME_HZ", "100"}},
       {"--headless"},
       100.0,
       600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int last = 100 + c.frames;
    std::map<std::string, std::string> env = c.env;
    env["OMBRAVEL_SNAPSHOT"] =
        "100:" + dir / "a.png" + " " + std::to_string(last) + ":" + dir / "b.png";
    env["OMBRAVEL_KEYS"] = std::to_string(last + 1) + ":Esc";
    auto analyzer = Analyzer(env, c.args);
    ASSERT_EQ(analyzer->Wait(60s), std::optional<int>(0)) << analyzer->Err();
    const double seconds =
        static_cast<double>(ModifiedNs(dir / "b.png") - ModifiedNs(dir / "a.png")) / 1e9;
    const double rate = c.frames / seconds;
    // Under the sanitizers a frame can take longer than a tick: then only the beat's bound holds.
    if (desktop_test::BuiltWithSanitizers()) {
      EXPECT_LT(rate, c.hz * 1.005) << seconds << " s for " << c.frames << " frames";
    } else {
      EXPECT_NEAR(rate, c.hz, c.hz * 0.005) << seconds << " s for " << c.frames << " frames";
    }
  }
}

TEST_F(WindowOnXvfb, PausedOrFrozenTheAnalyzerSpinsNoCore) {
  if (desktop_test::BuiltWithSanitizers()) GTEST_SKIP() << "sanitizers multiply the CPU time";
  for (const char* key : {"p", "a"}) {
    SCOPED_TRACE(key);
    auto host = Analyzer({{"OMBRAVEL_SCALE", "2"}, {"OMBRAVEL_KEYS", std::string("5:") + key}});
    const auto analyzer = host->Child(5s);
    ASSERT_TRUE(analyzer.has_value());
    ASSERT_TRUE(FindWindow(Display(), "OMBRAVEL", 10s).has_value()) << host->Err();
    std::this_thread::sleep_for(1s);
    const double before = desktop_test::CpuSeconds(*analyzer);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const double used = desktop_test::CpuSeconds(*analyzer) - before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(used / wall, PausedCpuLimit) << used << " s of CPU in " << wall << " s";
    host->Signal(SIGINT);
    EXPECT_EQ(host->Wait(5s), std::optional<int>(255)) << host->Err();
  }
}

TEST_F(WindowOnXvfb, AltEnterGoesFullScreenAndBack) {
  auto analyzer = Analyzer({{"OMBRAVEL_SCALE", "1"}});
  const auto window = FindWindow(Display(), "OMBRAVEL", 10s);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  auto size_becomes = [&](int width, int height) {
    for (int i = 0; i < 100; ++i) {
      const auto g = WindowGeometry(Display(), *window);
      if (g.width == width && g.height == height) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(size_becomes(640, 480));
  Keys(*window, "alt+Return");
  EXPECT_TRUE(size_becomes(1920, 1080)) << "full screen covers the X screen";
  Keys(*window, "alt+Return");
  EXPECT_TRUE(size_becomes(640, 480)) << "and gives the window back";
  EXPECT_TRUE(analyzer->Running()) << "Alt+Enter is no key for the analyzer";
  Keys(*window, "Escape");
  EXPECT_EQ(analyzer->Wait(5s), std::optional<int>(0)) << analyzer->Err();
}

TEST_F(WindowOnXvfb, AScaleThatDoesNotFitIsReducedWithANote) {
  auto analyzer = Analyzer({{"OMBRAVEL_SCALE", "3"}});
  const auto window = FindWindow(Display(), "OMBRAVEL", 10s);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  const auto g = WindowGeometry(Display(), *window);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 960);
  analyzer->Signal(SIGINT);
  EXPECT_EQ(analyzer->Wait(5s), std::optional<int>(255));
  const std::string err = analyzer->Err();
  EXPECT_NE(err.find("OMBRAVEL_SCALE: a window at scale 3 does not fit the desktop; it opens at "
                     "scale 2\n"),
            std::string::npos)
      << err;
}

// SIGINT is Ctrl-Break in the window too: the analyzer ends with 255 (through its host), the
// meter with "^C" and 255.
TEST_F(WindowOnXvfb, SigintIsCtrlBreak) {
  auto analyzer = Analyzer();
  ASSERT_TRUE(FindWindow(Display(), "OMBRAVEL analyzer", 10s).has_value()) << analyzer->Err();
  analyzer->Signal(SIGINT);
  EXPECT_EQ(analyzer->Wait(5s), std::optional<int>(255)) << analyzer->Err();

  Background meter(Program("ombravel"), {"meter", "--fast", "--source", "sine:1000"},
                   {{"DISPLAY", Display()}, {"OMBRAVEL_DISPLAY", "window"}});
  ASSERT_TRUE(FindWindow(Display(), "OMBRAVEL frequency meter", 10s).has_value()) << meter.Err();
  meter.Signal(SIGINT);
  EXPECT_EQ(meter.Wait(5s), std::optional<int>(255)) << meter.Err();
  EXPECT_NE(meter.Out().find("^C"), std::string::npos) << meter.Out();
}

}  // namespace
