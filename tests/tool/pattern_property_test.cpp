// The pattern-mode report is the mean (or sum) over the patterns of the
// network's per-input sensitivity, printed to the requested digits: checked
// on random networks and tables against the network module itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/scanner.h"
#include "net/mlp.h"
#include "support/harness.h"

namespace {

// Gives 2 to 4 layers of 1 to 5 units each, so networks without a hidden layer and layers of a
// single unit come up too. The caller owns the result.
MlpPtr random_network(std::mt19937& gen) {
  std::uniform_int_distribution<int> layers(2, 4), size(1, 5);
  std::uniform_real_distribution<double> weight(-3, 3), unit(0, 1);
  std::vector<int> sizes(static_cast<size_t>(layers(gen)));
  for (int& s : sizes) s = size(gen);
  MlpPtr mlp(mlp_create(static_cast<int>(sizes.size()), sizes.data()));
  for (int i = 0; i < mlp->weight_count; ++i) mlp->weights[i] = weight(gen);
  // The last argument lies in [0.25, 1.25), so it stays clear of zero and of negative values.
  for (int j = 0; j < mlp->input_count; ++j)
    nst_scale(mlp->scaling, j, weight(gen), 0.25 + unit(gen));
  // The upper end is the lower one plus a value in [0, 4), so no range is inverted.
  for (int i = 0; i < mlp->output_count; ++i) {
    mlp->range_lower[i] = weight(gen);
    mlp->range_upper[i] = mlp->range_lower[i] + 4 * unit(gen);
  }
  return mlp;
}

// Reads a written description back, as the tool does.
MlpPtr read_back(const std::string& path) {
  Scanner* scan = scn_create();
  EXPECT_EQ(scn_open(scan, nullptr, path.c_str()), 0);
  MlpPtr mlp(mlp_parse(scan, MLP_ANY_SIZE, MLP_ANY_SIZE, MLP_ENCLOSED));
  scn_delete(scan, 1);
  mlp_setup(mlp.get());
  return mlp;
}

TEST(PatternRun, ReportIsTheMeanOfTheSensitivities) {
  std::mt19937 gen(20261221);
  std::uniform_real_distribution<double> value(-4, 4);
  std::uniform_int_distribution<int> count(1, 25);
  for (int round = 0; round < 30; ++round) {
    harness::TempDir dir;
    MlpPtr written = random_network(gen);
    std::string net_path = (dir.path() / "net").string();
    std::FILE* f = std::fopen(net_path.c_str(), "w");
    ASSERT_EQ(mlp_desc(written.get(), f, MLP_TITLE, 0), 0);
    std::fclose(f);
    // The expected sums come from the network read back, not from `written`: the tool sees only
    // the text, whose numbers may carry fewer digits than the doubles in memory.
    MlpPtr mlp = read_back(net_path);

    const int inputs = mlp->input_count;
    const int patterns = count(gen);
    // The round number picks the options, so a failing round can be told from its trace: round 3
    // has targets, -s, -n and 4 digits, round 4 has none of the three and 5 digits.
    const bool with_targets = round % 3 == 0;
    const bool sum_out = round % 2 == 1;
    const bool normalise = round % 4 != 3;
    const int digits = 1 + round % 17;
    std::vector<double> sums(static_cast<size_t>(inputs), 0.0);
    std::string table;
    std::vector<double> pattern(static_cast<size_t>(inputs));
    for (int p = 0; p < patterns; ++p) {
      for (int j = 0; j < inputs; ++j) {
        // 17 significant digits identify a double, and the pattern is taken from the printed text,
        // so the network here and the tool start from the same numbers.
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value(gen));
        pattern[static_cast<size_t>(j)] = std::strtod(text, nullptr);
        table += text;
        table += j + 1 < inputs ? " " : "";
      }
      if (with_targets)
        for (int i = 0; i < mlp->output_count; ++i) table += " 0.5";
      table += "\n";
      // mlp_sens is given no pattern: it works on the state that mlp_exec leaves, so each pattern
      // must be executed before its sensitivities are added up.
      mlp_exec(mlp.get(), pattern.data(), nullptr);
      for (int j = 0; j < inputs; ++j)
        sums[static_cast<size_t>(j)] +=
            mlp_sens(mlp.get(), j, sum_out ? SENS_SUM_OUT : 0);
    }
    dir.write("data", table);

    std::string expected = "input sensitivity\n";
    // The sum is multiplied by 1/patterns, not divided by patterns. The two can differ in the last
    // bit, which shows in a comparison of up to 17 digits.
    const double factor = normalise ? 1.0 / patterns : 1.0;
    for (int j = 0; j < inputs; ++j) {
      char line[64];
      std::snprintf(line, sizeof line, "%2d %.*g\n", j, digits,
                    factor * sums[static_cast<size_t>(j)]);
      expected += line;
    }
    std::vector<std::string> args{"-o" + std::to_string(digits)};
    if (sum_out) args.push_back("-s");
    if (!normalise) args.push_back("-n");
    args.insert(args.end(), {"net", "data"});
    auto run = harness::run_nsens(args, {.cwd = dir.path().string()});
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

}  // namespace
