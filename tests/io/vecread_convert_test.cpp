// Field conversion through the pattern reader against strtod: vec_read
// must accept exactly the fields strtod reads whole and give bit-identical
// values, on hand-picked spellings and on a seeded table of generated ones.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/reader_support.h"
#include "io/spellings.h"
#include "io/tabread.h"
#include "io/vecread.h"

namespace {

using spellings::by_strtod;
using spellings::Reference;

// Through the pattern reader: one spelling per record, every byte but the
// newline a field character, so that the field reaches the conversion as
// it stands. A field past 1024 characters was cut and is invalid.
TEST(VecReadConvert, AcceptsAndConvertsEveryFieldAsStrtod) {
  std::vector<std::string> spellings = spellings::hand();
  std::vector<std::string> more = spellings::generated(30000);
  spellings.insert(spellings.end(), more.begin(), more.end());
  more = spellings::far_exponents();
  spellings.insert(spellings.end(), more.begin(), more.end());
  more = spellings::far_generated(20000);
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
