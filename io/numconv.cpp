// Whole-field conversion. std::from_chars (general format) reads a subset of
// strtod's grammar with the same correctly rounded result; it is used only
// for texts that begin with a digit, a point, or a minus sign and then a
// digit or a point, which excludes leading white space, "+", "inf", "nan"
// and (since from_chars stops at the "x") hexadecimal numbers. Its answer is
// kept only when it read the whole text and strtod would not report a range
// error there: a number above the smallest normal one in magnitude (strtod
// reports underflow also for numbers that round up to it), or an exact zero
// (from_chars flags a nonzero number that rounds to zero as out of range).
// Every other text, including subnormal results, overflow and cut
// spellings, goes to strtod itself.
#include "io/numconv.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True if the text can be left to from_chars.
constexpr bool plain_start(const char* text, std::size_t length) {
  if (length == 0) return false;
  char c = text[0];
  if (c == '-') {
    if (length == 1) return false;
    c = text[1];
  }
  return is_digit(c) || c == '.';
}

}  // namespace

bool nc_strtod(const char* text, std::size_t length, double* value) {
  if (plain_start(text, length)) {
    double v;
    const char* const end = text + length;
    auto [ptr, ec] = std::from_chars(text, end, v);
    if (ec == std::errc{} && ptr == end &&
        (v == 0 || std::fabs(v) > std::numeric_limits<double>::min())) {
      *value = v;
      return true;
    }
  }
  char* stop;
  *value = std::strtod(text, &stop);
  return stop != text && *stop == '\0';
}
