// The real thing behind the count tests: 2^31 + 5 one-value patterns (4.3
// GB of "0\n") streamed through a pipe into a 1-input network on four
// threads. The progress line counts every pattern and the report is their
// mean. CTest label `slow` (about a minute); the sanitizer presets
// leave it out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// Writes `records` records "0\n" to `fd` in large blocks.
void write_zeros(int fd, std::uint64_t records) {
  const std::string block = [] {
    std::string b;
    for (int i = 0; i < (1 << 19); ++i) b += "0\n";
    return b;
  }();
  const std::uint64_t per_block = block.size() / 2;
  while (records > 0) {
    const std::uint64_t n = records < per_block ? records : per_block;
    const char* p = block.data();
    std::size_t left = static_cast<std::size_t>(2 * n);
    while (left > 0) {
      const ssize_t w = write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // the reader is gone
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    records -= n;
  }
}

TEST(CountsSlow, TwoToTheThirtyFirstPlusFivePatternsThroughAPipe) {
  harness::TempDir dir;
  dir.write("net.mlp",
            "mlp = {\n"
            "  units = 1, 1;\n"
            "  weights = {{ 2, 0 }};\n"
            "};\n");
  harness::RunOptions options;
  options.cwd = dir.path().string();
  options.one_run = true;
  options.stdin_writer = [](int fd) {
    write_zeros(fd, (std::uint64_t{1} << 31) + 5);
  };
  const harness::ToolRun run =
      harness::run_nsens({"-j", "4", "net.mlp", "-"}, options);
  EXPECT_EQ(run.status, 0);
  // Every pattern's value is 0.5, the sum exact in a double.
  EXPECT_EQ(run.out, "input sensitivity\n 0 0.5\n");
  EXPECT_EQ(harness::progress(run.err),
            "reading net.mlp ... [2 unit(s), 2 weight(s)] done [T].\n"
            "reading <stdin> ... [2147483653 pattern(s)] done [T].\n"
            "writing <stdout> ... [1 input(s)] done [T].\n");
}

}  // namespace
