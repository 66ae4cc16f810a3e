// The bytes of a sound source: a regular file, or a stream (standard input, a pipe, a FIFO,
// a process substitution) read as its data arrives.
//
// A stream is opened without waiting and read through poll(), so that a writer who is late,
// or never comes, holds nothing up: every wait looks about every 20 ms (and at once after a
// signal) at the check set by SetStreamWaitCheck, which ends it. The first bytes of a stream
// (StreamHeadBytes) are kept, so that a decoder may seek among them while it reads the
// header, and a second decoder may start again from the beginning; past them a stream only
// moves forward.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace signals {

// The bytes at the start of a stream that stay at hand for seeks.
inline constexpr size_t StreamHeadBytes = 256 * 1024;

class SoundInput {
 public:
  // Opens `path` ("-" is standard input). A regular file, a pipe, a FIFO or a socket is taken;
  // anything else (a folder, a device, a terminal) is refused with one line in `error`.
  bool Open(const std::string& path, std::string& error);
  ~SoundInput();
  SoundInput() = default;
  SoundInput(const SoundInput&) = delete;
  SoundInput& operator=(const SoundInput&) = delete;

  // The path as messages name it: 'PATH', or "standard input".
  const std::string& name() const { return name_; }
  // Whether the input is a stream (it cannot seek back past its head).
  bool stream() const { return stream_; }
  // The descriptor of a regular file (for a decoder that reads files itself); -1 for a stream.
  int file_descriptor() const { return stream_ ? -1 : fd_; }
  // The length in bytes of a regular file; for a stream, a length far beyond any stream.
  int64_t Length() const;

  // Reads up to `size` bytes at the position, waiting for a stream's data; fewer only at the
  // end, on an error or when the wait check ended a wait (interrupted() then says so).
  size_t Read(void* into, size_t size);
  // Moves the position; false when a stream cannot go there (back past its head, or forward
  // past the bytes that have come, beyond its head).
  bool Seek(int64_t position);
  int64_t Tell() const { return position_; }
  // Whether a wait was ended by the wait check, and whether reading failed (errno's text).
  bool interrupted() const { return interrupted_; }
  // From here on the waits end when `flag` is set, and ask the program's check no more (for
  // a thread that reads ahead of the program, which asks the check itself).
  void EndWaitsWith(const std::atomic<bool>* flag) { own_end_ = flag; }
  const std::string& failure() const { return failure_; }

 private:
  // Reads what the descriptor gives (for a stream: waiting for it), up to `size`; 0 at the end.
  size_t ReadRaw(uint8_t* into, size_t size);
  bool WaitForData();

  int fd_ = -1;
  bool own_fd_ = false;
  bool stream_ = false;
  std::string name_;
  std::string failure_;
  bool interrupted_ = false;
  bool said_waiting_ = false;
  bool any_data_ = false;
  int64_t position_ = 0;
  int64_t stream_read_ = 0;    // bytes taken from a stream's descriptor
  std::vector<uint8_t> head_;  // a stream's first bytes, up to StreamHeadBytes
  const std::atomic<bool>* own_end_ = nullptr;
};

// Whether the program's wait check (SetStreamWaitCheck) asks the waits to end.
bool StreamWaitShouldEnd();

}  // namespace signals
