// SipHash (Aumasson and Bernstein, 2012), a keyed 64-bit hash of byte
// strings for hash tables whose keys come from other people, and the key of
// this process's tables.
#pragma once

#include <cstddef>
#include <cstdint>

// A 128-bit SipHash key as its two little-endian 64-bit halves.
struct SipKey {
  uint64_t k0 = 0;  // key bytes 0 to 7
  uint64_t k1 = 0;  // key bytes 8 to 15
};

// SipHash-2-4 (two rounds per message word, four at the end) of the `n`
// bytes at `data` under `key`.
[[nodiscard]] uint64_t sip_hash24(const SipKey& key, const void* data,
                                  std::size_t n);
// SipHash-1-3 (one round per message word, three at the end), the faster
// variant that the hash tables use.
[[nodiscard]] uint64_t sip_hash13(const SipKey& key, const void* data,
                                  std::size_t n);
// sip_hash13 of the bytes of `text` up to its terminator or the first `max`
// bytes, whichever comes first (the text is read once).
[[nodiscard]] uint64_t sip_hash13_text(const SipKey& key, const char* text,
                                       std::size_t max);
// A key from the system's random source (for sip_process_key).
[[nodiscard]] SipKey sip_draw_key();
// The key of this process: drawn once, at the first call (safe from any
// thread), from the system's random source; the same for every later call.
[[nodiscard]] inline const SipKey& sip_process_key() {
  static const SipKey key = sip_draw_key();
  return key;
}
