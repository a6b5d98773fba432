/*
 * Table-driven tests of reading numeric records into arrays of doubles. The first call on a reader
 * allocates the array and fixes its width, and later calls on the same reader fill a buffer of
 * that width, so the order of calls matters. The cases feed text through in-memory readers and
 * check result codes, values, the reader's position after an error, the size of the block and its
 * ownership.
 */
#include "io/vecread.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "io/errors.h"
#include "io/freeptr.h"
#include "io/reader_support.h"

namespace {

using readtest::failing_stream;
using readtest::FailingSource;
using readtest::reader_on;
using readtest::ReaderPtr;

// Equal as values, NaN equal to NaN.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  // NaN never compares equal to itself, so a plain vector comparison would reject the "-NAN" row
  // even when it was read correctly.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Step {
  // 0 is a record read, 1 the end of input, -16 a field that is not a number and -17 a wrong
  // number of fields.
  int result;
  std::vector<double> values{};  // only for result 0
};

struct PatternCase {
  const char* name;
  std::string text;
  // A positive size must be met exactly; 0 or a negative one takes the width of the first record.
  int demanded;            // size given to vec_readx
  Step first;              // vec_readx
  std::vector<Step> rest;  // vec_read after a successful first record
};

TEST(VecRead, ReadsPatternTables) {
  // An empty line counts as one empty field and a comma promises another field, so both give -16
  // instead of being skipped. An overflowing number such as 1e999 is accepted as infinity.
  static const PatternCase cases[] = {
      {"two records",
       "1 2 3\n4 5 6\n",
       -1,
       {0, {1, 2, 3}},
       {{0, {4, 5, 6}}, {1}}},
      {"empty input", "", -1, {1}},
      {"only comments", "# a\n#b\n", 0, {1}},
      {"second record shorter", "1,2\n3\n", -1, {0, {1, 2}}, {{-17}}},
      {"second record longer",
       "1,2\n3,4,5\n6,7\n",
       -1,
       {0, {1, 2}},
       {{-17}, {0, {6, 7}}, {1}}},
      {"not a number", "1 x\n", -1, {-16}},
      {"number with a tail", "1 2e\n", -1, {-16}},
      {"bad field in a later record", "1 2\n3 4q\n", -1, {0, {1, 2}}, {{-16}}},
      {"last record without newline",
       "1 2\n3 4",
       -1,
       {0, {1, 2}},
       {{0, {3, 4}}, {1}}},
      {"empty line", "\n", -1, {-16}},
      {"blank line", " \t\n", -1, {-16}},
      {"empty line after a record", "1\n\n", -1, {0, {1}}, {{-16}}},
      {"comma before newline", "1,\n", -1, {-16}},
      {"comma before the end of input", "1,", -1, {-16}},
      {"comma before the end of a later record",
       "1\n2,",
       -1,
       {0, {1}},
       {{-16}}},
      {"comments and CRLF",
       "#h\r\n1\t2\r\n#x\n3 4\r\n",
       -1,
       {0, {1, 2}},
       {{0, {3, 4}}, {1}}},
      {"strtod forms",
       "1e5 -.5 +1 0x10 inf -NAN 1e999\n",
       -1,
       {0, {1e5, -0.5, 1, 16, kInf, kNaN, kInf}}},
      {"demanded size met", "1 2\n", 2, {0, {1, 2}}, {{1}}},
      {"demanded size exceeded", "1 2 3\n", 2, {-17}},
      {"demanded size not reached", "1 2\n", 3, {-17}},
  };
  for (const auto& c : cases) {
    ReaderPtr trd = reader_on(c.text);
    double* v = nullptr;
    int size = c.demanded;
    int r = vec_readx(&v, &size, trd.get());
    ASSERT_EQ(r, c.first.result) << c.name;
    // A failed first read must leave the demanded size untouched, and there is no block to free.
    if (r != 0) {
      EXPECT_EQ(size, c.demanded) << c.name;
      continue;
    }
    // Takes over the block at once, because a failing ASSERT below returns from the test.
    FreePtr<double> hold(v);
    ASSERT_EQ(size, static_cast<int>(c.first.values.size())) << c.name;
    EXPECT_TRUE(same(std::vector<double>(v, v + size), c.first.values))
        << c.name;
    // Reading goes on after an error: with size 2, "3,4,5" gives -17 and the next call returns 6
    // and 7 from the following line.
    for (std::size_t i = 0; i < c.rest.size(); ++i) {
      const Step& s = c.rest[i];
      // The extra slot holds a sentinel. It is checked after failed reads too, so a surplus third
      // field must not be stored for size 2.
      std::vector<double> buffer(static_cast<std::size_t>(size) + 1, -7.0);
      ASSERT_EQ(vec_read(buffer.data(), size, trd.get()), s.result)
          << c.name << " record " << i + 2;
      EXPECT_EQ(buffer.back(), -7.0) << c.name << ": written past size";
      if (s.result == 0) {
        buffer.pop_back();
        EXPECT_TRUE(same(buffer, s.values)) << c.name << " record " << i + 2;
      }
    }
  }
}

TEST(VecRead, ErrorsLeaveTheReaderAtTheField) {
  struct Case {
    std::string text;
    int demanded;
    int result;
    // In these cases the failing field is the last of the first line; the expected record is
    // already 2, while field_number still counts within that line.
    std::size_t record, field_number;
    const char* field;
  };
  // Texts with null bytes need an explicit length, or the string would end at the first one.
  // Splitting the literal keeps the 3 from joining the octal escape.
  const Case cases[] = {
      {"1 x\n", -1, -16, 2, 2, "x"},
      {"1 2 3\n", 2, -17, 2, 3, "3"},
      {"1 2\n", 3, -17, 2, 2, "2"},
      {"\n", -1, -16, 2, 1, ""},
      // A null byte is a character of the field, not its end.
      {std::string("1 2\0"
                   "3\n",
                   6),
       -1, -16, 2, 2, "2"},
      {std::string("0\0\0\n", 4), -1, -16, 2, 1, "0"},
  };
  for (const auto& c : cases) {
    ReaderPtr trd = reader_on(c.text);
    double* v = nullptr;
    int size = c.demanded;
    EXPECT_EQ(vec_readx(&v, &size, trd.get()), c.result) << c.text;
    EXPECT_EQ(v, nullptr) << c.text;
    EXPECT_EQ(trd->record, c.record) << c.text;
    EXPECT_EQ(trd->field_number, c.field_number) << c.text;
    // The comparison stops at the first null byte, so a field of 2, null, 3 matches "2".
    EXPECT_STREQ(trd->field, c.field) << c.text;
  }
}

// A number longer than the reader keeps must not be read from its first
// 1024 characters.
TEST(VecRead, CutFieldIsInvalid) {
  // Exactly 1024 characters with value 0. With "1" appended, the first 1024 would still parse as a
  // valid 0, so only noticing the cut gives -16.
  const std::string kept = "0." + std::string(1022, '0');
  struct Case {
    std::string field;
    int result;
  };
  const Case cases[] = {
      {kept, 0},
      {kept + "1", -16},
      {kept + "\r", 0},  // a dropped trailing blank loses nothing
  };
  for (const auto& c : cases) {
    ReaderPtr trd = reader_on("5 " + c.field + "\n");
    double* v = nullptr;
    int size = -1;
    ASSERT_EQ(vec_readx(&v, &size, trd.get()), c.result) << c.field.size();
    std::free(v);

    // The same field as a later record, after a short one that fixes the size at 2.
    ReaderPtr again = reader_on("5 0\n5 " + c.field + "\n");
    ASSERT_EQ(vec_readx(&v, &size, again.get()), 0);
    EXPECT_EQ(vec_read(v, size, again.get()), c.result) << c.field.size();
    std::free(v);
  }
}

// Records of any width across the growth steps 256, 512, 768, 1152, ...
TEST(VecRead, WideRecords) {
  for (int n : {1, 255, 256, 257, 300, 512, 513, 769, 1153, 3000}) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += std::to_string(i) + (i + 1 < n ? " " : "\n");
    ReaderPtr trd = reader_on(text + text);
    double* v = nullptr;
    int size = -1;
    ASSERT_EQ(vec_readx(&v, &size, trd.get()), 0) << n;
    ASSERT_EQ(size, n);
    // The block is shrunk to the record: no more than allocator rounding.
    EXPECT_GE(malloc_usable_size(v), n * sizeof(double));
    // For n = 300 the limit is 2464 bytes, while a block left at 512 slots would hold at least
    // 4096.
    EXPECT_LT(malloc_usable_size(v), n * sizeof(double) + 64) << n;
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], i) << n;
    // Both records are equal, so the old values are wiped to prove that the second read stores its
    // own.
    std::fill(v, v + n, -1.0);
    ASSERT_EQ(vec_read(v, size, trd.get()), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i], i) << n;
    EXPECT_EQ(vec_read(v, size, trd.get()), 1);
    std::free(v);
  }
}

TEST(VecRead, ReserveSlots) {
  struct Case {
    int reserve, demanded;
  };
  for (const Case c : {Case{2, -1}, Case{1, 3}, Case{4, 0}, Case{0, -1}}) {
    ReaderPtr trd = reader_on("1 2 3\n");
    double* v = nullptr;
    int size = c.demanded;
    ASSERT_EQ(vreadx(&v, &size, trd.get(), c.reserve), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{1, 2, 3}));
    if (c.reserve) {
      EXPECT_EQ(v[-1], 1.0);
    }
    // The block begins at the reserved slots, before the pointer handed out, so that start is what
    // must be freed.
    std::free(v - c.reserve);
  }
}

TEST(VecRead, ReadErrorGivesMinus3) {
  // The error strikes before any field, inside the first record and inside the second. "1 2"
  // without a newline would be a valid record at a normal end of input, but here it must fail.
  for (const char* text : {"", "1 2", "1 2\n3"}) {
    FailingSource src{text};
    ReaderPtr trd(trd_create());
    ASSERT_EQ(trd_open(trd.get(), failing_stream(&src), "bad"), 0);
    double* v = nullptr;
    int size = -1;
    int r = vec_readx(&v, &size, trd.get());
    if (r == 0) {
      r = vec_read(v, size, trd.get());
      std::free(v);
    } else {
      EXPECT_EQ(v, nullptr);
    }
    EXPECT_EQ(r, ERR_FILE_READ) << text;
  }
}

}  // namespace
