// The command line as a script sees it: usage text, option syntax, argument
// errors with their messages and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tool/options.h"

namespace {

using harness::CliCase;

// Runs the tool through harness::run_nsens with argument lists and compares standard output,
// standard error and exit status with literal text. The usage text is spelled out here in full, so
// a change to its wording, spacing or version must be made here too; the run without arguments and
// the help test both compare with it. The help and documentation tests walk opt_long_options()
// instead: a new row is checked without an edit here, but fails until the README and the manual
// page name it. Argument errors are rows of one table handed to harness::check_cases.
const std::string kUsage =
    "usage: nsens [options] mlpfile [-d|-h hdrfile] tabfile [outfile]\n"
    "multilayer perceptron sensitivity analysis\n"
    "version 0.1.0 (2026-12-21)\n"
    "-s       sum sensitivity over output units      (default: take maximum)\n"
    "-i       sum sensitivity over input  units      (default: take maximum)\n"
    "-n       do not normalize sensitivity (do not divide by number of "
    "patterns)\n"
    "-o#      significant digits for sensitivity     (default: 6)\n"
    "-r#      record  separators                     (default: \"\\n\")\n"
    "-f#      field   separators                     (default: \" \\t,\")\n"
    "-b#      blank   characters                     (default: \" \\t\\r\")\n"
    "-C#      comment characters                     (default: \"#\")\n"
    "mlpfile  file to read neural network from\n"
    "-d       use default header (field names = field numbers)\n"
    "-h       read table header  (field names) from hdrfile\n"
    "hdrfile  file containing table header (field names)\n"
    "tabfile  table file to read (field names in first record)\n"
    "outfile  output file for sensitivity values [optional]\n";

// An empty argument list counts as a request for help: status 0, and not even the banner on
// standard error. Options without any file, such as "-s" alone, are an error with status 8 instead
// (see ArgumentErrors).
TEST(CommandLine, NoArgumentsPrintsUsageOnly) {
  harness::ToolRun run = harness::run_nsens({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kUsage);
  EXPECT_EQ(run.err, "");
}

// The help text: the usage text unchanged, then one line per long option
// (every row of the table, whoever added it), "--" last.
TEST(CommandLine, HelpListsEveryLongOption) {
  // The empty string stands for no extra argument; the other two show that an option ahead of
  // --help leaves the help text as it is.
  for (const char* also : {"", "-s", "--quiet"}) {
    std::vector<std::string> args;
    if (*also) args.push_back(also);
    args.push_back("--help");
    args.push_back("-x");  // not examined after --help
    harness::ToolRun run = harness::run_nsens(args);
    SCOPED_TRACE(also);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Must be an ASSERT: on output shorter than the usage text the substr() below, which starts
    // near its end, could throw std::out_of_range.
    ASSERT_EQ(run.out.substr(0, kUsage.size()), kUsage);
    // From the usage text's last line end on.
    const std::string longs = run.out.substr(kUsage.size() - 1);
    // Written out by hand because the loop over the table below takes its expected text from the
    // table, and so would accept a wrong description there.
    for (const char* line : {
             "--help                  print this help text and exit\n",
             "--quiet                 no banner and no progress lines "
             "(warnings, errors stay)\n",
             "--version               print the version and exit\n",
         }) {
      EXPECT_NE(longs.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(longs.ends_with(
        "\n--                      end of the options: every later argument "
        "is a file name\n"));
    std::size_t lines = 0;
    for (const LongOption& row : opt_long_options()) {
      // The leading newline ties the match to the start of a line; the first row finds its newline
      // in the usage text's last one, kept in longs for this.
      std::string line = "\n--";
      line += row.name;
      // A required value is shown as name=value; for an optional one the row's value text follows
      // the name directly, with nothing added here.
      if (!row.value.empty() && !opt_value_optional(row)) line += '=';
      line += row.value;
      // 25 is the newline plus 24 columns, so the description starts at offset 24 of its line:
      // "\n--help" has 7 characters and gets 18 blanks. resize() would also cut a longer text, so
      // name and value together have to stay within 22 characters.
      line.resize(25, ' ');
      line += row.help;
      line += '\n';
      EXPECT_NE(longs.find(line), std::string::npos) << line;
      ++lines;
    }
    // The two extra newlines are the usage text's last one and that of the closing "--" line. An
    // undocumented extra line, or a description that spans two lines, breaks the sum.
    EXPECT_EQ(std::count(longs.begin(), longs.end(), '\n'), lines + 2);
  }
}

// The columns as the tool prints them: the usage text's defaults start in
// column 49, the long options' descriptions in column 25.
TEST(CommandLine, HelpColumns) {
  harness::ToolRun run = harness::run_nsens({"--help"});
  std::istringstream lines(run.out);
  std::string line;
  int defaults = 0, longs = 0;
  while (std::getline(lines, line)) {
    if (std::size_t pos = line.find("(default:"); pos != std::string::npos) {
      // find() counts from 0, so column 49 is offset 48.
      EXPECT_EQ(pos, 48u) << line;
      ++defaults;
    }
    if (line.starts_with("--")) {
      // Skips the option's name up to its first blank, then the padding; what is found is the
      // first character of the description.
      EXPECT_EQ(line.find_first_not_of(' ', line.find(' ')), 24u) << line;
      ++longs;
    }
  }
  // The options with a default in the usage text are -s, -i, -o, -r, -f, -b and -C; -n states
  // none.
  EXPECT_EQ(defaults, 7);
  // One more than the table's rows, for the "--" line, which is no row of it.
  EXPECT_EQ(longs, static_cast<int>(opt_long_options().size()) + 1);
}

// Every long option is documented in the README and in the manual page.
TEST(CommandLine, EveryLongOptionIsDocumented) {
  // A file that cannot be opened gives an empty string, which the ASSERTs below turn into one
  // clear failure instead of one for each option.
  auto read = [](const char* name) {
    std::ifstream file(std::string(NSENS_SOURCE_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };
  const std::string readme = read("README.md");
  const std::string manual = read("doc/nsens.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (const LongOption& row : opt_long_options()) {
    std::string name(row.name);
    EXPECT_NE(readme.find("--" + name), std::string::npos) << name;
    // The manual page is roff source, where a literal minus is written \- and so the two dashes of
    // --quiet read \-\-quiet.
    EXPECT_NE(manual.find("\\-\\-" + name), std::string::npos) << name;
  }
}

TEST(CommandLine, VersionLine) {
  // --version ends the scan: the unknown --nope behind it is not reported, and a file name ahead
  // of it is not opened or counted.
  for (auto args :
       std::vector<std::vector<std::string>>{{"--version"},
                                             {"--quiet", "--version", "--nope"},
                                             {"n", "--version"}}) {
    harness::ToolRun run = harness::run_nsens(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "nsens 0.1.0 (2026-12-21)\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, BannerPrecedesEveryRun) {
  harness::ToolRun run = harness::run_nsens({"-x"});
  EXPECT_EQ(run.err,
            "nsens - multilayer perceptron sensitivity analysis\n"
            "version 0.1.0 (2026-12-21)\n"
            "nsens: unknown option -x\n");
  // Two unknown options, one message: the scan stops at the first.
  run = harness::run_nsens({"--frobnicate", "-x"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err,
            "nsens - multilayer perceptron sensitivity analysis\n"
            "version 0.1.0 (2026-12-21)\n"
            "nsens: unknown option --frobnicate\n");
}

// --quiet silences the banner; an error still prints, on a line of its own
// (the first: no progress line stands before it).
TEST(CommandLine, QuietKeepsErrors) {
  harness::ToolRun run = harness::run_nsens({"--quiet", "-x"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "nsens: unknown option -x\n");
  // Neither file exists, yet just the network is reported. The note is the system's text for
  // ENOENT.
  run = harness::run_nsens({"--quiet", "missing.mlp", "t"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "nsens: cannot open file missing.mlp\n"
            "nsens: note: No such file or directory\n");
}

// Argument errors: the message (after its leading newline) and the status.
TEST(CommandLine, ArgumentErrors) {
  // The leading newline pins the message to the start of a line and the final one to its end, so
  // "unknown option --frob" for --frob=3 also proves that the value is not part of the message.
  auto msg = [](const std::string& text) { return "\nnsens: " + text + "\n"; };
  const std::string kCount = msg("wrong number of arguments");
  const std::string kStdin = msg("double assignment of standard input");
  // Several rows fix which error wins. A surplus file name is reported ahead of a later unknown
  // option (a b c d -x gives 8, not 6), while too few names are noticed after the options: -Z
  // alone gives 6 and "net -C" gives 7. An empty argument after -o is still its value, so it is
  // invalid (6) and not missing (7).
  harness::check_cases({
      {.name = "one positional",
       .args = {"net"},
       .status = 8,
       .err_has = {kCount}},
      {.name = "four positionals",
       .args = {"a", "b", "c", "d"},
       .status = 8,
       .err_has = {kCount}},
      {.name = "four positionals before an unknown option",
       .args = {"a", "b", "c", "d", "-x"},
       .status = 8,
       .err_has = {kCount}},
      {.name = "no positional",
       .args = {"-s"},
       .status = 8,
       .err_has = {kCount}},
      {.name = "-r last",
       .args = {"net", "tab", "-r"},
       .status = 7,
       .err_has = {msg("missing option argument")}},
      {.name = "-h last",
       .args = {"net", "tab", "-h"},
       .status = 7,
       .err_has = {msg("missing option argument")}},
      {.name = "missing value before too few positionals",
       .args = {"net", "-C"},
       .status = 7,
       .err_has = {msg("missing option argument")}},
      {.name = "unknown letter",
       .args = {"-x", "net", "tab"},
       .status = 6,
       .err_has = {msg("unknown option -x")}},
      {.name = "unknown letter inside a group",
       .args = {"-snq", "net", "tab"},
       .status = 6,
       .err_has = {msg("unknown option -q")}},
      {.name = "unknown letter before too few positionals",
       .args = {"-Z"},
       .status = 6,
       .err_has = {msg("unknown option -Z")}},
      {.name = "network and table on stdin",
       .args = {"-", "-"},
       .status = 5,
       .err_has = {kStdin}},
      {.name = "network and header on stdin",
       .args = {"-", "-h", "-", "tab"},
       .status = 5,
       .err_has = {kStdin}},
      {.name = "header as attached dash and table on stdin",
       .args = {"net", "-h-", "-"},
       .status = 5,
       .err_has = {kStdin}},
      {.name = "-o0",
       .args = {"-o0", "n", "t"},
       .status = 6,
       .err_has = {msg("invalid number of significant digits '0'")}},
      {.name = "-o33",
       .args = {"-o33", "n", "t"},
       .status = 6,
       .err_has = {msg("invalid number of significant digits '33'")}},
      {.name = "-oabc",
       .args = {"-oabc", "n", "t"},
       .status = 6,
       .err_has = {msg("invalid number of significant digits 'abc'")}},
      {.name = "-o with an empty value",
       .args = {"-o", "", "n", "t"},
       .status = 6,
       .err_has = {msg("invalid number of significant digits ''")}},
      {.name = "-o with a signed value",
       .args = {"-o", "+3", "n", "t"},
       .status = 6,
       .err_has = {msg("invalid number of significant digits '+3'")}},
      {.name = "-o last",
       .args = {"n", "t", "-o"},
       .status = 7,
       .err_has = {msg("missing option argument")}},
      {.name = "unknown long option",
       .args = {"--frobnicate", "n", "t"},
       .status = 6,
       .err_has = {msg("unknown option --frobnicate")}},
      {.name = "unknown long option with a value",
       .args = {"n", "--frob=3", "t"},
       .status = 6,
       .err_has = {msg("unknown option --frob")}},
      {.name = "long option without a value given one",
       .args = {"--quiet=1", "n", "t"},
       .status = 6,
       .err_has = {msg("option --quiet takes no value")}},
      {.name = "-- leaves too few positionals",
       .args = {"n", "--"},
       .status = 8,
       .err_has = {kCount}},
      {.name = "a letter after -- is a file name",
       .args = {"--", "-x", "-"},
       .status = 2,
       .err_has = {msg("cannot open file -x")}},
  });
}

}  // namespace
