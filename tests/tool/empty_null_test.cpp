// An empty item in --null's list names the empty field: a table written by
// pandas' to_csv (a missing value as an empty field) reads in pattern mode,
// the empty fields as NaN, counted by the NaN warning; attribute mode reads
// an empty field as unknown with or without it. Without --null an empty
// field stays an invalid number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace {

using harness::progress;

// Fields left out of a designated initializer keep their defaults and are still compared: a case
// without .status must exit with 0, and one without .out must leave standard output empty, as
// every failing case here does.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string data;
  int status = 0;
  std::string err;  // exact, after the banner, times as [T]
  std::string out;  // exact standard output
};

// Runs each case in its own temporary directory, so no file of one case reaches the next. The
// network and table are written under the fixed names net and data, which the cases' args and
// expected messages have to use. The expectations don't abort, so a failing case still lets the
// later ones run.
void check(const std::string& net, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    dir.write("net", net);
    dir.write("data", c.data);
    // Running inside the directory lets the args name the files without a path, and so the
    // messages can be compared exactly, as in "data:3(1)".
    harness::ToolRun run =
        harness::run_nsens(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(progress(run.err), c.err);
    EXPECT_EQ(run.out, c.out);
  }
}

// The report of a run that must succeed.
std::string report(const std::vector<std::string>& args, const std::string& net,
                   const std::string& data) {
  // Same file names as in check(), so both take the same args. A failed run is reported here with
  // its standard error, but the output is returned all the same and the caller goes on.
  harness::TempDir dir;
  dir.write("net", net);
  dir.write("data", data);
  harness::ToolRun run = harness::run_nsens(args, {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// 3 inputs, 2 hidden units, 2 outputs.
const std::string kPatNet =
    "mlp = {\n  units    = 3, 2, 2;\n"
    "  weights  = {{ +0.5, -1.25, +0.75, +0.1 },\n"
    "              { +1, +2, -0.5, -0.3 }},\n"
    "             {{ +0.8, -1.1, +0.2 },\n"
    "              { -0.6, +0.9, -0.4 }};\n"
    "  ranges   = [0, 1], [-1, 1];\n};\n";
// 7 units are 3 + 2 + 2. Each row of weights holds one more than the units feeding it, so 2 * 4 +
// 2 * 3 = 14 weights.
const std::string kPatRead =
    "reading net ... [7 unit(s), 14 weight(s)] done [T].\n";
const std::string kPatWriting = "writing <stdout> ... [3 input(s)] done [T].\n";
// As pandas writes it: a header, a missing value as an empty field (the
// last field of a record too), no quotes around numbers.
const std::string kPandas =
    "a,b,c\n0.5,1.0,-1.0\n,1.0,2.0\n2.0,0.0,0.25\n1.0,2.0,\n";
// The same values with nan written out.
const std::string kNan =
    "a,b,c\n0.5,1.0,-1.0\nnan,1.0,2.0\n2.0,0.0,0.25\n1.0,2.0,nan\n";
// Records 2 and 4 of kPandas and kNan lack a value, the first in a, the other in c; b has none
// missing and is not listed.
const std::string kNanWarning =
    "nsens: warning: data: 2 of 4 patterns hold a NaN or infinite value and "
    "count as 0 (a 1, c 1)\n";

TEST(EmptyNull, PatternMode) {
  // The reference is a run on nan written out, without --null. Cases that read the empty fields as
  // NaN must give this report byte for byte.
  const std::string nan_report =
      report({"--csv", "--header", "net", "data"}, kPatNet, kNan);
  // Standard error shared by the cases that succeed and keep all four records; the warning stands
  // between the end of reading and the start of writing.
  const std::string read4 = kPatRead +
                            "reading data ... [4 pattern(s)] done [T].\n" +
                            kNanWarning + kPatWriting;
  check(kPatNet,
        {
            {.name = "without --null an empty field is no number",
             .args = {"--csv", "--header", "net", "data"},
             .data = kPandas,
             .status = 12,
             .err = kPatRead +
                    "reading data ... \nnsens: data:3(1): invalid number ''\n"},
            {.name = "--null= alone: the empty field is NaN",
             .args = {"--csv", "--header", "--null=", "net", "data"},
             .data = kPandas,
             .err = read4,
             .out = nan_report},
            {.name = "--null=,NA: the empty field and NA",
             .args = {"--csv", "--header", "--null=,NA", "net", "data"},
             .data = "a,b,c\n0.5,1.0,-1.0\nNA,1.0,2.0\n2.0,0.0,0.25\n1.0,2.0,",
             .err = read4,
             .out = nan_report},
            {.name = "the value as the next argument, the empty item between",
             .args = {"--csv", "--header", "--null", "NA,,?", "net", "data"},
             .data = kPandas,
             .err = read4,
             .out = nan_report},
            {.name = "a quoted empty field is never a null text",
             .args = {"--csv", "--header", "--null=", "net", "data"},
             .data = "a,b,c\n0.5,\"\",1\n",
             .status = 12,
             .err = kPatRead +
                    "reading data ... \nnsens: data:2(2): invalid number ''\n"},
            {.name = "--skip-unknown leaves them out",
             .args = {"--csv", "--header", "--null=", "--skip-unknown", "net",
                      "data"},
             .data = kPandas,
             .err = kPatRead + "reading data ... [4 pattern(s)] done [T].\n" +
                    "nsens: warning: data: 2 of 4 patterns hold a NaN or "
                    "infinite value and are left out (a 1, c 1)\n" +
                    kPatWriting,
             .out = report({"--csv", "--header", "net", "data"}, kPatNet,
                           "a,b,c\n0.5,1.0,-1.0\n2.0,0.0,0.25\n")},
            {.name = "blank-separated tables: an empty line is one NaN field",
             .args = {"--null=", "net", "data"},
             .data = "0.5 1 -1\n\n",
             .status = 12,
             .err = kPatRead + "reading data ... \nnsens: data:2(1): wrong "
                               "number of fields (3 expected)\n"},
        });
}

// x (real), colour (three values), sex (two values), the target class.
const std::string kAttNet =
    "dom(x) = R;\n"
    "dom(colour) = {red, green, blue};\n"
    "dom(sex) = {female, male};\n"
    "dom(class) = {yes, no} : out;\n"
    "mlp = {\n"
    "  units = 5, 2, 1;\n"
    "  weights = {{ 0.7, -1.2, 0.4, 0.9, 0.05, 0.2 },\n"
    "             { -0.3, 0.8, 1.1, -0.6, -0.02, -0.1 }},\n"
    "            {{ 1.5, -2.0, 0.3 }};\n"
    "};\n";

TEST(EmptyNull, AttributeModeKeepsItsUnknowns) {
  // Tuples 3, 4 and 5 each lack one value, in x, colour and sex in turn; the class is always
  // given.
  const std::string data =
      "x,colour,sex,class\n0.1,red,male,yes\n2.5,blue,female,no\n"
      ",green,male,yes\n0.3,,female,no\n1,red,,no\n";
  // x and sex take one input unit each and colour three, which makes the 5 inputs. An unknown x or
  // sex therefore counts as 0 in the first warning (tuples 3 and 5), while tuple 4 leaves all
  // three colour units zero and falls under the second. The 15 weights are 2 * 6 + 3.
  const std::string err =
      "reading net ... [8 unit(s), 15 weight(s)] done [T].\n"
      "reading data ... [4 attribute(s), 5 tuple(s)] done [T].\n"
      "nsens: warning: data: 2 of 5 tuples hold an unknown value and count "
      "as 0 (x 1, sex 1)\n"
      "nsens: warning: data: 1 of 5 tuples hold an unknown value of a "
      "nominal attribute, coded as all-zero units (colour 1)\n"
      "writing <stdout> ... [3+1 attribute(s)] done [T].\n";
  // Baseline without --null; both cases below must reproduce it.
  const std::string plain = report({"--csv", "net", "data"}, kAttNet, data);
  // The replacement turns ",," into ",NA," in tuples 4 and 5, but tuple 3 begins with its empty
  // field after a newline and stays as it is. The second case thus needs both items of the list,
  // the empty one and NA.
  check(kAttNet,
        {
            {.name = "--null= reads as without it",
             .args = {"--csv", "--null=", "net", "data"},
             .data = data,
             .err = err,
             .out = plain},
            {.name = "--null=,NA: NA as well",
             .args = {"--csv", "--null=,NA", "net", "data"},
             .data = std::regex_replace(data, std::regex(",,"), ",NA,"),
             .err = err,
             .out = plain},
        });
}

// A table that pandas itself writes with to_csv: NaN as empty fields reads
// as the same table written with nan.
TEST(EmptyNull, TableFromPandasToCsv) {
  // Asks the same interpreter that runs the script below, so the test is skipped rather than
  // failed where pandas can't be imported.
  if (std::system("/usr/bin/python3 -c 'import pandas' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pandas is not installed for /usr/bin/python3";
  harness::TempDir dir;
  dir.write("net", kPatNet);
  // Both files come from one frame with a fixed seed and differ only in how a missing value is
  // written. index=False keeps the row labels out, which would add a fourth column to a network of
  // 3 inputs.
  dir.write("make.py",
            "import numpy as np, pandas as pd\n"
            "rng = np.random.default_rng(15)\n"
            "d = pd.DataFrame(rng.uniform(-1, 1, (40, 3)), "
            "columns=['t', 'h', 'w'])\n"
            "d.iloc[[2, 9], 0] = np.nan\n"
            "d.iloc[5, 2] = np.nan\n"
            "d.to_csv('p.csv', index=False)\n"
            "d.to_csv('n.csv', index=False, na_rep='nan')\n");
  const std::string command = "cd '" + dir.path().string() +
                              "' && /usr/bin/python3 make.py >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const harness::RunOptions in_dir{.cwd = dir.path().string()};
  harness::ToolRun p = harness::run_nsens(
      {"--csv", "--header", "--null=", "net", "p.csv"}, in_dir);
  harness::ToolRun n =
      harness::run_nsens({"--csv", "--header", "net", "n.csv"}, in_dir);
  // Both runs must have succeeded before their outputs are compared, since two failed runs could
  // agree by both printing nothing.
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(p.out, n.out);
  // Rows 2 and 9 lack t and row 5 lacks w: three different rows, hence 3 of 40. The text is
  // searched for because the raw standard error still holds the banner and the times.
  EXPECT_NE(p.err.find("p.csv: 3 of 40 patterns hold a NaN or infinite value "
                       "and count as 0 (t 2, w 1)"),
            std::string::npos)
      << p.err;
}

}  // namespace
