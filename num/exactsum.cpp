// The fixed-point number holds bit i of the sum's binary expansion at bit
// i - 1074 of the value, the smallest subnormal's place, in two's
// complement over 2176 bits: a finite double's 53 bits lie at positions 0 to
// 2097, and 2^64 of them carry at most 64 bits further, below the sign bit.
// A double is added to (or subtracted from) the two limbs its mantissa
// spans, with the carry (or borrow) going up as far as it must.
#include "num/exactsum.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

}  // namespace

void ExactSum::add(double x) {
  if (x == 0) return;
  if (std::isnan(x)) {
    specials_ |= 1;
    return;
  }
  if (std::isinf(x)) {
    specials_ |= x > 0 ? 2 : 4;
    return;
  }
  const auto bits = std::bit_cast<std::uint64_t>(x);
  int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0) {
    exponent = 1;  // subnormal
  } else {
    mantissa |= std::uint64_t{1} << 52;
  }
  const int position = exponent - 1;  // of the mantissa's lowest bit
  const int k = position / 64;
  const int shift = position % 64;
  const std::uint64_t lo = mantissa << shift;
  const std::uint64_t hi = shift ? mantissa >> (64 - shift) : 0;
  if (!(bits & kSignBit)) {
    std::uint64_t s = limbs_[k] + lo;
    std::uint64_t carry = s < lo;
    limbs_[k] = s;
    std::uint64_t t = limbs_[k + 1] + hi;
    std::uint64_t carry2 = t < hi;
    limbs_[k + 1] = t + carry;
    carry = carry2 | (limbs_[k + 1] < carry);
    for (int i = k + 2; carry && i < kLimbs; ++i) carry = ++limbs_[i] == 0;
  } else {
    std::uint64_t borrow = limbs_[k] < lo;
    limbs_[k] -= lo;
    const std::uint64_t before = limbs_[k + 1];
    limbs_[k + 1] = before - hi - borrow;
    borrow = before < hi || (before - hi) < borrow;
    for (int i = k + 2; borrow && i < kLimbs; ++i) borrow = limbs_[i]-- == 0;
  }
}

void ExactSum::add(const ExactSum& other) {
  std::uint64_t carry = 0;
  for (int i = 0; i < kLimbs; ++i) {
    const std::uint64_t a = limbs_[i];
    const std::uint64_t s = a + other.limbs_[i];
    const std::uint64_t c1 = s < a;
    limbs_[i] = s + carry;
    carry = c1 | (limbs_[i] < carry);
  }
  specials_ |= other.specials_;
}

double ExactSum::value() const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if ((specials_ & 1) || (specials_ & 6) == 6) return kNaN;
  if (specials_ & 2) return kInf;
  if (specials_ & 4) return -kInf;
  std::array<std::uint64_t, kLimbs> m = limbs_;
  const bool negative = (m[kLimbs - 1] & kSignBit) != 0;
  if (negative) {  // the magnitude: two's complement negated
    std::uint64_t carry = 1;
    for (std::uint64_t& limb : m) {
      limb = ~limb + carry;
      carry = carry && limb == 0;
    }
  }
  int h = kLimbs - 1;
  while (h >= 0 && m[h] == 0) --h;
  if (h < 0) return 0.0;
  const int top = h * 64 + 63 - std::countl_zero(m[h]);
  auto bit = [&m](int i) { return (m[i / 64] >> (i % 64)) & 1; };
  double result;
  if (top <= 52) {
    // At most 53 bits above the smallest subnormal: exact.
    result = std::ldexp(static_cast<double>(m[0]), -1074);
  } else {
    const int low = top - 52;  // the lowest bit kept
    std::uint64_t mantissa = 0;
    for (int i = top; i >= low; --i) mantissa = mantissa << 1 | bit(i);
    const bool round = bit(low - 1) != 0;
    bool sticky = false;
    for (int i = 0; i < (low - 1) / 64 && !sticky; ++i) sticky = m[i] != 0;
    for (int i = (low - 1) / 64 * 64; i < low - 1 && !sticky; ++i)
      sticky = bit(i) != 0;
    if (round && (sticky || (mantissa & 1))) ++mantissa;
    result = std::ldexp(static_cast<double>(mantissa), low - 1074);
  }
  return negative ? -result : result;
}

std::string ExactSum::text() const {
  // "S:K:" with the specials and the lowest limb that is not zero, then the
  // limbs from K up to the highest one that is not zero, 16 hex digits each.
  int low = 0, high = kLimbs - 1;
  while (low < kLimbs && limbs_[low] == 0) ++low;
  while (high >= low && limbs_[high] == 0) --high;
  if (low == kLimbs) low = high = 0;
  std::string text =
      std::to_string(specials_) + ":" + std::to_string(low) + ":";
  char digits[17];
  for (int i = low; i <= high; ++i) {
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(limbs_[i]));
    text += digits;
  }
  return text;
}

bool ExactSum::parse(std::string_view text) {
  ExactSum read;
  const std::size_t a = text.find(':');
  const std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
  if (b == std::string_view::npos || a == 0 || b == a + 1) return false;
  unsigned specials = 0;
  for (char c : text.substr(0, a)) {
    if (c < '0' || c > '9') return false;
    specials = specials * 10 + static_cast<unsigned>(c - '0');
  }
  int low = 0;
  for (char c : text.substr(a + 1, b - a - 1)) {
    if (c < '0' || c > '9' || low > kLimbs) return false;
    low = low * 10 + (c - '0');
  }
  const std::string_view hex = text.substr(b + 1);
  if (specials > 7 || hex.size() % 16 != 0 ||
      low + static_cast<int>(hex.size() / 16) > kLimbs)
    return false;
  for (std::size_t i = 0; i < hex.size() / 16; ++i) {
    std::uint64_t limb = 0;
    for (char c : hex.substr(i * 16, 16)) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (d < 0) return false;
      limb = limb << 4 | static_cast<std::uint64_t>(d);
    }
    read.limbs_[static_cast<std::size_t>(low) + i] = limb;
  }
  read.specials_ = specials;
  *this = read;
  return true;
}
