// Counts past 2^31 and 2^32 records without such a table: tool_main_after
// runs the tool as if billions of records had come ahead of a small table,
// on one thread and on two over one-byte chunks. The progress lines, the
// normalisation, the JSON record count, the positioned messages and the
// warnings show every digit; a count narrowed to 32 bits would print a
// negative count, report the sums instead of the means or find no tuple.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tool/partial.h"
#include "tool/run.h"

namespace {

constexpr std::uint64_t k2To31 = std::uint64_t{1} << 31;
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

// One input of weight 2 into a logistic output: 0.5 at the input 0.
const std::string kOneNet =
    "mlp = {\n"
    "  units = 1, 1;\n"
    "  weights = {{ 2, 0 }};\n"
    "};\n";
const std::string kOneAttNet =
    "dom(x) = R;\n"
    "dom(y) = {a, b} : out;\n" +
    kOneNet;

// The mean of `sum` over `count` records as the report prints it.
std::string mean(double sum, double count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", sum / count);
  return text;
}

struct CountCase {
  std::string name;
  std::uint64_t before;           // records counted ahead of the table
  std::vector<std::string> args;  // after the thread options
  std::string net;                // net.mlp
  std::string table;              // t.tab
  int status;
  std::string out;       // exact standard output
  std::string progress;  // exact standard error after the banner
};

// Runs tool_main_after in `dir` with `args`.
harness::ToolRun run_after(std::uint64_t before,
                           const std::vector<std::string>& args,
                           const harness::TempDir& dir) {
  harness::RunOptions options;
  options.cwd = dir.path().string();
  harness::Argv argv("nsens", args);
  return harness::run_function(
      [&] { return tool_main_after(argv.argc(), argv.argv(), before); },
      options);
}

void check(const CountCase& c) {
  SCOPED_TRACE(c.name);
  harness::TempDir dir;
  dir.write("net.mlp", c.net);
  dir.write("t.tab", c.table);
  const std::vector<std::vector<std::string>> threads = {
      {"-j", "1"}, {"-j", "2", "--chunk-size=1"}};
  for (const auto& j : threads) {
    SCOPED_TRACE(j[0] + " " + j[1]);
    std::vector<std::string> args = j;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const harness::ToolRun run = run_after(c.before, args, dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(harness::progress(run.err), c.progress);
  }
}

const char kNetLine[] =
    "reading net.mlp ... [2 unit(s), 2 weight(s)] done [T].\n";

TEST(Counts, PastTwoToTheThirtyFirstRecords) {
  const std::vector<CountCase> cases = {
      {"patterns: the count and the mean over it",
       k2To31,
       {"net.mlp", "t.tab"},
       kOneNet,
       "0\n0\n0\n0\n0\n",
       0,
       "input sensitivity\n 0 " + mean(2.5, 2147483653.0) + "\n",
       std::string(kNetLine) +
           "reading t.tab ... [2147483653 pattern(s)] done [T].\n"
           "writing <stdout> ... [1 input(s)] done [T].\n"},
      {"patterns: one left out of 2^32",
       k2To32 - 3,
       {"--skip-unknown", "net.mlp", "t.tab"},
       kOneNet,
       "0\nnan\n0\n",
       0,
       "input sensitivity\n 0 " + mean(1.0, 4294967295.0) + "\n",
       std::string(kNetLine) +
           "reading t.tab ... [4294967296 pattern(s)] done [T].\n"
           "nsens: warning: t.tab: 1 of 4294967296 patterns hold a NaN or "
           "infinite value and are left out (input 0 1)\n"
           "writing <stdout> ... [1 input(s)] done [T].\n"},
      {"tuples: 2^32 of them are no empty table",
       k2To32 - 2,
       {"net.mlp", "t.tab"},
       kOneAttNet,
       "x y\n0 a\n0 b\n",
       0,
       "input sensitivity\nx " + mean(1.0, 4294967296.0) + "\n",
       std::string(kNetLine) +
           "reading t.tab ... [2 attribute(s), 4294967296 tuple(s)] done "
           "[T].\n"
           "writing <stdout> ... [1+1 attribute(s)] done [T].\n"},
      {"patterns: a bad field's position",
       k2To32,
       {"net.mlp", "t.tab"},
       kOneNet,
       "0\n0\nx\n",
       12,
       "",
       std::string(kNetLine) +
           "reading t.tab ... \nnsens: t.tab:4294967299(1): invalid number "
           "'x'\n"},
      {"tuples: a bad value's position",
       k2To31,
       {"net.mlp", "t.tab"},
       kOneAttNet,
       "x y\n0 a\n0 a\n? a\n",
       20,
       "",
       std::string(kNetLine) +
           "reading t.tab ... \nnsens: t.tab:2147483652(1): invalid "
           "attribute value '?'\n"},
      {"patterns: --strict at a later record",
       k2To31,
       {"--strict", "net.mlp", "t.tab"},
       kOneNet,
       "0\n0\nnan\n",
       21,
       "",
       std::string(kNetLine) +
           "reading t.tab ... \nnsens: t.tab:2147483651(1): NaN or infinite "
           "value\n"},
  };
  for (const CountCase& c : cases) check(c);
}

TEST(Counts, JsonAndPartialsCarryTheWholeCount) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  harness::TempDir dir;
  dir.write("net.mlp", kOneNet);
  dir.write("t.tab", "0\n0\n0\n0\n0\n");
  harness::ToolRun run =
      run_after(k2To31, {"--quiet", "--format=json", "net.mlp", "t.tab"}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"records\": 2147483653,\n  \"weight\": "
                         "2147483653.0,"),
            std::string::npos)
      << run.out;
  // Two such partials merged: the records of both, the mean over them.
  run = run_after(k2To31,
                  {"--quiet", "--partial", "net.mlp", "t.tab", "p.json"}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  run = harness::run_merge({"--format=json", "p.json", "p.json"},
                           {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"records\": 4294967306,"), std::string::npos)
      << run.out;
  run = harness::run_merge({"p.json", "p.json"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "input sensitivity\n 0 " + mean(5.0, 4294967306.0) + "\n");
}

}  // namespace
