// A 128-bit unsigned integer for the software form: the compiler's own where it has one
// (64-bit targets), else a pair of 64-bit words with the same operators (i386 and other 32-bit
// targets), so that the software form builds and gives the same bits everywhere.
#pragma once

#include <bit>
#include <cstdint>

namespace arith::soft {

#if defined(__SIZEOF_INT128__)

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t HighOf(Wide v) {
  return static_cast<uint64_t>(v >> 64);
}
constexpr uint64_t LowOf(Wide v) {
  return static_cast<uint64_t>(v);
}

#else

class Wide {
 public:
  constexpr Wide() = default;
  constexpr Wide(uint64_t low) : high_(0), low_(low) {}  // NOLINT: as the built-in converts
  constexpr Wide(uint64_t high, uint64_t low) : high_(high), low_(low) {}
  constexpr explicit operator uint64_t() const { return low_; }
  constexpr uint64_t high() const { return high_; }
  constexpr uint64_t low() const { return low_; }

  friend constexpr Wide operator+(Wide a, Wide b) {
    const uint64_t low = a.low_ + b.low_;
    return {a.high_ + b.high_ + (low < a.low_ ? 1u : 0u), low};
  }
  friend constexpr Wide operator-(Wide a, Wide b) {
    return {a.high_ - b.high_ - (a.low_ < b.low_ ? 1u : 0u), a.low_ - b.low_};
  }
  friend constexpr Wide operator*(Wide a, Wide b) {
    // The low 128 bits of the product, from 32-bit pieces of the low words.
    const Wide low = Product(a.low_, b.low_);
    return {low.high_ + a.high_ * b.low_ + a.low_ * b.high_, low.low_};
  }
  friend constexpr Wide operator<<(Wide a, int n) {
    if (n == 0) return a;
    if (n >= 128) return {};
    if (n >= 64) return {a.low_ << (n - 64), 0};
    return {(a.high_ << n) | (a.low_ >> (64 - n)), a.low_ << n};
  }
  friend constexpr Wide operator>>(Wide a, int n) {
    if (n == 0) return a;
    if (n >= 128) return {};
    if (n >= 64) return {0, a.high_ >> (n - 64)};
    return {a.high_ >> n, (a.low_ >> n) | (a.high_ << (64 - n))};
  }
  friend constexpr Wide operator&(Wide a, Wide b) { return {a.high_ & b.high_, a.low_ & b.low_}; }
  friend constexpr Wide operator|(Wide a, Wide b) { return {a.high_ | b.high_, a.low_ | b.low_}; }
  friend constexpr bool operator==(Wide a, Wide b) = default;
  friend constexpr bool operator<(Wide a, Wide b) {
    return a.high_ != b.high_ ? a.high_ < b.high_ : a.low_ < b.low_;
  }
  friend constexpr bool operator>(Wide a, Wide b) { return b < a; }
  friend constexpr bool operator<=(Wide a, Wide b) { return !(b < a); }
  friend constexpr bool operator>=(Wide a, Wide b) { return !(a < b); }
  friend constexpr Wide operator/(Wide a, Wide b) { return DivideWithRemainder(a, b, nullptr); }
  friend constexpr Wide operator%(Wide a, Wide b) {
    Wide remainder;
    DivideWithRemainder(a, b, &remainder);
    return remainder;
  }
  constexpr Wide& operator<<=(int n) { return *this = *this << n; }
  constexpr Wide& operator>>=(int n) { return *this = *this >> n; }
  constexpr Wide& operator|=(Wide b) { return *this = *this | b; }
  constexpr Wide& operator+=(Wide b) { return *this = *this + b; }

  // The full product of two 64-bit words.
  static constexpr Wide Product(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
  }

 private:
  // Long division a bit at a time: only the soft form on 32-bit machines comes here.
  static constexpr Wide DivideWithRemainder(Wide a, Wide b, Wide* remainder) {
    Wide quotient, rest;
    for (int bit = 127; bit >= 0; --bit) {
      rest = (rest << 1) | ((a >> bit) & Wide{1});
      if (rest >= b) {
        rest = rest - b;
        quotient = quotient | (Wide{1} << bit);
      }
    }
    if (remainder != nullptr) *remainder = rest;
    return quotient;
  }

  uint64_t high_ = 0;
  uint64_t low_ = 0;
};

constexpr uint64_t HighOf(Wide v) {
  return v.high();
}
constexpr uint64_t LowOf(Wide v) {
  return v.low();
}

#endif

}  // namespace arith::soft
