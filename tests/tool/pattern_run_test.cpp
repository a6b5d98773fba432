// Pattern-mode runs end to end: reports, progress lines, messages and exit
// statuses as a script sees them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"

namespace {

using harness::CliCase;

// 3 inputs, 2 hidden units, 2 outputs with ranges [0, 1] and [-1, 1].
const std::string kNet32 = fixture::kSmallNet;
// Three patterns with one column per input, so the means below are the sums divided by 3.
const std::string kTable3 = "0.5 1 -1\n2 0 0.25\n-1 -0.5 3\n";
// The same patterns carrying two target values each.
const std::string kTable5 = "0.5 1 -1 0 1\n2 0 0.25 1 0\n-1 -0.5 3 0 0\n";

// Reports computed independently in double precision.
const std::string kMeanMax =
    "input sensitivity\n 0 0.015168\n 1 0.109599\n 2 0.0430636\n";
// Three times the mean report before rounding: 3 * 0.109599 = 0.328797 for input 1. Input 0 gives
// 0.045504 from the rounded mean but prints 0.0455039, so these values cannot be derived from the
// printed ones.
const std::string kSumMax =
    "input sensitivity\n 0 0.0455039\n 1 0.328797\n 2 0.129191\n";
// Here each pattern contributes the sum over both outputs instead of the larger of the two, so no
// value is below its counterpart in kMeanMax.
const std::string kMeanSum =
    "input sensitivity\n 0 0.0236306\n 1 0.177356\n 2 0.0701381\n";
// Both switches together: summed over outputs and over patterns, three times kMeanSum up to the
// rounding of the printed digits.
const std::string kSumSum =
    "input sensitivity\n 0 0.0708918\n 1 0.532067\n 2 0.210414\n";
// The first pattern of kTable3 alone. With one pattern the mean and the sum agree, so the same
// report serves with and without -n.
const std::string kOnePattern =
    "input sensitivity\n 0 0.00609557\n 1 0.100733\n 2 0.0423995\n";

// One input, two outputs: at input 0 only the first output reacts (0.2),
// at input 1000 only the second (0.4).
const std::string kNetTwoOut =
    "mlp = {\n"
    "  units = 1, 2;\n"
    "  weights = {{ 1, 0 }, { 1, -1000 }};\n"
    "  ranges = [0, 0.8], [0, 1.6];\n"
    "};\n";

// Networks with other activations; their reports computed with PyTorch's
// autograd in double precision.
const std::string kNetTanhSoftmax =
    "mlp = {\n"
    "  units    = 2, 2, 2;\n"
    "  activations = tanh, softmax;\n"
    "  weights  = {{ +0.5, -1, +0.2 },\n"
    "              { +1.5, +0.3, -0.1 }},\n"
    "             {{ +1, -2, +0.5 },\n"
    "              { -0.7, +0.4, +0.1 }};\n"
    "  ranges   = [0, 1], [-1, 1];\n"
    "};\n";
// Two softmax outputs always move by opposite equal amounts d. The ranges have widths 1 and 2, so
// the larger sensitivity is 2d and the sum 3d, which is why the -s reports are 1.5 times the
// others: 1.5 * 0.0881607 = 0.132241.
const std::string kTableTanhSoftmax = "0.5 1\n-2 0.3\n3 -1\n";
const std::string kNetReluSoftplusIdentity =
    "mlp = {\n"
    "  units    = 2, 3, 2, 1;\n"
    "  activations = relu, softplus, identity;\n"
    "  weights  = {{ +0.5, -1, +0.2 },\n"
    "              { +1.5, +0.3, -0.1 },\n"
    "              { -0.4, +0.8, +0.05 }},\n"
    "             {{ +1, -2, +0.3, +0.5 },\n"
    "              { +0.6, +0.2, -1, +0.1 }},\n"
    "             {{ +0.9, -0.8, +0.3 }};\n"
    "  ranges   = [-1, 2];\n"
    "};\n";
// The patterns switch the three relu units differently: off, on, on for the first; off, off, on
// for the second; on, on, off for the third; and all on for the last. For the first pattern, unit
// 0 gets 0.5 * 0.5 - 1 * 1 + 0.2 = -0.55, so it is off.
const std::string kTableReluSoftplusIdentity = "0.5 1\n-2 0.3\n3 -1\n0.1 0.1\n";

// The leading newline ends a progress line that is still open, such as "reading data ... ", when
// the message comes. Both newlines are part of the expected text, so a message with anything
// before or after it on its line does not match.
std::string msg(const std::string& text) { return "\nnsens: " + text + "\n"; }

// Both the block path and, above 12 digits, the per-input loop.
TEST(PatternRun, ReportsOfOtherActivations) {
  harness::check_cases({
      {.name = "tanh and softmax",
       .args = {"net", "data"},
       .files = {{"net", kNetTanhSoftmax}, {"data", kTableTanhSoftmax}},
       .out = "input sensitivity\n 0 0.0881607\n 1 0.163115\n"},
      {.name = "tanh and softmax, -s",
       .args = {"-s", "net", "data"},
       .files = {{"net", kNetTanhSoftmax}, {"data", kTableTanhSoftmax}},
       .out = "input sensitivity\n 0 0.132241\n 1 0.244672\n"},
      {.name = "tanh and softmax, -o13",
       .args = {"-o13", "net", "data"},
       .files = {{"net", kNetTanhSoftmax}, {"data", kTableTanhSoftmax}},
       .out = "input sensitivity\n 0 0.0881607006862\n 1 0.1631148767048\n"},
      {.name = "tanh and softmax, -s -o13",
       .args = {"-s", "-o13", "net", "data"},
       .files = {{"net", kNetTanhSoftmax}, {"data", kTableTanhSoftmax}},
       .out = "input sensitivity\n 0 0.1322410510293\n 1 0.2446723150573\n"},
      {.name = "relu, softplus and identity",
       .args = {"net", "data"},
       .files = {{"net", kNetReluSoftplusIdentity},
                 {"data", kTableReluSoftplusIdentity}},
       .out = "input sensitivity\n 0 2.54982\n 1 0.812052\n"},
      {.name = "relu, softplus and identity, -o13",
       .args = {"-o13", "net", "data"},
       .files = {{"net", kNetReluSoftplusIdentity},
                 {"data", kTableReluSoftplusIdentity}},
       .out = "input sensitivity\n 0 2.549819374813\n 1 0.8120523720272\n"},
      {.name = "an unknown activation",
       .args = {"net", "data"},
       .files = {{"net",
                  "mlp = { units = 1, 1;\n activations = sigmoid;\n"
                  " weights = {{ 1, 0 }}; };\n"},
                 {"data", "1\n"}},
       .status = 9,
       .err_has = {"\nnet:2: unknown activation 'sigmoid'" +
                   msg("parse error(s) on file net")}},
      {.name = "softmax on a hidden layer",
       .args = {"net", "data"},
       .files = {{"net",
                  "mlp = { units = 1, 1, 1;\n"
                  " activations = softmax, tanh;\n"
                  " weights = {{ 1, 0 }}, {{ 1, 0 }}; };\n"},
                 {"data", "1\n"}},
       .status = 9,
       .err_has = {"\nnet:2: softmax on a hidden layer" +
                   msg("parse error(s) on file net")}},
      {.name = "too few activations",
       .args = {"net", "data"},
       .files = {{"net",
                  "mlp = { units = 1, 1, 1;\n activations = tanh;\n"
                  " weights = {{ 1, 0 }}, {{ 1, 0 }}; };\n"},
                 {"data", "1\n"}},
       .status = 9,
       .err_has = {"\nnet:2: invalid number of activations" +
                   msg("parse error(s) on file net")}},
  });
}

// Many cases expect kMeanMax from different spellings of the same three patterns, so a difference
// there points to the reading of the table and not to the computation. Five columns are accepted
// as 3 inputs plus 2 targets, and the targets leave the report unchanged.
TEST(PatternRun, Reports) {
  // The two-pattern cases show that the maximum is taken per pattern, before the mean: (0.2 + 0.4)
  // / 2 = 0.3. Averaging each output first would give 0.1 and 0.2, and a maximum of 0.2. With -o3,
  // 0.109599 rounds to 0.110 and prints as 0.11, since trailing zeros are dropped.
  harness::check_cases({
      {.name = "3 columns, mean of the maxima",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", kTable3}},
       .out = kMeanMax},
      {.name = "5 columns carry targets",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", kTable5}},
       .out = kMeanMax},
      {.name = "-n sums",
       .args = {"-n", "net", "data"},
       .files = {{"net", kNet32}, {"data", kTable3}},
       .out = kSumMax},
      {.name = "-s sums over outputs",
       .args = {"-s", "net", "data"},
       .files = {{"net", kNet32}, {"data", kTable3}},
       .out = kMeanSum},
      {.name = "-sn",
       .args = {"-sn", "net", "data"},
       .files = {{"net", kNet32}, {"data", kTable3}},
       .out = kSumSum},
      {.name = "-i has no effect",
       .args = {"-i", "net", "data"},
       .files = {{"net", kNet32}, {"data", kTable3}},
       .out = kMeanMax},
      {.name = "one pattern",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "0.5 1 -1\n"}},
       .out = kOnePattern},
      {.name = "one pattern, -n",
       .args = {"-n", "net", "data"},
       .files = {{"net", kNet32}, {"data", "0.5 1 -1\n"}},
       .out = kOnePattern},
      {.name = "two patterns: mean",
       .args = {"net", "data"},
       .files = {{"net", kNetTwoOut}, {"data", "0\n1000\n"}},
       .out = "input sensitivity\n 0 0.3\n"},
      {.name = "two patterns: sum",
       .args = {"-n", "net", "data"},
       .files = {{"net", kNetTwoOut}, {"data", "0\n1000\n"}},
       .out = "input sensitivity\n 0 0.6\n"},
      {.name = "-o3",
       .args = {"-o3", "net", "data"},
       .files = {{"net", kNet32}, {"data", kTable3}},
       .out = "input sensitivity\n 0 0.0152\n 1 0.11\n 2 0.0431\n"},
      {.name = "-o 3",
       .args = {"-o", "3", "net", "data"},
       .files = {{"net", kNet32}, {"data", kTable3}},
       .out = "input sensitivity\n 0 0.0152\n 1 0.11\n 2 0.0431\n"},
      {.name = "comments, CRLF and no final newline",
       .args = {"net", "data"},
       .files = {{"net", kNet32},
                 {"data",
                  "# a comment\r\n0.5 1 -1\r\n#x\n2,0,0.25\r\n"
                  "  -1  -0.5 ,3"}},
       .out = kMeanMax},
      {.name = "-r -f -b -C with escapes",
       .args = {"-r;", "-f", "\\t", "-b", "", "-C%", "net", "data"},
       .files = {{"net", kNet32},
                 {"data", "%skip me;0.5\t1\t-1;2\t0\t0.25;-1\t-0.5\t3"}},
       .out = kMeanMax},
      {.name = "-f: the blank is no longer a separator",
       .args = {"-f,", "net", "data"},
       .files = {{"net", kNet32},
                 {"data", "0.5, 1 ,-1\n2,0,0.25\n-1,-0.5,3\n"}},
       .out = kMeanMax},
  });
}

TEST(PatternRun, InputsAndOutputs) {
  harness::TempDir dir;
  dir.write("net", kNet32);
  dir.write("data", kTable3);
  // The runs start inside the directory, so the arguments are bare names and the messages show
  // those names, not the path of the directory.
  harness::RunOptions in_dir{.cwd = dir.path().string()};

  // With a third argument the report goes to that file and standard output must stay empty. The
  // check of the progress line stops at the "[" because the time that follows differs from run to
  // run.
  auto run = harness::run_nsens({"net", "data", "out.txt"}, in_dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.read("out.txt"), kMeanMax);
  EXPECT_NE(run.err.find("writing out.txt ... [3 input(s)] done ["),
            std::string::npos)
      << run.err;

  // As the output "-" means standard output, and the progress line then says <stdout> in place of
  // a file name.
  run = harness::run_nsens({"net", "data", "-"}, in_dir);
  EXPECT_EQ(run.out, kMeanMax);
  EXPECT_NE(run.err.find("writing <stdout> ... "), std::string::npos);

  // A copy, so that in_dir stays without a standard input file and the table run further down
  // starts from it afresh.
  harness::RunOptions net_on_stdin = in_dir;
  net_on_stdin.stdin_file = (dir.path() / "net").string();
  run = harness::run_nsens({"-", "data"}, net_on_stdin);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kMeanMax);
  // The counts follow from the layers 3, 2, 2: 7 units, and with one bias per unit (3 + 1) * 2 +
  // (2 + 1) * 2 = 14 weights.
  EXPECT_NE(run.err.find("reading <stdin> ... [7 unit(s), 14 weight(s)]"),
            std::string::npos)
      << run.err;

  harness::RunOptions table_on_stdin = in_dir;
  table_on_stdin.stdin_file = (dir.path() / "data").string();
  // Here the "-" is the second argument, so the table comes from standard input while the network
  // is still read from its file.
  run = harness::run_nsens({"net", "-"}, table_on_stdin);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kMeanMax);
  EXPECT_NE(run.err.find("reading <stdin> ... [3 pattern(s)]"),
            std::string::npos)
      << run.err;
}

TEST(PatternRun, ProgressLines) {
  harness::TempDir dir;
  dir.write("net", kNet32);
  dir.write("data", kTable3);
  auto run = harness::run_nsens({"net", "data"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The elapsed times are replaced by T, so that the whole text can be compared, including the
  // order: network, table, report.
  std::string lines = harness::progress(run.err);
  EXPECT_EQ(lines,
            "reading net ... [7 unit(s), 14 weight(s)] done [T].\n"
            "reading data ... [3 pattern(s)] done [T].\n"
            "writing <stdout> ... [3 input(s)] done [T].\n");

  // --quiet: the same report, nothing on standard error; after "--" a
  // file may be named like an option.
  dir.write("-n", kTable3);
  // Without the "--", "-n" would be the switch for sums. The mean report expected here shows that
  // it was taken as the table's name, since the switch would give kSumMax.
  run = harness::run_nsens({"--quiet", "net", "--", "-n"},
                           {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kMeanMax);
  EXPECT_EQ(run.err, "");
}

// A table of more than one read buffer (64 KiB): 20000 records of 9 bytes.
std::string big_table() {
  std::string table;
  // The record is 9 bytes with its newline, so the table has 180000 bytes, close to three buffers,
  // and the reading goes through several refills.
  for (int i = 0; i < 20000; ++i) table += "0.5 1 -1\n";
  return table;
}

// On a terminal the table's progress line is live: updates that rewrite the
// line in place (records, MB, rate; percentage and time left for a regular
// file), then the head alone again, followed by the final count as without
// a terminal. --quiet silences it too.
TEST(PatternRun, LiveProgressOnATerminal) {
  harness::TempDir dir;
  dir.write("net", kNet32);
  dir.write("data", big_table());
  const harness::RunOptions on_terminal{.cwd = dir.path().string(),
                                        .stderr_terminal = true};
  auto run = harness::run_nsens({"net", "data"}, on_terminal);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string lines = harness::progress(run.err);
  // Pieces between carriage returns: the head, the updates, the final line.
  std::vector<std::string> pieces;
  // The loop ends after the piece that no carriage return follows: `end` is then npos, the count
  // in substr is cut to the rest of the text, and the wrapped `start` is not used again.
  for (std::size_t start = 0, end = 0; end != std::string::npos;
       start = end + 1) {
    end = lines.find('\r', start);
    pieces.push_back(lines.substr(start, end - start));
  }
  // The head, at least one update and the final line. With fewer pieces the loop over the updates
  // would check nothing and still pass.
  ASSERT_GE(pieces.size(), 3u) << lines;
  // The network's line stands in the first piece because it is written without any carriage
  // return, so only the table's line is live.
  EXPECT_EQ(pieces.front(),
            "reading net ... [7 unit(s), 14 weight(s)] done [T].\n"
            "reading data ... ");
  // The rate and the time left may be missing, but the percentage must be there because the table
  // is a regular file. The escape sequence at the end clears what a longer earlier update left on
  // the line.
  const std::regex update(
      R"(reading data \.\.\. \d+ record\(s\), \d+\.\d MB(, \d+\.\d MB/s)?)"
      R"(, \d+%(, (\d+h)?(\d+m)?\d+[sm] left)?\x1b\[K)");
  // The first and the last piece are left out: they are the head and the final line, which are
  // compared exactly.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
    EXPECT_TRUE(std::regex_match(pieces[i], update)) << pieces[i];
  // The head is written once more and the rest of the line cleared before the count, so nothing of
  // the last update stays visible.
  EXPECT_EQ(pieces.back(),
            "reading data ... \x1b[K[20000 pattern(s)] done [T].\n"
            "writing <stdout> ... [3 input(s)] done [T].\n");

  // Standard error is a terminal here as well, so the empty text shows that --quiet wins over the
  // live line.
  run = harness::run_nsens({"--quiet", "net", "data"}, on_terminal);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");

  // Without a terminal: the progress lines alone, byte for byte.
  run = harness::run_nsens({"net", "data"}, {.cwd = dir.path().string()});
  EXPECT_EQ(harness::progress(run.err),
            "reading net ... [7 unit(s), 14 weight(s)] done [T].\n"
            "reading data ... [20000 pattern(s)] done [T].\n"
            "writing <stdout> ... [3 input(s)] done [T].\n");
}

TEST(PatternRun, Failures) {
  // The exit status tells the kinds apart: 1 for no pattern, 2 for a file that cannot be opened, 9
  // for a bad network, 11 for a first record of the wrong size, 12 for a bad field or a later
  // record of another length. Positions read record(field), both from 1. An empty line is not
  // skipped: it counts as a record with one empty field. Four columns fail because only 3 or 3 + 2
  // fit this network.
  harness::check_cases({
      {.name = "4 columns",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "1 2 3 4\n"}},
       .status = 11,
       .out = "",
       .err_has = {msg("invalid pattern size 4")}},
      {.name = "empty table",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", ""}},
       .status = 1,
       .out = "",
       .err_has = {msg("no pattern in file data")}},
      {.name = "only comments",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "# nothing\n#\n"}},
       .status = 1,
       .err_has = {msg("no pattern in file data")}},
      {.name = "not a number inside a record",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "0 0 0\n1 1.5x 3\n"}},
       .status = 12,
       .out = "",
       .err_has = {msg("data:2(2): invalid number '1.5x'")}},
      {.name = "not a number ending a record",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "1 2 3x\n"}},
       .status = 12,
       .err_has = {msg("data:1(3): invalid number '3x'")}},
      {.name = "a header line",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "a b c\n1 2 3\n"}},
       .status = 12,
       .err_has = {msg("data:1(1): invalid number 'a'")}},
      {.name = "too few fields later",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "1 2 3\n4 5\n"}},
       .status = 12,
       .err_has = {msg("data:2(2): wrong number of fields (3 expected)")}},
      {.name = "too many fields later",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "1 2 3\n4 5 6 7\n"}},
       .status = 12,
       .err_has = {msg("data:2(4): wrong number of fields (3 expected)")}},
      {.name = "an empty line",
       .args = {"net", "data"},
       .files = {{"net", kNet32}, {"data", "1 2 3\n\n4 5 6\n"}},
       .status = 12,
       .err_has = {msg("data:2(1): invalid number ''")}},
      {.name = "a field cut at 1024 characters",
       .args = {"net", "data"},
       .files = {{"net", kNet32},
                 {"data", "1 2 " + std::string(1030, '1') + "\n"}},
       .status = 12,
       .err_has = {"data:1(3): invalid number '1111"}},
      {.name = "table missing",
       .args = {"net", "nothere"},
       .files = {{"net", kNet32}},
       .status = 2,
       .err_has = {msg("cannot open file nothere")}},
      {.name = "network missing",
       .args = {"nothere", "data"},
       .files = {{"data", kTable3}},
       .status = 2,
       .err_has = {msg("cannot open file nothere")}},
      {.name = "garbage after the network",
       .args = {"net", "data"},
       .files = {{"net", kNet32 + "x\n"}, {"data", kTable3}},
       .status = 9,
       .err_has = {"\nnet:9: garbage at end of file",
                   msg("parse error(s) on file net")}},
      {.name = "network starting with a number",
       .args = {"net", "data"},
       .files = {{"net", "12 mlp\n"}, {"data", kTable3}},
       .status = 9,
       .err_has = {msg("parse error(s) on file net")}},
      {.name = "empty network file",
       .args = {"net", "data"},
       .files = {{"net", ""}, {"data", kTable3}},
       .status = 9,
       .err_has = {msg("parse error(s) on file net")}},
      {.name = "a broken network",
       .args = {"net", "data"},
       .files = {{"net", "mlp = { units = 3; };\n"}, {"data", kTable3}},
       .status = 9,
       .err_has = {"\nnet:1: invalid number of layers",
                   msg("parse error(s) on file net")}},
  });
}

// The output file is opened only once the table has been read, so a bad output name shows up after
// the table's finished progress line.
TEST(PatternRun, BadOutputFailsOnlyAfterTheTable) {
  harness::TempDir dir;
  dir.write("net", kNet32);
  dir.write("data", kTable3);
  auto run = harness::run_nsens({"net", "data", "nodir/out.txt"},
                                {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  size_t table_line = run.err.find("reading data ... [3 pattern(s)] done");
  size_t message = run.err.find(msg("cannot open file nodir/out.txt"));
  // Both must be found before they are compared: npos is the largest size_t, so a missing message
  // would satisfy the comparison below.
  ASSERT_NE(table_line, std::string::npos) << run.err;
  ASSERT_NE(message, std::string::npos) << run.err;
  EXPECT_LT(table_line, message);
}

TEST(PatternRun, WriteErrorIsAFailedRun) {
  harness::TempDir dir;
  dir.write("net", kNet32);
  dir.write("data", kTable3);
  // On Linux /dev/full can be opened but refuses every write for lack of space, so the run gets
  // past the opening. A report this short can sit in a buffer until it is flushed, so the error
  // may appear only then.
  auto run = harness::run_nsens({"net", "data", "/dev/full"},
                                {.cwd = dir.path().string()});
  // Status 4 sets a failed write apart from a file that could not be opened, which gives 2.
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find(msg("write error on file /dev/full")),
            std::string::npos)
      << run.err;

  // The tool starts with its standard output closed. The report has nowhere to go, and the run
  // must fail instead of ending with status 0.
  run = harness::run_nsens({"net", "data"},
                           {.cwd = dir.path().string(), .close_stdout = true});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find(msg("write error on file <stdout>")),
            std::string::npos)
      << run.err;
}

}  // namespace
