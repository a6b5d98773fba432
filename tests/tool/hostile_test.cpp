// Hostile input end to end: binary garbage, null bytes, huge lines, fields
// and networks, directories and unreadable files. Each run must end with
// the exact status and messages a script expects, never with a crash or a
// success, and what the files hold reaches the terminal only escaped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace {

// 3 inputs, 2 hidden units, 2 outputs.
const std::string kHead = "mlp = {\n  units    = 3, 2, 2;\n";
// Each row holds one unit's incoming weights and then its bias: two hidden units with 3 + 1 values
// and two outputs with 2 + 1 give 8 + 6 = 14, the weight count in the progress line.
const std::string kWeights =
    "  weights  = {{ +0.5, -1.25, +0.75, +0.1 },\n"
    "              { +1, +2, -0.5, -0.3 }},\n"
    "             {{ +0.8, -1.1, +0.2 },\n"
    "              { -0.6, +0.9, -0.4 }};\n";
const std::string kNet =
    kHead + kWeights + "  ranges   = [0, 1], [-1, 1];\n};\n";
// Three records of three values each: the inputs alone, without the two target values, which is
// one of the two record sizes this network accepts.
const std::string kTable = "0.5 1 -1\n2 0 0.25\n-1 -0.5 3\n";
// The exact report for kTable on kNet. It depends on every weight and every record, so a change to
// either constant needs new numbers here.
const std::string kReport =
    "input sensitivity\n 0 0.015168\n 1 0.109599\n 2 0.0430636\n";

using harness::progress;

// No line break at the end: the tool leaves the progress line open while it reads, and an error
// message then has to begin with its own line break.
const std::string kNetLine = "reading net ... ";
const std::string kNetRead = kNetLine + "[7 unit(s), 14 weight(s)] done [T].\n";
// The expected error output when the network is rejected. The caller passes the located messages
// with their leading line break; the closing summary line is added here.
std::string parse_failed(const std::string& messages) {
  return kNetLine + messages + "\nnsens: parse error(s) on file net\n";
}
// The note after "invalid pattern size %d" for this network.
const std::string kSizeNote =
    "nsens: note: the network has 3 inputs and 2 outputs: a pattern holds 3 "
    "or 5 values\n";
// The expected error output when the network was read but the table was rejected. The message goes
// in without the program name or line breaks, which are added here.
std::string table_failed(const std::string& message) {
  return kNetRead + "reading data ... \nnsens: " + message + "\n";
}

// The cases name the members they set; the others keep their defaults. A failing case that leaves
// out `out` therefore still demands an empty standard output, so a partial report would be
// noticed.
struct Case {
  std::string name;
  // The content is a std::string and not a C string, so null bytes in it reach the file.
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  // Folders are created after the files, so a case must not use one name for both.
  std::vector<std::string> folders;  // created in the working folder
  int status;
  std::string err;  // exact, after the banner, times as [T]
  std::string out;  // exact standard output
  // Two arguments send the report to standard output; a case that names an output file passes a
  // third.
  std::vector<std::string> args = {"net", "data"};
};

// Runs every case in a folder of its own, so no file or folder of one case can affect the next.
// The expectations do not stop the loop, and the trace names the case that failed.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    for (const auto& folder : c.folders)
      std::filesystem::create_directory(dir.path() / folder);
    harness::ToolRun run =
        harness::run_nsens(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status);
    // The times in the progress lines differ from run to run; progress() reduces the text to the
    // form that the expected strings are written in.
    EXPECT_EQ(progress(run.err), c.err);
    EXPECT_EQ(run.out, c.out);
  }
}

// A position such as data:2(2) is the line and the field within it, both counted from 1. Control
// bytes are expected as escapes (\x00, \a, \b, \x1b), while the bytes 0xff and 0xfe in the third
// case come through as they are. Strings with an inner null byte need the explicit length, since a
// plain literal would end at that byte.
TEST(Hostile, GarbageAndNullBytesInTheTable) {
  check({
      {.name = "a null byte inside a number",
       .files = {{"net", kNet},
                 {"data", std::string("0.5 1 -1\n2 0\0 1\n", 17)}},
       .status = 12,
       .err = table_failed("data:2(2): invalid number '0\\x00'")},
      {.name = "nothing but null bytes",
       .files = {{"net", kNet}, {"data", std::string(4, '\0')}},
       .status = 12,
       .err = table_failed("data:1(1): invalid number '\\x00\\x00\\x00\\x00'")},
      {.name = "terminal controls and high bytes",
       .files = {{"net", kNet},
                 {"data", "\x1b]0;owned\x07\x1b[2J\xff\xfe\r\n"}},
       .status = 12,
       .err = table_failed(
           "data:1(1): invalid number '\\x1b]0;owned\\a\\x1b[2J\xff\xfe'")},
      {.name = "a backspace hides nothing",
       .files = {{"net", kNet}, {"data", "1 2 3\n4 5x\b\b 6\n"}},
       .status = 12,
       .err = table_failed("data:2(2): invalid number '5x\\b\\b'")},
  });
}

// The scanner reports the first byte it cannot use, once as text and once as a number, and the run
// ends with status 9. In the binary file the literal is split after \x7f because E is a
// hexadecimal digit and would be read as part of the escape. In the last case both the raw control
// bytes and the \r written as an escape in the file are shown escaped.
TEST(Hostile, GarbageAndNullBytesInTheNetwork) {
  check({
      {.name = "a null byte between tokens",
       .files = {{"net", std::string("mlp = {\0 units", 14)}, {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:1: invalid character '\\x00' (0x00)")},
      {.name = "an escape sequence among the weights",
       .files = {{"net", kHead + "  weights = {{ \x1b[31m"}, {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:3: invalid character '\\x1b' (0x1b)")},
      {.name = "a binary file",
       .files = {{"net", std::string("\x7f"
                                     "ELF\x02\x01\x01\0\0\0",
                                     10)},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:1: invalid character '\\x7f' (0x7f)")},
      {.name = "a high byte",
       .files = {{"net", kHead + "\xe2\x80\xae"}, {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:3: invalid character '\\xe2' (0xe2)")},
      {.name = "controls in a quoted string",
       .files = {{"net", kHead + "  weights = {{ \"\x1b]0;owned\x07\\r\" "},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed(
           "\nnet:3: number expected instead of '\\x1b]0;owned\\a\\r'")},
  });
}

TEST(Hostile, HugeLinesAndFields) {
  // The text repeats "0.5 " of 4 bytes. 50 << 20 is 52428800, a multiple of 4, so the line holds
  // exactly 13107200 values, the size() / 4 that the first message expects. The trailing blank
  // adds no field.
  const std::string line50mb = [] {
    std::string s;
    s.reserve(50 << 20);
    while (s.size() < (50u << 20)) s += "0.5 ";
    return s;
  }();
  // The table reader and the network scanner treat such a field differently: the table's message
  // quotes its first 1024 digits, while the network stops with a buffer overflow message. A long
  // comment fills no such buffer, so that run succeeds with the usual report.
  const std::string digits(5000, '7');
  check({
      {.name = "a table of one 50 MB line",
       .files = {{"net", kNet}, {"data", line50mb}},
       .status = 11,
       .err = kNetRead + "reading data ... \nnsens: invalid pattern size " +
              std::to_string(line50mb.size() / 4) + "\n" + kSizeNote},
      {.name = "a 50 MB comment line in the network",
       .files = {{"net", kHead + "// " + line50mb + "\n" + kWeights +
                             "  ranges   = [0, 1], [-1, 1];\n};\n"},
                 {"data", kTable}},
       .status = 0,
       .err = kNetRead + "reading data ... [3 pattern(s)] done [T].\n"
                         "writing <stdout> ... [3 input(s)] done [T].\n",
       .out = kReport},
      {.name = "a 50 MB name in the network",
       .files = {{"net", kHead + std::string(50 << 20, 'w')}, {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:3: scan buffer overflow")},
      {.name = "a table field of 5000 digits",
       .files = {{"net", kNet}, {"data", "1 2 " + digits + "\n"}},
       .status = 12,
       .err = table_failed("data:1(3): invalid number '" +
                           digits.substr(0, 1024) + "'")},
      {.name = "a weight of 5000 digits",
       .files = {{"net", kHead + "  weights = {{ " + digits + " }}"},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:3: scan buffer overflow")},
  });
}

// A network of 100 000 inputs reads a table of 100 000 columns; only the
// last input has a weight, 1: its sensitivity is 0.25 at a zero input.
TEST(Hostile, HundredThousandColumns) {
  constexpr int kColumns = 100000;
  std::string net =
      "mlp = { units = " + std::to_string(kColumns) + ", 1; weights = {{";
  std::string row, report = "input sensitivity\n";
  for (int j = 0; j < kColumns; ++j) {
    // The last input gets weight 1 and is followed by the bias 0, so the output unit has 100000 +
    // 1 weights, the count in the progress line.
    net += j + 1 < kColumns ? "0, " : "1, 0";
    row += j + 1 < kColumns ? "0 " : "0\n";
    char line[32];
    // The index is padded to two places, as in the short reports (" 0"), and simply grows wider
    // from 100 on. The 0.25 is the slope of the logistic function at 0, 0.5 * (1 - 0.5), times the
    // weight 1.
    std::snprintf(line, sizeof line, "%2d %s\n", j,
                  j + 1 < kColumns ? "0" : "0.25");
    report += line;
  }
  net += "}}; };\n";
  check({
      {.name = "as many columns as inputs",
       .files = {{"net", net}, {"data", row + row}},
       .status = 0,
       .err = "reading net ... [100001 unit(s), 100001 weight(s)] done [T].\n"
              "reading data ... [2 pattern(s)] done [T].\n"
              "writing <stdout> ... [100000 input(s)] done [T].\n",
       .out = report},
      {.name = "against three inputs",
       .files = {{"net", kNet}, {"data", row}},
       .status = 11,
       .err = kNetRead + "reading data ... \nnsens: invalid pattern size " +
              std::to_string(kColumns) + "\n" + kSizeNote},
  });
}

// 1e999 is beyond the range of a double. 65536 inputs feeding 65536 units need 65537 * 65536 =
// 4295032832 weights, more than an int holds. 21000 * 21001 = 441021000 weights still fit an int,
// but their storage at 8 bytes each would not. 2147483648 is one more than the largest 32-bit int.
// The line breaks inside the unit lists show which of two equal numbers is rejected: the second,
// where the product becomes too large.
TEST(Hostile, NumbersOutOfRange) {
  check({
      {.name = "a weight of 1e999",
       .files = {{"net", kHead + "  weights  = {{ 1e999, 1, 1, 1 }"},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:3: invalid number '1e999'")},
      {.name = "a scale of -1e999",
       .files = {{"net", kHead + "  scales = [0, -1e999], [0, 1], [0, 1];\n" +
                             kWeights + "};\n"},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:3: invalid number '-1e999'")},
      {.name = "weights beyond int",
       .files = {{"net", "mlp = {\n  units = 65536,\n  65536, 1;"},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:3: invalid number '65536'")},
      {.name = "storage beyond int",
       .files = {{"net", "mlp = { units = 21000,\n21000; };"},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:2: invalid number '21000'")},
      {.name = "a size beyond int",
       .files = {{"net", "mlp = { units = 2147483648, 1; };"},
                 {"data", kTable}},
       .status = 9,
       .err = parse_failed("\nnet:1: invalid number '2147483648'")},
  });
}

// Attribute mode: a real input x and a nominal target c of two values.
const std::string kDomains = "dom(x) = IR; dom(c) = {a, b};\n";
// One input unit for x, and one output unit for c although c has two values. The weight and the
// bias make the two weights of the progress line.
const std::string kAttNet =
    kDomains + "mlp = { units = 1, 1; weights = {{ 1, 0 }}; };\n";
const std::string kAttNetRead =
    kNetLine + "[2 unit(s), 2 weight(s)] done [T].\n";

// The statuses tell the failures apart: 20 for a bad value, 16 for a repeated column, 17 for a
// missing one, 9 for the network file. In the repeated column case the network spells the name
// with an escape inside quotes and the table holds the raw backspace byte; both denote the same
// name, so the third column is a duplicate.
TEST(Hostile, GarbageAndNullBytesInAttributeTables) {
  check({
      {.name = "a null byte after a value",
       .files = {{"net", kAttNet}, {"data", std::string("x c\n1\0 a\n", 10)}},
       .status = 20,
       .err = kAttNetRead + "reading data ... \nnsens: data:2(1): invalid "
                            "attribute value '1\\x00'\n"},
      {.name = "terminal controls in a value",
       .files = {{"net", kAttNet}, {"data", "x c\n\x1b]0;owned\x07 a\n"}},
       .status = 20,
       .err = kAttNetRead + "reading data ... \nnsens: data:2(1): invalid "
                            "attribute value '\\x1b]0;owned\\a'\n"},
      {.name = "a repeated column with a control character",
       .files = {{"net",
                  "dom(\"x\\b\") = IR; dom(c) = {a, b};\n"
                  "mlp = { units = 1, 1; weights = {{ 1, 0 }}; };\n"},
                 {"data", "x\b c x\b\n"}},
       .status = 16,
       .err = kAttNetRead + "reading data ... \nnsens: data:1(3): duplicate "
                            "attribute 'x\\b'\n"},
      {.name = "a missing attribute named with controls",
       .files = {{"net",
                  "dom(\"\\x1b[2J\") = IR; dom(c) = {a, b};\n"
                  "mlp = { units = 1, 1; weights = {{ 1, 0 }}; };\n"},
                 {"data", "c\na\n"}},
       .status = 17,
       .err = kAttNetRead + "reading data ... \nnsens: data:1(1): missing "
                            "attribute '\\x1b[2J'\n"},
      {.name = "controls in a domain description",
       .files = {{"net", "dom(x) = {a, \"\x1b[1m\", \"\x1b[1m\"};\n"},
                 {"data", "x\na\n"}},
       .status = 9,
       .err = parse_failed("\nnet:1: duplicate attribute value '\\x1b[1m'")},
  });
}

// A folder as input is reported as a read error and not as a failure to open, with status 9 for
// the network and 3 for the table. An output path is opened after both inputs were read, so the
// two progress lines come first, then status 2 and the system's reason. "net/out" fails because
// net is a regular file.
TEST(Hostile, FoldersAndPaths) {
  check({
      {.name = "a folder as the network",
       .files = {{"data", kTable}},
       .folders = {"net"},
       .status = 9,
       .err = parse_failed("\nread error on file net")},
      {.name = "a folder as the table",
       .files = {{"net", kNet}},
       .folders = {"data"},
       .status = 3,
       .err = table_failed("read error on file data")},
      {.name = "the output below a file",
       .files = {{"net", kNet}, {"data", kTable}},
       .status = 2,
       .err = kNetRead + "reading data ... [3 pattern(s)] done [T].\n"
                         "\nnsens: cannot open file net/out\n"
                         "nsens: note: Not a directory\n",
       .args = {"net", "data", "net/out"}},
      {.name = "a folder as the output",
       .files = {{"net", kNet}, {"data", kTable}},
       .folders = {"out"},
       .status = 2,
       .err = kNetRead + "reading data ... [3 pattern(s)] done [T].\n"
                         "\nnsens: cannot open file out\n"
                         "nsens: note: Is a directory\n",
       .args = {"net", "data", "out"}},
  });
}

// This test sets up its own folder because a Case cannot describe file permissions. The superuser
// ignores the mode bits, so the runs would succeed and the test is skipped for root.
TEST(Hostile, UnreadableFiles) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  harness::TempDir dir;
  dir.write("net", kNet);
  dir.write("data", kTable);
  const std::string cwd = dir.path().string();
  // The table is locked first, while the network is still readable: the network's progress line
  // must appear before the error.
  ASSERT_EQ(chmod((dir.path() / "data").c_str(), 0), 0);
  harness::ToolRun run = harness::run_nsens({"net", "data"}, {.cwd = cwd});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(progress(run.err), kNetRead +
                                   "\nnsens: cannot open file data\n"
                                   "nsens: note: Permission denied\n");
  // With both files locked the network is the one reported, since it is opened first, and no
  // progress line precedes the message.
  ASSERT_EQ(chmod((dir.path() / "net").c_str(), 0), 0);
  run = harness::run_nsens({"net", "data"}, {.cwd = cwd});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(progress(run.err),
            "\nnsens: cannot open file net\n"
            "nsens: note: Permission denied\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
