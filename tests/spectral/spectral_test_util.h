// Shared pieces of the spectral engine's tests: engines of every size, sample blocks, and a
// direct DFT evaluated in long double to check the transform against.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include "spectral/engine.h"

namespace spectral_test {

// Every transform length the programs use: the analyzer's six and the meter's one.
inline constexpr int16_t AllSizes[] = {32, 64, 128, 256, 512, 1024, 4096};

// Runs body(engine) on a fresh engine of the form that uses length n, with its parameters set
// as the program sets them (the analyzer assigns FftSize, the meter's form chooses it).
template <class Body>
void WithEngine(int16_t n, Body&& body) {
  if (n == MeterForm::LongestFft) {
    auto engine = std::make_unique<MeterEngine>();
    engine->SetAnalysisParameters();
    body(*engine);
  } else {
    auto engine = std::make_unique<AnalyzerEngine>();
    engine->FftSize = n;
    engine->SetAnalysisParameters();
    body(*engine);
  }
}

template <class Body>
void ForEachSize(Body&& body) {
  for (int16_t n : AllSizes) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    WithEngine(n, body);
  }
}

// Whether the engine is the meter's form, the one that records PeakBin.
template <class Engine>
bool IsMeter(const Engine&) {
  return std::is_same_v<Engine, MeterEngine>;
}

inline std::vector<uint8_t> ConstantBlock(int n, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(n), value);
}

// 128 + round(amplitude * cos(2 pi bin i / n)): a cosine at exactly bin `bin`, in whole steps.
inline std::vector<uint8_t> CosineBlock(int n, int bin, long double amplitude) {
  std::vector<uint8_t> block(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const long double angle = 2 * std::numbers::pi_v<long double> * bin * i / n;
    block[static_cast<size_t>(i)] =
        static_cast<uint8_t>(128 + std::lrint(amplitude * std::cos(angle)));
  }
  return block;
}

inline std::vector<uint8_t> RandomBlock(int n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> block(static_cast<size_t>(n));
  for (auto& sample : block) sample = static_cast<uint8_t>(byte(generator));
  return block;
}

struct ExtendedComplex {
  long double re = 0;
  long double im = 0;
  long double Magnitude() const { return std::sqrt(re * re + im * im); }
};

// X[k] = sum over i of x[i] exp(-j 2 pi k i / n), x[i] = (s - 128) / 128 / n, for k = 0..n-1,
// evaluated term by term in long double; n must be a power of two.
inline std::vector<ExtendedComplex> DirectDft(const std::vector<uint8_t>& block) {
  const int n = static_cast<int>(block.size());
  std::vector<long double> cosine(block.size());
  std::vector<long double> sine(block.size());
  for (int m = 0; m < n; ++m) {
    const long double angle = 2 * std::numbers::pi_v<long double> * m / n;
    cosine[static_cast<size_t>(m)] = std::cos(angle);
    sine[static_cast<size_t>(m)] = std::sin(angle);
  }
  std::vector<long double> x(block.size());
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = (block[static_cast<size_t>(i)] - 128) / 128.0L / n;
  }
  std::vector<ExtendedComplex> spectrum(block.size());
  for (int k = 0; k < n; ++k) {
    ExtendedComplex sum;
    int phase = 0;  // k * i mod n
    for (int i = 0; i < n; ++i) {
      sum.re += x[static_cast<size_t>(i)] * cosine[static_cast<size_t>(phase)];
      sum.im -= x[static_cast<size_t>(i)] * sine[static_cast<size_t>(phase)];
      phase = (phase + k) & (n - 1);
    }
    spectrum[static_cast<size_t>(k)] = sum;
  }
  return spectrum;
}

// Loads a block into an engine and transforms it; the block holds exactly FftSize samples.
template <class Engine>
void Transform(Engine& engine, const std::vector<uint8_t>& block) {
  engine.LoadFftInput(block.data());
  engine.RunFft();
}

template <class Engine>
float MagnitudeOf(Engine& engine, int k) {
  engine.ComputeBinMagnitude(static_cast<int16_t>(k));
  return engine.BinMagnitude;
}

// Every bin's magnitude is `value`: the search finds it, and the meter's form names the first
// bin it searches, bin 1.
template <class Engine>
void ExpectFlatSpectrum(Engine& engine, float value) {
  for (int k = 0; k < engine.FftSize; ++k) ASSERT_EQ(MagnitudeOf(engine, k), value) << "bin " << k;
  engine.FindSpectrumMax();
  EXPECT_EQ(engine.SpectrumMax, value);
  if (IsMeter(engine)) {
    EXPECT_EQ(engine.PeakBin, 1);
  }
}

// The stored value of the floor that replaces a magnitude of exactly 0.
inline constexpr float Floor = 9.99999972e-10f;

}  // namespace spectral_test
