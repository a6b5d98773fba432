// Number spellings for conversion tests: the ones a conversion most easily
// gets wrong, and large seeded tables of generated ones.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace spellings {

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

}  // namespace spellings
