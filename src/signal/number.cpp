/*
 * Reads a user's number in two steps and words the refusal: ParsePlainDecimal checks the
 * characters and converts, then ReadNumber holds the result against a NumberRule. NumberComplaint
 * takes the same rule with the fault, printing its bounds through FormatDecimal. ReadNumber itself
 * reports only Syntax or Range; TooSmall has to come from its caller.
 */
#include "signal/number.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace signals {

std::optional<double> ParsePlainDecimal(std::string_view text) {
  size_t digits = 0;
  size_t points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  // Empty text and a lone "." end here, since neither has a digit.
  if (digits == 0 || points > 1) return std::nullopt;
  // A text of many digits that no double holds: beyond every range, or as near 0 as a double
  // comes.
  const auto out_of_range = [text]() {
    // Without a point, find gives npos and substr keeps the whole text. A 1 with 400 zeros gives
    // HUGE_VAL; "0." with 400 zeros and a 1 gives denorm_min, which still counts as above 0.
    const std::string_view whole = text.substr(0, text.find('.'));
    return whole.find_first_not_of('0') != std::string_view::npos
               ? HUGE_VAL
               : std::numeric_limits<double>::denorm_min();
  };
  double value = 0.0;
#if defined(__cpp_lib_to_chars)
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) return out_of_range();
  if (ec != std::errc() || ptr != end) return std::nullopt;
#else
  // A library without the floating-point from_chars (emscripten's): strtod, correctly rounded
  // too, on the same checked digits.
  const std::string copy(text);
  char* stop = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would mislead the
  // test below.
  errno = 0;
  value = std::strtod(copy.c_str(), &stop);
  if (errno == ERANGE) return out_of_range();
  if (stop != copy.c_str() + copy.size()) return std::nullopt;
#endif
  if (!std::isfinite(value)) return out_of_range();
  return value;
}

NumberFault ReadNumber(std::string_view text, const NumberRule& rule, double& value) {
  const std::optional<double> parsed = ParsePlainDecimal(text);
  if (!parsed) return NumberFault::Syntax;
  const double v = *parsed;
  // With lowest 0, "0" passes only if lowest_allowed is set. On any fault `value` keeps its old
  // content.
  const bool low = rule.lowest_allowed ? v < rule.lowest : v <= rule.lowest;
  if (low || v > rule.highest) return NumberFault::Range;
  value = v;
  return NumberFault::None;
}

std::string NumberComplaint(const NumberRule& rule, NumberFault fault, std::string_view text) {
  std::string complaint =
      std::string("a number of ") + rule.unit + (rule.lowest_allowed ? " from " : " above ") +
      FormatDecimal(rule.lowest) + " and at most " + FormatDecimal(rule.highest);
  if (fault == NumberFault::Syntax) {
    complaint += ", written as digits with at most one point (such as 2.5)";
  }
  complaint += ", not '" + std::string(text) + "'";
  if (fault == NumberFault::TooSmall) {
    complaint += " (too small to tell from " + FormatDecimal(rule.lowest) + ")";
  }
  return complaint;
}

std::string FormatDecimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s(text);
  // Only zeros after a point may go: with `decimals` 0, "100" must stay "100".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.0000001 prints as "-0.000000" and is trimmed to "-0".
  if (s == "-0") s = "0";
  return s;
}

}  // namespace signals
