// CSV tables on worker threads end to end: quoted fields that hold commas,
// newlines, "" and comment-like lines, before, at and after the places a
// table is cut (one longer than every range too), and null texts, give the
// bytes of one thread (report, warnings with their positions, messages and
// statuses) at -j 1, -j 2 on 1-byte chunks and -j 7 on 61-byte chunks (the
// harness runs each case so, a file cut in ranges by the workers), and
// random tables with random quoting do so for every thread count and chunk
// size, on files and on pipes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"

namespace {

// A long colour: longer than a chunk, with commas and newlines.
std::string long_value(const std::string& newline) {
  std::string v = "l";
  for (int i = 0; i < 40; ++i) v += "ong," + newline;
  return v + "value";
}

// Domains whose values CSV must quote, on an 8-2-1 network.
std::string csv_net() {
  return "dom(x) = R;\n"
         "dom(colour) = {red, \"gr,een\", \"bl\\nue\", \"say \\\"hi\\\"\", "
         "\"x\\n# y\", \"" +
         long_value("\\n") +
         "\"};\n"
         "dom(size) = ZZ;\n"
         "dom(class) = {yes, no} : out;\n"
         "mlp = {\n"
         "  units = 8, 2, 1;\n"
         "  weights = {{ 0.7, -1.2, 0.4, 0.9, 0.05, 0.3, -0.7, 0.6, 0.2 },\n"
         "             { -0.3, 0.8, 1.1, -0.6, -0.02, 0.5, 0.25, -0.4, -0.1 "
         "}},\n"
         "            {{ 1.5, -2.0, 0.3 }};\n"
         "};\n";
}

const char kHeader[] = "x,colour,size,class\n";

// How rows are written: line ends, comment and blank lines, quoted numbers,
// quoted colours.
struct Style {
  bool crlf = false;
  bool comments = false;
  bool quoted_numbers = false;
  bool quoted_colours = true;
};

std::string in_quotes(const std::string& text) {
  std::string q(1, '"');
  q.append(text).push_back('"');
  return q;
}

// The colour `i` of seven, as CSV quotes it.
std::string colour_field(int i) {
  const std::string colours[] = {"red",
                                 "\"red\"",
                                 "\"gr,een\"",
                                 "\"bl\nue\"",
                                 "\"say \"\"hi\"\"\"",
                                 "\"x\n# y\"",
                                 in_quotes(long_value("\n"))};
  return colours[i % 7];
}

// `n` tuples from `seed` on: each colour in turn.
std::string rows(int n, int seed, Style st = {}) {
  std::string t;
  for (int i = seed; i < seed + n; ++i) {
    std::string x = std::to_string((i * 37 % 61 - 30) / 8.0);
    if (st.quoted_numbers && i % 3 == 0) x = in_quotes(x);
    const std::string colour = st.quoted_colours ? colour_field(i) : "red";
    t += x + "," + colour + "," + std::to_string(i * 7 % 11 - 5) + "," +
         (i % 2 ? "yes" : "\"no\"") + (st.crlf && i % 2 ? "\r\n" : "\n");
    if (st.comments && i % 4 == 1) t += "# a \"quote, here\n";
    if (st.comments && i % 5 == 2) t += "\n  \r\n";
  }
  return t;
}

TEST(CsvThreads, QuotedFieldsAcrossTheCuts) {
  const std::string net = csv_net();
  const Style crlf{.crlf = true};
  const Style comments{.comments = true};
  const Style numbers{.quoted_numbers = true};
  const Style plain{.quoted_colours = false};
  struct Case {
    std::string name;
    std::string table;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> options = {};  // before the files' names
  };
  const std::string sums = "input  sensitivity\n";
  const std::vector<Case> cases = {
      {"separators in quotes", kHeader + rows(24, 1), 0,
       sums + "x      0.0512419\ncolour 0.108351\nsize   0.0541757\n", ""},
      {"crlf", "x,colour,size,class\r\n" + rows(24, 2, crlf), 0,
       sums + "x      0.0496064\ncolour 0.104913\nsize   0.0524565\n", ""},
      {"comments and blank lines",
       "# \"head\n" + std::string(kHeader) + rows(24, 3, comments), 0,
       sums + "x      0.0502852\ncolour 0.106851\nsize   0.0534253\n", ""},
      {"a quoted header and quoted numbers",
       "\"x\",\"colour\",\"size\",\"class\"\n" + rows(24, 4, numbers), 0,
       sums + "x      0.0511226\ncolour 0.108754\nsize   0.0543769\n", ""},
      {"escaped quotes",
       kHeader + rows(10, 5) + "1,\"\"\"x\"\"\",2,yes\n" + rows(10, 6), 0,
       sums + "x      0.0504501\ncolour 0.108361\nsize   0.0541803\n",
       "nsens: warning: data: 1 of 21 tuples hold an unknown value of a "
       "nominal attribute, coded as all-zero units (colour 1)\n"
       "nsens: warning: data:12(2): value '\"x\"' is not in the domain of "
       "'colour' (1 tuple), read as unknown\n"},
      {"an open quote closed by a later one",
       kHeader + rows(12, 7) + "2,\"red\n" + rows(12, 8), 0,
       sums + "x      0.0540142\ncolour 0.114571\nsize   0.0572857\n",
       "nsens: warning: data: 1 of 24 tuples hold an unknown value of a "
       "nominal attribute, coded as all-zero units (colour 1)\n"
       "nsens: warning: data:14(2): value 'red\\n2.750000,red\"' is not in "
       "the domain of 'colour' (1 tuple), read as unknown\n"},
      {"an open quote in the middle to the end",
       kHeader + rows(12, 7, plain) + "2,\"red\n" + rows(12, 8, plain), 18, "",
       "nsens: data:14(2): wrong number of fields/columns\n"},
      {"an open quote in the last record", kHeader + rows(12, 9) + "2,\"red",
       18, "", "nsens: data:14(2): wrong number of fields/columns\n"},
      {"an open quote in the last field",
       kHeader + rows(12, 10) + "2,red,1,\"yes\n", 0,
       sums + "x      0.062093\ncolour 0.130091\nsize   0.0650457\n", ""},
      {"after the first record, one quoted field to the end",
       kHeader + rows(1, 11) + "1," + in_quotes(long_value("\n")) + ",2,yes\n",
       0, sums + "x      0.0494776\ncolour 0.104505\nsize   0.0522524\n", ""},
      {"null texts",
       kHeader + rows(8, 12) + "NA,red,3,yes\n2,NA,NA,no\n" + rows(8, 13),
       0,
       sums + "x      0.0482515\ncolour 0.100921\nsize   0.0504604\n",
       "nsens: warning: data: 2 of 18 tuples hold an unknown value and count "
       "as 0 (x 1, size 1)\n"
       "nsens: warning: data: 1 of 18 tuples hold an unknown value of a "
       "nominal attribute, coded as all-zero units (colour 1)\n",
       {"--null=NA"}},
      {"a quoted null text is a text",
       kHeader + rows(8, 12) + "NA,red,3,yes\n\"NA\",red,NA,no\n" + rows(8, 13),
       20,
       "",
       "nsens: data:11(1): invalid attribute value 'NA'\n",
       {"--null=NA"}},
  };
  const bool print = std::getenv("NSENS_PRINT_CASES") != nullptr;
  std::vector<harness::CliCase> runs;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--quiet", "--csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"net", "data"});
    harness::CliCase r{.name = c.name,
                       .args = args,
                       .files = {{"net", net}, {"data", c.table}},
                       .status = c.status,
                       .out = c.out,
                       .err = c.err};
    if (print) {
      harness::TempDir dir;
      const harness::ToolRun got = harness::check_case(r, dir);
      std::cout << c.name << "\n"
                << got.status << "\n"
                << got.out << "--\n"
                << got.err << "==\n";
      continue;
    }
    runs.push_back(r);
  }
  harness::check_cases(runs);
}

// A random CSV table: tuples of random colours, each field quoted or not,
// CRLF or LF, comment and blank lines, now and then an unknown colour; in
// pattern mode three numbers a record, quoted or not.
std::string random_csv(unsigned seed, bool patterns) {
  std::mt19937 gen(seed);
  auto one_in = [&gen](unsigned n) { return gen() % n == 0; };
  std::uniform_real_distribution<double> u(-3, 3);
  auto number = [&] {
    std::string x = std::to_string(u(gen));
    return one_in(3) ? in_quotes(x) : x;
  };
  std::string t = patterns ? ""
                           : (one_in(2) ? "\"x\",colour,\"size\",class\n"
                                        : std::string(kHeader));
  for (int i = 0; i < 300; ++i) {
    if (patterns) {
      t += number() + "," + number() + "," + number();
    } else {
      std::string colour = colour_field(static_cast<int>(gen() % 7));
      if (one_in(40)) colour = "\"blue, \"\"dark\"\"\n\"";
      t += number() + "," + colour + "," + std::to_string(gen() % 9) + "," +
           (one_in(2) ? "yes" : "\"no\"");
    }
    t += one_in(3) ? "\r\n" : "\n";
    if (one_in(15)) t += "# \"a comment, \"\"\n";
    if (one_in(20)) t += one_in(2) ? "\n" : " \r\n";
  }
  return t;
}

TEST(CsvThreads, RandomTablesAreTheSameForEveryCut) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const bool patterns = seed % 2 == 0;
    harness::TempDir dir;
    dir.write("net", patterns ? fixture::kSmallNet : csv_net());
    dir.write("data", random_csv(seed, patterns));
    auto run = [&dir](std::vector<std::string> args, bool pipe) {
      harness::RunOptions o{.cwd = dir.path().string(), .one_run = true};
      if (pipe) {
        o.stdin_file = (dir.path() / "data").string();
        o.stdin_pipe = true;
        args.back() = "-";
      }
      return harness::run_nsens(args, o);
    };
    const auto base = run({"-j", "1", "-o12", "--csv", "net", "data"}, false);
    ASSERT_EQ(base.status, 0) << base.err;
    for (const char* threads : {"2", "7", "16"}) {
      for (const char* chunk : {"1", "61", "4096"}) {
        for (bool pipe : {false, true}) {
          SCOPED_TRACE(std::string("seed ") + std::to_string(seed) + " -j " +
                       threads + " chunk " + chunk + (pipe ? " pipe" : ""));
          const auto r =
              run({"-j", threads, std::string("--chunk-size=") + chunk, "-o12",
                   "--csv", "net", "data"},
                  pipe);
          EXPECT_EQ(r.status, base.status);
          EXPECT_EQ(r.out, base.out);
          std::string err = harness::without_times(base.err);
          if (pipe)
            err = std::regex_replace(err, std::regex("data"), "<stdin>");
          EXPECT_EQ(harness::without_times(r.err), err);
        }
      }
    }
  }
}

}  // namespace
