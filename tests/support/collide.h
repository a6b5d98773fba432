// Names on which the unkeyed polynomial hash h = h * 251 + byte (name_hash)
// collides: every name of k blocks, each block one of two 20-byte blocks of
// equal hash, has the same hash, since the hash of a concatenation XY is
// h(X) * 251^|Y| + h(Y). The blocks differ byte by byte by a short vector d
// with sum d[i] * 251^(19 - i) = 0 modulo 2^64, found by lattice reduction.
// Header-only, for the tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace collide {

inline constexpr std::size_t kBlockLength = 20;
inline constexpr char kBlockA[] = "lqohqmmjiphjlnrjopol";
inline constexpr char kBlockB[] = "mmmmmmmmmmmmmmmmmmmm";

// Colliding name number i of k blocks (0 <= i < 2^k): block j is kBlockB
// where bit j of i is set, kBlockA where it is clear.
inline std::string name(unsigned k, uint64_t i) {
  std::string s;
  s.reserve(k * kBlockLength);
  for (unsigned j = 0; j < k; ++j) s += (i >> j & 1) ? kBlockB : kBlockA;
  return s;
}

// A name of the same length as those of k blocks (1 <= k <= 26) that
// collides with nothing: the k-th letter and i in decimal, padded with zeros
// to 20 * k characters. No such name is part of another or of a colliding
// name, so a text may swap them for colliding names by plain replacement.
inline std::string plain(unsigned k, uint64_t i) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu",
                        static_cast<unsigned long long>(i));
  std::string s(k * kBlockLength, '0');
  s[0] = static_cast<char>('a' + k - 1);
  s.replace(s.size() - static_cast<std::size_t>(n), std::string::npos, digits);
  return s;
}

// The names 0 .. n - 1 of k blocks (n <= 2^k) by `make` (name or plain).
inline std::vector<std::string> names(unsigned k, uint64_t n,
                                      std::string (*make)(unsigned,
                                                          uint64_t) = name) {
  std::vector<std::string> v;
  v.reserve(static_cast<std::size_t>(n));
  for (uint64_t i = 0; i < n; ++i) v.push_back(make(k, i));
  return v;
}

}  // namespace collide
