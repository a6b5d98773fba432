// Pieces shared by the fuzz targets: the input as a read stream, a growing
// memory output, property checks that abort (libFuzzer records the input),
// and the guard against networks too large to build in a fuzzing process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "io/scanner.h"

struct TableReader;

namespace fuzz {

// Ends the process with `what` on standard error unless `ok`; libFuzzer
// keeps the input that made a property fail.
void check(bool ok, const char* what);

// A read stream over `size` bytes at `data` (copied); closed on destruction.
class InputStream {
 public:
  InputStream(const void* data, std::size_t size);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::string bytes_;
  std::FILE* file_ = nullptr;
};

// Marks the streams a target attaches to a scanner or reader (its input, a
// scanner's error output) as lent for a scope: at its end the object forgets
// them without closing them, so that its owner, which closes the streams it
// holds when it deletes the object, closes nothing of the target's. Declare
// it after the owner.
class LentStreams {
 public:
  explicit LentStreams(Scanner* scan) : scan_(scan) {}
  explicit LentStreams(TableReader* trd) : trd_(trd) {}
  ~LentStreams();
  LentStreams(const LentStreams&) = delete;
  LentStreams& operator=(const LentStreams&) = delete;

 private:
  Scanner* scan_ = nullptr;
  TableReader* trd_ = nullptr;
};

// A write stream into memory; text() flushes and returns what was written.
class MemoryOutput {
 public:
  MemoryOutput();
  ~MemoryOutput();
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  std::FILE* get() const { return file_; }
  std::string_view text();

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_ = nullptr;
};

// A new scanner reading `text` (copied) under the name `name`, its messages
// going to `errors` (none when null); both streams stay the target's.
class TextScanner {
 public:
  TextScanner(std::string_view text, const char* name, MemoryOutput* errors);
  TextScanner(const TextScanner&) = delete;
  TextScanner& operator=(const TextScanner&) = delete;
  Scanner* get() const { return scan_.get(); }
  Scanner* operator->() const { return scan_.get(); }

 private:
  ScannerPtr scan_;  // released last
  InputStream in_;
  LentStreams lent_;  // forgets the streams first
};

// True if `text` holds no control character but the line end: what a
// message on a terminal may contain.
bool is_terminal_safe(std::string_view text);

// Bytes a network built from any "units" section of `text` would take; the
// targets skip texts whose networks would not fit a fuzzing process (the
// format allows networks of gigabytes, declared in a few bytes).
std::uint64_t declared_network_bytes(std::string_view text);
inline constexpr std::uint64_t kMaxNetworkBytes = 64u << 20;

}  // namespace fuzz
