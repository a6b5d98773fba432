// End-to-end harness: runs the nsens executable as a child process and
// captures what it writes, so command-line behaviour is tested exactly as a
// script sees it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// What one run of the executable left behind.
struct ToolRun {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status; 128 + signal number if it was killed
};

struct RunOptions {
  std::optional<std::string> stdin_file;  // file fed to standard input;
                                          // none: /dev/null
  std::string cwd;                        // working folder; empty: inherit
  bool close_stdout = false;              // start with standard output closed
  bool stderr_terminal = false;  // standard error is a pseudo-terminal (raw:
                                 // its bytes arrive unchanged in `err`)
  bool one_run = false;          // run once, without the variants
  bool stdin_pipe = false;       // stdin_file arrives through a pipe
  // If set, standard input is a pipe that a feeder process fills by calling
  // this with the pipe's writing end (stdin_file is then not read).
  std::function<void(int fd)> stdin_writer;
  bool close_stdin = false;   // start with standard input closed
  bool close_stderr = false;  // start with standard error closed (`err`
                              // stays empty)
  std::string stdout_file;    // standard output written to this file
                              // (e.g. /dev/full); empty: into `out`
};

// Runs the executable under test with `args` (argv[1]...). argv[0] is
// "nsens", so messages read "nsens: ...". Unless `args` is empty or
// `one_run` is set, it runs three times, with -j 1, -j 2 and -j 7 in front
// (the latter two on small chunks), checks that all three leave the same
// output, status and messages (processor times, and on a terminal the live
// progress line, aside) and returns the first.
ToolRun run_nsens(const std::vector<std::string>& args,
                  const RunOptions& options = {});
// Runs the executable `exe` with argv[0] `argv0` and `args` likewise.
ToolRun run_program(const std::string& exe, const std::string& argv0,
                    const std::vector<std::string>& args,
                    const RunOptions& options = {});

// An argument vector for calling a program's main in-process: `argv0`, then
// `args`, then a null pointer; the strings live as long as this does.
class Argv {
 public:
  Argv(std::string argv0, const std::vector<std::string>& args);
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Runs `main` in a child process (a fork of the test) set up as for an
// executable, once; its result is the exit status. For test-only entries
// of the library, such as tool_main_after.
ToolRun run_function(const std::function<int()>& main,
                     const RunOptions& options = {});

// Runs nsens-merge with `args` (argv[1]...), once; argv[0] is "nsens-merge".
ToolRun run_merge(const std::vector<std::string>& args,
                  const RunOptions& options = {});

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `name` inside the folder; returns the full path.
  std::string write(const std::string& name, const std::string& content) const;
  // Reads a file of the folder back; empty if it does not exist.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// One row of a table-driven command-line test. The files are written into a
// fresh temporary folder, which is the working folder of the run, so file
// names in `args` and in expected messages are plain relative names.
struct CliCase {
  std::string name;                                        // for failure output
  std::vector<std::string> args;                           // argv[1]...
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::optional<std::string> stdin_file;  // one of `files`, fed to stdin
  int status = 0;                         // expected exit status
  std::optional<std::string> out;         // exact standard output, if given
  std::vector<std::string> err_has;       // substrings of standard error
  std::optional<std::string> err;         // exact standard error, if given
};

// Runs one case and checks it with GoogleTest assertions; returns the run so
// that a test can check more (written files, for instance) in `dir`.
ToolRun check_case(const CliCase& c, TempDir& dir);
// Runs every case in a fresh folder of its own.
void check_cases(const std::vector<CliCase>& cases);

// The standard error of a run after the two banner lines (program name and
// version line), so that tests need not spell out the version.
std::string after_banner(const std::string& err);
// Standard error with the processor times of the progress lines written as
// "[T]": the only bytes that may differ between runs and thread counts.
std::string without_times(const std::string& err);
// after_banner, then without_times: the progress lines and messages as a test
// spells them.
std::string progress(const std::string& err);

}  // namespace harness
