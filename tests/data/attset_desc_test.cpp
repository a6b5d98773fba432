// Domain descriptions: every parser message with its position, recovery,
// the writer's exact output, write-then-parse round trips over random sets
// and hostile input.
#include "data/attset_desc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data/attset.h"
#include "io/scanner.h"
#include "io/scanner_support.h"

namespace {

using scantest::contents;
using SetPtr = AttSetPtr;

SetPtr new_set(const char* name = "domains") {
  return SetPtr(as_create(name, att_delete));
}

// The outcome of one parse. The set stays here after a failure too, so a test can look at what was
// kept or move the set into the next parse.
struct Parsed {
  int result = 0;
  std::string errors;  // everything written to the error output
  std::string token;   // text of the token left current
  SetPtr set = new_set();
};

// Runs as_parse over text held in memory, with f as the input's name in messages. A set passed in
// may already have attributes and comes back in the result. Token and errors are copied out
// because the scanner ends with this function.
Parsed parse(std::string_view text, int types = 15, int required = 1,
             SetPtr set = new_set()) {
  Parsed p;
  p.set = std::move(set);
  scantest::Captured cap(text, "f", "err");
  Scanner* scn = cap.scn.get();
  p.result = as_parse(p.set.get(), scn, types, required);
  EXPECT_EQ(scn->module_msg_count, 21);  // the table stays installed
  // A negative token leaves the field empty, which tells a lexical error from the end of input,
  // whose text is <eof>.
  if (scn->token >= 0) p.token = scn->token_text;
  p.errors = cap.written();
  return p;
}

// Returns what as_desc writes, by way of a temporary file. Offset and n matter just with
// DESC_RANGE; without it the writer considers the whole set.
std::string describe(const AttributeSet* set, int flags, int maxlen,
                     int offset = 0, int n = 0) {
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(as_desc(set, out, flags, maxlen, offset, n), 0);
  std::string s = contents(out);
  std::fclose(out);
  return s;
}

constexpr int kAll = DESC_INTERVALS | DESC_DIRECTIONS | DESC_WEIGHTS;

struct ParseCase {
  std::string input;
  int result;
  std::string errors;     // the scanner's whole error output
  std::string described;  // the set afterwards, written with kAll
  int types = 15;
  int required = 1;
};

void check_parse_cases(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    Parsed p = parse(c.input, c.types, c.required);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.errors, c.errors);
    EXPECT_EQ(describe(p.set.get(), kAll, 0), c.described);
  }
}

// The output spells out the defaults, direction in and weight 1. The bounds widen the range one
// after the other, so their order is free: [5, 1] comes back as [1, 5]. With required 0, a text
// without a description is no error.
TEST(DomainParse, AcceptedDescriptions) {
  check_parse_cases({
      {"dom(x) = {};", 0, "", "dom(x) = { } : in, 1;\n"},
      {"dom(x) = ZZ [5, 1];", 0, "", "dom(x) = ZZ [1, 5] : in, 1;\n"},
      {"dom(x) = IR : out, 2;", 0, "", "dom(x) = IR : out, 2;\n"},
      {"domain(x) = real [-1.5, 2e3] : id;", 0, "",
       "dom(x) = IR [-1.5, 2000] : id, 1;\n"},
      {"dom(x) = Z [-5, +5] : none, -0.5;", 0, "",
       "dom(x) = ZZ [-5, 5] : none, -0.5;\n"},
      {"dom(x)=int;dom(y)=integer;dom(z)=R;dom(w)=float;", 0, "",
       "dom(x) = ZZ : in, 1;\ndom(y) = ZZ : in, 1;\ndom(z) = IR : in, "
       "1;\ndom(w) = IR : in, 1;\n"},
      {"dom(12) = {1, 2, 10} , 0.25;", 0, "",
       "dom(12) = { 1, 2, 10 } : in, 0.25;\n"},
      {"dom(\"a b\") = {\"c d\", e} : in;", 0, "",
       "dom(\"a b\") = { \"c d\", e } : in, 1;\n"},
      {"dom(x) = {a};", 0, "", "dom(x) = { a } : in, 1;\n", ATT_NOMINAL},
      {"dom(x) = ZZ;", 0, "", "dom(x) = ZZ : in, 1;\n", ATT_INTEGER},
      {"dom(x) = IR;", 0, "", "dom(x) = IR : in, 1;\n", ATT_REAL},
      {"x", 0, "", "", 15, 0},
  });
}

// An attribute enters the set as soon as its name is read, so a later error leaves it there with
// what was read by then: dom(x; leaves x with an empty value list, and ZZ [1 2] leaves the range
// [1, 1] from the first bound. Messages give the line of the token that did not fit, which for a
// missing last ; is the line of the end of input. A lexical error in the very first token returns
// -6 instead of -1.
TEST(DomainParse, EveryMessageWithItsPosition) {
  check_parse_cases({
      {"x", -1, "\nf:1: 'dom' expected instead of 'x'", ""},
      {"", -1, "\nf:1: 'dom' expected instead of '<eof>'", ""},
      {"dom x", -1, "\nf:1: '(' expected instead of 'x'", ""},
      {"dom(;", -1, "\nf:1: attribute expected instead of ';'", ""},
      {"dom(x) = ZZ;\n\ndom(x) = IR;", -1, "\nf:3: duplicate attribute 'x'",
       "dom(x) = ZZ : in, 1;\n"},
      {"dom(x;", -1, "\nf:1: ')' expected instead of ';'",
       "dom(x) = { } : in, 1;\n"},
      {"dom(x)\n{a};", -1, "\nf:2: '=' expected instead of '{'",
       "dom(x) = { } : in, 1;\n"},
      {"dom(x) = ;", -1, "\nf:1: invalid attribute domain ';'",
       "dom(x) = { } : in, 1;\n"},
      {"dom(x) = foo;", -1, "\nf:1: invalid attribute domain 'foo'",
       "dom(x) = { } : in, 1;\n"},
      {"dom(x) = ZZ;", -1, "\nf:1: invalid attribute domain 'ZZ'",
       "dom(x) = { } : in, 1;\n", ATT_NOMINAL | ATT_REAL},
      {"dom(x) = R;", -1, "\nf:1: invalid attribute domain 'R'",
       "dom(x) = { } : in, 1;\n", ATT_NOMINAL | ATT_INTEGER},
      {"dom(x) = {a};", -1, "\nf:1: invalid attribute domain '{'",
       "dom(x) = { } : in, 1;\n", ATT_INTEGER | ATT_REAL | 2},
      {"dom(x) = {a, b,\n a};", -1, "\nf:2: duplicate attribute value 'a'",
       "dom(x) = { a, b } : in, 1;\n"},
      {"dom(x) = {a, };", -1, "\nf:1: attribute value expected instead of '}'",
       "dom(x) = { a } : in, 1;\n"},
      {"dom(x) = {(};", -1, "\nf:1: attribute value expected instead of '('",
       "dom(x) = { } : in, 1;\n"},
      {"dom(x) = {a b};", -1, "\nf:1: '}' expected instead of 'b'",
       "dom(x) = { a } : in, 1;\n"},
      {"dom(x) = ZZ [a, 2];", -1, "\nf:1: number expected instead of 'a'",
       "dom(x) = ZZ : in, 1;\n"},
      {"dom(x) = ZZ [1 2];", -1, "\nf:1: ',' expected instead of '2'",
       "dom(x) = ZZ [1, 1] : in, 1;\n"},
      {"dom(x) = ZZ [1, 2;", -1, "\nf:1: ']' expected instead of ';'",
       "dom(x) = ZZ [1, 2] : in, 1;\n"},
      {"dom(x) = ZZ [1.5, 2];", -1, "\nf:1: invalid number '1.5'",
       "dom(x) = ZZ : in, 1;\n"},
      {"dom(x) = ZZ [1, 2147483648];", -1, "\nf:1: invalid number '2147483648'",
       "dom(x) = ZZ [1, 1] : in, 1;\n"},
      {"dom(x) = IR [0, 1e39];", -1, "\nf:1: invalid number '1e39'",
       "dom(x) = IR [0, 0] : in, 1;\n"},
      {"dom(x) = IR : both;", -1, "\nf:1: 'in' expected instead of 'both'",
       "dom(x) = IR : in, 1;\n"},
      {"dom(x) = IR :;", -1, "\nf:1: 'in' expected instead of ';'",
       "dom(x) = IR : in, 1;\n"},
      {"dom(x) = IR, a;", -1, "\nf:1: number expected instead of 'a'",
       "dom(x) = IR : in, 1;\n"},
      {"dom(x) = IR, 1e39;", -1, "\nf:1: invalid number '1e39'",
       "dom(x) = IR : in, 1;\n"},
      {"dom(x) = IR 1;", -1, "\nf:1: ';' expected instead of '1'",
       "dom(x) = IR : in, 1;\n"},
      {"dom(x) = IR\n", -1, "\nf:2: ';' expected instead of '<eof>'",
       "dom(x) = IR : in, 1;\n"},
      {"dom(x) = {@};", -1, "\nf:1: invalid character '@' (0x40)",
       "dom(x) = { } : in, 1;\n"},
      {"dom(x) = {\"a};", -1, "\nf:1: unterminated string",
       "dom(x) = { } : in, 1;\n"},
      {"@", -6, "\nf:1: invalid character '@' (0x40)", ""},
      // A lexical error while skipping to the ";" is reported and ends the
      // descriptions.
      {"dom(x) = foo @; dom(y) = ZZ;", -1,
       "\nf:1: invalid attribute domain 'foo'"
       "\nf:1: invalid character '@' (0x40)",
       "dom(x) = { } : in, 1;\n"},
  });
}

// After an error the parser skips to the next ; and goes on, but the result stays -1. The second
// dom(b) is refused as a whole, so b keeps ZZ [0, 9]. The word network begins no description, so
// it ends the list without a message and stays current.
TEST(DomainParse, RecoveryGoesOnToTheNextDescription) {
  Parsed p = parse(
      "dom(a) = {x, x};\n"
      "dom(b) = ZZ [0, 9];\n"
      "dom(c) = IR : sideways;\n"
      "dom(d) = {p, q} : out;\n"
      "dom(b) = R;\n"
      "dom(e) = ZZ, z;\n"
      "network 3");
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.errors,
            "\nf:1: duplicate attribute value 'x'"
            "\nf:3: 'in' expected instead of 'sideways'"
            "\nf:5: duplicate attribute 'b'"
            "\nf:6: number expected instead of 'z'");
  EXPECT_EQ(describe(p.set.get(), DESC_INTERVALS | DESC_DIRECTIONS, 0),
            "dom(a) = { x } : in;\n"
            "dom(b) = ZZ [0, 9] : in;\n"
            "dom(c) = IR : in;\n"
            "dom(d) = { p, q } : out;\n"
            "dom(e) = ZZ : in;\n");
  EXPECT_EQ(p.token, "network");
}

// The parser has to read one token ahead to see that no description follows, and the caller
// continues from that token. In the last case the lone dom fails at the missing ( and the skipping
// reaches the end of input.
TEST(DomainParse, LeavesTheFirstTokenAfterTheDescriptions) {
  struct Case {
    const char* input;
    int required;
    const char* token;
  } cases[] = {
      {"units 3", 0, "units"},
      {"dom(x) = ZZ; units 3", 1, "units"},
      {"dom(x) = ZZ;", 1, "<eof>"},
      {"dom(x) = ZZ; dom", 1, "<eof>"},  // a broken description
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.input, 15, c.required);
    EXPECT_EQ(p.token, c.token) << c.input;
  }
}

// The same set passes through three parses by move. Required asks for a description in the current
// call, whatever the set already holds, so units fails although old is there. The refused
// duplicate leaves the type of old at ATT_REAL.
TEST(DomainParse, AppendsAndRequiresNewAttributes) {
  SetPtr set = new_set();
  ASSERT_EQ(as_attadd(set.get(), att_create("old", ATT_REAL)), 0);
  Parsed none = parse("units", 15, 1, std::move(set));
  EXPECT_EQ(none.result, -1);
  EXPECT_EQ(none.errors, "\nf:1: 'dom' expected instead of 'units'");
  Parsed more = parse("dom(new) = ZZ;", 15, 1, std::move(none.set));
  EXPECT_EQ(more.result, 0);
  EXPECT_EQ(describe(more.set.get(), 0, 0), "dom(old) = IR;\ndom(new) = ZZ;\n");
  Parsed dup = parse("dom(old) = ZZ;", 15, 0, std::move(more.set));
  EXPECT_EQ(dup.errors, "\nf:1: duplicate attribute 'old'");
  EXPECT_EQ(dup.set->count, 2);
  EXPECT_EQ(dup.set->attributes[0]->type, ATT_REAL);
}

// A small set built directly: age and color of the worked example, a real
// attribute r and a quoted name.
SetPtr sample_set() {
  // The order of adding gives age, color, r and the quoted name the ids 0 to 3, which the offsets
  // in the tests below refer to.
  SetPtr set = new_set();
  Attribute* age = att_create("age", ATT_INTEGER);
  (void)att_valadd(age, "0", nullptr);
  (void)att_valadd(age, "99", nullptr);
  Attribute* color = att_create("color", ATT_NOMINAL);
  for (const char* v : {"red", "green", "blue"})
    (void)att_valadd(color, v, nullptr);
  color->direction = DIR_OUT;
  Attribute* r = att_create("r", ATT_REAL);
  (void)att_valadd(r, "0.1", nullptr);
  (void)att_valadd(r, "0.6666667", nullptr);
  // Three significant digits turn 0.6666667 into 0.667 in the output.
  r->precision = 3;
  r->weight = 0.5f;
  r->direction = DIR_ID;
  Attribute* q = att_create("a b", ATT_INTEGER);
  q->direction = 3;  // no name: not written
  q->mark = -1;
  for (Attribute* a : {age, color, r, q}) EXPECT_EQ(as_attadd(set.get(), a), 0);
  return set;
}

TEST(DomainWrite, WorkedExample) {
  SetPtr set = sample_set();
  EXPECT_EQ(describe(set.get(), DESC_INTERVALS | DESC_DIRECTIONS | DESC_RANGE,
                     72, 0, 2),
            "dom(age) = ZZ [0, 99] : in;\n"
            "dom(color) = { red, green, blue } : out;\n");
}

// The dashes of a title fill maxlen less two characters: 12 gives 10 and 3 gives 1. At 2 or 0 none
// would be left, and the writer falls back to 70. A range may run past the last attribute, as
// offset 2 with count 5 does, and one that starts behind it writes nothing. Value lists appear
// without DESC_INTERVALS, numeric bounds do not.
TEST(DomainWrite, Flags) {
  SetPtr set = sample_set();
  const std::string dashes70(70, '-');
  struct Case {
    int flags, maxlen, offset, n;
    std::string text;
  } cases[] = {
      {0, 72, 0, 0,
       "dom(age) = ZZ;\ndom(color) = { red, green, blue };\ndom(r) = IR;\n"
       "dom(\"a b\") = ZZ;\n"},
      {DESC_INTERVALS | DESC_DIRECTIONS | DESC_WEIGHTS, 0, 0, 0,
       "dom(age) = ZZ [0, 99] : in, 1;\n"
       "dom(color) = { red, green, blue } : out, 1;\n"
       "dom(r) = IR [0.1, 0.667] : id, 0.5;\n"
       "dom(\"a b\") = ZZ, 1;\n"},
      {DESC_MARKED | DESC_RANGE, 0, 2, 5, "dom(r) = IR;\n"},
      {DESC_RANGE, 0, 1, 1, "dom(color) = { red, green, blue };\n"},
      {DESC_RANGE, 0, 4, 1, ""},
      {DESC_RANGE, 0, 0, 0, ""},
      {DESC_TITLE | DESC_RANGE, 12, 0, 1,
       "/*----------\n  domains\n----------*/\ndom(age) = ZZ;\n"},
      {DESC_TITLE | DESC_RANGE, 0, 0, 0,
       "/*" + dashes70 + "\n  domains\n" + dashes70 + "*/\n"},
      {DESC_TITLE | DESC_RANGE, 2, 0, 0,
       "/*" + dashes70 + "\n  domains\n" + dashes70 + "*/\n"},
      {DESC_TITLE | DESC_RANGE, 3, 0, 0, "/*-\n  domains\n-*/\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(set.get(), c.flags, c.maxlen, c.offset, c.n), c.text)
        << c.flags << " " << c.maxlen;
}

TEST(DomainWrite, ValueListsWrapByTheColumnCount) {
  SetPtr set = new_set();
  Attribute* x = att_create("x", ATT_NOMINAL);
  for (const char* v : {"aaa", "bbb", "ccc", "ddd", "eee"})
    (void)att_valadd(x, v, nullptr);
  Attribute* q = att_create("long name", ATT_NOMINAL);
  for (const char* v : {"a", "b c", "d"}) (void)att_valadd(q, v, nullptr);
  // The count starts from the name's length (3), not its width (5).
  Attribute* r = att_create("r s", ATT_NOMINAL);
  for (const char* v : {"xyz", "u", "cccccccccccc"})
    (void)att_valadd(r, v, nullptr);
  for (Attribute* a : {x, q, r}) ASSERT_EQ(as_attadd(set.get(), a), 0);
  // The line from bbb to ddd has 16 characters. With eee and its comma it would have 21, so eee
  // moves to the next line. A maxlen of 0, as in the check after this one, turns wrapping off.
  EXPECT_EQ(describe(set.get(), 0, 20),
            "dom(x) = { aaa,\n  bbb, ccc, ddd,\n  eee };\n"
            "dom(\"long name\") = {\n  a, \"b c\", d };\n"
            "dom(\"r s\") = { xyz,\n  u, cccccccccccc };\n");
  EXPECT_EQ(describe(set.get(), 0, 0),
            "dom(x) = { aaa, bbb, ccc, ddd, eee };\n"
            "dom(\"long name\") = { a, \"b c\", d };\n"
            "dom(\"r s\") = { xyz, u, cccccccccccc };\n");
}

TEST(DomainWrite, NamesTheScannerWouldSplitAreQuoted) {
  SetPtr set = new_set();
  std::string digits(1023, '7');
  for (std::string name :
       {std::string("--"), std::string("--x"), std::string("-x"), digits})
    ASSERT_EQ(as_attadd(set.get(), att_create(name.c_str(), ATT_INTEGER)), 0);
  EXPECT_EQ(describe(set.get(), 0, 0),
            "dom(\"--\") = ZZ;\ndom(\"--x\") = ZZ;\ndom(-x) = ZZ;\ndom(\"" +
                digits + "\") = ZZ;\n");
}

// Continuation lines of a value list hold values while the column count
// stays below maxlen - 3, so a line with two or more values is at most
// maxlen - 2 characters long (with its comma).
TEST(DomainWrite, ContinuationLinesStayShort) {
  std::mt19937 rng(7);
  for (int maxlen : {8, 20, 40, 72, 133}) {
    SetPtr set = new_set();
    Attribute* att = att_create("values", ATT_NOMINAL);
    for (int i = 0; i < 400; ++i) {
      std::string v(1 + rng() % 12, 'a');
      v += std::to_string(i);
      ASSERT_EQ(att_valadd(att, v.c_str(), nullptr), 0);
    }
    ASSERT_EQ(as_attadd(set.get(), att), 0);
    std::istringstream text(describe(set.get(), 0, maxlen));
    std::string line;
    std::getline(text, line);
    int continued = 0;
    while (std::getline(text, line)) {
      ASSERT_EQ(line.substr(0, 2), "  ");
      // The last line ends in }; and not in a comma. The check above guarantees that back() has a
      // character to read.
      if (line.back() != ',') continue;
      ++continued;
      // A blank behind a comma means at least two values. A lone value may be longer than the
      // limit, since it cannot be broken: with maxlen 8, twelve letters and an index do not fit.
      if (line.find(", ") != std::string::npos) {
        EXPECT_LE(static_cast<int>(line.size()), maxlen - 2) << line;
      }
    }
    // Without this a writer that did not wrap would pass.
    EXPECT_GT(continued, 0);
  }
}

// What an attribute looks like from outside, for comparisons.
struct View {
  std::string name;
  int type, direction;
  float weight;
  uint32_t min, max;  // bit patterns of the range
  std::vector<std::string> values;
  bool operator==(const View&) const = default;
};

std::ostream& operator<<(std::ostream& os, const View& v) {
  os << v.name << " type " << v.type << " dir " << v.direction << " w "
     << v.weight << " [" << std::hex << v.min << "," << v.max << std::dec
     << "] " << v.values.size() << " values";
  return os;
}

View view(const Attribute* att) {
  View v{att->name,
         att->type,
         att->direction,
         att->weight,
         static_cast<uint32_t>(att->range_min.i),
         static_cast<uint32_t>(att->range_max.i),
         {}};
  for (int i = 0; i < att->value_count; ++i)
    v.values.push_back(att->values[i]->name());
  return v;
}

// The view that the description written with `flags` promises.
View written(const Attribute* att, int flags) {
  // Start from the attribute itself and replace what the text leaves out by what the parser fills
  // in: direction in, weight 1 and an empty range.
  View v = view(att);
  if (!(flags & DESC_DIRECTIONS)) v.direction = DIR_IN;
  if (!(flags & DESC_WEIGHTS)) v.weight = 1.0f;
  // A range is empty when its lower bound exceeds the upper one. No interval is written for it.
  bool empty = att->type == ATT_REAL ? att->range_min.f > att->range_max.f
                                     : att->range_min.i > att->range_max.i;
  // Nominal attributes keep their range, since it follows from the value list, which is written
  // whatever the flags.
  if (att->type != ATT_NOMINAL && (empty || !(flags & DESC_INTERVALS))) {
    AttScalar lo, hi;
    if (att->type == ATT_REAL) {
      // An empty range has crossed bounds, the largest value as minimum and its negative as
      // maximum, so the first value added replaces both.
      lo.f = kMaxReal;
      hi.f = -kMaxReal;
    } else {
      lo.i = kMaxInteger;
      hi.i = -kMaxInteger;
    }
    v.min = static_cast<uint32_t>(lo.i);
    v.max = static_cast<uint32_t>(hi.i);
  }
  return v;
}

// Random names: plain, number-like, and ones that need quotes or escapes
// (blanks, quotes, backslashes, control characters, bytes >= 128, leading
// "--"), empty, and long up to the 1023 characters a token can hold.
std::string random_name(std::mt19937& rng) {
  static const char* plain = "abcxyzABCZ_0123456789.+-";
  std::string s;
  switch (rng() % 8) {
    case 0:
      return std::to_string(static_cast<int>(rng() % 2000) - 1000);
    case 1:
      return "--" + std::to_string(rng() % 100);
    case 2:
      s.assign(900 + rng() % 124, 'a' + static_cast<char>(rng() % 26));
      s += std::to_string(rng());
      // 900 to 1023 letters plus up to ten digits can pass the limit: 1020 letters and ten digits
      // are cut from 1030 to 1023.
      s.resize(std::min<std::size_t>(s.size(), 1023));
      return s;
    case 3:
      return "";
    case 4:
    case 5:
      // The bytes run from 1 to 255; a 0 would end the name early when it is passed on as a C
      // string.
      for (int n = 1 + static_cast<int>(rng() % 12); n-- > 0;)
        s += static_cast<char>(1 + rng() % 255);
      return s;
    default:
      // A first letter or underscore keeps a dash from leading the name. The 24 below is the
      // length of plain.
      s += "abcxyz_"[rng() % 7];
      for (int n = static_cast<int>(rng() % 10); n-- > 0;)
        s += plain[rng() % 24];
      return s;
  }
}

// A float that the writer's precision reproduces exactly: 6 significant
// digits, or any finite float below the largest one with 9.
float random_real(std::mt19937& rng, int precision) {
  float f;
  // Draws bits until they form a finite number other than the largest float or its negative. With
  // 9 digits the largest is written as 3.40282347e+38, which lies above its true value, and
  // asu_str2flt treats a number beyond the range as an error.
  do {
    f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
  } while (!std::isfinite(f) || std::fabs(f) == kMaxReal);
  if (precision >= 9) return f;
  char buf[64];
  // The detour over 6 digits picks a float that its own 6-digit text leads back to. An arbitrary
  // float would in general not survive that precision.
  std::snprintf(buf, sizeof buf, "%.6g", double{f});
  return static_cast<float>(std::strtod(buf, nullptr));
}

// Builds a detached attribute that the caller hands to a set. The precision has to be set before
// the numbers are drawn, because random_real fits the weight and the bounds to it.
Attribute* random_attribute(std::mt19937& rng, const std::string& name) {
  constexpr int kTypes[] = {ATT_NOMINAL, ATT_INTEGER, ATT_REAL};
  constexpr int kPrecisions[] = {6, 9, 17};
  constexpr int kDirections[] = {DIR_NONE, DIR_ID, DIR_IN, DIR_OUT};
  int type = kTypes[rng() % 3];
  Attribute* att = att_create(name.c_str(), type);
  att->precision = kPrecisions[rng() % 3];
  att->direction = kDirections[rng() % 4];
  att->weight = random_real(rng, att->precision);
  att->mark = static_cast<int>(rng() % 3) - 1;
  int shape = rng() % 4;  // empty, widest, one value, random
  if (type == ATT_NOMINAL) {
    std::set<std::string> seen;
    int n = static_cast<int>(shape == 0   ? 0
                             : shape == 1 ? 300 + rng() % 300
                                          : rng() % 20);
    for (int i = 0; i < n; ++i) {
      std::string v = random_name(rng);
      // Repeated names are skipped, so fewer than n values may result. The empty name alone comes
      // up about once in eight draws.
      if (!seen.insert(v).second) continue;
      EXPECT_EQ(att_valadd(att, v.c_str(), nullptr), 0);
    }
  } else if (shape == 1) {
    if (type == ATT_REAL) att->precision = 17;  // writes the bounds exactly
    // Two null pointers ask for the widest range. For reals this reaches the largest float, which
    // random_real avoids because its 9-digit text would be out of range.
    EXPECT_EQ(att_valadd(att, nullptr, nullptr), 0);
  } else if (shape >= 2) {
    // One value makes both bounds equal, two span a range. The | 1 makes the integers odd, which
    // rules out -2147483648.
    for (int i = shape == 2 ? 1 : 2; i-- > 0;) {
      AttScalar v;
      if (type == ATT_REAL)
        v.f = random_real(rng, att->precision);
      else
        v.i = static_cast<int32_t>(rng() % 2 ? rng() : rng() % 200) | 1;
      EXPECT_EQ(att_valadd(att, nullptr, &v), 0);
    }
  }
  return att;
}

TEST(DomainRoundTrip, RandomSetsParseBackEqual) {
  std::mt19937 rng(20260);
  constexpr int kFlagBits[] = {DESC_TITLE,   DESC_INTERVALS, DESC_DIRECTIONS,
                               DESC_WEIGHTS, DESC_MARKED,    DESC_RANGE};
  for (int round = 0; round < 150; ++round) {
    SetPtr set = new_set("random set");
    std::set<std::string> names;
    for (int n = static_cast<int>(rng() % 12); n-- > 0;) {
      std::string name = random_name(rng);
      if (!names.insert(name).second) continue;
      ASSERT_EQ(as_attadd(set.get(), random_attribute(rng, name)), 0);
    }
    int flags = 0;
    for (int bit : kFlagBits)
      if (rng() % 2) flags |= bit;
    // Every tenth round writes intervals, directions and weights together, so at least 15 of the
    // 150 rounds keep all three in the text.
    if (round % 10 == 0)
      flags |= DESC_INTERVALS | DESC_DIRECTIONS | DESC_WEIGHTS;
    constexpr int kMaxlens[] = {0, 1, 3, 20, 72, 200};
    int maxlen = kMaxlens[rng() % 6];
    int offset = rng() % 4, n = rng() % 8;
    std::vector<View> expected;
    for (int i = 0; i < set->count; ++i) {
      const Attribute* att = set->attributes[i];
      // Repeats the writer's choice of attributes, so that the expected list has the order and the
      // gaps of the text.
      if ((flags & DESC_RANGE) && (i < offset || i >= offset + n)) continue;
      if ((flags & DESC_MARKED) && att->mark < 0) continue;
      expected.push_back(written(att, flags));
    }
    std::string text = describe(set.get(), flags, maxlen, offset, n);
    SCOPED_TRACE(text);
    // The word end starts no description, so the parser must stop there and leave it current.
    // Required is 0 because the selection may be empty. A title has to be skipped as a comment.
    Parsed back = parse(text + "end", 15, 0);
    ASSERT_EQ(back.result, 0);
    ASSERT_EQ(back.errors, "");
    EXPECT_EQ(back.token, "end");
    std::vector<View> got;
    for (int i = 0; i < back.set->count; ++i)
      got.push_back(view(back.set->attributes[i]));
    ASSERT_EQ(got, expected);
  }
}

TEST(DomainHostile, TenThousandValues) {
  std::string text = "dom(big) = {";
  for (int i = 0; i < 10000; ++i) text += (i ? ", v" : "v") + std::to_string(i);
  text += "};";
  Parsed p = parse(text);
  ASSERT_EQ(p.result, 0);
  const Attribute* att = p.set->attributes[0];
  ASSERT_EQ(att->value_count, 10000);
  EXPECT_EQ(att_valid(att, "v9999"), 9999);
  EXPECT_EQ(att_valid(att, "v10000"), -1);
  for (int maxlen : {0, 72}) {
    Parsed again = parse(describe(p.set.get(), kAll, maxlen));
    ASSERT_EQ(again.result, 0);
    EXPECT_EQ(again.set->attributes[0]->value_count, 10000);
  }
}

TEST(DomainHostile, LongNamesAndHighBytes) {
  // The longest name that fits a token, and one character more. In the table, a byte of 128 or
  // more passes inside quotes and is written back as it is, while a control character returns as
  // an escape. Outside quotes the first such byte fails the name and the second turns up while
  // skipping.
  std::string n1023(1023, 'n'), n1024(1024, 'n');
  check_parse_cases({
      {"dom(" + n1024 + ") = ZZ;", -1, "\nf:1: scan buffer overflow", ""},
      // The string goes on after the character that did not fit: the
      // closing quote opens a new one.
      {"dom(\"" + n1024 + "\") = ZZ;", -1,
       "\nf:1: scan buffer overflow\nf:1: unterminated string", ""},
      {"dom(\"" + n1023 + "\") = ZZ;", 0, "",
       "dom(\"" + n1023 + "\") = ZZ : in, 1;\n"},
      {"dom(\"\xc3\xa9t\xe9\") = {\"\xff\", \"\x80\\x01\"};", 0, "",
       "dom(\"\xc3\xa9t\xe9\") = { \"\xff\", \"\x80\\x01\" } : in, 1;\n"},
      {"dom(\xc3\xa9) = ZZ;", -1,
       "\nf:1: invalid character '\\xc3' (0xc3)"
       "\nf:1: invalid character '\\xa9' (0xa9)",
       ""},
  });
}

// Every description with one token missing, and every prefix of the text:
// the parser reports an error exactly when it fails and never crashes.
TEST(DomainHostile, MissingTokensAndTruncation) {
  const std::vector<std::string> tokens = {
      "dom", "(", "a", ")",      "=", "{", "x", ",", "\"y z\"", "}", ":", "out",
      ",",   "2", ";", "domain", "(", "b", ")", "=", "ZZ",      "[", "1", ",",
      "5",   "]", ";", "dom",    "(", "c", ")", "=", "IR",      ";"};
  auto join = [&](std::size_t skip) {
    std::string s;
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (i != skip) s += tokens[i] + " ";
    return s;
  };
  Parsed whole = parse(join(tokens.size()));
  ASSERT_EQ(whole.result, 0);
  ASSERT_EQ(whole.set->count, 3);
  for (std::size_t skip = 0; skip < tokens.size(); ++skip) {
    Parsed p = parse(join(skip));
    // Not each gap is an error: without the word domain, the ( after the first ; ends the
    // descriptions and the parse succeeds with one attribute.
    EXPECT_EQ(p.result != 0, !p.errors.empty()) << join(skip);
    EXPECT_LE(p.set->count, 3);
  }
  std::string text = join(tokens.size());
  for (std::size_t n = 0; n < text.size(); ++n) {
    std::string prefix = text.substr(0, n);
    Parsed p = parse(prefix);
    EXPECT_EQ(p.result != 0, !p.errors.empty()) << prefix;
    // Complete: a ";" ends a description and what follows cannot begin
    // another one (nothing, or a name cut short of "dom").
    std::size_t semi = prefix.rfind(';');
    // Without a ; the tail is a lone question mark and the prefix counts as incomplete. That holds
    // for the empty prefix too, which fails because required is 1.
    std::string tail =
        semi == std::string::npos ? "?" : prefix.substr(semi + 1);
    if (!tail.empty() && tail[0] == ' ') tail.erase(0, 1);
    // After the last ;, a tail of do or doma is a plain word that ends the descriptions. A tail of
    // dom begins a new one and fails, and so does domain, which is no beginning of domai.
    bool complete = semi != std::string::npos && tail != "dom" &&
                    std::string_view("domai").starts_with(tail);
    EXPECT_EQ(p.result == 0, complete) << prefix;
  }
}

// The text opens with dom( so that the parser gets past the first tokens. The pieces include an
// open quote, an open comment and stray bytes.
TEST(DomainHostile, RandomTokenSoup) {
  std::mt19937 rng(99);
  const char* pieces[] = {"dom",   "domain", "(",  ")",  "=",  "{",    "}",
                          "[",     "]",      ",",  ":",  ";",  "ZZ",   "IR",
                          "in",    "out",    "x",  "y",  "1",  "-2.5", "1e39",
                          "\"q\"", "@",      "\"", "/*", "\n", "\xff", "\x01"};
  for (int round = 0; round < 2000; ++round) {
    std::string text = "dom(";
    for (int n = static_cast<int>(rng() % 30); n-- > 0;) {
      text += pieces[rng() % std::size(pieces)];
      // Without a blank, pieces can run together into other tokens, such as dom and in into domin.
      if (rng() % 2) text += ' ';
    }
    for (int types : {15, 1, 12}) {
      Parsed p = parse(text, types, static_cast<int>(rng() % 2));
      ASSERT_EQ(p.result != 0, !p.errors.empty()) << text;
      // Ids must match positions even after a failed parse.
      for (int i = 0; i < p.set->count; ++i)
        ASSERT_EQ(p.set->attributes[i]->id, i);
    }
  }
}

}  // namespace
