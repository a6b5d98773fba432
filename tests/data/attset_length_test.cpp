// Values of a known length, as a table reader hands them over: att_valaddn
// and att_validn against att_valadd and att_valid on twin attributes over
// many spellings, and asu_str2int's own digits against strtol.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/attset.h"
#include "io/spellings.h"

namespace {

// What asu_str2int gives by strtol alone, with the errno it leaves.
int32_t by_strtol(const char* text, int* error) {
  // strtol sets errno on an error but doesn't clear it on success, so an older value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  *error = errno;
  if (errno != 0) return NULL_INTEGER;
  // long can be wider than 32 bits, so the integer range is checked here. The lower bound is
  // -kMaxInteger, which refuses -2147483648. Texts without digits and texts with a rest, such as
  // "12a" or "5 ", count as ERANGE too.
  if (end == text || *end != '\0' || v < -kMaxInteger || v > kMaxInteger) {
    *error = ERANGE;
    return NULL_INTEGER;
  }
  return static_cast<int32_t>(v);
}

// Integer spellings: signs, leading zeros and blanks, 1 to 12 digits, the
// edges of the int32 range and texts strtol reads only in part.
std::vector<std::string> integer_texts() {
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "+0",
                                    "7",
                                    "+7",
                                    "-7",
                                    "999999999",
                                    "-999999999",
                                    "+999999999",
                                    "1000000000",
                                    "2147483647",
                                    "-2147483647",
                                    "2147483648",
                                    "-2147483648",
                                    "0000000001",
                                    "000000000",
                                    " 5",
                                    "5 ",
                                    "\t-3",
                                    "+",
                                    "-",
                                    "",
                                    "--5",
                                    "+-5",
                                    "1e3",
                                    "0x10",
                                    "12a",
                                    "9999999999",
                                    "4294967297",
                                    "-000000012",
                                    "12345678901234567890"};
  // A fixed seed gives the same texts in every run, so a failing spelling can be reproduced.
  std::mt19937 gen(20);
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    // The empty sign is listed twice, so about a third of the texts start directly with a digit.
    static const char* kSigns[] = {"", "", "-", "+", " ", "--"};
    t += kSigns[gen() % 6];
    // Up to 12 digits, since the largest int32 value has 10: lengths below, at and above that
    // limit all occur.
    const int digits = 1 + static_cast<int>(gen() % 12);
    for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + gen() % 10);
    if (gen() % 10 == 0) t += "x";
    texts.push_back(t);
  }
  return texts;
}

TEST(KnownLength, IntegersAsStrtolReadsThem) {
  for (const std::string& t : integer_texts()) {
    int error = 0;
    const int32_t expected = by_strtol(t.c_str(), &error);
    // A value that no outcome expects. asu_str2int must therefore set errno itself in every case,
    // to 0 on success as well.
    errno = 12345;
    EXPECT_EQ(asu_str2int(t.c_str()), expected) << "'" << t << "'";
    EXPECT_EQ(errno, error) << "'" << t << "'";
  }
}

// Everything an added value changes.
struct Seen {
  int result, error;
  // The scalars are kept as raw bits. A null real is a NaN, which never equals itself as a float,
  // and bits also tell -0 from 0.
  uint32_t min, max, current;
  int32_t count, width, length;
  bool operator==(const Seen&) const = default;
};

// errno is replaced by 0 for nominal attributes, so it is compared only where a text has to be
// read as a number.
Seen seen(const Attribute* att, int result, int error) {
  return {result,
          att->type == ATT_NOMINAL ? 0 : error,
          std::bit_cast<uint32_t>(att->range_min),
          std::bit_cast<uint32_t>(att->range_max),
          std::bit_cast<uint32_t>(att->current),
          att->value_count,
          att->value_width,
          att->value_length};
}

TEST(KnownLength, ValuesAsAttValaddAddsThem) {
  std::vector<std::string> texts = integer_texts();
  for (auto more : {spellings::hand(), spellings::generated(3000)})
    texts.insert(texts.end(), more.begin(), more.end());
  texts.push_back(std::string(1100, '7'));  // widths cut to 1024
  texts.push_back("1" + std::string(1100, '0'));
  for (int type : {ATT_INTEGER, ATT_REAL, ATT_NOMINAL}) {
    // The twins keep growing over the whole list, so each comparison also covers the ranges,
    // counts and widths built up by earlier texts.
    AttPtr by_text(att_create("a", type)), by_length(att_create("a", type));
    for (const std::string& t : texts) {
      // A text with a zero byte inside would end there for att_valadd but not for att_valaddn, so
      // the two calls wouldn't get the same value.
      if (std::memchr(t.data(), '\0', t.size())) continue;
      errno = 0;
      const int r = att_valadd(by_text.get(), t.c_str(), nullptr);
      const Seen a = seen(by_text.get(), r, errno);
      // Cleared again, so that an error left by the first twin can't be taken for one of the
      // second.
      errno = 0;
      const int rn = att_valaddn(by_length.get(), t.c_str(), t.size());
      const Seen b = seen(by_length.get(), rn, errno);
      EXPECT_TRUE(a == b) << "type " << type << ", '" << t << "'";
      // The lookups run after both additions, so they also compare which id a new, a repeated or a
      // refused text ends up with.
      EXPECT_EQ(att_validn(by_length.get(), t.c_str(), t.size()),
                att_valid(by_text.get(), t.c_str()))
          << "'" << t << "'";
    }
  }
}

}  // namespace
