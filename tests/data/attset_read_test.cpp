// Reading tables into attribute sets: header matching in every mode, tuple
// values and weights, every result with its positioned message, the column
// map's growth, and random tables read back value for value.
#include "data/attset_read.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/errors.h"
#include "io/reader_support.h"

namespace {

// `prefix` followed by the decimal `n`.
std::string numbered(const char* prefix, long n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

using SetPtr = AttSetPtr;
using readtest::failing_stream;
using readtest::FailingSource;
using readtest::ReaderPtr;
using readtest::stream_of;

// An attribute of a test set.
struct AttDef {
  // Borrowed, not copied: the text has to live until make_set has run. Literals do, and
  // RandomTablesReadBack keeps its generated names in a vector for the purpose.
  const char* name;
  int type = ATT_INTEGER;
  std::vector<std::string> values = {};  // nominal values, in order
  // Copied to the attribute by make_set. MarkedAttributes sets it, and its reads pass READ_MARKED;
  // the other tests leave it at 0.
  int mark = 0;
};

// Builds the set in the order of defs, so the index of a definition is also the attribute's id,
// which the column maps, ranges and state texts of the tests rely on. Each attribute starts with a
// null value, so a "?" in an expected state can also mean that no read reached that attribute.
SetPtr make_set(const std::vector<AttDef>& defs) {
  SetPtr set(as_create("set", att_delete));
  for (const AttDef& d : defs) {
    Attribute* att = att_create(d.name, d.type);
    for (const std::string& v : d.values)
      EXPECT_EQ(att_valadd(att, v.c_str(), nullptr), 0);
    att->current.i = d.type == ATT_INTEGER ? NULL_INTEGER : NULL_NOMINAL;
    // Reals need their own null, written through current.f after the general assignment, because
    // value_text looks at f alone for them.
    if (d.type == ATT_REAL) att->current.f = NULL_REAL;
    att->mark = d.mark;
    // EXPECT rather than ASSERT, here and for the values above: a fatal assertion returns without
    // a value, which a function returning a SetPtr cannot do.
    EXPECT_EQ(as_attadd(set.get(), att), 0);
  }
  return set;
}

// The default name is the "data.tab" that starts the expected positions, as in "data.tab:2(1)".
// Changing it breaks the expected messages throughout the tests.
ReaderPtr reader_on(const std::string& text, const char* name = "data.tab") {
  return readtest::reader_on(text, name);
}

// The current value as text: "?" for the null value, a nominal value by
// its name (or "#id" beyond the domain).
std::string value_text(const Attribute* att) {
  char buf[64];
  switch (att->type) {
    case ATT_INTEGER:
      if (att->current.i == NULL_INTEGER) return "?";
      return std::to_string(att->current.i);
    case ATT_REAL:
      // The null of a real is a NaN, which compares unequal even to itself, so it has to be
      // recognized with isnan and not by comparing with NULL_REAL.
      if (std::isnan(att->current.f)) return "?";
      // %g drops trailing zeros, so a real read from "2" is shown as "2" and one from "1.5" as
      // "1.5"; the expected states depend on this short form. It keeps six significant digits, too
      // few for an exact check, so tests of exact reals compare current.f itself.
      std::snprintf(buf, sizeof buf, "%g", att->current.f);
      return buf;
    default:
      if (att->current.i == NULL_NOMINAL) return "?";
      // The null id is sorted out first, then both bounds are checked before indexing, so a wrong
      // id shows up as text in a failed comparison instead of reading outside the value table.
      if (att->current.i >= 0 && att->current.i < att->value_count)
        return att->values[att->current.i]->name();
      return "#" + std::to_string(att->current.i);
  }
}

// "name=value" of every attribute in id order.
std::string state_of(const AttributeSet* set) {
  std::string s;
  for (int i = 0; i < set->count; ++i) {
    // The blank goes between attributes and not after them, so an empty set gives the empty string
    // that its cases expect.
    if (i) s += ' ';
    s += set->attributes[i]->name;
    s += '=';
    s += value_text(set->attributes[i]);
  }
  return s;
}

std::string message_of(const AttributeSet* set) {
  char buf[kAsMessageSize];
  // The returned pointer refers to the local buffer; the conversion to std::string copies the text
  // before the buffer goes out of scope.
  return as_errmsg(set, buf, sizeof buf);
}

// One as_read call; offset and n are passed with READ_RANGE.
struct Call {
  int mode;
  int offset = 0;
  int n = 0;
};

int call(AttributeSet* set, TableReader* trd, const Call& c) {
  return (c.mode & READ_RANGE) ? as_read(set, trd, c.mode, c.offset, c.n)
                               : as_read(set, trd, c.mode);
}

// The cases combine these with plain numbers. As their expectations show, 5 reads a header and
// skips unknown columns, kH alone appends them to the set, 7 takes the first record as numbered
// columns and as a tuple at once, and 4 reads a tuple.
constexpr int kH = READ_HEADER;
constexpr int kD = READ_DEFAULT_HEADER;
constexpr int kW = READ_WEIGHT;

// Two integer attributes with a gap between their names, so that a column "b" in a table is
// unknown to the set.
const std::vector<AttDef> kAC = {{"a"}, {"c"}};
// One attribute of each type, to run a single record through all three conversions. The domain
// holds x and y, so y is a known value and z a new one.
const std::vector<AttDef> kMixed = {
    {"i", ATT_INTEGER}, {"r", ATT_REAL}, {"n", ATT_NOMINAL, {"x", "y"}}};

// Several calls run on one set and one reader, so a later call sees the column map, values and
// position that the earlier ones left. Results are checked after every call, but message, state
// and weight just once at the end.
struct ReadCase {
  const char* what;
  std::vector<AttDef> atts;
  std::string table;
  std::vector<Call> calls;
  std::vector<int> results;  // one per call
  std::string message;       // as_errmsg after the last call
  std::string state;         // state_of after the last call
  // A set read without the weight bit has weight 1, hence the default. It also holds where a
  // weight is missing or invalid, while in "field after the weight" the 3 is stored before the
  // surplus field is reported.
  float weight = 1.0f;       // the set's tuple weight after the last call
};

// Positions read file:record(field), with the header counted as a record. In "7x in an integer
// column" the header is record 1 and "3,7x" record 3, so the bad second field gives 3(2). The
// state is then a=3 c=2: fields before the bad one are already stored, and the bad one leaves the
// value of the previous tuple in place.
TEST(AsRead, ResultsMessagesAndValues) {
  // A result of 1 means end of input, which is no error. A separator right before the end still
  // opens a field: "a,c\n1," yields 1 and an empty second field, so c becomes null and the result
  // is 0, whereas with three columns the same text is one field short.
  const ReadCase cases[] = {
      {"unknown column skipped",
       kAC,
       "a,b,c\n1,2,3\n",
       {{5}, {4}},
       {0, 0},
       "no error",
       "a=1 c=3"},
      {"unknown column appended as nominal",
       kAC,
       "a,b,c\n1,2,3\n",
       {{kH}, {4}},
       {0, 0},
       "no error",
       "a=1 c=3 b=2"},
      {"columns in another order",
       kAC,
       "c a\n7 8\n",
       {{5}, {4}},
       {0, 0},
       "no error",
       "a=8 c=7"},
      {"end of input after the header",
       kAC,
       "a,c\n",
       {{5}, {4}},
       {0, 1},
       "no error",
       "a=? c=?"},
      {"end of input repeats",
       kAC,
       "a,c\n1,2\n",
       {{5}, {4}, {4}, {4}},
       {0, 0, 1, 1},
       "no error",
       "a=1 c=2"},
      {"comment and blank lines",
       kAC,
       "# head\na,c\n# x\n1,2\n",
       {{5}, {4}},
       {0, 0},
       "no error",
       "a=1 c=2"},
      {"repeated column",
       kAC,
       "a,a,c\n",
       {{5}},
       {ERR_DUPLICATE_ATTRIBUTE},
       "data.tab:1(2): duplicate attribute 'a'",
       "a=? c=?"},
      {"repeated unknown column",
       kAC,
       "a,b,c,b\n",
       {{kH}},
       {ERR_DUPLICATE_ATTRIBUTE},
       "data.tab:1(4): duplicate attribute 'b'",
       "a=? c=? b=?"},
      {"missing column",
       kAC,
       "a\n",
       {{5}},
       {ERR_MISSING_ATTRIBUTE},
       "data.tab:1(1): missing attribute 'c'",
       "a=? c=?"},
      {"empty table",
       kAC,
       "",
       {{5}},
       {ERR_MISSING_ATTRIBUTE},
       "data.tab:1(1): missing attribute 'a'",
       "a=? c=?"},
      {"empty header of an empty set",
       {},
       "\n",
       {{5}, {4}},
       {0, 1},
       "no error",
       ""},
      {"empty second column name",
       kAC,
       "a,,c\n",
       {{5}},
       {ERR_EMPTY_FIELD},
       "data.tab:1(2): field/column is empty",
       "a=? c=?"},
      {"empty first column name",
       kAC,
       ",a,c\n",
       {{5}},
       {ERR_EMPTY_FIELD},
       "data.tab:1(1): field/column is empty",
       "a=? c=?"},
      {"empty header record",
       kAC,
       "\n1,2\n",
       {{5}},
       {ERR_MISSING_ATTRIBUTE},
       "data.tab:1(1): missing attribute 'a'",
       "a=? c=?"},
      {"default header",
       {{"1"}, {"2"}},
       "5,6\n7,8\n",
       {{7}},
       {0},
       "no error",
       "1=5 2=6"},
      {"default header, then tuples",
       {{"1"}, {"2"}},
       "5,6\n7,8\n",
       {{7}, {4}, {4}},
       {0, 0, 1},
       "no error",
       "1=7 2=8"},
      {"default header ignores surplus columns",
       {{"2"}, {"1"}},
       "5 6 9\n",
       {{7}},
       {0},
       "no error",
       "2=6 1=5"},
      {"default header appends a numbered column",
       {{"1"}},
       "5,6\n",
       {{kH | kD}},
       {0},
       "no error",
       "1=5 2=6"},
      {"default header with an unnumbered attribute",
       {{"1"}, {"x"}},
       "5,6\n",
       {{7}},
       {ERR_MISSING_ATTRIBUTE},
       "data.tab:1(2): missing attribute 'x'",
       "1=5 x=?"},
      {"default header stores an invalid value",
       {{"1"}, {"2"}},
       "5,6x\n",
       {{7}},
       {ERR_INVALID_VALUE},
       "data.tab:1(2): invalid attribute value '6x'",
       "1=5 2=?"},
      {"one field too few",
       kAC,
       "a,c\n1\n",
       {{5}, {4}},
       {0, ERR_FIELD_COUNT},
       "data.tab:2(1): wrong number of fields/columns",
       "a=1 c=?"},
      {"one field too many",
       kAC,
       "a,c\n1,2,3\n",
       {{5}, {4}},
       {0, ERR_FIELD_COUNT},
       "data.tab:2(2): wrong number of fields/columns",
       "a=1 c=2"},
      {"trailing separator at the end of input",
       kAC,
       "a,c\n1,",
       {{5}, {4}},
       {0, 0},
       "no error",
       "a=1 c=?"},
      {"trailing separator, one column short",
       {{"a"}, {"b"}, {"c"}},
       "a,b,c\n1,",
       {{5}, {4}},
       {0, ERR_FIELD_COUNT},
       "data.tab:2(2): wrong number of fields/columns",
       "a=1 b=? c=?"},
      {"7x in an integer column",
       kAC,
       "a,c\n1,2\n3,7x\n",
       {{5}, {4}, {4}},
       {0, 0, ERR_INVALID_VALUE},
       "data.tab:3(2): invalid attribute value '7x'",
       "a=3 c=2"},
      {"empty fields store null values",
       kMixed,
       "i,r,n\n1,2,x\n,,\n",
       {{5}, {4}, {4}},
       {0, 0, 0},
       "no error",
       "i=? r=? n=?"},
      {"null-value characters store null values",
       kMixed,
       "i r n\n? * ?\n",
       {{5}, {4}},
       {0, 0},
       "no error",
       "i=? r=? n=?"},
      {"no nulls",
       kMixed,
       "i,r,n\n1,,x\n",
       {{5}, {4 | READ_NO_NULLS}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(2): invalid attribute value ''",
       "i=1 r=? n=?"},
      {"nominal values known and new",
       kMixed,
       "i,r,n\n1,2,y\n1,2,z\n",
       {{5}, {4}, {4}},
       {0, 0, 0},
       "no error",
       "i=1 r=2 n=z"},
      {"fixed domain",
       kMixed,
       "i,r,n\n1,2,z\n",
       {{5}, {4 | READ_FIXED_DOMAINS}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(3): invalid attribute value 'z'",
       "i=1 r=2 n=?"},
      {"fixed domain, known value",
       kMixed,
       "i,r,n\n1,2,y\n",
       {{5}, {4 | READ_FIXED_DOMAINS}},
       {0, 0},
       "no error",
       "i=1 r=2 n=y"},
      {"real beyond the float range",
       kMixed,
       "i,r,n\n1,1e40,x\n",
       {{5}, {4}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(2): invalid attribute value '1e40'",
       "i=1 r=? n=?"},
      {"real text",
       kMixed,
       "i,r,n\n1,abc,x\n",
       {{5}, {4}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(2): invalid attribute value 'abc'",
       "i=1 r=? n=?"},
      {"real nan",
       kMixed,
       "i,r,n\n1,nan,x\n",
       {{5}, {4}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(2): invalid attribute value 'nan'",
       "i=1 r=? n=?"},
      {"integer beyond 32 bits",
       kMixed,
       "i,r,n\n2147483648,1,x\n",
       {{5}, {4}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(1): invalid attribute value '2147483648'",
       "i=? r=? n=?"},
      {"identity mapping without header",
       kMixed,
       "4 0.5 y\n",
       {{4}},
       {0},
       "no error",
       "i=4 r=0.5 n=y"},
      {"empty set reads one field",
       {},
       "x\n",
       {{4}},
       {ERR_FIELD_COUNT},
       "data.tab:1(1): wrong number of fields/columns",
       ""},
      {"empty set at the end of input", {}, "", {{4}}, {1}, "no error", ""},
      {"weight column",
       kAC,
       "a,c,w\n1,2,0.5\n",
       {{5 | kW}, {4 | kW}},
       {0, 0},
       "no error",
       "a=1 c=2",
       0.5f},
      {"weight missing",
       kAC,
       "a,c,w\n1,2\n",
       {{5 | kW}, {4 | kW}},
       {0, ERR_FIELD_COUNT},
       "data.tab:2(2): wrong number of fields/columns",
       "a=1 c=2"},
      {"field after the weight",
       kAC,
       "a,c,w\n1,2,3,4\n",
       {{5 | kW}, {4 | kW}},
       {0, ERR_FIELD_COUNT},
       "data.tab:2(3): wrong number of fields/columns",
       "a=1 c=2",
       3.0f},
      {"negative weight",
       kAC,
       "a,c,w\n1,2,-1\n",
       {{5 | kW}, {4 | kW | READ_NONNEG_WEIGHT}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(3): invalid attribute value '-1'",
       "a=1 c=2"},
      {"negative weight allowed",
       kAC,
       "a,c,w\n1,2,-1\n",
       {{5 | kW}, {4 | kW}},
       {0, 0},
       "no error",
       "a=1 c=2",
       -1.0f},
      {"weight text",
       kAC,
       "a,c,w\n1,2,heavy\n",
       {{5 | kW}, {4 | kW}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(3): invalid attribute value 'heavy'",
       "a=1 c=2"},
      {"weight with an exponent past 2^32 (strtod: infinity)",
       kAC,
       "a,c,w\n1,2,1e4294967297\n",
       {{5 | kW}, {4 | kW}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(3): invalid attribute value '1e4294967297'",
       "a=1 c=2"},
      {"weight with an exponent below -2^32 (strtod: underflow)",
       kAC,
       "a,c,w\n1,2,1e-4294967295\n",
       {{5 | kW}, {4 | kW}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(3): invalid attribute value '1e-4294967295'",
       "a=1 c=2"},
      {"empty weight",
       kAC,
       "a,c,w\n1,2,\n",
       {{5 | kW}, {4 | kW}},
       {0, ERR_INVALID_VALUE},
       "data.tab:2(3): invalid attribute value ''",
       "a=1 c=2"},
      {"weight reverts to 1 without the weight bit",
       kAC,
       "a,c,w\n1,2,4\n3,4\n",
       {{5 | kW}, {4 | kW}, {4}},
       {0, 0, 0},
       "no error",
       "a=3 c=4"},
      {"default header carries its weight",
       {{"1"}, {"2"}},
       "5,6,0.25\n",
       {{7 | kW}},
       {0},
       "no error",
       "1=5 2=6",
       0.25f},
      {"default header with an invalid weight",
       {{"1"}, {"2"}},
       "5,6,-2\n",
       {{7 | kW | READ_NONNEG_WEIGHT}},
       {ERR_INVALID_VALUE},
       "data.tab:1(3): invalid attribute value '-2'",
       "1=5 2=6"},
      {"range reads only its attributes",
       {{"a"}, {"b"}, {"c"}, {"d"}},
       "b,c,d\n1,2,3\n",
       {{5 | READ_RANGE, 1, 2}, {4 | READ_RANGE, 1, 2}},
       {0, 0},
       "no error",
       "a=? b=1 c=2 d=?"},
      {"range beyond the set",
       {{"a"}, {"b"}, {"c"}},
       "c\n5\n",
       {{5 | READ_RANGE, 2, 9}, {4 | READ_RANGE, 2, 9}},
       {0, 0},
       "no error",
       "a=? b=? c=5"},
      {"range with a negative offset",
       {{"a"}, {"b"}, {"c"}},
       "a,b\n5,6\n",
       {{5 | READ_RANGE, -1, 3}, {4 | READ_RANGE, -1, 3}},
       {0, 0},
       "no error",
       "a=5 b=6 c=?"},
      {"range still needs its attributes",
       {{"a"}, {"b"}, {"c"}},
       "a,c\n",
       {{5 | READ_RANGE, 0, 2}},
       {ERR_MISSING_ATTRIBUTE},
       "data.tab:1(2): missing attribute 'b'",
       "a=? b=? c=?"},
      {"failed header leaves the identity mapping",
       kAC,
       "c,c\n1,2\n",
       {{5}, {4}},
       {ERR_DUPLICATE_ATTRIBUTE, 0},
       "no error",
       "a=1 c=2"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr set = make_set(c.atts);
    ReaderPtr trd = reader_on(c.table);
    // Fatal on purpose: the loop below indexes results with the positions of calls, so a case with
    // too few results would read past the vector's end.
    ASSERT_EQ(c.calls.size(), c.results.size());
    for (std::size_t k = 0; k < c.calls.size(); ++k) {
      EXPECT_EQ(call(set.get(), trd.get(), c.calls[k]), c.results[k])
          << "call " << k;
      // The set keeps the result of its latest read, including the 1 for end of input and the 0
      // that replaces an earlier error, as in the case of the failed header.
      EXPECT_EQ(set->last_error, c.results[k]);
      // The reader is remembered after failed calls too. as_errmsg is handed the set alone, yet
      // has to name the file and position.
      EXPECT_EQ(set->reader, trd.get());
    }
    EXPECT_EQ(message_of(set.get()), c.message);
    EXPECT_EQ(state_of(set.get()), c.state);
    // Exact comparison is fine here: the weights used, such as 0.5, 0.25 and -1, have exact binary
    // forms.
    EXPECT_EQ(set->weight, c.weight);
  }
}

// Looks at the map itself instead of the values it leads to. Entry k holds the attribute index for
// column k, or -1 for a skipped one: "a x b y c" gives 0 -1 1 -1 2. With kH the unknown x is
// appended as attribute 3 instead, so "a x b c" gives 0 3 1 2.
TEST(AsRead, HeaderMapsColumnsAndMarksSeen) {
  struct Case {
    const char* what;
    std::string header;
    int mode;
    std::vector<int> map;   // column_map of the header's columns
    // After a successful header, -1 stands for an attribute matched to a column and 0 for one
    // outside the range. Appending adds an attribute, so that case lists four entries.
    std::vector<int> seen;  // seen of a, b, c
  };
  const Case cases[] = {
      {"all known", "c b a", 5, {2, 1, 0}, {-1, -1, -1}},
      {"unknown skipped", "a x b y c", 5, {0, -1, 1, -1, 2}, {-1, -1, -1}},
      {"unknown appended", "a x b c", kH, {0, 3, 1, 2}, {-1, -1, -1, -1}},
      {"weight column unused", "a b c w", 5 | kW, {0, 1, 2}, {-1, -1, -1}},
      {"range leaves others unmapped",
       "a b c",
       5 | READ_RANGE,
       {-1, 1, -1},
       {0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr set = make_set({{"a"}, {"b"}, {"c"}});
    // A value that the header does not produce itself: a 7 left afterwards would show that reading
    // the header failed to reset an attribute, including those outside the range.
    for (int i = 0; i < 3; ++i) set->attributes[i]->seen = 7;
    ReaderPtr trd = reader_on(c.header + "\n");
    // Offset 1 and length 1 select b alone, so a and c have columns in the header but stay
    // unmapped in the range case.
    ASSERT_EQ((c.mode & READ_RANGE)
                  ? as_read(set.get(), trd.get(), c.mode, 1, 1)
                  : as_read(set.get(), trd.get(), c.mode),
              0);
    // Fatal, since the next check reads column_count entries through a raw pointer. With the
    // weight bit the count is 3 for "a b c w": the weight column gets no entry in the map.
    ASSERT_EQ(set->column_count, static_cast<int>(c.map.size()));
    EXPECT_EQ(
        std::vector<int>(set->column_map, set->column_map + set->column_count),
        c.map);
    std::vector<int> seen;
    for (int i = 0; i < set->count; ++i)
      seen.push_back(set->attributes[i]->seen);
    EXPECT_EQ(seen, c.seen);
  }
}

// With READ_MARKED a negative mark excludes an attribute, 0 makes its column optional and a
// positive mark makes it required. The header also writes marks: an optional attribute without a
// column is set to -1, so the tuple read that follows leaves it out. From marks 0 0 1 and header
// "a c" come 0 -1 1.
TEST(AsRead, MarkedAttributes) {
  struct Case {
    const char* what;
    // A failed header leaves these as they were, as the case with the required column shows.
    std::vector<int> marks;  // of a, b, c before the header
    std::string table;       // header and one tuple
    // The length also sets the number of reads: one entry stops after the header, two go on to the
    // tuple.
    std::vector<int> results;
    std::vector<int> marks_after;
    std::string state;
    std::string message;
  };
  const Case cases[] = {
      {"all present",
       {0, 0, 0},
       "a b c\n1 2 3\n",
       {0, 0},
       {0, 0, 0},
       "a=1 b=2 c=3",
       "no error"},
      {"negative marks are ignored",
       {-1, 0, -2},
       "a b c\n1 2 3\n",
       {0, 0},
       {-1, 0, -2},
       "a=? b=2 c=?",
       "no error"},
      {"optional column missing",
       {0, 0, 1},
       "a c\n1 3\n",
       {0, 0},
       {0, -1, 1},
       "a=1 b=? c=3",
       "no error"},
      {"required column missing",
       {0, 1, 0},
       "a c\n1 3\n",
       {ERR_MISSING_ATTRIBUTE},
       {0, 1, 0},
       "a=? b=? c=?",
       "data.tab:1(2): missing attribute 'b'"},
      {"deselected column may repeat",
       {-1, 0, 0},
       "a a b c\n1 2 3 4\n",
       {0, 0},
       {-1, 0, 0},
       "a=? b=3 c=4",
       "no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr set = make_set({{"a", ATT_INTEGER, {}, c.marks[0]},
                           {"b", ATT_INTEGER, {}, c.marks[1]},
                           {"c", ATT_INTEGER, {}, c.marks[2]}});
    ReaderPtr trd = reader_on(c.table);
    // Both reads carry the flag, the second so that it honours the marks the header has just
    // updated.
    const int modes[] = {5 | READ_MARKED, 4 | READ_MARKED};
    for (std::size_t k = 0; k < c.results.size(); ++k)
      EXPECT_EQ(as_read(set.get(), trd.get(), modes[k]), c.results[k]);
    std::vector<int> marks;
    for (int i = 0; i < 3; ++i) marks.push_back(set->attributes[i]->mark);
    EXPECT_EQ(marks, c.marks_after);
    EXPECT_EQ(state_of(set.get()), c.state);
    EXPECT_EQ(message_of(set.get()), c.message);
  }
}

TEST(AsRead, MissingNameIsTheAttributesName) {
  SetPtr set = make_set({{"a"}, {"long name"}});
  ReaderPtr trd = reader_on("a\n");
  EXPECT_EQ(as_read(set.get(), trd.get(), 5), ERR_MISSING_ATTRIBUTE);
  EXPECT_EQ(set->missing_name, set->attributes[1]->name);
  // A header that fails leaves no mapped columns behind, even though "a" was matched before the
  // missing attribute was found.
  EXPECT_EQ(set->column_count, 0);
}

// The map grows by 16 or by half its size, whichever is more: 0, 16, 32, 48, then 48 + 24 = 72 and
// 72 + 36 = 108. Apart from 1 and 16, the column counts are each one more than a size in this
// series, so that the last column forces the next step.
TEST(AsRead, ColumnMapGrowsBy16ThenByHalf) {
  const struct {
    int columns;
    int map_size;
  } cases[] = {{1, 16}, {16, 16}, {17, 32}, {33, 48}, {49, 72}, {73, 108}};
  for (const auto& c : cases) {
    // The set starts empty and the header is read with kH, so each column becomes a new attribute
    // and the attribute count must match the column count as well.
    SetPtr set = make_set({});
    std::string header;
    for (int i = 0; i < c.columns; ++i)
      header += numbered("c", i) + (i + 1 < c.columns ? "," : "\n");
    ReaderPtr trd = reader_on(header);
    ASSERT_EQ(as_read(set.get(), trd.get(), kH), 0);
    EXPECT_EQ(set->column_count, c.columns);
    EXPECT_EQ(set->column_map_size, c.map_size) << c.columns;
    EXPECT_EQ(set->count, c.columns);
  }
}

// Passing a null reader frees the column map and returns 0, but leaves last_error and reader
// alone, so a message about the preceding failure can still be made.
TEST(AsRead, NullReaderDiscardsTheMapOnly) {
  SetPtr set = make_set(kAC);
  ReaderPtr trd = reader_on("c,a\n1,2,3\n");
  ASSERT_EQ(as_read(set.get(), trd.get(), 5), 0);
  // Provokes an error first, with three fields for two columns. Without it last_error would be 0
  // anyway and the check that it survives would prove nothing.
  ASSERT_EQ(as_read(set.get(), trd.get(), 4), ERR_FIELD_COUNT);
  EXPECT_EQ(as_read(set.get(), nullptr, 5), 0);
  EXPECT_EQ(set->column_map, nullptr);
  EXPECT_EQ(set->column_map_size, 0);
  EXPECT_EQ(set->column_count, 0);
  EXPECT_EQ(set->last_error, ERR_FIELD_COUNT);
  EXPECT_EQ(set->reader, trd.get());
}

// The column map belongs to the set and not to the reader, so it outlasts closing one file and
// opening the next. Header "n,x,i,r" sends the fields of "y,0,3,1.5" to n, nowhere, i and r.
TEST(AsRead, HeaderFromASeparateFile) {
  SetPtr set = make_set(kMixed);
  ReaderPtr trd = reader_on("n,x,i,r\n", "head.tab");
  ASSERT_EQ(as_read(set.get(), trd.get(), 5), 0);
  ASSERT_EQ(trd_close(trd.get()), 0);
  // Opening again restarts the record count and takes the new name: the bad field in the second
  // line is reported as data.tab:2(4), with no trace of head.tab.
  ASSERT_EQ(trd_open(trd.get(), stream_of("y,0,3,1.5\nx,0,4,2x\n"), "data.tab"),
            0);
  EXPECT_EQ(as_read(set.get(), trd.get(), 4), 0);
  EXPECT_EQ(state_of(set.get()), "i=3 r=1.5 n=y");
  EXPECT_EQ(as_read(set.get(), trd.get(), 4), ERR_INVALID_VALUE);
  EXPECT_EQ(message_of(set.get()),
            "data.tab:2(4): invalid attribute value '2x'");
}

// A stream that breaks must not pass for one that ends. After "1," a normal end of input would
// give an empty last field and success for a tuple of two attributes, while here the same text has
// to give ERR_FILE_READ.
TEST(AsRead, ReadErrors) {
  const struct {
    const char* what;
    // Chosen to break off where the next field is due: "1,2," satisfies both attributes and fails
    // while the weight is read.
    std::string data;  // delivered before the stream fails
    int mode;
  } cases[] = {
      {"header", "a,", 5},
      {"default header", "1,", 7},
      {"tuple", "1,", 4},
      {"weight", "1,2,", 4 | kW},
      {"tuple of an empty set", "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No data goes with an empty set, to cover the separate case in which there is no attribute to
    // read a field for.
    SetPtr set = make_set(c.data.empty() ? std::vector<AttDef>{} : kAC);
    // Handed to the stream by address, so it is declared before the reader and thereby destroyed
    // after it.
    FailingSource src{c.data};
    ReaderPtr trd(trd_create());
    ASSERT_EQ(trd_open(trd.get(), failing_stream(&src), "data.tab"), 0);
    EXPECT_EQ(as_read(set.get(), trd.get(), c.mode), ERR_FILE_READ);
    EXPECT_EQ(message_of(set.get()), "read error on file data.tab");
  }
}

// A real failure sets the scene: position 2(2) and the field text "oops". The loop then changes
// just last_error, which shows that as_errmsg builds the text when called. Zero and positive codes
// all give "no error"; negative codes without a text of their own give "unknown error".
TEST(AsErrmsg, EveryCode) {
  SetPtr set = make_set(kAC);
  ReaderPtr trd = reader_on("a,c\n1,oops\n");
  ASSERT_EQ(as_read(set.get(), trd.get(), 5), 0);
  ASSERT_EQ(as_read(set.get(), trd.get(), 4), ERR_INVALID_VALUE);
  // Set by hand because the failed tuple names no missing attribute. The distinct word shows that
  // this message takes its name from here and not from the field text, as the duplicate message
  // does.
  set->missing_name = "gone";
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {0, "no error"},
      {1, "no error"},
      {7, "no error"},
      {ERR_NO_MEMORY, "not enough memory"},
      {ERR_FILE_OPEN, "cannot open file oops"},
      {ERR_FILE_READ, "read error on file data.tab"},
      {ERR_FILE_WRITE, "write error on file oops"},
      {ERR_STDIN_TWICE, "double assignment of standard input"},
      {-6, "unknown error"},
      {-15, "unknown error"},
      {ERR_DUPLICATE_ATTRIBUTE, "data.tab:2(2): duplicate attribute 'oops'"},
      {ERR_MISSING_ATTRIBUTE, "data.tab:2(2): missing attribute 'gone'"},
      {ERR_FIELD_COUNT, "data.tab:2(2): wrong number of fields/columns"},
      {ERR_EMPTY_FIELD, "data.tab:2(2): field/column is empty"},
      {ERR_INVALID_VALUE, "data.tab:2(2): invalid attribute value 'oops'"},
      {-21, "unknown error"},
      {-1000, "unknown error"},
  };
  for (const auto& c : cases) {
    set->last_error = c.code;
    EXPECT_EQ(message_of(set.get()), c.message) << c.code;
  }
}

// Names and values come from the user's files: a message shows their
// control characters (null bytes included) escaped, UTF-8 as it is. A null
// byte inside a value makes it invalid: it would end the text early.
TEST(AsErrmsg, TextsFromTheFileAreShownEscaped) {
  const struct {
    const char* what;
    std::vector<AttDef> atts;
    // Tables with a null byte are built with an explicit length, since the constructor from a
    // plain literal would stop at that byte. The length has to follow any edit: "i r n\n" is 6
    // characters and "1 2\0junk x\n" is 11, together 17.
    std::string table;  // a header, then a record read with `mode`
    int mode;
    int result;  // of the last read
    std::string message;
  } cases[] = {
      {"a terminal control in a number", kMixed, "i r n\n1 2\x1b[31m x\n", 4,
       ERR_INVALID_VALUE,
       "data.tab:2(2): invalid attribute value '2\\x1b[31m'"},
      {"a null byte after a number", kMixed,
       std::string("i r n\n1 2\0junk x\n", 17), 4, ERR_INVALID_VALUE,
       "data.tab:2(2): invalid attribute value '2\\x00junk'"},
      {"a null byte in a nominal value", kMixed,
       std::string("i r n\n1 2 x\0y\n", 14), 4, ERR_INVALID_VALUE,
       "data.tab:2(3): invalid attribute value 'x\\x00y'"},
      {"a null byte in the weight",
       {{"a"}},
       std::string("a\n7 1\0\n", 7),
       4 | kW,
       ERR_INVALID_VALUE,
       "data.tab:2(2): invalid attribute value '1\\x00'"},
      {"a repeated column",
       {{"a\a"}, {"c"}},
       "a\a a\a c\n",
       4,
       ERR_DUPLICATE_ATTRIBUTE,
       "data.tab:1(2): duplicate attribute 'a\\a'"},
      {"a missing attribute",
       {{"a\rb"}, {"c"}},
       "c\n",
       4,
       ERR_MISSING_ATTRIBUTE,
       "data.tab:1(1): missing attribute 'a\\rb'"},
      {"UTF-8 stays",
       {{"gr\xc3\xbcn"}},
       "gr\xc3\xbcn\n\xc3\xa9\n",
       4,
       ERR_INVALID_VALUE,
       "data.tab:2(1): invalid attribute value '\xc3\xa9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr set = make_set(c.atts);
    ReaderPtr trd = reader_on(c.table);
    int result = as_read(set.get(), trd.get(), 5);
    // Duplicate and missing names already fail in the header, so for those cases the mode is not
    // used and the header's result is the one compared.
    if (result == 0) result = as_read(set.get(), trd.get(), c.mode);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(message_of(set.get()), c.message);
  }
}

// A buffer of size n receives at most n - 1 characters and the terminator: size 1 gives an empty
// string, size 5 gives "data". The full text has 43 characters, so 44 is the first size that holds
// it uncut, and the loop goes one further.
TEST(AsErrmsg, SmallBuffersCutTheText) {
  SetPtr set = make_set(kAC);
  ReaderPtr trd = reader_on("a,c\n1,7x\n");
  ASSERT_EQ(as_read(set.get(), trd.get(), 5), 0);
  ASSERT_EQ(as_read(set.get(), trd.get(), 4), ERR_INVALID_VALUE);
  const std::string full = "data.tab:2(2): invalid attribute value '7x'";
  for (std::size_t size = 1; size <= full.size() + 2; ++size) {
    // One byte more than as_errmsg is told about. The '@' in it must survive, or the function
    // wrote past the given size.
    std::vector<char> buf(size + 1, '@');
    EXPECT_EQ(as_errmsg(set.get(), buf.data(), size), buf.data());
    EXPECT_EQ(std::string(buf.data()), full.substr(0, size - 1)) << size;
    EXPECT_EQ(buf[size], '@') << size;
  }
  // Size 0 leaves no room even for a terminator, so nothing may be written, though the pointer is
  // still returned.
  char untouched = '@';
  EXPECT_EQ(as_errmsg(set.get(), &untouched, 0), &untouched);
  EXPECT_EQ(untouched, '@');
}

// A null buffer makes as_errmsg use one of its own. It has to hold a long file name together with
// a field text of 1024 characters, the most that OverlongNumbersAreInvalid finds kept of a field.
TEST(AsErrmsg, InternalBufferHoldsTheLongestMessage) {
  SetPtr set = make_set({{"v", ATT_NOMINAL}});
  const std::string value(1024, 'q');
  const std::string file(1000, 'f');
  ReaderPtr trd = reader_on(value + "\n", file.c_str());
  ASSERT_EQ(as_read(set.get(), trd.get(), 4 | READ_FIXED_DOMAINS),
            ERR_INVALID_VALUE);
  const char* msg = as_errmsg(set.get(), nullptr, 0);
  EXPECT_EQ(std::string(msg),
            file + ":1(1): invalid attribute value '" + value + "'");
  set->last_error = ERR_FIELD_COUNT;
  // The same address comes back, so the second message overwrites the first: msg has to be
  // compared before this call, and afterwards reads as the new text. A caller who needs both must
  // copy.
  EXPECT_EQ(as_errmsg(set.get(), nullptr, 0), msg);
  EXPECT_EQ(std::string(msg), file + ":1(1): wrong number of fields/columns");
}

// A field longer than 1024 characters is cut, and a cut number must be refused rather than read as
// a different, shorter one. Both positions are tried, because the last field of a record ends
// differently from one before a separator.
TEST(AsRead, OverlongNumbersAreInvalid) {
  SetPtr set = make_set({{"i", ATT_INTEGER}, {"r", ATT_REAL}});
  const std::string digits(1100, '1');
  // What the message shows: the first 1024 of the 1100 digits.
  const std::string kept(1024, '1');
  const struct {
    std::string row;
    std::string message;
  } cases[] = {
      {"5 " + digits, "data.tab:1(2): invalid attribute value '" + kept + "'"},
      {digits + " 5", "data.tab:1(1): invalid attribute value '" + kept + "'"},
  };
  for (const auto& c : cases) {
    ReaderPtr trd = reader_on(c.row + "\n");
    EXPECT_EQ(as_read(set.get(), trd.get(), 4), ERR_INVALID_VALUE);
    EXPECT_EQ(message_of(set.get()), c.message);
  }
  // Trailing blanks past the limit lose nothing.
  ReaderPtr trd = reader_on("1" + std::string(1100, ' ') + "\t2\n");
  // With the tab as the separator, the 1100 blanks belong to the first field and are trimmed from
  // its end. The backslash is doubled because trd_chars gets the escape as two characters. The
  // call has to come before the first read.
  trd_chars(trd.get(), CC_FIELD_SEP, "\\t");
  EXPECT_EQ(as_read(set.get(), trd.get(), 4), 0);
  EXPECT_EQ(state_of(set.get()), "i=1 r=2");
}

TEST(AsRead, RealsAreFloats) {
  SetPtr set = make_set({{"r", ATT_REAL}});
  ReaderPtr trd = reader_on("0.1\n-2.5e-3\n16777217\n");
  // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between two floats and rounds
  // to the even one, 16777216.
  const float expected[] = {0.1f, -2.5e-3f, 16777216.0f};
  for (float e : expected) {
    ASSERT_EQ(as_read(set.get(), trd.get(), 4), 0);
    // Compares bit patterns, so the value has to be the very float nearest to the text, without
    // any tolerance.
    EXPECT_EQ(std::bit_cast<uint32_t>(set->attributes[0]->current.f),
              std::bit_cast<uint32_t>(e));
  }
  // Confirms that 0.1 is a telling choice: its float and double forms differ.
  EXPECT_NE(static_cast<double>(0.1f), 0.1);
  EXPECT_EQ(set->attributes[0]->range_min.f, -2.5e-3f);
  EXPECT_EQ(set->attributes[0]->range_max.f, 16777216.0f);
}

TEST(AsRead, ValuesWidenRangesAndDomains) {
  SetPtr set = make_set({{"i", ATT_INTEGER}, {"n", ATT_NOMINAL, {"p"}}});
  // New values get the next free id, so p, q and r become 0, 1 and 2. The null in the last record
  // must not touch the integer range, which stays -3 to 9, while the q beside it finds id 1 again
  // and leaves the domain at three values.
  ReaderPtr trd = reader_on("5 q\n-3 p\n9 r\n? q\n");
  for (int k = 0; k < 4; ++k) ASSERT_EQ(as_read(set.get(), trd.get(), 4), 0);
  const Attribute* i = set->attributes[0];
  const Attribute* n = set->attributes[1];
  EXPECT_EQ(i->range_min.i, -3);
  EXPECT_EQ(i->range_max.i, 9);
  ASSERT_EQ(n->value_count, 3);
  EXPECT_STREQ(n->values[1]->name(), "q");
  EXPECT_STREQ(n->values[2]->name(), "r");
  EXPECT_EQ(n->current.i, 1);
  // For a nominal attribute the upper range bound is the highest id, here that of r, and not the
  // current one.
  EXPECT_EQ(n->range_max.i, 2);
}

TEST(AsRead, KnownNominalValuesLeaveTheValueTable) {
  // Sixteen values fill a table of sixteen slots; adding through
  // att_valadd would grow it even for a known value.
  std::vector<std::string> values;
  for (int k = 0; k < 16; ++k) values.push_back(numbered("v", k));
  SetPtr set = make_set({{"n", ATT_NOMINAL, values}, {"e", ATT_NOMINAL}});
  const Attribute* n = set->attributes[0];
  const Attribute* e = set->attributes[1];
  // The test means something just as long as the table is exactly full at this point; fatal, so a
  // different growth step shows up here and not as a puzzling failure below.
  ASSERT_EQ(n->value_table_size, 16u);
  // The second column is null in both records, which must not add a value to the empty domain of
  // e: its table stays at size 0.
  ReaderPtr trd = reader_on("v3 ?\nv15 ?\n");
  EXPECT_EQ(as_read(set.get(), trd.get(), 4 | READ_FIXED_DOMAINS), 0);
  // Without READ_FIXED_DOMAINS new values are allowed, so this is the read that could grow the
  // table if the known v15 were simply added.
  EXPECT_EQ(as_read(set.get(), trd.get(), 4), 0);
  EXPECT_EQ(n->current.i, 15);
  EXPECT_EQ(n->value_table_size, 16u);
  EXPECT_EQ(e->value_table_size, 0u);
  // The counterpart: v16 is the seventeenth value, so the table must now double to 32, and x
  // becomes id 0 in the domain of e. A second reader can continue on the same set.
  ReaderPtr more = reader_on("v16 x\n");
  EXPECT_EQ(as_read(set.get(), more.get(), 4), 0);
  EXPECT_EQ(n->value_table_size, 32u);
  EXPECT_EQ(n->current.i, 16);
  EXPECT_EQ(e->current.i, 0);
}

// Random sets of every type, random column orders with unknown columns
// and optional weights: what is written as a table is read back.
TEST(AsRead, RandomTablesReadBack) {
  // The fixed seed makes a failure repeatable with the same standard library. The distributions
  // and std::shuffle are not specified down to their results, so another library may produce other
  // tables.
  std::mt19937 rng(20261221);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int count = std::uniform_int_distribution<int>(1, 8)(rng);
    std::vector<AttDef> defs;
    std::vector<std::string> names;
    // Filled completely before the next loop takes c_str pointers; adding names in between could
    // move the strings and leave defs with dangling pointers.
    for (int i = 0; i < count; ++i) names.push_back(numbered("a", i));
    for (int i = 0; i < count; ++i) {
      const int types[] = {ATT_NOMINAL, ATT_INTEGER, ATT_REAL};
      defs.push_back({names[i].c_str(), types[rng() % 3]});
    }
    SetPtr set = make_set(defs);
    // Columns: every attribute once, some unknown ones, shuffled.
    std::vector<int> cols;
    for (int i = 0; i < count; ++i) cols.push_back(i);
    const int extra = static_cast<int>(rng() % 3);
    // Negative entries mark unknown columns: -1 and -2 become the names u1 and u2, which cannot
    // clash with the attributes a0, a1 and so on.
    for (int k = 0; k < extra; ++k) cols.push_back(-1 - k);
    std::shuffle(cols.begin(), cols.end(), rng);
    const bool weighted = rng() % 2;
    std::string table;
    for (std::size_t k = 0; k < cols.size(); ++k) {
      table += cols[k] >= 0 ? names[cols[k]] : numbered("u", -cols[k]);
      // The weight column follows the shuffled ones, since the weight is read from the field after
      // the mapped columns.
      table += k + 1 < cols.size() ? "," : weighted ? ",w\n" : "\n";
    }
    const int tuples = static_cast<int>(rng() % 6);
    std::vector<std::vector<std::string>> rows(tuples);
    // Stays at 1 in rounds without a weight column, which is the weight a plain tuple read must
    // leave.
    std::vector<float> weights(tuples, 1.0f);
    for (int t = 0; t < tuples; ++t) {
      rows[t].resize(count);
      for (std::size_t k = 0; k < cols.size(); ++k) {
        // Goes into unknown columns. If the map were off by a column, this text would fail in a
        // number or appear as a strange nominal value.
        std::string v = "junk";
        if (cols[k] >= 0) {
          const int type = defs[cols[k]].type;
          // About one field in five is left empty to read back as null. Integers get their lowest
          // bit set, so they are odd and can be neither 0 nor the smallest 32-bit value.
          if (rng() % 5 == 0)
            v = "";
          else if (type == ATT_NOMINAL)
            v = numbered("w", rng() % 4);
          else if (type == ATT_INTEGER)
            v = std::to_string(static_cast<int32_t>(rng()) | 1);
          else
            v = std::to_string(
                std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng));
          // Filed by attribute and not by column, so the check below needs to know nothing of the
          // shuffled order.
          rows[t][cols[k]] = v;
        }
        table += v + (k + 1 < cols.size() ? "," : "");
      }
      if (weighted) {
        // Multiples of 1/8 up to 124.875 are exact as floats and need at most three decimals, so
        // the six that to_string prints lose nothing and the weights can be compared exactly.
        weights[t] = static_cast<float>(rng() % 1000) / 8.0f;
        table += "," + std::to_string(weights[t]);
      }
      table += "\n";
    }
    const int flags = weighted ? kW : 0;
    ReaderPtr trd = reader_on(table);
    // Mode 5 skips the unknown columns, which is why the set must still have its original number
    // of attributes at the end of the round.
    ASSERT_EQ(as_read(set.get(), trd.get(), 5 | flags), 0);
    for (int t = 0; t < tuples; ++t) {
      ASSERT_EQ(as_read(set.get(), trd.get(), 4 | flags), 0) << table;
      for (int i = 0; i < count; ++i) {
        const Attribute* att = set->attributes[i];
        const std::string& v = rows[t][i];
        if (v.empty()) {
          EXPECT_EQ(value_text(att), "?");
        } else if (att->type == ATT_NOMINAL) {
          EXPECT_EQ(value_text(att), v);
        } else if (att->type == ATT_INTEGER) {
          EXPECT_EQ(att->current.i, std::stoi(v));
        } else {
          // The expected value comes from the printed text and not from the random float, because
          // six decimals may not reproduce that float.
          EXPECT_EQ(att->current.f,
                    static_cast<float>(std::strtod(v.c_str(), nullptr)));
        }
      }
      EXPECT_EQ(set->weight, weights[t]);
    }
    // Exactly the written tuples may come back. In a round with none, this is the first read after
    // the header.
    EXPECT_EQ(as_read(set.get(), trd.get(), 4 | flags), 1);
    EXPECT_EQ(set->count, count);
  }
}

}  // namespace
