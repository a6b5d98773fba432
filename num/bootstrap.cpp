// Replicate weights are pure functions of their key: no state is carried
// from one draw to the next, so any cut of the records into chunks, in any
// order, draws the same weights. The Poisson(1) table holds the cumulative
// probabilities up to the point where they round to 1. A record's weights
// are drawn four or eight replicates at a time in vector lanes, by the same
// integer steps as one at a time, so every path draws the same numbers.
#include "num/bootstrap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr int kMaxK = 24;  // P(k > 24) is far below 2^-53

// Cumulative Poisson(1) probabilities P(k <= i), as 53-bit integers; the
// last entry is above every 53-bit number, so a search stops there.
struct Cdf {
  std::array<std::uint64_t, kMaxK> below{};
  Cdf() {
    double p = std::exp(-1.0), c = 0;
    for (int i = 0; i < kMaxK; i++) {
      c += p;
      p /= i + 1;
      below[static_cast<std::size_t>(i)] =
          static_cast<std::uint64_t>(std::ldexp(std::min(c, 1.0), 53));
    }
    below[kMaxK - 1] = std::uint64_t{1} << 53;
  }
};

// The count of the table's first eight entries that u reaches, without
// branches (k is random, so a branch would be mispredicted often); beyond
// eight, about once in 10^5 draws, a search.
int inverse(const Cdf& c, std::uint64_t word) {
  const std::uint64_t u = word >> 11;
  int k = 0;
  for (std::size_t i = 0; i < 8; ++i) k += u >= c.below[i];
  if (k == 8)
    while (u >= c.below[static_cast<std::size_t>(k)]) ++k;
  return k;
}

const Cdf& cdf() {
  static const Cdf table;
  return table;
}

// The weights of replicates 0 .. count - 1 as inverse gives them, a vector
// of L lanes (L-byte vectors V of words, S of signed words) at a time;
// returns how many it wrote (a multiple of L / 8).
template <class V, class S>
[[gnu::always_inline]] inline int weights_lanes(const Cdf& c, std::uint64_t key,
                                                int count, unsigned char* k) {
  constexpr int kLanes = sizeof(V) / sizeof(std::uint64_t);
  V step{};
  for (int j = 0; j < kLanes; ++j) step[j] = static_cast<std::uint64_t>(j + 1);
  S below[8];  // held apart from k, which may alias the table
  for (std::size_t i = 0; i < 8; ++i)
    below[i] = S{} + static_cast<std::int64_t>(c.below[i]);
  int b = 0;
  for (; b + kLanes <= count; b += kLanes) {
    V z = key + (step + static_cast<std::uint64_t>(b)) * kGolden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    const S u = reinterpret_cast<S>(z >> 11);  // below 2^53
    S n{};
    for (std::size_t i = 0; i < 8; ++i) n -= u >= below[i];  // true is -1
    std::int64_t beyond = 0;  // a lane reached the eighth entry
    for (int j = 0; j < kLanes; ++j) {
      k[b + j] = static_cast<unsigned char>(n[j]);
      beyond |= n[j] & 8;
    }
    for (int j = 0; beyond && j < kLanes; ++j)
      for (int kj = k[b + j];
           kj >= 8 && static_cast<std::uint64_t>(u[j]) >=
                          c.below[static_cast<std::size_t>(kj)];)
        k[b + j] = static_cast<unsigned char>(++kj);
  }
  return b;
}

#if defined(__x86_64__) || defined(__i386__)
using Words4 = std::uint64_t __attribute__((vector_size(32)));
using Signed4 = std::int64_t __attribute__((vector_size(32)));
using Words8 = std::uint64_t __attribute__((vector_size(64)));
using Signed8 = std::int64_t __attribute__((vector_size(64)));

[[gnu::target("avx2")]] int weights_avx2(const Cdf& c, std::uint64_t key,
                                         int count, unsigned char* k) {
  return weights_lanes<Words4, Signed4>(c, key, count, k);
}
[[gnu::target("avx512f,avx512dq,avx512vl")]] int weights_avx512(
    const Cdf& c, std::uint64_t key, int count, unsigned char* k) {
  return weights_lanes<Words8, Signed8>(c, key, count, k);
}
// The widest of the vector forms the processor runs, or none (0).
int vector_weights(const Cdf& c, std::uint64_t key, int count,
                   unsigned char* k) {
  static const int width = __builtin_cpu_supports("avx512dq") ? 8
                           : __builtin_cpu_supports("avx2")   ? 4
                                                              : 0;
  if (width == 8) return weights_avx512(c, key, count, k);
  if (width == 4) return weights_avx2(c, key, count, k);
  return 0;
}
#else
int vector_weights(const Cdf&, std::uint64_t, int, unsigned char*) { return 0; }
#endif

double quantile(std::span<const double> sorted, double q) {
  const double h = static_cast<double>(sorted.size() - 1) * q;
  const double lo = std::floor(h);
  const std::size_t i = static_cast<std::size_t>(lo);
  if (i + 1 >= sorted.size()) return sorted[sorted.size() - 1];
  return sorted[i] + (h - lo) * (sorted[i + 1] - sorted[i]);
}

}  // namespace

std::uint64_t bs_record_key(std::uint64_t seed, std::uint64_t record) {
  return mix(mix(seed + kGolden) ^ (record * kGolden));
}

std::uint64_t bs_draw(std::uint64_t record_key, std::uint64_t replicate) {
  return mix(record_key + (replicate + 1) * kGolden);
}

std::uint64_t bs_word(std::uint64_t seed, std::uint64_t record,
                      std::uint64_t replicate) {
  return bs_draw(bs_record_key(seed, record), replicate);
}

int bs_poisson1(std::uint64_t word) { return inverse(cdf(), word); }

void bs_weights(std::uint64_t seed, std::uint64_t record, int first, int count,
                unsigned char* k) {
  const Cdf& c = cdf();
  const std::uint64_t key = bs_record_key(seed, record);
  const auto from = static_cast<std::uint64_t>(first);
  // Replicate first + b is replicate b of a key moved on by first steps.
  const int done = vector_weights(c, key + from * kGolden, count, k);
  for (int b = done; b < count; ++b)
    k[b] = static_cast<unsigned char>(
        inverse(c, bs_draw(key, from + static_cast<std::uint64_t>(b))));
}

BsInterval bs_interval(std::span<double> values, double level) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (values.empty() || std::any_of(values.begin(), values.end(),
                                    [](double v) { return std::isnan(v); }))
    return {kNaN, kNaN};
  std::sort(values.begin(), values.end());
  return {quantile(values, (1 - level) / 2), quantile(values, (1 + level) / 2)};
}
