// Sound streams as users pipe them in: `file:-` from another program, raw samples, a FIFO that
// nobody writes to, a recording of hours read by render and the meter in bounded memory, and
// render's --start, --strip-width and the wide strip's columns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "png_read.h"
#include "run.h"
#include "shell.h"
#include "signal/sound_decoder.h"
#include "sound_files.h"

extern char** environ;

namespace {

using testing_support::IndexedImage;
using testing_support::Program;
using testing_support::ReadFile;
using testing_support::ReadPalettePng;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ShellQuoted;
using testing_support::TempDir;

// Only a hang misses these.
constexpr int DeadlineSeconds = 120;
// The bound on a streaming run's memory (its maximum resident set), whatever the length: the
// program with its libraries and the stream's bounded buffers (about 8 MB in all).
constexpr long MostResidentKb = 32 * 1024;
// How much more two hours may take than ten seconds of the same stream: nothing that grows.
constexpr long MostGrowthKb = 2 * 1024;

bool Have(const std::string& tool) {
  return RunProgram("/bin/sh", {"-c", "command -v " + tool + " >/dev/null"}).exit_code == 0;
}

// A mono 16-bit WAV at 44.1 kHz: a tone of `hz` for `seconds`.
std::string ToneWav(const TempDir& dir, const std::string& name, double hz, double seconds) {
  const std::string path = dir / name;
  const auto count = static_cast<size_t>(std::lround(seconds * 44100));
  std::vector<short> samples(count);
  for (size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / 44100.0;
    samples[n] = static_cast<short>(std::lround(20000 * std::sin(2 * std::numbers::pi * hz * t)));
  }
  testing_support::WriteMonoWav(path, 44100, samples);
  return path;
}

struct StreamOutcome {
  int exit_code = -1;  // or 128 + the signal that ended it
  bool timed_out = false;
  std::string out;
  std::string err;
  long max_rss_kb = 0;         // of the ombravel process (and what it executed) alone
  double first_output_s = -1;  // from its start to its first byte of standard output
};

// Runs `ombravel ARGS` with its standard input fed by the shell command `producer` (none when
// empty: /dev/null), reading its standard output until it ends or `lines` lines have come
// (then the reading end is closed, as `| head -n LINES` does).
StreamOutcome RunOnStream(const std::string& producer, const std::vector<std::string>& args,
                          size_t lines = 0) {
  StreamOutcome outcome;
  int feed[2] = {-1, -1};
  int out[2];
  if (pipe(feed) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  char err_path[] = "/tmp/stream_test_err_XXXXXX";
  const int err_fd = mkstemp(err_path);
  pid_t producer_pid = -1;
  if (!producer.empty()) {
    producer_pid = fork();
    if (producer_pid == 0) {
      dup2(feed[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      close(feed[0]);
      close(feed[1]);
      close(out[0]);
      close(out[1]);
      execl("/bin/sh", "sh", "-c", producer.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  const std::string program = Program("ombravel");
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "OMBRAVEL_", 9) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (producer.empty()) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
    } else {
      dup2(feed[0], STDIN_FILENO);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(feed[0]);
    close(feed[1]);
    close(out[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(feed[0]);
  close(feed[1]);
  close(out[1]);
  const auto deadline = started + std::chrono::seconds(DeadlineSeconds);
  size_t seen_lines = 0;
  bool reading = true;
  while (reading && std::chrono::steady_clock::now() < deadline) {
    pollfd look{out[0], POLLIN, 0};
    if (poll(&look, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    if (outcome.first_output_s < 0) {
      outcome.first_output_s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    for (ssize_t i = 0; i < got && reading; ++i) {
      outcome.out += buffer[i];
      if (buffer[i] == '\n' && lines > 0 && ++seen_lines == lines) reading = false;
    }
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  while (true) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (producer_pid > 0) {
    kill(producer_pid, SIGTERM);
    waitpid(producer_pid, nullptr, 0);
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.max_rss_kb = usage.ru_maxrss;
  std::ifstream err(err_path);
  std::stringstream text;
  text << err.rdbuf();
  outcome.err = text.str();
  close(err_fd);
  unlink(err_path);
  return outcome;
}

std::string Cat(const std::string& path) {
  return "cat " + ShellQuoted(path);
}

// A sound piped in gives the very bytes that the same sound gives from a file: the render's
// picture and strip, and the meter's readouts; raw samples with their rate stated give the
// same as the WAV that holds them.
TEST(Streams, APipedSoundGivesWhatItsFileGives) {
  TempDir dir;
  const std::string wav = ToneWav(dir, "tone.wav", 1000, 3.0);
  const RunResult from_file =
      RunProgram(Program("ombravel"), {"render", "--source", "file:" + wav, "--out",
                                       dir / "file.png", "--strip", dir / "file-strip.png"});
  ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
  struct Case {
    const char* name;
    std::string producer;
    std::string source;
  };
  std::vector<Case> cases = {{"a WAV on standard input", Cat(wav), "file:-"}};
  if (Have("sox")) {
    cases.push_back({"raw s16 on standard input",
                     "sox " + ShellQuoted(wav) + " -t s16 -e signed -L -", "raw:44100:s16:-"});
    cases.push_back({"a FLAC from sox", "sox " + ShellQuoted(wav) + " -t flac -", "file:-"});
    cases.push_back({"a WAV from sox (length unknown in its header)",
                     "sox " + ShellQuoted(wav) + " -t wav -", "file:-"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamOutcome r =
        RunOnStream(c.producer, {"render", "--source", c.source, "--out", dir / "pipe.png",
                                 "--strip", dir / "pipe-strip.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir / "pipe.png") == ReadFile(dir / "file.png"));
    EXPECT_TRUE(ReadFile(dir / "pipe-strip.png") == ReadFile(dir / "file-strip.png"));
  }
  const RunResult meter_file =
      RunProgram(Program("ombravel"), {"meter", "--fast", "--source", "file:" + wav});
  ASSERT_EQ(meter_file.exit_code, 0) << meter_file.err;
  const StreamOutcome meter_pipe = RunOnStream(Cat(wav), {"meter", "--fast", "--source", "file:-"});
  EXPECT_EQ(meter_pipe.exit_code, 0) << meter_pipe.err;
  EXPECT_NE(meter_file.out, "");
  EXPECT_EQ(meter_pipe.out, meter_file.out) << "the stream's end ends the meter as a file's does";
}

// Two hours of sound from a generator, never stored: render takes its first 5 s and the meter
// its first two readouts, in the same small memory as for a short sound.
TEST(Streams, HoursFromAPipeStartAtOnceInBoundedMemory) {
  if (!Have("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const auto sine = [](int seconds) {
    return "sox -n -r 44100 -c 1 -t wav - synth " + std::to_string(seconds) + " sine 1000";
  };
  const std::vector<std::string> render = {"render", "--source", "file:-",     "--seconds",
                                           "5",      "--out",    dir / "a.png"};
  const StreamOutcome short_render = RunOnStream(sine(10), render);
  const StreamOutcome long_render = RunOnStream(sine(7200), render);
  EXPECT_FALSE(long_render.timed_out);
  EXPECT_EQ(long_render.exit_code, 0) << long_render.err;
  EXPECT_EQ(ReadPalettePng(dir / "a.png").width, 640);
  EXPECT_LT(long_render.max_rss_kb, MostResidentKb);
  EXPECT_LT(long_render.max_rss_kb, short_render.max_rss_kb + MostGrowthKb);

  const std::vector<std::string> meter = {"meter", "--source", "file:-"};
  const StreamOutcome short_meter = RunOnStream(sine(10), meter, 2);
  const StreamOutcome long_meter = RunOnStream(sine(7200), meter, 2);
  EXPECT_FALSE(long_meter.timed_out);
  EXPECT_EQ(long_meter.out, "1000 Herz\n1000 Herz\n") << long_meter.err;
  EXPECT_GT(long_meter.first_output_s, 0.0);
  EXPECT_LT(long_meter.max_rss_kb, MostResidentKb);
  EXPECT_LT(long_meter.max_rss_kb, short_meter.max_rss_kb + MostGrowthKb);
}

// A FIFO that nobody writes to: the program says once that it waits, and a Ctrl-C ends it,
// also while it waits for the sound's first bytes (its header).
TEST(Streams, AFifoWithoutAWriterWaitsWithANoteAndEndsOnCtrlC) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string ombravel = Program("ombravel");
  const std::vector<std::vector<std::string>> commands = {
      {"analyze", "--headless", "--source", "file:" + fifo},
      {"meter", "--source", "file:" + fifo},
      {"render", "--source", "file:" + fifo, "--out", dir / "a.png"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    // A file of its own for each command: a look before the new program has truncated a shared
    // one would read the last one's lines.
    const std::string err_path = dir / (command[0] + "-err.txt");
    std::vector<std::string> argv_strings{ombravel};
    argv_strings.insert(argv_strings.end(), command.begin(), command.end());
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& a : argv_strings) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ombravel.c_str(), argv.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string err;
    while (err.find("waiting for sound") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream file(err_path);
      std::stringstream text;
      text << file.rdbuf();
      err = text.str();
    }
    EXPECT_EQ(err, "ombravel: waiting for sound from '" + fifo + "' (Ctrl-C ends the wait)\n");
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "a Ctrl-C did not end it";
      continue;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(code, 130);
  }
}

// What cannot be streamed says so in one line: --loop on a pipe, bytes that are no sound, a
// raw format that does not exist.
TEST(Streams, WhatCannotBeStreamedSaysSoInOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string producer;
    std::string says;
  };
  const Case cases[] = {
      {"--loop on standard input",
       {"render", "--source", "file:-", "--loop", "--out", "/tmp/never.png"},
       "echo x",
       "ombravel: --source: file: standard input is a stream, which cannot go back to its start: "
       "--loop needs a regular file\n"},
      {"text on standard input",
       {"render", "--source", "file:-", "--out", "/tmp/never.png"},
       "echo 'this is no sound'",
       "ombravel: --source: file: cannot open standard input: "},
      {"an unknown raw format",
       {"render", "--source", "raw:8000:s12:-", "--out", "/tmp/never.png"},
       "echo x",
       "ombravel: --source: raw: unknown sample format 's12' (u8, s8, s16, s24, s32, f32 or "
       "f64)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamOutcome r = RunOnStream(c.producer, c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The scope panel, which shows the samples alone.
std::vector<uint8_t> ScopePanel(const IndexedImage& image) {
  std::vector<uint8_t> pixels;
  for (int y = 328; y <= 456; ++y) {
    for (int x = 64; x < 256; ++x) pixels.push_back(image.at(x, y));
  }
  return pixels;
}

// --start 0 is no start at all; --start S --seconds T ends on the scope that a render from the
// start shows after S + T; a start past the end is refused.
TEST(RenderStart, BeginsInsideTheSoundExactlyWhereARunFromTheStartIs) {
  TempDir dir;
  const std::string path = dir / "sweep.wav";
  {
    // A sweep, so that every moment's scope differs.
    std::vector<float> samples(22050 * 8);
    for (size_t n = 0; n < samples.size(); ++n) {
      const double t = static_cast<double>(n) / 22050.0;
      samples[n] =
          static_cast<float>(0.8 * std::cos(2 * std::numbers::pi * (200 * t + 150 * t * t)));
    }
    testing_support::WriteMonoWav(path, 22050, samples);
  }
  const std::string source = "file:" + path;
  const auto render = [&](const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> args{"render", "--source", source, "--out", dir / out};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(Program("ombravel"), args);
  };
  ASSERT_EQ(render({}, "plain.png").exit_code, 0);
  ASSERT_EQ(render({"--start", "0"}, "zero.png").exit_code, 0);
  EXPECT_TRUE(ReadFile(dir / "plain.png") == ReadFile(dir / "zero.png"));

  for (const auto& [start, seconds] : std::vector<std::pair<std::string, std::string>>{
           {"2.5", "1.5"}, {"0.01", "3"}, {"5", "0.5"}}) {
    SCOPED_TRACE(start + " + " + seconds);
    const double at = std::stod(start) + std::stod(seconds);
    char whole[32];
    std::snprintf(whole, sizeof whole, "%.4f", at);
    ASSERT_EQ(render({"--seconds", whole}, "whole.png").exit_code, 0);
    const RunResult part = render({"--start", start, "--seconds", seconds}, "part.png");
    ASSERT_EQ(part.exit_code, 0) << part.err;
    EXPECT_EQ(ScopePanel(ReadPalettePng(dir / "part.png")),
              ScopePanel(ReadPalettePng(dir / "whole.png")));
  }
  const RunResult beyond = render({"--start", "9"}, "beyond.png");
  EXPECT_EQ(beyond.exit_code, 2);
  EXPECT_NE(beyond.err.find("before the start"), std::string::npos) << beyond.err;
}

// A start deep into two hours: the record holds the ring's worth before it, as a run from an
// earlier start has it there, so the scope ends the same.
TEST(RenderStart, ADeepStartInHoursShowsWhatAnEarlierStartShows) {
  TempDir dir;
  const std::string source = "file:" + testing_support::SparseHoursWav(dir / "hours.wav");
  const auto render = [&](const std::string& start, const std::string& seconds,
                          const std::string& out) {
    return RunProgram(Program("ombravel"), {"render", "--source", source, "--start", start,
                                            "--seconds", seconds, "--out", dir / out});
  };
  for (const auto& [start, seconds] : std::vector<std::pair<std::string, std::string>>{
           {"7000", "1"}, {"7000.2", "0.8"}, {"6999.99", "1.01"}}) {
    SCOPED_TRACE(start);
    const RunResult deep = render(start, seconds, "deep.png");
    ASSERT_EQ(deep.exit_code, 0) << deep.err;
    ASSERT_EQ(render("6990", "11", "earlier.png").exit_code, 0);
    EXPECT_EQ(ScopePanel(ReadPalettePng(dir / "deep.png")),
              ScopePanel(ReadPalettePng(dir / "earlier.png")));
  }
}

// --strip-width draws the whole run in that many columns, each the brightest of the frames it
// covers, so that a tone of a single frame's length survives; a run longer than 16,384 frames
// gets 16,384 columns and one line saying so.
TEST(RenderStrip, WideRunsAreDrawnInTheColumnsAsked) {
  TempDir dir;
  // A steady 300 Hz tone with a short, louder 1 kHz burst of 0.05 s at 7 s.
  const std::string path = dir / "burst.wav";
  {
    std::vector<short> samples(5550 * 10);
    for (size_t n = 0; n < samples.size(); ++n) {
      const double t = static_cast<double>(n) / 5550;
      const bool burst = n >= 5550 * 7 && n < 5550 * 7 + 277;
      samples[n] = static_cast<short>(
          std::lround(8000 * std::sin(2 * std::numbers::pi * 300 * t) +
                      (burst ? 20000 : 0) * std::sin(2 * std::numbers::pi * 1000 * t)));
    }
    testing_support::WriteMonoWav(path, 5550, samples);
  }
  for (const int width : {60, 7, 1000}) {
    SCOPED_TRACE(width);
    const RunResult r = RunProgram(
        Program("ombravel"), {"render", "--source", "file:" + path, "--out", dir / "a.png",
                              "--strip", dir / "s.png", "--strip-width", std::to_string(width)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const IndexedImage strip = ReadPalettePng(dir / "s.png");
    ASSERT_EQ(strip.width, width);
    // The tone's row (FFT 1024: bins 4r..4r+3 at row 128 - r) is bright in the burst's column.
    const int row = 128 - static_cast<int>(std::floor(1000.0 / (5550.0 / 1024) / 4));
    const int column = static_cast<int>(7.02 * width / 10.0);
    uint8_t brightest = 0;
    for (int x = std::max(0, column - 1); x <= std::min(width - 1, column + 1); ++x)
      brightest = std::max(brightest, strip.at(x, row));
    const int quiet = static_cast<int>(3.0 * width / 10.0);
    EXPECT_GT(brightest, strip.at(quiet, row) + 3) << "the burst survives in its column";
  }
  const RunResult wide =
      RunProgram(Program("ombravel"), {"render", "--source", "sine:1000", "--seconds", "280",
                                       "--out", dir / "a.png", "--strip", dir / "wide.png"});
  ASSERT_EQ(wide.exit_code, 0) << wide.err;
  EXPECT_EQ(ReadPalettePng(dir / "wide.png").width, 16384);
  EXPECT_EQ(wide.err,
            "ombravel: the strip of 16800 frames is drawn in 16384 columns, each the brightest of "
            "the frames it covers (--strip-width W chooses the width; --strip-tiles keeps a "
            "column a frame, in tiles)\n");
}

// The formats that only FFmpeg's libraries read, each made by ffmpeg here: the meter reads
// its tone, and a container that can be streamed gives through a pipe what its file gives. A
// build without FFmpeg names the format in one line and says how to convert it.
TEST(Formats, WhatLibsndfileCannotReadComesThroughFfmpeg) {
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  struct Case {
    const char* file;
    std::vector<std::string> codec;  // ffmpeg's options for the output
    const char* format;              // as a build without FFmpeg names it
    bool streams;                    // its container can be read from a pipe
  };
  const Case cases[] = {
      {"memo.m4a", {"-c:a", "aac"}, "MP4/M4A (AAC, ALAC)", false},
      {"film.mp4", {"-c:a", "aac", "-f", "mp4"}, "MP4/M4A (AAC, ALAC)", false},
      {"film.mkv", {"-c:a", "libvorbis"}, "Matroska/WebM", true},
      {"voice.webm", {"-c:a", "libopus"}, "Matroska/WebM", true},
      {"old.wma", {"-c:a", "wmav2"}, "WMA/ASF", true},
      {"radio.aac", {"-c:a", "aac", "-f", "adts"}, "AAC (ADTS)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    std::vector<std::string> make = {"-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=f=1000:d=2:r=44100:samples_per_frame=1024"};
    make.insert(make.end(), c.codec.begin(), c.codec.end());
    make.push_back(path);
    std::string command = "ffmpeg";
    for (const std::string& a : make) command += " " + ShellQuoted(a);
    const RunResult encoded = RunProgram("/bin/sh", {"-c", command});
    if (encoded.exit_code != 0) {
      ADD_FAILURE() << "ffmpeg cannot make " << c.file << ": " << encoded.err;
      continue;
    }
    const RunResult meter =
        RunProgram(Program("ombravel"), {"meter", "--fast", "--source", "file:" + path});
    if (!signals::FfmpegBuilt()) {
      EXPECT_EQ(meter.exit_code, 2);
      EXPECT_EQ(meter.err, "ombravel: --source: file: cannot open '" + path + "': it is " +
                               c.format +
                               ", which this build cannot decode (built without FFmpeg); convert "
                               "it first, e.g. ffmpeg -i IN -vn OUT.wav\n");
      continue;
    }
    EXPECT_EQ(meter.exit_code, 0) << meter.err;
    EXPECT_EQ(meter.out.substr(0, meter.out.find('\n') + 1), "1000 Herz\n") << meter.err;
    if (!c.streams) continue;
    const RunResult file = RunProgram(
        Program("ombravel"), {"render", "--source", "file:" + path, "--out", dir / "file.png"});
    ASSERT_EQ(file.exit_code, 0) << file.err;
    const StreamOutcome pipe =
        RunOnStream(Cat(path), {"render", "--source", "file:-", "--out", dir / "pipe.png"});
    ASSERT_EQ(pipe.exit_code, 0) << pipe.err;
    EXPECT_TRUE(ReadFile(dir / "pipe.png") == ReadFile(dir / "file.png"));
  }
}

}  // namespace

// An MP4/M4A keeps its index (moov) where the encoder put it: after the sound unless it was
// moved. From a pipe such a file cannot be read, which one line says with the way out, instead
// of a render of silence; with the index first the same sound streams.
TEST(Formats, AnM4aWithItsIndexAtTheEndIsRefusedOnAPipeWithTheWayOut) {
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (!signals::FfmpegBuilt()) GTEST_SKIP() << "built without FFmpeg";
  TempDir dir;
  // A minute of sound: more than the bytes a stream keeps at hand for its header's seeks.
  const std::string tone = "sine=f=1000:d=60:r=44100:samples_per_frame=1024";
  const std::string late = dir / "late.m4a";
  const std::string early = dir / "early.m4a";
  for (const auto& [path, flags] :
       {std::pair{late, std::string()}, std::pair{early, std::string(" -movflags +faststart")}}) {
    const RunResult made =
        RunProgram("/bin/sh", {"-c", "ffmpeg -loglevel error -y -f lavfi -i " + ShellQuoted(tone) +
                                         " -c:a aac" + flags + " " + ShellQuoted(path)});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  const std::vector<std::string> render = {"render", "--source", "file:-",        "--seconds",
                                           "1",      "--out",    dir / "pipe.png"};
  const StreamOutcome refused = RunOnStream(Cat(late), render);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("index is at its end cannot be read from a stream"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("-movflags +faststart"), std::string::npos) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_FALSE(std::ifstream(dir / "pipe.png").good());

  const StreamOutcome streamed = RunOnStream(Cat(early), render);
  EXPECT_EQ(streamed.exit_code, 0) << streamed.err;
  const RunResult file = RunProgram(
      Program("ombravel"),
      {"render", "--source", "file:" + late, "--seconds", "1", "--out", dir / "file.png"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_TRUE(ReadFile(dir / "pipe.png") == ReadFile(dir / "file.png"));
}

// A damaged header may claim a rate of millions of frames a second; the sound is still read
// in the bounded memory of any other (once such a rate asked for a 2 GB buffer at the start).
TEST(Streams, AnAbsurdRateInAHeaderStaysInBoundedMemory) {
  TempDir dir;
  const std::string path = dir / "fast.wav";
  const uint32_t rate = 268479556;
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(0x80 + (i % 4) * 0x10);
  const auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  const std::string body = "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
                           le(rate, 4) + le(1, 2) + le(8, 2) + "data" +
                           le(static_cast<uint32_t>(data.size()), 4) + data;
  std::ofstream(path, std::ios::binary)
      << "RIFF" << le(static_cast<uint32_t>(body.size()), 4) << body;
  const StreamOutcome r = RunOnStream(
      "true", {"render", "--source", "file:" + path, "--seconds", "1", "--out", dir / "o.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(r.max_rss_kb, MostResidentKb);
}
