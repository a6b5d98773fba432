// SipHash-c-d. The state is four 64-bit words started from the key and four
// constants; each little-endian 8-byte word of the message, the last one
// padded with zeros and holding the length modulo 256 in its top byte, is
// xored into v3, mixed by c rounds and xored into v0; then v2 ^= 0xff, d
// rounds, and the hash is v0 ^ v1 ^ v2 ^ v3. The process key comes from
// getrandom, else std::random_device, else (never seen on Linux) the clock,
// the process id and addresses mixed by SipHash under a fixed key: a weak
// but varying key rather than none. Nothing here allocates but the middle
// fallback.
#include "num/siphash.h"

#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace {

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// The little-endian word of the 8 bytes at p.
uint64_t load64(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint64_t{p[i]} << (8 * i);
    w = r;
  }
  return w;
}

// SipHash-C-D's state from its key; compress() takes one message word,
// finish() the last one (its top byte the length) and gives the hash.
template <int C, int D>
struct Hasher : State {
  explicit Hasher(const SipKey& key)
      : State{key.k0 ^ 0x736f6d6570736575u, key.k1 ^ 0x646f72616e646f6du,
              key.k0 ^ 0x6c7967656e657261u, key.k1 ^ 0x7465646279746573u} {}

  void compress(uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  }

  uint64_t finish(uint64_t last) {
    compress(last);
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// The `n` < 8 bytes at p as a little-endian word. Overlapping loads of
// the first and last bytes: where they overlap they hold the same bytes.
uint64_t tail(const unsigned char* p, std::size_t n) {
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    return uint64_t{lo} | uint64_t{hi} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return uint64_t{p[0]} | uint64_t{p[n / 2]} << (8 * (n / 2)) |
         uint64_t{p[n - 1]} << (8 * (n - 1));
}

template <int C, int D>
uint64_t siphash(const SipKey& key, const void* data, std::size_t n) {
  Hasher<C, D> h(key);
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) h.compress(load64(p + i));
  return h.finish(tail(p + whole, n % 8) | uint64_t{n & 0xff} << 56);
}

// The same over the bytes of `text` up to its terminator or `max` bytes:
// the first word byte by byte (most names end there), then the length of
// the rest and its whole words; no byte past the end is read.
template <int C, int D>
uint64_t siphash_text(const SipKey& key, const char* text, std::size_t max) {
  Hasher<C, D> h(key);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint64_t word = 0;
  std::size_t i = 0;
  for (; i < 8 && i < max && p[i] != 0; ++i) word |= uint64_t{p[i]} << (8 * i);
  if (i < 8) return h.finish(word | uint64_t{i} << 56);
  h.compress(word);
  const std::size_t n = 8 + strnlen(text + 8, max - 8);
  const std::size_t whole = n - n % 8;
  for (i = 8; i < whole; i += 8) h.compress(load64(p + i));
  return h.finish(tail(p + whole, n % 8) | uint64_t{n & 0xff} << 56);
}

// Fills `key` from getrandom; false when it is missing or has no entropy
// yet (it is not waited for).
bool from_getrandom(unsigned char* key, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(key + got, n - got, GRND_NONBLOCK);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool from_random_device(SipKey* key) {
  try {
    std::random_device rd;
    auto word = [&rd] { return (uint64_t{rd()} << 32) ^ uint64_t { rd() }; };
    key->k0 = word();
    key->k1 = word();
    return true;
  } catch (...) {
    return false;
  }
}

// The clock, the process id and the addresses of static and stack data.
SipKey from_clock() {
  int local = 0;
  static const int kStatic = 0;
  const uint64_t words[] = {
      static_cast<uint64_t>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count()),
      static_cast<uint64_t>(getpid()), reinterpret_cast<uintptr_t>(&local),
      reinterpret_cast<uintptr_t>(&kStatic)};
  const SipKey fixed{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
  const uint64_t a = siphash<2, 4>(fixed, words, sizeof words);
  const SipKey next{a, ~a};
  return {a, siphash<2, 4>(next, words, sizeof words)};
}

}  // namespace

SipKey sip_draw_key() {
  const int saved = errno;  // a failed draw leaves no trace for callers
  unsigned char bytes[16];
  SipKey key;
  if (from_getrandom(bytes, sizeof bytes)) {
    key = {load64(bytes), load64(bytes + 8)};
  } else if (!from_random_device(&key)) {
    key = from_clock();
  }
  errno = saved;
  return key;
}

uint64_t sip_hash24(const SipKey& key, const void* data, std::size_t n) {
  return siphash<2, 4>(key, data, n);
}

uint64_t sip_hash13(const SipKey& key, const void* data, std::size_t n) {
  return siphash<1, 3>(key, data, n);
}

uint64_t sip_hash13_text(const SipKey& key, const char* text, std::size_t max) {
  return siphash_text<1, 3>(key, text, max);
}
