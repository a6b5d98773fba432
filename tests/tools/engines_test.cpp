// Many machines through existing engines, end to end: GNU parallel cuts a
// table on a pipe into blocks, runs nsens --partial on each and nsens-merge
// adds the partials; tools/nsens_dask.py does the same with Dask's
// partitions on a local cluster of two workers. Every such run must give the
// report of a single run over the whole table, and a failing block must fail
// the whole. The tests skip (and say so) when the engine is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"
#include "tool/partial.h"

namespace {

// 3 inputs, 2 hidden units, 2 outputs.
constexpr const char* kNet = fixture::kSmallNet;

// Two numeric attributes and a nominal one (3 units) whose first value holds
// a newline, a numeric target.
const char kAttNet[] =
    "dom(x) = R : in;\ndom(y) = R : in;\n"
    "dom(c) = { \"p\\nq\", r, s } : in;\ndom(t) = R : out;\n"
    "mlp = {\n  units = 5, 2, 1;\n"
    "  weights = {{ 0.5, -1.25, 0.75, 0.3, -0.2, 0.1 },\n"
    "             { 1, 2, -0.5, 0.2, 0.4, -0.3 }},\n"
    "            {{ 0.8, -1.1, 0.2 }};\n};\n";

// `records` patterns of 3 numbers, each ended by `end`, the numbers parted
// by `sep`; with `comments` a comment line every 997 records.
std::string patterns(int records, const std::string& sep = " ",
                     const std::string& end = "\n", bool comments = false) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-3, 3);
  std::string t;
  for (int i = 0; i < records; ++i) {
    if (comments && i % 997 == 0) t += "# block " + std::to_string(i) + "\n";
    char line[128];
    std::snprintf(line, sizeof line, "%.9g%s%.9g%s%.9g%s", u(gen), sep.c_str(),
                  u(gen), sep.c_str(), u(gen), end.c_str());
    t += line;
  }
  return t;
}

// An attribute table with a header line: blank-separated, or as CSV with
// the value "p\nq" quoted.
std::string tuples(int records, bool csv) {
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> u(-3, 3);
  const char* sep = csv ? "," : " ";
  const char* values[] = {csv ? "\"p\nq\"" : "s", "r", "s"};
  std::string t = std::string("x") + sep + "y" + sep + "c" + sep + "t\n";
  for (int i = 0; i < records; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%.9g%s%.9g%s%s%s%.3g\n", u(gen), sep,
                  u(gen), sep, values[gen() % 3], sep, u(gen));
    t += line;
  }
  return t;
}

struct Shell {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `command` with bash -o pipefail in `dir` (standard input: nothing).
Shell shell(const harness::TempDir& dir, const std::string& command) {
  dir.write("command.sh", "set -o pipefail\n" + command + "\n");
  const std::string full = "cd '" + dir.path().string() +
                           "' && bash command.sh 2>stderr.txt </dev/null";
  Shell r;
  std::FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int w = pclose(pipe);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128;
  r.err = dir.read("stderr.txt");
  return r;
}

bool have(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The report of one run of nsens over a whole table.
std::string single(const harness::TempDir& dir,
                   const std::vector<std::string>& args) {
  const auto run =
      harness::run_nsens(args, {.cwd = dir.path().string(), .one_run = true});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

const std::string kNsens = NSENS_EXE;
const std::string kMerge = NSENS_MERGE_EXE;

class GnuParallel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
    if (!have("parallel --version"))
      GTEST_SKIP() << "GNU parallel is not installed (Debian: parallel)";
  }

  // parallel OPTIONS with every nsens argument quoted (-q), each block's
  // partial in job order (-k); parallel's status is the number of failed
  // jobs.
  Shell run(const std::string& options, const std::string& nsens_args,
            const std::string& table, bool merge = true) {
    return shell(dir_, "parallel --will-cite -q --pipe -k " + options + " " +
                           kNsens + " --quiet --partial --shard={#} " +
                           nsens_args + " - < " + table +
                           (merge ? " | " + kMerge + " -" : ""));
  }

  harness::TempDir dir_;
};

TEST_F(GnuParallel, BlocksOfAPatternTableGiveTheSingleRun) {
  dir_.write("net", kNet);
  dir_.write("data", patterns(20000, " ", "\n", true));
  const Shell partials = run("--block 32k", "net", "data", false);
  ASSERT_EQ(partials.status, 0) << partials.err;
  EXPECT_GE(std::count(partials.out.begin(), partials.out.end(), '\n'), 10);
  const Shell merged = run("--block 32k", "net", "data");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, single(dir_, {"net", "data"}));
  // -o digits and -s travel through the partials.
  const Shell digits = run("--block 32k", "-s -o9 net", "data");
  EXPECT_EQ(digits.status, 0) << digits.err;
  EXPECT_EQ(digits.out, single(dir_, {"-s", "-o9", "net", "data"}));
}

TEST_F(GnuParallel, AttributeHeaderGoesBeforeEveryBlock) {
  dir_.write("att", kAttNet);
  dir_.write("adata", tuples(6000, false));
  const std::string expected = single(dir_, {"-s", "att", "adata"});
  const Shell merged = run("--header 1 --block 16k", "-s att", "adata");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, expected);
  // Without the header the second block's first tuple is read as its
  // header: that job fails, and so does the pipeline.
  const Shell headless = run("--block 16k", "-s att", "adata");
  EXPECT_NE(headless.status, 0);
  EXPECT_NE(headless.err.find("missing attribute"), std::string::npos)
      << headless.err;
}

TEST_F(GnuParallel, RecordEndOtherThanNewline) {
  // Records end with ';', their fields are parted by newlines: only
  // --recend ';' cuts between records.
  dir_.write("net", kNet);
  dir_.write("semi", patterns(6000, "\n", ";"));
  const std::string expected = single(dir_, {"-r;", "-f\\n", "net", "semi"});
  const Shell merged =
      run("--recend ';' --block 8k", "'-r;' '-f\\n' net", "semi");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, expected);
  const Shell lines = run("--block 8k", "'-r;' '-f\\n' net", "semi");
  EXPECT_NE(lines.status, 0);
  EXPECT_NE(lines.err.find("invalid pattern size"), std::string::npos)
      << lines.err;
}

TEST_F(GnuParallel, FailingBlockFailsThePipeline) {
  // A bad number in the middle of the table: its job ends with nsens's
  // message, parallel fails, and with pipefail so does the whole command.
  dir_.write("net", kNet);
  std::string table = patterns(20000);
  const std::size_t middle = table.find('\n', table.size() / 2) + 1;
  table.insert(middle, "1 2 x3\n");
  dir_.write("bad", table);
  const Shell merged = run("--block 32k", "net", "bad");
  EXPECT_NE(merged.status, 0);
  EXPECT_NE(merged.err.find("invalid number 'x3'"), std::string::npos)
      << merged.err;
}

TEST_F(GnuParallel, QuotedNewlinesOfACsvTable) {
  if (!have("perl -MText::CSV -e 1"))
    GTEST_SKIP() << "Perl's Text::CSV is not installed (Debian: "
                    "libtext-csv-perl), which parallel --csv needs";
  dir_.write("att", kAttNet);
  dir_.write("q.csv", tuples(6000, true));
  const std::string expected = single(dir_, {"--csv", "att", "q.csv"});
  const Shell merged = run("--csv --header 1 --block 4k", "--csv att", "q.csv");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, expected);
  // Cut at any newline, some block starts inside quotes.
  const Shell lines = run("--header 1 --block 4k", "--csv att", "q.csv");
  EXPECT_TRUE(lines.status != 0 || lines.out != expected);
}

TEST_F(GnuParallel, ManyMachinesCommandLine) {
  // The command of many machines, with this machine as both of them
  // (":" is the local login): 2 jobs at a time on each, the network copied
  // to each by --basefile.
  dir_.write("net", kNet);
  dir_.write("data", patterns(20000));
  const Shell merged =
      run("--block 32k -S 2/:,2/: --basefile net", "-j 1 net", "data");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, single(dir_, {"net", "data"}));
}

class Dask : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
    if (!have("/usr/bin/python3 -c 'import dask.distributed'"))
      GTEST_SKIP() << "Dask distributed is not installed for /usr/bin/python3 "
                      "(Debian: python3-distributed, python3-dask)";
  }

  // The shipped script on a local cluster of two workers.
  Shell run(const std::string& args) {
    return shell(dir_, "/usr/bin/python3 " + std::string(NSENS_SOURCE_DIR) +
                           "/tools/nsens_dask.py --local 2 --nsens " + kNsens +
                           " --merge " + kMerge + " " + args);
  }

  harness::TempDir dir_;
};

TEST_F(Dask, PartitionsOfTwoCsvFilesGiveTheSingleRun) {
  dir_.write("net", kNet);
  const std::string table = patterns(30000, ",");
  const std::size_t half = table.find('\n', table.size() / 2) + 1;
  dir_.write("part-1.csv", table.substr(0, half));
  dir_.write("part-2.csv", table.substr(half));
  dir_.write("whole.csv", table);
  // Partitions of about 100 kB: several per file; the report as TSV.
  const Shell merged =
      run("--blocksize 100kB --threads 2 --format tsv net 'part-*.csv'");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, single(dir_, {"--format=tsv", "net", "whole.csv"}));
}

TEST_F(Dask, AttributeHeaderBeforeEveryPartition) {
  // A CSV table (no quoted newlines) read with --csv on every partition.
  dir_.write("att", kAttNet);
  std::string csv = tuples(8000, false);
  std::replace(csv.begin(), csv.end(), ' ', ',');
  dir_.write("a.csv", csv);
  const Shell merged =
      run("--blocksize 50kB --header att a.csv -- -s --csv -o8");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, single(dir_, {"-s", "--csv", "-o8", "att", "a.csv"}));
}

TEST_F(Dask, FailingPartitionEndsTheRun) {
  dir_.write("net", kNet);
  std::string table = patterns(20000);
  table.insert(table.find('\n', table.size() / 2) + 1, "1 2 x3\n");
  dir_.write("bad", table);
  const Shell merged = run("--blocksize 100kB net bad");
  EXPECT_EQ(merged.status, 12) << merged.err;
  EXPECT_EQ(merged.out, "");
  EXPECT_NE(merged.err.find("invalid number 'x3'"), std::string::npos)
      << merged.err;
  EXPECT_NE(merged.err.find("failed with status 12"), std::string::npos)
      << merged.err;
  // An empty table has no partition: nsens's own message and status.
  dir_.write("empty", "");
  const Shell empty = run("net empty");
  EXPECT_EQ(empty.status, 1) << empty.err;
  EXPECT_NE(empty.err.find("no pattern in file"), std::string::npos)
      << empty.err;
}

}  // namespace
