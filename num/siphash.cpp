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

template <int C, int D>
uint64_t siphash(const SipKey& key, const void* data, std::size_t n) {
  State s{key.k0 ^ 0x736f6d6570736575u, key.k1 ^ 0x646f72616e646f6du,
          key.k0 ^ 0x6c7967656e657261u, key.k1 ^ 0x7465646279746573u};
  auto compress = [&s](uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  };
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) compress(load64(p + i));
  uint64_t last = uint64_t{n & 0xff} << 56;
  for (std::size_t i = whole; i < n; ++i)
    last |= uint64_t{p[i]} << (8 * (i - whole));
  compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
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

SipKey draw_key() {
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

}  // namespace

uint64_t sip_hash24(const SipKey& key, const void* data, std::size_t n) {
  return siphash<2, 4>(key, data, n);
}

uint64_t sip_hash13(const SipKey& key, const void* data, std::size_t n) {
  return siphash<1, 3>(key, data, n);
}

const SipKey& sip_process_key() {
  static const SipKey key = draw_key();
  return key;
}
