// The analyzer and the meter in a real window: an X server of the test's own (Xvfb, no GPU) with
// a window manager, keys sent with xdotool, the window closed through the manager.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_util.h"
#include "png_read.h"
#include "run.h"

#ifdef OMBRAVEL_TEST_WINDOW
#include "pc/backends/display_lost.h"
#endif

namespace {

using namespace std::chrono_literals;
using desktop_test::Background;
using desktop_test::FindWindow;
using desktop_test::HangLimit;
using desktop_test::WindowGeometry;
using desktop_test::XServer;
using desktop_test::XTool;
using testing_support::Program;
using testing_support::TempDir;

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

TEST_F(WindowOnXvfb, TitleNamesTheKeysAndClosingTheWindowActsAsEsc) {
  auto analyzer = Analyzer();
  const auto window = FindWindow(Display(), "OMBRAVEL", HangLimit);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  const std::string title = XTool(Display(), {"/usr/bin/xdotool", "getwindowname", *window});
  for (const char* key : {"+/-", "P S A", "freeze", "F11", "Esc", "Alt+Enter"}) {
    EXPECT_NE(title.find(key), std::string::npos) << title;
  }
  XTool(Display(), {"/usr/bin/wmctrl", "-i", "-c", *window});
  EXPECT_EQ(analyzer->Wait(HangLimit), std::optional<int>(0)) << analyzer->Err();
}

// The window's class is the desktop entry's StartupWMClass, so that a taskbar matches them. F11
// leaves the screen as it is, names the saved file in the title for a moment (then the keys come
// back) and in one line on stderr.
TEST_F(WindowOnXvfb, ItsClassIsOmbravelAndF11NamesTheSavedFileInTheTitle) {
  TempDir shots;
  auto analyzer = Analyzer({}, {"--shots", shots.path().string()});
  const auto window = FindWindow(Display(), "OMBRAVEL analyzer", HangLimit);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  EXPECT_EQ(XTool(Display(), {"/usr/bin/xprop", "-id", *window, "WM_CLASS"}),
            "WM_CLASS(STRING) = \"ombravel\", \"ombravel\"");
  std::ifstream entry(std::string(OMBRAVEL_SOURCE_DIR) + "/dist/desktop/ombravel.desktop");
  const std::string entry_text{std::istreambuf_iterator<char>(entry), {}};
  EXPECT_NE(entry_text.find("\nStartupWMClass=ombravel\n"), std::string::npos) << entry_text;

  const auto title = [&] {
    return XTool(Display(), {"/usr/bin/xdotool", "getwindowname", *window});
  };
  const std::string keys_title = title();
  const std::string saved = shots / "OMBRA001.PCX";
  Keys(*window, "F11");
  EXPECT_TRUE(desktop_test::WaitFor([&] {
    return title() == "OMBRAVEL analyzer - saved " + saved;
  })) << title();
  EXPECT_TRUE(std::filesystem::exists(saved));
  // The note goes after two seconds (a generous wait, only a note that stays fails it).
  EXPECT_TRUE(desktop_test::WaitFor([&] { return title() == keys_title; })) << title();
  Keys(*window, "Escape");
  EXPECT_EQ(analyzer->Wait(HangLimit), std::optional<int>(0)) << analyzer->Err();
  EXPECT_EQ(analyzer->Err(), "analyzer: saved " + saved + "\n");
}

// `make run` opens the window when display_probe finds the server.
TEST_F(WindowOnXvfb, TheDisplayProbeFindsTheServer) {
  const auto probe = testing_support::RunProgram(Program("display_probe"), {},
                                                 {{"DISPLAY", Display()}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.err, "");
}

// With no session bus named, the window starts none: libdbus would otherwise launch a bus
// daemon (dbus-launch) for SDL, which outlives the analyzer. A dbus-launch of the test's own,
// first on PATH, notes whether it was run.
TEST_F(WindowOnXvfb, NoSessionBusIsLaunched) {
  TempDir dir;
  const std::string marker = dir / "launched";
  const std::string fake = dir / "dbus-launch";
  const std::string script = "#!/bin/sh\necho \"$@\" >> '" + marker + "'\nexit 1\n";
  testing_support::WriteFile(fake, std::vector<unsigned char>(script.begin(), script.end()));
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  auto analyzer = Analyzer({{"DBUS_SESSION_BUS_ADDRESS", ""},
                            {"XDG_RUNTIME_DIR", dir.path().string()},
                            {"PATH", dir.path().string() + ":" + (path != nullptr ? path : "")}});
  const auto window = FindWindow(Display(), "OMBRAVEL", HangLimit);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  XTool(Display(), {"/usr/bin/wmctrl", "-i", "-c", *window});
  EXPECT_EQ(analyzer->Wait(HangLimit), std::optional<int>(0)) << analyzer->Err();
  EXPECT_FALSE(std::filesystem::exists(marker)) << "dbus-launch was started";
}

// The analyzer on `source` at `scale` on `display`: after 200 live frames and a freeze of
// everything (S and A), what the X server holds is the screen, pixel for pixel; with
// `through_full_screen`, also once the window has gone full screen and back (drawn whole again
// after all those partial frames); with `resized_to` (a width and height), also once the window
// has that size: the picture at the largest whole scale that fits, centred, black around it.
void ExpectWindowShowsTheScreen(const std::string& display, int scale, const std::string& source,
                                bool through_full_screen = false,
                                std::optional<std::pair<int, int>> resized_to = {},
                                std::map<std::string, std::string> environment = {}) {
  SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << source
                                  << (through_full_screen ? ", through the full screen" : ""));
  TempDir dir;
  const std::string frame = dir / "frame.png";
  environment.insert({{"DISPLAY", display},
                      {"OMBRAVEL_SCALE", std::to_string(scale)},
                      {"OMBRAVEL_KEYS", "200:s 200:a"},
                      {"OMBRAVEL_SNAPSHOT", "260:" + frame}});
  Background analyzer(Program("ombravel"), {"analyze", "--source", source}, environment);
  const auto window = FindWindow(display, "OMBRAVEL", HangLimit);
  ASSERT_TRUE(window.has_value()) << analyzer.Err();
  ASSERT_TRUE(desktop_test::WaitFor([&] { return std::filesystem::exists(frame); }))
      << analyzer.Err();
  const auto screen = testing_support::ReadPalettePng(frame);
  // The pixels of a width × height window that differ from the screen's at `at_scale` in its
  // middle (at most `most` of them named).
  auto differences_at = [&](int most, int width, int height, int at_scale) {
    std::vector<std::string> wrong;
    const auto shown = desktop_test::WindowPixels(display, *window);
    if (shown.width != width || shown.height != height) {
      wrong.push_back("the window is " + std::to_string(shown.width) + " x " +
                      std::to_string(shown.height));
      return wrong;
    }
    const int left = (width - 640 * at_scale) / 2, top = (height - 480 * at_scale) / 2;
    for (int y = 0; y < shown.height && static_cast<int>(wrong.size()) < most; ++y) {
      for (int x = 0; x < shown.width && static_cast<int>(wrong.size()) < most; ++x) {
        const int px = x - left, py = y - top;
        const bool inside = px >= 0 && py >= 0 && px < 640 * at_scale && py < 480 * at_scale;
        uint32_t want = 0;
        if (inside) {
          const auto& c = screen.palette[screen.at(px / at_scale, py / at_scale)];
          want = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
        }
        const uint32_t got = shown.rgb[static_cast<size_t>(y * shown.width + x)];
        if (got != want) {
          std::ostringstream text;
          text << "(" << x << ", " << y << ") is " << std::hex << got << ", not " << want;
          wrong.push_back(text.str());
        }
      }
    }
    return wrong;
  };
  auto differences = [&](int most) {
    return differences_at(most, 640 * scale, 480 * scale, scale);
  };
  // The frame of the snapshot is shown at its end, and every later frame is the same.
  desktop_test::WaitFor([&] { return differences(1).empty(); });
  for (const std::string& pixel : differences(5)) ADD_FAILURE() << "window pixel " << pixel;
  if (through_full_screen) {
    const auto toggle_until = [&](auto sized) {
      XTool(display, {"/usr/bin/xdotool", "windowactivate", "--sync", *window});
      XTool(display, {"/usr/bin/xdotool", "key", "--clearmodifiers", "alt+Return"});
      return desktop_test::WaitFor([&] { return sized(WindowGeometry(display, *window)); });
    };
    const int width = 640 * scale;
    EXPECT_TRUE(toggle_until([&](const auto& g) { return g.width > width; })) << "full screen";
    EXPECT_TRUE(toggle_until([&](const auto& g) { return g.width == width; })) << "and back";
    desktop_test::WaitFor([&] { return differences(1).empty(); });
    for (const std::string& pixel : differences(5)) {
      ADD_FAILURE() << "window pixel after the full screen " << pixel;
    }
  }
  if (resized_to) {
    const int width = resized_to->first;
    const int height = resized_to->second;
    XTool(display, {"/usr/bin/xdotool", "windowsize", "--sync", *window, std::to_string(width),
                    std::to_string(height)});
    const int fits = std::max(1, std::min(width / 640, height / 480));
    desktop_test::WaitFor([&] { return differences_at(1, width, height, fits).empty(); });
    for (const std::string& pixel : differences_at(5, width, height, fits)) {
      ADD_FAILURE() << "window pixel after the resize to " << width << " x " << height << " "
                    << pixel;
    }
  }
  XTool(display, {"/usr/bin/wmctrl", "-i", "-c", *window});
  EXPECT_EQ(analyzer.Wait(HangLimit), std::optional<int>(0)) << analyzer.Err();
}

// The window draws and sends only the pixels that changed, frame after frame: each scale draws
// its own blocks, and a signal that changes the picture everywhere (noise) gives other regions
// than a sine's.
TEST_F(WindowOnXvfb, TheWindowShowsTheScreenAfterManyPartialUpdates) {
  const struct {
    int scale;
    const char* source;
    bool through_full_screen;
    std::optional<std::pair<int, int>> resized_to;
  } cases[] = {{1, "sine:1000", false, {}},
               {2, "sine:1000", true, std::pair{1500, 1000}},
               {2, "noise", false, {}},
               {2, "sweep:100:2700:1", false, {}}};
  for (const auto& c : cases) {
    ExpectWindowShowsTheScreen(Display(), c.scale, c.source, c.through_full_screen, c.resized_to);
  }
}

#if defined(NO_X11_XCB_DIR)
// Where libX11-xcb cannot be had, the fills and their flush go through the X library instead, with
// the same pixels (a stand-in of the library without its function comes first in the path).
TEST_F(WindowOnXvfb, WithoutLibX11XcbTheWindowShowsTheScreenThroughTheXLibrary) {
  TempDir dir;
  const std::string mark = dir / "loaded";
  ExpectWindowShowsTheScreen(Display(), 2, "sine:1000", false, {},
                             {{"LD_LIBRARY_PATH", NO_X11_XCB_DIR}, {"NO_X11_XCB_MARK", mark}});
  EXPECT_TRUE(std::filesystem::exists(mark)) << "the stand-in of libX11-xcb was not loaded";
}
#endif

// Scales above 2 need a larger screen than the other tests' one.
TEST(WindowOnALargeScreen, TheWindowShowsTheScreenAfterManyPartialUpdatesAtScales3And8) {
  if (!desktop_test::BuiltWithWindow()) GTEST_SKIP() << "built without the window backend";
  XServer server("5400x4000x24");
  ASSERT_TRUE(server.ok()) << server.why();
  ExpectWindowShowsTheScreen(server.display(), 3, "sine:1000");
  ExpectWindowShowsTheScreen(server.display(), 8, "sine:1000");
  // Noise changes more pixels than the server is sent as rectangles: the blocks that hold them go
  // as the image.
  ExpectWindowShowsTheScreen(server.display(), 8, "noise");
}

// A server without shared memory (one on another machine is like it): the window is drawn and
// sent through SDL's own surface instead of the shared image, with the same pixels.
TEST(WindowWithoutSharedMemory, TheWindowShowsTheScreenAfterManyPartialUpdates) {
  if (!desktop_test::BuiltWithWindow()) GTEST_SKIP() << "built without the window backend";
  XServer server("1920x1080x24", {"-extension", "MIT-SHM"});
  ASSERT_TRUE(server.ok()) << server.why();
  ExpectWindowShowsTheScreen(server.display(), 2, "sine:1000", true);
}

TEST_F(WindowOnXvfb, AltEnterGoesFullScreenAndBack) {
  auto analyzer = Analyzer({{"OMBRAVEL_SCALE", "1"}});
  const auto window = FindWindow(Display(), "OMBRAVEL", HangLimit);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  auto size_becomes = [&](int width, int height) {
    return desktop_test::WaitFor([&] {
      const auto g = WindowGeometry(Display(), *window);
      return g.width == width && g.height == height;
    });
  };
  ASSERT_TRUE(size_becomes(640, 480));
  Keys(*window, "alt+Return");
  EXPECT_TRUE(size_becomes(1920, 1080)) << "full screen covers the X screen";
  Keys(*window, "alt+Return");
  EXPECT_TRUE(size_becomes(640, 480)) << "and gives the window back";
  EXPECT_TRUE(analyzer->Running()) << "Alt+Enter is no key for the analyzer";
  Keys(*window, "Escape");
  EXPECT_EQ(analyzer->Wait(HangLimit), std::optional<int>(0)) << analyzer->Err();
}

TEST_F(WindowOnXvfb, AScaleThatDoesNotFitIsReducedWithANote) {
  auto analyzer = Analyzer({{"OMBRAVEL_SCALE", "3"}});
  const auto window = FindWindow(Display(), "OMBRAVEL", HangLimit);
  ASSERT_TRUE(window.has_value()) << analyzer->Err();
  const auto g = WindowGeometry(Display(), *window);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 960);
  analyzer->Signal(SIGINT);
  EXPECT_EQ(analyzer->Wait(HangLimit), std::optional<int>(128 + SIGINT));
  const std::string err = analyzer->Err();
  EXPECT_NE(err.find("OMBRAVEL_SCALE: a window at scale 3 does not fit the desktop; it opens at "
                     "scale 2\n"),
            std::string::npos)
      << err;
}

// SIGINT is Ctrl-Break in the window too: the analyzer ends with 255, the meter with "^C" and
// 255; their host, whose SIGINT it was, then ends by SIGINT.
TEST_F(WindowOnXvfb, SigintIsCtrlBreak) {
  auto analyzer = Analyzer();
  ASSERT_TRUE(FindWindow(Display(), "OMBRAVEL analyzer", HangLimit).has_value()) << analyzer->Err();
  analyzer->Signal(SIGINT);
  EXPECT_EQ(analyzer->Wait(HangLimit), std::optional<int>(128 + SIGINT)) << analyzer->Err();

  Background meter(Program("ombravel"), {"meter", "--fast", "--source", "sine:1000"},
                   {{"DISPLAY", Display()}, {"OMBRAVEL_DISPLAY", "window"}});
  ASSERT_TRUE(FindWindow(Display(), "OMBRAVEL frequency meter", HangLimit).has_value())
      << meter.Err();
  meter.Signal(SIGINT);
  EXPECT_EQ(meter.Wait(HangLimit), std::optional<int>(128 + SIGINT)) << meter.Err();
  EXPECT_NE(meter.Out().find("^C"), std::string::npos) << meter.Out();
}

// A display server that goes away under a window ends the program with one line that says so
// and exit code 2 (1 would say "drawing without a graphics mode").
TEST(LostDisplay, OneLineAndExitCodeTwo) {
  if (!desktop_test::BuiltWithWindow()) GTEST_SKIP() << "built without the window backend";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"analyzer", {"analyze", "--source", "sine:1000"}, {}},
      {"freqmeter", {"meter", "--source", "sine:1000"}, {{"OMBRAVEL_DISPLAY", "window"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    XServer server;
    ASSERT_TRUE(server.ok()) << server.why();
    std::map<std::string, std::string> env = c.env;
    env["DISPLAY"] = server.display();
    Background program(Program("ombravel"), c.args, env);
    ASSERT_TRUE(FindWindow(server.display(), "OMBRAVEL", 60s).has_value()) << program.Err();
    server.Kill();
    EXPECT_EQ(program.Wait(60s), std::optional<int>(2)) << program.Err();
    EXPECT_EQ(program.Err(), std::string(c.program) + ": the display was lost (the X server at " +
                                 server.display() + " went away)\n");
  }
}

#ifdef OMBRAVEL_TEST_WINDOW
// A write that raises SIGPIPE on the display's socket, which its server has hung up, is the
// lost display: one line and exit code 2 (a busy machine lets the X library write before it
// reads the end). A SIGPIPE of another socket or pipe keeps its default action.
void WriteAfterPeerLeft(bool watch_it) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) _exit(90);
  int other[2];
  if (pipe(other) != 0) _exit(91);
  signal(SIGPIPE, SIG_DFL);
  pc::EndOnBrokenPipeOf(watch_it ? ends[0] : other[0]);
  close(ends[1]);
  const char byte = 'x';
  ssize_t ignored = write(ends[0], &byte, 1);
  (void)ignored;
  _exit(3);  // reached only when the write raised nothing
}

TEST(LostDisplayDeathTest, BrokenPipeOfTheDisplaySocket) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string line = std::string(program_invocation_short_name) +
                           ": the display was lost \\(the X server at .* went away\\)\n";
  EXPECT_EXIT(WriteAfterPeerLeft(true), testing::ExitedWithCode(2), line);
  EXPECT_EXIT(WriteAfterPeerLeft(false), testing::KilledBySignal(SIGPIPE), "^$");
}

TEST(LostDisplayDeathTest, AnIgnoredSigpipeStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) _exit(90);
        pc::EndOnBrokenPipeOf(ends[0]);
        close(ends[1]);
        const char byte = 'x';
        _exit(write(ends[0], &byte, 1) < 0 && errno == EPIPE ? 4 : 5);
      },
      testing::ExitedWithCode(4), "");
}
#endif

}  // namespace
