// The report's options end to end: the bootstrap interval against the
// normal approximation and its reproducibility, the records file, the chart
// parsed as XML and rendered by librsvg, and the faults of the options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_support.h"
#include "support/harness.h"
#include "tool/partial.h"
#include "tool/report_support.h"

namespace {

using reporttest::cell_number;
using reporttest::split_table;

const std::string kSource = NSENS_SOURCE_DIR;
const std::string kPatternNet = kSource + "/examples/pattern.mlp";
const std::string kAttributeNet = kSource + "/examples/attribute.mlp";
const std::string kAttributeTab = kSource + "/examples/attribute.tab";

// A table of `records` uniform patterns for the bundled pattern network.
std::string uniform_table(int records) {
  nettest::Random rnd{2026};
  std::string table;
  char line[96];
  for (int p = 0; p < records; ++p) {
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", rnd.next(0, 1),
                  rnd.next(0, 1), rnd.next(0, 1));
    table += line;
  }
  return table;
}

// Pattern mode, 20000 records: the half-width of every unit's interval is
// within 15 % of 1.96 sd / sqrt(N), sd being the spread of the records'
// values (the records file's columns); a fixed seed gives the same report
// bit for bit, another seed another one.
TEST(ReportOptions, BootstrapMatchesTheNormalApproximation) {
  harness::TempDir dir;
  const int records = 20000;
  dir.write("big.tab", uniform_table(records));
  auto run = [&](const std::string& seed) {
    harness::ToolRun r = harness::run_nsens(
        {"--quiet", "--ci", "--bootstrap=1000", "--seed=" + seed,
         "--records=rec.tsv", "-o17", kPatternNet, "big.tab"},
        {.cwd = dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string report = run("7");
  const auto rows = split_table(dir.read("rec.tsv"), '\t');
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(records) + 1);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"record", "weight", "0", "1", "2"}));
  const auto lines = split_table(report, ' ');
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"input", "sensitivity",
                                                "ci_low", "ci_high"}));
  for (int u = 0; u < 3; ++u) {
    double sum = 0, sq = 0;
    for (int p = 1; p <= records; ++p) {
      const double v = cell_number(rows[p][2 + u]);
      sum += v;
      sq += v * v;
    }
    const double mean = sum / records;
    const double sd = std::sqrt(sq / records - mean * mean);
    const double normal = 1.96 * sd / std::sqrt(records);
    const double low = cell_number(lines[1 + u][2]);
    const double high = cell_number(lines[1 + u][3]);
    const double value = cell_number(lines[1 + u][1]);
    EXPECT_NEAR(mean, value, 1e-6 * value) << "unit " << u;
    EXPECT_LT(low, value);
    EXPECT_GT(high, value);
    EXPECT_NEAR((high - low) / 2, normal, 0.15 * normal) << "unit " << u;
  }
  EXPECT_EQ(run("7"), report);
  EXPECT_NE(run("8"), report);
}

// The records file of the attribute example: one row per tuple, the units
// named as in the report, each column's mean the unit's value; with
// --per-output one column per unit and output.
TEST(ReportOptions, RecordsFileHoldsEveryRecord) {
  harness::TempDir dir;
  harness::ToolRun r =
      harness::run_nsens({"--quiet", "--records=r.tsv", "--format=tsv", "-o17",
                          "-i", kAttributeNet, kAttributeTab},
                         {.cwd = dir.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = split_table(dir.read("r.tsv"), '\t');
  ASSERT_EQ(rows.size(), 1001u);
  const std::vector<std::string> units = {
      "record",    "weight",    "temperature", "hours",
      "soil=sand", "soil=loam", "soil=clay",   "pot=blue"};
  EXPECT_EQ(rows[0], units);
  std::vector<double> means(6, 0.0);
  for (std::size_t p = 1; p < rows.size(); ++p) {
    EXPECT_EQ(rows[p][0], std::to_string(p));
    EXPECT_EQ(rows[p][1], "1");
    for (int u = 0; u < 6; ++u) means[u] += cell_number(rows[p][2 + u]) / 1000;
  }
  const auto report = split_table(r.out, '\t');
  // temperature, hours, soil (-i: the sum of its three units), pot.
  const double want[] = {means[0], means[1], means[2] + means[3] + means[4],
                         means[5]};
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(cell_number(report[1 + k][1]), want[k], 1e-9 * want[k]);

  r = harness::run_nsens({"--quiet", "--records=r.tsv", "--per-output",
                          kAttributeNet, kAttributeTab},
                         {.cwd = dir.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto per_output = split_table(dir.read("r.tsv"), '\t');
  EXPECT_EQ(per_output[0][2], "temperature:grows=yes");
  EXPECT_EQ(per_output[0][7], "pot=blue:grows=yes");
}

// The chart of the attribute example, with intervals: valid SVG 1.1 whose
// bars, rendered by librsvg, are as long as the values say.
TEST(ReportOptions, ChartBarsAreInTheRatioOfTheValues) {
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0 ||
      std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and python3-pil";
  harness::TempDir dir;
  for (const char* ci : {"--ci", "--stats"}) {
    harness::ToolRun r =
        harness::run_nsens({"--quiet", ci, "--chart=chart.svg", "--format=tsv",
                            "-o17", kAttributeNet, kAttributeTab},
                           {.cwd = dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The report's rows stand in the chart's order, from the largest.
    auto rows = split_table(r.out, '\t');
    std::vector<double> values;
    for (std::size_t k = 1; k < rows.size() && !rows[k].empty(); ++k)
      values.push_back(cell_number(rows[k][1]));
    std::sort(values.rbegin(), values.rend());
    std::string command = "/usr/bin/python3 ";
    command += kSource;
    command += "/tests/tool/chart_check.py ";
    command += (dir.path() / "chart.svg").string();
    command += ' ';
    command += (dir.path() / "chart.png").string();
    for (double v : values) {
      command += ' ';
      command += std::to_string(v);
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// Names that the formats must quote or escape: a comma, blanks, quotes and
// XML's special characters.
TEST(ReportOptions, NamesAreQuotedWhereTheFormatNeedsIt) {
  harness::TempDir dir;
  dir.write("net",
            "dom(\"x,y\") = R;\ndom(\"a<b&c \\\"q\\\"\") = R;\n"
            "dom(out) = R : out;\n"
            "mlp = {\n  units = 2, 1;\n  weights = {{ +1.5, -0.5, +0.1 }};\n"
            "  ranges = [0, 1];\n};\n");
  dir.write("tab", "x,y\ta<b&c \"q\"\tout\n0.5\t0.25\t1\n0.1\t0.9\t0\n");
  auto run = [&](const std::string& format) {
    harness::ToolRun r = harness::run_nsens(
        {"--quiet", "-f\\t", format, "--chart=c.svg", "net", "tab"},
        {.cwd = dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(run("--format=csv"),
            "input,sensitivity\n\"x,y\",0.350507\n"
            "\"a<b&c \"\"q\"\"\",0.116836\n");
  EXPECT_EQ(run("--format=tsv"),
            "input\tsensitivity\nx,y\t0.350507\n"
            "\"a<b&c \"\"q\"\"\"\t0.116836\n");
  // The plain layout, padded to the widest name as written in a description.
  EXPECT_EQ(run("--format=text").substr(0, 6), "input ");
  if (std::system("/usr/bin/python3 -c '' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs /usr/bin/python3";
  const std::string check =
      "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
      "t = ''.join(x.text or '' for x in E.parse(sys.argv[1]).iter() "
      "if x.tag.endswith('text')); sys.exit(0 if 'a<b&c \\\"q\\\"' in t "
      "and 'x,y' in t else 1)\" " +
      (dir.path() / "c.svg").string();
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

TEST(ReportOptions, Faults) {
  const std::string net = kPatternNet, tab = "tab";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tab", "0.5 0.5 0.5\n"}};
  std::vector<harness::CliCase> cases;
  auto bad = [&](std::vector<std::string> args, int status,
                 const std::string& message) {
    args.insert(args.end(), {net, tab});
    std::string shown = "nsens: ";
    shown += message;
    shown += '\n';
    cases.push_back({.name = message,
                     .args = args,
                     .files = files,
                     .status = status,
                     .out = "",
                     .err_has = {shown}});
  };
  bad({"--format=xml"}, 6, "invalid format 'xml'");
  bad({"--format="}, 6, "invalid format ''");
  bad({"--ci=1"}, 6, "invalid confidence level '1'");
  bad({"--ci=0"}, 6, "invalid confidence level '0'");
  bad({"--ci=0.9x"}, 6, "invalid confidence level '0.9x'");
  bad({"--ci="}, 6, "invalid confidence level ''");
  bad({"--bootstrap=0"}, 6, "invalid number of replicates '0'");
  bad({"--bootstrap=1000001"}, 6, "invalid number of replicates '1000001'");
  bad({"--bootstrap=-3"}, 6, "invalid number of replicates '-3'");
  bad({"--seed=-1"}, 6, "invalid seed '-1'");
  bad({"--seed=18446744073709551616"}, 6,
      "invalid seed '18446744073709551616'");
  bad({"--stats=1"}, 6, "option --stats takes no value");
  bad({"--records=no/such/dir/r.tsv"}, 2,
      "cannot open file no/such/dir/r.tsv\n"
      "nsens: note: No such file or directory");
  harness::check_cases(cases);

  // The chart is written after the report: an unwritable one fails at the
  // end, the report written.
  harness::TempDir dir;
  dir.write("tab", files[0].second);
  const harness::ToolRun plain =
      harness::run_nsens({"--quiet", net, "tab"}, {.cwd = dir.path().string()});
  harness::ToolRun r =
      harness::run_nsens({"--quiet", "--chart=no/such/dir/c.svg", net, "tab"},
                         {.cwd = dir.path().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_NE(r.err.find("nsens: cannot open file no/such/dir/c.svg\n"
                       "nsens: note: No such file or directory\n"),
            std::string::npos);
  // The largest seed and a level with a bare --ci after it.
  // A table of one record: every replicate that draws it has its value, the
  // others have none.
  r = harness::run_nsens({"--quiet", "--seed=18446744073709551615", "--ci=0.5",
                          "--ci", "--format=tsv", net, "tab"},
                         {.cwd = dir.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto rows = split_table(r.out, '\t');
  ASSERT_EQ(rows.size(), 4u);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(rows[k][1], rows[k][2]);
    EXPECT_EQ(rows[k][1], rows[k][3]);
  }
}

// A lone "-" for --records or --chart is standard output when the report
// goes to its outfile: the same bytes as the file they write otherwise, and
// no file named "-" ("./-" still names one). Standard output takes one
// writer: any second one is refused before the run.
TEST(ReportOptions, LoneDashIsStandardOutput) {
  harness::TempDir dir;
  // nsens [--quiet] options net tab [outfile]
  const auto run = [&](std::vector<std::string> args,
                       const std::string& outfile, bool quiet = true) {
    if (quiet) args.insert(args.begin(), "--quiet");
    args.insert(args.end(), {kAttributeNet, kAttributeTab});
    if (!outfile.empty()) args.push_back(outfile);
    return harness::run_nsens(args, {.cwd = dir.path().string()});
  };
  const harness::ToolRun files =
      run({"--records=r.tsv", "--chart=c.svg", "--ci"}, "plain.txt");
  ASSERT_EQ(files.status, 0) << files.err;
  const std::string records = dir.read("r.tsv"), chart = dir.read("c.svg");
  const std::string report = dir.read("plain.txt");
  ASSERT_FALSE(records.empty());
  ASSERT_FALSE(chart.empty());
  const struct {
    std::vector<std::string> options;
    const std::string& out;
  } to_stdout[] = {
      {{"--records=-", "--chart=c.svg", "--ci"}, records},
      {{"--records", "-", "--chart=c.svg", "--ci"}, records},
      {{"--records=r.tsv", "--chart=-", "--ci"}, chart},
  };
  for (const auto& c : to_stdout) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    std::filesystem::remove(dir.path() / "out.txt");
    const harness::ToolRun r = run(c.options, "out.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out.txt"), report);
    EXPECT_EQ(dir.read("r.tsv"), records);
    EXPECT_EQ(dir.read("c.svg"), chart);
    EXPECT_FALSE(dir.exists("-"));
  }
  const harness::ToolRun named = run({"--records=./-", "--ci"}, "out.txt");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(dir.read("-"), records);
  std::filesystem::remove(dir.path() / "-");
  if (partial_available()) {  // a partial result draws no chart
    const harness::ToolRun partial = run({"--partial", "--chart=-"}, "");
    EXPECT_EQ(partial.status, 0) << partial.err;
    EXPECT_EQ(partial.out, run({"--partial"}, "").out);
  }

  const struct {
    std::vector<std::string> options;
    std::string outfile;  // none if empty
    const char* message;
  } refused[] = {
      {{"--records=-"}, "", "--records=- and the report"},
      {{"--chart=-"}, "-", "--chart=- and the report"},
      {{"--records=-", "--chart=-"}, "out.txt", "--chart=- and --records=-"},
      {{"--records=-", "--partial"}, "", "--records=- and the partial result"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    if (c.options.back() == "--partial" && !partial_available()) continue;
    const harness::ToolRun r = run(c.options, c.outfile, false);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(harness::after_banner(r.err),
              std::string("nsens: ") + c.message +
                  " cannot both go to standard output\n");
    EXPECT_FALSE(dir.exists("-"));
  }
}

// Standard output that takes no bytes (a full device) fails a lone "-" as
// it fails the report: "write error on file <stdout>", status 4, whether
// the rows go out while the table is read or the chart after the report.
TEST(ReportOptions, LoneDashOnAFullDeviceIsAWriteError) {
  harness::TempDir dir;
  for (const char* option : {"--records=-", "--chart=-"}) {
    SCOPED_TRACE(option);
    const harness::ToolRun r = harness::run_nsens(
        {"--quiet", option, kAttributeNet, kAttributeTab, "out.txt"},
        {.cwd = dir.path().string(), .stdout_file = "/dev/full"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "nsens: write error on file <stdout>\n");
    EXPECT_FALSE(dir.exists("-"));
  }
}

}  // namespace
