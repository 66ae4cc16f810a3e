// The host's side of the sample record: a file of 1541 bytes laid out as the analyzer reads it,
// made with mode 0600 under an unpredictable name, and filled in real time from a signal.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "pc/bios/host_record_layout.h"
#include "signal/signals.h"

namespace host {

inline constexpr size_t RecordSize = host_record::RecordSize;
inline constexpr double HostSampleRateHz = host_record::SampleRateHz;

struct HostRecord {
  std::array<uint8_t, RecordSize> bytes{};
  uint16_t scope_pos = 0;  // the slot written next, which holds the oldest sample
  uint16_t spectrum_pos = 0;
};

// A record laid out with both rings silent and both positions 0.
HostRecord SilentRecord();
// A record with both rings silent and both positions where `fed` samples put them (they count
// modulo 65536): the record that a feed of that many samples leaves, once a ring's worth more
// has come.
HostRecord SilentRecordAt(uint64_t fed);
// Writes one sample into both rings at their positions and moves the positions on.
void PutSample(HostRecord& record, uint8_t sample);
// PutSample of samples[0..count-1] in turn, the same record at less cost (the positions' words
// are written once, after the samples).
void PutSamples(HostRecord& record, const uint8_t* samples, size_t count);

// The record file and the thread that keeps it filled.
class RecordFeeder {
 public:
  // Creates the file (in /dev/shm when a file can be made there, else in TMPDIR or /tmp); on
  // failure path() is empty and `error` says why in one line.
  RecordFeeder(signals::SignalSource& source, std::string& error);
  ~RecordFeeder();
  RecordFeeder(const RecordFeeder&) = delete;
  RecordFeeder& operator=(const RecordFeeder&) = delete;
  const std::string& path() const { return path_; }
  // Fills one ring's worth at once, then keeps up with real time until Stop(). A source that
  // ends is followed to its end; then the record stands still, and one line on stderr says so.
  // A stream is played as its samples come.
  void Start();
  void Stop();

 private:
  void Run();
  void Flush();
  void Feed(uint64_t count);
  void TakeEnd();
  signals::SignalSource& source_;
  HostRecord record_ = SilentRecord();
  std::string path_;
  int fd_ = -1;
  uint64_t fed_ = 0;         // samples taken from the source
  uint64_t end_sample_ = 0;  // the source's end in samples (the largest number: none)
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace host
