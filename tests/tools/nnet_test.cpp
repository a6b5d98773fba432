// tools/nnet_to_nsens.R end to end: fits trained by R's nnet at test time,
// written with their domain descriptions and analysed by nsens in attribute
// mode (a fit of the matrix interface without them, in pattern mode),
// against central differences of nnet's own predict.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "support/harness.h"

namespace {

using harness::TempDir;
using harness::ToolRun;

// "name value" lines (the first line of a report is its heading).
std::map<std::string, double> named_values(const std::string& text,
                                           bool heading) {
  std::istringstream in(text);
  std::string line;
  if (heading) std::getline(in, line);
  std::map<std::string, double> values;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    double value;
    if (fields >> name >> value) values[name] = value;
  }
  return values;
}

TEST(NnetToNsens, ReportsAgreeWithFiniteDifferencesOfPredict) {
  if (std::system("Rscript -e 'library(nnet)' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "R with nnet is not installed (r-base-core, r-cran-nnet)";
  TempDir dir;
  const std::string cwd = dir.path().string();
  std::string make = std::string("Rscript ") + NSENS_SOURCE_DIR +
                     "/tests/tools/nnet_models.R '" + NSENS_SOURCE_DIR + "' '" +
                     cwd + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "nnet_models.R failed";

  std::istringstream cases(dir.read("cases"));
  std::string name;
  int count = 0;
  while (cases >> name) {
    SCOPED_TRACE("fit " + name);
    ++count;
    harness::RunOptions options;
    options.cwd = cwd;
    ToolRun run =
        harness::run_nsens({"-o17", name + ".mlp", name + ".tab"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    auto got = named_values(run.out, true);
    auto want = named_values(dir.read(name + ".ref"), false);
    ASSERT_EQ(got.size(), want.size()) << run.out;
    for (const auto& [attribute, value] : want) {
      ASSERT_TRUE(got.count(attribute)) << attribute;
      EXPECT_GT(value, 0) << attribute;
      EXPECT_NEAR(got[attribute], value, 1e-8 * value) << attribute;
    }
  }
  EXPECT_EQ(count, 5);
  EXPECT_EQ(dir.read("refused.txt"),
            "nnet_to_nsens: a fit with skip-layer connections (skip = TRUE) "
            "and hidden units is not a chain of layers\n");
}

}  // namespace
