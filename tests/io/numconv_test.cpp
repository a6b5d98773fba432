// nc_strtod against strtod: it must accept exactly the texts strtod reads
// whole and give bit-identical values and strtod's errno, on hand-picked
// spellings, on large seeded tables of generated ones, at the edges of its
// exact decimal path, with huge exponents and at the first null character.
#include "io/numconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/spellings.h"

namespace {

using spellings::by_strtod;
using spellings::kSentinel;
using spellings::Reference;

Reference by_nc(const std::string& text) {
  errno = kSentinel;
  double v = -7.0;
  Reference r;
  r.whole = nc_strtod(text.c_str(), text.size(), &v);
  r.error = errno;
  std::memcpy(&r.bits, &v, sizeof v);
  return r;
}

void expect_as_strtod(const std::vector<std::string>& spellings) {
  std::size_t mismatches = 0;
  for (const std::string& text : spellings) {
    Reference want = by_strtod(text);
    Reference got = by_nc(text);
    bool same = want.whole == got.whole && want.bits == got.bits &&
                want.error == got.error;
    if (!same && ++mismatches <= 10)
      ADD_FAILURE() << "text '" << text << "': strtod whole " << want.whole
                    << " bits " << std::hex << want.bits << std::dec
                    << " errno " << want.error << ", nc_strtod whole "
                    << got.whole << " bits " << std::hex << got.bits << std::dec
                    << " errno " << got.error;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << spellings.size();
}

TEST(NumConv, HandPickedSpellingsAsStrtod) {
  expect_as_strtod(spellings::hand());
}

// A number token's value, with or without a leading '+', is strtod's.
TEST(NumConv, TokenValuesAsStrtod) {
  for (const std::string& text : spellings::generated(20000)) {
    const Reference want = by_strtod(text);
    if (!want.whole) continue;
    for (const std::string& token : {text, "+" + text}) {
      const Reference got = by_strtod(token);
      if (!got.whole) continue;
      const double v = nc_token_value(token.c_str(), token.size());
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof v);
      EXPECT_EQ(bits, got.bits) << "token '" << token << "'";
    }
  }
}

TEST(NumConv, GeneratedSpellingsAsStrtod) {
  expect_as_strtod(spellings::generated(150000));
}

// Exponents that wrap a 32- or 64-bit integer, on the short texts of the
// exact decimal path and on long ones, and points hundreds of digits away.
TEST(NumConv, ExponentsPastEveryIntegerWidthAsStrtod) {
  expect_as_strtod(spellings::far_exponents());
}

TEST(NumConv, RandomHugeExponentsAndLongDigitStringsAsStrtod) {
  expect_as_strtod(spellings::far_generated(100000));
}

TEST(NumConv, StopsAtTheFirstNullCharacterAsStrtod) {
  static const char texts[][8] = {"1\0x", "1.5\0\0",
                                  "\0"
                                  "1",
                                  "-\0"
                                  "1"};
  static const std::size_t lengths[] = {3, 5, 2, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    std::string whole(texts[i], lengths[i] + 1);  // with its terminator
    double v = -7.0;
    bool accepted = nc_strtod(whole.data(), lengths[i], &v);
    Reference want = by_strtod(texts[i]);
    double w;
    std::memcpy(&w, &want.bits, sizeof w);
    EXPECT_EQ(accepted, want.whole) << i;
    EXPECT_EQ(std::memcmp(&v, &w, sizeof v), 0) << i;
  }
}

// The exact decimal path takes mantissas up to 2^53 and powers of ten up to
// 22 either way in texts of up to 17 characters: spellings on both sides of
// each of these edges.
TEST(NumConv, EdgesOfTheExactDecimalPathAsStrtod) {
  std::mt19937_64 gen(53);
  std::vector<std::string> texts;
  char text[64];
  const uint64_t limit = uint64_t{1} << 53;
  for (uint64_t m : {limit - 1, limit, limit + 1, limit + 2, 2 * limit - 1,
                     uint64_t{9999999999999999}, uint64_t{99999999999999999}})
    for (int e = -24; e <= 24; ++e) {
      std::snprintf(text, sizeof text, "%llue%d",
                    static_cast<unsigned long long>(m), e);
      texts.push_back(text);
    }
  std::uniform_int_distribution<uint64_t> mantissa(0, 2 * limit);
  std::uniform_int_distribution<int> exponent(-25, 25), digits(1, 18);
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(text, sizeof text, "%llu",
                  static_cast<unsigned long long>(mantissa(gen)));
    std::string m(text,
                  std::min<std::size_t>(std::strlen(text),
                                        static_cast<std::size_t>(digits(gen))));
    // A point somewhere in the digits, or none; a sign; an exponent.
    const std::size_t point = gen() % (m.size() + 2);
    if (point <= m.size()) m.insert(point, 1, '.');
    if (gen() % 2) m.insert(0, 1, '-');
    if (gen() % 3) {
      std::snprintf(text, sizeof text, "%c%d", gen() % 2 ? 'e' : 'E',
                    exponent(gen));
      m.append(text);
    }
    texts.push_back(m);
  }
  expect_as_strtod(texts);
}

}  // namespace
