// The standard streams at a program's start and at its end, for the stand-in PC's programs and
// the host alike.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace pc {

// A program started with a standard stream closed (`program >&-`) would hand that slot to the
// next file it opens, and its text would then land in that file. Each closed slot gets
// /dev/null opened the other way round: writes to standard output and reads from standard
// input still fail (EBADF) as they would on the closed stream, and no file takes its place.
inline void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held < 0) continue;
    if (held != fd) {
      dup2(held, fd);
      close(held);
    }
    // A program that this one starts finds the stream as closed as this one did.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// The errno of the first write to standard output that failed, for the report at the end (the
// stream itself only remembers that one did); 0 while none has.
inline int& StandardOutputFailure() {
  static int failure = 0;
  return failure;
}

// Writers of standard output call this when a write or flush of it fails.
inline void NoteStandardOutputFailure(int error_number) {
  if (StandardOutputFailure() == 0) StandardOutputFailure() = error_number;
}

// Writes out what standard output still buffers. False, with one line's worth of reason in
// `error`, when any of the program's output did not reach it (a full disk, a closed stream).
inline bool FlushStandardOutput(std::string& error) {
  errno = 0;
  if (std::fflush(stdout) != 0) NoteStandardOutputFailure(errno != 0 ? errno : EIO);
  if (std::ferror(stdout) == 0 && StandardOutputFailure() == 0) return true;
  const int reason = StandardOutputFailure();
  error = std::string("cannot write to standard output: ") +
          (reason != 0 ? std::strerror(reason) : "a write failed");
  return false;
}

}  // namespace pc
