// Partial results and their merge end to end: the partials of consecutive
// shards of a table, merged in shard order, give the single run's report
// (the same bytes at 6 digits, the same values to the rounding of the
// shard boundaries at 17), in every format and with the quantities; partials
// that do not fit are refused naming the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"
#include "tool/partial.h"

namespace {

// The pattern-mode network: its tables are bare rows of three numbers with no header line, so
// tests pair it with pattern_rows and an empty header.
const std::string kNet = fixture::kSmallNet;

// The attribute network: its tables need the header "x colour size class" before the rows that
// attribute_rows makes, and a part without that header would not be a table of its own.
const std::string kAttNet = fixture::kSmallAttNet;

// Gives n newline-terminated rows of three numbers from -3 up to 3. The order in which the three
// draws of a row are evaluated is unspecified, so compilers may build different tables from one
// seed; tests therefore compare runs over the same rows and hold no expected figures.
std::vector<std::string> pattern_rows(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", u(gen), u(gen),
                  u(gen));
    rows.push_back(line);
  }
  return rows;
}

// Gives n rows in the column order of the header "x colour size class": a number, one of three
// colours, a whole number from -10 to 10, and yes or no.
std::vector<std::string> attribute_rows(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3, 3);
  const char* colours[] = {"red", "green", "blue"};
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) {
    char line[96];
    // The remainder is cast to int before 10 is taken off, because the generator's type is
    // unsigned: a remainder of 0 must give -10 and not wrap to a huge value, and 20 gives 10.
    std::snprintf(line, sizeof line, "%.6g %s %d %s\n", u(gen),
                  colours[gen() % 3], static_cast<int>(gen() % 21) - 10,
                  gen() % 2 ? "yes" : "no");
    rows.push_back(line);
  }
  return rows;
}

// Concatenates rows begin up to but not including end. The rows bring their own newlines, equal
// bounds give an empty text, and end must not exceed the number of rows since nothing checks it.
std::string joined(const std::vector<std::string>& rows, std::size_t begin,
                   std::size_t end) {
  std::string t;
  for (std::size_t i = begin; i < end; ++i) t += rows[i];
  return t;
}

// Runs the tool with the temporary directory as its working directory, so the bare file names in
// the arguments, and in the messages the tests compare, need no path.
harness::ToolRun nsens(const harness::TempDir& dir,
                       const std::vector<std::string>& args) {
  return harness::run_nsens(args, {.cwd = dir.path().string()});
}
harness::ToolRun merge(const harness::TempDir& dir,
                       const std::vector<std::string>& args) {
  return harness::run_merge(args, {.cwd = dir.path().string()});
}

// The numbers of a report, in order.
std::vector<double> numbers(const std::string& report) {
  std::vector<double> values;
  std::istringstream lines(report);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, value;
    // Takes the second word of the line as the value, so input names must hold no blanks. A line
    // without a second word makes std::stod throw, which fails the test instead of dropping the
    // value.
    words >> name >> value;
    values.push_back(std::stod(value));
  }
  return values;
}

// Cuts the table into `shards` consecutive parts, writes a partial of each
// with `options` and returns their names in shard order. Attribute tables
// repeat their header in every part.
std::vector<std::string> partials(const harness::TempDir& dir,
                                  const std::vector<std::string>& rows,
                                  const std::string& header, int shards,
                                  const std::vector<std::string>& options) {
  std::vector<std::string> names;
  for (int k = 0; k < shards; ++k) {
    // Multiplying before dividing makes the end of one part the start of the next, so no row is
    // lost or used twice even when the division leaves a remainder: 300 rows in 7 shards are cut
    // at 0, 42, 85, 128 and so on to 300.
    const std::size_t begin = rows.size() * k / shards;
    const std::size_t end = rows.size() * (k + 1) / shards;
    const std::string part = "part" + std::to_string(k);
    // Names start again at part0 in each call, so a second call on the same directory overwrites
    // the earlier partials; merge one set before making the next.
    dir.write(part, header + joined(rows, begin, end));
    std::vector<std::string> args = options;
    // Shards are numbered from 1 and each part gets its own number, which partials with bootstrap
    // intervals need: two of the same shard are refused at the merge. The last name is the output
    // file, so the partial lands in a file and not in run.out.
    args.insert(args.end(), {"--partial", "--shard=" + std::to_string(k + 1),
                             "net", part, part + ".json"});
    const auto run = nsens(dir, args);
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // the names. A failed run is reported and the loop goes on.
    EXPECT_EQ(run.status, 0) << run.err;
    names.push_back(part + ".json");
  }
  return names;
}

// Compares one run over the whole table with merges of 1, 2 and 7 partials, at 6 and at 17 digits.
// Its ASSERTs leave this helper alone, so a test that calls it several times still goes on to the
// next table.
void expect_merges_like_one_run(const std::string& net,
                                const std::vector<std::string>& rows,
                                const std::string& header,
                                const std::vector<std::string>& options) {
  harness::TempDir dir;
  dir.write("net", net);
  dir.write("data", header + joined(rows, 0, rows.size()));
  for (const std::string digits : {"-o6", "-o17"}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {digits, "net", "data"});
    const auto single = nsens(dir, args);
    ASSERT_EQ(single.status, 0) << single.err;
    // The partials' digits choose their computation, as for one run, and
    // are the merge's.
    std::vector<std::string> partial_options = options;
    partial_options.push_back(digits);
    // One shard checks that writing and reading a partial loses nothing, as no sums are added to
    // others; 2 and 7 bring in the addition, 7 also with parts of unequal length.
    for (int shards : {1, 2, 7}) {
      SCOPED_TRACE(std::to_string(shards) + " shard(s), " + digits);
      std::vector<std::string> m;
      for (const std::string& p :
           partials(dir, rows, header, shards, partial_options))
        m.push_back(p);
      const auto merged = merge(dir, m);
      ASSERT_EQ(merged.status, 0) << merged.err;
      EXPECT_EQ(merged.err, "");
      // Exact sums give the same bits whatever the shards.
      const bool exact =
          std::find(options.begin(), options.end(), "--exact") != options.end();
      // The text must match to the byte where the split cannot show: at 6 digits the rounding
      // differences are expected to vanish, a single shard has no boundary, and exact sums do not
      // depend on the split. What remains is 17 digits with ordinary sums, compared by value
      // below.
      if (digits == std::string("-o6") || shards == 1 || exact) {
        EXPECT_EQ(merged.out, single.out);
        continue;
      }
      // Different shard boundaries, different roundings of the sums.
      const auto a = numbers(merged.out), b = numbers(single.out);
      ASSERT_EQ(a.size(), b.size());
      // The tolerance is relative to the single run's value: 0.5 allows a difference of 5e-15. A
      // value of exactly 0 allows none, so the merged one must be 0 too.
      for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-14 * std::fabs(b[i])) << i;
    }
  }
}

// Runs both networks with default options and with others that change the sums or the scaling. 700
// rows split into 7 equal parts of 100, while 300 and 400 do not divide by 7 and give parts that
// differ by one row.
TEST(Merge, ShardsGiveTheSingleRunsReport) {
  // Without the JSON library a build cannot read partials, so the test is skipped before it makes
  // files or runs the tool; the macro returns from the test.
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  expect_merges_like_one_run(kNet, pattern_rows(700, 1), "", {});
  expect_merges_like_one_run(kNet, pattern_rows(300, 2), "", {"-sn"});
  const std::string header = "x colour size class\n";
  expect_merges_like_one_run(kAttNet, attribute_rows(700, 3), header, {});
  expect_merges_like_one_run(kAttNet, attribute_rows(400, 4), header, {"-i"});
}

// With --exact among the options the helper demands identical text at 17 digits for 2 and 7 shards
// as well, where ordinary sums get a tolerance.
TEST(Merge, ExactSumsGiveTheSameBitsForAnyShards) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  expect_merges_like_one_run(kNet, pattern_rows(900, 7), "", {"--exact"});
  expect_merges_like_one_run(kAttNet, attribute_rows(500, 8),
                             "x colour size class\n", {"--exact", "-s"});
}

// Formats and quantities: every writer reads the merged record.
TEST(Merge, FormatsAndQuantities) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  harness::TempDir dir;
  dir.write("net", kAttNet);
  const std::string header = "x colour size class\n";
  const auto rows = attribute_rows(500, 9);
  dir.write("data", header + joined(rows, 0, rows.size()));
  for (const std::string format : {"text", "tsv", "csv"}) {
    SCOPED_TRACE(format);
    // These options choose what is computed, so they go to the single run and to the partials
    // alike. The format is left out of them because the partials do not carry it: the merge is
    // told it separately.
    const std::vector<std::string> options = {"--per-output", "--stats"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--format=" + format, "net", "data"});
    const auto single = nsens(dir, args);
    ASSERT_EQ(single.status, 0) << single.err;
    // The merge gets the format as a separate argument while the single run gets it after an
    // equals sign, so both spellings are exercised.
    std::vector<std::string> m = {"--format", format};
    for (const std::string& p : partials(dir, rows, header, 3, options))
      m.push_back(p);
    const auto merged = merge(dir, m);
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, single.out);
  }
  // Intervals: three shards draw their own weights; the interval is there
  // and holds the value.
  std::vector<std::string> m = {"--format=csv"};
  // The single run is no reference here, since the shards' draws differ from its own; the loop
  // below checks the shape of the lines and the order of the bounds instead of the text.
  for (const std::string& p : partials(dir, rows, header, 3, {"--ci"}))
    m.push_back(p);
  const auto merged = merge(dir, m);
  ASSERT_EQ(merged.status, 0) << merged.err;
  std::istringstream lines(merged.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "input,sensitivity,ci_low,ci_high");
  while (std::getline(lines, line)) {
    double value, low, high;
    // The starred conversion skips the input name up to the first comma and is not counted, so 3
    // means that the value and both bounds were read. It needs a name that is not empty and holds
    // no comma.
    ASSERT_EQ(
        std::sscanf(line.c_str(), "%*[^,],%lf,%lf,%lf", &value, &low, &high), 3)
        << line;
    EXPECT_LT(low, value);
    EXPECT_GT(high, value);
  }
}

// The chart of merged partials is the single run's, but for the table's
// name in its title ("-" for shards of different tables); one that cannot
// be written fails after the report, as the tool's does; "-" is standard
// output, refused where the report goes.
TEST(Merge, ChartOfTheMergedReport) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  harness::TempDir dir;
  dir.write("net", kNet);
  const auto rows = pattern_rows(60, 11);
  dir.write("data", joined(rows, 0, rows.size()));
  const auto single = nsens(dir, {"--quiet", "--chart=one.svg", "net", "data"});
  ASSERT_EQ(single.status, 0) << single.err;
  // The chart option stands first so that the steps below can replace args[0] and keep the same
  // partials behind it.
  std::vector<std::string> args = {"--chart=merged.svg"};
  for (const std::string& p : partials(dir, rows, "", 3, {})) args.push_back(p);
  auto run = merge(dir, args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, single.out);
  // The parts are tables of different names, so the merged title shows "-" where the single run
  // shows "data". Replacing that piece of the single run's chart must leave the two files equal to
  // the byte.
  EXPECT_EQ(dir.read("merged.svg"),
            std::regex_replace(dir.read("one.svg"), std::regex(" on data<"),
                               " on -<"));
  // The status tells of the failed chart, yet standard output must hold the whole report, as it is
  // written first.
  args[0] = "--chart=no/dir/c.svg";
  run = merge(dir, args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, single.out);
  EXPECT_EQ(run.err,
            "\nnsens-merge: cannot open file no/dir/c.svg\n"
            "nsens-merge: note: No such file or directory\n");
  // A lone "-" is standard output, when the report goes to a file.
  args[0] = "--chart=-";
  // Inserting at the front moves the chart option to args[1]. From here args[0] is the output
  // option, which the loop below replaces while --chart=- stays in force.
  args.insert(args.begin(), "--output=m.txt");
  run = merge(dir, args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, dir.read("merged.svg"));
  EXPECT_EQ(dir.read("m.txt"), single.out);
  EXPECT_FALSE(dir.exists("-"));
  // Standard output is claimed twice in both cases: once by name, and once by default, since
  // --format=text takes the place of the output option. The refusal comes before any report, so
  // standard output stays empty.
  for (const char* output : {"--output=-", "--format=text"}) {
    args[0] = output;
    run = merge(dir, args);
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "\nnsens-merge: --chart=- and the report cannot both go to "
              "standard output\n");
  }
}

TEST(Merge, StandardInputAndTheToolsOwnMerge) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  harness::TempDir dir;
  dir.write("net", kNet);
  const auto rows = pattern_rows(50, 5);
  dir.write("data", joined(rows, 0, rows.size()));
  const auto single = nsens(dir, {"net", "data"});
  const auto names = partials(dir, rows, "", 2, {});
  // A lone "-" takes its place in shard order like a file name: the first partial comes from its
  // file and the second from standard input.
  auto run = harness::run_merge({names[0], "-"},
                                {.stdin_file = (dir.path() / names[1]).string(),
                                 .cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, single.out);
  // Partials one per line in one stream, as GNU parallel -k collects them.
  dir.write("both", dir.read(names[0]) + dir.read(names[1]));
  run = harness::run_merge({"-"}, {.stdin_file = (dir.path() / "both").string(),
                                   .cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, single.out);
  // The tool's own --merge must give the same report. It goes to a file here, so the check reads
  // that file and not the run's output.
  run = harness::run_nsens({"--merge", "--output=report", names[0], names[1]},
                           {.cwd = dir.path().string(), .one_run = true});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.read("report"), single.out);
}

// Builds good partials, spoils copies of one by text replacement, and runs a table of refusals
// over them. A replacement that matches nothing leaves a good partial behind, which would then
// merge with status 0 and fail its case, so a change in the partial's text cannot pass unnoticed.
TEST(Merge, PartialsThatDoNotFitAreRefused) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json";
  harness::TempDir dir;
  dir.write("net", kNet);
  // One changed number is enough to make another network. The layout stays the same, so the
  // refusal must come from comparing the numbers and not the shape.
  dir.write("other", std::regex_replace(kNet, std::regex("-0.4"), "-0.41"));
  dir.write("att", kAttNet);
  const auto rows = pattern_rows(20, 6);
  dir.write("data", joined(rows, 0, rows.size()));
  dir.write("adata", "x colour size class\n0.5 red 3 yes\n");
  // Writes a partial under the given name, which goes last as the output file. The ASSERT leaves
  // the lambda but not the test, so after a failed run the later cases report a missing file as
  // well.
  auto partial = [&](const std::vector<std::string>& args,
                     const std::string& name) {
    std::vector<std::string> a = {"--partial"};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(name);
    const auto run = nsens(dir, a);
    ASSERT_EQ(run.status, 0) << run.err;
  };
  partial({"net", "data"}, "a.json");
  partial({"net", "data"}, "b.json");
  partial({"other", "data"}, "net.json");
  partial({"-s", "net", "data"}, "flags.json");
  partial({"--exact", "net", "data"}, "exact.json");
  partial({"att", "adata"}, "mode.json");
  // Neither run names a shard, so both count as the same one. Each partial is good by itself; the
  // two together would add the same bootstrap draws twice.
  partial({"--ci", "net", "data"}, "ci1.json");
  partial({"--ci", "net", "data"}, "ci2.json");
  dir.write(
      "version.json",
      std::regex_replace(dir.read("b.json"), std::regex("\"format_version\":1"),
                         "\"format_version\":2"));
  dir.write("garbage.json", "{\"format\": \"nsens-partial\"");
  // Record counts no run writes: a negative one, and one that no sum with
  // another count holds.
  auto records = [&](const std::string& count) {
    // The pattern holds the count 20 because b.json comes from the table of 20 rows above;
    // changing that number of rows means changing it here too.
    return std::regex_replace(dir.read("b.json"), std::regex("\"records\":20,"),
                              "\"records\":" + count + ",");
  };
  dir.write("negative.json", records("-20"));
  // A confidence level no run writes (its interval's bounds would lie
  // outside the replicates).
  // A whole number spelled as a number beyond every integer.
  dir.write("float.json",
            std::regex_replace(dir.read("b.json"),
                               std::regex("\"name_width\":[0-9]+,"),
                               "\"name_width\":1e30,"));
  dir.write("level.json",
            std::regex_replace(dir.read("ci1.json"),
                               std::regex("\"level\":0.95"), "\"level\":5.9"));
  // This is the largest signed 64-bit number, a count that is valid by itself, so the file is read
  // and refused only when a.json's 20 records are to be added. The negative count is refused
  // already on reading, hence status 9 there and 10 here.
  dir.write("huge.json", records("9223372036854775807"));
  // A pattern-mode input of no unit, just past the last one (its value was
  // read from beyond the sums).
  dir.write("span.json",
            std::regex_replace(dir.read("b.json"),
                               std::regex("\"first\":2,\"count\":1"),
                               "\"first\":3,\"count\":0"));
  // Partials one per line, as from many runs into one stream.
  dir.write("lines.json", dir.read("a.json") + "\n" + dir.read("net.json"));
  const std::string fits = "\nnsens-merge: partial result ";
  // The status tells the kind of refusal: 10 for a readable partial that does not fit an earlier
  // one, 9 for content that is no valid partial, 2 for a file that cannot be opened, and 5 to 8
  // for faults of the command line.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Partials are checked in the order given and the first misfit ends the run. In the first case
  // b.json passes and net.json is named; in the second flags.json is named although net.json
  // behind it does not fit either.
  const std::vector<Case> cases = {
      {{"a.json", "b.json", "net.json"},
       10,
       fits + "net.json does not fit a.json: another network\n"},
      {{"a.json", "flags.json", "net.json"},
       10,
       fits + "flags.json does not fit a.json: other flags\n"},
      {{"a.json", "mode.json"},
       10,
       fits + "mode.json does not fit a.json: another mode\n"},
      {{"a.json", "version.json"},
       10,
       fits + "version.json does not fit a.json: another format version\n"},
      {{"ci1.json", "ci2.json"},
       10,
       fits + "ci2.json does not fit ci1.json: the same shard (--shard) and "
              "so the same bootstrap draws\n"},
      {{"a.json", "ci1.json"},
       10,
       fits + "ci1.json does not fit a.json: other quantities\n"},
      {{"lines.json"},
       10,
       fits + "lines.json:2 does not fit lines.json:1: another network\n"},
      {{"a.json", "huge.json"},
       10,
       fits + "huge.json does not fit a.json: too many records in all\n"},
      {{"a.json", "negative.json"},
       9,
       "\nnsens-merge: invalid partial result in file negative.json\n"},
      {{"float.json"},
       9,
       "\nnsens-merge: invalid partial result in file float.json\n"},
      {{"level.json"},
       9,
       "\nnsens-merge: invalid partial result in file level.json\n"},
      {{"span.json"},
       9,
       "\nnsens-merge: invalid partial result in file span.json\n"},
      {{"a.json", "garbage.json"},
       9,
       "\nnsens-merge: invalid partial result in file garbage.json\n"},
      {{"a.json", "data"},
       9,
       "\nnsens-merge: invalid partial result in file data:1\n"},
      {{"a.json", "missing.json"},
       2,
       "\nnsens-merge: cannot open file missing.json\n"
       "nsens-merge: note: No such file or directory\n"},
      {{"--output=no/dir/r.txt", "a.json"},
       2,
       "\nnsens-merge: cannot open file no/dir/r.txt\n"
       "nsens-merge: note: No such file or directory\n"},
      {{"-", "-"}, 5, "\nnsens-merge: double assignment of standard input\n"},
      {{"-o"}, 7, "\nnsens-merge: missing option argument\n"},
      {{"-o0", "a.json"},
       6,
       "\nnsens-merge: invalid number of significant digits '0'\n"},
      {{"--format=xml", "a.json"}, 6, "\nnsens-merge: invalid format 'xml'\n"},
      {{"--frobnicate", "a.json"},
       6,
       "\nnsens-merge: unknown option --frobnicate\n"},
      {{"-x", "a.json"}, 6, "\nnsens-merge: unknown option -x\n"},
      {{"--"}, 8, "\nnsens-merge: wrong number of arguments\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const auto run = merge(dir, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // A refused merge prints no part of a report, even when the partials before the bad one were
    // good.
    EXPECT_EQ(run.out, "");
  }
  // With no arguments, the usage text.
  const auto usage = merge(dir, {});
  // An empty command line is a request for help and succeeds, unlike "--" alone in the table
  // above, which is an argument that names no partial and gives status 8.
  EXPECT_EQ(usage.status, 0);
  EXPECT_TRUE(
      usage.out.starts_with("usage: nsens-merge [options] partial...\n"))
      << usage.out;
}

// The usage names the form typed (nsens-merge, or nsens --merge) and
// nsens --merge --version is nsens's own version line.
TEST(Merge, UsageAndVersionOfEitherForm) {
  // There is no skip for builds without the JSON library: none of these command lines names a
  // partial, so usage and version must work there too.
  harness::TempDir dir;
  const std::string version = nsens(dir, {"--version"}).out;
  ASSERT_TRUE(version.starts_with("nsens ")) << version;
  // Cuts the six characters of "nsens " and keeps the newline, so the expected texts follow the
  // tool's version without spelling it out. The name hides the function numbers above within this
  // test.
  const std::string numbers = version.substr(6);  // "0.1.0 (date)\n"
  const std::string help =
      " [options] partial...\n"
      "add up the partial results of nsens --partial\n"
      "version " +
      numbers +
      "-o#            significant digits (default: those of the first "
      "partial)\n"
      "--format=F     report as text (the default), tsv, csv or json\n"
      "--chart=FILE   also draw the values as an SVG bar chart into FILE\n"
      "--output=FILE  write the report to FILE instead of standard output\n"
      "--help         print this help text and exit\n"
      "--version      print the version and exit\n"
      "partial        a partial result of nsens --partial; - reads standard "
      "input\n";
  struct Case {
    bool tool;  // nsens --merge ARGS, else nsens-merge ARGS
    std::vector<std::string> args;
    std::string out;
  };
  // Help is the same for both forms but for the name in front. The version is not: the tool's form
  // prints its ordinary line, without "--merge".
  const Case cases[] = {
      {false, {}, "usage: nsens-merge" + help},
      {false, {"--help"}, "usage: nsens-merge" + help},
      {false, {"--version"}, "nsens-merge " + numbers},
      {true, {}, "usage: nsens --merge" + help},
      {true, {"--help"}, "usage: nsens --merge" + help},
      {true, {"--version"}, version},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.tool) args.insert(args.begin(), "--merge");
    SCOPED_TRACE((c.tool ? "nsens --merge" : "nsens-merge") +
                 std::string(c.args.empty() ? "" : " " + c.args[0]));
    const auto r = c.tool ? nsens(dir, args) : merge(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A partial read back and written again is the tool's own text, byte for
// byte, with exact sums, shards and quantities (bootstrap sums included).
TEST(Merge, PartialsWriteBackAsTheToolWroteThem) {
  if (!partial_available()) GTEST_SKIP() << "built without nlohmann-json3-dev";
  harness::TempDir dir;
  dir.write("net", kNet);
  dir.write("att", kAttNet);
  dir.write("rows", joined(pattern_rows(40, 5), 0, 40));
  const std::vector<std::string> tuples = attribute_rows(40, 6);
  dir.write("tuples", "x colour size class\n" + joined(tuples, 0, 40));
  const std::vector<std::vector<std::string>> cases = {
      {"net", "rows"},
      {"-s", "-n", "--exact", "--shard=7", "net", "rows"},
      {"--stats", "--per-output", "--ci=0.9", "--bootstrap=5", "--seed=3",
       "--raw-units", "att", "tuples"},
      {"-i", "--exact", "--stats", "att", "tuples"}};
  // Taken by value, since --partial is put in front of the copy. That shifts the list, so args[1]
  // in the message below is the case's own first argument.
  for (std::vector<std::string> args : cases) {
    args.insert(args.begin(), "--partial");
    const auto run = nsens(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    Partial partial;
    ASSERT_EQ(partial_read(run.out, partial), 0) << run.out;
    char* text = nullptr;
    std::size_t size = 0;
    // The stream writes into memory it allocates itself. The pointer and the size are sure to be
    // up to date only after a flush or close, so the text is compared after fclose.
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(partial_write_back(partial, out));
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), run.out) << args[1];
    // The buffer belongs to the caller once the stream is closed and comes from malloc, so it is
    // released with free.
    std::free(text);
  }
}

}  // namespace
