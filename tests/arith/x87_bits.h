// The bits of an x87 long double as the software form stores them, and back: the
// differential tests compare the two forms bit for bit.
#pragma once

#include <cstring>

#include "arith/soft.h"

inline arith::soft::Extended SoftOf(long double v) {
  arith::soft::Extended s;
  std::memcpy(&s.significand, &v, sizeof s.significand);
  std::memcpy(&s.sign_exponent, reinterpret_cast<const char*>(&v) + 8, sizeof s.sign_exponent);
  return s;
}

inline long double LongDoubleOf(arith::soft::Extended s) {
  long double v = 0;
  std::memcpy(&v, &s.significand, sizeof s.significand);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &s.sign_exponent, sizeof s.sign_exponent);
  return v;
}

inline bool SameBits(arith::soft::Extended a, arith::soft::Extended b) {
  return a.significand == b.significand && a.sign_exponent == b.sign_exponent;
}
