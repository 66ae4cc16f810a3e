// The extended arithmetic of the programs' formulas: the x87's 80-bit extended real (64-bit
// significand, exponents -16382..16383 with gradual underflow), every operation rounded as the
// x87 rounds in its default mode: to nearest, ties to even.
//
// Two forms with the same operations and the same bits:
//   x87   long double on x86, computed by the x87 unit (arith/x87.h);
//   soft  the same rounding worked out on integers, for every machine (arith/soft.h).
// The build chooses one (CMake's OMBRAVEL_ARITHMETIC=x87|soft; x87 by default where long
// double is the x87 format, soft elsewhere) and arith::Extended is that form's value. Both
// forms can be used side by side through arith::soft and arith::x87 (the tests compare them).
//
// What the formulas use, and nothing else:
//   Ext(float), Ext(integer)       exact conversions (Ext of a double is refused: a double
//                                  constant would carry its own rounding into a formula)
//   Decimal("0.05")                a decimal constant, rounded once (as a compiler reads 0.05L)
//   Pi()                           pi rounded to the format
//   + - * /, unary -, Sqrt         each rounded once
//   Cos, Sin                       for the twiddles: the C library's cosl and sinl in the x87
//                                  form, a 118-bit series rounded once in the soft form; the
//                                  same floats for the twiddles' angles (a test pins them)
//   < <= > >= == !=                compares (a NaN compares unequal to everything)
//   Single(x)                      to float: nearest, ties to even, with the float's denormals
//                                  and overflow to infinity, as the x87 stores a float
//   RoundToInteger(x)              to int64_t, ties to even (the x87's integer store)
//   TruncateToInteger(x)           to int64_t, toward zero
// Both integer conversions give INT64_MIN (the x87's "integer indefinite") for NaNs,
// infinities and results outside int64_t.
//
// A formula is written as the rules write it, one operation at a time, and rounded to float or
// an integer only where it stores:
//   const float tr = arith::Single(arith::Ext(c) * arith::Ext(re) - arith::Ext(s) *
//   arith::Ext(im));
// Everything that uses this header is compiled with -ffp-contract=off (the arith target's
// usage requirement), so that no double or float code nearby is fused either.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "arith/soft.h"
#if defined(OMBRAVEL_ARITHMETIC_X87)
#include "arith/x87.h"
#endif

namespace arith {

#if defined(OMBRAVEL_ARITHMETIC_X87)
namespace form = x87;
inline constexpr std::string_view FormName = "x87";
#else
namespace form = soft;
inline constexpr std::string_view FormName = "soft";
#endif

using Extended = form::Extended;

constexpr Extended Ext(float value) {
  return form::FromFloat(value);
}
template <std::integral Integer>
constexpr Extended Ext(Integer value) {
  if constexpr (std::is_signed_v<Integer>) {
    return form::FromInteger(static_cast<int64_t>(value));
  } else {
    return form::FromUnsigned(false, static_cast<uint64_t>(value));
  }
}
Extended Ext(double) = delete;
Extended Ext(long double) = delete;

constexpr Extended Decimal(std::string_view text) {
  return form::FromDecimal(text);
}
constexpr Extended Pi() {
  return form::Pi();
}
inline Extended Sqrt(Extended x) {
  return form::Sqrt(x);
}
inline Extended Cos(Extended x) {
  return form::Cos(x);
}
inline Extended Sin(Extended x) {
  return form::Sin(x);
}
constexpr float Single(Extended x) {
  return form::ToFloat(x);
}
inline int64_t RoundToInteger(Extended x) {
  return form::ToInteger(x, false);
}
inline int64_t TruncateToInteger(Extended x) {
  return form::ToInteger(x, true);
}

}  // namespace arith
