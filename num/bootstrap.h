// The Poisson bootstrap: replicate weights drawn from a counter-based
// generator keyed by (seed, record, replicate), so that a replicate's weight
// for a record does not depend on the order in which records are worked on,
// and percentile intervals over the replicates' values.
#pragma once

#include <cstdint>
#include <span>

// The generator's word for the key: a SplitMix64 finaliser over the seed,
// the record number and the replicate number. Equal keys give equal words.
[[nodiscard]] std::uint64_t bs_word(std::uint64_t seed, std::uint64_t record,
                                    std::uint64_t replicate);

// The word of (seed, record) that bs_draw combines with a replicate number;
// bs_draw(bs_record_key(s, r), b) == bs_word(s, r, b).
[[nodiscard]] std::uint64_t bs_record_key(std::uint64_t seed,
                                          std::uint64_t record);
// The word of a record's key and a replicate number.
[[nodiscard]] std::uint64_t bs_draw(std::uint64_t record_key,
                                    std::uint64_t replicate);

// A Poisson(1) deviate by inversion of the word's top 53 bits as a uniform
// number in [0, 1).
[[nodiscard]] int bs_poisson1(std::uint64_t word);

// The replicate weights of one record for replicates first to first +
// count - 1 into k[0 .. count-1]: k[b] == bs_weight(seed, record, first + b).
void bs_weights(std::uint64_t seed, std::uint64_t record, int first, int count,
                unsigned char* k);

// The replicate weight k of a record in a replicate: Poisson(1).
[[nodiscard]] inline int bs_weight(std::uint64_t seed, std::uint64_t record,
                                   std::uint64_t replicate) {
  return bs_poisson1(bs_word(seed, record, replicate));
}

// A percentile interval.
struct BsInterval {
  double low = 0;   // quantile (1 - level) / 2
  double high = 0;  // quantile (1 + level) / 2
};

// The percentile interval of `values` (reordered) at `level` (0 < level < 1):
// quantiles by linear interpolation between order statistics (h = (n - 1) q).
// NaN bounds when values is empty or holds a NaN.
[[nodiscard]] BsInterval bs_interval(std::span<double> values, double level);
