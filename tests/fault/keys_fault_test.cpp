// More scripted keys at one frame than the keyboard buffer's 15 slots hold: the keys that do
// not fit wait in the script and go in, in their order, as room appears. None is lost, so the
// Esc at the end of the script still ends the run.
#include <gtest/gtest.h>

#include <string>

#include "fault_run.h"
#include "png_read.h"
#include "run.h"

namespace {

using fault::Folder;
using fault::Launch;
using fault::Outcome;

std::string Repeat(int count, const std::string& item) {
  std::string script;
  for (int i = 0; i < count; ++i) script += item + " ";
  return script;
}

// The screen at the end of a run with `keys`; the run itself must end by its Esc.
testing_support::IndexedImage EndScreen(const Folder& folder, const std::string& record,
                                        const std::string& keys, const std::string& name) {
  Launch launch =
      fault::Analyzer(testing_support::Program("analyzer"), folder.path(), record, keys);
  launch.env["OMBRAVEL_SNAPSHOT"] = "exit:" + folder / name;
  launch.deadline_s = 60;
  const Outcome run = fault::Run(launch);
  EXPECT_FALSE(run.timed_out) << "the Esc at the end of '" << keys << "' was lost";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return testing_support::ReadPalettePng(folder / name);
}

TEST(KeyFaults, AnEscBehindAFullBufferStillEndsTheRun) {
  Folder folder;
  const std::string record = fault::WriteHostRecord(folder / "host.rec");
  const std::string cases[] = {
      Repeat(15, "1:p") + "1:Esc",
      Repeat(15, "0:p") + "0:Esc",
      Repeat(30, "1:a") + "1:Esc",
      Repeat(15, "1:s") + Repeat(3, "2:s") + "2:Esc",
  };
  for (const std::string& keys : cases) {
    SCOPED_TRACE(keys);
    EndScreen(folder, record, keys, "end.png");
  }
}

TEST(KeyFaults, KeysBeyondTheBufferGoInLaterInTheirOrder) {
  Folder folder;
  const std::string record = fault::WriteHostRecord(folder / "host.rec");
  // The waterfall stands still from the start, and the host's record never changes, so that
  // long after the last key the screen shows only the last transform size: 1024 halved down
  // to 32 (and held there), then doubled three times, 256.
  const std::string spread = "0:P 1:- 2:- 3:- 4:- 5:- 6:+ 7:+ 8:+ 60:Esc";
  const testing_support::IndexedImage expected = EndScreen(folder, record, spread, "spread.png");
  // Were the three + lost, or taken before the -, the size would end at 32, which shows.
  const testing_support::IndexedImage at_32 =
      EndScreen(folder, record, "0:P 1:- 2:- 3:- 4:- 5:- 60:Esc", "at32.png");
  ASSERT_TRUE(at_32.index != expected.index);

  const std::string cases[] = {
      "0:P " + Repeat(15, "1:-") + Repeat(3, "1:+") + "60:Esc",
      "0:P " + Repeat(15, "0:-") + Repeat(3, "0:+") + "60:Esc",
      // Keys of a later frame wait behind those that are still waiting.
      "0:P " + Repeat(20, "1:-") + Repeat(3, "2:+") + "60:Esc",
  };
  for (const std::string& keys : cases) {
    SCOPED_TRACE(keys);
    const testing_support::IndexedImage shown = EndScreen(folder, record, keys, "end.png");
    ASSERT_EQ(shown.index.size(), expected.index.size());
    size_t differing = 0;
    for (size_t i = 0; i < shown.index.size(); ++i)
      differing += shown.index[i] != expected.index[i];
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
