#include "pc/runtime/whole_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pc {

WholeFile::~WholeFile() {
  Drop();
}

bool WholeFile::Begin(const std::string& folder) {
  Drop();
  failure_ = 0;
  std::string pattern = (folder.empty() ? std::string(".") : folder);
  if (pattern.back() != '/') pattern += '/';
  pattern += ".ombravel-XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    failure_ = errno;
    return false;
  }
  fresh_ = pattern;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, static_cast<mode_t>(0666 & ~mask));
  return true;
}

void WholeFile::KeepModeOf(const std::string& path) {
  struct stat existing {};
  if (fd_ >= 0 && stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    fchmod(fd_, existing.st_mode & 07777);
  }
}

bool WholeFile::Put(const void* data, size_t length) {
  if (fd_ < 0 && failure_ == 0) failure_ = EBADF;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (failure_ == 0 && length > 0) {
    const ssize_t n = write(fd_, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = n < 0 ? errno : EIO;
      break;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return failure_ == 0;
}

bool WholeFile::Close() {
  if (fd_ >= 0) {
    if (close(fd_) != 0 && failure_ == 0) failure_ = errno;
    fd_ = -1;
  } else if (failure_ == 0 && fresh_.empty()) {
    failure_ = EBADF;
  }
  return failure_ == 0;
}

bool WholeFile::Replace(const std::string& path) {
  if (!Close()) return false;
  if (rename(fresh_.c_str(), path.c_str()) != 0) {
    failure_ = errno;
    return false;
  }
  fresh_.clear();
  return true;
}

bool WholeFile::TakeName(const std::string& path) {
  if (!Close()) return false;
#ifdef __EMSCRIPTEN__
  // The web page's file system has neither renameat2 nor links; its one program is the only
  // thing that makes names there, so a look before the rename cannot be overtaken.
  struct stat named {};
  if (lstat(path.c_str(), &named) == 0) return false;
  if (rename(fresh_.c_str(), path.c_str()) != 0) {
    failure_ = errno;
    return false;
  }
  fresh_.clear();
  return true;
#else
  // In one step where the file system can; else as a second link, which fails just the same
  // when the name is there.
  if (renameat2(AT_FDCWD, fresh_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    fresh_.clear();
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    failure_ = errno;
    return false;
  }
  if (link(fresh_.c_str(), path.c_str()) != 0) {
    if (errno != EEXIST) failure_ = errno;
    return false;
  }
  unlink(fresh_.c_str());
  fresh_.clear();
  return true;
#endif
}

void WholeFile::Drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!fresh_.empty()) unlink(fresh_.c_str());
  fresh_.clear();
}

}  // namespace pc
