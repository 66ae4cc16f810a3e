// The input scaling, the bit-reversed order and the transform itself.
#include <bit>
#include <cstring>

#include "spectral_test_util.h"
#include "transform_reference.h"

namespace {

using spectral_test::AllSizes;
using spectral_test::ConstantBlock;
using spectral_test::CosineBlock;
using spectral_test::DirectDft;
using spectral_test::ExpectFlatSpectrum;
using spectral_test::Floor;
using spectral_test::ForEachSize;
using spectral_test::IsMeter;
using spectral_test::MagnitudeOf;
using spectral_test::RandomBlock;
using spectral_test::Transform;
using spectral_test::WithEngine;
using transform_reference::ReversedBits;

TEST(SpectralInput, ScalesEachSampleAndClearsTheImaginaryParts) {
  const uint8_t samples[] = {0, 1, 27, 64, 127, 128, 129, 200, 254, 255};
  ForEachSize([&](auto& engine) {
    const int n = engine.FftSize;
    std::vector<uint8_t> block(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      block[static_cast<size_t>(i)] = samples[static_cast<size_t>(i) % std::size(samples)];
    for (auto& value : engine.FftRe) value = 7.0f;
    for (auto& value : engine.FftIm) value = -7.0f;
    engine.LoadFftInput(block.data());
    for (int i = 0; i < n; ++i) {
      const int s = block[static_cast<size_t>(i)];
      // (s - 128) / 128 / n is exact in single precision: a small integer over a power of two.
      const float expected = static_cast<float>((s - 128) / 128.0 / n);
      ASSERT_EQ(engine.FftRe[i], expected) << "position " << i << ", sample " << s;
      ASSERT_EQ(engine.FftIm[i], 0.0f) << "position " << i;
    }
    // Positions n and above keep what they held.
    for (size_t i = static_cast<size_t>(n); i < std::size(engine.FftRe); ++i) {
      ASSERT_EQ(engine.FftRe[i], 7.0f) << "position " << i;
      ASSERT_EQ(engine.FftIm[i], -7.0f) << "position " << i;
    }
  });
}

TEST(SpectralInput, ReadsOnlyTheFirstFftSizeSamplesOfTheWindow) {
  // The analyzer hands its whole 1024-sample window over; at 32 only the oldest 32 count.
  std::vector<uint8_t> window(1024, 255);
  for (int i = 0; i < 32; ++i) window[static_cast<size_t>(i)] = 128;
  WithEngine(32, [&](auto& engine) {
    Transform(engine, window);
    engine.FindSpectrumMax();
    EXPECT_EQ(engine.SpectrumMax, Floor);
  });
}

struct BitReverseCase {
  int16_t fft_size;
  int16_t index;
  int16_t expected;
};

TEST(SpectralBitReverse, Examples) {
  const BitReverseCase cases[] = {
      {1024, 0, 0},    {1024, 1, 512},     {1024, 3, 768},     {1024, 512, 1},
      {1024, 2, 256},  {1024, 1023, 1023}, {1024, 8, 64},      {1024, 1016, 127},
      {32, 1, 16},     {32, 16, 1},        {32, 6, 12},        {512, 256, 1},
      {4096, 1, 2048}, {4096, 2048, 1},    {4096, 4095, 4095}, {4096, 6, 1536},
  };
  for (const BitReverseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "FftSize " << c.fft_size << ", index " << c.index);
    WithEngine(c.fft_size,
               [&](auto& engine) { EXPECT_EQ(engine.BitReverse(c.index), c.expected); });
  }
}

TEST(SpectralBitReverse, ReversesTheLowStageCountBitsOfEveryIndex) {
  ForEachSize([&](auto& engine) {
    const int bits = std::countr_zero(static_cast<unsigned>(engine.FftSize));
    for (int index = 0; index < engine.FftSize; ++index) {
      ASSERT_EQ(engine.BitReverse(static_cast<int16_t>(index)), ReversedBits(index, bits))
          << "index " << index;
    }
  });
}

TEST(SpectralTransform, SilenceGivesZerosAndTheFloorEverywhere) {
  ForEachSize([&](auto& engine) {
    const int n = engine.FftSize;
    Transform(engine, ConstantBlock(n, 128));
    for (int p = 0; p < n; ++p) {
      ASSERT_EQ(engine.FftRe[p], 0.0f) << "position " << p;
      ASSERT_EQ(engine.FftIm[p], 0.0f) << "position " << p;
    }
    ExpectFlatSpectrum(engine, Floor);
  });
}

TEST(SpectralTransform, ConstantGivesItsOffsetInBinZeroOnly) {
  for (uint8_t c :
       {uint8_t{0}, uint8_t{1}, uint8_t{100}, uint8_t{127}, uint8_t{129}, uint8_t{255}}) {
    SCOPED_TRACE(testing::Message() << "constant " << int{c});
    const float offset = static_cast<float>(std::abs(c - 128) / 128.0);
    ForEachSize([&](auto& engine) {
      const int n = engine.FftSize;
      Transform(engine, ConstantBlock(n, c));
      EXPECT_EQ(MagnitudeOf(engine, 0), offset);
      for (int k = 1; k < n; ++k) ASSERT_EQ(MagnitudeOf(engine, k), Floor) << "bin " << k;
      engine.FindSpectrumMax();
      // Bin 0 is searched up to 512 only; above, every searched bin is the floor.
      EXPECT_EQ(engine.SpectrumMax, engine.FirstBin == 0 ? offset : Floor);
      if (IsMeter(engine)) {
        EXPECT_EQ(engine.PeakBin, 1);
      }
    });
  }
}

// Rounding of the transform's single-precision results near full scale: about three steps of
// a float at 0.39 (2.98e-8 each).
constexpr double TransformSlack = 1e-7;

TEST(SpectralTransform, CosineAtBinEightOf1024) {
  const int n = 1024;
  const int bin = 8;
  const std::vector<uint8_t> block = CosineBlock(n, bin, 100);
  // The samples are rounded to whole steps, which moves the ideal 100 / 256 = 0.390625 a little
  // (to about 0.39053); the exact value for these samples comes from the direct transform.
  const std::vector<spectral_test::ExtendedComplex> exact = DirectDft(block);
  const double rounded = static_cast<double>(exact[bin].Magnitude());
  EXPECT_NEAR(rounded, 0.39053, 5e-6);
  const double sample_rounding = std::abs(rounded - 0.390625);
  WithEngine(n, [&](auto& engine) {
    Transform(engine, block);
    for (int k : {bin, n - bin}) {
      SCOPED_TRACE(testing::Message() << "bin " << k);
      const double magnitude = MagnitudeOf(engine, k);
      EXPECT_NEAR(magnitude, rounded, TransformSlack);
      EXPECT_NEAR(magnitude, 0.390625, sample_rounding + TransformSlack);
    }
    engine.FindSpectrumMax();
    EXPECT_EQ(engine.SpectrumMax, MagnitudeOf(engine, bin));
  });
}

TEST(SpectralTransform, CosineOfWholeStepsGivesAmplitudeOver256) {
  // At a quarter of the length the cosine takes only the values 1, 0, -1, 0: the samples are
  // exact and bin n/4 and its mirror hold a / 256.
  for (int amplitude : {100, 127, 1}) {
    SCOPED_TRACE(testing::Message() << "amplitude " << amplitude);
    ForEachSize([&](auto& engine) {
      const int n = engine.FftSize;
      Transform(engine, CosineBlock(n, n / 4, amplitude));
      for (int k : {n / 4, 3 * n / 4}) {
        EXPECT_NEAR(MagnitudeOf(engine, k), amplitude / 256.0, TransformSlack) << "bin " << k;
      }
      engine.FindSpectrumMax();
      EXPECT_NEAR(engine.SpectrumMax, amplitude / 256.0, TransformSlack);
      if (IsMeter(engine)) {
        EXPECT_EQ(engine.PeakBin, n / 4);
      }
    });
  }
}

TEST(SpectralTransform, HalfTheSampleRateIsReadFromPositionOne) {
  // 128 + a, 128 - a, ...: all of it lies in bin n/2, which has no mirror, so |X| = a / 128.
  for (int amplitude : {100, -127, 1}) {
    SCOPED_TRACE(testing::Message() << "amplitude " << amplitude);
    ForEachSize([&](auto& engine) {
      const int n = engine.FftSize;
      std::vector<uint8_t> block(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        block[static_cast<size_t>(i)] =
            static_cast<uint8_t>(i % 2 == 0 ? 128 + amplitude : 128 - amplitude);
      }
      Transform(engine, block);
      EXPECT_EQ(engine.BitReverse(static_cast<int16_t>(n / 2)), 1);
      EXPECT_NEAR(engine.FftRe[1], amplitude / 128.0, TransformSlack);
      EXPECT_NEAR(engine.FftIm[1], 0.0, TransformSlack);
      EXPECT_NEAR(MagnitudeOf(engine, n / 2), std::abs(amplitude) / 128.0, TransformSlack);
      // Bin 0, the mean, is read from position 0 and is zero.
      EXPECT_EQ(engine.BitReverse(0), 0);
      EXPECT_EQ(engine.FftRe[0], 0.0f);
      EXPECT_EQ(MagnitudeOf(engine, 0), Floor);
      engine.FindSpectrumMax();
      EXPECT_EQ(engine.SpectrumMax, MagnitudeOf(engine, n / 2));
      if (IsMeter(engine)) {
        EXPECT_EQ(engine.PeakBin, 2048);
      }
    });
  }
}

// Every bin of random blocks against the direct transform: real part, imaginary part and
// magnitude, each within 1e-5 of the largest magnitude.
TEST(SpectralTransform, RandomBlocksAgreeWithTheDirectTransform) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ForEachSize([&](auto& engine) {
      const int n = engine.FftSize;
      const std::vector<uint8_t> block = RandomBlock(n, seed * 7919u + static_cast<unsigned>(n));
      const std::vector<spectral_test::ExtendedComplex> exact = DirectDft(block);
      long double largest = 0;
      for (const auto& bin : exact) largest = std::max(largest, bin.Magnitude());
      const double tolerance = 1e-5 * static_cast<double>(largest);
      Transform(engine, block);
      for (int k = 0; k < n; ++k) {
        const auto& want = exact[static_cast<size_t>(k)];
        const int p = engine.BitReverse(static_cast<int16_t>(k));
        ASSERT_NEAR(engine.FftRe[p], static_cast<double>(want.re), tolerance) << "bin " << k;
        ASSERT_NEAR(engine.FftIm[p], static_cast<double>(want.im), tolerance) << "bin " << k;
        ASSERT_NEAR(MagnitudeOf(engine, k), static_cast<double>(want.Magnitude()), tolerance)
            << "bin " << k;
      }
    });
  }
}

// The engine against the transform's arithmetic written out step by step from its rules
// (transform_reference.h): it must give the same bits.
TEST(SpectralTransform, ArithmeticIsBitExact) {
  for (unsigned seed : {11u, 12u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ForEachSize([&](auto& engine) {
      const int n = engine.FftSize;
      const std::vector<uint8_t> block = RandomBlock(n, seed * 104729u + static_cast<unsigned>(n));
      const transform_reference::Values rules = transform_reference::TransformOf(block.data(), n);
      const std::vector<float>& re = rules.re;
      const std::vector<float>& im = rules.im;
      Transform(engine, block);
      int differing = 0;
      for (int p = 0; p < n; ++p) {
        differing += std::memcmp(&engine.FftRe[p], &re[static_cast<size_t>(p)], sizeof(float)) != 0;
        differing += std::memcmp(&engine.FftIm[p], &im[static_cast<size_t>(p)], sizeof(float)) != 0;
      }
      EXPECT_EQ(differing, 0) << "of " << 2 * n << " stored values";
      // The magnitude: the sum of squares in long double, one rounding of its root.
      for (int k : {0, 1, n / 3, n / 2, n - 1}) {
        const auto p =
            static_cast<size_t>(ReversedBits(k, std::countr_zero(static_cast<unsigned>(n))));
        const long double sum =
            static_cast<long double>(re[p]) * re[p] + static_cast<long double>(im[p]) * im[p];
        EXPECT_EQ(MagnitudeOf(engine, k), static_cast<float>(std::sqrt(sum))) << "bin " << k;
      }
    });
  }
}

TEST(SpectralTransform, SameInputSameBitsEveryRun) {
  for (int16_t n : AllSizes) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    const std::vector<uint8_t> block = RandomBlock(n, 99);
    WithEngine(n, [&](auto& first) {
      WithEngine(n, [&](auto& second) {
        // The second engine starts from a dirty state: a previous frame at another input.
        Transform(second, RandomBlock(n, 5));
        Transform(first, block);
        Transform(second, block);
        EXPECT_EQ(std::memcmp(first.FftRe, second.FftRe, sizeof first.FftRe), 0);
        EXPECT_EQ(std::memcmp(first.FftIm, second.FftIm, sizeof first.FftIm), 0);
      });
    });
  }
}

}  // namespace
