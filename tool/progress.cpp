// One switch, set at the start of every run, decides whether any progress
// text reaches standard error; messages of the error exit do not pass here.
// The live line is drawn only on a terminal: it is rewritten from the start
// of the line ("\r", the "reading %s ... " head, the figures, then "erase to
// the end of the line"), and finish() leaves the head alone on the line, so
// the bytes that follow are those written without a terminal. Names are
// shown escaped.
#include "tool/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "io/escape.h"
#include "io/tabread.h"

namespace {

bool quiet_run = false;  // --quiet of the current run

constexpr auto kUpdateInterval = std::chrono::milliseconds(100);
constexpr const char* kEraseToEnd = "\x1b[K";

// Appends "42s", "3m07s" or "2h05m" to `line`.
void append_duration(std::string& line, double seconds) {
  long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%lds", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
  }
  line += text;
}

// "reading %s ... " or "writing %s ... ", the name shown escaped.
void write_head(const char* verb, const char* name) {
  std::fputs(verb, stderr);
  esc_fputs(name ? name : "", stderr);
  std::fputs(" ... ", stderr);
}

}  // namespace

double Stopwatch::seconds() const {
  return static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
}

void Stopwatch::done() const {
  if (!quiet_run) std::fprintf(stderr, " done [%.2fs].\n", seconds());
}

void progress_quiet(bool quiet) { quiet_run = quiet; }

void progress_reading(const char* name) {
  if (!quiet_run) write_head("reading ", name);
}

void progress_writing(const char* name) {
  if (!quiet_run) write_head("writing ", name);
}

void progress_note(const char* format, ...) {
  if (quiet_run) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

LiveProgress::LiveProgress(TableReader& reader) {
  if (quiet_run || !reader.file || !isatty(fileno(stderr))) return;
  struct stat info {};
  if (fstat(fileno(reader.file), &info) == 0 && S_ISREG(info.st_mode))
    size_ = static_cast<std::uint64_t>(info.st_size);
  reader_ = &reader;
  reader.refill_hook = on_refill;
  reader.hook_context = this;
  start_ = shown_ = std::chrono::steady_clock::now();
}

LiveProgress::~LiveProgress() {
  if (reader_) {
    reader_->refill_hook = nullptr;
    reader_->hook_context = nullptr;
  }
}

void LiveProgress::finish() {
  if (!reader_) return;
  if (showing_) {
    std::fputc('\r', stderr);
    write_head("reading ", reader_->file_name);
    std::fputs(kEraseToEnd, stderr);
  }
  reader_->refill_hook = nullptr;
  reader_->hook_context = nullptr;
  reader_ = nullptr;
}

void LiveProgress::on_refill(void* self) {
  static_cast<LiveProgress*>(self)->update();
}

// The first buffer of a table is not shown (a table that fits in it is read
// at once); from the second on, an update when 100 ms have passed since the
// last one, the first at once.
void LiveProgress::update() {
  if (++refills_ < 2) return;
  const auto now = std::chrono::steady_clock::now();
  if (showing_ && now - shown_ < kUpdateInterval) return;
  shown_ = now;
  showing_ = true;
  const TableReader& r = *reader_;
  const std::uint64_t bytes =
      r.bytes_read - static_cast<std::uint64_t>(r.read_end - r.read_pos);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double mb = static_cast<double>(bytes) / 1e6;
  // One write per update, so that the line never shows half drawn.
  std::string line = "\rreading ";
  line += esc_shown(r.file_name ? r.file_name : "");
  char text[96];
  std::snprintf(text, sizeof text, " ... %zu record(s), %.1f MB", r.record - 1,
                mb);
  line += text;
  if (seconds > 0) {
    std::snprintf(text, sizeof text, ", %.1f MB/s", mb / seconds);
    line += text;
  }
  if (size_ > 0 && bytes <= size_) {
    const double done = static_cast<double>(bytes) / static_cast<double>(size_);
    std::snprintf(text, sizeof text, ", %.0f%%", 100 * done);
    line += text;
    if (done > 0 && seconds > 0) {
      line += ", ";
      append_duration(line, seconds * (1 - done) / done);
      line += " left";
    }
  }
  line += kEraseToEnd;
  std::fputs(line.c_str(), stderr);
}
