// SipHash against the published test vectors of SipHash-2-4 (key 00 01 ...
// 0f, messages 00 01 ... of 0 to 63 bytes, each result as its 8
// little-endian bytes) and the paper's worked example; SipHash-1-3 against
// the same messages hashed by OpenSSL's SipHash with one compression and
// three finalisation rounds, an independent implementation; and the process
// key.
#include "num/siphash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hashes messages of rising byte values under one fixed key and compares the results, as
// hexadecimal text, with two tables indexed by message length. The message helper builds the
// inputs and le_hex puts each 64-bit result into the byte order of the tables. The later tests
// need no table: they compare the hash with itself at shifted addresses, under a changed key and
// through the text entry point. The last one checks that all threads get the same process key
// object.
constexpr SipKey kKey{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};

// Entry n belongs to the message of n bytes, so the order of the entries is part of the data.
// Entry 15 is the paper's example with its bytes reversed: 0xa129ca6149be45e5 becomes
// e545be4961ca29a1.
const char* const kVectors24[64] = {
    "310e0edd47db6f72", "fd67dc93c539f874", "5a4fa9d909806c0d",
    "2d7efbd796666785", "b7877127e09427cf", "8da699cd64557618",
    "cee3fe586e46c9cb", "37d1018bf50002ab", "6224939a79f5f593",
    "b0e4a90bdf82009e", "f3b9dd94c5bb5d7a", "a7ad6b22462fb3f4",
    "fbe50e86bc8f1e75", "903d84c02756ea14", "eef27a8e90ca23f7",
    "e545be4961ca29a1", "db9bc2577fcc2a3f", "9447be2cf5e99a69",
    "9cd38d96f0b3c14b", "bd6179a71dc96dbb", "98eea21af25cd6be",
    "c7673b2eb0cbf2d0", "883ea3e395675393", "c8ce5ccd8c030ca8",
    "94af49f6c650adb8", "eab8858ade92e1bc", "f315bb5bb835d817",
    "adcf6b0763612e2f", "a5c91da7acaa4dde", "716595876650a2a6",
    "28ef495c53a387ad", "42c341d8fa92d832", "ce7cf2722f512771",
    "e37859f94623f3a7", "381205bb1ab0e012", "ae97a10fd434e015",
    "b4a31508beff4d31", "81396229f0907902", "4d0cf49ee5d4dcca",
    "5c73336a76d8bf9a", "d0a704536ba93e0e", "925958fcd6420cad",
    "a915c29bc8067318", "952b79f3bc0aa6d4", "f21df2e41d4535f9",
    "87577519048f53a9", "10a56cf5dfcd9adb", "eb75095ccd986cd0",
    "51a9cb9ecba312e6", "96afadfc2ce666c7", "72fe52975a4364ee",
    "5a1645b276d592a1", "b274cb8ebf87870a", "6f9bb4203de7b381",
    "eaecb2a30b22a87f", "9924a43cc1315724", "bd838d3aafbf8db7",
    "0b1a2a3265d51aea", "135079a3231ce660", "932b2846e4d70666",
    "e1915f5cb1eca46c", "f325965ca16d629f", "575ff28e60381be5",
    "724506eb4c328a95",
};

const char* const kVectors13[64] = {
    "dcc40f055801acab", "93ca577df39bf4c9", "4dd4c74d029bcb82",
    "fbf7dde7b80af88b", "2883d388605775cf", "673b53492fd5f9de",
    "a7229fc5502b0dc5", "4011b19b987d92d3", "8e9a298d11959036",
    "e43d066cb38ea425", "7f09ff92ee85de79", "52c34df9c118c170",
    "a2d9b457b184a378", "a7ff29120c766f30", "345df9c011a15a60",
    "5699512a6dd820d3", "668b907d1add4fcc", "0cd8db639068f29c",
    "3ee673b49c38fc8f", "1c7d298de59d1ff2", "40e0cca6462fdcc0",
    "44f8452bfeab92b9", "2e8720a39b7bfe7f", "23c1e6da7f0e5a52",
    "8c9c3467b2ae64f4", "79095b702859cd45", "a51399cae3353e3a",
    "353bde4a4ec71da9", "0dd06cef02ed0bfb", "f4e1b14ab43cd988",
    "63e6c543d6110f54", "bcd1218c1fdd7023", "0db6a7166c7b1581",
    "bff98f7ae5b9544d", "3e752a1f78129f75", "916b18bfbea3a1ce",
    "0662a2add308f52c", "5730c3a32d1c10b6", "a1363aae9674f4b3",
    "9283107b54576b62", "3115e4993236d2c1", "44d91a3f92c17c66",
    "258813c8fe4f7065", "a64989c2d180f224", "6b87f8faed1ccac2",
    "9621049ffc4b16c2", "23d6b168939c6ea1", "fd14518b9c16fb49",
    "464c07dff843319f", "b386cc1224affdc6", "8f09520ad149af7e",
    "9a2f299d5513f31c", "121ff4a2dd304ac4", "d01ea74389e9fa36",
    "e6bcf0734cb38f31", "80e9a77036bf7aa2", "756d3c24dbc0bcb4",
    "1315b7fd52d8f823", "088a7da64d5f038f", "48f1e8b7e5d09cd8",
    "ee44a6f7bce6f4f6", "f237180fd89ac5ae", "e094664b15f6b2c3",
    "a8b3bbb76290199d",
};

// The 8 little-endian bytes of `h` in hexadecimal.
std::string le_hex(uint64_t h) {
  std::string s;
  for (int i = 0; i < 8; ++i) {
    // Two digits and the terminating zero.
    char byte[3];
    // Shifting by 8 * i takes the lowest byte first, and the mask keeps each piece to two digits.
    std::snprintf(byte, sizeof byte, "%02x",
                  static_cast<unsigned>((h >> (8 * i)) & 0xff));
    s += byte;
  }
  return s;
}

// The messages 00 01 ... (n - 1) for n = 0 .. 63.
std::vector<unsigned char> message(std::size_t n) {
  // For n = 0 the vector is empty and its data() may be null, so the hash functions must accept
  // that pointer with length 0.
  std::vector<unsigned char> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i);
  return m;
}

TEST(SipHash, PublishedVectors) {
  // Both functions share one signature, so a single loop serves both; each table must hold 64
  // entries, as the loop reads indices 0 to 63.
  struct Variant {
    const char* name;
    uint64_t (*hash)(const SipKey&, const void*, std::size_t);
    const char* const* vectors;
  } variants[] = {{"2-4", sip_hash24, kVectors24},
                  {"1-3", sip_hash13, kVectors13}};
  for (const Variant& v : variants)
    for (std::size_t n = 0; n < 64; ++n) {
      const auto m = message(n);
      EXPECT_EQ(le_hex(v.hash(kKey, m.data(), n)), v.vectors[n])
          << v.name << ", " << n << " bytes";
    }
  // The worked example of the paper, written as a 64-bit number there.
  const auto m = message(15);
  // Compared as a number, this check does not depend on le_hex.
  EXPECT_EQ(sip_hash24(kKey, m.data(), m.size()), 0xa129ca6149be45e5u);
}

TEST(SipHash, AnyAlignmentAndTheKeyMatter) {
  const auto m = message(63);
  // The 8 spare bytes leave room for the largest offset: 7 + 63 = 70 of 71 bytes.
  std::vector<unsigned char> shifted(m.size() + 8);
  for (std::size_t at = 1; at < 8; ++at) {
    std::copy(m.begin(), m.end(), shifted.begin() + static_cast<long>(at));
    EXPECT_EQ(sip_hash13(kKey, shifted.data() + at, m.size()),
              sip_hash13(kKey, m.data(), m.size()))
        << "at offset " << at;
  }
  // A single flipped bit in one half of the key must already change the hash.
  const SipKey other{kKey.k0 ^ 1, kKey.k1};
  EXPECT_NE(sip_hash13(other, m.data(), m.size()),
            sip_hash13(kKey, m.data(), m.size()));
}

TEST(SipHash, TextsAsTheirBytesUpToTheTerminatorOrTheBound) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 gen(20);
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text(gen() % 40, '\0');
    // Values run from 1 to 255; a zero byte inside the text would end it early and make
    // text.size() the wrong expected length.
    for (char& c : text) c = static_cast<char>(1 + gen() % 255);
    // Lengths are 0 to 39 and bounds 0 to 47, so either can be the smaller: 30 bytes with bound 10
    // hash as 10, with bound 47 as 30.
    const std::size_t max = gen() % 48;
    const std::size_t n = std::min(text.size(), max);
    EXPECT_EQ(sip_hash13_text(kKey, text.c_str(), max),
              sip_hash13(kKey, text.data(), n))
        << text.size() << " bytes, at most " << max;
  }
}

TEST(SipHash, OneProcessKeyForEveryThread) {
  const SipKey& key = sip_process_key();
  // Addresses are compared, since an equal copy would not prove that there is one object.
  EXPECT_EQ(&sip_process_key(), &key);
  // All zero with probability 2^-128: a key that was never drawn.
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
  std::vector<const SipKey*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector is not resized meanwhile, so the
  // references stay valid without a lock.
  for (auto& s : seen) threads.emplace_back([&s] { s = &sip_process_key(); });
  // Joining first makes the threads' writes visible to the checks below.
  for (auto& t : threads) t.join();
  for (const SipKey* s : seen) EXPECT_EQ(s, &key);
}

}  // namespace
