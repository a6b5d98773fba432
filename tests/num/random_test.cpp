// The generators checked against outputs worked out by hand for the start
// words and seed 0, against each other (objects against the process-wide
// generator, twins seeded alike), and by the moments and ranges of many
// seeded draws.
#include "num/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kStartWords[5] = {123456789u, 362436069u, 521288629u,
                                     88675123u, 886756453u};

// The process-wide generator's first outputs from its start words, taken
// while the test binary starts, before any test can draw.
const std::array<uint32_t, 4> kUnseededOutputs = [] {
  std::array<uint32_t, 4> out{};
  for (auto& o : out) o = urand();
  return out;
}();

RngPtr make(uint32_t seed) {
  RngPtr r(rng_create(seed));
  EXPECT_NE(r, nullptr);
  return r;
}

RngPtr make_words(const uint32_t (&w)[5]) {
  RngPtr r = make(0);
  rng_seedx(r.get(), w[0], w[1], w[2], w[3], w[4]);
  return r;
}

// Solves y = x ^ (x << k) and y = x ^ (x >> k) for x.
uint32_t undo_shl(uint32_t y, int k) {
  uint32_t x = y;
  for (int i = 0; i < 32; ++i) x = y ^ (x << k);
  return x;
}
uint32_t undo_shr(uint32_t y, int k) {
  uint32_t x = y;
  for (int i = 0; i < 32; ++i) x = y ^ (x >> k);
  return x;
}

// Generator words whose next two raw outputs are o1 and o2: with s0, s2 and
// s3 zero the multipliers are 1 and the first new word takes no part of s0.
std::array<uint32_t, 5> words_for(uint32_t o1, uint32_t o2) {
  const uint32_t s4 = undo_shl(o1, 6);
  const uint32_t t = undo_shl(o2 ^ (o1 ^ (o1 << 6)), 13);
  return {0, undo_shr(t, 7), 0, 0, s4};
}

struct Moments {
  double mean = 0, var = 0, min = 0, max = 0;
};

template <typename Draw>
Moments moments(int n, Draw draw) {
  double sum = 0, sum2 = 0;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int i = 0; i < n; ++i) {
    const double x = draw();
    sum += x;
    sum2 += x * x;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  const double mean = sum / n;
  return {mean, sum2 / n - mean * mean, lo, hi};
}

int uniform_calls = 0;
double counting_drand() {
  ++uniform_calls;
  return drand();
}
double counting_xrand() {
  ++uniform_calls;
  return xrand();
}

// Empties the cache of randn, whatever state earlier calls left it in.
void drain_randn() {
  uniform_calls = 0;
  randn(counting_drand);
  if (uniform_calls > 0) randn(counting_drand);
}

TEST(Random, StartWordsGiveTheWorkedOutputs) {
  const std::array<uint32_t, 4> expected = {2693114382u, 1871987772u, 32100770u,
                                            4202866671u};
  EXPECT_EQ(kUnseededOutputs, expected);
  RngPtr r = make_words(kStartWords);
  for (uint32_t o : expected) EXPECT_EQ(rng_uint(r.get()), o);
  EXPECT_EQ(r->state[0], 886756453u);
  EXPECT_EQ(r->state[4], 3024278067u);
}

TEST(Random, SeedZeroGivesTheWorkedWords) {
  // x = 0, 362437, 3558687110, 2571947539, 1997571068.
  const uint32_t words[5] = {3006299388u, 3467874102u, 411408819u, 1802257148u,
                             333266695u};
  RngPtr r = make(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r->state[i], words[i]) << i;
  EXPECT_TRUE(std::isnan(r->cached_normal));
  EXPECT_EQ(r->dist, RNG_RECT);
  EXPECT_EQ(r->param, 1.0);
  EXPECT_EQ(rng_uint(r.get()), 2820243982u);
  EXPECT_EQ(rng_uint(r.get()), 2412364570u);
  EXPECT_EQ(rng_uint(r.get()), 3364372534u);
}

TEST(Random, ObjectsFollowTheProcessWideGenerator) {
  for (uint32_t seed : {0u, 1u, 42u, 0x80000000u, 0xFFFFFFFFu}) {
    rseed(seed);
    RngPtr r = make(seed);
    RngPtr again = make(seed ^ 1);
    rng_seed(again.get(), seed);
    for (int i = 0; i < 1000; ++i) {
      const uint32_t o = urand();
      ASSERT_EQ(rng_uint(r.get()), o) << seed << " draw " << i;
      ASSERT_EQ(rng_uint(again.get()), o) << seed << " draw " << i;
    }
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(rng_dbl(r.get()), drand());
      ASSERT_EQ(rng_dblx(r.get()), xrand());
      ASSERT_EQ(rng_bit(r.get()), brand());
    }
  }
}

TEST(Random, UniformsAndBitsComeFromTheRawOutput) {
  RngPtr r = make(7), twin = make(7);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t o = rng_uint(twin.get());
    ASSERT_EQ(rng_dbl(r.get()), std::ldexp(static_cast<double>(o), -32));
    ASSERT_EQ(rng_bit(twin.get()), static_cast<int>(rng_uint(r.get()) >> 31));
    const uint32_t o1 = rng_uint(twin.get()), o2 = rng_uint(twin.get());
    ASSERT_EQ(rng_dblx(r.get()), std::ldexp(static_cast<double>(o1), -32) +
                                     std::ldexp(static_cast<double>(o2), -64));
  }
}

TEST(Random, LargestOutputsStayBelowOne) {
  constexpr uint32_t kMax = 0xFFFFFFFFu;
  const auto w = words_for(kMax, kMax);
  RngPtr r = make_words({w[0], w[1], w[2], w[3], w[4]});
  RngPtr twin = make_words({w[0], w[1], w[2], w[3], w[4]});
  ASSERT_EQ(rng_uint(twin.get()), kMax);
  ASSERT_EQ(rng_uint(twin.get()), kMax);
  // Formed from these two outputs the double rounds up to 1 ...
  ASSERT_EQ(std::ldexp(double{kMax}, -32) + std::ldexp(double{kMax}, -64), 1.0);
  // ... so the next two outputs make the result.
  const double o3 = rng_uint(twin.get()), o4 = rng_uint(twin.get());
  const double x = rng_dblx(r.get());
  EXPECT_LT(x, 1.0);
  EXPECT_EQ(x, std::ldexp(o3, -32) + std::ldexp(o4, -64));

  RngPtr single = make_words({w[0], w[1], w[2], w[3], w[4]});
  EXPECT_EQ(rng_dbl(single.get()), 1.0 - std::ldexp(1.0, -32));
}

TEST(Random, NormalDeviatesComeInPairs) {
  // Seed 3's first two uniforms fall inside the unit circle, so one polar
  // draw yields (v f, u f) with f^2 = -2 ln(s) / s.
  RngPtr r = make(3), twin = make(3);
  const double u = 2 * rng_dbl(twin.get()) - 1;
  const double v = 2 * rng_dbl(twin.get()) - 1;
  const double s = u * u + v * v;
  ASSERT_LE(s, 1.0);
  const double first = rng_norm(r.get());
  EXPECT_EQ(r->cached_normal * v, first * u);
  const double second = rng_norm(r.get());
  EXPECT_TRUE(std::isnan(r->cached_normal));
  EXPECT_NEAR(first * first + second * second, -2 * std::log(s), 1e-12);
  EXPECT_NEAR(first * u, second * v, 1e-12);
  EXPECT_EQ(rng_uint(r.get()), rng_uint(twin.get()));

  // Reseeding drops u f: the draw starts over.
  RngPtr again = make(3);
  EXPECT_EQ(rng_norm(again.get()), first);
  rng_seed(again.get(), 3);
  EXPECT_EQ(rng_norm(again.get()), first);
  rng_seedx(again.get(), 1, 2, 3, 4, 5);
  EXPECT_TRUE(std::isnan(again->cached_normal));

  // The scaled deviate returns the unscaled cached one, scaled.
  RngPtr scaled(rng_createx(3, RNG_NORMAL, 2.5));
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(rng_norm(scaled.get()), first);
  EXPECT_EQ(rng_normal(scaled.get()), second * 2.5);
  RngPtr plain = make(3);
  rng_norm(plain.get());
  rng_norm(plain.get());
  EXPECT_EQ(rng_normal(scaled.get()), rng_norm(plain.get()) * 2.5);
}

TEST(Random, RandnSharesOneCache) {
  drain_randn();
  uniform_calls = 0;
  randn(counting_drand);
  EXPECT_GE(uniform_calls, 2);
  EXPECT_EQ(uniform_calls % 2, 0);
  rseed(5);  // seeding keeps the cached deviate
  uniform_calls = 0;
  randn(counting_xrand);
  EXPECT_EQ(uniform_calls, 0);
  randn(counting_xrand);
  EXPECT_GE(uniform_calls, 2);

  // The pair of one draw, from uniforms known through a twin.
  drain_randn();
  rseed(11);
  const double first = randn(drand), second = randn(xrand);
  RngPtr obj = make(11);
  EXPECT_EQ(rng_norm(obj.get()), first);
  EXPECT_EQ(rng_norm(obj.get()), second);
}

TEST(Random, CreateKeepsOnlyValidSettings) {
  const struct {
    int32_t dist;
    double param;
    int32_t want_dist;
    double want_param;
  } cases[] = {
      {RNG_TRIANG, 0.25, RNG_TRIANG, 0.25},
      {3, 1e9, 3, 1e9},
      {4, 1, 0, 1},
      {5, 1, 0, 1},
      {-1, 1, 0, 1},
      {RNG_NORMAL, -2, RNG_NORMAL, 0},
      {RNG_NORMAL, -0.0, RNG_NORMAL, 0},
      {RNG_RECT, kNaN, RNG_RECT, kNaN},
  };
  for (const auto& c : cases) {
    RngPtr r(rng_createx(9, c.dist, c.param));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dist, c.want_dist) << c.dist;
    if (std::isnan(c.want_param)) {
      EXPECT_TRUE(std::isnan(r->param));
    } else {
      EXPECT_EQ(r->param, c.want_param) << c.param;
    }
    RngPtr twin = make(9);
    EXPECT_EQ(rng_uint(r.get()), rng_uint(twin.get()));
  }
}

TEST(Random, NoScaleDrawsNothing) {
  for (double param : {0.0, -1.0, kNaN}) {
    for (int dist = RNG_RECT; dist <= RNG_NORMAL; ++dist) {
      RngPtr r = make(21), twin = make(21);
      r->param = param;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(rng_tab[dist](r.get()), 0.0);
      EXPECT_EQ(rng_uint(r.get()), rng_uint(twin.get()))
          << "dist " << dist << " param " << param;
    }
  }
}

TEST(Random, DeviatesHaveTheirMomentsAndRanges) {
  constexpr int kDraws = 200000;
  const struct {
    int32_t dist;
    double param, var, inside_half;  // variance, P(|x| < param / 2)
  } cases[] = {
      {RNG_RECT, 2, 4.0 / 3, 0.5},
      {RNG_TRIANG, 2, 4.0 / 6, 0.75},
      {RNG_NORMAL, 3, 9, 0.382925},
  };
  for (const auto& c : cases) {
    RngPtr r(rng_createx(1234, c.dist, c.param));
    ASSERT_NE(r, nullptr);
    int inside = 0;
    const Moments m = moments(kDraws, [&] {
      const double x = rng_tab[r->dist](r.get());
      if (std::fabs(x) < c.param / 2) ++inside;
      return x;
    });
    SCOPED_TRACE(c.dist);
    EXPECT_NEAR(m.mean, 0, 0.02 * c.param);
    EXPECT_NEAR(m.var / c.var, 1, 0.03);
    EXPECT_NEAR(static_cast<double>(inside) / kDraws, c.inside_half, 0.01);
    if (c.dist != RNG_NORMAL) {  // bounded, and reaching close to the bounds
      EXPECT_GE(m.min, -c.param);
      EXPECT_LE(m.max, c.param);
      if (c.dist == RNG_RECT) {
        EXPECT_LT(m.max, c.param);
      }
      EXPECT_LT(m.min, -0.95 * c.param);
      EXPECT_GT(m.max, 0.95 * c.param);
    } else {
      EXPECT_GT(m.max, 3 * c.param);  // tails reach beyond 3 sigma
      EXPECT_LT(m.min, -3 * c.param);
    }
  }
}

TEST(Random, UniformsAndBitsAreEven) {
  constexpr int kDraws = 200000;
  rseed(99);
  RngPtr r = make(100);
  const struct {
    const char* name;
    double (*draw)(Rng*);
    bool bit;
  } cases[] = {
      {"drand", [](Rng*) { return drand(); }, false},
      {"xrand", [](Rng*) { return xrand(); }, false},
      {"rng_dbl", rng_dbl, false},
      {"rng_dblx", rng_dblx, false},
      {"brand", [](Rng*) { return double(brand()); }, true},
      {"rng_bit", [](Rng* g) { return double(rng_bit(g)); }, true},
  };
  for (const auto& c : cases) {
    bool in_range = true;
    const Moments m = moments(kDraws, [&] {
      const double x = c.draw(r.get());
      in_range = in_range && (c.bit ? (x == 0 || x == 1) : (x >= 0 && x < 1));
      return x;
    });
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(in_range);
    EXPECT_NEAR(m.mean, 0.5, 0.005);
    EXPECT_NEAR(m.var, c.bit ? 0.25 : 1.0 / 12, 0.002);
  }
}

}  // namespace
