// Where memory for the block of the sensitivity computation runs out (here:
// a budget of block bytes), a run takes smaller blocks, fewer workers, or
// the per-input computation on one thread, and its report in both modes, on one
// thread and on two, is the report of the per-input computation without any
// bound (tool_main_path with SENS_PATH_LOOP); no record is lost or counted
// twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "net/mlp.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "tool/accumulate.h"
#include "tool/progress.h"
#include "tool/run.h"

namespace {

// Runs nsens in this process, its messages silenced, writing the report to
// `dir`/report; returns the status and the report.
std::pair<int, std::string> run_here(const harness::TempDir& dir,
                                     std::vector<std::string> args,
                                     SensPath path) {
  // The program name outlives the run: messages may name it later.
  static char program[] = "nsens";
  std::string quiet = "--quiet";
  std::string out = (dir.path() / "report").string();
  std::vector<char*> argv = {program, quiet.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(out.data());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  const int status = tool_main_path(argc, argv.data(), path);
  progress_quiet(false);
  return {status, dir.read("report")};
}

// `records` records of the 3-input network's patterns, or of the attribute
// network's tuples under their header.
std::string table(bool attribute, int records) {
  std::mt19937 gen(static_cast<unsigned>(records));
  std::uniform_real_distribution<double> value(-2, 2);
  const char* colours[] = {"red", "green", "blue"};
  std::string text = attribute ? "x colour size class\n" : "";
  for (int r = 0; r < records; ++r) {
    if (attribute) {
      text += std::to_string(value(gen)) + " " + colours[gen() % 3] + " " +
              std::to_string(static_cast<int>(gen() % 7)) + " yes\n";
    } else {
      text += std::to_string(value(gen)) + " " + std::to_string(value(gen)) +
              " " + std::to_string(value(gen)) + "\n";
    }
  }
  return text;
}

TEST(BlockFallback, ReportsEqualThePerInputComputationUnderEveryBudget) {
  struct Mode {
    bool attribute;
    const char* net;
    std::vector<int> units;  // the network's layers
  };
  const Mode modes[] = {{false, fixture::kSmallNet, {3, 2, 2}},
                        {true, fixture::kSmallAttNet, {5, 2, 1}}};
  for (const Mode& mode : modes) {
    MlpPtr sizes(mlp_create(3, mode.units.data()));
    const std::size_t stride = static_cast<std::size_t>(mode.units[0]);
    const std::size_t full = sens_block_bytes(sizes.get(), 32, stride);
    const std::size_t least = sens_block_bytes(sizes.get(), 8, stride);
    struct Budget {
      const char* name;
      std::size_t bytes;
    };
    // The calling thread gives its block back before the workers take
    // theirs: with -j2 the second worker gets what the first left.
    const Budget budgets[] = {
        {"no block: the per-input path on one thread", least - 1},
        {"a half block, then a smallest one", full - 1},
        {"one full block: one worker", full},
        {"a full block, then a smallest one", full + least},
    };
    harness::TempDir dir;
    const std::vector<std::string> files = {
        dir.write("net", mode.net),
        dir.write("tab", table(mode.attribute, 300))};
    // Without -j, the default, as many workers as cores, on one chunk here.
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{
             {"-j1"},
             {"-j1", "-s", "-i", "-n"},
             {},
             {"-j2", "--chunk-size=64"},
             {"-j2", "--chunk-size=64", "--exact", "-s"}}) {
      std::string shown;
      for (const std::string& o : options) shown += " " + o;
      std::vector<std::string> args = options;
      args.insert(args.end(), files.begin(), files.end());
      const auto [reference_status, expected] =
          run_here(dir, args, SENS_PATH_LOOP);
      ASSERT_EQ(reference_status, 0);
      ASSERT_FALSE(expected.empty());
      for (const Budget& budget : budgets) {
        SCOPED_TRACE(std::string(mode.attribute ? "attribute" : "pattern") +
                     " mode, " + budget.name + ", options:" + shown);
        sens_block_budget(budget.bytes);
        const auto [status, report] = run_here(dir, args, SENS_PATH_AUTO);
        sens_block_budget(SIZE_MAX);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(report, expected);
      }
    }
  }
}

}  // namespace
