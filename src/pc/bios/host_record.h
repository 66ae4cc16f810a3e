// What stands in for the far pointer at 0000:04F0: the host's record, a file named by
// OMBRAVEL_HOST_BUFFER, read afresh at every copy and never written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/bios/host_record_layout.h"

namespace pc {

inline constexpr size_t HostRecordSize = host_record::RecordSize;

// Opens the record named by OMBRAVEL_HOST_BUFFER. A record that is missing, not a regular file
// (it is opened without waiting, so a FIFO does not hold the program) or shorter than 1541
// bytes ends the program (one stderr line, exit code 2); with the variable unset there is no
// host and every read gives silence.
void OpenHostRecord();

// A host in the program's own process (the batch render) keeps the record in its memory instead:
// the reads then copy from `bytes` (HostRecordSize bytes, owned by the host, alive until the
// program ends), as they are at the moment of the read.
void UseHostRecordMemory(const uint8_t* bytes);

// No host: the link closed, the reader the record's own (the machine's reset).
void ResetHostRecord();

// Reads `length` bytes at `offset` of the record into `out`. Bytes that the read did not
// deliver (a host that shortened its file) read as 128; with no host every byte is 128 and the
// position words are 0.
void ReadHostRecord(size_t offset, uint8_t* out, size_t length);

// Where ReadHostRecord takes its bytes from: the host's record as above (the default), or a
// reader of a test's own that fills `out` as it likes (a fuzzer's bytes, a timing wrapper
// around the record). Returns the reader that was in use; nullptr puts the record back.
using HostRecordReader = void (*)(size_t offset, uint8_t* out, size_t length);
HostRecordReader UseHostRecordReader(HostRecordReader reader);

}  // namespace pc
