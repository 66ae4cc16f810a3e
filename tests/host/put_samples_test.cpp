// A stretch of samples put into the host record at once (PutSamples) leaves the record, both
// rings and both positions, exactly as PutSample on each sample in turn: from positions near
// the start, inside the rings and just before the 16-bit counts wrap, for stretches shorter
// than, as long as and longer than each ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/host_record_writer.h"

namespace {

TEST(PutSamples, LeavesTheRecordThatOneSampleAtATimeLeaves) {
  const uint64_t starts[] = {0, 1, 300, 511, 1000, 65535 - 700, 65535};
  const size_t counts[] = {0, 1, 92, 511, 512, 513, 1023, 1024, 1025, 3000};
  for (const uint64_t start : starts) {
    for (const size_t count : counts) {
      SCOPED_TRACE(testing::Message() << "start " << start << ", count " << count);
      host::HostRecord one_by_one = host::SilentRecordAt(start);
      host::HostRecord at_once = one_by_one;
      std::vector<uint8_t> samples(count);
      for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i * 37 + start);
      for (const uint8_t s : samples) host::PutSample(one_by_one, s);
      host::PutSamples(at_once, samples.data(), count);
      EXPECT_EQ(at_once.bytes, one_by_one.bytes);
      EXPECT_EQ(at_once.scope_pos, one_by_one.scope_pos);
      EXPECT_EQ(at_once.spectrum_pos, one_by_one.spectrum_pos);
    }
  }
}

}  // namespace
