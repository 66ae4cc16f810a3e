// A stream in a live `ombravel analyze` plays in real time as it arrives: a writer that pushes
// a long sound into standard input as fast as the pipe takes it finds the host taking no more
// than the time gone by and a bounded buffer; a writer that falls behind is followed when it
// goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace {

using testing_support::FedProgram;
using testing_support::Program;
using testing_support::ReadFile;
using testing_support::SlowdownFactor;
using testing_support::TempDir;

using Clock = std::chrono::steady_clock;

// The stream: a WAV of 16-bit mono samples at 44.1 kHz whose header does not say its length,
// as a program writes one into a pipe.
constexpr int Rate = 44100;
constexpr double BytesPerSecond = Rate * 2.0;
// How long the writer pushes as fast as it can.
constexpr double PushSeconds = 4.0;
// How much of the stream the host may hold beyond real time: the record's first ring, the
// decoder's blocks and the source's read-ahead, bounded whatever the stream's length. A host
// that raced ahead would take hundreds of seconds' worth in the time the writer pushes.
constexpr double MostAheadSeconds = 45.0;
// Only a hang misses these.
constexpr int DeadlineSeconds = 30;

std::vector<uint8_t> WavHeaderOfUnknownLength() {
  std::vector<uint8_t> header;
  const auto put = [&header](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const auto tag = [&header](const std::string& text) {
    for (const char c : text) header.push_back(static_cast<uint8_t>(c));
  };
  tag("RIFF");
  put(0xFFFFFFFF, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(Rate, 4);
  put(Rate * 2, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(0xFFFFFFFF, 4);
  return header;
}

// A second of a 1 kHz tone, repeated as long as the writer pushes.
std::vector<uint8_t> SecondOfTone() {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < Rate; ++n) {
    const auto level = static_cast<int16_t>(
        std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * n / double{Rate})));
    bytes.push_back(static_cast<uint8_t>(level & 0xFF));
    bytes.push_back(static_cast<uint8_t>((level >> 8) & 0xFF));
  }
  return bytes;
}

struct Writer {
  FedProgram& program;
  std::vector<uint8_t> header = WavHeaderOfUnknownLength();
  std::vector<uint8_t> tone = SecondOfTone();
  size_t written = 0;  // bytes of the stream, header included

  // Writes what the pipe takes now, at most `most` bytes more; the bytes written.
  size_t Push(size_t most) {
    size_t done = 0;
    while (done < most) {
      const uint8_t* from = nullptr;
      size_t length = 0;
      if (written < header.size()) {
        from = header.data() + written;
        length = header.size() - written;
      } else {
        const size_t at = (written - header.size()) % tone.size();
        from = tone.data() + at;
        length = tone.size() - at;
      }
      const ssize_t n = write(program.feed(), from, std::min(length, most - done));
      if (n <= 0) break;
      written += static_cast<size_t>(n);
      done += static_cast<size_t>(n);
    }
    return done;
  }
  // The bytes that the host has taken from the pipe.
  size_t Taken() const { return written - program.Queued(); }
};

// Waits until the host has taken every byte written so far; false when it has not within the
// deadline (or the program ended).
bool AllTaken(Writer& writer) {
  const auto deadline = Clock::now() + std::chrono::seconds(DeadlineSeconds * SlowdownFactor());
  while (writer.Taken() < writer.written && Clock::now() < deadline && writer.program.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return writer.Taken() == writer.written;
}

TEST(LiveStream, AnalyzePlaysAStreamInRealTimeAndFollowsAWriterThatLags) {
  TempDir dir;
  const auto started = Clock::now();
  // The headless analyzer at its live pace (no OMBRAVEL_FRAME_HZ), fed from standard input.
  FedProgram analyze(Program("ombravel"), {"analyze", "--headless", "--source", "file:-"},
                     dir / "err.txt");
  Writer writer{analyze};
  while (Clock::now() - started < std::chrono::duration<double>(PushSeconds)) {
    if (writer.Push(SIZE_MAX) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const size_t taken = writer.Taken();
  // Measured after the count: an upper bound of the time that the host has played.
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_TRUE(analyze.Running()) << std::string(ReadFile(dir / "err.txt").begin(),
                                                ReadFile(dir / "err.txt").end());
  EXPECT_LE(static_cast<double>(taken), static_cast<double>(writer.header.size()) +
                                            (elapsed + MostAheadSeconds) * BytesPerSecond)
      << taken << " bytes taken in " << elapsed << " s: the host plays faster than real time";

  // The writer pauses (the stream lags behind real time): the host takes what came, and when
  // the writer goes on with another second, it takes that too.
  EXPECT_TRUE(AllTaken(writer)) << writer.Taken() << " of " << writer.written
                                << " bytes taken: no progress";
  size_t more = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(DeadlineSeconds * SlowdownFactor());
  while (more < writer.tone.size() && Clock::now() < deadline && analyze.Running()) {
    const size_t pushed = writer.Push(writer.tone.size() - more);
    more += pushed;
    if (pushed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(more, writer.tone.size());
  EXPECT_TRUE(AllTaken(writer)) << writer.Taken() << " of " << writer.written
                                << " bytes taken after the pause";
  EXPECT_TRUE(analyze.Running());

  analyze.Signal(SIGTERM);
  EXPECT_NE(analyze.Wait(DeadlineSeconds), -1) << "a SIGTERM did not end it";
}

}  // namespace
