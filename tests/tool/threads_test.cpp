// The table pass on worker threads end to end: every thread count and every
// chunk size gives the bytes of one thread (reports at 17 digits, messages,
// statuses), failures are the earliest record's, and a table on a pipe is
// cut as a file is. (Every other end-to-end case runs with -j 1, 2 and 7
// through the harness as well.)
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"

namespace {

// 3 inputs, 2 hidden units, 2 outputs.
const std::string kNet = fixture::kSmallNet;

// Domains for the same network: x, colour (three units), size; class out.
const std::string kAttNet = fixture::kSmallAttNet;

// `records` patterns of three numbers with comment lines, CRLF endings,
// blank runs and a last record without a line end.
std::string pattern_table(int records, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  std::string t = "# a table\n";
  for (int i = 0; i < records; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.9g  %.9g,%.9g", u(gen), u(gen), u(gen));
    t += line;
    if (i + 1 == records) break;
    t += (i % 7 == 3) ? "\r\n" : "\n";
    if (i % 50 == 10) t += "# comment line\n";
  }
  return t;
}

std::string attribute_rows(int records, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  const char* colours[] = {"red", "green", "blue", "purple", "green"};
  std::string t;
  for (int i = 0; i < records; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.6g %s %d %s\n", u(gen),
                  colours[gen() % 5], static_cast<int>(gen() % 21) - 10,
                  gen() % 2 ? "yes" : "no");
    t += line;
  }
  return t;
}

harness::ToolRun run(const std::vector<std::string>& args,
                     const harness::TempDir& dir, bool pipe = false) {
  harness::RunOptions o{.cwd = dir.path().string(), .one_run = true};
  if (pipe) {
    o.stdin_file = (dir.path() / "data").string();
    o.stdin_pipe = true;
  }
  return harness::run_nsens(args, o);
}

using harness::without_times;

// Runs `args` with -j 1 and then with every thread count and chunk size,
// on the file and (with "-" as the table) on a pipe; all must agree.
void expect_same_everywhere(const harness::TempDir& dir,
                            std::vector<std::string> args) {
  const auto base = run(
      [&] {
        std::vector<std::string> a = {"-j", "1"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
      }(),
      dir);
  ASSERT_EQ(base.status, 0) << base.err;
  for (const char* threads : {"1", "2", "3", "7", "16"}) {
    for (const char* chunk : {"1", "37", "600", "100000"}) {
      for (bool pipe : {false, true}) {
        std::vector<std::string> a = {"-j", threads,
                                      std::string("--chunk-size=") + chunk};
        for (const std::string& arg : args)
          a.push_back(pipe && arg == "data" ? "-" : arg);
        SCOPED_TRACE(std::string("-j ") + threads + " chunk " + chunk +
                     (pipe ? " pipe" : " file"));
        const auto r = run(a, dir, pipe);
        EXPECT_EQ(r.status, base.status);
        EXPECT_EQ(r.out, base.out);
        std::string err = without_times(base.err);
        if (pipe) err = std::regex_replace(err, std::regex("data"), "<stdin>");
        EXPECT_EQ(without_times(r.err), err);
      }
    }
  }
}

TEST(Threads, PatternReportsAreTheSameForEveryCut) {
  harness::TempDir dir;
  dir.write("net", kNet);
  dir.write("data", pattern_table(1500, 7));
  expect_same_everywhere(dir, {"-o12", "net", "data"});
  expect_same_everywhere(dir, {"-o12", "-sn", "net", "data"});
  expect_same_everywhere(dir, {"-o12", "--exact", "net", "data"});
  expect_same_everywhere(dir, {"-o17", "--exact", "net", "data"});
}

// The data checks' counts, first positions and values, merged chunk by
// chunk from tallies that each worker reuses: records holding NaN or
// infinite inputs scattered over the table (some chunks hold none, some
// several, at different inputs), counted and left out alike at every cut.
TEST(Threads, DataChecksAreTheSameForEveryCut) {
  harness::TempDir dir;
  dir.write("net", kNet);
  std::string t;
  const char* odd[] = {"nan", "inf", "-inf", "NaN"};
  for (int i = 0; i < 900; ++i) {
    std::string f[3] = {std::to_string(i % 5 - 2), "0.5", std::to_string(i)};
    if (i % 97 == 13) f[i % 3] = odd[i % 4];
    if (i % 211 == 40) f[(i + 1) % 3] = odd[(i + 1) % 4];
    t += f[0] + " " + f[1] + " " + f[2] + "\n";
  }
  dir.write("data", t);
  expect_same_everywhere(dir, {"-o12", "net", "data"});
  expect_same_everywhere(dir, {"-o12", "--skip-unknown", "net", "data"});
}

TEST(Threads, AttributeReportsAreTheSameForEveryCut) {
  harness::TempDir dir;
  dir.write("net", kAttNet);
  const std::string rows = attribute_rows(1200, 11);
  dir.write("data", "x colour size class\n" + rows);
  expect_same_everywhere(dir, {"-o12", "net", "data"});
  expect_same_everywhere(dir, {"-o12", "-i", "net", "data"});
  // Unknown colours (purple) counted, and left out, at every cut.
  expect_same_everywhere(dir, {"-o12", "--skip-unknown", "net", "data"});
  // The first record a tuple (-d), and a header file before the table.
  dir.write("hdr", "x colour size class\n");
  dir.write("numbered", rows);
  dir.write("data", rows);
  expect_same_everywhere(dir, {"-o12", "-h", "hdr", "net", "data"});
  // The same domains named by column numbers.
  std::string numbered = kAttNet;
  for (const auto& [name, number] :
       {std::pair{"x", "1"}, {"colour", "2"}, {"size", "3"}, {"class", "4"}})
    numbered = std::regex_replace(
        numbered, std::regex(std::string("dom\\(") + name + "\\)"),
        std::string("dom(") + number + ")");
  dir.write("net1234", numbered);
  expect_same_everywhere(dir, {"-o12", "-d", "net1234", "data"});
}

// A nominal input with one value has one unit: the first value that enters
// its domain codes as 1, later ones as unknown, in the order of arrival.
TEST(Threads, OneValuedNominalInputKeepsTheOrderOfNewValues) {
  harness::TempDir dir;
  dir.write("net",
            "dom(x) = R;\n"
            "dom(c) = {a};\n"
            "dom(y) = {no, yes} : out;\n"
            "mlp = {\n"
            "  units = 2, 2, 1;\n"
            "  weights = {{ 0.7, -1.2, 0.2 }, { -0.3, 0.8, -0.1 }},\n"
            "            {{ 1.5, -2.0, 0.3 }};\n"
            "};\n");
  // b enters once and codes as 1, c after it codes as unknown: a reader
  // that had not seen b would code c as 1.
  std::string t = "x c y\n";
  for (int i = 0; i < 400; ++i) {
    const char* c = i == 100 ? "b" : i > 100 && i % 3 == 0 ? "c" : "a";
    t += std::to_string(i % 13 * 0.25 - 1) + " " + c + " no\n";
  }
  dir.write("data", t);
  expect_same_everywhere(dir, {"-o12", "net", "data"});
}

// Tables with fewer bytes after their first record than there are threads,
// or none: every thread count and range size gives the run of one thread,
// on the file, on standard input as a file and on a pipe.
TEST(Threads, TablesShorterThanTheThreads) {
  struct Case {
    const char* name;
    const std::string& net;
    std::string table;
  };
  const std::vector<Case> cases = {
      {"one record", kNet, "1 2 3\n"},
      {"one record without a line end", kNet, "1 2 3"},
      {"two records", kNet, "1 2 3\n4 5 6\n"},
      {"a second record without a line end", kNet, "1 2 3\n4 5 6"},
      {"a comment after the first record", kNet, "1 2 3\n# end\n"},
      {"a bad second record", kNet, "1 2 3\n4 x 6\n"},
      {"blank lines only after it", kNet, "1 2 3\n\n \n\n"},
      {"a header only", kAttNet, "x colour size class\n"},
      {"a header and one tuple", kAttNet, "x colour size class\n1 red 2 no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    dir.write("net", c.net);
    dir.write("data", c.table);
    const auto base = run({"-j", "1", "-o12", "net", "data"}, dir);
    for (const char* threads : {"2", "16"}) {
      for (const char* chunk : {"1", "2", "5", "1000"}) {
        for (const char* table : {"data", "-"}) {
          const std::string where =
              table == std::string("data") ? "file" : "stdin";
          for (bool pipe : {false, true}) {
            if (pipe && where == "file") continue;
            SCOPED_TRACE(std::string("-j ") + threads + " chunk " + chunk +
                         " " + where + (pipe ? " pipe" : ""));
            harness::RunOptions o{.cwd = dir.path().string(), .one_run = true};
            if (where == "stdin") {
              o.stdin_file = (dir.path() / "data").string();
              o.stdin_pipe = pipe;
            }
            const auto r = harness::run_nsens(
                {"-j", threads, std::string("--chunk-size=") + chunk, "-o12",
                 "net", table},
                o);
            EXPECT_EQ(r.status, base.status);
            EXPECT_EQ(r.out, base.out);
            std::string err = without_times(base.err);
            if (where == "stdin")
              err = std::regex_replace(err, std::regex("data"), "<stdin>");
            EXPECT_EQ(without_times(r.err), err);
          }
        }
      }
    }
  }
}

struct FailureCase {
  std::string name;
  std::string net;
  std::string table;
  int status;
  std::string message;  // the last line of standard error
};

// The earliest failing record decides, wherever the chunks are cut.
TEST(Threads, FailuresAreTheEarliestRecords) {
  const std::string good = pattern_table(900, 3) + "\n";
  std::string two_bad = good;
  // Record 401 (a comment line before it counts) and a later one.
  auto nth_line = [](const std::string& t, int n) {
    std::size_t pos = 0;
    for (int i = 1; i < n; ++i) pos = t.find('\n', pos) + 1;
    return pos;
  };
  two_bad.insert(nth_line(two_bad, 400), "1 2x 3\n");
  two_bad.insert(nth_line(two_bad, 700), "1 2 3 4\n");
  // The record after the good ones.
  const std::string last =
      std::to_string(std::count(good.begin(), good.end(), '\n') + 1);
  const std::string rows = attribute_rows(600, 5);
  std::string bad_value = "x colour size class\n" + rows;
  bad_value.insert(nth_line(bad_value, 333), "0.5 red 7x yes\n");
  const std::vector<FailureCase> cases = {
      {"a bad number in the middle", kNet, two_bad, 12,
       "nsens: data:400(2): invalid number '2x'"},
      {"a short last record", kNet, good + "1 2\n", 12,
       "nsens: data:" + last + "(2): wrong number of fields (3 expected)"},
      {"a bad last record without a line end", kNet, good + "1 2 x", 12,
       "nsens: data:" + last + "(3): invalid number 'x'"},
      {"an attribute value", kAttNet, bad_value, 20,
       "nsens: data:333(3): invalid attribute value '7x'"},
      {"a short last tuple", kAttNet, "x colour size class\n" + rows + "1 red",
       18, "nsens: data:602(2): wrong number of fields/columns"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    dir.write("net", c.net);
    dir.write("data", c.table);
    for (const char* threads : {"1", "2", "7"}) {
      for (const char* chunk : {"1", "64", "5000", "1048576"}) {
        SCOPED_TRACE(std::string("-j ") + threads + " chunk " + chunk);
        const auto r = run({"-j", threads, std::string("--chunk-size=") + chunk,
                            "net", "data"},
                           dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with("\n" + c.message + "\n")) << r.err;
      }
    }
  }
}

TEST(Threads, OptionValues) {
  harness::check_cases({
      {.name = "-j 0",
       .args = {"-j", "0", "net", "data"},
       .status = 6,
       .err_has = {"\nnsens: invalid number of threads '0'\n"}},
      {.name = "-jx",
       .args = {"-jx", "net", "data"},
       .status = 6,
       .err_has = {"\nnsens: invalid number of threads 'x'\n"}},
      {.name = "--threads=1025",
       .args = {"--threads=1025", "net", "data"},
       .status = 6,
       .err_has = {"\nnsens: invalid number of threads '1025'\n"}},
      {.name = "--chunk-size=0",
       .args = {"--chunk-size=0", "net", "data"},
       .status = 6,
       .err_has = {"\nnsens: invalid chunk size '0'\n"}},
      {.name = "-j last",
       .args = {"net", "data", "-j"},
       .status = 7,
       .err_has = {"\nnsens: missing option argument\n"}},
      {.name = "--threads 4 and -j0004 are accepted",
       .args = {"--threads", "4", "-j0004", "net", "data"},
       .files = {{"net", kNet}, {"data", "0.5 1 -1\n2 0 0.25\n"}},
       .status = 0},
  });
}

}  // namespace
