// The report's long options end to end: the tool's JSON report against
// central differences and direct loops on random networks and tables, in
// both modes, with -s, -i, -n, --raw-units and NaN records; the JSON, TSV,
// CSV and text forms against each other value for value; the bootstrap
// against the normal approximation; the records file; the option faults.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tool/report_support.h"

#if NSENS_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

using reporttest::cell_number;
using reporttest::split_table;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

::testing::AssertionResult near(double want, const auto& got, double scale) {
#if NSENS_HAVE_JSON
  // JSON has no NaN, so a null in the report is read as one and can match an expected NaN below.
  const double g = got.is_null() ? kNaN : got.template get<double>();
#else
  const double g = got;
#endif
  // NaN equals nothing, itself included, so two NaNs are matched here. If only one side is NaN,
  // the comparison below is false and the check fails.
  if (std::isnan(want) && std::isnan(g)) return ::testing::AssertionSuccess();
  // The tolerance is relative to scale, with a small floor for values near zero: scale 0.5 allows
  // about 1e-6, scale 0 still allows 2e-10.
  if (std::fabs(want - g) <= 2e-6 * (std::fabs(scale) + 1e-4))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want " << want << ", got " << g;
}

// The fold over the outputs (sum or maximum passing over NaN) of one
// record's absolute derivatives of unit u.
double fold_outputs(const std::vector<double>& d, int n, int m, int u,
                    bool sum) {
  // Starting from 0 means that a maximum over nothing but NaN gives 0, while a sum that meets one
  // NaN stays NaN.
  double v = 0;
  for (int o = m - 1; o >= 0; --o) {
    // Derivatives lie output by output, n units each: with n = 3, output 1 and unit 2 are at index
    // 5.
    const double a = std::fabs(d[static_cast<std::size_t>(o) * n + u]);
    if (sum)
      v += a;
    else if (a > v)
      v = a;
  }
  return v;
}

// Direct sums over the records of one unit and output.
struct Direct {
  // value has one entry per unit, per_output one per unit and output, indexed o * n + u like the
  // derivatives. Both are plain sums; the tests divide by the number of records themselves.
  std::vector<double> value,
      per_output;  // sums of F and of the one-output fold
  // Sums over the known derivatives of a cell: their number as a weight, the signed values, the
  // absolute values and the squares.
  std::vector<double> wsum, dsum, asum, qsum;
  std::vector<long> count;
  // Kept because sd needs a second pass, once the mean is known.
  std::vector<std::vector<double>> d;  // every record's derivatives
  int n = 0, m = 0;
  Direct(int units, int outputs) : n(units), m(outputs) {
    const std::size_t cells = static_cast<std::size_t>(n) * m;
    value.assign(n, 0);
    per_output.assign(cells, 0);
    wsum = dsum = asum = qsum = std::vector<double>(cells, 0);
    count.assign(cells, 0);
  }
  void add(const std::vector<double>& rd, bool sum) {
    // The outputs are folded within a record first and the results are then added up. With sum
    // set, one NaN derivative therefore makes the unit's value NaN for the whole run.
    for (int u = 0; u < n; ++u) value[u] += fold_outputs(rd, n, m, u, sum);
    for (std::size_t e = 0; e < rd.size(); ++e) {
      const double a = std::fabs(rd[e]);
      // This is the fold over a single output, so it has to treat NaN as fold_outputs does: kept
      // in a sum, counted as 0 in a maximum.
      per_output[e] += sum ? a : (std::isnan(a) ? 0 : a);
      // The statistics leave NaN out in both modes, unlike the two folds above, so their divisor
      // is the number of known values and not the number of records.
      if (std::isnan(rd[e])) continue;
      count[e]++;
      wsum[e] += 1;
      dsum[e] += rd[e];
      asum[e] += a;
      qsum[e] += rd[e] * rd[e];
    }
    d.push_back(rd);
  }
  // Standard deviation with divisor wsum, not wsum - 1: values 1 and 3 have mean 2, squared
  // deviations adding up to 2, and sd 1. The cell needs at least one known value, or this divides
  // by zero; check_stats skips such cells before it calls here.
  double sd(std::size_t e) const {
    const double mean = dsum[e] / wsum[e];
    double dev = 0;
    for (const auto& rd : d)
      if (!std::isnan(rd[e])) dev += (rd[e] - mean) * (rd[e] - mean);
    return std::sqrt(dev / wsum[e]);
  }
};

#if NSENS_HAVE_JSON
using Json = nlohmann::json;

Json run_json(const std::vector<std::string>& args,
              const harness::TempDir& dir) {
  harness::ToolRun run = harness::run_nsens(args, {.cwd = dir.path().string()});
  // A wrong status does not stop the function; the tool's error text is attached here, and output
  // that is not JSON then makes the parse throw.
  EXPECT_EQ(run.status, 0) << run.err;
  return Json::parse(run.out);
}

// The statistics of unit u (with index `unit` in the report) against the
// direct sums.
void check_stats(const Json& units, std::size_t unit, const Direct& want, int u,
                 const std::vector<std::string>& outputs) {
  // A fatal failure returns from this helper only; the calling test goes on with its next unit.
  ASSERT_EQ(units[unit]["stats"].size(), outputs.size());
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    const Json& s = units[unit]["stats"][o];
    // The report is indexed by unit, the direct sums by u, so the caller has to pass a pair that
    // means the same unit.
    const std::size_t e = o * static_cast<std::size_t>(want.n) + u;
    EXPECT_EQ(s["output"], outputs[o]);
    EXPECT_EQ(s["count"].get<long>(), want.count[e]);
    // With no known value in the cell there is nothing to divide by, and the report has to show
    // null instead of a number.
    if (want.wsum[e] == 0) {
      EXPECT_TRUE(s["mean"].is_null());
      continue;
    }
    // The rms sets the tolerance for all four statistics, because a mean can cancel out:
    // derivatives 1 and -1 have mean 0 but rms 1, which leaves a usable margin of about 2e-6.
    const double rms = std::sqrt(want.qsum[e] / want.wsum[e]);
    EXPECT_TRUE(near(want.dsum[e] / want.wsum[e], s["mean"], rms));
    EXPECT_TRUE(near(want.asum[e] / want.wsum[e], s["mean_abs"], rms));
    EXPECT_TRUE(near(rms, s["rms"], rms));
    EXPECT_TRUE(near(want.sd(e), s["sd"], rms));
  }
}

TEST(ReportRun, PatternModeQuantitiesMatchDifferences) {
  nettest::Random rnd{1616};
  int nan_records = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    harness::TempDir dir;
    std::vector<int> sizes(2 + rnd.below(2));
    for (int& s : sizes) s = 1 + rnd.below(4);
    nettest::MlpPtr made =
        nettest::random_net(rnd, sizes, {.mixed = round % 3 == 2});
    // The expected values come from the network read back from this file, not from `made`, so that
    // any rounding in the written description affects the tool and the test alike.
    dir.write("net", reporttest::description(made.get()));
    nettest::MlpPtr mlp = reporttest::parse_network(dir.read("net"));
    ASSERT_NE(mlp, nullptr);
    const int n = mlp->input_count, m = mlp->output_count;
    // The different periods mix the options: round 0 has -n alone, round 1 -s with --raw-units,
    // round 3 -s with -n, and round 9 all three. Raw units occur only together with -s, as round %
    // 4 == 1 implies an odd round.
    const bool sum = round % 2, raw = round % 4 == 1, plain = round % 3 == 0;
    const int records = 1 + rnd.below(60);
    std::string table;
    Direct want(n, m);
    for (int p = 0; p < records; ++p) {
      std::vector<double> x(n);
      for (int u = 0; u < n; ++u) {
        // Inverts the scaling so that the scaled input lies between -2 and 2: with offset 3 and
        // factor 2, a draw of 1 gives x = 3.5.
        x[u] = mlp->scaling->offsets[u] +
               rnd.next(-2, 2) / mlp->scaling->factors[u];
        // Only the first input is ever made NaN, which is why testing x[0] is enough to count the
        // NaN records below.
        if (u == 0 && rnd.chance(0.1)) x[u] = kNaN;
        char text[40];
        // Seventeen significant digits bring a double back exactly, so the tool reads the same x
        // that the differences use.
        std::snprintf(text, sizeof text, "%.17g ", x[u]);
        table += text;
      }
      table += "\n";
      want.add(reporttest::differences(mlp.get(), x.data(), raw), sum);
      nan_records += std::isnan(x[0]);
    }
    dir.write("data", table);
    std::vector<std::string> args = {"--quiet", "--format=json", "--per-output",
                                     "--stats", "-o17"};
    if (sum) args.push_back("-s");
    if (plain) args.push_back("-n");
    if (raw) args.push_back("--raw-units");
    args.insert(args.end(), {"net", "data"});
    const Json doc = run_json(args, dir);
    EXPECT_EQ(doc["mode"], "pattern");
    EXPECT_EQ(doc["records"], records);
    EXPECT_EQ(doc["flags"]["sum_outputs"], sum);
    EXPECT_EQ(doc["flags"]["normalize"], !plain);
    EXPECT_EQ(doc["flags"]["raw_units"], raw);
    std::vector<std::string> outputs;
    for (int o = 0; o < m; ++o) outputs.push_back("out" + std::to_string(o));
    EXPECT_EQ(doc["outputs"].get<std::vector<std::string>>(), outputs);
    // With -n the report holds the plain sums over the records; otherwise they are divided by the
    // number of all records, those with NaN included.
    const double factor = plain ? 1.0 : 1.0 / records;
    ASSERT_EQ(doc["inputs"].size(), static_cast<std::size_t>(n));
    for (int u = 0; u < n; ++u) {
      const Json& in = doc["inputs"][u];
      EXPECT_EQ(in["name"], std::to_string(u));
      const double value = factor * want.value[u];
      EXPECT_TRUE(near(value, in["sensitivity"], value)) << "unit " << u;
      double total = 0;
      for (int o = 0; o < m; ++o) {
        const double po = factor * want.per_output[o * n + u];
        EXPECT_TRUE(near(po, in["per_output"][o], po)) << "unit " << u;
        // A null has to turn the total into NaN, since the sensitivity it is compared with is then
        // null too.
        total += in["per_output"][o].is_null()
                     ? kNaN
                     : in["per_output"][o].get<double>();
      }
      // With -s the per-output values add up to the value.
      if (sum) {
        EXPECT_TRUE(near(total, in["sensitivity"], total));
      }
      // No factor is passed on: the statistics are means over the known values whether or not -n
      // is given.
      check_stats(doc["units"], static_cast<std::size_t>(u), want, u, outputs);
    }
  }
  // Guards the test itself: without enough NaN records the rounds would pass without trying the
  // NaN rules.
  EXPECT_GT(nan_records, 5);
}

// Attribute mode: the tuple coded by the test itself (numbers as they are,
// one unit per value of a three-valued attribute, one unit for the second
// value of a two-valued one, unknown values as NaN or all zeros), the
// derivatives by differences, folded over each attribute's units.
TEST(ReportRun, AttributeModeQuantitiesMatchDifferences) {
  const std::string domains =
      "dom(x) = R;\ndom(k) = ZZ;\ndom(c) = {a, b, c};\ndom(t) = {p, q};\n"
      "dom(y) = {u, v, w} : out;\n";
  const std::vector<std::string> unit_names = {"x",   "k",   "c=a",
                                               "c=b", "c=c", "t=q"};
  const std::vector<std::string> outputs = {"y=u", "y=v", "y=w"};
  // Input units of each attribute in the order x, k, c, t. The spans are consecutive, so walking
  // through them visits the units in the order of the report's list.
  const std::vector<std::vector<int>> spans = {{0}, {1}, {2, 3, 4}, {5}};
  std::mt19937 gen(16);
  nettest::Random rnd{33};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    harness::TempDir dir;
    nettest::MlpPtr made = nettest::random_net(rnd, {6, 4, 3});
    const std::string net = reporttest::description(made.get());
    // The tool gets the domains in front of the network and so runs in attribute mode; the test
    // parses the network alone and demands its 6 inputs and 3 outputs.
    dir.write("net", domains + net);
    nettest::MlpPtr mlp = reporttest::parse_network(net, 6, 3);
    ASSERT_NE(mlp, nullptr);
    // The four combinations of -s and -i each occur twice in the eight rounds.
    const bool sum_out = round % 2, sum_in = round % 4 >= 2;
    std::string table = "x,k,c,t,y\n";
    Direct want(6, 3);
    const int tuples = 5 + static_cast<int>(gen() % 40);
    for (int r = 0; r < tuples; ++r) {
      // Starting from zeros matters for c: an unknown value sets none of its three units.
      std::vector<double> x(6, 0.0);
      const bool unknown_x = gen() % 8 == 0, unknown_c = gen() % 6 == 0;
      const double xv = std::uniform_real_distribution<double>(-3, 3)(gen);
      const int kv = static_cast<int>(gen() % 11) - 5;
      const int cv = static_cast<int>(gen() % 3),
                tv = static_cast<int>(gen() % 2);
      char text[64];
      std::snprintf(text, sizeof text, "%.9g", xv);
      // An unknown value is written as an empty cell. The target column is always u, as the
      // expected derivatives do not depend on it.
      table += (unknown_x ? std::string() : std::string(text)) + "," +
               std::to_string(kv) + "," +
               (unknown_c ? std::string() : std::string(1, "abc"[cv])) + "," +
               "pq"[tv] + ",u\n";
      // Takes the value from the printed text, not from xv, so both sides start from the same
      // digits; nine of them are enough to identify a float.
      x[0] = unknown_x ? kNaN : static_cast<float>(std::strtod(text, nullptr));
      x[1] = kv;
      // One unit per value: b has cv = 1 and sets x[3], leaving x[2] and x[4] at 0.
      if (!unknown_c) x[2 + cv] = 1;
      x[5] = tv;
      want.add(reporttest::differences(mlp.get(), x.data()), sum_out);
    }
    dir.write("data", table);
    std::vector<std::string> args = {"--quiet", "--format=json", "--per-output",
                                     "--stats", "-o17",          "-f,"};
    if (sum_out) args.push_back("-s");
    if (sum_in) args.push_back("-i");
    args.insert(args.end(), {"net", "data"});
    const Json doc = run_json(args, dir);
    EXPECT_EQ(doc["mode"], "attribute");
    EXPECT_EQ(doc["outputs"].get<std::vector<std::string>>(), outputs);
    // Each table row counts with weight 1, so the total weight is the number of tuples.
    EXPECT_DOUBLE_EQ(doc["weight"].get<double>(), tuples);
    // Folds the units' totals over all tuples, not the units within each tuple. If the three units
    // of c total 4, 6 and 2 over 10 tuples, the result is 0.6 by maximum and 1.2 with -i. The
    // maximum passes over a NaN total; the sum keeps it. The offset selects the output.
    auto fold = [&](const std::vector<double>& units, std::size_t a,
                    std::size_t step, std::size_t offset) {
      double v = 0;
      for (auto it = spans[a].rbegin(); it != spans[a].rend(); ++it) {
        const double unit =
            units[offset + step * static_cast<std::size_t>(*it)];
        if (sum_in)
          v += unit;
        else if (unit > v)
          v = unit;
      }
      return v / tuples;
    };
    const char* names[] = {"x", "k", "c", "t"};
    ASSERT_EQ(doc["inputs"].size(), 4u);
    // Runs on across the attributes, because the report's units form one list and not one per
    // input.
    std::size_t unit = 0;
    for (std::size_t a = 0; a < 4; ++a) {
      const Json& in = doc["inputs"][a];
      EXPECT_EQ(in["name"], names[a]);
      std::vector<std::string> own;
      for (int u : spans[a]) own.push_back(unit_names[u]);
      EXPECT_EQ(in["units"].get<std::vector<std::string>>(), own);
      const double value = fold(want.value, a, 1, 0);
      EXPECT_TRUE(near(value, in["sensitivity"], value)) << names[a];
      for (std::size_t o = 0; o < 3; ++o) {
        const double po = fold(want.per_output, a, 1, o * 6);
        EXPECT_TRUE(near(po, in["per_output"][o], po)) << names[a] << o;
      }
      for (int u : spans[a]) {
        EXPECT_EQ(doc["units"][unit]["name"], unit_names[u]);
        EXPECT_EQ(doc["units"][unit]["input"], names[a]);
        check_stats(doc["units"], unit, want, u, outputs);
        ++unit;
      }
    }
  }
}

// The same run in every format: JSON, TSV, CSV and text hold the same
// values, and the report without the options is the plain one.
TEST(ReportRun, FormatsAgreeValueForValue) {
  const std::string source = NSENS_SOURCE_DIR;
  for (const char* example : {"pattern", "attribute"}) {
    SCOPED_TRACE(example);
    const std::vector<std::string> files = {
        source + "/examples/" + example + ".mlp",
        source + "/examples/" + example + ".tab"};
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "--quiet");
      args.insert(args.end(), files.begin(), files.end());
      harness::ToolRun r = harness::run_nsens(args);
      EXPECT_EQ(r.status, 0) << r.err;
      return r.out;
    };
    // Each format is a run of its own, so comparing the intervals exactly also demands that the
    // bootstrap gives the same result every time.
    const std::vector<std::string> all = {"--per-output", "--ci", "--stats",
                                          "-o17", "--bootstrap=50"};
    auto with = [&](const char* format) {
      std::vector<std::string> args = all;
      args.push_back(format);
      return run(args);
    };
    const Json doc = Json::parse(with("--format=json"));
    const auto tsv = split_table(with("--format=tsv"), '\t');
    const auto csv = split_table(with("--format=csv"), ',');
    const auto text = split_table(with("--format=text"), ' ');
    const std::size_t inputs = doc["inputs"].size();
    const std::size_t outputs = doc["outputs"].size();
    for (const auto* table : {&tsv, &csv, &text}) {
      const auto& t = *table;
      // Makes sure that the header, the input rows, the blank line and the statistics header exist
      // before they are indexed.
      ASSERT_GT(t.size(), inputs + 2);
      // Name and sensitivity, one column per output, two interval bounds, then two bounds per
      // output: three outputs make 13 columns.
      ASSERT_EQ(t[0].size(), 2 + outputs + 2 + 2 * outputs);
      EXPECT_EQ(t[0][0], "input");
      EXPECT_EQ(t[0][1], "sensitivity");
      for (std::size_t k = 0; k < inputs; ++k) {
        const Json& in = doc["inputs"][k];
        const auto& row = t[1 + k];
        EXPECT_EQ(row[0], in["name"]);
        // Collected in the order of the table's columns, so that want[c] belongs to cell c + 1 of
        // the row.
        std::vector<double> want = {in["sensitivity"].get<double>()};
        for (const auto& v : in["per_output"]) want.push_back(v.get<double>());
        want.push_back(in["ci"][0].get<double>());
        want.push_back(in["ci"][1].get<double>());
        for (const auto& i : in["per_output_ci"]) {
          want.push_back(i[0].get<double>());
          want.push_back(i[1].get<double>());
        }
        ASSERT_EQ(row.size(), 1 + want.size());
        // Exact equality is meant: with -o17 each form prints enough digits to give back the same
        // double.
        for (std::size_t c = 0; c < want.size(); ++c)
          EXPECT_EQ(cell_number(row[1 + c]), want[c]) << row[0] << " col " << c;
      }
      // The statistics table after the blank line.
      std::size_t blank = 1 + inputs;
      // split_table turns an empty line into a row without cells, which marks the end of the first
      // table.
      ASSERT_TRUE(t[blank].empty());
      EXPECT_EQ(t[blank + 1],
                (std::vector<std::string>{"unit", "input", "output", "mean",
                                          "mean_abs", "rms", "sd", "count"}));
      std::size_t row = blank + 2;
      for (const Json& unit : doc["units"])
        for (const Json& s : unit["stats"]) {
          ASSERT_LT(row, t.size());
          const auto& cells = t[row++];
          EXPECT_EQ(cells[0], unit["name"]);
          EXPECT_EQ(cells[1], unit["input"]);
          EXPECT_EQ(cells[2], s["output"]);
          EXPECT_EQ(cell_number(cells[3]), s["mean"].get<double>());
          EXPECT_EQ(cell_number(cells[4]), s["mean_abs"].get<double>());
          EXPECT_EQ(cell_number(cells[5]), s["rms"].get<double>());
          EXPECT_EQ(cell_number(cells[6]), s["sd"].get<double>());
          EXPECT_EQ(cells[7], std::to_string(s["count"].get<long>()));
        }
      // No line may follow the last statistics row.
      EXPECT_EQ(row, t.size());
    }
    // The plain report's values are the JSON's, and the options change
    // nothing in it.
    const std::string plain = run({"-o17"});
    const auto lines = split_table(plain, ' ');
    // Without the options there is just a header and one line per input, with no statistics part.
    ASSERT_EQ(lines.size(), inputs + 1);
    for (std::size_t k = 0; k < inputs; ++k)
      EXPECT_EQ(cell_number(lines[1 + k][1]),
                doc["inputs"][k]["sensitivity"].get<double>());
    // Text is the default format, and sending a chart or the records elsewhere must leave standard
    // output unchanged byte for byte.
    EXPECT_EQ(run({"-o17", "--format=text"}), plain);
    EXPECT_EQ(run({"-o17", "--chart=/dev/null"}), plain);
    EXPECT_EQ(run({"-o17", "--records=/dev/null"}), plain);
  }
}
// The data's warnings, as standard error shows them after "warning: ", are
// the JSON report's "warnings"; a clean table has none.
TEST(ReportRun, JsonCarriesTheWarnings) {
  harness::TempDir dir;
  // One of the two records has a NaN, which is what the "1 of 2 patterns" below counts.
  dir.write("nan.tab", "0.5 nan 0.2\n0.1 0.2 0.3\n");
  dir.write("clean.tab", "0.5 0.4 0.2\n0.1 0.2 0.3\n");
  const std::string net =
      std::string(NSENS_SOURCE_DIR) + "/examples/pattern.mlp";
  harness::ToolRun run = harness::run_nsens({"--format=json", net, "nan.tab"},
                                            {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json doc = Json::parse(run.out);
  ASSERT_TRUE(doc.contains("warnings"));
  ASSERT_EQ(doc["warnings"].size(), 1u);
  const std::string text = doc["warnings"][0];
  // The prefix and the line end around the text make sure that the JSON holds the whole message,
  // not just a piece of it.
  EXPECT_NE(run.err.find("nsens: warning: " + text + "\n"), std::string::npos)
      << run.err;
  EXPECT_NE(text.find("1 of 2 patterns"), std::string::npos) << text;
  run = harness::run_nsens({"--format=json", net, "clean.tab"},
                           {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // With nothing to warn of the key itself is absent; it is not an empty list.
  EXPECT_FALSE(Json::parse(run.out).contains("warnings"));
}

#endif  // NSENS_HAVE_JSON

}  // namespace
