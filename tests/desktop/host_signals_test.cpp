// The host's end as a desktop user and a script see it: signals sent to `ombravel`, its child,
// its record, and a display that is not there.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "desktop_util.h"
#include "run.h"
#include "shell.h"

namespace {

using namespace std::chrono_literals;
using desktop_test::Alive;
using desktop_test::Background;
using desktop_test::Catches;
using desktop_test::HangLimit;
using desktop_test::WaitFor;
using testing_support::Program;

// A setting in a running program's environment, from /proc; nullopt when it has none.
std::optional<std::string> SettingOf(pid_t pid, const std::string& name) {
  std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string key = name + "=";
  std::string entry;
  while (std::getline(environ_file, entry, '\0')) {
    if (entry.starts_with(key)) return entry.substr(key.size());
  }
  return std::nullopt;
}

// The host record that the analyzer was given, read from its environment.
std::string RecordOf(pid_t analyzer) {
  return SettingOf(analyzer, "OMBRAVEL_HOST_BUFFER").value_or("");
}

// A headless analyzer through its host, running (no key ends it), with its pid and record.
struct HostRun {
  std::unique_ptr<Background> host;
  pid_t analyzer = -1;
  std::string record;
};

// Whether process `pid` runs the program file `name` (it is no longer the host's fork on its
// way to it) and has set up its Ctrl-Break (a handler of its own for SIGINT).
bool SetUpItsBreak(pid_t pid, const std::string& name) {
  std::error_code error;
  const auto file = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && file.filename() == name && Catches(pid, SIGINT);
}

HostRun StartAnalyzer() {
  HostRun run;
  run.host = std::make_unique<Background>(
      Program("ombravel"), std::vector<std::string>{"analyze", "--headless"},
      std::map<std::string, std::string>{{"OMBRAVEL_FRAME_HZ", "60"}});
  const auto child = run.host->Child(HangLimit);
  if (!child) return run;
  run.analyzer = *child;
  WaitFor([&run] {
    run.record = RecordOf(run.analyzer);
    return !run.record.empty();
  });
  // The analyzer has set up its Ctrl-Break (the host its signals before it started it).
  WaitFor([&run] { return Catches(run.analyzer, SIGINT) || !Alive(run.analyzer); });
  return run;
}

TEST(HostSignals, PassedOnEndingWithTheChildsCodeAndTheRecordRemoved) {
  struct Case {
    int signal_number;
    int code;
    const char* line;  // on stderr; "" for none
  };
  const Case cases[] = {
      // Ctrl-Break: the analyzer ends with 255, and the host, whose SIGINT it was, by SIGINT.
      {SIGINT, 128 + SIGINT, ""},
      {SIGTERM, 128 + SIGTERM, "ombravel: analyzer was ended by SIGTERM (Terminated)\n"},
      {SIGHUP, 128 + SIGHUP, "ombravel: analyzer was ended by SIGHUP (Hangup)\n"},
      {SIGQUIT, 128 + SIGQUIT, "ombravel: analyzer was ended by SIGQUIT (Quit)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.signal_number));
    HostRun run = StartAnalyzer();
    ASSERT_GT(run.analyzer, 0);
    ASSERT_FALSE(run.record.empty());
    ASSERT_TRUE(std::filesystem::exists(run.record));
    run.host->Signal(c.signal_number);
    EXPECT_EQ(run.host->Wait(HangLimit), std::optional<int>(c.code)) << run.host->Err();
    EXPECT_FALSE(Alive(run.analyzer));
    EXPECT_FALSE(std::filesystem::exists(run.record)) << run.record;
    if (*c.line != '\0') {
      EXPECT_EQ(run.host->Err(), c.line);
    }
  }
}

TEST(HostSignals, OtherEndingSignalsStillRemoveTheRecord) {
  HostRun run = StartAnalyzer();
  ASSERT_FALSE(run.record.empty());
  run.host->Signal(SIGUSR1);
  EXPECT_EQ(run.host->Wait(HangLimit), std::optional<int>(128 + SIGUSR1));
  EXPECT_FALSE(std::filesystem::exists(run.record));
  // The analyzer follows its host (the parent-death signal).
  EXPECT_TRUE(WaitFor([&run] { return !Alive(run.analyzer); }));
}

TEST(HostSignals, TheAnalyzerEndsWhenItsHostDies) {
  HostRun run = StartAnalyzer();
  ASSERT_GT(run.analyzer, 0);
  run.host->Signal(SIGKILL);
  ASSERT_EQ(run.host->Wait(HangLimit), std::optional<int>(128 + SIGKILL));
  EXPECT_TRUE(WaitFor([&run] { return !Alive(run.analyzer); })) << "the analyzer outlived its host";
  // A record that its host could not remove (SIGKILL) goes with the test.
  std::filesystem::remove(run.record);
}

// Headless, and in the lines that the meter writes when its output is no terminal.
TEST(HostSignals, SigintIsCtrlBreakForTheMeter) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "lines");
    std::vector<std::string> args{"meter", "--source", "sine:1000"};
    if (headless) args.push_back("--headless");
    Background meter(Program("ombravel"), args);
    // The host has started the meter, and the meter has set up its Ctrl-Break.
    const auto program = meter.Child(HangLimit);
    ASSERT_TRUE(program.has_value()) << meter.Err();
    ASSERT_TRUE(WaitFor([&] { return SetUpItsBreak(*program, "freqmeter"); })) << meter.Err();
    meter.Signal(SIGINT);
    // The pass in hand ends first (about 0.74 s on the real clock); the meter ends with 255 and
    // the host, whose SIGINT it was, by SIGINT.
    EXPECT_EQ(meter.Wait(HangLimit), std::optional<int>(128 + SIGINT)) << meter.Err();
    const std::string out = meter.Out();
    if (headless) {
      EXPECT_EQ(out, "^C\n");
    } else {
      EXPECT_EQ(out.substr(out.size() - std::min<size_t>(out.size(), 3)), "^C\n") << out;
    }
  }
}

// Ctrl+C in a terminal reaches the whole foreground job: here a shell loop of ombravel runs in a
// session of its own, and the test sends SIGINT to all of it. The program ends with 255
// (Ctrl-Break), ombravel then by SIGINT, and the shell, seeing an interrupted program, stops the
// loop as it does for any program: no run after the first, no line after it.
TEST(HostSignals, CtrlCStopsAShellLoop) {
  const std::string host = Program("ombravel");
  struct Case {
    const char* command;
    bool starts_a_program;  // the analyzer or the meter, which takes the break
    const char* program;    // the program file that takes the break
  };
  const Case cases[] = {
      {"meter --headless --source sine:1000", true, "freqmeter"},
      {"analyze --headless --source sine:1000", true, "analyzer"},
      {"render --source noise --seconds 14400 --out never.png", false, "ombravel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    testing_support::TempDir dir;
    const std::string loop = "cd " + testing_support::ShellQuoted(dir.path().string()) +
                             " && for i in 1 2 3; do " + host + " " + c.command +
                             "; echo \"ended $?\"; done; echo loop-over";
    Background shell("/usr/bin/setsid", {"/bin/bash", "-c", loop});
    const auto ombravel = shell.Child(HangLimit);
    ASSERT_TRUE(ombravel.has_value());
    pid_t breaks = *ombravel;
    if (c.starts_a_program) {
      const std::string children =
          "/proc/" + std::to_string(*ombravel) + "/task/" + std::to_string(*ombravel) + "/children";
      ASSERT_TRUE(WaitFor([&] {
        std::ifstream list(children);
        return static_cast<bool>(list >> breaks);
      }));
    }
    ASSERT_TRUE(WaitFor([&] { return SetUpItsBreak(breaks, c.program); }));
    kill(-shell.pid(), SIGINT);
    EXPECT_EQ(shell.Wait(HangLimit), std::optional<int>(128 + SIGINT))
        << shell.Out() << shell.Err();
    EXPECT_EQ(shell.Out().find("ended"), std::string::npos) << shell.Out();
    EXPECT_EQ(shell.Out().find("loop-over"), std::string::npos) << shell.Out();
  }
}

// A SIGINT that only the program got (not ombravel) leaves its 255 as ombravel's exit code.
TEST(HostSignals, ABreakFromElsewhereKeepsItsCode) {
  HostRun run = StartAnalyzer();
  ASSERT_GT(run.analyzer, 0);
  kill(run.analyzer, SIGINT);
  EXPECT_EQ(run.host->Wait(HangLimit), std::optional<int>(255)) << run.host->Err();
}

// A headless live run without a key script follows the host's time: the host gives its
// analyzer a beat of 60 frames a second (which bounds its frames, as the ticks tests show), unless
// the caller chose a beat or a key script; a scripted run goes as fast as it can. (What it
// costs is a figure of bench_window.)
TEST(HostPacing, AHeadlessLiveRunWithoutAKeyScriptFollowsTheHostsTime) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> frame_hz;  // what the analyzer is given; nullopt: nothing
  };
  const Case cases[] = {
      {"no key script", {}, "60"},
      {"a beat of the caller's", {{"OMBRAVEL_FRAME_HZ", "0"}}, "0"},
      {"a key script", {{"OMBRAVEL_KEYS", "1000000:Esc"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Background host(Program("ombravel"), {"analyze", "--headless", "--source", "sine:1000"}, c.env);
    const auto analyzer = host.Child(HangLimit);
    ASSERT_TRUE(analyzer.has_value()) << host.Err();
    // The host's own settings show once the analyzer runs in place of the forked host.
    ASSERT_TRUE(WaitFor([&] { return SettingOf(*analyzer, "OMBRAVEL_HOST_BUFFER").has_value(); }))
        << host.Err();
    EXPECT_EQ(SettingOf(*analyzer, "OMBRAVEL_FRAME_HZ"), c.frame_hz);
    host.Signal(SIGTERM);
    EXPECT_TRUE(host.Wait(HangLimit).has_value());
  }
}

// A free display number: no X server's socket for it.
std::string UnusedDisplay() {
  for (int n = 777;; ++n) {
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      return ":" + std::to_string(n);
    }
  }
}

TEST(HostSignals, NoDisplayStopsAnInteractiveRunAndTheDemonstrationRunsHeadless) {
  const std::string display = UnusedDisplay();
  const auto refused = testing_support::RunProgram(Program("ombravel"), {"analyze"},
                                                   {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(refused.exit_code, 2);
  // A build without the window backend says that instead: no display would help it.
  const std::string why =
      desktop_test::BuiltWithWindow()
          ? "no display is reachable (no X server answers at DISPLAY=" + display + ")"
          : std::string("this build has no window backend");
  EXPECT_EQ(refused.err, "ombravel: " + why +
                             "; run with --headless, or make pictures with 'ombravel render'\n");
  // `make run` asks display_probe, which decides as the host does.
  const auto probe = testing_support::RunProgram(Program("display_probe"), {},
                                                 {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(probe.exit_code, 1);
  EXPECT_EQ(probe.err, why + "\n");
  const auto demo = testing_support::RunProgram(Program("ombravel"), {"analyze", "--demo"},
                                                {{"DISPLAY", display}});
  EXPECT_EQ(demo.exit_code, 0) << demo.err;
}

}  // namespace
