// Many machines through existing engines: GNU parallel cuts a table on a
// pipe into blocks, runs nsens --partial on each and nsens-merge adds the
// partials; the shipped Dask script does the same with Dask's partitions on
// a local cluster of two workers. Both must give the single run's report.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/harness.h"
#include "tool/partial.h"

namespace {

// 3 inputs, 2 hidden units, 2 outputs.
const std::string kNet =
    "mlp = {\n"
    "  units    = 3, 2, 2;\n"
    "  weights  = {{ +0.5, -1.25, +0.75, +0.1 },\n"
    "              { +1, +2, -0.5, -0.3 }},\n"
    "             {{ +0.8, -1.1, +0.2 },\n"
    "              { -0.6, +0.9, -0.4 }};\n"
    "  ranges   = [0, 1], [-1, 1];\n"
    "};\n";

std::string table(int records, bool header) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-3, 3);
  // With a header, a fourth column: the target.
  std::string t = header ? "x y z a\n" : "";
  for (int i = 0; i < records; ++i) {
    char line[128];
    std::snprintf(line, sizeof line,
                  header ? "%.9g %.9g %.9g 0.5\n" : "%.9g %.9g %.9g\n", u(gen),
                  u(gen), u(gen));
    t += line;
  }
  return t;
}

// The attribute network over the same units: x, y, z numeric inputs.
const std::string kAttNet =
    "dom(x) = R;\ndom(y) = R;\ndom(z) = R;\ndom(a) = R : out;\n" +
    std::string("mlp = {\n  units = 3, 2, 1;\n") +
    "  weights = {{ 0.5, -1.25, 0.75, 0.1 }, { 1, 2, -0.5, -0.3 }},\n"
    "            {{ 0.8, -1.1, 0.2 }};\n};\n";

bool have(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) ==
         0;
}

// Runs `command` with /bin/sh in `dir`; its standard output.
std::string shell(const harness::TempDir& dir, const std::string& command,
                  int* status) {
  const std::string full = "cd '" + dir.path().string() + "' && " + command;
  std::FILE* pipe = popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int w = pclose(pipe);
  *status = WIFEXITED(w) ? WEXITSTATUS(w) : 128;
  return out;
}

std::string single(const harness::TempDir& dir,
                   const std::vector<std::string>& args) {
  const auto run =
      harness::run_nsens(args, {.cwd = dir.path().string(), .one_run = true});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

const std::string kNsens = NSENS_EXE;
const std::string kMerge = NSENS_MERGE_EXE;

TEST(Engines, GnuParallelOverAPipe) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  if (!have("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  harness::TempDir dir;
  dir.write("net", kNet);
  dir.write("data", table(20000, false));
  int status = 0;
  // Blocks of 64 kB, each on its own job, the partials in job order.
  const std::string merged = shell(
      dir,
      "parallel --will-cite --pipe -k --block 64k " + kNsens +
          " --quiet --partial --shard={#} net - < data | " + kMerge + " -",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(merged, single(dir, {"net", "data"}));

  // Attribute mode: --header : puts the header line before every block.
  dir.write("att", kAttNet);
  dir.write("adata", table(5000, true));
  const std::string att = shell(
      dir,
      "parallel --will-cite --pipe -k --header : --block 16k " + kNsens +
          " --quiet --partial -s --shard={#} att - < adata | " + kMerge + " -",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(att, single(dir, {"-s", "att", "adata"}));
}

TEST(Engines, DaskDistributedOnALocalCluster) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  if (std::system("/usr/bin/python3 -c 'import dask.distributed' "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-distributed is not installed";
  harness::TempDir dir;
  dir.write("net", kNet);
  dir.write("data", table(20000, false));
  dir.write("att", kAttNet);
  // A CSV file with a header line, read with --csv on every partition.
  std::string csv = table(8000, true);
  for (char& c : csv)
    if (c == ' ') c = ',';
  dir.write("adata", csv);
  const std::string script =
      std::string(NSENS_SOURCE_DIR) + "/scripts/nsens_dask.py";
  const std::string common = "/usr/bin/python3 " + script +
                             " --local 2 --blocksize 100000 --nsens " + kNsens +
                             " --merge " + kMerge;
  int status = 0;
  const std::string merged = shell(dir, common + " net data", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(merged, single(dir, {"net", "data"}));
  const std::string att =
      shell(dir, common + " --header att adata -- -s --csv", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(att, single(dir, {"-s", "--csv", "att", "adata"}));
}

}  // namespace
