#include "pc/bios/host_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/machine/machine.h"

namespace pc {
namespace {

constexpr uint8_t SilentSample = 128;

struct HostLink {
  int fd = -1;
  const uint8_t* memory = nullptr;  // a host in this process
  bool configured = false;
  bool said_no_host = false;
};

HostLink link;

// The record as the host keeps it: in this process's memory, in its file, or silence without
// a host.
void ReadRecord(size_t offset, uint8_t* out, size_t length) {
  std::memset(out, SilentSample, length);
  if (link.memory != nullptr) {
    if (offset < HostRecordSize)
      std::memcpy(out, link.memory + offset, std::min(length, HostRecordSize - offset));
    return;
  }
  if (!link.configured) {
    if (!link.said_no_host) {
      std::fprintf(stderr, "analyzer: OMBRAVEL_HOST_BUFFER is not set: no host, reading silence\n");
      link.said_no_host = true;
    }
    // The position words of an absent host are 0; everything else is silence.
    for (size_t i = 0; i < length; ++i) {
      const size_t at = offset + i;
      const bool scope_pos = at - host_record::ScopePosOffset < host_record::PosWordSize;
      const bool spectrum_pos = at - host_record::SpectrumPosOffset < host_record::PosWordSize;
      if (scope_pos || spectrum_pos) out[i] = 0;
    }
    return;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(link.fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

HostRecordReader reader = ReadRecord;

}  // namespace

void OpenHostRecord() {
  if (link.fd >= 0) close(link.fd);
  link = HostLink{};
  const std::string path = Setting("OMBRAVEL_HOST_BUFFER");
  if (path.empty()) return;
  link.configured = true;
  // Without waiting: a FIFO (or a device) of that name would otherwise hold the open until
  // someone writes to it; it is then refused as not a regular file. The reads of every frame
  // leave its access time alone where the file is this user's (the host's own record is).
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  link.fd = open(path.c_str(), flags | O_NOATIME);
  if (link.fd < 0 && errno == EPERM) link.fd = open(path.c_str(), flags);
  if (link.fd < 0)
    ConfigurationError("OMBRAVEL_HOST_BUFFER",
                       "cannot open '" + path + "': " + std::strerror(errno));
  struct stat info {};
  if (fstat(link.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ConfigurationError("OMBRAVEL_HOST_BUFFER", "'" + path + "' is not a regular file");
  }
  if (static_cast<size_t>(info.st_size) < HostRecordSize) {
    ConfigurationError("OMBRAVEL_HOST_BUFFER",
                       "'" + path + "' holds " + std::to_string(info.st_size) +
                           " bytes; the host record needs " + std::to_string(HostRecordSize));
  }
}

void ResetHostRecord() {
  if (link.fd >= 0) close(link.fd);
  link = HostLink{};
  reader = ReadRecord;
}

void UseHostRecordMemory(const uint8_t* bytes) {
  if (link.fd >= 0) close(link.fd);
  link = HostLink{};
  link.memory = bytes;
  link.configured = true;
}

void ReadHostRecord(size_t offset, uint8_t* out, size_t length) {
  reader(offset, out, length);
}

HostRecordReader UseHostRecordReader(HostRecordReader replacement) {
  const HostRecordReader before = reader;
  reader = replacement != nullptr ? replacement : ReadRecord;
  return before;
}

}  // namespace pc
