// The sweep's runner. A run happens in this process: descriptors 1 and 2
// point at one capture file for its duration (so the file holds standard
// output and standard error in the order they were written, standard
// output flushed at the end as the process's exit would), the shim is armed
// only around the main function, and the open descriptors are compared
// before and after (and LeakSanitizer looks for lost blocks). The first run of
// a scenario is a warm-up, so that what the process sets up once is not taken
// for a leak.
#include "allocfail/sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/allocfail.h"

#if defined(__SANITIZE_ADDRESS__)
#define SWEEP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEP_ASAN 1
#endif
#endif
#ifdef SWEEP_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace sweep {
namespace {

// Failing runs at most reported per scenario and plan kind.
constexpr int kReported = 5;

std::string expand(std::string text, const std::string& tmp) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{src}", NSENS_SOURCE_DIR},
        {"{tmp}", tmp}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string without_times(const std::string& text) {
  static const std::regex kTime(R"(\[\d+\.\d\ds\])");
  return std::regex_replace(text, kTime, "[T]");
}

// The open descriptors of the process.
int open_descriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

// True if blocks of a run were lost: LeakSanitizer reports them (without
// AddressSanitizer nothing is checked: the C library's caches make the
// heap's own counts vary from run to run). A lost block stays lost, so
// after the first report the check is left to the end of the process.
bool leaked() {
#ifdef SWEEP_ASAN
  static bool reported = false;
  if (reported) return false;
  reported = __lsan_do_recoverable_leak_check() != 0;
  return reported;
#else
  return false;
#endif
}

// Descriptors 1 and 2 on one capture file while the object lives.
class Capture {
 public:
  explicit Capture(const std::string& file) : file_(file) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~Capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::clearerr(stdout);
    std::clearerr(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  std::string file_;
  int saved_out_;
  int saved_err_;
};

// What a failing run may end with (a pattern of the whole message, each
// line begun by "<argv0>: ", up to the end) and its status.
struct Ending {
  std::regex text;
  int status;
};

std::string quoted(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

// "not enough memory" (status 1), a file that could not be opened for want
// of memory (status 2), and the scenario's own messages.
std::vector<Ending> endings(const Scenario& s, const std::string& tmp) {
  // Under --quiet a message may begin the output without a newline.
  const std::string prg = "(^|\n)" + quoted(s.argv0) + ": ";
  std::vector<Ending> all;
  // A description parser's own line may come first.
  all.push_back(
      {std::regex("(\nnot enough memory)?" + prg + "not enough memory\n$"), 1});
  all.push_back({std::regex(prg + "cannot open file [^\n]*" + prg +
                            "note: Cannot allocate memory\n$"),
                 2});
  for (const std::string& m : s.messages) {
    const std::size_t bar = m.rfind('|');
    all.push_back(
        {std::regex(prg + quoted(expand(m.substr(0, bar), tmp)) + "\n$"),
         std::stoi(m.substr(bar + 1))});
  }
  return all;
}

// One run with `plan` armed (none: unarmed); `leak` is set if the run left
// blocks or descriptors behind.
Outcome run_once(const Scenario& s, const std::string& tmp,
                 const allocfail::Plan* plan, bool* leak) {
  std::vector<std::string> words{s.argv0};
  for (const std::string& a : s.args) words.push_back(expand(a, tmp));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string output = s.output.empty() ? "" : tmp + "/" + s.output;
  if (!output.empty()) std::remove(output.c_str());
  const std::string capture = tmp + "/capture.txt";
  Outcome o;
  const int fds = open_descriptors();
  {
    Capture c(capture);
    if (plan) allocfail::arm(*plan);
    o.status = s.main(static_cast<int>(words.size()), argv.data());
    allocfail::disarm();
  }
  *leak = open_descriptors() != fds || leaked();
  o.text = without_times(read_file(capture));
  if (!output.empty()) o.file = read_file(output);
  return o;
}

// Empty if `f` (a run where allocations failed) is acceptable, else why not.
std::string judge(const Outcome& clean, const Outcome& f, bool leak,
                  const std::vector<Ending>& ends) {
  if (leak) return "blocks or descriptors left behind";
  if (f.status == clean.status && f.text == clean.text) {
    if (f.status == 0 && f.file != clean.file) return "another output file";
    return {};
  }
  for (const Ending& e : ends) {
    if (f.status != e.status || !std::regex_search(f.text, e.text)) continue;
    const std::string before = std::regex_replace(f.text, e.text, "");
    if (clean.text.starts_with(before)) return {};
    return "output that the clean run does not write before the message";
  }
  return "status " + std::to_string(f.status) + " without a clean message";
}

}  // namespace

Outcome run_clean(const Scenario& s, const std::string& tmp) {
  bool leak = false;
  return run_once(s, tmp, nullptr, &leak);
}

Figures run_sweep(const Scenario& s, const std::string& tmp) {
  bool leak = false;
  (void)run_once(s, tmp, nullptr, &leak);  // warm-up
  Figures fig;
  const Outcome clean = run_once(s, tmp, nullptr, &leak);
  EXPECT_FALSE(leak) << s.name << ": the clean run leaves blocks behind";
  for (int i = 0; i < 3; ++i) {  // threads may allocate more in one run
    allocfail::Plan none;
    (void)run_once(s, tmp, &none, &leak);
    fig.allocations = std::max(fig.allocations, allocfail::count());
  }
  const std::vector<Ending> ends = endings(s, tmp);
  // For a look at one failing run: ALLOCFAIL_FROM=N starts the sweep at N,
  // ALLOCFAIL_TO=N ends it there, ALLOCFAIL_TRACE names each run first.
  const char* from = std::getenv("ALLOCFAIL_FROM");
  const char* to = std::getenv("ALLOCFAIL_TO");
  const std::uint64_t first = from ? std::strtoull(from, nullptr, 10) : 1;
  const std::uint64_t last =
      to ? std::strtoull(to, nullptr, 10) : fig.allocations;
  const bool trace = std::getenv("ALLOCFAIL_TRACE") != nullptr;
  int reported = 0;
  for (std::uint64_t n = first; n <= last; ++n) {
    for (bool sticky : {false, true}) {
      if (trace)
        std::fprintf(stderr, "%s: N=%llu%s\n", s.name,
                     static_cast<unsigned long long>(n),
                     sticky ? " and later" : "");
      const allocfail::Plan plan{.fail_at = n, .sticky = sticky};
      const Outcome f = run_once(s, tmp, &plan, &leak);
      ++fig.runs;
      const std::string why = judge(clean, f, leak, ends);
      if (why.empty() && f.text == clean.text) ++fig.recovered;
      if (why.empty() || ++reported > kReported) continue;
      ADD_FAILURE() << s.name << ": allocation " << n
                    << (sticky ? " and every later one" : "")
                    << " failing: " << why << "\n--- status " << f.status
                    << ", output:\n"
                    << f.text << "--- the clean run (status " << clean.status
                    << "):\n"
                    << clean.text;
    }
  }
  return fig;
}

}  // namespace sweep
