#include "host/host_record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace host {
namespace {

using namespace host_record;

constexpr auto FeedInterval = std::chrono::milliseconds(5);

void PutWord(HostRecord& record, size_t at, uint16_t value) {
  record.bytes[at] = static_cast<uint8_t>(value & 0xFF);
  record.bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

HostRecord SilentRecord() {
  HostRecord record;
  record.bytes.fill(signals::SignalZeroLine);
  PutWord(record, ScopePosOffset, 0);
  record.bytes[SpareByteOffset] = 0;
  PutWord(record, SpectrumPosOffset, 0);
  return record;
}

void PutSample(HostRecord& record, uint8_t sample) {
  record.bytes[ScopeRingOffset + (record.scope_pos & ScopeMask)] = sample;
  record.bytes[SpectrumRingOffset + (record.spectrum_pos & SpectrumMask)] = sample;
  ++record.scope_pos;
  ++record.spectrum_pos;
  PutWord(record, ScopePosOffset, record.scope_pos);
  PutWord(record, SpectrumPosOffset, record.spectrum_pos);
}

RecordFeeder::RecordFeeder(signals::SignalSource& source, std::string& error) : source_(source) {
  const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
  std::string pattern = (folder / "ombravel-host-XXXXXX").string();
  const mode_t old_mask = umask(077);
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  umask(old_mask);
  if (fd_ < 0) {
    error = "cannot create the host record in " + folder.string() + ": " + std::strerror(errno);
    return;
  }
  path_ = pattern;
  // A write cut short (a file-size limit) is tried on, so that the reason comes to light.
  size_t done = 0;
  while (done < record_.bytes.size()) {
    const ssize_t n = pwrite(fd_, record_.bytes.data() + done, record_.bytes.size() - done,
                             static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != record_.bytes.size()) {
    error = "cannot write the host record " + path_ + ": " + std::strerror(errno);
    unlink(path_.c_str());
    path_.clear();
  }
}

RecordFeeder::~RecordFeeder() {
  Stop();
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
}

// The rings go out before the position words that announce them, so a reader that sees a
// new position also sees the samples behind it. A failed update leaves the analyzer the
// older samples.
void RecordFeeder::Flush() {
  const auto put = [this](size_t at, size_t length) {
    const ssize_t written = pwrite(fd_, record_.bytes.data() + at, length, static_cast<off_t>(at));
    (void)written;
  };
  put(ScopeRingOffset, ScopeRingSize);
  put(SpectrumRingOffset, SpectrumRingSize);
  put(ScopePosOffset, PosWordSize);
  put(SpectrumPosOffset, PosWordSize);
}

void RecordFeeder::Start() {
  uint8_t first[SpectrumMask + 1];
  source_.Next(first, sizeof first);
  for (uint8_t s : first) PutSample(record_, s);
  Flush();
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void RecordFeeder::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void RecordFeeder::Run() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  uint64_t fed = 0;
  uint8_t chunk[1024];
  while (running_) {
    std::this_thread::sleep_for(FeedInterval);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    auto due = static_cast<uint64_t>(elapsed * HostSampleRateHz);
    while (fed < due) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(due - fed, sizeof chunk));
      source_.Next(chunk, count);
      for (size_t i = 0; i < count; ++i) PutSample(record_, chunk[i]);
      fed += count;
    }
    Flush();
  }
}

}  // namespace host
