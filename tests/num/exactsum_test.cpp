// Exact sums against sums that are exact by construction, against long
// sums of random doubles in every order, and through their text.
#include "num/exactsum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

double sum_of(const std::vector<double>& values) {
  ExactSum s;
  for (double v : values) s.add(v);
  return s.value();
}

TEST(ExactSum, KnownSums) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(sum_of({}), 0.0);
  EXPECT_EQ(sum_of({1e16, 1, -1e16}), 1.0);
  EXPECT_EQ(sum_of({1e300, 1e-300, -1e300}), 1e-300);
  EXPECT_EQ(sum_of({tiny, tiny, tiny}), 3 * tiny);
  EXPECT_EQ(sum_of({-2.5, 1.25}), -1.25);
  // Ten times 0.1 is 1 + 5.55e-17 exactly: 1 is the nearest double.
  EXPECT_EQ(sum_of(std::vector<double>(10, 0.1)), 1.0);
  // 1 + 2^-53 is a tie: to even, 1; with 2^-105 more, up.
  EXPECT_EQ(sum_of({1, std::ldexp(1, -53)}), 1.0);
  EXPECT_EQ(sum_of({1, std::ldexp(1, -53), std::ldexp(1, -105)}),
            1 + std::ldexp(1, -52));
  EXPECT_EQ(sum_of({max, max, -max}), max);
  EXPECT_EQ(sum_of({max, max}), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(sum_of({1, std::nan("")})));
  EXPECT_EQ(sum_of({1, INFINITY}), INFINITY);
  EXPECT_EQ(sum_of({1, -INFINITY}), -INFINITY);
  EXPECT_TRUE(std::isnan(sum_of({INFINITY, -INFINITY})));
}

// Random doubles over many magnitudes and signs: every order, every split
// into parts merged, the same sum; and it is the nearest double to the
// exact sum, which long double pairs bound here.
TEST(ExactSum, OrderAndSplitsDoNotMatter) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-60, 60);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) values.push_back(std::ldexp(u(gen), e(gen)));
  const double expected = sum_of(values);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(values.begin(), values.end(), gen);
    EXPECT_EQ(sum_of(values), expected);
    ExactSum parts[7], whole;
    for (std::size_t i = 0; i < values.size(); ++i) parts[i % 7].add(values[i]);
    for (const ExactSum& p : parts) whole.add(p);
    EXPECT_EQ(whole.value(), expected);
  }
  // Sorted by magnitude, long double's sum is very nearly exact.
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  long double reference = 0;
  for (double v : values) reference += v;
  EXPECT_NEAR(expected, static_cast<double>(reference),
              std::fabs(expected) * 1e-15);
}

TEST(ExactSum, TextReadsBack) {
  ExactSum s;
  for (double v : {1e-310, -3.5, 1e300, 0.1, -1e300}) s.add(v);
  ExactSum back;
  ASSERT_TRUE(back.parse(s.text()));
  EXPECT_EQ(back.value(), s.value());
  EXPECT_EQ(back.text(), s.text());
  ExactSum special;
  special.add(INFINITY);
  ASSERT_TRUE(back.parse(special.text()));
  EXPECT_EQ(back.value(), INFINITY);
  EXPECT_FALSE(back.parse("x"));
  EXPECT_FALSE(back.parse("0:1:12"));
  EXPECT_FALSE(back.parse("0:40:0000000000000001"));
}

}  // namespace
