// Patterns reach the sensitivity computation in blocks of 32. Around and
// across the block boundaries (31, 32, 33, 64, 65 and 100 records) the
// tool's report in both modes, on one thread and on several, equals the
// report of the per-input computation, which takes one pattern at a time
// (tool_main_path with SENS_PATH_LOOP): a pattern of a block lost or
// counted twice changes the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tool/accumulate.h"
#include "tool/progress.h"
#include "tool/run.h"

namespace {

std::string example(const std::string& name) {
  std::ifstream file(std::string(NSENS_SOURCE_DIR) + "/examples/" + name,
                     std::ios::binary);
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

// The first `lines` lines of `text`.
std::string head(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int i = 0; i < lines; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// The report of the per-input computation, run in this process with its
// messages silenced, written to a file of `dir`.
std::string reference_report(const harness::TempDir& dir,
                             std::vector<std::string> args) {
  // The program name outlives the run: messages may name it later.
  static char program[] = "nsens";
  std::string quiet = "--quiet";
  std::string out = (dir.path() / "reference").string();
  std::vector<char*> argv = {program, quiet.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(out.data());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  EXPECT_EQ(tool_main_path(argc, argv.data(), SENS_PATH_LOOP), 0);
  progress_quiet(false);
  return dir.read("reference");
}

TEST(BlockBoundaries, ReportsEqualThePerInputComputation) {
  struct Mode {
    const char* name;
    int header_lines;     // lines before the first record: the comment line
                          // or the header of names
    const char* counted;  // the progress note of the records read
  };
  const Mode modes[] = {{"pattern", 1, "[%d pattern(s)]"},
                        {"attribute", 1, " %d tuple(s)]"}};
  const std::vector<std::vector<std::string>> option_sets = {
      {"-o10"}, {"-o10", "-s", "-i", "-n"}};
  for (const Mode& mode : modes) {
    const std::string net = example(std::string(mode.name) + ".mlp");
    const std::string table = example(std::string(mode.name) + ".tab");
    for (int records : {31, 32, 33, 64, 65, 100}) {
      for (const std::vector<std::string>& options : option_sets) {
        SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(records) +
                     " records, " + options.back());
        harness::TempDir dir;
        const std::string net_path = dir.write("net", net);
        const std::string tab_path =
            dir.write("tab", head(table, mode.header_lines + records));
        std::vector<std::string> args = options;
        args.push_back(net_path);
        args.push_back(tab_path);
        const std::string expected = reference_report(dir, args);
        ASSERT_FALSE(expected.empty());
        const harness::ToolRun run = harness::run_nsens(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        // The records all arrived.
        char counted[32];
        std::snprintf(counted, sizeof counted, mode.counted, records);
        EXPECT_NE(run.err.find(counted), std::string::npos) << run.err;
      }
    }
  }
}

}  // namespace
