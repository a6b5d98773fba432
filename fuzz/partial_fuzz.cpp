// The partial results that nsens-merge reads. The input is a file of JSON
// lines. Properties:
// - partial_read of each line gives 0, 1 (no partial result) or
//   ERR_NO_MEMORY, never a crash;
// - a partial read writes back (partial_write_back) as one line that reads
//   again, fits the partial it came from and writes back the same text;
// - the report of a read partial is built and written in every format;
// - nsens-merge on the file ends with 0 and a report, or with a status of
//   its own and one terminal-safe message line, "nsens-merge: ...", last on
//   standard error and no report.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.h"
#include "io/errors.h"
#include "tool/merge.h"
#include "tool/partial.h"
#include "tool/report.h"

namespace {

using fuzz::check;

std::filesystem::path folder;

// The text of `p` written back.
std::string written_back(const Partial& p) {
  fuzz::MemoryOutput out;
  check(partial_write_back(p, out.get()), "a read partial writes back");
  return std::string(out.text());
}

// Reads one line and checks its round trip and its report.
void read_line(std::string_view line) {
  Partial p;
  const int r = partial_read(line, p);
  check(r == 0 || r == 1 || r == ERR_NO_MEMORY, "a result of partial_read");
  if (r != 0 || p.format_version != kPartialFormatVersion) return;
  const std::string text = written_back(p);
  check(text.ends_with('\n') && text.find('\n') == text.size() - 1,
        "a partial is written as one line");
  Partial again;
  check(partial_read(text, again) == 0, "a written partial reads back");
  check(partial_mismatch(p, again).empty(), "a partial read back fits");
  check(written_back(again) == text, "a partial reads back the same");
  Report report;
  if (!report_from_source(p.source, report)) return;
  for (ReportFormat format :
       {FORMAT_TEXT, FORMAT_TSV, FORMAT_CSV, FORMAT_JSON}) {
    fuzz::MemoryOutput out;
    (void)report_write_format(report, format, out.get());
  }
}

// nsens-merge on the file `path`: its status and what it wrote.
void merge_file(const std::string& path) {
  std::string program = "nsens-merge";
  std::string file = path;
  std::vector<char*> argv = {program.data(), file.data(), nullptr};
  fuzz::MemoryOutput out, err;
  std::FILE* const real_out = stdout;
  std::FILE* const real_err = stderr;
  stdout = out.get();
  stderr = err.get();
  const int status = merge_main(2, argv.data());
  stdout = real_out;
  stderr = real_err;
  const std::string_view errors = err.text();
  check(fuzz::is_terminal_safe(errors), "standard error terminal-safe");
  if (status == 0) {
    check(!out.text().empty(), "a merge writes a report");
    return;
  }
  check(status == 1 || status == 9 || status == 10,
        "a status of nsens-merge's tables");
  check(out.text().empty(), "no report after a failure");
  constexpr std::string_view kPrefix = "nsens-merge: ";
  const std::size_t last = errors.rfind(kPrefix);
  check(last != std::string_view::npos &&
            (last == 0 || errors[last - 1] == '\n') &&
            errors.find('\n', last) == errors.size() - 1,
        "the message of a failure is one line, last");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/nsens-fuzz-XXXXXX";
  check(mkdtemp(name) != nullptr, "temporary folder created");
  folder = name;
  std::atexit([] { std::filesystem::remove_all(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    read_line(input.substr(at, end - at));
    at = end + 1;
  }
  const std::string path = (folder / "partials").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "temporary file created");
  check(std::fwrite(data, 1, size, f) == size, "temporary file written");
  std::fclose(f);
  merge_file(path);
  return 0;
}
