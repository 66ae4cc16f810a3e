#include "host/host_record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace host {
namespace {

using namespace host_record;

constexpr auto FeedInterval = std::chrono::milliseconds(5);
// How far a stream may fall behind real time before its playing takes up from where it is.
constexpr double MostBehindSeconds = 0.2;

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

HostRecord SilentRecordAt(uint64_t fed) {
  HostRecord record = SilentRecord();
  record.scope_pos = record.spectrum_pos = static_cast<uint16_t>(fed & 0xFFFF);
  PutWord(record, ScopePosOffset, record.scope_pos);
  PutWord(record, SpectrumPosOffset, record.spectrum_pos);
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

namespace {

// The last of `count` samples that one ring keeps, put where PutSample one at a time puts them,
// and its position moved on by `count`.
void PutRingSamples(HostRecord& record, size_t ring, size_t size, uint16_t& position,
                    const uint8_t* samples, size_t count) {
  const size_t kept = std::min(count, size);
  const size_t overwritten = count - kept;
  const size_t slot = (position + overwritten) & (size - 1);
  const size_t to_end = std::min(kept, size - slot);
  std::memcpy(record.bytes.data() + ring + slot, samples + overwritten, to_end);
  std::memcpy(record.bytes.data() + ring, samples + overwritten + to_end, kept - to_end);
  position = static_cast<uint16_t>(position + count);
}

}  // namespace

void PutSamples(HostRecord& record, const uint8_t* samples, size_t count) {
  static_assert(65536 % ScopeRingSize == 0 && 65536 % SpectrumRingSize == 0);
  if (count == 0) return;
  PutRingSamples(record, ScopeRingOffset, ScopeRingSize, record.scope_pos, samples, count);
  PutRingSamples(record, SpectrumRingOffset, SpectrumRingSize, record.spectrum_pos, samples, count);
  PutWord(record, ScopePosOffset, record.scope_pos);
  PutWord(record, SpectrumPosOffset, record.spectrum_pos);
}

namespace {

// Creates a fresh record file of mode 0600 with an unpredictable name in `folder`; the open
// file, or -1 with errno set.
int CreateRecordIn(const std::string& folder, std::string& path) {
  path = folder + "/ombravel-host-XXXXXX";
  const mode_t old_mask = umask(077);
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  const int failure = errno;
  umask(old_mask);
  errno = failure;
  return fd;
}

}  // namespace

RecordFeeder::RecordFeeder(signals::SignalSource& source, std::string& error) : source_(source) {
  // Memory that no disk sees, else the user's temporary folder (TMPDIR, else /tmp); a TMPDIR
  // that is set is the one the user chose, so no other is tried after it.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string temporary = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string pattern;
  fd_ = CreateRecordIn("/dev/shm", pattern);
  if (fd_ < 0) {
    const std::string shm_failure = std::strerror(errno);
    fd_ = CreateRecordIn(temporary, pattern);
    if (fd_ < 0) {
      error = "cannot create the host record in /dev/shm (" + shm_failure + ") nor in " +
              temporary + " (" + std::strerror(errno) + "); set TMPDIR to a writable folder";
      return;
    }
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

void RecordFeeder::TakeEnd() {
  const double end = source_.EndSeconds() * HostSampleRateHz;
  end_sample_ = std::isfinite(end) ? static_cast<uint64_t>(std::max(0.0, std::floor(end)))
                                   : std::numeric_limits<uint64_t>::max();
}

// Puts up to `count` samples of the source into the record; fewer when it ends.
void RecordFeeder::Feed(uint64_t count) {
  uint8_t chunk[1024];
  while (count > 0 && fed_ < end_sample_) {
    const auto want =
        static_cast<size_t>(std::min<uint64_t>({count, sizeof chunk, end_sample_ - fed_}));
    const size_t got = source_.Take(chunk, want);
    PutSamples(record_, chunk, got);
    fed_ += got;
    count -= got;
    if (got < want) {
      TakeEnd();
      end_sample_ = std::min(end_sample_, fed_);
      return;
    }
  }
}

void RecordFeeder::Start() {
  // A source that ends (a file that is not looped) is followed up to its last sample; then the
  // record stands still, so that the analyzer keeps showing the end, as a player does. A
  // stream's end is found when it comes.
  TakeEnd();
  Feed(SpectrumMask + 1);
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
  auto start = Clock::now();
  uint64_t first = fed_;
  bool said_end = fed_ >= end_sample_;
  // A stream that gives its samples later than real time (a slow writer) plays on from where it
  // is, rather than racing to catch up.
  const auto most_behind = static_cast<uint64_t>(HostSampleRateHz * MostBehindSeconds);
  while (running_) {
    std::this_thread::sleep_for(FeedInterval);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t due =
        std::min(first + static_cast<uint64_t>(elapsed * HostSampleRateHz), end_sample_);
    if (fed_ >= due) {
      if (!said_end && fed_ >= end_sample_) {
        said_end = true;
        std::fprintf(stderr,
                     "ombravel: the file ended after %.1f s; the picture holds its last moments "
                     "(--loop repeats it)\n",
                     static_cast<double>(end_sample_) / HostSampleRateHz);
      }
      continue;
    }
    Feed(due - fed_);
    Flush();
    if (source_.EndPending() && running_) {
      const double now = std::chrono::duration<double>(Clock::now() - start).count();
      const uint64_t late = first + static_cast<uint64_t>(now * HostSampleRateHz);
      if (late > fed_ + most_behind) {
        start = Clock::now();
        first = fed_;
      }
    }
  }
}

}  // namespace host
