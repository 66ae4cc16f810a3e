// The maximum search: its range, its strictly-greater rule, PeakBin, and the bin magnitudes the
// spectrum panel reads after it.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "spectral_test_util.h"

namespace {

using spectral_test::ExpectFlatSpectrum;
using spectral_test::Floor;
using spectral_test::ForEachSize;
using spectral_test::IsMeter;
using spectral_test::MagnitudeOf;
using spectral_test::RandomBlock;
using spectral_test::Transform;
using spectral_test::WithEngine;

struct PlantedBin {
  int bin;
  float re;
  float im;
};

struct SearchCase {
  const char* name;
  int16_t fft_size;
  std::vector<PlantedBin> bins;  // every other position holds 0
  float spectrum_max;
  int16_t peak_bin;  // meter only
};

// Plants values straight into the output positions of bins, as a transform would leave them.
template <class Engine>
void Plant(Engine& engine, const std::vector<PlantedBin>& bins) {
  for (auto& value : engine.FftRe) value = 0;
  for (auto& value : engine.FftIm) value = 0;
  for (const PlantedBin& b : bins) {
    const int p = engine.BitReverse(static_cast<int16_t>(b.bin));
    engine.FftRe[p] = b.re;
    engine.FftIm[p] = b.im;
  }
}

TEST(SpectralSearch, StrictlyGreaterKeepsTheLowestBin) {
  const float above_half = std::nextafter(0.5f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const SearchCase cases[] = {
      {"tie: the lower bin wins", 4096, {{5, 0.5f, 0}, {9, 0, 0.5f}}, 0.5f, 5},
      {"tie of negative parts", 4096, {{5, -0.5f, 0}, {9, 0, -0.5f}}, 0.5f, 5},
      {"a later bin one step greater wins",
       4096,
       {{5, 0.5f, 0}, {9, above_half, 0}},
       above_half,
       9},
      {"an earlier bin one step greater stays",
       4096,
       {{5, above_half, 0}, {9, 0.5f, 0}},
       above_half,
       5},
      {"tie of the first and last bins", 4096, {{1, 0.25f, 0}, {2048, 0, 0.25f}}, 0.25f, 1},
      {"tie from swapped parts", 4096, {{700, 0.6f, 0.8f}, {300, 0.8f, 0.6f}}, 1.0f, 300},
      {"bin 0 is not searched by the meter", 4096, {{0, 1.0f, 0}, {3, 0.5f, 0}}, 0.5f, 3},
      {"nor bins above 2048", 4096, {{2049, 1.0f, 0}, {4095, 1.0f, 0}, {3, 0.5f, 0}}, 0.5f, 3},
      {"only floors: the first bin", 4096, {}, Floor, 1},
      {"bin 0 is searched at 512", 512, {{0, 0.75f, 0}, {256, 0.5f, 0}}, 0.75f, 0},
      {"bin 0 is not searched at 1024", 1024, {{0, 0.75f, 0}, {512, 0.5f, 0}}, 0.5f, 0},
      {"bin 513 is not searched at 1024", 1024, {{513, 0.75f, 0}, {2, 0.5f, 0}}, 0.5f, 0},
      // The analyzer's maximum is taken four bins at a time and then the rest: a bin in any
      // place of those groups, and the last bin after them, is found as one at a time finds it.
      {"a NaN never becomes the maximum",
       1024,
       {{3, nan, 0}, {4, 0.25f, 0}, {7, 0, nan}},
       0.25f,
       4},
      {"nor a NaN after it", 1024, {{2, 0.25f, 0}, {3, nan, 0}}, 0.25f, 2},
      {"the last bin, after the groups of four, at 512",
       512,
       {{255, 0.5f, 0}, {256, above_half, 0}},
       above_half,
       256},
      {"each place of a group of four",
       1024,
       {{509, 0.25f, 0}, {510, 0.5f, 0}, {511, 0, above_half}, {512, -0.5f, 0}},
       above_half,
       511},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    WithEngine(c.fft_size, [&](auto& engine) {
      Plant(engine, c.bins);
      engine.PeakBin = -1;
      engine.FindSpectrumMax();
      EXPECT_EQ(engine.SpectrumMax, c.spectrum_max);
      if (IsMeter(engine)) {
        EXPECT_EQ(engine.PeakBin, c.peak_bin);
      } else {
        // The analyzer's form leaves PeakBin to the spectrum panel.
        EXPECT_EQ(engine.PeakBin, -1);
      }
    });
  }
}

TEST(SpectralSearch, ImpulseTiesEveryBinAndTheFirstBinWins) {
  // One sample off the zero line at position 0 spreads evenly: every bin has the same magnitude,
  // exactly |s - 128| / 128 / n.
  for (uint8_t first : {uint8_t{255}, uint8_t{0}, uint8_t{131}}) {
    SCOPED_TRACE(testing::Message() << "first sample " << int{first});
    ForEachSize([&](auto& engine) {
      const int n = engine.FftSize;
      std::vector<uint8_t> block(static_cast<size_t>(n), 128);
      block[0] = first;
      Transform(engine, block);
      const float expected = static_cast<float>(std::abs(first - 128) / 128.0 / n);
      ExpectFlatSpectrum(engine, expected);
    });
  }
}

TEST(SpectralSearch, MeterFindsTheStrongestTone) {
  // Two tones; the stronger one's bin becomes PeakBin.
  struct ToneCase {
    int strong_bin;
    int weak_bin;
  };
  for (const ToneCase& c : {ToneCase{1024, 100}, ToneCase{1, 2047}, ToneCase{2048, 5},
                            ToneCase{2047, 3}, ToneCase{738, 739}}) {
    SCOPED_TRACE(testing::Message()
                 << "strong bin " << c.strong_bin << ", weak bin " << c.weak_bin);
    WithEngine(4096, [&](auto& engine) {
      std::vector<uint8_t> block(4096);
      for (int i = 0; i < 4096; ++i) {
        const long double t = 2 * std::numbers::pi_v<long double> * i / 4096;
        const long double v = 128 + 80 * std::cos(t * c.strong_bin) + 40 * std::cos(t * c.weak_bin);
        block[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lrint(v));
      }
      Transform(engine, block);
      engine.FindSpectrumMax();
      EXPECT_EQ(engine.PeakBin, c.strong_bin);
      EXPECT_EQ(engine.SpectrumMax, MagnitudeOf(engine, c.strong_bin));
    });
  }
}

TEST(SpectralSearch, PanelReadsTheSameMagnitudesNoneAboveTheMaximum) {
  // The spectrum panel asks for every shown bin after the search: each answer equals the one
  // the search saw, and none exceeds SpectrumMax.
  for (unsigned seed : {21u, 22u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ForEachSize([&](auto& engine) {
      Transform(engine, RandomBlock(engine.FftSize, seed));
      std::vector<float> first_pass;
      for (int k = engine.FirstBin; k <= engine.LastBin; ++k)
        first_pass.push_back(MagnitudeOf(engine, k));
      engine.FindSpectrumMax();
      float largest = 0;
      for (int k = engine.FirstBin; k <= engine.LastBin; ++k) {
        const float magnitude = MagnitudeOf(engine, k);
        ASSERT_EQ(magnitude, first_pass[static_cast<size_t>(k - engine.FirstBin)]) << "bin " << k;
        ASSERT_LE(magnitude, engine.SpectrumMax) << "bin " << k;
        ASSERT_GT(magnitude, 0.0f) << "bin " << k;
        largest = std::max(largest, magnitude);
      }
      EXPECT_EQ(engine.SpectrumMax, largest);
      // The search's own last call leaves LastBin's magnitude behind.
      engine.FindSpectrumMax();
      EXPECT_EQ(engine.BinMagnitude, first_pass.back());
      if (IsMeter(engine)) {
        EXPECT_EQ(MagnitudeOf(engine, engine.PeakBin), engine.SpectrumMax);
        for (int k = engine.FirstBin; k < engine.PeakBin; ++k) {
          ASSERT_LT(MagnitudeOf(engine, k), engine.SpectrumMax) << "bin " << k;
        }
      }
    });
  }
}

TEST(SpectralSearch, SearchTouchesNeitherArray) {
  ForEachSize([&](auto& engine) {
    Transform(engine, RandomBlock(engine.FftSize, 31));
    const auto before = std::make_unique<std::remove_reference_t<decltype(engine)>>(engine);
    engine.FindSpectrumMax();
    for (int k = 0; k < engine.FftSize; ++k) engine.ComputeBinMagnitude(static_cast<int16_t>(k));
    EXPECT_EQ(std::memcmp(before->FftRe, engine.FftRe, sizeof engine.FftRe), 0);
    EXPECT_EQ(std::memcmp(before->FftIm, engine.FftIm, sizeof engine.FftIm), 0);
  });
}

}  // namespace
