// The generators' arithmetic: the phase as an exact count of cycles and a cosine in fixed
// point, in integers, so that every machine gives every sample the same bits.
//
// A time is an exact fraction of seconds: a sample index over the rate, or the binary value of
// a double. A frequency or a sweep period is the binary value of its float (to 2^-40 of a hertz
// or a second: finer steps are rounded to that). The phase's fractional part is then an exact
// fraction, kept as `turn` = floor(fraction * 2^64), and a cosine that is rational (1, 1/2, 0,
// -1/2, -1) is known exactly where the fraction is a whole number of twelfths, so that a level
// that lies exactly halfway between two sample steps (127 cos(2 pi / 3) = -63.5) rounds half to
// even on every machine. Elsewhere the cosine is good to about 2^-55 and identical everywhere.
// A faster cosine (a table and a short series in doubles, good to 2^-50 however a machine
// rounds its doubles) makes most levels: a level is rounded from it where that provably gives
// the exact cosine's steps, and from the exact one where it lies near a point halfway between
// two steps. The phase at a double's time (the
// simulated board's) comes from 128-bit words where its numbers fit them.
// Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace signals {

// An unsigned integer of 256 bits, in 32-bit limbs (the least significant first): enough for
// the exact products of the phase; portable to machines without 128-bit integers.
struct Wide {
  static constexpr int Limbs = 8;
  uint32_t limb[Limbs] = {};
};

// A time in seconds: num / (den * 2^shift), den >= 1.
struct ExactTime {
  Wide num;
  uint64_t den = 1;
  unsigned shift = 0;
};

// A positive real (a frequency, a sweep period) as whole / 2^frac_bits.
struct Dyadic {
  uint64_t whole = 0;
  unsigned frac_bits = 0;
};

// A phase's denominator: d[0] * d[1] * d[2] * 2^shift.
struct Divisor {
  uint64_t d[3] = {1, 1, 1};
  unsigned shift = 0;
};

// The fractional part of a phase in cycles.
struct Phase {
  uint64_t turn = 0;   // floor(fraction * 2^64)
  bool exact = false;  // the fraction is exactly turn / 2^64
  int twelfth = -1;    // 0..11 when the fraction is exactly twelfth / 12, else -1
};

// A sampling rate as odd * 2^exponent (to 2^-64 of a sample a second: finer steps, of rates
// far below one sample a second, are rounded down to that).
struct ExactRate {
  uint64_t odd = 1;
  int exponent = 0;
};

ExactRate RateOf(double rate);
Dyadic DyadicOf(float value);

// Sample `index` at `rate`: t = index / rate.
ExactTime IndexTime(uint64_t index, const ExactRate& rate);
// The exact value of a double t >= 0 (t is reduced modulo 2^62 s, far beyond any run).
ExactTime DoubleTime(double t);
// True when t is the double nearest to index / rate for a whole index (set in `index`): in
// 64-bit words where t * rate fits them (every time of a run at the usual rates), else as
// IndexOfTimeExactly, the same answer in the wide integers alone.
bool IndexOfTime(double t, const ExactRate& rate, uint64_t& index);
bool IndexOfTimeExactly(double t, const ExactRate& rate, uint64_t& index);
// floor(t * rate + 1e-6) for t >= 0: the noise's sample index at a time.
uint64_t NoiseIndexOfTime(double t, double rate);

// The phase f * t of a steady tone.
Phase TonePhase(const Dyadic& f, const ExactTime& t);
// The phase of a sweep that glides linearly from f1 to f2 in `period` seconds and starts again
// at f1, its phase running on: each whole period adds (f1 + f2) / 2 * period cycles.
Phase SweepPhase(const Dyadic& f1, const Dyadic& f2, const Dyadic& period, const ExactTime& t);

// The same phases as exact fractions y / q, y < q.
Phase PhaseOf(const Wide& y, const Divisor& q);
Divisor ToneDivisor(const Dyadic& f, const ExactTime& t);
Wide ToneRemainder(const Dyadic& f, const ExactTime& t);
Divisor SweepDivisor(const Dyadic& f1, const Dyadic& f2, const Dyadic& period, const ExactTime& t);
Wide SweepRemainder(const Dyadic& f1, const Dyadic& f2, const Dyadic& period, const ExactTime& t);

// A fraction y / q (q < 2^62) with floor(y * 2^64 / q) and its remainder kept beside it, so
// that sums of such fractions take 64-bit additions only.
struct Accumulated {
  uint64_t y = 0;
  uint64_t part = 0;  // y mod the counter's q12
  uint64_t turn = 0;
  uint64_t rem = 0;
};

// The phases of samples 0, 1, 2, ... at a rate, one after the other, for Next(): the same
// phases as TonePhase and SweepPhase, with 64-bit additions wherever the denominator fits in
// 62 bits (every usual frequency, period and rate), else through the exact form at each sample.
struct ToneCounter {
  Dyadic f{};
  ExactRate rate{};
  uint64_t index = 0;
  bool fast = false;
  uint64_t q = 1;
  uint64_t q12 = 1;       // q / gcd(q, 12): the fraction is whole twelfths where it divides y
  uint64_t twelfths = 1;  // 12 / gcd(q, 12)
  Accumulated phase{};    // at `index`
  Accumulated step{};     // from one sample to the next
};
ToneCounter StartTone(const Dyadic& f, const ExactRate& rate);
Phase NextPhase(ToneCounter& c);
// After how many samples the counter's phases repeat (from any sample on): the step's
// denominator in lowest terms; 0 where the counter takes the exact form.
uint64_t RepeatLength(const ToneCounter& c);
// The next `count` phases, as `count` calls of NextPhase.
void NextPhases(ToneCounter& c, Phase* out, size_t count);

struct SweepCounter {
  Dyadic f1{};
  Dyadic f2{};
  Dyadic period{};
  ExactRate rate{};
  uint64_t index = 0;
  bool fast = false;
  uint64_t q = 1;
  uint64_t q12 = 1;
  uint64_t twelfths = 1;
  uint64_t offset = 0;  // the time into the current period, in units of 1 / (den 2^(shift + g))
  uint64_t offset_limit = 0;  // one period in the same units
  uint64_t offset_step = 0;   // one sample in the same units
  Accumulated phase{};
  Accumulated step{};  // to the next sample, while in the same period
  Accumulated bend{};  // the step's own step (the glide's second difference)
};
SweepCounter StartSweep(const Dyadic& f1, const Dyadic& f2, const Dyadic& period,
                        const ExactRate& rate);
Phase NextPhase(SweepCounter& c);
void NextPhases(SweepCounter& c, Phase* out, size_t count);

// cos(2 pi phase) in units of 2^-56 (exact where it is rational).
int64_t CosineQ56(const Phase& phase);
// The same cosine by a table and a short series, at a fraction of the cost: within
// FastCosineBound (2^-50) of CosineQ56 everywhere, on every machine, and the same where it is
// rational. Its last bits may differ from one machine to another; a level trusts it only
// beyond FastCosineSlack (2^-40, far wider than the bound) from a rounding edge.
int64_t FastCosineQ56(const Phase& phase);
constexpr int64_t FastCosineBound = int64_t{1} << 6;
constexpr int64_t FastCosineSlack = int64_t{1} << 16;
// One sample step in units of 2^-56.
constexpr int64_t OneQ56 = int64_t{1} << 56;
// A level in units of 2^-56 of a sample step, rounded half to even to whole steps.
// Without a branch (the halves fall either way from sample to sample): with level = s 2^56 + f,
// f + 2^55 - 1 + (s odd) reaches 2^56 where f > 2^55, or f = 2^55 and s is odd. The sum
// stays below 2^63 for every level of waves up to 127 steps.
constexpr int64_t RoundQ56(int64_t level) {
  const int64_t odd = (level >> 56) & 1;
  return (level + (OneQ56 / 2 - 1) + odd) >> 56;
}

// levels[i] += amplitude * FastCosineQ56(phases[i]) for every i < count.
void AddFastWaves(int64_t amplitude, const Phase* phases, size_t count, int64_t* levels);
// Whether `level`, a sum through FastCosineQ56 of waves whose amplitudes add up to
// `amplitude`, rounds (RoundQ56) to the same steps as the sum through CosineQ56: it does
// wherever it lies beyond their slack from a point halfway between two steps.
constexpr bool FastLevelRounds(int64_t level, int64_t amplitude) {
  // The exact level lies within amplitude * FastCosineSlack of this one: both round alike
  // unless a point halfway between two steps lies within that.
  const int64_t below = level & (OneQ56 - 1);
  const int64_t from_halfway = below >= OneQ56 / 2 ? below - OneQ56 / 2 : OneQ56 / 2 - below;
  return from_halfway > amplitude * FastCosineSlack;
}

// One wave of a sample: amplitude (in sample steps, at least 0) * cos(2 pi phase).
struct Wave {
  int64_t amplitude = 0;
  Phase phase{};
};
// The sum of the waves (amplitudes adding up to at most 127) in whole sample steps: always
// RoundQ56 of the sum of amplitude * CosineQ56(phase). It is found through FastCosineQ56,
// and through CosineQ56 where that sum lies within the fast one's slack of a point halfway
// between two steps.
int64_t LevelSteps(const Wave* waves, size_t count);

}  // namespace signals
