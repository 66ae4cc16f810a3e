// Golden cases that only the x87's extended format gives: butterfly inputs whose rotated value
// c re - s im, worked out exactly, lies within half a unit of the 64-bit significand of a
// halfway point between two floats. Rounded to 64 bits first (the x87) it lands on the halfway
// point and then rounds to the even float; evaluated in binary128 it stays beside it and rounds
// the other way (in double it lands there too: ProductTermsThatDoubleRoundsTheOtherWay has the
// cases that double gets wrong). And the twiddles, pinned on every machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "golden_inputs.h"
#include "spectral/engine.h"

namespace {

// Planted at position 5 of an 8-point transform, a value v reaches the last stage's group 2
// unchanged but negated (stage 1 copies it to 1 and -v to 5, stage 2 adds zero), whose twiddle
// is W^1 = 0x1.6a09e6p-1 - j 0x1.6a09e6p-1: FftRe[4] is then Single(c re - s im) of -v.
struct PlantedCase {
  float re;
  float im;
  float x87;        // FftRe[4]
  float binary128;  // what the formula gives in binary128
};
constexpr PlantedCase PlantedCases[] = {
    {0x1.6c7736p+0f, -0x1.755a36p-42f, 0x1.01b754p+0f, 0x1.01b756p+0f},
    {0x1.6ed55ep+0f, -0x1.4818fap-42f, 0x1.0363f4p+0f, 0x1.0363f2p+0f},
    {0x1.7f6876p+0f, -0x1.6a09e6p-47f, 0x1.0f1c44p+0f, 0x1.0f1c46p+0f},
    {0x1.8424c6p+0f, 0x1.3cc8aap-44f, 0x1.12758p+0f, 0x1.127582p+0f},
};

TEST(SpectralFormatGolden, RotationsBesideAHalfwayPointRoundAsTheX87Does) {
  for (const PlantedCase& c : PlantedCases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.re << ", " << c.im);
    auto engine = std::make_unique<AnalyzerEngine>();
    engine->FftSize = 8;
    engine->SetAnalysisParameters();
    ASSERT_EQ(engine->GroupTwiddleRe[2], 0x1.6a09e6p-1f);
    ASSERT_EQ(engine->GroupTwiddleIm[2], -0x1.6a09e6p-1f);
    std::fill(std::begin(engine->FftRe), std::end(engine->FftRe), 0.0f);
    std::fill(std::begin(engine->FftIm), std::end(engine->FftIm), 0.0f);
    engine->FftRe[5] = -c.re;
    engine->FftIm[5] = -c.im;
    engine->RunFft();
    EXPECT_EQ(golden::BitsOf(engine->FftRe[4]), golden::BitsOf(c.x87))
        << std::hexfloat << engine->FftRe[4] << " (binary128 gives " << c.binary128 << ")";
    EXPECT_EQ(golden::BitsOf(engine->FftRe[5]), golden::BitsOf(-c.x87));
  }
}

// The 4096-point twiddles, from which every length takes its own: FNV-1a of the 2048 cosines
// and then the 2048 sines, as the x87's cosl and sinl give them rounded to float.
constexpr uint64_t TwiddleDigest = 0x4414AF2F6D729F5Bu;

TEST(SpectralFormatGolden, TheTwiddlesAreTheSameEverywhere) {
  const TwiddleTable& table = LongestTwiddles();
  EXPECT_EQ(golden::Digest(table.Re, table.Im, TwiddleTable::Length / 2), TwiddleDigest);
  // Spot values: W^0, W^512 (an eighth of a turn) and W^1024 (a quarter, just past it).
  EXPECT_EQ(table.Re[0], 1.0f);
  EXPECT_EQ(table.Re[512], 0x1.6a09e6p-1f);
  EXPECT_EQ(table.Im[1024], -1.0f);
}

}  // namespace
