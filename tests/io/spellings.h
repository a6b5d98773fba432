// Number spellings for conversion tests: the ones a conversion most easily
// gets wrong, and large seeded tables of generated ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace spellings {

// What strtod makes of a text, the reference of the conversion tests.
struct Reference {
  bool whole;     // strtod consumed something and everything
  uint64_t bits;  // the value's bits
  int error;      // errno afterwards, from kSentinel
};

// errno before each conversion, so that a conversion that leaves it alone
// is told from one that clears it.
inline constexpr int kSentinel = 12345;

// strtod on `text`, with errno set to kSentinel first.
Reference by_strtod(const std::string& text);

// Hand-picked texts: signs, points and exponents in every arrangement,
// hexadecimal, infinities and NaNs, white space and foreign characters,
// overflow, underflow, subnormals, the edges of the normal range, exact
// zeros with huge exponents, ties, long mantissas and 1024-character texts.
std::vector<std::string> hand();

// `count` texts drawn from a fixed seed: a third structured decimals (some
// corrupted), a third printed random doubles (every bit pattern, also about
// the edges of the normal range), a third exact midpoints between
// neighbouring doubles, some nudged just above or below.
std::vector<std::string> generated(std::size_t count);

// Exponents past every integer width (about 2^31, 2^32, 2^63 and 2^64,
// with either sign, also with leading zeros) on assorted mantissas, and long
// digit strings whose point lies hundreds of places from their value's.
std::vector<std::string> far_exponents();

// `count` texts of the same kinds from a fixed seed: random signs, 1 to 25
// digits with a point anywhere, up to 400 leading or trailing zeros, and
// exponents small, long, about those wrap points, or offsetting the zeros.
std::vector<std::string> far_generated(std::size_t count);

}  // namespace spellings
