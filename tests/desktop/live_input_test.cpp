// Live input and sound files as a user feeds them: SDL's disk audio driver stands in for a
// microphone (it plays a raw file into the capture device in real time), sox makes the sounds.
#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop_util.h"
#include "run.h"

namespace {

using testing_support::Program;
using testing_support::RunProgram;
using testing_support::TempDir;

class LiveInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop_test::BuiltWithWindow()) GTEST_SKIP() << "built without SDL2: no audio input";
    // 30 s of 1000 Hz at half scale, as the capture device delivers it: 48 kHz mono float.
    desktop_test::MakeSound(
        tone_, {"-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", "--",
                "synth", "30", "sine", "1000", "vol", "0.5"});
  }
  std::map<std::string, std::string> Microphone() const {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILEIN", tone_}};
  }
  TempDir dir_;
  std::string tone_ = dir_ / "tone.raw";
};

TEST_F(LiveInput, TheMeterReadsTheLiveTone) {
  std::map<std::string, std::string> env = Microphone();
  env["OMBRAVEL_KEYS"] = "3:a";
  env["OMBRAVEL_SNAPSHOT"] = "exit:" + dir_ / "end.txt";
  const auto r =
      RunProgram(Program("ombravel"), {"meter", "--headless", "--source", "capture"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto screen = testing_support::ReadFile(dir_ / "end.txt");
  const std::string text(screen.begin(), screen.end());
  EXPECT_NE(text.find(std::string(32, ' ') + "1000 Herz "), std::string::npos) << text;
}

TEST_F(LiveInput, TheAnalyzerReadsTheLiveTone) {
  std::map<std::string, std::string> env = Microphone();
  // Two seconds at 60 frames a second.
  env["OMBRAVEL_FRAME_HZ"] = "60";
  env["OMBRAVEL_KEYS"] = "120:Esc";
  env["OMBRAVEL_SNAPSHOT"] = "120:" + dir_ / "frame.png";
  const auto r =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "capture"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string readout = desktop_test::PeakReadout(dir_ / "frame.png");
  ASSERT_EQ(readout.find('?'), std::string::npos) << readout;
  EXPECT_NEAR(std::stoi(readout), 1000, 6) << readout;
}

TEST_F(LiveInput, DevicesAreListedAndChosenByNumberOrName) {
  const auto list = RunProgram(Program("ombravel"), {"devices"}, Microphone());
  ASSERT_EQ(list.exit_code, 0) << list.err;
  ASSERT_EQ(list.out.rfind("0 ", 0), 0u) << list.out;
  const std::string name = list.out.substr(2, list.out.find('\n') - 2);
  for (const std::string& device : {std::string("0"), name}) {
    SCOPED_TRACE(device);
    std::map<std::string, std::string> env = Microphone();
    env["OMBRAVEL_KEYS"] = "2:Esc";
    const auto r = RunProgram(Program("ombravel"),
                              {"analyze", "--headless", "--source", "capture:" + device}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  for (const std::string& device : {std::string("7"), std::string("No Such Microphone")}) {
    SCOPED_TRACE(device);
    const auto r =
        RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "capture:" + device},
                   Microphone());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("(there are 0 '" + name + "')\n"), std::string::npos) << r.err;
  }
}

// The audio library's start-up must leave the signals alone: SIGTERM ends a meter that reads
// live input by its default action, headless and in lines, as it does everywhere else.
TEST_F(LiveInput, SigtermEndsTheMeterOnLiveInput) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "lines");
    const std::string first = dir_ / (headless ? "first-headless.txt" : "first-lines.txt");
    std::map<std::string, std::string> env = Microphone();
    // The end of the first pass: the capture is running.
    env["OMBRAVEL_SNAPSHOT"] = "1:" + first;
    std::vector<std::string> args{"meter", "--source", "capture"};
    if (headless) args.push_back("--headless");
    desktop_test::Background meter(Program("ombravel"), args, env);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(first) && meter.Running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(first)) << meter.Err();
    meter.Signal(SIGTERM);
    EXPECT_EQ(meter.Wait(std::chrono::seconds(60)), std::optional<int>(128 + SIGTERM))
        << meter.Err();
  }
}

// Without --loop the host stops at the file's end: the analyzer keeps showing the file's last
// moments (the tone's peak), and one line says so.
TEST(FileEnd, TheHostHoldsTheRecordAtTheEnd) {
  TempDir dir;
  const std::string sound = dir / "tone.wav";
  desktop_test::MakeSound(
      sound, {"-r", "44100", "-c", "1", "--", "synth", "1", "sine", "1000", "vol", "0.5"});
  const auto r =
      RunProgram(Program("ombravel"), {"analyze", "--headless", "--source", "file:" + sound},
                 {{"OMBRAVEL_FRAME_HZ", "60"},
                  {"OMBRAVEL_KEYS", "180:Esc"},
                  {"OMBRAVEL_SNAPSHOT", "180:" + dir / "after.png"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "ombravel: the file ended after 1.0 s; the picture holds its last moments (--loop "
            "repeats it)\n");
  const std::string readout = desktop_test::PeakReadout(dir / "after.png");
  ASSERT_EQ(readout.find('?'), std::string::npos) << readout;
  EXPECT_NEAR(std::stoi(readout), 1000, 6) << "two seconds after the end, " << readout;
}

}  // namespace
