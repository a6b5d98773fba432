// The child gets its own pipes for standard output and error; both are
// drained with poll() so that a large output never blocks the child.
#include "support/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <utility>

namespace harness {
namespace {

// Runs programs or functions in forked children and returns their exit status, standard output and
// standard error. Every launch goes through run_child, which prepares the descriptors, forks, lets
// drain read both streams to their end and only then waits for the child. On top of it, run_nsens
// repeats a command with several thread and chunk settings and expects equal results. check_case
// adds input files in a TempDir and the expected results, while the text helpers at the end remove
// the parts of standard error that vary between runs.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // revents can also report a hang-up or an error that was not asked for; the read below then
      // tells how the stream ended.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file and real errors both finish a stream. On Linux, reading a pseudo-terminal's
        // master fails with EIO once the other side is closed, so that is a normal end too.
        close(fds[i].fd);
        // poll() ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Runs `start` (which must not return) in a child whose standard streams
// are set up by `options`, and collects what it leaves behind.
ToolRun run_child(const std::function<void()>& start,
                  const RunOptions& options) {
  ToolRun run;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  // A raw pseudo-terminal in place of the error pipe: the child's standard
  // error is a terminal, and no line-end translation changes its bytes.
  int terminal = -1;
  if (options.stderr_terminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal side can be opened only after grantpt and unlockpt.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return run;
    }
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode{};
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0) {
      ADD_FAILURE() << "cannot open the pseudo-terminal";
      return run;
    }
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
    // The pseudo-terminal takes the pipe's place in err_pipe, so the code below handles both cases
    // alike.
    close(err_pipe[0]);
    close(err_pipe[1]);
    err_pipe[0] = master;
    err_pipe[1] = terminal;
  }
  pid_t pid = fork();
  if (pid == 0) {
    const char* in_name =
        options.stdin_file ? options.stdin_file->c_str() : "/dev/null";
    // Changing directory first makes relative names of the input and output files resolve inside
    // cwd. Setup failures exit with 125 or 126, and 127 means that start returned.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    int in_fd = open(in_name, O_RDONLY);
    if (in_fd < 0) _exit(126);
    if (options.stdin_writer) {
      int feed[2];
      if (pipe(feed) != 0) _exit(126);
      if (fork() == 0) {
        // The feeder must not keep a read end, or it could block forever on a full pipe after the
        // tool has gone. It also holds the output pipes open, so drain would then never finish.
        close(feed[0]);
        options.stdin_writer(feed[1]);
        _exit(0);
      }
      // With this write end left open, the tool would never see the end of its input.
      close(feed[1]);
      close(in_fd);
      in_fd = feed[0];
    } else if (options.stdin_pipe) {
      // A feeder process copies the file into a pipe, so that the tool
      // reads a stream it cannot seek.
      int feed[2];
      if (pipe(feed) != 0) _exit(126);
      if (fork() == 0) {
        close(feed[0]);
        char buf[4096];
        ssize_t n;
        while ((n = read(in_fd, buf, sizeof buf)) > 0)
          if (write(feed[1], buf, static_cast<size_t>(n)) != n) break;
        _exit(0);
      }
      close(feed[1]);
      close(in_fd);
      in_fd = feed[0];
    }
    dup2(in_fd, 0);
    close(in_fd);
    if (options.close_stdin) close(0);
    if (options.close_stdout) {
      close(1);
    } else if (!options.stdout_file.empty()) {
      int out_fd =
          open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0) _exit(126);
      dup2(out_fd, 1);
      close(out_fd);
    } else {
      // Only in this branch does the child's output reach run.out; with stdout_file or
      // close_stdout it stays empty.
      dup2(out_pipe[1], 1);
    }
    if (options.close_stderr) {
      close(2);
    } else {
      dup2(err_pipe[1], 2);
    }
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    start();
    _exit(127);
  }
  // The parent gives up its write ends, as drain sees end of file only when no process holds one.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "fork failed";
    return run;
  }
  // Waiting first could deadlock: a child blocked on a full pipe never exits.
  drain(out_pipe[0], err_pipe[0], run.out, run.err);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // Death by signal is reported the way shells do it, so SIGKILL (9) gives 137.
    run.status = 128 + WTERMSIG(wstatus);
  }
  return run;
}

ToolRun run_once(const std::string& exe, const std::string& argv0,
                 const std::vector<std::string>& args,
                 const RunOptions& options) {
  // Built before the fork and alive until run_child returns, so the child can use the pointers
  // directly.
  Argv argv(argv0, args);
  return run_child([&] { execv(exe.c_str(), argv.argv()); }, options);
}

}  // namespace

// All strings are stored before any pointer is taken, because growth of strings_ could move their
// characters. The closing null pointer is required by execv.
Argv::Argv(std::string argv0, const std::vector<std::string>& args) {
  strings_.push_back(std::move(argv0));
  strings_.insert(strings_.end(), args.begin(), args.end());
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

ToolRun run_function(const std::function<int()>& main,
                     const RunOptions& options) {
  return run_child(
      [&] {
        const int status = main();
        // _exit does not flush stdio buffers, so output still held there would be lost.
        std::fflush(nullptr);
        _exit(status);
      },
      options);
}

ToolRun run_program(const std::string& exe, const std::string& argv0,
                    const std::vector<std::string>& args,
                    const RunOptions& options) {
  return run_once(exe, argv0, args, options);
}

ToolRun run_merge(const std::vector<std::string>& args,
                  const RunOptions& options) {
  return run_once(NSENS_MERGE_EXE, "nsens-merge", args, options);
}

// Returns the result of the single-thread run; the other runs are only compared with it. The
// command is executed three times with the same options, so it must bear repetition, and a
// stdout_file keeps the last run's output.
ToolRun run_nsens(const std::vector<std::string>& args,
                  const RunOptions& options) {
  // An empty command line is run as it is, since the added options would make it non-empty.
  if (args.empty() || options.one_run)
    return run_once(NSENS_EXE, "nsens", args, options);
  // One thread, then several on small chunks, so that chunk boundaries fall
  // between most records of even a small table.
  static const std::vector<std::vector<std::string>> kVariants = {
      {"-j", "1"}, {"-j", "2", "--chunk-size=1"}, {"-j7", "--chunk-size=61"}};
  ToolRun first;
  for (std::size_t v = 0; v < kVariants.size(); ++v) {
    std::vector<std::string> full = kVariants[v];
    full.insert(full.end(), args.begin(), args.end());
    ToolRun run = run_once(NSENS_EXE, "nsens", full, options);
    if (v == 0) {
      first = run;
      continue;
    }
    SCOPED_TRACE("with " + kVariants[v][0] + " " + kVariants[v][1]);
    EXPECT_EQ(run.status, first.status);
    EXPECT_EQ(run.out, first.out);
    // A live progress line on a terminal follows the wall clock.
    if (!options.stderr_terminal) {
      EXPECT_EQ(without_times(run.err), without_times(first.err));
    }
  }
  return first;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("nsens-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a directory that already exists, so a name in use leads
    // to another draw.
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not report failures by exception, which must not leave a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name,
                           const std::string& content) const {
  auto full = path_ / name;
  std::ofstream f(full, std::ios::binary);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full.string();
}

// A file that cannot be opened reads as an empty string; exists tells the two apart.
std::string TempDir::read(const std::string& name) const {
  std::ifstream f(path_ / name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(path_ / name);
}

// Expectations for out and err that are not set are not checked, but the status is compared in
// each case.
ToolRun check_case(const CliCase& c, TempDir& dir) {
  SCOPED_TRACE("case: " + c.name);
  for (const auto& [name, content] : c.files) dir.write(name, content);
  RunOptions options;
  options.cwd = dir.path().string();
  if (c.stdin_file) options.stdin_file = (dir.path() / *c.stdin_file).string();
  ToolRun run = run_nsens(c.args, options);
  EXPECT_EQ(run.status, c.status) << "stderr:\n" << run.err;
  if (c.out) {
    EXPECT_EQ(run.out, *c.out);
  }
  if (c.err) {
    EXPECT_EQ(run.err, *c.err);
  }
  for (const auto& piece : c.err_has) {
    EXPECT_NE(run.err.find(piece), std::string::npos)
        << "stderr lacks: " << piece << "\nstderr:\n"
        << run.err;
  }
  return run;
}

void check_cases(const std::vector<CliCase>& cases) {
  for (const auto& c : cases) {
    // A fresh directory per case keeps files of one case out of the next.
    TempDir dir;
    check_case(c, dir);
  }
}

// Drops the first two lines: "a\nb\nc\n" gives "c\n". With fewer than two line ends the result is
// empty.
std::string after_banner(const std::string& err) {
  size_t first = err.find('\n');
  if (first == std::string::npos) return {};
  size_t second = err.find('\n', first + 1);
  if (second == std::string::npos) return {};
  return err.substr(second + 1);
}

std::string without_times(const std::string& err) {
  // Matches only times with exactly two decimals, so "[12.34s]" becomes "[T]" and "[1.5s]" stays.
  static const std::regex kTime(R"(\[\d+\.\d\ds\])");
  return std::regex_replace(err, kTime, "[T]");
}

std::string progress(const std::string& err) {
  return without_times(after_banner(err));
}

}  // namespace harness
