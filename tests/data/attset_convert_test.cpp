// Real attribute values against strtod: asu_str2flt and asu_str2wgt give,
// for every spelling, the float that strtod's double rounds to, the same
// failures and the same errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/attset.h"
#include "io/spellings.h"

namespace {

struct Outcome {
  uint32_t bits;  // the float's bits
  int error;      // errno afterwards
};

// The conversion by strtod directly: a whole text within the float range,
// else NULL_REAL with strtod's errno or ERANGE.
Outcome by_strtod(const std::string& text) {
  errno = 0;
  char* end;
  double d = std::strtod(text.c_str(), &end);
  float f = static_cast<float>(d);
  int error = errno;
  if (error == 0 &&
      (end == text.c_str() || *end != '\0' || std::fabs(d) > double{kMaxReal}))
    error = ERANGE;
  if (error != 0) f = NULL_REAL;
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof f);
  return {bits, error};
}

Outcome by(float (*convert)(const char*), const std::string& text) {
  errno = 12345;
  float f = convert(text.c_str());
  Outcome o{0, errno};
  std::memcpy(&o.bits, &f, sizeof f);
  return o;
}

TEST(Conversions, RealsAndWeightsAsStrtod) {
  std::vector<std::string> texts = spellings::hand();
  std::vector<std::string> more = spellings::generated(60000);
  texts.insert(texts.end(), more.begin(), more.end());
  more = spellings::far_exponents();
  texts.insert(texts.end(), more.begin(), more.end());
  more = spellings::far_generated(20000);
  texts.insert(texts.end(), more.begin(), more.end());
  // about the float range's edges
  for (const char* t : {"3.4028234663852886e38", "3.4028234663852887e38",
                        "3.4028235e38", "3.40282357e38", "-3.4028235e38",
                        "1e-45", "1.4e-45", "7e-46", "1.17549435e-38"})
    texts.emplace_back(t);
  std::size_t mismatches = 0;
  for (const std::string& text : texts) {
    Outcome want = by_strtod(text);
    for (auto convert : {asu_str2flt, asu_str2wgt}) {
      Outcome got = by(convert, text);
      if ((got.bits != want.bits || got.error != want.error) &&
          ++mismatches <= 10)
        ADD_FAILURE() << "text '" << text << "': bits " << std::hex << got.bits
                      << " errno " << std::dec << got.error
                      << ", strtod's: bits " << std::hex << want.bits
                      << " errno " << std::dec << want.error;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << texts.size();
}

}  // namespace
