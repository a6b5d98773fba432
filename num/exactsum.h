// Exact sums of doubles: every finite double is added without rounding into
// a fixed-point number wide enough for any sum of up to 2^64 doubles, and
// the sum is rounded to the nearest double once, when it is read. So the
// order of the additions, and how they are split and merged, never changes
// the result.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// An exact sum of doubles, zero when made; mergeable and written as text.
class ExactSum {
 public:
  // Adds x exactly (a NaN or an infinity is noted aside).
  void add(double x);
  // Adds another exact sum.
  void add(const ExactSum& other);
  // The sum rounded to the nearest double, ties to even; NaN when a NaN or
  // both infinities were added, an infinity when one was.
  [[nodiscard]] double value() const;
  // A text that parse() reads back to the same sum.
  [[nodiscard]] std::string text() const;
  // Reads text(); false (the sum unchanged) for any other text.
  [[nodiscard]] bool parse(std::string_view text);

 private:
  static constexpr int kLimbs = 34;            // 2176 bits, two's complement
  std::array<std::uint64_t, kLimbs> limbs_{};  // bit i: 2^(i - 1074)
  unsigned specials_ = 0;  // 1: NaN, 2: +infinity, 4: -infinity added
};
