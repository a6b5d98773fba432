// Fuzzing support. Streams are glibc memory streams; the size guard scans
// the text with the project's own scanner, so it sees the units sections as
// the network reader does.
#include "fuzz/support.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "io/scanner.h"
#include "io/tabread.h"

namespace fuzz {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "\nproperty failed: %s\n", what);
  std::abort();
}

InputStream::InputStream(const void* data, std::size_t size)
    : bytes_(static_cast<const char*>(data), size) {
  // A memory stream needs at least one byte of buffer; an empty input is
  // read from /dev/null.
  file_ = size > 0 ? fmemopen(bytes_.data(), size, "r")
                   : std::fopen("/dev/null", "r");
  check(file_ != nullptr, "input stream opened");
}

InputStream::~InputStream() { std::fclose(file_); }

// Standard input is the stream that neither module ever closes.
LentStreams::~LentStreams() {
  if (scan_) {
    (void)scn_erropen(scan_, nullptr, nullptr);
    (void)scn_open(scan_, stdin, nullptr);
  }
  if (trd_) (void)trd_open(trd_, stdin, nullptr);
}

TextScanner::TextScanner(std::string_view text, const char* name,
                         MemoryOutput* errors)
    : scan_(scn_create()), in_(text.data(), text.size()), lent_(scan_.get()) {
  check(scan_ != nullptr, "scanner created");
  check(scn_open(scan_.get(), in_.get(), name) == 0, "scanner opened");
  check(scn_erropen(scan_.get(), errors ? errors->get() : nullptr,
                    errors ? "errors" : nullptr) == 0,
        "error output set");
}

MemoryOutput::MemoryOutput() {
  file_ = open_memstream(&buffer_, &size_);
  check(file_ != nullptr, "memory output opened");
}

MemoryOutput::~MemoryOutput() {
  std::fclose(file_);
  std::free(buffer_);
}

std::string_view MemoryOutput::text() {
  std::fflush(file_);
  return {buffer_, size_};
}

bool is_terminal_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\n') || b == 0x7f;
  });
}

std::uint64_t declared_network_bytes(std::string_view text) {
  TextScanner scan(text, "guard", nullptr);
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
  constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 31;  // none is more
  std::uint64_t most = 0;
  int t = scn_next(scan.get());
  while (t != TOKEN_EOF) {
    bool units = t == TOKEN_ID && std::string_view(scan->token_text) == "units";
    t = scn_next(scan.get());
    if (!units) continue;
    // Sizes up to the ";" (or anything else that ends the list).
    std::uint64_t first = 0, last = 0, count = 0, cells = 0, units_sum = 0;
    for (; t != ';' && t != TOKEN_EOF; t = scn_next(scan.get())) {
      if (t != TOKEN_NUMBER) continue;
      long long size = std::strtoll(scan->token_text, nullptr, 0);
      std::uint64_t n =
          size < 0 ? 0 : std::min(static_cast<std::uint64_t>(size), kMaxSize);
      if (count == 0)
        first = n;
      else
        cells = std::min(kHuge, cells + n * (last + 1));
      units_sum = std::min(kHuge, units_sum + n);
      last = n;
      ++count;
    }
    std::uint64_t doubles = 7 * last + first + 2 * (units_sum - first) +
                            5 * std::min(cells, kHuge / 8);
    std::uint64_t bytes = 8 * doubles + 40 * (units_sum - first);
    most = std::max(most, std::min(bytes, kHuge));
  }
  return most;
}

}  // namespace fuzz
