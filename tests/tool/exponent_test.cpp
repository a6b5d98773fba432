// Exponents past every integer width end to end: in a pattern, an attribute
// value, a domain bound and an attribute weight they read as strtod reads
// them (infinity, or zero with a range error), never as the few powers of
// ten that a wrapped exponent leaves. Exact reports, messages and statuses.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"

namespace {

using harness::progress;

struct Case {
  std::string name;
  std::string net;
  std::string data;
  int status;
  std::string err;  // exact, after the banner, times as [T]
  std::string out;  // exact standard output
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    dir.write("net", c.net);
    dir.write("data", c.data);
    harness::ToolRun run =
        harness::run_nsens({"net", "data"}, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(progress(run.err), c.err);
    EXPECT_EQ(run.out, c.out);
  }
}

// The small network's table with `first` as the first record's first value.
std::string patterns(const std::string& first) {
  return first + " 1 -1\n2 0 0.25\n-1 -0.5 3\n";
}
// The reports with an infinite and a zero first value (as for 1e400, 0),
// and the progress lines and messages, with the warning for the infinity.
const std::string kInfinite =
    "input sensitivity\n 0 0.0131361\n 1 0.0760215\n 2 0.0289304\n";
const std::string kZero =
    "input sensitivity\n 0 0.0207356\n 1 0.115996\n 2 0.0437416\n";
const std::string kPatternsRead =
    "reading net ... [7 unit(s), 14 weight(s)] done [T].\n"
    "reading data ... [3 pattern(s)] done [T].\n"
    "writing <stdout> ... [3 input(s)] done [T].\n";
const std::string kInfiniteRead =
    "reading net ... [7 unit(s), 14 weight(s)] done [T].\n"
    "reading data ... [3 pattern(s)] done [T].\n"
    "nsens: warning: data: 1 of 3 patterns hold a NaN or infinite value and "
    "count as 0 (input 0 1)\n"
    "writing <stdout> ... [3 input(s)] done [T].\n";

TEST(HugeExponents, InAPatternReadAsStrtod) {
  const std::string net = fixture::kSmallNet;
  check({
      {"past 2^32: infinity", net, patterns("1e4294967297"), 0, kInfiniteRead,
       kInfinite},
      {"2^32: infinity", net, patterns("-1e4294967296"), 0, kInfiniteRead,
       kInfinite},
      {"below -2^32: zero", net, patterns("1e-4294967295"), 0, kPatternsRead,
       kZero},
      {"-2^31 after a fraction digit: zero", net, patterns("1.1e-2147483648"),
       0, kPatternsRead, kZero},
      {"zero with a 20-digit exponent", net, patterns("0e99999999999999999999"),
       0, kPatternsRead, kZero},
      {"a point 400 places away, brought back", net,
       patterns("0." + std::string(400, '0') + "1e+4294967697"), 0,
       kInfiniteRead, kInfinite},
  });
}

// The attribute network with x's description replaced by `x`.
std::string att_net(const std::string& x) {
  return std::regex_replace(std::string(fixture::kSmallAttNet),
                            std::regex("dom\\(x\\) = R;"), x);
}
std::string tuples(const std::string& first_x) {
  return "x colour size class\n" + first_x +
         " red 3 yes\n2.5 blue -1 no\n-1.25 green 7 yes\n0.75 blue 0 no\n";
}
const std::string kNetFailed = "reading net ... \nnet:1: invalid number '";
const std::string kParseError = "'\nnsens: parse error(s) on file net\n";
const std::string kTableFailed =
    "reading net ... [8 unit(s), 15 weight(s)] done [T].\n"
    "reading data ... \nnsens: data:2(1): invalid attribute value '";

TEST(HugeExponents, InAttributeValuesBoundsAndWeightsReadAsStrtod) {
  const std::string net = att_net("dom(x) = R;");
  check({
      {"a value past 2^32", net, tuples("1e4294967297"), 20,
       kTableFailed + "1e4294967297'\n", ""},
      {"a value below -2^32", net, tuples("1e-4294967295"), 20,
       kTableFailed + "1e-4294967295'\n", ""},
      {"an upper bound past 2^32", att_net("dom(x) = R [0, 1e4294967297];"),
       tuples("0.1"), 9, kNetFailed + "1e4294967297" + kParseError, ""},
      {"a lower bound below -2^32", att_net("dom(x) = R [-1e-4294967295, 3];"),
       tuples("0.1"), 9, kNetFailed + "-1e-4294967295" + kParseError, ""},
      {"a weight past 2^32", att_net("dom(x) = R : in, 1e4294967297;"),
       tuples("0.1"), 9, kNetFailed + "1e4294967297" + kParseError, ""},
      {"a weight at -2^31 after a fraction digit",
       att_net("dom(x) = R : in, 1.1e-2147483648;"), tuples("0.1"), 9,
       kNetFailed + "1.1e-2147483648" + kParseError, ""},
  });
}

}  // namespace
