// The engine's state: zero at construction, the analysis parameters of every length, and the
// stop on a state that would index outside the arrays.
#include <cmath>
#include <cstring>
#include <new>

#include "spectral_test_util.h"

namespace {

using spectral_test::WithEngine;

struct ParameterRow {
  int16_t fft_size;
  int16_t stage_count;
  float bin_scale;
  int16_t first_bin;
  int16_t last_bin;
};

// The table of analysis parameters, one row per length; 4096 is the meter's form.
constexpr ParameterRow ParameterTable[] = {
    {32, 5, 0.03125f, 0, 16},  {64, 6, 0.0625f, 0, 32}, {128, 7, 0.125f, 0, 64},
    {256, 8, 0.25f, 0, 128},   {512, 9, 0.5f, 0, 256},  {1024, 10, 1.0f, 1, 512},
    {4096, 12, 1.0f, 1, 2048},
};

TEST(SpectralParameters, EveryLengthGivesItsRow) {
  constexpr int SampleRateHz = 5550;
  for (const ParameterRow& row : ParameterTable) {
    SCOPED_TRACE(testing::Message() << "FftSize " << row.fft_size);
    WithEngine(row.fft_size, [&](auto& engine) {
      EXPECT_EQ(engine.FftSize, row.fft_size);
      EXPECT_EQ(engine.StageCount, row.stage_count);
      EXPECT_EQ(engine.BinScale, row.bin_scale);
      EXPECT_EQ(engine.FirstBin, row.first_bin);
      EXPECT_EQ(engine.LastBin, row.last_bin);
      // The highest bin shown lies at 2775 Hz at every length.
      EXPECT_EQ(engine.LastBin * SampleRateHz, 2775 * engine.FftSize);
    });
  }
}

// StageCount is round(ln N / ln 2) for every length the analyzer accepts, powers of two or not;
// the engine works it out on integers, and the x87's logarithms (where there is one) agree.
TEST(SpectralParameters, StageCountIsTheNearestLogarithm) {
  auto engine = std::make_unique<AnalyzerEngine>();
  for (int n = 1; n <= 1024; ++n) {
    engine->FftSize = static_cast<int16_t>(n);
    engine->SetAnalysisParameters();
    // log2 n lies below k + 1/2 exactly when n^2 < 2^(2k + 1).
    int k = 0;
    while ((int64_t{1} << (2 * k + 1)) <= int64_t{n} * n) ++k;
    EXPECT_EQ(engine->StageCount, k) << "FftSize " << n;
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(engine->StageCount, std::lrint(std::log(static_cast<long double>(n)) /
                                             std::log(static_cast<long double>(2))))
        << "FftSize " << n;
#endif
  }
}

TEST(SpectralParameters, MeterFormSetsItsOwnLength) {
  for (int16_t before : {int16_t{0}, int16_t{1024}, int16_t{4096}, int16_t{-7}, int16_t{30000}}) {
    SCOPED_TRACE(testing::Message() << "FftSize before " << before);
    auto engine = std::make_unique<MeterEngine>();
    engine->FftSize = before;
    engine->SetAnalysisParameters();
    EXPECT_EQ(engine->FftSize, 4096);
    EXPECT_EQ(engine->StageCount, 12);
    EXPECT_EQ(engine->BinScale, 1.0f);
    EXPECT_EQ(engine->FirstBin, 1);
    EXPECT_EQ(engine->LastBin, 2048);
  }
}

TEST(SpectralParameters, ChangingTheLengthRederivesEverything) {
  // The analyzer's "-" and "+" keys walk the lengths both ways on one engine.
  auto engine = std::make_unique<AnalyzerEngine>();
  const int16_t walk[] = {1024, 512, 256, 128, 64, 32, 64, 128, 256, 512, 1024};
  for (int16_t n : walk) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    engine->FftSize = n;
    engine->SetAnalysisParameters();
    const ParameterRow* row = nullptr;
    for (const ParameterRow& r : ParameterTable) {
      if (r.fft_size == n) row = &r;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(engine->StageCount, row->stage_count);
    EXPECT_EQ(engine->BinScale, row->bin_scale);
    EXPECT_EQ(engine->FirstBin, row->first_bin);
    EXPECT_EQ(engine->LastBin, row->last_bin);
  }
}

template <class Engine>
void ExpectAllZero(const Engine& engine) {
  EXPECT_EQ(engine.FftSize, 0);
  EXPECT_EQ(engine.StageCount, 0);
  EXPECT_EQ(engine.BinScale, 0.0f);
  EXPECT_EQ(engine.FirstBin, 0);
  EXPECT_EQ(engine.LastBin, 0);
  EXPECT_EQ(engine.BinMagnitude, 0.0f);
  EXPECT_EQ(engine.SpectrumMax, 0.0f);
  EXPECT_EQ(engine.PeakBin, 0);
  int nonzero = 0;
  for (float value : engine.FftRe) nonzero += value != 0.0f;
  for (float value : engine.FftIm) nonzero += value != 0.0f;
  EXPECT_EQ(nonzero, 0);
}

// Default-initialises an engine over memory full of garbage: only its member initialisers can
// make it zero.
template <class Engine>
void ExpectFreshEngineIsZero() {
  alignas(Engine) static unsigned char storage[sizeof(Engine)];
  std::memset(storage, 0xA5, sizeof storage);
  Engine* engine = new (storage) Engine;
  ExpectAllZero(*engine);
  engine->~Engine();
}

TEST(SpectralParameters, FreshEngineIsAllZero) {
  {
    SCOPED_TRACE("analyzer");
    ExpectFreshEngineIsZero<AnalyzerEngine>();
  }
  {
    SCOPED_TRACE("meter");
    ExpectFreshEngineIsZero<MeterEngine>();
  }
}

TEST(SpectralParameters, ArraysCoverTheLongestLengthPlusOne) {
  EXPECT_EQ(std::size(AnalyzerEngine{}.FftRe), 1025u);
  EXPECT_EQ(std::size(AnalyzerEngine{}.FftIm), 1025u);
  auto meter = std::make_unique<MeterEngine>();
  EXPECT_EQ(std::size(meter->FftRe), 4097u);
  EXPECT_EQ(std::size(meter->FftIm), 4097u);
}

TEST(SpectralParameters, FreshEngineSearchesBinZeroOnly) {
  // Before any length is set the engine transforms nothing and its one bin reads as the floor.
  auto engine = std::make_unique<AnalyzerEngine>();
  const uint8_t unused = 200;
  engine->LoadFftInput(&unused);
  engine->RunFft();
  engine->FindSpectrumMax();
  EXPECT_EQ(engine->SpectrumMax, spectral_test::Floor);
  EXPECT_EQ(engine->FftRe[0], 0.0f);
}

// A length the arrays cannot hold, or one that disagrees with StageCount, would make the
// transform index outside its arrays; the program stops the way every range violation does.
using SpectralRangeDeathTest = testing::Test;

struct RangeCase {
  const char* name;
  void (*run)();  // runs in the child that must stop
};

const RangeCase RangeCases[] = {
    {"length above the arrays",
     [] {
       AnalyzerEngine engine;
       engine.FftSize = 2048;
       engine.SetAnalysisParameters();
     }},
    {"length zero",
     [] {
       AnalyzerEngine engine;
       engine.FftSize = 0;
       engine.SetAnalysisParameters();
     }},
    {"length negative",
     [] {
       AnalyzerEngine engine;
       engine.FftSize = -1024;
       engine.SetAnalysisParameters();
     }},
    {"length not a power of two",
     [] {
       AnalyzerEngine engine;
       engine.FftSize = 48;
       engine.SetAnalysisParameters();
       engine.RunFft();
     }},
    {"length changed without new parameters, then LoadFftInput",
     [] {
       const std::vector<uint8_t> block(1024, 128);
       AnalyzerEngine engine;
       engine.FftSize = 512;
       engine.SetAnalysisParameters();
       engine.FftSize = 1024;
       engine.LoadFftInput(block.data());
     }},
    {"meter's length changed without new parameters, then RunFft",
     [] {
       MeterEngine engine;
       engine.SetAnalysisParameters();
       engine.FftSize = 2048;
       engine.RunFft();
     }},
    {"bit reversal beyond the longest length",
     [] {
       AnalyzerEngine engine;
       engine.FftSize = 1024;
       engine.StageCount = 11;
       engine.ComputeBinMagnitude(5);
     }},
};

TEST(SpectralRangeDeathTest, StateOutsideTheArraysStopsWithRuntimeError201) {
  for (const RangeCase& c : RangeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(201), "Runtime error 201");
  }
}

}  // namespace
