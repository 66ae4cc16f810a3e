// A transform prepared by one engine and taken by another: taken, it leaves the state that
// LoadFftInput, RunFft and FindSpectrumMax leave, every bit (positions past FftSize and bins
// outside the search kept as they were); for any other length or any one sample different it
// is refused with nothing changed, and the meter's form never takes one.
#include <cstring>
#include <memory>

#include "spectral_test_util.h"

namespace {

using spectral_test::RandomBlock;

// The lookup the tests set: it offers `offered`, and remembers the length it was asked at.
const PreparedTransform* offered = nullptr;
int16_t asked_at = 0;

const PreparedTransform* Offer(int16_t fft_size) {
  asked_at = fft_size;
  return offered;
}

struct LookupSet {
  LookupSet() { SetPreparedTransformLookup(Offer); }
  ~LookupSet() {
    SetPreparedTransformLookup(nullptr);
    offered = nullptr;
  }
  LookupSet(const LookupSet&) = delete;
  LookupSet& operator=(const LookupSet&) = delete;
};

// Every member of the state, compared bit for bit, and every bin's magnitude as the panel
// asks for it afterwards.
void ExpectSameState(AnalyzerEngine& a, AnalyzerEngine& b) {
  EXPECT_EQ(std::memcmp(a.FftRe, b.FftRe, sizeof a.FftRe), 0);
  EXPECT_EQ(std::memcmp(a.FftIm, b.FftIm, sizeof a.FftIm), 0);
  EXPECT_EQ(std::memcmp(a.KeptMagnitude, b.KeptMagnitude, sizeof a.KeptMagnitude), 0);
  EXPECT_EQ(std::memcmp(&a.SpectrumMax, &b.SpectrumMax, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&a.BinMagnitude, &b.BinMagnitude, sizeof(float)), 0);
  EXPECT_EQ(a.MagnitudesKept, b.MagnitudesKept);
  EXPECT_EQ(a.FftSize, b.FftSize);
  EXPECT_EQ(a.TablesFftSize, b.TablesFftSize);
  for (int k = 0; k <= a.FftSize / 2; ++k) {
    const float x = spectral_test::MagnitudeOf(a, k);
    const float y = spectral_test::MagnitudeOf(b, k);
    ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "bin " << k;
  }
}

// An engine at `n` whose arrays and kept magnitudes hold an earlier, different frame (as the
// analyzer's do), so that whatever a take leaves unwritten shows.
std::unique_ptr<AnalyzerEngine> EngineAfterAFrame(int16_t n, unsigned seed) {
  auto engine = std::make_unique<AnalyzerEngine>();
  engine->FftSize = AnalyzerForm::LongestFft;
  engine->SetAnalysisParameters();
  const std::vector<uint8_t> earlier = RandomBlock(AnalyzerForm::LongestFft, seed);
  engine->LoadFftInput(earlier.data());
  engine->RunFft();
  engine->FindSpectrumMax();
  engine->FftSize = n;
  engine->SetAnalysisParameters();
  return engine;
}

TEST(PreparedTransform, TakenItIsTheComputedStateBitForBit) {
  const LookupSet lookup;
  for (const int16_t n :
       {int16_t{32}, int16_t{64}, int16_t{128}, int16_t{256}, int16_t{512}, int16_t{1024}}) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    const std::vector<uint8_t> block =
        RandomBlock(AnalyzerForm::LongestFft, 7u + static_cast<unsigned>(n));
    auto worker = EngineAfterAFrame(n, 99);
    auto prepared = std::make_unique<PreparedTransform>();
    worker->PrepareTransform(block.data(), *prepared);
    ASSERT_EQ(prepared->FftSize, n);

    auto computed = EngineAfterAFrame(n, 99);
    computed->LoadFftInput(block.data());
    computed->RunFft();
    computed->FindSpectrumMax();
    // The preparing engine is left as the three steps leave it, too.
    ExpectSameState(*worker, *computed);

    auto taking = EngineAfterAFrame(n, 99);
    offered = prepared.get();
    EXPECT_TRUE(taking->TakePreparedTransform(block.data()));
    EXPECT_EQ(asked_at, n);
    ExpectSameState(*taking, *computed);
  }
}

TEST(PreparedTransform, AnyOtherSampleOrLengthIsRefusedWithNothingChanged) {
  const LookupSet lookup;
  constexpr int16_t n = 256;
  const std::vector<uint8_t> block = RandomBlock(AnalyzerForm::LongestFft, 5);
  auto worker = std::make_unique<AnalyzerEngine>();
  worker->FftSize = n;
  worker->SetAnalysisParameters();
  auto prepared = std::make_unique<PreparedTransform>();
  worker->PrepareTransform(block.data(), *prepared);
  struct Case {
    const char* what;
    int position;  // the sample changed, or -1
    int16_t taker_size;
    bool taken;
  };
  const Case cases[] = {
      {"the same samples", -1, n, true},
      {"the first sample one step up", 0, n, false},
      {"a middle sample one step up", n / 2 + 3, n, false},
      {"the last sample it reads one step up", n - 1, n, false},
      // The transform reads samples 0..FftSize-1 only.
      {"a sample past the length", n, n, true},
      {"the engine at another length", -1, n / 2, false},
      {"the engine at the longest length", -1, AnalyzerForm::LongestFft, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame = block;
    if (c.position >= 0) ++frame[static_cast<size_t>(c.position)];
    auto before = EngineAfterAFrame(c.taker_size, 3);
    auto taking = EngineAfterAFrame(c.taker_size, 3);
    offered = prepared.get();
    EXPECT_EQ(taking->TakePreparedTransform(frame.data()), c.taken);
    if (!c.taken) {
      ExpectSameState(*taking, *before);
      continue;
    }
    before->LoadFftInput(frame.data());
    before->RunFft();
    before->FindSpectrumMax();
    ExpectSameState(*taking, *before);
  }
}

TEST(PreparedTransform, NoneOfferedOrNoLookupOrTheMeterTakesNothing) {
  const std::vector<uint8_t> block = RandomBlock(MeterForm::LongestFft, 11);
  auto engine = EngineAfterAFrame(1024, 4);
  EXPECT_FALSE(engine->TakePreparedTransform(block.data())) << "no lookup set";
  const LookupSet lookup;
  EXPECT_FALSE(engine->TakePreparedTransform(block.data())) << "nothing offered";
  auto prepared = std::make_unique<PreparedTransform>();
  offered = prepared.get();
  EXPECT_FALSE(engine->TakePreparedTransform(block.data())) << "an empty one offered";
  auto meter = std::make_unique<MeterEngine>();
  meter->SetAnalysisParameters();
  meter->PrepareTransform(block.data(), *prepared);
  EXPECT_EQ(prepared->FftSize, 0);
  EXPECT_FALSE(meter->TakePreparedTransform(block.data()));
}

}  // namespace
