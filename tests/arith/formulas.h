// The shapes of the programs' formulas, written once over a form of the arithmetic: the
// differential test runs them in both forms side by side, the corpus test in the built form.
#pragma once

#include <cstdint>

#include "arith/arith.h"
#include "arith/soft.h"
#if defined(__x86_64__) || defined(__i386__)
#include "arith/x87.h"
#endif

// A form as a type: its value type and its conversions; the operators come with the value.
struct SoftForm {
  using E = arith::soft::Extended;
  static E Ext(float v) { return arith::soft::FromFloat(v); }
  static E Int(int64_t v) { return arith::soft::FromInteger(v); }
  static E Decimal(const char* text) { return arith::soft::FromDecimal(text); }
  static E Sqrt(E v) { return arith::soft::Sqrt(v); }
  static float Single(E v) { return arith::soft::ToFloat(v); }
  static int64_t Round(E v) { return arith::soft::ToInteger(v, false); }
  static int64_t Truncate(E v) { return arith::soft::ToInteger(v, true); }
};

#if defined(__x86_64__) || defined(__i386__)
struct X87Form {
  using E = arith::x87::Extended;
  static E Ext(float v) { return arith::x87::FromFloat(v); }
  static E Int(int64_t v) { return arith::x87::FromInteger(v); }
  static E Decimal(const char* text) { return arith::x87::FromDecimal(text); }
  static E Sqrt(E v) { return arith::x87::Sqrt(v); }
  static float Single(E v) { return arith::x87::ToFloat(v); }
  static int64_t Round(E v) { return arith::x87::ToInteger(v, false); }
  static int64_t Truncate(E v) { return arith::x87::ToInteger(v, true); }
};
#endif

// The form the programs are built with, through the module's public names.
struct BuiltForm {
  using E = arith::Extended;
  static E Ext(float v) { return arith::Ext(v); }
  static E Int(int64_t v) { return arith::Ext(v); }
  static E Decimal(const char* text) { return arith::Decimal(text); }
  static E Sqrt(E v) { return arith::Sqrt(v); }
  static float Single(E v) { return arith::Single(v); }
  static int64_t Round(E v) { return arith::RoundToInteger(v); }
  static int64_t Truncate(E v) { return arith::TruncateToInteger(v); }
};

namespace formulas {

// The butterfly's rotated value: tr = c re - s im and ti = s re + c im, each rounded once.
template <class F>
float Difference(float c, float re, float s, float im) {
  return F::Single(F::Ext(c) * F::Ext(re) - F::Ext(s) * F::Ext(im));
}
template <class F>
float Sum(float s, float re, float c, float im) {
  return F::Single(F::Ext(s) * F::Ext(re) + F::Ext(c) * F::Ext(im));
}
// The butterfly's outputs xr + tr and xr - tr.
template <class F>
float Add(float x, float t) {
  return F::Single(F::Ext(x) + F::Ext(t));
}
template <class F>
float Subtract(float x, float t) {
  return F::Single(F::Ext(x) - F::Ext(t));
}
// A bin's magnitude.
template <class F>
float Magnitude(float re, float im) {
  const auto r = F::Ext(re);
  const auto i = F::Ext(im);
  return F::Single(F::Sqrt(r * r + i * i));
}
// A bar's level: round(magnitude / scale * 255).
template <class F>
int64_t BarLevel(float magnitude, float scale) {
  return F::Round((F::Ext(magnitude) / F::Ext(scale)) * F::Int(255));
}
// The falling bar: round(old - 0.05 (old - level) - 0.45).
template <class F>
int64_t Fallen(int64_t old, int64_t level) {
  return F::Round(F::Int(old) - F::Decimal("0.05") * F::Int(old - level) - F::Decimal("0.45"));
}
// The decaying scale: 0.99 scale, stored as a float.
template <class F>
float Decayed(float scale) {
  return F::Single(F::Decimal("0.99") * F::Ext(scale));
}
// The waterfall's grey: round(10 L / 256).
template <class F>
int64_t Grey(int64_t level) {
  return F::Round(F::Int(10 * level) / F::Int(256));
}
// The scope's row of a sample: round(bottom - 0.5 sample).
template <class F>
int64_t ScopeRow(int64_t bottom, int64_t sample) {
  return F::Round(F::Int(bottom) - F::Decimal("0.5") * F::Int(sample));
}
// A sample's value in the transform: (s - 128) / 128 / N.
template <class F>
float SampleValue(int64_t sample, int64_t length) {
  return F::Single(F::Int(sample - 128) / F::Int(128) / F::Int(length));
}
// A bin's frequency: round(bin * (rate / N)) (the meter), round(bin * (rate / N)) (the panel).
template <class F>
int64_t BinFrequency(int64_t bin, int64_t rate, int64_t length) {
  return F::Round(F::Int(bin) * (F::Int(rate) / F::Int(length)));
}
// A rate from a divisor of the timer's clock: round(clock / divisor).
template <class F>
int64_t RateOfDivisor(int64_t clock, int64_t divisor) {
  return F::Round(F::Int(clock) / F::Int(divisor));
}

}  // namespace formulas
