// The command line as a script sees it: usage text, option syntax, argument
// errors with their messages and exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace {

using harness::CliCase;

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

TEST(CommandLine, NoArgumentsPrintsUsageOnly) {
  harness::ToolRun run = harness::run_nsens({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kUsage);
  EXPECT_EQ(run.err, "");
}

TEST(CommandLine, UsageDefaultsStartInColumn49) {
  size_t pos = 0;
  int lines = 0;
  while ((pos = kUsage.find("(default:", pos)) != std::string::npos) {
    size_t line_start = kUsage.rfind('\n', pos) + 1;
    EXPECT_EQ(pos - line_start, 48u);
    ++pos;
    ++lines;
  }
  EXPECT_EQ(lines, 7);
}

TEST(CommandLine, BannerPrecedesEveryRun) {
  harness::ToolRun run = harness::run_nsens({"-x"});
  EXPECT_EQ(run.err,
            "nsens - multilayer perceptron sensitivity analysis\n"
            "version 0.1.0 (2026-12-21)\n"
            "nsens: unknown option -x\n");
}

// Argument errors: the message (after its leading newline) and the status.
TEST(CommandLine, ArgumentErrors) {
  auto msg = [](const std::string& text) { return "\nnsens: " + text + "\n"; };
  const std::string kCount = msg("wrong number of arguments");
  const std::string kStdin = msg("double assignment of standard input");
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
  });
}

}  // namespace
