// Standard descriptors closed at start-up: each program runs as with them
// open, writes the same output file byte for byte (no file takes a closed
// descriptor's place), and a use of a closed one fails as it would on the
// closed descriptor itself.
#include "tool/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/harness.h"

namespace {

using harness::RunOptions;
using harness::TempDir;
using harness::ToolRun;

const std::string kTable = "0.5 -1 2\n1 0.25 -0.5\n-2 1.5 0\n";
const std::string kAttTable =
    "x colour size class\n0.5 red 3 yes\n-1 blue 0 no\n";

// Which of descriptors 0, 1 and 2 a run starts with closed.
struct Closed {
  const char* name;
  bool in, out, err;
};
constexpr Closed kClosed[] = {{"stdin", true, false, false},
                              {"stdout", false, true, false},
                              {"stderr", false, false, true},
                              {"all three", true, true, true}};

ToolRun run_closed(const std::string& exe, const std::string& argv0,
                   const std::vector<std::string>& args, const TempDir& dir,
                   const Closed& c) {
  RunOptions o;
  o.cwd = dir.path().string();
  o.close_stdin = c.in;
  o.close_stdout = c.out;
  o.close_stderr = c.err;
  return harness::run_program(exe, argv0, args, o);
}

// Each program's run with an output file: with any descriptor closed the
// file holds what a run with all of them open writes, and standard error
// (where open) what it prints.
TEST(Startup, ClosedDescriptorsTakeNoFileOfTheRun) {
  TempDir dir;
  dir.write("net", fixture::kSmallNet);
  dir.write("data", kTable);
  dir.write("att", fixture::kSmallAttNet);
  dir.write("atab", kAttTable);
  ASSERT_EQ(harness::run_nsens({"--quiet", "--partial", "net", "data", "p"},
                               {.cwd = dir.path().string()})
                .status,
            0);
  struct Program {
    std::string exe, argv0;
    std::vector<std::string> args;
  };
  std::vector<Program> programs = {
      {NSENS_EXE, "nsens", {"net", "data", "out"}},
      {NSENS_EXE, "nsens", {"att", "atab", "out"}},
      {NSENS_MERGE_EXE, "nsens-merge", {"p", "--output=out"}},
  };
#ifdef NSENS_IMPORT_EXE
  programs.push_back(
      {NSENS_IMPORT_EXE,
       "nsens-import",
       {std::string(NSENS_SOURCE_DIR) + "/tests/tool/onnx/forms.onnx", "out"}});
#endif
  for (const Program& p : programs) {
    const ToolRun open = run_closed(p.exe, p.argv0, p.args, dir, {});
    ASSERT_EQ(open.status, 0) << open.err;
    const std::string written = dir.read("out");
    ASSERT_FALSE(written.empty());
    for (const Closed& c : kClosed) {
      SCOPED_TRACE(p.argv0 + " " + p.args[0] + ", closed: " + c.name);
      dir.write("out", "");
      const ToolRun run = run_closed(p.exe, p.argv0, p.args, dir, c);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(dir.read("out"), written);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(harness::without_times(run.err),
                c.err ? "" : harness::without_times(open.err));
    }
  }
}

// What the run does with the closed descriptor itself fails as before:
// standard input cannot be read, standard output cannot be written.
TEST(Startup, UsingAClosedDescriptorFails) {
  TempDir dir;
  dir.write("net", fixture::kSmallNet);
  dir.write("data", kTable);
  const std::string net_line =
      "reading net ... [7 unit(s), 14 weight(s)] done [T].\n";
  const ToolRun in =
      run_closed(NSENS_EXE, "nsens", {"net", "-"}, dir, kClosed[0]);
  EXPECT_EQ(in.status, 3);
  EXPECT_EQ(
      harness::progress(in.err),
      net_line + "reading <stdin> ... \nnsens: read error on file <stdin>\n");
  const ToolRun out =
      run_closed(NSENS_EXE, "nsens", {"net", "data"}, dir, kClosed[1]);
  EXPECT_EQ(out.status, 4);
  EXPECT_EQ(harness::progress(out.err),
            net_line +
                "reading data ... [3 pattern(s)] done [T].\n"
                "writing <stdout> ... \nnsens: write error on file <stdout>\n");
  const ToolRun both =
      run_closed(NSENS_EXE, "nsens", {"net", "data"}, dir, kClosed[3]);
  EXPECT_EQ(both.status, 4);
}

// When /dev/null cannot take a closed descriptor's place (here no
// descriptor is left under the limit), the program ends before its run.
TEST(Startup, NoDescriptorLeftEndsTheProgram) {
  const ToolRun run = harness::run_function(
      [] {
        const rlimit one{1, 1};
        if (setrlimit(RLIMIT_NOFILE, &one) != 0) return 125;
        return startup_standard_fds("nsens");
      },
      {.close_stdout = true});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "\nnsens: cannot open file /dev/null\n"
            "nsens: note: Too many open files\n");
}

}  // namespace
