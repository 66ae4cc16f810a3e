#include "signal/sound_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "signal/signals.h"

namespace signals {
namespace {

// How long one look at a stream lasts before the wait check is asked again.
constexpr int WaitSliceMs = 20;
// How long a stream may give nothing at its start before one line says that it is awaited.
constexpr auto QuietBeforeNote = std::chrono::seconds(1);

std::atomic<bool (*)()> wait_check{nullptr};

}  // namespace

bool StreamWaitShouldEnd() {
  bool (*check)() = wait_check.load();
  return check != nullptr && check();
}

void SetStreamWaitCheck(bool (*check)()) {
  wait_check.store(check);
}

SoundInput::~SoundInput() {
  if (own_fd_ && fd_ >= 0) close(fd_);
}

bool SoundInput::Open(const std::string& path, std::string& error) {
  const bool standard_input = path == "-";
  name_ = standard_input ? "standard input" : "'" + path + "'";
  if (standard_input) {
    fd_ = STDIN_FILENO;
    own_fd_ = false;
  } else {
    // Without waiting: a FIFO would hold the open until someone writes to it.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      error = "file: cannot open " + name_ + ": " + std::strerror(errno);
      return false;
    }
    own_fd_ = true;
  }
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    error = "file: cannot open " + name_ + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    stream_ = false;
    if (own_fd_) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
  }
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    stream_ = true;
    return true;
  }
  if (standard_input && isatty(fd_)) {
    error =
        "file: standard input is a terminal; pipe a sound into it (e.g. sox song.flac -t wav - | "
        "...)";
  } else {
    error = "file: cannot open " + name_ + ": " +
            (S_ISDIR(info.st_mode) ? "it is a folder" : "not a regular file, pipe or FIFO");
  }
  return false;
}

int64_t SoundInput::Length() const {
  if (stream_) return std::numeric_limits<int64_t>::max() / 4;
  struct stat info {};
  if (fstat(fd_, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

bool SoundInput::WaitForData() {
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    if (own_end_ != nullptr ? own_end_->load() : StreamWaitShouldEnd()) {
      interrupted_ = true;
      return false;
    }
    pollfd look{fd_, POLLIN, 0};
    const int ready = poll(&look, 1, WaitSliceMs);
    if (ready > 0) return true;  // data, the writer's end, or an error: read() tells which
    if (ready < 0 && errno != EINTR) {
      failure_ = std::strerror(errno);
      return false;
    }
    if (!any_data_ && !said_waiting_ &&
        std::chrono::steady_clock::now() - started >= QuietBeforeNote) {
      said_waiting_ = true;
      std::fprintf(stderr, "ombravel: waiting for sound from %s (Ctrl-C ends the wait)\n",
                   name_.c_str());
    }
  }
}

size_t SoundInput::ReadRaw(uint8_t* into, size_t size) {
  while (true) {
    if (stream_ && !WaitForData()) return 0;
    const ssize_t got = read(fd_, into, size);
    if (got > 0) {
      any_data_ = true;
      return static_cast<size_t>(got);
    }
    if (got == 0) {
      // A FIFO whose writer has not come yet reads as its end too; poll() does not report it
      // ready until a writer has been there, so a 0 after a ready poll is the real end.
      return 0;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    failure_ = std::strerror(errno);
    return 0;
  }
}

size_t SoundInput::Read(void* into, size_t size) {
  auto* out = static_cast<uint8_t*>(into);
  if (!stream_) {
    size_t done = 0;
    while (done < size) {
      const ssize_t got = pread(fd_, out + done, size - done, static_cast<off_t>(position_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failure_ = std::strerror(errno);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      position_ += got;
    }
    return done;
  }
  size_t done = 0;
  while (done < size) {
    if (position_ < static_cast<int64_t>(head_.size())) {
      const size_t from = static_cast<size_t>(position_);
      const size_t run = std::min(size - done, head_.size() - from);
      std::memcpy(out + done, head_.data() + from, run);
      done += run;
      position_ += static_cast<int64_t>(run);
      continue;
    }
    // At the bytes that have come so far: the next ones come from the descriptor. A position
    // back in a full head, with bytes beyond it already taken, has lost its continuation.
    if (position_ != stream_read_) break;
    const size_t got = ReadRaw(out + done, size - done);
    if (got == 0) break;
    if (head_.size() == static_cast<size_t>(stream_read_) && head_.size() < StreamHeadBytes) {
      const size_t keep = std::min(got, StreamHeadBytes - head_.size());
      head_.insert(head_.end(), out + done, out + done + keep);
    }
    stream_read_ += static_cast<int64_t>(got);
    position_ += static_cast<int64_t>(got);
    done += got;
  }
  return done;
}

bool SoundInput::Seek(int64_t position) {
  if (position < 0) return false;
  if (!stream_) {
    position_ = position;
    return true;
  }
  if (position == position_ || position <= static_cast<int64_t>(head_.size())) {
    if (position > stream_read_) return false;
    position_ = position;
    return true;
  }
  // Forward within the head: read up to it.
  if (position <= static_cast<int64_t>(StreamHeadBytes) && position_ == stream_read_) {
    uint8_t skip[4096];
    while (position_ < position) {
      const auto want = static_cast<size_t>(std::min<int64_t>(position - position_, sizeof skip));
      if (Read(skip, want) != want) return false;
    }
    return true;
  }
  return false;
}

}  // namespace signals
