// Whole-field conversion in three tiers, each giving strtod's correctly
// rounded value. The first two take only texts that begin with a digit, a
// point, or a minus sign and then a digit or a point, which excludes leading
// white space, "+", "inf" and "nan".
// 1. Short decimals (at most 17 characters): a mantissa of at most 2^53 and
//    a power of ten of at most 22 either way are both held exactly, so one
//    multiplication or division rounds correctly (where doubles are
//    evaluated in their own precision, FLT_EVAL_METHOD 0). Exponent digits
//    stop counting past a bound far beyond that range, so an exponent of
//    any length and size leaves a nonzero mantissa to the next tiers.
// 2. std::from_chars (general format) reads a subset of strtod's grammar
//    (it stops at the "x" of a hexadecimal number). Its answer is kept when
//    it read the whole text and strtod would report no range error: a number
//    above the smallest normal one in magnitude (strtod reports underflow
//    also for numbers that round up to it) or an exact zero (from_chars
//    flags a nonzero number that rounds to zero as out of range).
// 3. strtod itself for everything else: other spellings, subnormal results,
//    overflow, texts that are not numbers.
#include "io/numconv.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True if the text can be left to the first two tiers.
constexpr bool plain_start(const char* text, std::size_t length) {
  if (length == 0) return false;
  char c = text[0];
  if (c == '-') {
    if (length == 1) return false;
    c = text[1];
  }
  return is_digit(c) || c == '.';
}

constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxPower = 22;
constexpr uint64_t kMaxExact = uint64_t{1} << 53;
// Longer texts rarely fit (17 significant digits with their point take 18
// characters) and are left to from_chars at once.
constexpr std::size_t kShortText = 17;

// Any exponent past this in magnitude is as good as infinitely large: it
// puts every short text's value far outside the range of doubles, and the
// accumulation stops there, so that no number of exponent digits wraps it.
constexpr int64_t kExponentCap = 100000;

// Converts a whole text of the form [-]digits[.digits][(e|E)[+|-]digits]
// whose value is an exactly held mantissa times an exactly held power of
// ten; false for anything else, which is left to the other conversions. A
// short text has at most 17 digits, so the mantissa cannot overflow; the
// exponent stops growing once past kExponentCap.
bool exact_decimal(const char* p, const char* end, double* value) {
  if constexpr (FLT_EVAL_METHOD != 0) return false;
  if (static_cast<std::size_t>(end - p) > kShortText) return false;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;
  const char* const whole = p;
  for (; p < end && is_digit(*p); ++p)
    mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
  bool any = p != whole;
  int scale = 0;  // power of ten of the last digit
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    for (; p < end && is_digit(*p); ++p)
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    scale = -static_cast<int>(p - fraction);
    any = any || p != fraction;
  }
  if (!any) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool down = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p == end) return false;
    int64_t exponent = 0;
    for (; p < end && is_digit(*p); ++p)
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
    scale += static_cast<int>(down ? -exponent : exponent);
  }
  if (p != end) return false;
  double v = 0;
  if (mantissa != 0) {
    if (mantissa > kMaxExact || scale < -kMaxPower || scale > kMaxPower)
      return false;
    v = static_cast<double>(mantissa);
    v = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
  }
  *value = negative ? -v : v;
  return true;
}

}  // namespace

bool nc_strtod(const char* text, std::size_t length, double* value) {
  if (plain_start(text, length)) {
    double v;
    const char* const end = text + length;
    if (exact_decimal(text, end, &v)) {
      *value = v;
      return true;
    }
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

double nc_token_value(const char* text, std::size_t length) {
  if (length > 1 && text[0] == '+' &&
      ((text[1] >= '0' && text[1] <= '9') || text[1] == '.')) {
    ++text;
    --length;
  }
  double value = 0;
  static_cast<void>(nc_strtod(text, length, &value));
  return value;
}
