// Field conversion against strtod: nc_strtod and the pattern reader must
// accept exactly the fields strtod reads whole and give bit-identical values
// (and strtod's errno), on hand-picked spellings and on large seeded tables
// of generated ones.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/numconv.h"
#include "io/reader_support.h"
#include "io/spellings.h"
#include "io/tabread.h"
#include "io/vecread.h"

namespace {

struct Reference {
  bool whole;     // strtod consumed something and everything
  uint64_t bits;  // the value's bits
  int error;      // errno afterwards, from a sentinel
};

constexpr int kSentinel = 12345;

Reference by_strtod(const std::string& text) {
  errno = kSentinel;
  char* end;
  double v = std::strtod(text.c_str(), &end);
  Reference r;
  r.error = errno;
  r.whole = end != text.c_str() && *end == '\0';
  std::memcpy(&r.bits, &v, sizeof v);
  return r;
}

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

TEST(NumConv, GeneratedSpellingsAsStrtod) {
  expect_as_strtod(spellings::generated(150000));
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

// Through the pattern reader: one spelling per record, every byte but the
// newline a field character, so that the field reaches the conversion as
// it stands. A field past 1024 characters was cut and is invalid.
TEST(VecReadConvert, AcceptsAndConvertsEveryFieldAsStrtod) {
  std::vector<std::string> spellings = spellings::hand();
  std::vector<std::string> more = spellings::generated(30000);
  spellings.insert(spellings.end(), more.begin(), more.end());
  spellings.push_back(std::string(1025, '7'));
  spellings.push_back(std::string(1031, '0').replace(0, 1, "1"));
  spellings.push_back(std::string(1025, '1').replace(1024, 1, " "));

  std::string table;
  for (const std::string& s : spellings) {
    table += s;
    table += '\n';
  }
  readtest::ReaderPtr trd = readtest::reader_on(table);
  ASSERT_NE(trd, nullptr);
  trd_allchs(trd.get(), "\n", "", "", "", "");

  std::size_t mismatches = 0;
  for (const std::string& text : spellings) {
    Reference want = by_strtod(text);
    if (text.size() > kTrdFieldMax) want.whole = false;
    double v = -7.0;
    int r = vec_read(&v, 1, trd.get());
    ASSERT_TRUE(r == 0 || r == vec::ERR_INVALID_FIELD) << r;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    bool same = (r == 0) == want.whole && (r != 0 || bits == want.bits);
    if (!same && ++mismatches <= 10)
      ADD_FAILURE() << "field '" << text << "': result " << r;
  }
  EXPECT_EQ(mismatches, 0u);
  double v;
  EXPECT_EQ(vec_read(&v, 1, trd.get()), 1);
}

}  // namespace
