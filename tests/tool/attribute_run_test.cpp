// Attribute-mode runs end to end: domain descriptions ahead of the network,
// tables with named columns, the per-attribute report, messages and exit
// statuses. Expected values were computed independently in double
// precision from the coded tuples (real values rounded to float first).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using harness::CliCase;

// Runs nsens on small sets of files and checks its exit status, its report and parts of its
// messages. Domains, network, header and rows are shared strings; many cases change one of them by
// a regex or an added line, so a report that stays the same shows that the change has no effect.
// Most cases go through harness::check_cases, while the test that needs several runs in one
// directory calls run_nsens itself. The expected numbers belong to these weights and rows, so a
// change to either calls for new reports.
const std::string kDomains =
    "dom(x) = R;\n"
    "dom(colour) = {red, green, blue};\n"
    "dom(size) = ZZ;\n"
    "dom(class) = {yes, no} : out;\n";
// Five input units (x, colour's three values, size) and one output unit for
// the two-valued class.
const std::string kNet =
    "mlp = {\n"
    "  units = 5, 2, 1;\n"
    "  weights = {{ 0.7, -1.2, 0.4, 0.9, 0.05, 0.2 },\n"
    "             { -0.3, 0.8, 1.1, -0.6, -0.02, -0.1 }},\n"
    "            {{ 1.5, -2.0, 0.3 }};\n"
    "};\n";
// Kept apart from the header so that other column names, a separate header file or numbered
// columns can be put to the same four rows.
const std::string kRows =
    "0.1 red 3 yes\n2.5 blue -1 no\n-1.25 green 7 yes\n0.75 blue 0 no\n";
const std::string kHeader = "x colour size class\n";
// Built from the two strings above it, which must stay defined first, since globals of one source
// file are initialised in order of definition.
const std::string kTable = kHeader + kRows;

// Each value is a sum over the rows divided by 4. For colour the largest of its three units
// counts, and the name column is as wide as colour, 6 characters.
const std::string kMean =
    "input  sensitivity\n"
    "x      0.0623062\n"
    "colour 0.129758\n"
    "size   0.00433571\n";
// Four times the means, as there are four rows: 4 * 0.129758 = 0.519032.
const std::string kSum =
    "input  sensitivity\n"
    "x      0.249225\n"
    "colour 0.519032\n"
    "size   0.0173428\n";
// Only colour differs from the mean report: x and size have one unit each, and the sum over one
// unit equals its maximum.
const std::string kMeanSumIn =
    "input  sensitivity\n"
    "x      0.0623062\n"
    "colour 0.293589\n"
    "size   0.00433571\n";

// The line breaks on both sides make the match cover a whole line, so a longer message that merely
// contains the text fails.
std::string msg(const std::string& text) { return "\nnsens: " + text + "\n"; }

TEST(AttributeRun, Reports) {
  const std::string net = kDomains + kNet;
  // Cases that expect kMean show what must not matter, such as the place of the target or extra
  // columns: weights follow the order of the inputs alone, and columns are found by name. With two
  // out attributes, flag becomes an input. Its two values take one unit, making 1 + 3 + 1 + 1 = 6,
  // so each hidden unit has one more weight before its last one, and the other values shift too.
  // With one-letter names the name column is 1 wide, and the rows are not padded to the word
  // input.
  harness::check_cases({
      {.name = "header in the table",
       .args = {"net", "data"},
       .files = {{"net", net}, {"data", kTable}},
       .out = kMean},
      {.name = "-n",
       .args = {"-n", "net", "data"},
       .files = {{"net", net}, {"data", kTable}},
       .out = kSum},
      {.name = "-i sums a nominal attribute's units",
       .args = {"-i", "net", "data"},
       .files = {{"net", net}, {"data", kTable}},
       .out = kMeanSumIn},
      {.name = "-s with one output changes nothing",
       .args = {"-s", "net", "data"},
       .files = {{"net", net}, {"data", kTable}},
       .out = kMean},
      {.name = "the word domain",
       .args = {"net", "data"},
       .files = {{"net", std::regex_replace(kDomains, std::regex("dom\\("),
                                            "domain(") +
                             kNet},
                 {"data", kTable}},
       .out = kMean},
      {.name = "target first",
       .args = {"net", "data"},
       .files = {{"net",
                  "dom(class) = {yes, no} : out;\n"
                  "dom(x) = R;\n"
                  "dom(colour) = {red, green, blue};\n"
                  "dom(size) = ZZ;\n" +
                      kNet},
                 {"data", kTable}},
       .out = kMean},
      {.name = "no out attribute: the last is the target",
       .args = {"net", "data"},
       .files = {{"net",
                  std::regex_replace(kDomains, std::regex(" : out"), "") +
                      kNet},
                 {"data", kTable}},
       .out = kMean},
      {.name = "attributes that are neither input nor target are dropped",
       .args = {"net", "data"},
       .files = {{"net", "dom(id) = ZZ : id;\n" + kDomains +
                             "dom(note) = {} : none;\n" + kNet},
                 {"data", kTable}},
       .out = kMean},
      {.name = "columns in another order, one ignored",
       .args = {"net", "data"},
       .files = {{"net", net},
                 {"data",
                  "class junk size x colour\n"
                  "yes 1 3 0.1 red\nno 2 -1 2.5 blue\n"
                  "yes 3 7 -1.25 green\nno 4 0 0.75 blue\n"}},
       .out = kMean},
      {.name = "several out attributes: the first is the target",
       .args = {"net", "data"},
       .files = {{"net",
                  "dom(class) = {yes, no} : out;\n"
                  "dom(x) = R;\n"
                  "dom(colour) = {red, green, blue};\n"
                  "dom(size) = ZZ;\n"
                  "dom(flag) = {a, b} : out;\n"
                  "mlp = {\n"
                  "  units = 6, 2, 1;\n"
                  "  weights = {{ 0.7, -1.2, 0.4, 0.9, 0.05, -0.8, 0.2 },\n"
                  "             { -0.3, 0.8, 1.1, -0.6, -0.02, 0.5, -0.1 }},\n"
                  "            {{ 1.5, -2.0, 0.3 }};\n"
                  "};\n"},
                 {"data",
                  "x colour size flag class\n"
                  "0.1 red 3 a yes\n2.5 blue -1 b no\n"
                  "-1.25 green 7 b yes\n0.75 blue 0 a no\n"}},
       .out = "input  sensitivity\n"
              "x      0.0612084\n"
              "colour 0.127566\n"
              "size   0.00425885\n"
              "flag   0.0824028\n"},
      {.name = "a name that needs quotes widens the column",
       .args = {"net", "data"},
       .files = {{"net", std::regex_replace(kDomains, std::regex("dom\\(x\\)"),
                                            "dom(\"weight/kg\")") +
                             kNet},
                 {"data", "weight/kg colour size class\n" + kRows}},
       .out = "input       sensitivity\n"
              "weight/kg   0.0623062\n"
              "colour      0.129758\n"
              "size        0.00433571\n"},
      {.name = "short names: input is printed whole",
       .args = {"net", "data"},
       .files = {{"net",
                  "dom(a) = R;\ndom(b) = {red, green, blue};\n"
                  "dom(c) = ZZ;\ndom(d) = {yes, no} : out;\n" +
                      kNet},
                 {"data", "a b c d\n" + kRows}},
       .out = "input sensitivity\n"
              "a 0.0623062\n"
              "b 0.129758\n"
              "c 0.00433571\n"},
  });
}

// A network of other activations in attribute mode: a relu hidden layer and
// a softmax output for a three-valued target (three output units). The
// values were computed with PyTorch's autograd in double precision from the
// coded tuples; both the block path and, above 12 digits, the per-input
// loop.
TEST(AttributeRun, ReportsOfOtherActivations) {
  const std::string net =
      "dom(x) = R;\n"
      "dom(colour) = {red, green, blue};\n"
      "dom(size) = ZZ;\n"
      "dom(class) = {a, b, c} : out;\n"
      "mlp = {\n"
      "  units = 5, 3, 3;\n"
      "  activations = relu, softmax;\n"
      "  weights = {{ 0.7, -1.2, 0.4, 0.9, 0.05, 0.2 },\n"
      "             { -0.3, 0.8, 1.1, -0.6, -0.02, -0.1 },\n"
      "             { 0.5, 0.5, -0.5, 0.25, 0.1, 0.3 }},\n"
      "            {{ 1.5, -2.0, 0.3, 0.1 },\n"
      "             { -0.4, 0.6, 1.2, -0.2 },\n"
      "             { 0.8, 0.1, -0.9, 0.05 }};\n"
      "};\n";
  const std::string table =
      "x colour size class\n"
      "0.1 red 3 a\n2.5 blue -1 b\n-1.25 green 7 c\n0.75 blue 0 a\n";
  auto run = [&](std::vector<std::string> flags, std::string out) {
    std::string name = "activations";
    for (const std::string& flag : flags) name += " " + flag;
    flags.insert(flags.end(), {"net", "data"});
    return CliCase{.name = name,
                   .args = flags,
                   .files = {{"net", net}, {"data", table}},
                   .out = "input  sensitivity\n" + out};
  };
  // With -s each value doubles, 0.121931 to 0.243862: the derivatives of the three softmax outputs
  // by one input sum to 0, so the largest in magnitude equals the other two together. With -i only
  // colour changes, being the one input with several units.
  harness::check_cases({
      run({}, "x      0.121931\ncolour 0.24632\nsize   0.0120543\n"),
      run({"-s"}, "x      0.243862\ncolour 0.49264\nsize   0.0241087\n"),
      run({"-i"}, "x      0.121931\ncolour 0.501372\nsize   0.0120543\n"),
      run({"-o13"},
          "x      0.1219308558658\ncolour 0.2463199303432\n"
          "size   0.01205434561603\n"),
      run({"-s", "-o13"},
          "x      0.2438617117315\ncolour 0.4926398606864\n"
          "size   0.02410869123206\n"),
  });
}

TEST(AttributeRun, UnknownValues) {
  const std::string net = kDomains + kNet;
  const std::string table = kTable + ",red,3,yes\n";
  // The incomplete row still counts in the divisor: x falls from 0.0623062 to 0.0623062 * 4 / 5 =
  // 0.049845. With -s its NaN enters the sum of every unit, and since NaN is not greater than the
  // starting 0, each attribute reports 0. The last case gives no report text, only the status.
  harness::check_cases({
      {.name = "an unknown real adds 0 to every maximum",
       .args = {"net", "data"},
       .files = {{"net", net}, {"data", table}},
       .out = "input  sensitivity\n"
              "x      0.049845\n"
              "colour 0.103806\n"
              "size   0.00346857\n"},
      {.name = "with -s the unit sums become NaN, the maximum passes over",
       .args = {"-s", "net", "data"},
       .files = {{"net", net}, {"data", table}},
       .out = "input  sensitivity\nx      0\ncolour 0\nsize   0\n"},
      {.name = "an unknown nominal value is an ordinary all-zero input",
       .args = {"net", "data"},
       .files = {{"net", net}, {"data", kTable + "0.5,,1,yes\n"}},
       .status = 0},
  });
}

TEST(AttributeRun, RealValuesArriveAsFloats) {
  // 0.1 reaches the network as the float nearest 0.1, 0.100000001490116...,
  // so the net input is about 0.0015 instead of 0, and the sensitivity
  // 10^6 o(1 - o) falls visibly below 250000.
  const std::string net =
      "dom(x) = R;\ndom(y) = {a, b} : out;\n"
      "mlp = { units = 1, 1; weights = {{ 1000000, -100000 }}; };\n";
  // The net input is about 0.00149, so o(1 - o) is about 0.25 - (0.00149 / 4)^2 and the result
  // about 250000 - 0.1388. Six digits would round that back to 250000, hence -o12.
  harness::check_cases({
      {.name = "float rounding",
       .args = {"-o12", "net", "data"},
       .files = {{"net", net}, {"data", "x y\n0.1 a\n"}},
       .out = "input sensitivity\nx 249999.861222\n"},
  });
}

TEST(AttributeRun, HeaderFileAndDefaultHeader) {
  harness::TempDir dir;
  dir.write("net", kDomains + kNet);
  dir.write("hdr", kHeader);
  dir.write("data", kRows);
  auto run = harness::run_nsens({"-h", "hdr", "net", "data"},
                                {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kMean);
  std::string lines = harness::progress(run.err);
  // The counts follow from the files: 5 + 2 + 1 = 8 units, 2 * (5 + 1) + (2 + 1) = 15 weights with
  // one extra weight per computing unit, and three inputs plus the target as 3+1.
  EXPECT_EQ(lines,
            "reading net ... [8 unit(s), 15 weight(s)] done [T].\n"
            "reading hdr ... [3+1 attribute(s)] done [T].\n"
            "reading data ... [4 attribute(s), 4 tuple(s)] done [T].\n"
            "writing <stdout> ... [3+1 attribute(s)] done [T].\n");

  // --quiet: the same report, nothing on standard error.
  run = harness::run_nsens({"-h", "hdr", "net", "--quiet", "data"},
                           {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kMean);
  EXPECT_EQ(run.err, "");

  // On a terminal, a table of more than one read buffer shows live updates
  // and ends with the head alone and the final count.
  std::string rows;
  // 5000 copies of 62 bytes make 310000 bytes and 20000 tuples. Repeating all rows equally often
  // leaves each mean unchanged, so the report can still be compared with kMean.
  for (int i = 0; i < 5000; ++i) rows += kRows;
  dir.write("big", rows);
  run =
      harness::run_nsens({"-h", "hdr", "net", "big"},
                         {.cwd = dir.path().string(), .stderr_terminal = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kMean);
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex(R"(\rreading big \.\.\. \d+ record\(s\), )")))
      << run.err;
  // The escape sequence clears the rest of the line, so nothing of a longer live update remains.
  // The match stops at the bracket because the time varies.
  EXPECT_NE(run.err.find("\rreading big ... \x1b[K[4 attribute(s), 20000 "
                         "tuple(s)] done ["),
            std::string::npos)
      << run.err;

  // A header file overrides -d.
  run = harness::run_nsens({"-d", "-hhdr", "net", "data"},
                           {.cwd = dir.path().string()});
  // Had -d won, the columns would be named by number and the run would fail on the missing
  // attribute x.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kMean);

  // Only the names change, to the column numbers that -d supplies; the network and the values in
  // the first four columns are those behind kMean, so the sensitivities are the same.
  const std::string numbered =
      "dom(1) = R;\ndom(2) = {red, green, blue};\ndom(3) = ZZ;\n"
      "dom(4) = {yes, no} : out;\n" +
      kNet;
  harness::check_cases({
      {.name = "-d matches columns by number and ignores the fifth",
       .args = {"-d", "net", "data"},
       .files = {{"net", numbered},
                 {"data",
                  "0.1 red 3 yes 9\n2.5 blue -1 no 9\n"
                  "-1.25 green 7 yes 9\n0.75 blue 0 no 9\n"}},
       .out = "input sensitivity\n"
              "1 0.0623062\n"
              "2 0.129758\n"
              "3 0.00433571\n"},
  });
}

TEST(AttributeRun, Failures) {
  const std::string net = kDomains + kNet;
  // The statuses tell the causes apart: 17 for a missing attribute, 20 for a bad value, 9 for a
  // parse error, 2 for a file that cannot be opened. Positions in messages count from 1:
  // data.tab:3(3) is the third line, the second row after the header, and its third column. The
  // four domain lines put the network at net:5, where 4 inputs are declared but the map has 1 + 3
  // + 1 = 5. With -d the columns go by number, so x is not found.
  harness::check_cases({
      {.name = "a missing attribute column",
       .args = {"net", "data"},
       .files = {{"net", net}, {"data", "x colour class\n0.1 red yes\n"}},
       .status = 17,
       .out = "",
       .err_has = {"missing attribute 'size'"}},
      {.name = "-d with an attribute that names no column number",
       .args = {"-d", "net", "data"},
       .files = {{"net", net}, {"data", kRows}},
       .status = 17,
       .err_has = {"missing attribute 'x'"}},
      {.name = "an empty table",
       .args = {"net", "data"},
       .files = {{"net", net}, {"data", ""}},
       .status = 17,
       .err_has = {"missing attribute"}},
      {.name = "7x in an integer column",
       .args = {"net", "data.tab"},
       .files = {{"net", net},
                 {"data.tab", kHeader + "0.1 red 3 yes\n2.5 blue 7x no\n"}},
       .status = 20,
       .out = "",
       .err_has = {msg("data.tab:3(3): invalid attribute value '7x'")}},
      {.name = "a network with the wrong number of inputs",
       .args = {"net", "data"},
       .files = {{"net", kDomains + "mlp = { units = 4, 1; weights = "
                                    "{{ 1, 2, 3, 4, 5 }}; };\n"},
                 {"data", kTable}},
       .status = 9,
       .err_has = {"\nnet:5: invalid number of inputs",
                   msg("parse error(s) on file net")}},
      {.name = "a broken domain description",
       .args = {"net", "data"},
       .files = {{"net", "dom(x) = Q;\n" + kNet}, {"data", kTable}},
       .status = 9,
       .err_has = {"\nnet:1: invalid attribute domain 'Q'",
                   msg("parse error(s) on file net")}},
      {.name = "header file missing",
       .args = {"-h", "nothere", "net", "data"},
       .files = {{"net", net}, {"data", kTable}},
       .status = 2,
       .err_has = {msg("cannot open file nothere")}},
  });
}

TEST(AttributeRun, AttributesWithoutUnits) {
  // A nominal input without values has no unit; with more input attributes
  // than units the report still has a line for every attribute.
  const std::string net =
      "dom(a) = {};\ndom(b) = {};\ndom(c) = {};\ndom(x) = R;\n"
      "dom(y) = {p, q} : out;\n"
      "mlp = { units = 1, 1; weights = {{ 2, -1 }}; };\n";
  // For x the net input is 2 * 0.5 - 1 = 0, the output 0.5 and the sensitivity 2 * 0.25 = 0.5; the
  // attributes without units print 0. The network's input count must equal the map's even when
  // that is 0, so 2 inputs are refused on the third line, after two domain lines, while units = 0,
  // 1 with its single weight runs and still reports a.
  harness::check_cases({
      {.name = "three empty domains",
       .args = {"net", "data"},
       .files = {{"net", net}, {"data", "a b c x y\nu v w 0.5 p\n"}},
       .out = "input sensitivity\na 0\nb 0\nc 0\nx 0.5\n"},
      {.name = "a map without input units and a network with inputs",
       .args = {"net", "data"},
       .files = {{"net",
                  "dom(a) = {};\ndom(y) = {p, q} : out;\n"
                  "mlp = { units = 2, 1; weights = {{ 1, 1, 0 }}; };\n"},
                 {"data", "a y\nu p\n"}},
       .status = 9,
       .err_has = {"\nnet:3: invalid number of inputs",
                   msg("parse error(s) on file net")}},
      {.name = "a map without input units and a network without inputs",
       .args = {"net", "data"},
       .files = {{"net",
                  "dom(a) = {};\ndom(y) = {p, q} : out;\n"
                  "mlp = { units = 0, 1; weights = {{ 0.5 }}; };\n"},
                 {"data", "a y\nu p\n"}},
       .out = "input sensitivity\na 0\n"},
  });
}

}  // namespace
