// The error exits as a script sees them: texts of the command line (file
// names, option values, the program name) shown with their control
// characters escaped in messages and progress lines, plain ones byte for
// byte; messages under --quiet without a stray blank line; a usage, help
// or version text that cannot be written is a write error. In the process:
// what the one catch of a run makes of every exception.
#include "tool/errexit.h"

#include <gtest/gtest.h>

#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"

namespace {

using harness::RunOptions;
using harness::TempDir;
using harness::ToolRun;

const std::string kNet = fixture::kSmallNet;
const std::string kTable = "0.5 -1 2\n1 0.25 -0.5\n";

// A control character as a terminal-safe message shows it, written
// independently of io/escape.
std::string shown(const std::string& text) {
  static const char* kLetters[] = {"\\a", "\\b", "\\t", "\\n",
                                   "\\v", "\\f", "\\r"};
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 7 && c <= 13) {
      out += kLetters[c - 7];
    } else if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

struct Case {
  std::string name;
  std::string exe;                                         // the program
  std::vector<std::string> args;                           // argv[1]...
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  int status;
  std::string err;  // exact standard error (after the banner, times as [T])
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    const std::string argv0 = c.exe == NSENS_EXE         ? "nsens"
                              : c.exe == NSENS_MERGE_EXE ? "nsens-merge"
                                                         : "nsens-import";
    const ToolRun run = harness::run_program(c.exe, argv0, c.args,
                                             {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status) << run.err;
    const bool banner = argv0 != "nsens-merge" && c.args[0] != "--quiet";
    EXPECT_EQ(
        banner ? harness::progress(run.err) : harness::without_times(run.err),
        c.err);
  }
}

// Every message and progress line that echoes a text of the command line.
TEST(ErrorExit, CommandLineTextsAreShownEscaped) {
  const std::string esc = "\x1b]0;x\x07";  // sets a terminal's title
  const std::string nl = "a\nb";
  const std::string net_line =
      "reading net ... [7 unit(s), 14 weight(s)] done [T].\n";
  const std::string merge = NSENS_MERGE_EXE;
  check({
      {"-o value",
       NSENS_EXE,
       {"--quiet", "-o", esc, "n", "t"},
       {},
       6,
       "nsens: invalid number of significant digits '\\x1b]0;x\\a'\n"},
      {"long option value",
       NSENS_EXE,
       {"--quiet", "--threads=" + nl, "n", "t"},
       {},
       6,
       "nsens: invalid number of threads 'a\\nb'\n"},
      {"--format value",
       NSENS_EXE,
       {"--quiet", "--format", esc, "n", "t"},
       {},
       6,
       "nsens: invalid format '\\x1b]0;x\\a'\n"},
      {"unknown long option",
       NSENS_EXE,
       {"--quiet", "--x" + esc},
       {},
       6,
       "nsens: unknown option --x\\x1b]0;x\\a\n"},
      {"unknown letter",
       NSENS_EXE,
       {"--quiet", "-\x1b", "n", "t"},
       {},
       6,
       "nsens: unknown option -\\x1b\n"},
      {"network file",
       NSENS_EXE,
       {nl + esc, "t"},
       {},
       2,
       "\nnsens: cannot open file a\\nb\\x1b]0;x\\a\n"
       "nsens: note: No such file or directory\n"},
      {"network file's positioned message",
       NSENS_EXE,
       {"n\aet", "t"},
       {{"n\aet", "mlp = { units = 3, 2, 2; weights = x; };\n"}},
       9,
       "reading n\\aet ... \nn\\aet:1: '{' expected instead of 'x'\n"
       "nsens: parse error(s) on file n\\aet\n"},
      {"table file",
       NSENS_EXE,
       {"net", "t\033ab", "-"},
       {{"net", kNet}, {"t\033ab", kTable}},
       0,
       net_line + "reading t\\x1bab ... [2 pattern(s)] done [T].\n"
                  "writing <stdout> ... [3 input(s)] done [T].\n"},
      {"table file's positioned message",
       NSENS_EXE,
       {"net", "d\tx"},
       {{"net", kNet}, {"d\tx", "0.5 -1 2\n1 x -0.5\n"}},
       12,
       net_line +
           "reading d\\tx ... \nnsens: d\\tx:2(2): invalid number 'x'\n"},
      {"output file",
       NSENS_EXE,
       {"--quiet", "net", "data", "nodir/" + esc},
       {{"net", kNet}, {"data", kTable}},
       2,
       "nsens: cannot open file nodir/\\x1b]0;x\\a\n"
       "nsens: note: No such file or directory\n"},
      {"UTF-8 names stay as they are",
       NSENS_EXE,
       {"net", "gr\xc3\xbcn"},
       {{"net", kNet}, {"gr\xc3\xbcn", kTable}},
       0,
       net_line + "reading gr\xc3\xbcn ... [2 pattern(s)] done [T].\n"
                  "writing <stdout> ... [3 input(s)] done [T].\n"},
      {"merge: partial file",
       merge,
       {"p" + esc},
       {},
       2,
       "\nnsens-merge: cannot open file p\\x1b]0;x\\a\n"
       "nsens-merge: note: No such file or directory\n"},
      {"merge: invalid partial",
       merge,
       {"e\x1bx"},
       {{"e\x1bx", "{}\n"}},
       9,
       "\nnsens-merge: invalid partial result in file e\\x1bx\n"},
      {"merge: -o value",
       merge,
       {"-o", esc, "p"},
       {},
       6,
       "\nnsens-merge: invalid number of significant digits "
       "'\\x1b]0;x\\a'\n"},
      {"merge: option with a value",
       merge,
       {"--h" + nl + "=1", "p"},
       {},
       6,
       "\nnsens-merge: option --ha\\nb takes no value\n"},
      {"merge: unknown option",
       merge,
       {"--h" + nl, "p"},
       {},
       6,
       "\nnsens-merge: unknown option --ha\\nb\n"},
  });
}

#ifdef NSENS_IMPORT_EXE
TEST(ErrorExit, ImporterTextsAreShownEscaped) {
  const std::string model =
      std::string(NSENS_SOURCE_DIR) + "/tests/tool/onnx/forms.onnx";
  check({
      {"unknown option",
       NSENS_IMPORT_EXE,
       {"--quiet", "--x\x1b", "m"},
       {},
       6,
       "nsens-import: unknown option --x\\x1b\n"},
      {"option with a value",
       NSENS_IMPORT_EXE,
       {"--quiet", "--h\t=1", "m"},
       {},
       6,
       "nsens-import: unknown option --h\\t\n"},
      {"model file",
       NSENS_IMPORT_EXE,
       {"--quiet", "m\x1b"},
       {},
       2,
       "nsens-import: cannot open file m\\x1b\n"
       "nsens-import: note: No such file or directory\n"},
      {"domains file",
       NSENS_IMPORT_EXE,
       {"--quiet", "--domains=d\a", model},
       {{"d\a", "dom(x) = ;\n"}},
       9,
       "\nd\\a:1: invalid attribute domain ';'\n"
       "nsens-import: parse error(s) on file d\\a\n"},
  });
}
#endif

// The output file is the one named, whatever the message shows.
TEST(ErrorExit, EscapedNamesOpenTheNamedFile) {
  TempDir dir;
  dir.write("net", kNet);
  dir.write("data", kTable);
  const std::string name = "out\x1b\n";
  const ToolRun run =
      harness::run_nsens({"net", "data", name}, {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(dir.read(name).starts_with("input sensitivity\n"));
  EXPECT_NE(run.err.find("writing out\\x1b\\n ... [3 input(s)]"),
            std::string::npos)
      << run.err;
}

// On a terminal the live line of a table shows its name escaped too: no
// escape byte reaches the terminal but those that erase the line's end.
TEST(ErrorExit, LiveProgressShowsTheNameEscaped) {
  TempDir dir;
  dir.write("net", kNet);
  std::string table;
  for (int i = 0; i < 20000; ++i) table += "0.5 1 -1\n";
  dir.write("d\x1b]0;x\a", table);
  const ToolRun run = harness::run_nsens(
      {"net", "d\x1b]0;x\a"},
      {.cwd = dir.path().string(), .stderr_terminal = true, .one_run = true});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string err = run.err;
  std::size_t erased = 0;
  for (std::size_t at; (at = err.find("\x1b[K")) != std::string::npos; ++erased)
    err.erase(at, 3);
  EXPECT_GE(erased, 1u) << run.err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << run.err;
  EXPECT_EQ(err.find('\a'), std::string::npos) << run.err;
  // The head again at the end, before the final count.
  EXPECT_NE(err.find("\rreading d\\x1b]0;x\\a ... [20000 pattern(s)]"),
            std::string::npos)
      << run.err;
}

// Random option values: the message holds the value with every control
// character escaped and no control character but its last newline.
TEST(ErrorExit, RandomOptionValuesAreShownSafely) {
  std::mt19937 gen(20261221);
  std::uniform_int_distribution<int> byte(1, 255), length(1, 12);
  for (int round = 0; round < 40; ++round) {
    std::string value;
    for (int n = length(gen); n > 0; --n) value += static_cast<char>(byte(gen));
    value += 'x';  // never a valid number of digits
    const ToolRun run = harness::run_nsens({"--quiet", "-o", value, "n", "t"},
                                           {.one_run = true});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "nsens: invalid number of significant digits '" +
                           shown(value) + "'\n");
  }
}

// argv[0] is a text of the command line too.
TEST(ErrorExit, ProgramNameIsShownEscaped) {
  const std::string name = "ns\033ens";
  const ToolRun run = harness::run_program(NSENS_EXE, name, {"-x"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.err,
            "ns\\x1bens - multilayer perceptron sensitivity analysis\n"
            "version 0.1.0 (2026-12-21)\n"
            "ns\\x1bens: unknown option -x\n");
  const ToolRun usage = harness::run_program(NSENS_EXE, name, {});
  EXPECT_EQ(usage.status, 0);
  EXPECT_TRUE(usage.out.starts_with("usage: ns\\x1bens [options] mlpfile"))
      << usage.out;
  const ToolRun merge =
      harness::run_program(NSENS_MERGE_EXE, "m\n", {"--frob"});
  EXPECT_EQ(merge.status, 6);
  EXPECT_EQ(merge.err, "\nm\\n: unknown option --frob\n");
}

// Under --quiet no progress line stands unfinished: a message begins on
// the first line, or right after a warning's line; after a scanner's
// message (which ends unfinished) the newline stays.
TEST(ErrorExit, QuietMessagesBeginWithoutABlankLine) {
  const std::string nan_table = "0.5 nan 2\n1 1 -0.5\n";
  const std::string warning =
      "nsens: warning: data: 1 of 2 patterns hold a NaN or infinite value "
      "and count as 0 (input 1 1)\n";
  check({
      {"command line",
       NSENS_EXE,
       {"--quiet", "-x"},
       {},
       6,
       "nsens: unknown option -x\n"},
      {"table position",
       NSENS_EXE,
       {"--quiet", "net", "data"},
       {{"net", kNet}, {"data", "0.5 -1 2\n1 x -0.5\n"}},
       12,
       "nsens: data:2(2): invalid number 'x'\n"},
      {"after a warning",
       NSENS_EXE,
       {"--quiet", "net", "data", "nodir/x"},
       {{"net", kNet}, {"data", nan_table}},
       2,
       warning + "nsens: cannot open file nodir/x\n"
                 "nsens: note: No such file or directory\n"},
      {"after the scanner's message",
       NSENS_EXE,
       {"--quiet", "net", "data"},
       {{"net", "mlp = { units = 3, 2, 2; weights = x; };\n"}},
       9,
       "\nnet:1: '{' expected instead of 'x'\n"
       "nsens: parse error(s) on file net\n"},
      {"without --quiet as ever",
       NSENS_EXE,
       {"net", "data", "nodir/x"},
       {{"net", kNet}, {"data", nan_table}},
       2,
       "reading net ... [7 unit(s), 14 weight(s)] done [T].\n"
       "reading data ... [2 pattern(s)] done [T].\n" +
           warning +
           "\nnsens: cannot open file nodir/x\n"
           "nsens: note: No such file or directory\n"},
  });
}

// A usage, help or version text that cannot be written fails as a report
// that cannot be written does, in every program.
TEST(ErrorExit, UnwrittenUsageIsAWriteError) {
  struct Program {
    std::string exe, argv0;
  };
  std::vector<Program> programs = {{NSENS_EXE, "nsens"},
                                   {NSENS_MERGE_EXE, "nsens-merge"}};
#ifdef NSENS_IMPORT_EXE
  programs.push_back({NSENS_IMPORT_EXE, "nsens-import"});
#endif
  const std::vector<std::vector<std::string>> requests = {
      {}, {"--help"}, {"--version"}};
  for (const Program& p : programs) {
    std::vector<std::vector<std::string>> asked = requests;
    if (p.argv0 == "nsens")
      asked.insert(asked.end(), {{"--quiet", "--help"},
                                 {"--merge"},
                                 {"--merge", "--help"},
                                 {"--merge", "--version"}});
    for (const auto& args : asked) {
      for (const bool closed : {false, true}) {
        SCOPED_TRACE(p.argv0 + " " + (args.empty() ? "" : args.back()) +
                     (closed ? ", stdout closed" : ", stdout /dev/full"));
        RunOptions o;
        o.close_stdout = closed;
        o.stdout_file = closed ? "" : "/dev/full";
        const ToolRun run = harness::run_program(p.exe, p.argv0, args, o);
        EXPECT_EQ(run.status, 4);
        const bool quiet = !args.empty() && args[0] == "--quiet";
        EXPECT_EQ(run.err, std::string(quiet ? "" : "\n") + p.argv0 +
                               ": write error on file <stdout>\n");
      }
    }
  }
}

// No exception leaves a run: the error exits give their status, memory
// that ran out "not enough memory" (status 1), anything else "unknown
// error" (status 12).
TEST(ErrorExit, EveryExceptionOfARunIsCaught) {
  struct Thrown {
    const char* name;
    void (*body)();
    int status;
    const char* err;
  };
  const Thrown cases[] = {
      {"returns", [] {}, 0, ""},
      {"error exit", [] { throw RunExit{7}; }, 7, ""},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 1,
       "\nnsens: not enough memory\n"},
      {"array length", [] { throw std::bad_array_new_length(); }, 1,
       "\nnsens: not enough memory\n"},
      {"length_error", [] { (void)std::string().reserve(~std::size_t{0}); }, 1,
       "\nnsens: not enough memory\n"},
      {"no thread",
       [] {
         throw std::system_error(
             std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       1, "\nnsens: not enough memory\n"},
      {"other system_error",
       [] {
         throw std::system_error(
             std::make_error_code(std::errc::operation_not_permitted));
       },
       12, "\nnsens: unknown error\n"},
      {"runtime_error", [] { throw std::runtime_error("x"); }, 12,
       "\nnsens: unknown error\n"},
      {"int", [] { throw 5; }, 12, "\nnsens: unknown error\n"},
  };
  for (const Thrown& c : cases) {
    SCOPED_TRACE(c.name);
    exit_start("nsens");
    testing::internal::CaptureStderr();
    const int status = exit_caught(c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
