// The report's options on worker threads: over random tables in both modes
// (NaN records, unknown values, --skip-unknown, records counted ahead of
// the table), every option gives at every thread count and chunk size, on
// a file and on a pipe, the bytes of one thread: report, every format, the
// records file, the chart, the partial result, warnings and status; and
// such a run does take more than one worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"
#include "tool/pass_parallel.h"
#include "tool/run.h"

namespace {

// `records` patterns of three values, now and then a NaN or an infinity,
// with a comment line and CRLF endings here and there.
std::string pattern_table(int records, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-3, 3);
  std::string t;
  for (int i = 0; i < records; ++i) {
    for (int j = 0; j < 3; ++j) {
      const auto pick = gen() % 40;
      char field[32];
      std::snprintf(field, sizeof field, "%.9g", u(gen));
      t += pick == 0 ? "nan" : pick == 1 ? "-inf" : field;
      t += j < 2 ? " " : "";
    }
    t += (i % 9 == 4) ? "\r\n" : "\n";
    if (i % 40 == 17) t += "# comment\n";
  }
  return t;
}

// A header and `records` tuples; "purple" is no declared colour.
std::string attribute_table(int records, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-3, 3);
  const char* colours[] = {"red", "green", "blue", "purple", "green", "red"};
  std::string t = "x colour size class\n";
  for (int i = 0; i < records; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.6g %s %d %s\n", u(gen),
                  colours[gen() % 6], static_cast<int>(gen() % 21) - 10,
                  gen() % 2 ? "yes" : "no");
    t += line;
  }
  return t;
}

// The options a run may ask for; "rec" and "chart.svg" are compared too.
const std::vector<std::vector<std::string>> kOptionSets = {
    {"--per-output"},
    {"--stats"},
    {"--ci", "--bootstrap=30", "--seed=9"},
    {"--ci=0.9", "--bootstrap=25", "--shard=3", "--per-output", "--stats"},
    {"--records=rec"},
    {"--records=rec", "--per-output", "--skip-unknown"},
    {"--raw-units", "--stats", "--per-output"},
    {"--chart=chart.svg", "--stats", "--ci", "--bootstrap=10"},
    {"--format=json", "--stats", "--per-output", "--ci", "--bootstrap=10"},
    {"--format=csv", "--per-output", "--skip-unknown", "--raw-units"},
    {"--format=tsv", "--stats", "--exact"},
    {"--skip-unknown", "--stats", "--ci", "--bootstrap=7", "--records=rec"},
#if NSENS_HAVE_JSON
    {"--partial", "--stats", "--per-output", "--ci", "--bootstrap=12"},
#endif
};

struct Outcome {
  int status = 0;
  std::string out, err, records, chart;
};

// Runs tool_main_after (`before` records ahead of the table) in `dir`,
// with the table on a pipe where `pipe` is set ("data" then reads as "-").
Outcome run(const harness::TempDir& dir, std::uint64_t before,
            std::vector<std::string> args, bool pipe) {
  std::remove((dir.path() / "rec").c_str());
  std::remove((dir.path() / "chart.svg").c_str());
  harness::RunOptions options{.cwd = dir.path().string()};
  if (pipe) {
    options.stdin_file = (dir.path() / "data").string();
    options.stdin_pipe = true;
    for (std::string& a : args)
      if (a == "data") a = "-";
  }
  harness::Argv argv("nsens", args);
  const harness::ToolRun r = harness::run_function(
      [&] { return tool_main_after(argv.argc(), argv.argv(), before); },
      options);
  Outcome o{r.status, r.out, harness::without_times(r.err), "", ""};
  if (dir.exists("rec")) o.records = dir.read("rec");
  if (dir.exists("chart.svg")) o.chart = dir.read("chart.svg");
  return o;
}

void expect_same(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.chart, b.chart);
}

// Every option set at -j 1 and on workers with small chunks.
void check_every_option(const harness::TempDir& dir, std::uint64_t before) {
  for (const std::vector<std::string>& set : kOptionSets) {
    std::vector<std::string> args = set;
    args.insert(args.end(), {"net", "data"});
    std::vector<std::string> one = {"-j", "1"};
    one.insert(one.end(), args.begin(), args.end());
    // A table on a pipe is named so in the outputs: one base for each.
    const Outcome file = run(dir, before, one, false);
    const Outcome pipe = run(dir, before, one, true);
    SCOPED_TRACE(args[0] + " " + file.err);
    ASSERT_EQ(file.status, 0);
    ASSERT_EQ(pipe.status, 0);
    struct Variant {
      const char* threads;
      const char* chunk;
      bool pipe;
    };
    for (const Variant& v :
         {Variant{"2", "1", false}, Variant{"7", "61", false},
          Variant{"3", "37", true}, Variant{"7", "200", true},
          Variant{"8", "100000", false}, Variant{"15", "2000", true}}) {
      SCOPED_TRACE(std::string("-j ") + v.threads + " chunk " + v.chunk +
                   (v.pipe ? " pipe" : " file"));
      std::vector<std::string> many = {"-j", v.threads,
                                       std::string("--chunk-size=") + v.chunk};
      many.insert(many.end(), args.begin(), args.end());
      expect_same(run(dir, before, many, v.pipe), v.pipe ? pipe : file);
    }
  }
}

TEST(ThreadsReport, EveryOptionGivesTheBytesOfOneThread) {
  std::mt19937 gen(20261221);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint64_t before = round == 0 ? 0 : 1 + gen() % 1000;
    {
      SCOPED_TRACE("pattern mode");
      harness::TempDir dir;
      dir.write("net", fixture::kSmallNet);
      dir.write("data",
                pattern_table(150 + static_cast<int>(gen() % 300), gen));
      check_every_option(dir, before);
    }
    {
      SCOPED_TRACE("attribute mode");
      harness::TempDir dir;
      dir.write("net", fixture::kSmallAttNet);
      dir.write("data",
                attribute_table(150 + static_cast<int>(gen() % 300), gen));
      check_every_option(dir, before);
    }
  }
}

// A run that a record ends: every thread count gives the status, message
// and records file of one thread, which holds every record before it.
void expect_failure_everywhere(const harness::TempDir& dir,
                               const std::vector<std::string>& args,
                               std::size_t records_before) {
  std::vector<std::string> one = {"-j", "1"};
  one.insert(one.end(), args.begin(), args.end());
  const Outcome base = run(dir, 0, one, false);
  SCOPED_TRACE(args[0] + " " + base.err);
  EXPECT_NE(base.status, 0);
  EXPECT_EQ(static_cast<std::size_t>(
                std::count(base.records.begin(), base.records.end(), '\n')),
            records_before + 1);
  for (const char* chunk : {"1", "61", "1000", "100000"}) {
    SCOPED_TRACE(std::string("chunk ") + chunk);
    std::vector<std::string> many = {"-j", "4",
                                     std::string("--chunk-size=") + chunk};
    many.insert(many.end(), args.begin(), args.end());
    expect_same(run(dir, 0, many, false), base);
  }
}

TEST(ThreadsReport, FailuresKeepTheRecordsBeforeThem) {
  std::mt19937 gen(3);
  harness::TempDir dir;
  dir.write("net", fixture::kSmallNet);
  dir.write("anet", fixture::kSmallAttNet);
  for (int round = 0; round < 3; ++round) {
    // An invalid field, then a NaN that --strict refuses, at a random record.
    std::vector<std::string> rows;
    for (int i = 0; i < 700; ++i) rows.push_back("0.5 -1 2");
    const std::size_t bad = 1 + gen() % 650;
    rows[bad] = "0.5 x 2";
    const std::size_t nan = gen() % bad;
    rows[nan] = "0.5 nan 2";
    std::string table;
    for (const std::string& r : rows) table += r + "\n";
    dir.write("data", table);
    expect_failure_everywhere(dir, {"--records=rec", "net", "data"}, bad);
    expect_failure_everywhere(
        dir, {"--records=rec", "--ci", "--bootstrap=40", "net", "data"}, bad);
    expect_failure_everywhere(
        dir, {"--strict", "--per-output", "--records=rec", "net", "data"}, nan);
    // Attribute mode: a tuple with a field too many.
    std::string tuples = attribute_table(700, gen);
    std::size_t at = 0;
    for (std::size_t line = 0; line <= bad; ++line)
      at = tuples.find('\n', at) + 1;
    tuples.insert(at - 1, " extra");
    dir.write("adata", tuples);
    expect_failure_everywhere(
        dir, {"--stats", "--records=rec", "anet", "adata"}, bad - 1);
  }
}

// The workers a run took, as the pass saw them (printed after the report).
std::string workers_of(const std::vector<std::string>& args,
                       const harness::TempDir& dir) {
  harness::RunOptions options{.cwd = dir.path().string()};
  harness::Argv argv("nsens", args);
  const harness::ToolRun r = harness::run_function(
      [&] {
        (void)pass_workers_last();  // a pass of the parent's counts not
        const int status = tool_main(argv.argc(), argv.argv());
        std::fprintf(stderr, "[workers %d]", pass_workers_last());
        return status;
      },
      options);
  const std::size_t at = r.err.rfind("[workers ");
  return at == std::string::npos ? r.err : r.err.substr(at);
}

TEST(ThreadsReport, OptionsRunOnWorkers) {
  std::mt19937 gen(5);
  harness::TempDir dir;
  dir.write("net", fixture::kSmallNet);
  dir.write("data", pattern_table(400, gen));
  dir.write("anet", fixture::kSmallAttNet);
  dir.write("adata", attribute_table(400, gen));
  for (const std::vector<std::string>& set : kOptionSets) {
    for (const char* mode : {"", "a"}) {
      std::vector<std::string> args = {"-j", "4", "--chunk-size=200"};
      args.insert(args.end(), set.begin(), set.end());
      args.push_back(std::string(mode) + "net");
      args.push_back(std::string(mode) + "data");
      SCOPED_TRACE(set[0] + " " + mode);
      EXPECT_EQ(workers_of(args, dir), "[workers 4]");
    }
  }
}

// A file of a few chunks of the default size is cut into smaller ranges for
// more workers: every worker runs, and the outputs are those of one thread.
TEST(ThreadsReport, AFileOfFewChunksRunsOnEveryWorker) {
  std::mt19937 gen(11);
  harness::TempDir dir;
  dir.write("net", fixture::kSmallNet);
  const std::string table = pattern_table(9000, gen);
  ASSERT_GT(table.size(), std::size_t{256} << 10);
  ASSERT_LT(table.size(), std::size_t{512} << 10);
  dir.write("data", table);
  const std::vector<std::string> args = {"--stats", "-o12", "net", "data"};
  std::vector<std::string> one = {"-j", "1"};
  one.insert(one.end(), args.begin(), args.end());
  const Outcome base = run(dir, 0, one, false);
  ASSERT_EQ(base.status, 0);
  for (const char* workers : {"2", "4", "9"}) {
    SCOPED_TRACE(workers);
    std::vector<std::string> many = {"-j", workers};
    many.insert(many.end(), args.begin(), args.end());
    EXPECT_EQ(workers_of(many, dir), std::string("[workers ") + workers + "]");
    expect_same(run(dir, 0, many, false), base);
  }
}

}  // namespace
