// Writing data tables: the exact records of every mode bit, value texts and
// writer characters; and random tables written and read back value for
// value.
#include "data/attset_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/attset_check.h"
#include "data/attset_edit.h"
#include "data/attset_read.h"
#include "io/reader_support.h"

namespace {

using attcheck::nominal;
using attcheck::SetPtr;
using readtest::ReaderPtr;

// A writer on a temporary file whose contents text() returns.
struct Output {
  WriterPtr twr{twr_create()};
  std::FILE* file = std::tmpfile();

  Output() { EXPECT_EQ(twr_open(twr.get(), file, "out.tab"), 0); }
  // The write position gives the length, so this is called after the last write; each test calls
  // it once per output.
  std::string text() const {
    std::fflush(file);
    std::string s(static_cast<std::size_t>(std::ftell(file)), '\0');
    // Rewinding does more than go back to the start: C requires a flush or a reposition between
    // writing and reading on the same stream.
    std::rewind(file);
    EXPECT_EQ(std::fread(s.data(), 1, s.size(), file), s.size());
    return s;
  }
};

// x (integer, current 3), color (nominal red, green; current red),
// r (real, current 0.5).
SetPtr example_set() {
  SetPtr set(as_create("s", att_delete));
  Attribute* x = att_create("x", ATT_INTEGER);
  EXPECT_EQ(att_valadd(x, "3", nullptr), 0);
  Attribute* color = nominal("color", {"red", "green"});
  color->current.i = 0;
  Attribute* r = att_create("r", ATT_REAL);
  EXPECT_EQ(att_valadd(r, "0.5", nullptr), 0);
  // The order of addition fixes the ids: x is 0, color 1 and r 2. The ranges and column maps in
  // the tests refer to these.
  for (Attribute* a : {x, color, r}) EXPECT_EQ(as_attadd(set.get(), a), 0);
  return set;
}

// A function for the call bits: writes "<call>" and counts its calls.
int calls = 0;
void call(AttributeSet*, TableWriter* twr, int) {
  ++calls;
  // A writer may have no stream; the call is counted all the same.
  if (twr->file) std::fputs("<call>", twr->file);
}

TEST(AsWrite, RecordsByMode) {
  // Optional set-up of a case before writing.
  enum Setup { kNone, kNullX, kMarkX, kMarkColor, kMap, kEmpty, kFloats };
  // clang-format off
  struct Case {
    const char* what;
    int mode;
    // Aligned fields are padded to their attribute's width: "red" gets two blanks for "green" and
    // then the separator. Padding appears only if something follows, so "3 red" ends bare, while a
    // call after it brings the padding back.
    std::string expected;
    Setup setup = kNone;
    // The range counts attribute ids and is clipped to the set: offset -1 with n = 2 covers ids -1
    // and 0 and writes only x, and n = 99 stops at the last attribute.
    int offset = 0, n = 0;  // with WRITE_RANGE
  } cases[] = {
      {"header", WRITE_HEADER, "x color r\n"},
      {"header with weight", WRITE_HEADER | WRITE_WEIGHT, "x color r #\n"},
      {"data", 0, "3 red 0.5\n"},
      {"data with weight", WRITE_WEIGHT, "3 red 0.5 1\n"},
      {"null", WRITE_WEIGHT, "? red 0.5 1\n", kNullX},
      {"empty set", 0, "\n", kEmpty},
      {"empty set with weight", WRITE_WEIGHT, "1\n", kEmpty},
      {"empty header with weight", WRITE_HEADER | WRITE_WEIGHT, "#\n", kEmpty},
      {"marked first", WRITE_MARKED, "red 0.5\n", kMarkX},
      {"marked middle", WRITE_MARKED | WRITE_HEADER, "x r\n", kMarkColor},
      {"marks without the bit", 0, "3 red 0.5\n", kMarkX},
      {"range", WRITE_RANGE, "red\n", kNone, 1, 1},
      {"range to the end", WRITE_RANGE, "red 0.5\n", kNone, 1, 99},
      {"range before the start", WRITE_RANGE, "3\n", kNone, -1, 2},
      {"range beyond", WRITE_RANGE | WRITE_WEIGHT, "1\n", kNone, 3, 1},
      {"marked range", WRITE_RANGE | WRITE_MARKED, "red\n", kMarkX, 0, 2},
      {"input order", WRITE_INPUT_ORDER, "0.5 3\n", kMap},
      {"input order header", WRITE_INPUT_ORDER | WRITE_HEADER | WRITE_WEIGHT,
       "r x #\n", kMap},
      {"input order range", WRITE_INPUT_ORDER | WRITE_RANGE, "3\n", kMap, 0, 2},
      {"input order, no map", WRITE_INPUT_ORDER, "3 red 0.5\n"},
      {"align", WRITE_ALIGN, "3 red   0.5\n"},
      {"align, weight", WRITE_ALIGN | WRITE_WEIGHT, "3 red   0.5 1\n"},
      {"align names", WRITE_ALIGN_NAMES, "3 red   0.5\n"},
      {"align names header", WRITE_ALIGN_NAMES | WRITE_HEADER, "x color r\n"},
      {"align, last skipped", WRITE_ALIGN | WRITE_RANGE, "3 red\n", kNone, 0, 2},
      {"align, marked", WRITE_ALIGN | WRITE_MARKED, "red   0.5\n", kMarkX},
      {"call before weight", WRITE_CALL_BEFORE_WEIGHT | WRITE_WEIGHT,
       "3 red 0.5 <call> 1\n"},
      {"call at end", WRITE_CALL_AT_END | WRITE_WEIGHT, "3 red 0.5 1 <call>\n"},
      {"both calls", WRITE_CALL_BEFORE_WEIGHT | WRITE_CALL_AT_END,
       "3 red 0.5 <call> <call>\n"},
      {"align before a call", WRITE_ALIGN | WRITE_CALL_AT_END | WRITE_RANGE,
       "3 red   <call>\n", kNone, 0, 2},
      {"calls alone", WRITE_CALL_BEFORE_WEIGHT | WRITE_WEIGHT | WRITE_CALL_AT_END,
       "<call> 1 <call>\n", kEmpty},
      {"call at end alone", WRITE_CALL_AT_END, "<call>\n", kEmpty},
      {"range and call", WRITE_RANGE | WRITE_CALL_AT_END, "red <call>\n", kNone,
       1, 1},
      {"precision", 0, "3 red 0.667\n", kFloats},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr set = example_set();
    Attribute* x = set->attributes[0];
    Attribute* color = set->attributes[1];
    switch (c.setup) {
      case kNullX:
        x->current.i = NULL_INTEGER;
        break;
      case kMarkX:
        // A negative mark excludes the attribute, but only under WRITE_MARKED.
        x->mark = -1;
        break;
      case kMarkColor:
        color->mark = -2;
        break;
      case kMap: {
        set->column_map = static_cast<int32_t*>(std::malloc(4 * 4));
        // The map gives an attribute id for each column, so the record is r, then x. The color
        // attribute has no column and is left out, and the range 0 to 1 removes r because its id
        // is 2, wherever its column stands.
        int32_t map[] = {2, -1, 0, 7};  // an ignored column, a stale id
        std::copy(map, map + 4, set->column_map);
        set->column_map_size = set->column_count = 4;
        break;
      }
      case kEmpty:
        as_attrem(set.get(), -1);
        break;
      case kFloats:
        set->attributes[2]->precision = 3;
        set->attributes[2]->current.f = 2.0f / 3.0f;
        break;
      case kNone:
        break;
    }
    Output out;
    calls = 0;
    int r;
    // as_write takes further arguments only as the mode bits call for them, in the order offset,
    // n, function. The four calls below match the bits to the arguments.
    bool ranged = c.mode & WRITE_RANGE;
    bool calling = c.mode & (WRITE_CALL_BEFORE_WEIGHT | WRITE_CALL_AT_END);
    if (ranged && calling)
      r = as_write(set.get(), out.twr.get(), c.mode, c.offset, c.n, call);
    else if (ranged)
      r = as_write(set.get(), out.twr.get(), c.mode, c.offset, c.n);
    else if (calling)
      r = as_write(set.get(), out.twr.get(), c.mode, call);
    else
      r = as_write(set.get(), out.twr.get(), c.mode);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.text(), c.expected);
  }
}

// The precision counts significant digits, not decimals: 123456 with 2 digits becomes 1.2e+05, and
// 2/3 with 3 becomes 0.667. Negative zero keeps its sign.
TEST(AsWrite, RealTextsFollowThePrecision) {
  struct Case {
    float value;
    int precision;
    const char* text;
  } cases[] = {
      {0.1f, 3, "0.1\n"},          {2.0f / 3, 3, "0.667\n"},
      {2.0f / 3, 6, "0.666667\n"}, {1e20f, 6, "1e+20\n"},
      {-0.0f, 6, "-0\n"},          {NULL_REAL, 6, "?\n"},
      {123456.0f, 2, "1.2e+05\n"}, {16777216.0f, 9, "16777216\n"},
  };
  for (const Case& c : cases) {
    SetPtr set(as_create("s", att_delete));
    Attribute* att = att_create("r", ATT_REAL);
    att->precision = c.precision;
    att->current.f = c.value;
    ASSERT_EQ(as_attadd(set.get(), att), 0);
    Output out;
    EXPECT_EQ(as_write(set.get(), out.twr.get(), 0), 0);
    EXPECT_EQ(out.text(), c.text);
  }
}

TEST(AsWrite, WeightPrecisionAndValueTexts) {
  SetPtr set = example_set();
  set->weight = 2.0f / 3;
  // The set's own precision applies to the weight only, giving 0.6667; the attributes keep theirs.
  set->precision = 4;
  // The smallest integer that is not null, so it must appear as a number and not as "?".
  set->attributes[0]->current.i = -2147483647;
  set->attributes[1]->current.i = 1;
  Output out;
  EXPECT_EQ(as_write(set.get(), out.twr.get(), WRITE_WEIGHT), 0);
  set->attributes[1]->current.i = -1;  // no value
  set->attributes[2]->current.f = NULL_REAL;
  EXPECT_EQ(as_write(set.get(), out.twr.get(), 0), 0);
  EXPECT_EQ(out.text(), "-2147483647 green 0.5 0.6667\n-2147483647 ? ?\n");
}

TEST(AsWrite, WriterCharacters) {
  SetPtr set = example_set();
  Output out;
  // In order these are the record separator, the field separator and the blank used for padding. A
  // zero leaves the character as it is.
  twr_chars(out.twr.get(), ';', ',', '_', 0);
  std::strcpy(out.twr->null_text, "NA");
  EXPECT_EQ(as_write(set.get(), out.twr.get(), WRITE_ALIGN | WRITE_WEIGHT), 0);
  // A null in x affects only data: the header still shows the name, and the record after it shows
  // "NA".
  set->attributes[0]->current.i = NULL_INTEGER;
  EXPECT_EQ(as_write(set.get(), out.twr.get(), WRITE_HEADER | WRITE_ALIGN), 0);
  EXPECT_EQ(as_write(set.get(), out.twr.get(), 0), 0);
  // Padding is the blank, never the field separator.
  EXPECT_EQ(out.text(), "3,red__,0.5,1;x,color,r;NA,red,0.5;");
}

TEST(AsWrite, AlignNamesPadsToTheWiderOfNameAndValues) {
  SetPtr set(as_create("s", att_delete));
  Attribute* wide = nominal("a long name", {"ab", "abcdef"});
  wide->current.i = 0;
  Attribute* y = att_create("y", ATT_INTEGER);
  EXPECT_EQ(att_valadd(y, "12", nullptr), 0);
  for (Attribute* a : {wide, y}) ASSERT_EQ(as_attadd(set.get(), a), 0);
  Output out;
  // Only the values count here: the longest has 6 characters, so "ab" gets 4 blanks and the
  // separator.
  EXPECT_EQ(as_write(set.get(), out.twr.get(), WRITE_ALIGN), 0);
  // Now the quoted name decides: "ab" gets 11 blanks and the separator. In the header the unquoted
  // name has 11 characters and gets 2 blanks, so the second column starts at the same place.
  EXPECT_EQ(as_write(set.get(), out.twr.get(), WRITE_ALIGN_NAMES), 0);
  // The quoted name is 13 wide; names are written as they are.
  EXPECT_EQ(
      as_write(set.get(), out.twr.get(), WRITE_HEADER | WRITE_ALIGN_NAMES), 0);
  EXPECT_EQ(out.text(),
            "ab     12\n"
            "ab            12\n"
            "a long name   y\n");
}

TEST(AsWrite, WithoutOutputNothingIsWrittenButTheFunctionIsCalled) {
  SetPtr set = example_set();
  WriterPtr twr(twr_create());
  // Opening with a null stream is accepted and gives a writer without output.
  ASSERT_EQ(twr_open(twr.get(), nullptr, nullptr), 0);
  calls = 0;
  EXPECT_EQ(
      as_write(set.get(), twr.get(),
               WRITE_CALL_BEFORE_WEIGHT | WRITE_CALL_AT_END | WRITE_WEIGHT,
               call),
      0);
  EXPECT_EQ(calls, 2);
  // The counter is not reset in between, so the one call made here brings it to 3. The offset and
  // the number come before the function.
  EXPECT_EQ(as_write(set.get(), twr.get(), WRITE_RANGE | WRITE_CALL_AT_END, 0,
                     1, call),
            0);
  EXPECT_EQ(calls, 3);
}

TEST(AsWrite, StreamErrorsAreTheResult) {
  SetPtr set = example_set();
  WriterPtr twr(twr_create());
  // A stream opened for reading fails when written to, which makes a write error without needing a
  // full disk. Opening the writer on it still succeeds.
  std::FILE* ro = std::fopen("/dev/null", "r");
  ASSERT_TRUE(ro);
  ASSERT_EQ(twr_open(twr.get(), ro, "ro"), 0);
  EXPECT_NE(as_write(set.get(), twr.get(), WRITE_WEIGHT), 0);
}

// ---------------------------------------------------------------------------
// Round trip: random sets and tuples, written and read back

const char* const kValues[] = {"red", "green",       "blue", "v1",
                               "x_y", "Long-Name.2", "0",    "-7"};

// Everything random comes from one generator, so the seed alone decides a whole trip and a failing
// one can be repeated. The draws depend on their order, so an additional one changes all that
// follow.
struct Trip {
  std::mt19937 rng;
  SetPtr set{as_create("s", att_delete)};

  explicit Trip(unsigned seed) : rng(seed) {
    // Nine significant digits identify every float uniquely, so comparison after reading can be
    // exact.
    set->precision = 9;  // weights read back exactly
    for (int i = pick(1, 7); i > 0; --i) {
      int type = std::array{ATT_NOMINAL, ATT_INTEGER, ATT_REAL}[pick(0, 2)];
      char name[16];
      // The running count makes the names unique, so no addition is refused as a duplicate.
      std::snprintf(name, sizeof name, "c%d", set->count);
      Attribute* att = att_create(name, type);
      att->precision = 9;  // floats read back exactly
      // About a quarter of the attributes get a negative mark and are left out under WRITE_MARKED.
      att->mark = pick(0, 3) ? pick(0, 2) : -1;
      // Nominal attributes start with up to three values and may have none. A repeated value
      // returns 1, hence the check for at least 0.
      for (int k = pick(0, 3); type == ATT_NOMINAL && k > 0; --k)
        EXPECT_GE(att_valadd(att, kValues[pick(0, 7)], nullptr), 0);
      EXPECT_EQ(as_attadd(set.get(), att), 0);
    }
  }

  // Both bounds are included.
  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }

  // Random current values (a tenth of them null) and weight.
  void fill() {
    for (int i = 0; i < set->count; ++i) {
      Attribute* att = set->attributes[i];
      bool null = pick(0, 9) == 0;
      // The random shift spreads the integers over all magnitudes. It can't produce the null
      // integer: the smallest number drawn is -kMaxInteger, and shifting brings it closer to zero.
      if (att->type == ATT_INTEGER) {
        att->current.i = null ? NULL_INTEGER
                              : pick(-kMaxInteger, kMaxInteger) >> pick(0, 31);
      } else if (att->type == ATT_REAL) {
        // Random bits reach tiny and huge floats of both signs. Infinities and NaNs are replaced,
        // since the first can't be read back and the second would count as null.
        uint32_t bits = std::uniform_int_distribution<uint32_t>()(rng);
        float f = std::bit_cast<float>(bits);
        if (!std::isfinite(f)) f = 1.5f;
        att->current.f = null ? NULL_REAL : f;
      } else if (null) {
        att->current.i = NULL_NOMINAL;
      } else {
        // This may extend the domain while the table is being written, and makes the value
        // current.
        EXPECT_GE(att_valadd(att, kValues[pick(0, 7)], nullptr), 0);
      }
    }
    set->weight = std::uniform_real_distribution<float>(-10, 10)(rng);
  }
};

// The current value of `att` as text, exact for every float.
std::string value_of(const Attribute* att) {
  char buf[64];
  if (att->type == ATT_INTEGER)
    return att->current.i == NULL_INTEGER ? "null"
                                          : std::to_string(att->current.i);
  if (att->type == ATT_REAL) {
    if (std::isnan(att->current.f)) return "null";
    // Hexadecimal notation loses no bits and tells -0 from 0. A null was turned into "null" above,
    // because comparing NaNs would not work.
    std::snprintf(buf, sizeof buf, "%a", static_cast<double>(att->current.f));
    return buf;
  }
  return attcheck::current_of(att);
}

// The fields of a record separated by blanks or commas.
std::vector<std::string> fields_of(const std::string& line) {
  // There is always a last field under construction; a run of separators, such as alignment
  // padding, doesn't start a second one while it is empty, and an empty one left at the end is
  // dropped.
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c != ' ' && c != ',')
      fields.back() += c;
    else if (!fields.back().empty())
      fields.emplace_back();
  }
  if (fields.back().empty()) fields.pop_back();
  return fields;
}

TEST(AsWrite, RandomTablesReadBackUnchanged) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Trip trip(seed);
    AttributeSet* set = trip.set.get();
    int mode = 0;
    if (trip.pick(0, 1)) mode |= WRITE_WEIGHT;
    if (trip.pick(0, 1)) mode |= WRITE_MARKED;
    if (trip.pick(0, 2) == 0) mode |= WRITE_ALIGN;
    if (trip.pick(0, 2) == 0) mode |= WRITE_ALIGN_NAMES;
    if (trip.pick(0, 2) == 0) mode |= WRITE_RANGE;
    // Offsets from -1 up to the count reach just past both ends of the set, so clipping is tested
    // as well.
    int offset = trip.pick(-1, set->count), n = trip.pick(0, set->count);
    bool commas = trip.pick(0, 1);

    // A header read in shuffled order, with an unknown column, gives the
    // set the column map that WRITE_INPUT_ORDER follows.
    std::vector<std::string> order;
    if (trip.pick(0, 1)) {
      mode |= WRITE_INPUT_ORDER;
      for (int i = 0; i < set->count; ++i)
        order.push_back(set->attributes[i]->name);
      order.push_back("unknown");
      std::shuffle(order.begin(), order.end(), trip.rng);
      std::string header;
      for (const std::string& name : order) header.append(name).append(" ");
      header.back() = '\n';
      ReaderPtr hdr(trd_create());
      // The stream reads directly from `header`, which therefore has to outlive the reader.
      std::FILE* f = fmemopen(header.data(), header.size(), "r");
      ASSERT_EQ(trd_open(hdr.get(), f, "header"), 0);
      ASSERT_EQ(as_read(set, hdr.get(), READ_HEADER | READ_SKIP_UNKNOWN), 0);
    }
    // The attributes written.
    long end = std::clamp<long>(offset + std::min(n, set->count - offset), 0,
                                set->count);
    long first = std::clamp<long>(offset, 0, end);
    // `mode` is captured by reference, so the lambda follows the bits cleared just below: then
    // every attribute counts as written.
    auto written = [&](const Attribute* att) {
      bool in_range =
          !(mode & WRITE_RANGE) || (att->id >= first && att->id < end);
      return in_range && (!(mode & WRITE_MARKED) || att->mark >= 0);
    };
    // A header without columns reads back as no header at all.
    if (std::none_of(set->attributes, set->attributes + set->count, written))
      mode &= ~(WRITE_RANGE | WRITE_MARKED);

    Output out;
    if (commas) twr_chars(out.twr.get(), 0, ',', 0, 0);
    auto write = [&](int m) {
      int r = mode & WRITE_RANGE ? as_write(set, out.twr.get(), m, offset, n)
                                 : as_write(set, out.twr.get(), m);
      EXPECT_EQ(r, 0);
    };
    // The header goes out once, before any tuple, because reading back takes the column order from
    // it.
    write(mode | WRITE_HEADER);
    std::vector<std::vector<std::string>> tuples;
    std::vector<float> weights;
    // Zero tuples are possible; the table is then a header alone.
    for (int t = trip.pick(0, 20); t > 0; --t) {
      // The values are noted as text before the next round overwrites them in the set.
      trip.fill();
      std::vector<std::string> values;
      for (int i = 0; i < set->count; ++i)
        values.push_back(value_of(set->attributes[i]));
      tuples.push_back(values);
      weights.push_back(set->weight);
      write(mode);
    }
    std::string text = out.text();
    SCOPED_TRACE(text);
    if (!order.empty()) {  // the header follows the column order
      std::vector<std::string> expected;
      for (const std::string& name : order) {
        // The column "unknown" has no attribute and gives -1, so it must not appear in the written
        // header.
        int id = as_attid(set, name.c_str());
        if (id >= 0 && written(set->attributes[id])) expected.push_back(name);
      }
      if (mode & WRITE_WEIGHT) expected.push_back("#");
      EXPECT_EQ(fields_of(text.substr(0, text.find('\n'))), expected);
    }

    // Read back into a copy of the set, mapped by the header's names.
    SetPtr back(as_clone(set));
    ASSERT_TRUE(back);
    // Only weight, marks and range have to be repeated for reading. Alignment is skipped as
    // blanks, and the column order comes from the header.
    int rmode = (mode & WRITE_WEIGHT ? READ_WEIGHT : 0) |
                (mode & WRITE_MARKED ? READ_MARKED : 0) |
                (mode & WRITE_RANGE ? READ_RANGE : 0);
    ReaderPtr trd(trd_create());
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    ASSERT_EQ(trd_open(trd.get(), f, "table"), 0);
    auto read = [&](int m) {
      return mode & WRITE_RANGE ? as_read(back.get(), trd.get(), m, offset, n)
                                : as_read(back.get(), trd.get(), m);
    };
    // The header must be read first, since it decides which attribute each later field belongs to.
    ASSERT_EQ(read(rmode | READ_HEADER), 0)
        << as_errmsg(back.get(), nullptr, 0);
    for (std::size_t t = 0; t < tuples.size(); ++t) {
      ASSERT_EQ(read(rmode), 0) << as_errmsg(back.get(), nullptr, 0);
      for (int i = 0; i < set->count; ++i) {
        // An attribute that was not written keeps whatever the copy held, so it says nothing about
        // the table.
        if (!written(set->attributes[i])) continue;
        EXPECT_EQ(value_of(back->attributes[i]), tuples[t][i])
            << back->attributes[i]->name;
      }
      if (mode & WRITE_WEIGHT) {
        // Exact equality is justified by the nine digits set in the constructor.
        EXPECT_EQ(back->weight, weights[t]);
      }
    }
    // After the last tuple the result is 1, the end of the input; a surplus record would give a
    // different result.
    EXPECT_EQ(read(rmode), 1);
  }
}

}  // namespace
