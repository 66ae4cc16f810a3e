// The one number syntax of the signal words and the host's options, and the words of its
// complaints. A number is a plain decimal: digits with at most one point ("5", "2.5", ".5",
// "5."), and nothing else: no sign (no value that a user gives may be negative), no exponent,
// no hexadecimal, no blanks, no "inf" or "nan".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace signals {

// The value of a plain decimal; nullopt for any other text.
std::optional<double> ParsePlainDecimal(std::string_view text);

// What a number given by the user must be: its unit and its range.
struct NumberRule {
  const char* unit = "";        // "hertz", "seconds"
  double lowest = 0.0;          // the smallest value, or the bound above which it must lie
  bool lowest_allowed = false;  // `lowest` itself is allowed ("from 0"), else "above 0"
  double highest = 0.0;         // the largest value allowed
};

// Why a text is not a number of the rule.
enum class NumberFault {
  None,
  Syntax,    // not a plain decimal
  Range,     // outside the range
  TooSmall,  // above the bound, but too small to be told from it once stored
};

// Reads `text` by the rule; NumberFault::None with `value` set when it is one.
NumberFault ReadNumber(std::string_view text, const NumberRule& rule, double& value);

// The complaint after "--seconds takes " or "frequency must be ": the rule, how to write a
// number when the syntax was at fault, and the text given. For example
// "a number of seconds above 0 and at most 14400, written as digits with at most one point
// (such as 2.5), not '0x10'".
std::string NumberComplaint(const NumberRule& rule, NumberFault fault, std::string_view text);

// A number as people write it: at most `decimals` places, without trailing zeros or a point
// that nothing follows ("5550", "2.5", "5549.68").
std::string FormatDecimal(double value, int decimals = 6);

}  // namespace signals
