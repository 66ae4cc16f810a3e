// The engine's tables, kept magnitudes and double-precision butterflies against the plain
// evaluation of its rules: the reference transform (the twiddle of each group computed where
// the group needs it, the bits of each position reversed where it is read, every formula in
// long double rounded once), and every magnitude computed whenever it is asked for. Every stored
// bit must agree: the arrays (all of them, positions past FftSize included), every bin's magnitude
// before and after the search, SpectrumMax, PeakBin and BinMagnitude. In every lanes that the
// build offers on this processor (spectral/lanes.h), the widest and each narrower one forced.
#include <bit>
#include <cfloat>
#include <cstring>

#include "arith/arith.h"
#include "spectral/lanes.h"
#include "spectral_test_util.h"
#include "transform_reference.h"

namespace {

using arith::Ext;
using spectral_test::ConstantBlock;
using spectral_test::CosineBlock;
using spectral_test::RandomBlock;
using X = arith::Extended;
using spectral_lanes::Lanes;

// Each test of the suite runs once in each lanes offered: the widest (the one the programs take)
// and, forced, every narrower one, down to one butterfly at a time.
class SpectralSameBits : public testing::TestWithParam<Lanes> {
 protected:
  void SetUp() override { ASSERT_EQ(spectral_lanes::Use(GetParam()), GetParam()); }
  void TearDown() override { spectral_lanes::Use(spectral_lanes::Widest()); }
};

std::vector<Lanes> OfferedLanes() {
  std::vector<Lanes> offered;
  for (Lanes lanes : {Lanes::OneAtATime, Lanes::Sse2, Lanes::Avx2}) {
    if (static_cast<int>(lanes) <= static_cast<int>(spectral_lanes::Widest())) {
      offered.push_back(lanes);
    }
  }
  return offered;
}

std::string LanesName(const testing::TestParamInfo<Lanes>& info) {
  switch (info.param) {
    case Lanes::Sse2:
      return "Sse2";
    case Lanes::Avx2:
      return "Avx2";
    default:
      return "OneAtATime";
  }
}

}  // namespace

namespace spectral_lanes {
// How GoogleTest names the lanes in its messages.
void PrintTo(Lanes lanes, std::ostream* out) {
  *out << LanesName(testing::TestParamInfo<Lanes>(lanes, 0));
}
}  // namespace spectral_lanes

namespace {

INSTANTIATE_TEST_SUITE_P(Lanes, SpectralSameBits, testing::ValuesIn(OfferedLanes()), LanesName);

TEST(SpectralLanes, TheWidestLanesOfTheProcessorAreOffered) {
#if defined(__SSE2__) && FLT_EVAL_METHOD == 0 && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  const Lanes widest = __builtin_cpu_supports("avx2") ? Lanes::Avx2 : Lanes::Sse2;
#else
  const Lanes widest = Lanes::OneAtATime;
#endif
  EXPECT_EQ(spectral_lanes::Widest(), widest);
  EXPECT_EQ(spectral_lanes::InUse(), widest);
}

// The plain evaluation over arrays of the form's size: the reference transform
// (transform_reference.h) over positions 0..n-1, the rest kept as they are, and each magnitude
// computed where it is asked for. FirstBin and LastBin come from the engine, whose parameters
// have tests of their own.
template <class Form>
struct PlainEngine {
  int n = 0;
  int stages = 0;
  std::vector<float> re = std::vector<float>(Form::ArraySize, 0.0f);
  std::vector<float> im = std::vector<float>(Form::ArraySize, 0.0f);

  void SetSize(int length) {
    n = length;
    stages = std::countr_zero(static_cast<unsigned>(length));
  }

  void Load(const uint8_t* block) { Keep(transform_reference::LoadInput(block, n)); }

  void Run() {
    transform_reference::Values values{{re.begin(), re.begin() + n}, {im.begin(), im.begin() + n}};
    transform_reference::RunTransform(values);
    Keep(values);
  }

  float Magnitude(int k) const {
    const auto p = static_cast<size_t>(transform_reference::ReversedBits(k, stages));
    const float magnitude =
        arith::Single(arith::Sqrt(Ext(re[p]) * Ext(re[p]) + Ext(im[p]) * Ext(im[p])));
    return magnitude == 0 ? 1e-9f : magnitude;
  }

 private:
  void Keep(const transform_reference::Values& values) {
    std::copy(values.re.begin(), values.re.end(), re.begin());
    std::copy(values.im.begin(), values.im.end(), im.begin());
  }
};

template <class Engine>
auto PlainFor(const Engine&) {
  if constexpr (std::is_same_v<Engine, MeterEngine>) {
    return PlainEngine<MeterForm>{};
  } else {
    return PlainEngine<AnalyzerForm>{};
  }
}

bool SameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The arrays, every bin's magnitude asked before the search, the search's results, and every
// bin's magnitude asked after it (the searched ones kept by the engine).
template <class Engine, class Plain>
void ExpectSameResults(Engine& engine, const Plain& plain) {
  for (size_t p = 0; p < std::size(engine.FftRe); ++p) {
    ASSERT_TRUE(SameBits(engine.FftRe[p], plain.re[p]))
        << "FftRe[" << p << "] " << engine.FftRe[p] << " against " << plain.re[p];
    ASSERT_TRUE(SameBits(engine.FftIm[p], plain.im[p]))
        << "FftIm[" << p << "] " << engine.FftIm[p] << " against " << plain.im[p];
  }
  std::vector<float> magnitude(static_cast<size_t>(plain.n));
  for (int k = 0; k < plain.n; ++k) {
    magnitude[static_cast<size_t>(k)] = plain.Magnitude(k);
    engine.ComputeBinMagnitude(static_cast<int16_t>(k));
    ASSERT_TRUE(SameBits(engine.BinMagnitude, magnitude[static_cast<size_t>(k)]))
        << "bin " << k << " before the search";
  }
  float largest = 0;
  int peak = -1;
  for (int k = engine.FirstBin; k <= engine.LastBin; ++k) {
    if (magnitude[static_cast<size_t>(k)] > largest) {
      largest = magnitude[static_cast<size_t>(k)];
      peak = k;
    }
  }
  engine.PeakBin = -1;
  engine.FindSpectrumMax();
  EXPECT_TRUE(SameBits(engine.SpectrumMax, largest))
      << engine.SpectrumMax << " against " << largest;
  EXPECT_TRUE(SameBits(engine.BinMagnitude, magnitude[static_cast<size_t>(engine.LastBin)]));
  // The meter's form records the bin of the maximum; the analyzer's leaves PeakBin alone.
  const int expected_peak = std::is_same_v<Engine, MeterEngine> ? peak : -1;
  EXPECT_EQ(engine.PeakBin, expected_peak);
  for (int k = 0; k < plain.n; ++k) {
    engine.ComputeBinMagnitude(static_cast<int16_t>(k));
    ASSERT_TRUE(SameBits(engine.BinMagnitude, magnitude[static_cast<size_t>(k)]))
        << "bin " << k << " after the search";
  }
}

// Every power of two the engine's forms accept, shortest first; 4096 is the meter's.
std::vector<int16_t> EveryLength() {
  std::vector<int16_t> lengths;
  for (int n = 1; n <= AnalyzerForm::LongestFft; n *= 2) lengths.push_back(static_cast<int16_t>(n));
  lengths.push_back(MeterForm::LongestFft);
  return lengths;
}

std::vector<uint8_t> ImpulseBlock(int n, int at, uint8_t value) {
  std::vector<uint8_t> block = ConstantBlock(n, 128);
  block[static_cast<size_t>(at % n)] = value;
  return block;
}

// 128 + 90 sin(2 pi f i / 5550) + 20 sin(2 pi 3f i / 5550): a tone between bins, with a harmonic.
std::vector<uint8_t> ToneBlock(int n, long double hz) {
  std::vector<uint8_t> block(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const long double t = 2 * std::numbers::pi_v<long double> * hz * i / 5550;
    block[static_cast<size_t>(i)] =
        static_cast<uint8_t>(std::lrint(128 + 90 * std::sin(t) + 20 * std::sin(3 * t)));
  }
  return block;
}

struct NamedBlock {
  std::string name;
  std::vector<uint8_t> block;
};

std::vector<NamedBlock> BlocksOfLength(int n) {
  std::vector<NamedBlock> blocks;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    blocks.push_back({"random " + std::to_string(seed), RandomBlock(n, seed * 7u + 1000u)});
  }
  for (uint8_t c : {uint8_t{0}, uint8_t{127}, uint8_t{128}, uint8_t{129}, uint8_t{255}}) {
    blocks.push_back({"constant " + std::to_string(c), ConstantBlock(n, c)});
  }
  blocks.push_back({"impulse at 0", ImpulseBlock(n, 0, 255)});
  blocks.push_back({"impulse at 3", ImpulseBlock(n, 3, 0)});
  blocks.push_back({"impulse at n - 1", ImpulseBlock(n, n - 1, 200)});
  blocks.push_back({"cosine at bin 1", CosineBlock(n, 1, 100)});
  blocks.push_back({"cosine at n / 4", CosineBlock(n, n / 4, 127)});
  blocks.push_back({"tone of 1000 Hz", ToneBlock(n, 1000)});
  blocks.push_back({"tone of 2775 Hz", ToneBlock(n, 2775)});
  blocks.push_back({"tone of 17.3 Hz", ToneBlock(n, 17.3L)});
  return blocks;
}

TEST_P(SpectralSameBits, EveryLengthAndInputAgreesWithThePlainEvaluation) {
  for (int16_t n : EveryLength()) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    spectral_test::WithEngine(n, [&](auto& engine) {
      auto plain = PlainFor(engine);
      plain.SetSize(n);
      for (const NamedBlock& input : BlocksOfLength(n)) {
        SCOPED_TRACE(input.name);
        engine.LoadFftInput(input.block.data());
        plain.Load(input.block.data());
        engine.RunFft();
        plain.Run();
        ExpectSameResults(engine, plain);
      }
    });
  }
}

TEST_P(SpectralSameBits, ThousandsOfFramesAcrossLengthChanges) {
  // One analyzer engine as the "+" and "-" keys leave it: lengths change between frames, the
  // positions above a shorter length keep what a longer one left there.
  auto engine = std::make_unique<AnalyzerEngine>();
  PlainEngine<AnalyzerForm> plain;
  std::mt19937 generator(2024);
  std::uniform_int_distribution<int> length_bits(5, 10);
  std::uniform_int_distribution<int> kind(0, 3);
  for (int frame = 0; frame < 2000; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    if (frame % 7 == 0) {
      engine->FftSize = static_cast<int16_t>(1 << length_bits(generator));
      engine->SetAnalysisParameters();
      plain.SetSize(engine->FftSize);
    }
    const int n = engine->FftSize;
    std::vector<uint8_t> block;
    switch (kind(generator)) {
      case 0:
        block = ConstantBlock(n, static_cast<uint8_t>(generator()));
        break;
      case 1:
        block = ImpulseBlock(n, static_cast<int>(generator() % 1024u), 0);
        break;
      case 2:
        block = ToneBlock(n, 5 + generator() % 2770u);
        break;
      default:
        block = RandomBlock(n, static_cast<unsigned>(generator()));
        break;
    }
    engine->LoadFftInput(block.data());
    plain.Load(block.data());
    engine->RunFft();
    plain.Run();
    ExpectSameResults(*engine, plain);
    if (testing::Test::HasFailure()) return;
  }
}

// Floats of every scale, as a transform may meet them: zeros of both signs, values below the
// normal range, and magnitudes from 2^-140 to 2^20.
std::vector<float> WideFloats(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> exponent(-140, 20);
  std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) {
    switch (generator() % 8) {
      case 0:
        values[i] = 0.0f;
        break;
      case 1:
        values[i] = -0.0f;
        break;
      default:
        values[i] = static_cast<float>(std::ldexp(mantissa(generator), exponent(generator)));
        break;
    }
  }
  return values;
}

TEST_P(SpectralSameBits, ArraysOfEveryScaleTransformAlike) {
  // The transform also runs on arrays that no sample block gives; its roundings must still be
  // those of the plain evaluation.
  for (int16_t n : EveryLength()) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    spectral_test::WithEngine(n, [&](auto& engine) {
      auto plain = PlainFor(engine);
      plain.SetSize(n);
      for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::vector<float> re = WideFloats(std::size(engine.FftRe), seed);
        const std::vector<float> im = WideFloats(std::size(engine.FftIm), seed + 100);
        std::copy(re.begin(), re.end(), engine.FftRe);
        std::copy(im.begin(), im.end(), engine.FftIm);
        plain.re = re;
        plain.im = im;
        engine.RunFft();
        plain.Run();
        ExpectSameResults(engine, plain);
      }
    });
  }
}

TEST_P(SpectralSameBits, MagnitudesThatDoubleRoundsTheOtherWay) {
  // re^2 + im^2 lies so close to the square of a point halfway between two floats that its root
  // rounds to one float through double and to the other through long double (where doubles are
  // rounded as doubles); the engine must give the long double one.
  const float pairs[][2] = {
      {0x1.ccdb3ep-2f, 0x1.e5c16ep-14f}, {0x1.5b89e8p-2f, 0x1.a5d442p-14f},
      {0x1.92b9c4p-2f, 0x1.c6166cp-14f}, {0x1.14495p-2f, 0x1.781c2p-14f},
      {0x1.418936p-2f, 0x1.95bde8p-14f}, {0x1.177fe2p-2f, 0x1.7a4a64p-14f},
  };
  for (const auto& pair : pairs) {
    const double re = pair[0];
    const double im = pair[1];
    const X wide_re = Ext(pair[0]);
    const X wide_im = Ext(pair[1]);
    if constexpr (FLT_EVAL_METHOD == 0) {
      ASSERT_NE(static_cast<float>(std::sqrt(re * re + im * im)),
                arith::Single(arith::Sqrt(wide_re * wide_re + wide_im * wide_im)))
          << pair[0] << ", " << pair[1] << " must round differently in double";
    }
  }
  for (int16_t n : {int16_t{1024}, int16_t{4096}}) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    spectral_test::WithEngine(n, [&](auto& engine) {
      auto plain = PlainFor(engine);
      plain.SetSize(n);
      for (size_t p = 0; p < std::size(engine.FftRe); ++p) {
        const auto& pair = pairs[p % std::size(pairs)];
        engine.FftRe[p] = plain.re[p] = p % 2 ? pair[0] : -pair[1];
        engine.FftIm[p] = plain.im[p] = p % 2 ? pair[1] : pair[0];
      }
      ExpectSameResults(engine, plain);
    });
  }
  // One such bin alone among zeros, at each of eight neighbouring bins, so that each lane of the
  // magnitudes (two or four bins at a time) must tell it apart by itself.
  for (int16_t n : {int16_t{32}, int16_t{1024}, int16_t{4096}}) {
    for (int offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE(testing::Message() << "FftSize " << n << ", alone at bin first + " << offset);
      spectral_test::WithEngine(n, [&](auto& engine) {
        auto plain = PlainFor(engine);
        plain.SetSize(n);
        const auto& pair = pairs[static_cast<size_t>(offset) % std::size(pairs)];
        const auto p = static_cast<size_t>(engine.BinPosition[engine.FirstBin + offset]);
        std::fill(std::begin(engine.FftRe), std::end(engine.FftRe), 0.0f);
        std::fill(std::begin(engine.FftIm), std::end(engine.FftIm), 0.0f);
        engine.FftRe[p] = pair[0];
        engine.FftIm[p] = -pair[1];
        plain.re.assign(engine.FftRe, std::end(engine.FftRe));
        plain.im.assign(engine.FftIm, std::end(engine.FftIm));
        ExpectSameResults(engine, plain);
      });
    }
  }
}

// Butterfly inputs (second half re, im) for the twiddle W^(N/4) = cos + j sin of the angle
// (N/4) x step, whose product term c re - s im (tr) or s re + c im (ti) rounds to one float
// through double and to its neighbour through long double: the double lands exactly halfway
// between two floats, the long double just beside it.
struct DoubleRoundingCase {
  const char* name;
  float re;
  float im;
  bool in_ti;  // the case lies in ti rather than in tr
};
constexpr DoubleRoundingCase DoubleRoundingCases[] = {
    {"tr near 1", -0x1.05cf7p+2f, 0x1.000002p+0f, false},
    {"tr near 1/8", -0x1.05cf7p-1f, 0x1.000006p-3f, false},
    {"ti near 1", -0x1.000002p+0f, -0x1.05cf7p+2f, true},
    {"tr below the normal floats", -0x1.05cf7p-124f, 0x1.fffc04p-127f, false},
    {"ti below the normal floats", -0x1.fffc04p-127f, -0x1.05cf7p-124f, true},
};

// Where a value planted (negated) reaches the second half of a butterfly of group 1, whose
// twiddle is W^(N/4), in the stages of every span s (groups s wide, group 1 at 2s..4s-1):
// 3s + j, j < s, e.g. 3N/4 in the second stage, 6 in the stage of two butterflies a group and 3
// in the last one; j = 0..7 puts it in each lane of the stages that take eight or four
// neighbouring butterflies at a time. The stages before copy it unchanged past zero partners, or
// negate it once where group 0 (twiddle 1) has it second.
std::vector<int> CaseDestinations(int n) {
  std::vector<int> positions;
  for (int span = 1; 4 * span <= n; span *= 2) {
    for (int j = 0; j < std::min(span, 8); ++j) positions.push_back(3 * span + j);
  }
  return positions;
}

TEST_P(SpectralSameBits, ProductTermsThatDoubleRoundsTheOtherWay) {
  for (const DoubleRoundingCase& c : DoubleRoundingCases) {
    SCOPED_TRACE(c.name);
    // The case is a real one: double and long double disagree on it (where doubles are rounded
    // as doubles; with x87 doubles the engine computes in Extended throughout).
    const float step = arith::Single(Ext(2) * arith::Pi() / Ext(4));
    const float cosine = arith::Single(arith::Cos(Ext(step)));
    const float sine = arith::Single(-arith::Sin(Ext(step)));
    const double wide = c.in_ti ? double{sine} * c.re + double{cosine} * c.im
                                : double{cosine} * c.re - double{sine} * c.im;
    const X wider = c.in_ti ? Ext(sine) * Ext(c.re) + Ext(cosine) * Ext(c.im)
                            : Ext(cosine) * Ext(c.re) - Ext(sine) * Ext(c.im);
    if constexpr (FLT_EVAL_METHOD == 0) {
      ASSERT_NE(static_cast<float>(wide), arith::Single(wider));
    }
    for (int16_t n : EveryLength()) {
      for (int position : CaseDestinations(n)) {
        SCOPED_TRACE(testing::Message() << "FftSize " << n << ", planted at " << position);
        spectral_test::WithEngine(n, [&](auto& engine) {
          auto plain = PlainFor(engine);
          plain.SetSize(n);
          std::fill(std::begin(engine.FftRe), std::end(engine.FftRe), 0.0f);
          std::fill(std::begin(engine.FftIm), std::end(engine.FftIm), 0.0f);
          engine.FftRe[position] = -c.re;
          engine.FftIm[position] = -c.im;
          plain.re.assign(engine.FftRe, std::end(engine.FftRe));
          plain.im.assign(engine.FftIm, std::end(engine.FftIm));
          engine.RunFft();
          plain.Run();
          ExpectSameResults(engine, plain);
        });
      }
    }
  }
}

// The transform's rules over a table of group twiddles that the caller gives (group g of every
// stage turns by entry g), every formula in Extended and rounded once. Gives how many of its
// product terms would round to another float through double (where doubles are rounded as
// doubles; 0 with x87 doubles).
int PlainTransformOverTable(std::vector<float>& re, std::vector<float>& im, const float* c,
                            const float* s, int n) {
  int double_differs = 0;
  for (int span = n / 2, groups = 1; span >= 1; span /= 2, groups *= 2) {
    for (int g = 0; g < groups; ++g) {
      for (int i = 2 * g * span; i < 2 * g * span + span; ++i) {
        const auto x = static_cast<size_t>(i);
        const auto y = static_cast<size_t>(i + span);
        const X product_re = Ext(c[g]) * Ext(re[y]) - Ext(s[g]) * Ext(im[y]);
        const X product_im = Ext(s[g]) * Ext(re[y]) + Ext(c[g]) * Ext(im[y]);
        const float tr = arith::Single(product_re);
        const float ti = arith::Single(product_im);
        if constexpr (FLT_EVAL_METHOD == 0) {
          const double cd = c[g];
          const double sd = s[g];
          if (static_cast<float>(cd * re[y] - sd * im[y]) != tr ||
              static_cast<float>(sd * re[y] + cd * im[y]) != ti) {
            ++double_differs;
          }
        }
        const float xr = re[x];
        const float xi = im[x];
        re[x] = arith::Single(Ext(xr) + Ext(tr));
        im[x] = arith::Single(Ext(xi) + Ext(ti));
        re[y] = arith::Single(Ext(xr) - Ext(tr));
        im[y] = arith::Single(Ext(xi) - Ext(ti));
      }
    }
  }
  return double_differs;
}

// In the stages of one, two and four butterflies a group the lanes hold neighbouring groups, and
// of the real twiddles only group 1's, W^(N/4), has the cases above. Here group g has it, for
// g = 1..8, and the groups before it turn by 1: a value planted at 2 s g + s + j passes the
// stages before unchanged (or negated) in groups below g and reaches group g's second half in
// the stage of span s, in each lane of those stages in turn.
TEST_P(SpectralSameBits, ProductTermsInEveryLaneOfTheNarrowStages) {
  for (const DoubleRoundingCase& c : DoubleRoundingCases) {
    SCOPED_TRACE(c.name);
    for (int16_t n : {int16_t{16}, int16_t{32}, int16_t{1024}}) {
      for (int span : {1, 2, 4}) {
        for (int g = 1; g <= 8 && g < n / (2 * span); ++g) {
          for (int j = 0; j < span; ++j) {
            const int position = 2 * span * g + span + j;
            SCOPED_TRACE(testing::Message() << "FftSize " << n << ", span " << span << ", group "
                                            << g << ", planted at " << position);
            spectral_test::WithEngine(n, [&](auto& engine) {
              const float turn_re = engine.GroupTwiddleRe[1];
              const float turn_im = engine.GroupTwiddleIm[1];
              for (int k = 1; k < g; ++k) {
                engine.GroupTwiddleRe[k] = 1;
                engine.GroupTwiddleIm[k] = 0;
              }
              engine.GroupTwiddleRe[g] = turn_re;
              engine.GroupTwiddleIm[g] = turn_im;
              std::fill(std::begin(engine.FftRe), std::end(engine.FftRe), 0.0f);
              std::fill(std::begin(engine.FftIm), std::end(engine.FftIm), 0.0f);
              engine.FftRe[position] = -c.re;
              engine.FftIm[position] = -c.im;
              std::vector<float> re(engine.FftRe, engine.FftRe + n);
              std::vector<float> im(engine.FftIm, engine.FftIm + n);
              const int double_differs =
                  PlainTransformOverTable(re, im, engine.GroupTwiddleRe, engine.GroupTwiddleIm, n);
              if constexpr (FLT_EVAL_METHOD == 0) {
                ASSERT_GE(double_differs, 1) << "the plant must meet a case";
              }
              engine.RunFft();
              for (size_t p = 0; p < re.size(); ++p) {
                ASSERT_TRUE(SameBits(engine.FftRe[p], re[p])) << "FftRe[" << p << "]";
                ASSERT_TRUE(SameBits(engine.FftIm[p], im[p])) << "FftIm[" << p << "]";
              }
            });
          }
        }
      }
    }
  }
}

TEST(SpectralTables, HoldThePlainExpressions) {
  // Each group's twiddle, each bin's position and each sample's scaled value, computed here by
  // the expression the plain evaluation uses where it needs them.
  for (int16_t n : EveryLength()) {
    SCOPED_TRACE(testing::Message() << "FftSize " << n);
    spectral_test::WithEngine(n, [&](auto& engine) {
      const int stages = std::countr_zero(static_cast<unsigned>(n));
      const float step = arith::Single(Ext(2) * arith::Pi() / Ext(n));
      for (int g = 0; g < n / 2; ++g) {
        const X angle = Ext(transform_reference::ReversedBits(2 * g, stages)) * Ext(step);
        ASSERT_TRUE(SameBits(engine.GroupTwiddleRe[g], arith::Single(arith::Cos(angle))))
            << "group " << g;
        ASSERT_TRUE(SameBits(engine.GroupTwiddleIm[g], arith::Single(-arith::Sin(angle))))
            << "group " << g;
      }
      for (int k = 0; k < n; ++k) {
        ASSERT_EQ(engine.BinPosition[k], transform_reference::ReversedBits(k, stages))
            << "bin " << k;
      }
      for (int s = 0; s < 256; ++s) {
        ASSERT_TRUE(
            SameBits(engine.SampleValue[s], arith::Single(Ext(s - 128) / Ext(128) / Ext(n))))
            << "sample " << s;
      }
    });
  }
}

}  // namespace
