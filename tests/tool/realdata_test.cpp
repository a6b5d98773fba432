// Real data end to end: the warnings on unknown, non-finite and
// out-of-domain values, the notes after messages, the empty-table mend,
// --skip-unknown, --strict, --csv, --null, --header, byte order marks and
// UTF-8 names, with exact texts and statuses in both modes; a table written
// by R's write.csv gives the report of the same data written plainly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace {

using harness::progress;

// One run of the tool. Fields left out keep their defaults: a case without status must exit with
// 0, and one without out must print nothing on standard output, as the failing cases expect.
// Designated initialisers have to follow the order of the members.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  int status = 0;
  std::string err;  // exact, after the banner, times as [T]
  std::string out;  // exact standard output
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and the tool runs inside it, so the files go by bare names and
    // the messages can be compared as written.
    harness::TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    harness::ToolRun run =
        harness::run_nsens(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(progress(run.err), c.err);
    EXPECT_EQ(run.out, c.out);
  }
}

// The report of a run that must succeed.
std::string report(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& files) {
  harness::TempDir dir;
  for (const auto& [name, content] : files) dir.write(name, content);
  harness::ToolRun run = harness::run_nsens(args, {.cwd = dir.path().string()});
  // This is an EXPECT because ASSERT cannot be used in a function that returns a value. After a
  // failed run the caller still gets whatever was printed.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// ---- attribute mode ------------------------------------------------------

// x (real, declared [0, 3]), colour (three values: three units), sex (two
// values: one unit), the target class.
const std::string kDomains =
    "dom(x) = R [0, 3];\n"
    "dom(colour) = {red, green, blue};\n"
    "dom(sex) = {female, male};\n"
    "dom(class) = {yes, no} : out;\n";
const std::string kMlp =
    "mlp = {\n"
    "  units = 5, 2, 1;\n"
    "  weights = {{ 0.7, -1.2, 0.4, 0.9, 0.05, 0.2 },\n"
    "             { -0.3, 0.8, 1.1, -0.6, -0.02, -0.1 }},\n"
    "            {{ 1.5, -2.0, 0.3 }};\n"
    "};\n";
const std::string kNet = kDomains + kMlp;
// The inputs are x 1, colour 3 and sex 1, so there are 5 + 2 + 1 = 8 units. Each unit has one
// weight more than the layer before has units: 2 * 6 + 1 * 3 = 15.
const std::string kNetRead =
    "reading net ... [8 unit(s), 15 weight(s)] done [T].\n";
// The header is record 1 in the messages, so the clean rows are records 2 and 3 and the messy ones
// start at 4.
const std::string kHeader = "x,colour,sex,class\n";
const std::string kClean = "0.1,red,male,yes\n2.5,blue,female,no\n";
// Record 4: x unknown. Record 5: colour and sex outside their domains.
// Record 6: colour unknown. Record 7: x outside its range, sex NA.
const std::string kMessy =
    ",green,male,yes\n0.75,Blue,Male,no\n0.3,,female,no\n5,red,NA,no\n";
const std::string kTable = kHeader + kClean + kMessy;
const std::string kRead6 =
    "reading data ... [4 attribute(s), 6 tuple(s)] done [T].\n";
const std::string kWriting =
    "writing <stdout> ... [3+1 attribute(s)] done [T].\n";
// The warnings come attribute by attribute, not record by record: x in record 7 stands before
// colour in record 5. The place is that of the first such value, and the count covers all of them.
// The 5 is only reported, while 'Blue' is read as unknown.
const std::string kOutside =
    "nsens: warning: data:7(1): value '5' is outside the range [0, 3] of 'x' "
    "(1 tuple)\n"
    "nsens: warning: data:5(2): value 'Blue' is not in the domain of "
    "'colour' (1 tuple), read as unknown\n";
// These are records 5 and 6: 'Blue' is read as unknown, and the other field is empty.
const std::string kZero =
    "nsens: warning: data: 2 of 6 tuples hold an unknown value of a nominal "
    "attribute, coded as all-zero units (colour 2)\n";

// kSums comes from the clean rows and record 6 alone, since records 4, 5 and 7 hold a NaN and add
// 0. With -n the sums are not divided by the number of tuples, so a table without those three
// gives the same report.
TEST(RealData, AttributeWarnings) {
  // The tuples whose input holds a NaN add 0 to the sums (-n); the one with
  // only an all-zero unknown adds what an ordinary tuple adds.
  const std::string kSums =
      report({"-n", "net", "data"},
             {{"net", kNet}, {"data", kHeader + kClean + "0.3,,female,no\n"}});
  const std::string kUnranged =
      std::regex_replace(kNet, std::regex(R"(R \[0, 3\])"), "R");
  // Records 4, 5 and 7 lack x or sex, hence 3 of 6 tuples. With --skip-unknown an unknown colour
  // counts as well, so records 4 to 7 go and the clean rows remain. The counts by attribute can
  // exceed the tuples: colour 2, sex 2 and x 1 make 5, because record 5 lacks both colour and sex.
  // With --null=NA the NA of record 7 is no longer outside the domain, so the warning on 'Male'
  // falls to 1 tuple, while sex stays at 2 unknown values.
  check({
      {.name = "unknown, all-zero, outside domain and range",
       .args = {"-n", "net", "data"},
       .files = {{"net", kNet}, {"data", kTable}},
       .err = kNetRead + kRead6 +
              "nsens: warning: data: 3 of 6 tuples hold an unknown value and "
              "count as 0 (sex 2, x 1)\n" +
              kZero + kOutside +
              "nsens: warning: data:5(3): value 'Male' is not in the domain "
              "of 'sex' (2 tuples), read as unknown\n" +
              kWriting,
       .out = kSums},
      {.name = "-s: the sums become NaN",
       .args = {"-s", "net", "data"},
       .files = {{"net", kNet}, {"data", kTable}},
       .err = kNetRead + kRead6 +
              "nsens: warning: data: 3 of 6 tuples hold an unknown value and "
              "make every sum NaN (sex 2, x 1)\n" +
              kZero + kOutside +
              "nsens: warning: data:5(3): value 'Male' is not in the domain "
              "of 'sex' (2 tuples), read as unknown\n" +
              kWriting,
       .out = "input  sensitivity\nx      0\ncolour 0\nsex    0\n"},
      {.name = "--null=NA: NA is unknown, not outside the domain",
       .args = {"-n", "--null=NA", "net", "data"},
       .files = {{"net", kNet}, {"data", kTable}},
       .err = kNetRead + kRead6 +
              "nsens: warning: data: 3 of 6 tuples hold an unknown value and "
              "count as 0 (sex 2, x 1)\n" +
              kZero + kOutside +
              "nsens: warning: data:5(3): value 'Male' is not in the domain "
              "of 'sex' (1 tuple), read as unknown\n" +
              kWriting,
       .out = kSums},
      {.name = "--skip-unknown: one warning, the records left out",
       .args = {"--skip-unknown", "net", "data"},
       .files = {{"net", kNet}, {"data", kTable}},
       .err = kNetRead + kRead6 +
              "nsens: warning: data: 4 of 6 tuples hold an unknown value and "
              "are left out (colour 2, sex 2, x 1)\n" +
              kOutside +
              "nsens: warning: data:5(3): value 'Male' is not in the domain "
              "of 'sex' (2 tuples), read as unknown\n" +
              kWriting,
       .out = report({"net", "data"},
                     {{"net", kNet}, {"data", kHeader + kClean}})},
      {.name = "clean data: no warning",
       .args = {"--strict", "--skip-unknown", "net", "data"},
       .files = {{"net", kNet}, {"data", kHeader + kClean}},
       .err = kNetRead +
              "reading data ... [4 attribute(s), 2 tuple(s)] done [T].\n" +
              kWriting,
       .out = report({"net", "data"},
                     {{"net", kNet}, {"data", kHeader + kClean}})},
      {.name = "a range is only checked where one was declared",
       .args = {"--strict", "net", "data"},
       .files = {{"net", kUnranged}, {"data", kHeader + "50,red,male,yes\n"}},
       .err = kNetRead +
              "reading data ... [4 attribute(s), 1 tuple(s)] done [T].\n" +
              kWriting,
       .out = report(
           {"net", "data"},
           {{"net", kUnranged}, {"data", kHeader + "50,red,male,yes\n"}})},
  });
}

TEST(RealData, IntegerAttributeWarnings) {
  // Record 4: x unknown. Record 5: x outside its range, where one is
  // declared.
  const std::string kInts =
      kHeader + "1,red,male,yes\n2,blue,female,no\n,green,male,yes\n" +
      "5,red,male,no\n";
  const std::string kRead4 =
      "reading data ... [4 attribute(s), 4 tuple(s)] done [T].\n";
  const std::string kUnknownX =
      "nsens: warning: data: 1 of 4 tuples hold an unknown value and count "
      "as 0 (x 1)\n";
  // Both cases expect this text: the 5 outside the range brings a warning but still counts, so
  // declaring a range makes no difference to the sums.
  const std::string kOut =
      "input  sensitivity\nx      0.167\ncolour 0.359817\nsex    "
      "0.0115609\n";
  // The patterns rewrite the domain of x: the first turns R [0, 3] into ZZ [0, 3] and keeps the
  // range, the second leaves a plain ZZ. Without a range the warning on the 5 goes away, while the
  // one on the empty field stays.
  check({
      {.name = "an unknown integer and one outside the range",
       .args = {"-n", "net", "data"},
       .files = {{"net",
                  std::regex_replace(kNet, std::regex(R"(R \[)"), "ZZ [")},
                 {"data", kInts}},
       .err = kNetRead + kRead4 + kUnknownX +
              "nsens: warning: data:5(1): value '5' is outside the range "
              "[0, 3] of 'x' (1 tuple)\n" +
              kWriting,
       .out = kOut},
      {.name = "an unknown integer without a range",
       .args = {"-n", "net", "data"},
       .files = {{"net",
                  std::regex_replace(kNet, std::regex(R"(R \[0, 3\])"), "ZZ")},
                 {"data", kInts}},
       .err = kNetRead + kRead4 + kUnknownX + kWriting,
       .out = kOut},
  });
}

TEST(RealData, StrictEndsAtTheFirstFault) {
  // The progress line breaks off without a tuple count, and the fault follows on the next line.
  const std::string reading = kNetRead + "reading data ... \n";
  // Each case stops with status 21 at its first fault, without warnings or a report. In the second
  // table 'Blue' is reported and 'Male', one field later, is not reached. In the last, sex is the
  // third attribute of the network but the second column of the table, so the place is 3(2).
  check({
      {.name = "an unknown value",
       .args = {"--strict", "net", "data"},
       .files = {{"net", kNet}, {"data", kTable}},
       .status = 21,
       .err = reading + "nsens: data:4(1): unknown value of 'x'\n"},
      {.name = "a value outside a domain comes before its unknown coding",
       .args = {"--strict", "net", "data"},
       .files = {{"net", kNet},
                 {"data", kHeader + kClean + "0.75,Blue,Male,no\n"}},
       .status = 21,
       .err = reading +
              "nsens: data:4(2): value 'Blue' is not in the domain of "
              "'colour'\n"},
      {.name = "a value outside a declared range",
       .args = {"--strict", "net", "data"},
       .files = {{"net", kNet}, {"data", kHeader + kClean + "5,red,male,no\n"}},
       .status = 21,
       .err = reading +
              "nsens: data:4(1): value '5' is outside the range [0, 3] of "
              "'x'\n"},
      {.name = "the column's field number, not the attribute's",
       .args = {"--strict", "net", "data"},
       .files = {{"net", kNet},
                 {"data", "class,sex,colour,x\nyes,male,red,0.1\nno,,red,1\n"}},
       .status = 21,
       .err = reading + "nsens: data:3(2): unknown value of 'sex'\n"},
  });
}

TEST(RealData, AHeaderWithoutTuplesIsNoTable) {
  // What matters is whether the names are known. With a header in the table or in a file of its
  // own only the tuples are missing, which gives status 1. A table that is empty altogether fails
  // with status 17, since its first record should have named x. In the --csv case the lines that
  // hold nothing but a line end do not count as tuples.
  check({
      {.name = "a header, then nothing",
       .args = {"net", "data"},
       .files = {{"net", kNet}, {"data", kHeader}},
       .status = 1,
       .err = kNetRead + "reading data ... \nnsens: no pattern in file data\n"},
      {.name = "a header and empty lines with --csv and --strict",
       .args = {"--csv", "--strict", "net", "data"},
       .files = {{"net", kNet}, {"data", kHeader + "\n\r\n"}},
       .status = 1,
       .err = kNetRead + "reading data ... \nnsens: no pattern in file data\n"},
      {.name = "a header file and an empty table",
       .args = {"-h", "hdr", "net", "data"},
       .files = {{"net", kNet}, {"hdr", kHeader}, {"data", ""}},
       .status = 1,
       .err = kNetRead + "reading hdr ... [3+1 attribute(s)] done [T].\n"
                         "reading data ... \nnsens: no pattern in file data\n"},
      {.name = "an empty table still misses its attributes",
       .args = {"net", "data"},
       .files = {{"net", kNet}, {"data", ""}},
       .status = 17,
       .err = kNetRead +
              "reading data ... \nnsens: data:1(1): missing attribute 'x'\n"},
  });
}

TEST(RealData, CsvAndByteOrderMarks) {
  const std::string bom = "\xef\xbb\xbf";
  // The reference for the cases that succeed: the same values must give the same report however
  // they are written.
  const std::string plain =
      report({"net", "data"}, {{"net", kNet}, {"data", kHeader + kClean}});
  const std::string quoted =
      "\"x\",\"colour\",\"sex\",\"class\"\r\n"
      "0.1,\"red\",\"male\",\"yes\"\r\n\r\n"
      "2.5,\"blue\",\"female\",\"no\"\r\n";
  // Two tuples are expected although quoted has an empty line between them, so that line must be
  // skipped.
  const std::string clean = kNetRead +
                            "reading data ... [4 attribute(s), 2 tuple(s)] "
                            "done [T].\n" +
                            kWriting;
  // In the header file case both hdr and data start with a mark; left in place, it would become
  // part of the first value, 0.1. The value "dark, red" takes the place of red as the first of
  // colour, so the coding and the report stay the same if the comma inside the quotes does not
  // split the field. Without --csv the quotes belong to the names, so no column is called x, and
  // the fault is placed at the last header field, 1(4).
  check({
      {.name = "quoted header and values, CRLF, an empty line",
       .args = {"--csv", "net", "data"},
       .files = {{"net", kNet}, {"data", quoted}},
       .err = clean,
       .out = plain},
      {.name = "byte order marks in the network and the table",
       .args = {"--csv", "net", "data"},
       .files = {{"net", bom + kNet}, {"data", bom + quoted}},
       .err = clean,
       .out = plain},
      {.name = "a byte order mark in a header file",
       .args = {"-h", "hdr", "net", "data"},
       .files = {{"net", kNet}, {"hdr", bom + kHeader}, {"data", bom + kClean}},
       .err = kNetRead + "reading hdr ... [3+1 attribute(s)] done [T].\n" +
              "reading data ... [4 attribute(s), 2 tuple(s)] done [T].\n" +
              kWriting,
       .out = plain},
      {.name = "a quoted value holds the separator",
       .args = {"--csv", "net", "data"},
       .files = {{"net",
                  "dom(x) = R [0, 3];\n"
                  "dom(colour) = {\"dark, red\", green, blue};\n"
                  "dom(sex) = {female, male};\n"
                  "dom(class) = {yes, no} : out;\n" +
                      kMlp},
                 {"data",
                  "x,colour,sex,class\n0.1,\"dark, red\",male,yes\n"
                  "2.5,blue,female,no\n"}},
       .err = clean,
       .out = plain},
      {.name = "without --csv a quote is a character",
       .args = {"net", "data"},
       .files = {{"net", kNet}, {"data", quoted}},
       .status = 17,
       .err = kNetRead +
              "reading data ... \nnsens: data:1(4): missing attribute 'x'\n"},
  });
}

TEST(RealData, UnicodeNamesLineUp) {
  // The two non-ASCII names take the places of x and sex. The unit counts stay 1, 3 and 1, so kMlp
  // still fits.
  const std::string net =
      "dom(\"Größe\") = R;\ndom(colour) = {red, green, blue};\n"
      "dom(\"Maß\") = {female, male};\ndom(class) = {yes, no} : out;\n" +
      kMlp;
  const std::string out =
      report({"net", "data"},
             {{"net", net}, {"data", "Größe,colour,Maß,class\n" + kClean}});
  // "Größe" is 7 characters in its quoted form, 9 bytes: values stand in
  // the ninth column, after "colour" padded to 7 characters as well.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("^input   sensitivity\n")))
      << out;
  // The blanks show that characters are counted, not bytes: Größe has 5 characters in 7 bytes and
  // gets 3 blanks, Maß has 3 in 4 bytes and gets 5, so both values start in the ninth column.
  EXPECT_NE(out.find("\nGröße   0."), std::string::npos) << out;
  EXPECT_NE(out.find("\ncolour  0."), std::string::npos) << out;
  EXPECT_NE(out.find("\nMaß     0."), std::string::npos) << out;
}

TEST(RealData, AttributeNotes) {
  check({
      {.name = "too few input units",
       .args = {"net", "data"},
       .files = {{"net", kDomains + "mlp = { units = 4, 1; weights = "
                                    "{{ 1, 2, 3, 4, 5 }}; };\n"},
                 {"data", kTable}},
       .status = 9,
       .err = "reading net ... \nnet:5: invalid number of inputs\n"
              "nsens: note: the domain descriptions need 5 input units (x 1, "
              "colour 3, sex 1), the network has 4\n"
              "nsens: parse error(s) on file net\n"},
      {.name = "too many output units",
       .args = {"net", "data"},
       .files = {{"net", kDomains +
                             "mlp = { units = 5, 2; weights = "
                             "{{ 1, 2, 3, 4, 5, 6 }, {1,2,3,4,5,6}}; };\n"},
                 {"data", kTable}},
       .status = 9,
       .err = "reading net ... \nnet:5: invalid number of outputs\n"
              "nsens: note: the domain descriptions need 1 output unit "
              "(class 1), the network has 2\n"
              "nsens: parse error(s) on file net\n"},
      {.name = "a map without input units",
       .args = {"net", "data"},
       .files = {{"net",
                  "dom(a) = {};\ndom(y) = {p, q} : out;\n"
                  "mlp = { units = 2, 1; weights = {{ 1, 1, 0 }}; };\n"},
                 {"data", "a y\nu p\n"}},
       .status = 9,
       .err = "reading net ... \nnet:3: invalid number of inputs\n"
              "nsens: note: the domain descriptions need 0 input units (a 0), "
              "the network has 2\n"
              "nsens: parse error(s) on file net\n"},
      {.name = "a missing header file",
       .args = {"-h", "nothere", "net", "data"},
       .files = {{"net", kNet}, {"data", kTable}},
       .status = 2,
       .err = kNetRead + "\nnsens: cannot open file nothere\n"
                         "nsens: note: No such file or directory\n"},
  });
}

// ---- pattern mode --------------------------------------------------------

// 3 inputs, 2 hidden units, 2 outputs.
const std::string kPatNet =
    "mlp = {\n  units    = 3, 2, 2;\n"
    "  weights  = {{ +0.5, -1.25, +0.75, +0.1 },\n"
    "              { +1, +2, -0.5, -0.3 }},\n"
    "             {{ +0.8, -1.1, +0.2 },\n"
    "              { -0.6, +0.9, -0.4 }};\n"
    "  ranges   = [0, 1], [-1, 1];\n};\n";
// There are 3 + 2 + 2 = 7 units. Two hidden units with 3 + 1 weights and two outputs with 2 + 1
// give 8 + 6 = 14 weights.
const std::string kPatRead =
    "reading net ... [7 unit(s), 14 weight(s)] done [T].\n";
const std::string kRows = "0.5 1 -1\n2 0 0.25\n";
// Each row has one bad value, in input 0, 1 and 2 in turn, so these rows alone count once for each
// input.
const std::string kBad = "nan 0 0.25\n-1 inf 3\n1 2 -inf\n";
const std::string kPatWriting = "writing <stdout> ... [3 input(s)] done [T].\n";

TEST(RealData, PatternWarnings) {
  // The report of the good rows alone. Skipping must give the same, whether the bad rows come
  // before or around the good ones.
  const std::string clean =
      report({"net", "data"}, {{"net", kPatNet}, {"data", kRows}});
  // The row nan nan 1 is the fourth bad one but holds two bad values, so the counts by input add
  // up to 5. Without -n the divisor is all 6 patterns: input 0 has 0.0222311 over the 2 good rows,
  // which becomes 0.0222311 * 2 / 6, about 0.00741. There is no header, so 3(2) in the --strict
  // case is the third row. In a pattern of five values the last two are targets; a NaN there
  // brings no fault and leaves the report as it is.
  check({
      {.name = "NaN and infinite values add 0 to the sums",
       .args = {"-n", "net", "data"},
       .files = {{"net", kPatNet}, {"data", kRows + kBad + "nan nan 1\n"}},
       .err = kPatRead + "reading data ... [6 pattern(s)] done [T].\n" +
              "nsens: warning: data: 4 of 6 patterns hold a NaN or infinite "
              "value and count as 0 (input 0 2, input 1 2, input 2 1)\n" +
              kPatWriting,
       .out =
           report({"-n", "net", "data"}, {{"net", kPatNet}, {"data", kRows}})},
      {.name = "and count in the divisor",
       .args = {"net", "data"},
       .files = {{"net", kPatNet}, {"data", kRows + kBad + "nan nan 1\n"}},
       .err = kPatRead + "reading data ... [6 pattern(s)] done [T].\n" +
              "nsens: warning: data: 4 of 6 patterns hold a NaN or infinite "
              "value and count as 0 (input 0 2, input 1 2, input 2 1)\n" +
              kPatWriting,
       .out = "input sensitivity\n 0 0.00741038\n 1 0.0485727\n 2 0.018706\n"},
      {.name = "-s: the sums become NaN",
       .args = {"-s", "net", "data"},
       .files = {{"net", kPatNet}, {"data", kRows + kBad}},
       .err = kPatRead + "reading data ... [5 pattern(s)] done [T].\n" +
              "nsens: warning: data: 3 of 5 patterns hold a NaN or infinite "
              "value and make every sum NaN (input 0 1, input 1 1, input 2 "
              "1)\n" +
              kPatWriting,
       .out = "input sensitivity\n 0 nan\n 1 nan\n 2 nan\n"},
      {.name = "--skip-unknown leaves them out of the mean",
       .args = {"--skip-unknown", "net", "data"},
       .files = {{"net", kPatNet}, {"data", kBad + kRows}},
       .err = kPatRead + "reading data ... [5 pattern(s)] done [T].\n" +
              "nsens: warning: data: 3 of 5 patterns hold a NaN or infinite "
              "value and are left out (input 0 1, input 1 1, input 2 1)\n" +
              kPatWriting,
       .out = clean},
      {.name = "--null texts read as NaN",
       .args = {"--null=NA,-", "--skip-unknown", "net", "data"},
       .files = {{"net", kPatNet}, {"data", "NA 1 2\n" + kRows + "1 - 3\n"}},
       .err = kPatRead + "reading data ... [4 pattern(s)] done [T].\n" +
              "nsens: warning: data: 2 of 4 patterns hold a NaN or infinite "
              "value and are left out (input 0 1, input 1 1)\n" +
              kPatWriting,
       .out = clean},
      {.name = "--strict",
       .args = {"--strict", "net", "data"},
       .files = {{"net", kPatNet}, {"data", kRows + "1 inf 2\n"}},
       .status = 21,
       .err = kPatRead +
              "reading data ... \nnsens: data:3(2): NaN or infinite value\n"},
      {.name = "targets are not checked",
       .args = {"--strict", "net", "data"},
       .files = {{"net", kPatNet}, {"data", "0.5 1 -1 nan 1\n"}},
       .err = kPatRead + "reading data ... [1 pattern(s)] done [T].\n" +
              kPatWriting,
       .out =
           report({"net", "data"}, {{"net", kPatNet}, {"data", "0.5 1 -1\n"}})},
  });
}

TEST(RealData, PatternHeaderAndNotes) {
  const std::string reading = kPatRead + "reading data ... \n";
  const std::string values =
      report({"net", "data"}, {{"net", kPatNet}, {"data", kRows}});
  // A header takes record 1, so the first row of numbers is record 2. Four names fix the number of
  // fields at 4, and a row of 3 then fails with status 12. Without a header a row of 4 gives
  // status 11, since only 3 values, or 5 with the targets, fit the network. The hint at --header
  // appears when the bad number is in the first record; the same text in record 3 brings none.
  check({
      {.name = "--header names the inputs",
       .args = {"--header", "net", "data"},
       .files = {{"net", kPatNet}, {"data", "x1 weight y\n" + kRows}},
       .err = kPatRead + "reading data ... [2 pattern(s)] done [T].\n" +
              kPatWriting,
       .out = "input  sensitivity\n"
              "x1     0.0222311\n"
              "weight 0.145718\n"
              "y      0.0561181\n"},
      {.name = "--header with CSV and the targets' columns",
       .args = {"--header", "--csv", "net", "data"},
       .files = {{"net", kPatNet},
                 {"data",
                  "\"a\",\"Größe\",\"c\",\"t1\",\"t2\"\n"
                  "0.5,1,-1,0,0\n2,0,0.25,1,1\n"}},
       .err = kPatRead + "reading data ... [2 pattern(s)] done [T].\n" +
              kPatWriting,
       // "Größe" needs quotes in a description, so its column is as wide
       // as "\"Größe\"", 7 characters.
       .out = "input   sensitivity\n"
              "a       0.0222311\n"
              "Größe   0.145718\n"
              "c       0.0561181\n"},
      {.name = "the header fixes the number of fields",
       .args = {"--header", "net", "data"},
       .files = {{"net", kPatNet}, {"data", "a b c d\n" + kRows}},
       .status = 12,
       .err =
           reading + "nsens: data:2(3): wrong number of fields (4 expected)\n"},
      {.name = "--header on an empty table",
       .args = {"--header", "net", "data"},
       .files = {{"net", kPatNet}, {"data", ""}},
       .status = 1,
       .err = reading + "nsens: no pattern in file data\n"},
      {.name = "names without --header: a hint",
       .args = {"net", "data"},
       .files = {{"net", kPatNet}, {"data", "x1 x2 x3\n" + kRows}},
       .status = 12,
       .err = reading +
              "nsens: data:1(1): invalid number 'x1'\n"
              "nsens: note: if the first record names the columns, use "
              "--header\n"},
      {.name = "a bad number later: no hint",
       .args = {"net", "data"},
       .files = {{"net", kPatNet}, {"data", kRows + "x1 x2 x3\n"}},
       .status = 12,
       .err = reading + "nsens: data:3(1): invalid number 'x1'\n"},
      {.name = "the sizes a pattern may have",
       .args = {"net", "data"},
       .files = {{"net", kPatNet}, {"data", "1 2 3 4\n"}},
       .status = 11,
       .err = reading +
              "nsens: invalid pattern size 4\n"
              "nsens: note: the network has 3 inputs and 2 outputs: a "
              "pattern holds 3 or 5 values\n"},
      {.name = "a missing table",
       .args = {"net", "nothere"},
       .files = {{"net", kPatNet}},
       .status = 2,
       .err = kPatRead + "\nnsens: cannot open file nothere\n"
                         "nsens: note: No such file or directory\n"},
      {.name = "a missing network",
       .args = {"nothere", "data"},
       .files = {{"data", kRows}},
       .status = 2,
       .err = "\nnsens: cannot open file nothere\n"
              "nsens: note: No such file or directory\n"},
      {.name = "an output below a missing folder",
       .args = {"net", "data", "no/out"},
       .files = {{"net", kPatNet}, {"data", kRows}},
       .status = 2,
       .err = kPatRead + "reading data ... [2 pattern(s)] done [T].\n" +
              "\nnsens: cannot open file no/out\n"
              "nsens: note: No such file or directory\n"},
  });
  // Pins the numbers themselves. The same three stand next to x1, weight and y above, so a header
  // changes the labels and not the values.
  EXPECT_EQ(values,
            "input sensitivity\n 0 0.0222311\n 1 0.145718\n 2 0.0561181\n");
}

// The report's own options see the same names and the same records.
TEST(RealData, WithTheFullReport) {
  // The third record holds a NaN and is skipped in both runs, so both reports are means over the
  // two good rows.
  const std::string named = "a b c\n" + kRows + "nan 1 1\n";
  const std::string mean = report({"--header", "--skip-unknown", "net", "data"},
                                  {{"net", kPatNet}, {"data", named}});
  // Turns the aligned report into CSV by making each run of blanks one comma. This works because
  // the names hold no blanks and start in the first column; a numbered line such as " 0 0.0222311"
  // would get a comma in front.
  const std::string csv = std::regex_replace(mean, std::regex(" +"), ",");
  // The second network has a single output unit, as y has two values, so the overall column and
  // the one for y=b hold the same numbers. The name column is 5 characters wide here: the quotes
  // that Größe needs in a description are not counted, unlike in the plain report.
  check({
      {.name = "--header and --skip-unknown with --format=csv",
       .args = {"--header", "--skip-unknown", "--format=csv", "net", "data"},
       .files = {{"net", kPatNet}, {"data", named}},
       .err = kPatRead + "reading data ... [3 pattern(s)] done [T].\n" +
              "nsens: warning: data: 1 of 3 patterns hold a NaN or infinite "
              "value and are left out (a 1)\n" +
              kPatWriting,
       .out = csv},
      {.name = "UTF-8 names line up in the aligned tables",
       .args = {"--per-output", "net", "data"},
       .files = {{"net",
                  "dom(\"Größe\") = R;\ndom(abc) = R;\ndom(y) = {a, b} : "
                  "out;\nmlp = { units = 2, 1; weights = {{ 1, 1, 0 }}; };\n"},
                 {"data", "Größe abc y\n1 1 a\n0.5 2 b\n"}},
       .err = "reading net ... [3 unit(s), 3 weight(s)] done [T].\n"
              "reading data ... [3 attribute(s), 2 tuple(s)] done [T].\n"
              "writing <stdout> ... [2+1 attribute(s)] done [T].\n",
       .out = "input sensitivity sensitivity:y=b\n"
              "Größe 0.0875487   0.0875487\n"
              "abc   0.0875487   0.0875487\n"},
  });
}

// ---- a table written by R ------------------------------------------------

// Runs Rscript on `script` in `dir`; false if R is not installed.
bool run_r(const harness::TempDir& dir, const std::string& script) {
  // The exit status of the shell tells whether Rscript can be found, and the redirection keeps the
  // lookup silent.
  if (std::system("command -v Rscript >/dev/null 2>&1") != 0) return false;
  dir.write("make.R", script);
  const std::string command =
      "cd '" + dir.path().string() + "' && Rscript make.R >/dev/null 2>&1";
  // A script that ends with an error also gives false, so the caller skips the test in that case
  // as well.
  return std::system(command.c_str()) == 0;
}

// The same data written by R's write.csv (quoted header and strings, NA,
// CRLF line ends) and plainly (commas, empty fields or nan for NA): the
// reports agree, and so do the warnings but for the file name.
TEST(RealData, TableFromRWriteCsv) {
  harness::TempDir dir;
  // The NA stand in seven different rows, which fixes the counts checked below: temperature 3 and
  // 17, hours 5, pot 22, and soil 8, 9 and 40. The doubled backslashes reach R as '\r\n'. p holds
  // numbers only, as pattern mode needs, and its plain copy has no header and spells NA as nan.
  const std::string script =
      "set.seed(15)\n"
      "n <- 60\n"
      "d <- data.frame(temperature = round(runif(n, 10, 30), 3),\n"
      "                hours = sample(0:24, n, replace = TRUE),\n"
      "                soil = factor(sample(c('sand', 'loam', 'clay'), n, "
      "TRUE)),\n"
      "                pot = factor(sample(c('red', 'blue'), n, TRUE)),\n"
      "                grows = factor(sample(c('no', 'yes'), n, TRUE)))\n"
      "d$temperature[c(3, 17)] <- NA\n"
      "d$hours[5] <- NA\n"
      "d$soil[c(8, 9, 40)] <- NA\n"
      "d$pot[22] <- NA\n"
      "write.csv(d, 'r.csv', row.names = FALSE, eol = '\\r\\n')\n"
      "write.table(d, 'plain.tab', sep = ',', quote = FALSE,\n"
      "            row.names = FALSE, na = '')\n"
      "p <- d[, c('temperature', 'hours')]\n"
      "p$x3 <- runif(n)\n"
      "write.csv(p, 'p.csv', row.names = FALSE)\n"
      "write.table(p, 'p.tab', quote = FALSE, row.names = FALSE,\n"
      "            col.names = FALSE, na = 'nan')\n";
  if (!run_r(dir, script)) GTEST_SKIP() << "Rscript is not installed";
  const std::string net =
      std::string(NSENS_SOURCE_DIR) + "/examples/attribute.mlp";
  const std::string pnet =
      std::string(NSENS_SOURCE_DIR) + "/examples/pattern.mlp";
  const harness::RunOptions in_dir{.cwd = dir.path().string()};
  // Keeps the messages from the reading of the table on, without the network's line, and replaces
  // the file name so that two runs can be compared. The text "reading " + file must occur:
  // otherwise find() returns npos and substr() throws.
  auto tail = [](const std::string& err, const std::string& file) {
    std::string t = progress(err);
    t = t.substr(t.find("reading " + file));
    return std::regex_replace(t, std::regex(file), "TABLE");
  };

  // In the R table NA is a text and has to be named by --null; the plain table has empty fields,
  // which count as unknown without an option.
  harness::ToolRun r =
      harness::run_nsens({"--csv", "--null=NA", net, "r.csv"}, in_dir);
  harness::ToolRun plain = harness::run_nsens({net, "plain.tab"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(tail(r.err, "r.csv"), tail(plain.err, "plain.tab"));
  // The rows differ, so 2 + 1 + 1 = 4 tuples. pot has two values and one unit, so its NA counts
  // here; soil has three and goes to the warning on all-zero units.
  EXPECT_NE(r.err.find("r.csv: 4 of 60 tuples hold an unknown value and "
                       "count as 0 (temperature 2, hours 1, pot 1)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("r.csv: 3 of 60 tuples hold an unknown value of a "
                       "nominal attribute, coded as all-zero units (soil 3)"),
            std::string::npos)
      << r.err;

  // In pattern mode the row of names needs --header. p.tab has no such row, and its nan reads as
  // NaN without --null.
  r = harness::run_nsens(
      {"--csv", "--header", "--null=NA", "--skip-unknown", pnet, "p.csv"},
      in_dir);
  plain = harness::run_nsens({"--skip-unknown", pnet, "p.tab"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(r.err.find("p.csv: 3 of 60 patterns hold a NaN or infinite value "
                       "and are left out (temperature 2, hours 1)"),
            std::string::npos)
      << r.err;
  // The named report holds the numbered report's values.
  std::regex line(R"(\n *(\S+) +(\S+))");
  std::vector<std::string> named, numbered;
  for (std::sregex_iterator i(r.out.begin(), r.out.end(), line), end; i != end;
       ++i)
    named.push_back((*i)[2]);
  for (std::sregex_iterator i(plain.out.begin(), plain.out.end(), line), end;
       i != end; ++i)
    numbered.push_back((*i)[2]);
  EXPECT_EQ(named.size(), 3u) << r.out;
  // The values are compared as text, so the two reports must agree in each printed digit.
  EXPECT_EQ(named, numbered) << r.out << plain.out;
  // The longest name, temperature, has 11 characters, so the values start after 12 columns: input
  // and hours, 5 characters each, are both followed by 7 blanks.
  EXPECT_TRUE(r.out.starts_with("input       sensitivity\ntemperature " +
                                named[0] + "\nhours       " + named[1]))
      << r.out;
}

}  // namespace
