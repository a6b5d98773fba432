// Option syntax examined in-process: which settings a valid command line
// produces.
#include "tool/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/errexit.h"

namespace {

// The outcome of one command line: code is 0 when it is accepted, and letter and message give the
// details of a fault. The options hold pointers to texts that parse keeps.
struct Parsed {
  int code;
  Options options;
  int letter = 0;
  std::string message;
};

// Runs opt_parse on the arguments as a program called nsens would receive them. The array of
// pointers ends with this call while the texts stay, so the options may point to the texts but not
// into the array.
Parsed parse(std::vector<std::string> args) {
  // The options point into argv, so its texts must outlive the result.
  static std::vector<std::vector<std::string>> keep;
  args.insert(args.begin(), "nsens");
  // Earlier results stay valid as the list grows: moving an inner vector hands over its storage,
  // so the strings, short ones included, keep their addresses.
  keep.push_back(std::move(args));
  std::vector<char*> argv;
  for (auto& a : keep.back()) argv.push_back(a.data());
  Parsed p{};
  OptFault fault =
      opt_parse(static_cast<int>(argv.size()), argv.data(), p.options);
  p.code = fault.code;
  p.letter = fault.letter;
  p.message = fault.message;
  return p;
}

// Makes an option that was not given ("<null>") distinct from one given an empty value, and avoids
// building a std::string from a null pointer, which is undefined.
std::string str(const char* s) { return s ? s : "<null>"; }

// Letters behind one dash act one by one: s and i each add a flag, n turns normalisation off.
// Without a header option the header is expected in the table, and without a third name the output
// is called "<stdout>".
TEST(Options, GroupSetsFlagsAndNormalisation) {
  Parsed p = parse({"-sin", "net", "tab"});
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(p.options.flags, SENS_SUM_OUT | SENS_SUM_IN);
  EXPECT_FALSE(p.options.normalise);
  EXPECT_EQ(p.options.header_mode, HEADER_IN_TABLE);
  EXPECT_EQ(str(p.options.network_file), "net");
  EXPECT_EQ(str(p.options.table_file), "tab");
  EXPECT_EQ(str(p.options.output_name), "<stdout>");
}

TEST(Options, ValuesAttachedOrInTheNextArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string record, field, blank, comment, header;
  };
  // The rows cover a value that ends a group (-sr;), a repeated option whose last value wins, an
  // empty value that still counts as given, and an owed value taken whole even when it looks like
  // an option (-r -x). A backslash and t stay two characters here, unexpanded.
  const Case cases[] = {
      {{"-r;", "-f", ",", "-b\\t", "-C", "%", "n", "t"},
       ";",
       ",",
       "\\t",
       "%",
       "<null>"},
      {{"-r", "-x", "n", "t"}, "-x", "<null>", "<null>", "<null>", "<null>"},
      {{"-f", "", "n", "t"}, "<null>", "", "<null>", "<null>", "<null>"},
      {{"-hfile", "n", "t"}, "<null>", "<null>", "<null>", "<null>", "file"},
      {{"-h", "file", "n", "t"},
       "<null>",
       "<null>",
       "<null>",
       "<null>",
       "file"},
      {{"-sr;", "n", "t"}, ";", "<null>", "<null>", "<null>", "<null>"},
      {{"-r;", "-r:", "n", "t"}, ":", "<null>", "<null>", "<null>", "<null>"},
      {{"n", "-C", "-", "t"}, "<null>", "<null>", "<null>", "-", "<null>"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    SCOPED_TRACE(c.args[0]);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(str(p.options.record_seps), c.record);
    EXPECT_EQ(str(p.options.field_seps), c.field);
    EXPECT_EQ(str(p.options.blanks), c.blank);
    EXPECT_EQ(str(p.options.comments), c.comment);
    EXPECT_EQ(str(p.options.header_file), c.header);
    EXPECT_EQ(str(p.options.network_file), "n");
    EXPECT_EQ(str(p.options.table_file), "t");
  }
}

TEST(Options, SignificantDigits) {
  EXPECT_EQ(parse({"-o3", "n", "t"}).options.digits, 3);
  EXPECT_EQ(parse({"-o", "3", "n", "t"}).options.digits, 3);
  EXPECT_EQ(parse({"-o32", "n", "t"}).options.digits, 32);
  EXPECT_EQ(parse({"-o1", "-o12", "n", "t"}).options.digits, 12);
  EXPECT_EQ(parse({"-o07", "n", "t"}).options.digits, 7);
  EXPECT_EQ(parse({"-o032", "n", "t"}).options.digits, 32);
  // Accepted values run from 1 to 32, and leading zeros do not matter: 032 is 32 and 033 is too
  // large. Blanks, signs, trailing letters and numbers too large for an int are refused, with the
  // text quoted as typed.
  for (const char* bad : {"0", "00", "33", "033", "abc", "", "-1", "3x", "100",
                          " 3", "99999999999"}) {
    Parsed p = parse({"-o", bad, "n", "t"});
    EXPECT_EQ(p.code, 6) << bad;
    EXPECT_EQ(p.message, std::string("invalid number of significant digits '") +
                             bad + "'");
  }
}

TEST(Options, DashNamesAndTheOutput) {
  // For an input "-" is stored as an empty name. As the third name it leaves the output file null,
  // so standard input and standard output can both be asked for without a clash.
  Parsed p = parse({"-", "tab", "-"});
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(str(p.options.network_file), "");
  EXPECT_EQ(p.options.output_file, nullptr);
  EXPECT_EQ(str(p.options.output_name), "<stdout>");

  p = parse({"net", "tab", "out.txt"});
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(str(p.options.output_name), "out.txt");

  p = parse({"net", "-", "-h", "hdr"});  // one standard input only
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(str(p.options.table_file), "");
  EXPECT_EQ(str(p.options.header_file), "hdr");

  // With -d the table has no header and default names are used; the header mode stays so although
  // -h names a source after it.
  p = parse({"-d", "-h", "-", "net", "tab"});  // header on stdin alone
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(str(p.options.header_file), "");
  EXPECT_EQ(p.options.header_mode, HEADER_DEFAULT);
}

TEST(Options, FaultsAndTheirDetails) {
  // The fault names the letter inside the group, x, and not the whole argument.
  Parsed p = parse({"-sx", "n", "t"});
  EXPECT_EQ(p.code, ERR_UNKNOWN_OPTION);
  EXPECT_EQ(p.letter, 'x');
  EXPECT_EQ(parse({"n", "t", "-f"}).code, ERR_MISSING_OPTARG);
  EXPECT_EQ(parse({"n"}).code, ERR_ARG_COUNT);
  EXPECT_EQ(parse({"a", "b", "c", "d"}).code, ERR_ARG_COUNT);
  EXPECT_EQ(parse({"-", "-"}).code, ERR_STDIN_TWICE);
  // An empty header name means standard input just as "-" does, so it clashes with the table's
  // "-".
  EXPECT_EQ(parse({"-h", "", "n", "-"}).code, ERR_STDIN_TWICE);
}

// "--" ends the options: every later argument is positional, a lone "-"
// still the empty name; before it, a value owed takes "--" whole.
TEST(Options, DoubleDashEndsTheOptions) {
  // The -n behind "--" is the network's name, so normalisation must still be on, while the -s
  // before it has taken effect.
  Parsed p = parse({"-s", "--", "-n", "-x"});
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(p.options.flags, SENS_SUM_OUT);
  EXPECT_TRUE(p.options.normalise);
  EXPECT_EQ(str(p.options.network_file), "-n");
  EXPECT_EQ(str(p.options.table_file), "-x");

  // The first "--" ends the options and the second is an ordinary name, here the output file's.
  p = parse({"--", "--quiet", "-", "--"});
  ASSERT_EQ(p.code, 0);
  EXPECT_FALSE(p.options.quiet);
  EXPECT_EQ(str(p.options.network_file), "--quiet");
  EXPECT_EQ(str(p.options.table_file), "");
  EXPECT_EQ(str(p.options.output_name), "--");

  p = parse({"-r", "--", "n", "t"});
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(str(p.options.record_seps), "--");
  EXPECT_EQ(parse({"--", "n"}).code, ERR_ARG_COUNT);
}

TEST(Options, LongOptionsAnywhereAmongTheArguments) {
  Parsed p = parse({"n", "--quiet", "t"});
  ASSERT_EQ(p.code, 0);
  EXPECT_TRUE(p.options.quiet);
  EXPECT_EQ(str(p.options.network_file), "n");
  EXPECT_EQ(str(p.options.table_file), "t");
  // A value owed by a letter swallows a long option's text.
  p = parse({"-C", "--quiet", "n", "t"});
  ASSERT_EQ(p.code, 0);
  EXPECT_FALSE(p.options.quiet);
  EXPECT_EQ(str(p.options.comments), "--quiet");
}

// --help and --version end the examination where they stand: what follows
// is not examined, what precedes still is.
TEST(Options, RequestsEndTheExamination) {
  Parsed p = parse({"--help"});
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.options.request, REQUEST_HELP);
  // Had the examination gone on, -x would be an unknown option and four names too many. The flag
  // set before --version shows that earlier arguments were processed.
  p = parse({"-s", "--version", "-x", "a", "b", "c", "d"});
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.options.request, REQUEST_VERSION);
  EXPECT_EQ(p.options.flags, SENS_SUM_OUT);
  p = parse({"-x", "--help"});
  EXPECT_EQ(p.code, ERR_UNKNOWN_OPTION);
  EXPECT_EQ(p.letter, 'x');
}

TEST(Options, LongOptionFaults) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // A name is cut at its first equals sign, so --frob=1 is reported as --frob and --=x as a bare
  // "--". Case counts and prefixes are not completed. The last two rows fix the order: with three
  // names the bad option is reported, but a fourth name is a fault before the option behind it is
  // reached.
  const Case cases[] = {
      {{"--frobnicate", "n", "t"}, 6, "unknown option --frobnicate"},
      {{"--frob=1", "n", "t"}, 6, "unknown option --frob"},
      {{"--QUIET", "n", "t"}, 6, "unknown option --QUIET"},
      {{"--qui", "n", "t"}, 6, "unknown option --qui"},
      {{"---", "n", "t"}, 6, "unknown option ---"},
      {{"--=x", "n", "t"}, 6, "unknown option --"},
      {{"--quiet=yes", "n", "t"}, 6, "option --quiet takes no value"},
      {{"--help=", "n", "t"}, 6, "option --help takes no value"},
      {{"n", "t", "c", "--nope"}, 6, "unknown option --nope"},
      {{"n", "t", "c", "d", "--nope"}, ERR_ARG_COUNT, ""},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.code, c.code) << c.args[0];
    EXPECT_EQ(p.message, c.message) << c.args[0];
  }
}

// Every row of the long-option table can be named on the command line and
// takes a value exactly when its help names one.
TEST(Options, EveryLongOptionIsAccepted) {
  // Walking the table itself brings a newly added option under test without a change here. The
  // kind of value decides the check: none, optional or owed.
  for (const LongOption& row : opt_long_options()) {
    SCOPED_TRACE(std::string(row.name));
    std::string bare = "--";
    bare += row.name;
    if (row.value.empty()) {
      EXPECT_EQ(parse({bare, "n", "t"}).code, 0);
      EXPECT_EQ(parse({bare + "=1", "n", "t"}).message,
                "option " + bare + " takes no value");
    } else if (opt_value_optional(row)) {
      // The bare option owes nothing; the file names stay positional.
      EXPECT_EQ(parse({"n", "t", bare}).code, 0);
    } else {
      // A value that is not accepted is a fault with a message, never a
      // crash; an owed value at the end is missing.
      EXPECT_EQ(parse({"n", "t", bare}).code, ERR_MISSING_OPTARG);
    }
  }
}

}  // namespace
