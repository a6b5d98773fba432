// The tool's whole run. The input is a line of option words (only printable
// words that begin with "-" and have a character after it are used, so no
// input is read from standard input; --records and --chart write into the
// temporary folder, thread counts above 4 and bootstrap replicates above 50
// are cut down to those), then the network file, a line "%%" and the table,
// and optionally another line "%%" and a header file, given with -h. The
// files are written to a temporary folder, and standard output and error go
// to memory while the run lasts. Properties:
// - a run ends with a status of the tool's tables, never by a crash;
// - a failed run prints its message last, "\nnsens: ...\n" (with --quiet
//   "nsens: ...\n" as the first line), and no report;
// - a successful run of the plain report writes its title and one line per
//   input (a numbered unit in pattern mode, an attribute in attribute mode),
//   as many as its progress line says (with --quiet there is none; --help
//   and --version write their text alone);
// - a successful run with --partial writes one line that reads back as a
//   partial result, with --format=json (last) one JSON document;
// - standard error is safe for a terminal, whatever the files hold, its
//   warnings and notes included;
// - with --strict a successful run has warned about nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#if NSENS_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include "fuzz/support.h"
#include "tool/partial.h"
#include "tool/run.h"

namespace {

using fuzz::check;

std::filesystem::path folder;

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "temporary file created");
  check(std::fwrite(text.data(), 1, text.size(), f) == text.size(),
        "temporary file written");
  std::fclose(f);
}

// The report's options that change its form: with one of them only the
// generic properties (and those of --partial and JSON) are checked.
constexpr std::string_view kReportForms[] = {
    "--format",  "--stats", "--per-output", "--ci",   "--bootstrap",
    "--partial", "--merge", "--records",    "--chart"};

// A word of the option line as the run gets it: files of --records and
// --chart in the temporary folder, at most 4 threads and 50 replicates.
std::string option_word(std::string_view word) {
  if (word.starts_with("--records"))
    return "--records=" + (folder / "rec").string();
  if (word.starts_with("--chart"))
    return "--chart=" + (folder / "chart").string();
  struct Bound {
    std::string_view prefix;
    unsigned long most;
  };
  constexpr Bound kBounds[] = {
      {"--threads=", 4}, {"-j", 4}, {"--bootstrap=", 50}};
  for (const Bound& b : kBounds) {
    if (!word.starts_with(b.prefix) || word.size() == b.prefix.size()) continue;
    const std::string digits(word.substr(b.prefix.size()));
    if (digits.find_first_not_of("0123456789") != std::string::npos) break;
    if (digits.size() > 6 || std::stoul(digits) > b.most)
      return std::string(b.prefix) + std::to_string(b.most);
    break;
  }
  return std::string(word);
}

std::vector<std::string> option_words(std::string_view line) {
  std::vector<std::string> words;
  while (!line.empty() && words.size() < 8) {
    std::size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    bool printable = std::all_of(word.begin(), word.end(),
                                 [](char c) { return c > ' ' && c < 0x7f; });
    if (word.size() >= 2 && word[0] == '-' && printable)
      words.push_back(option_word(word));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return words;
}

bool has_form(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& w) {
    return std::any_of(
        std::begin(kReportForms), std::end(kReportForms),
        [&](std::string_view f) { return std::string_view(w).starts_with(f); });
  });
}

// --partial: one line, a partial result; --format=json (the last --format)
// without it: one JSON document.
void check_form(const std::vector<std::string>& args, std::string_view out) {
  // --help and --version answer alone.
  if (out.starts_with("usage: ") || out.starts_with("nsens ")) return;
  if (std::find(args.begin(), args.end(), "--partial") != args.end()) {
    check(out.ends_with('\n') && out.find('\n') == out.size() - 1,
          "a partial result is one line");
    Partial partial;
    check(!partial_available() || partial_read(out, partial) == 0,
          "a partial result reads back");
    return;
  }
  std::string_view format;
  for (const std::string& w : args)
    if (std::string_view(w).starts_with("--format=")) format = w;
#if NSENS_HAVE_JSON
  if (format == "--format=json")
    check(nlohmann::json::accept(out), "a JSON report is one JSON document");
#else
  (void)format;
#endif
}

bool has_word(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

// Pattern mode: the report's lines after its title, "%2d %s" numbered
// from 0.
int pattern_lines(std::string_view out) {
  constexpr std::string_view kTitle = "input sensitivity\n";
  check(out.starts_with(kTitle), "the report's title");
  out.remove_prefix(kTitle.size());
  int count = 0;
  while (!out.empty()) {
    std::size_t eol = out.find('\n');
    check(eol != std::string_view::npos, "report lines end");
    char number[16];
    std::snprintf(number, sizeof number, "%2d ", count);
    check(out.substr(0, eol).starts_with(number) &&
              eol > std::string_view(number).size(),
          "report line numbered");
    out.remove_prefix(eol + 1);
    ++count;
  }
  return count;
}

// Attribute mode: the title "input" padded to the names' column and
// "sensitivity", then one line per input attribute.
int attribute_lines(std::string_view out) {
  std::size_t eol = out.find('\n');
  check(eol != std::string_view::npos, "the report's title");
  std::string_view title = out.substr(0, eol);
  check(title.starts_with("input") && title.ends_with(" sensitivity"),
        "the report's title");
  int count = 0;
  for (std::size_t at = eol + 1; at < out.size(); ++count) {
    eol = out.find('\n', at);
    check(eol != std::string_view::npos, "report lines end");
    at = eol + 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/nsens-fuzz-XXXXXX";
  check(mkdtemp(name) != nullptr, "temporary folder created");
  folder = name;
  std::atexit([] { std::filesystem::remove_all(folder); });
  // Standard input stays empty, should any path of the run read it.
  check(std::freopen("/dev/null", "r", stdin) != nullptr, "stdin replaced");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t eol = input.find('\n');
  if (eol == std::string_view::npos) return 0;
  std::vector<std::string> args = option_words(input.substr(0, eol));
  input.remove_prefix(eol + 1);
  constexpr std::string_view kSplit = "\n%%\n";
  std::size_t split = input.find(kSplit);
  if (split == std::string_view::npos) return 0;
  std::string_view network = input.substr(0, split);
  std::string_view table = input.substr(split + kSplit.size());
  // A further split gives a header file, read with -h.
  std::string_view header;
  bool has_header = false;
  if (std::size_t more = table.find(kSplit); more != std::string_view::npos) {
    header = table.substr(more + kSplit.size());
    table = table.substr(0, more);
    has_header = true;
  }
  if (fuzz::declared_network_bytes(network) > fuzz::kMaxNetworkBytes) return 0;

  const auto net_path = folder / "net";
  const auto table_path = folder / "tab";
  write_file(net_path, network);
  const auto header_path = folder / "hdr";
  write_file(table_path, table);
  // Before the option words, so that a value they still owe cannot take
  // the header's name.
  if (has_header) {
    write_file(header_path, header);
    args.insert(args.begin(), {"-h", header_path.string()});
  }
  args.insert(args.begin(), "nsens");
  args.push_back(net_path.string());
  args.push_back(table_path.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  fuzz::MemoryOutput out, err;
  std::FILE* const real_out = stdout;
  std::FILE* const real_err = stderr;
  stdout = out.get();
  stderr = err.get();
  const int status = tool_main(static_cast<int>(args.size()), argv.data());
  stdout = real_out;
  stderr = real_err;

  const std::string_view errors = err.text();
  check(status >= 0 && status <= 21, "a status of the tool's tables");
  check(fuzz::is_terminal_safe(errors), "standard error terminal-safe");
  if (status != 0) {
    check(out.text().empty(), "no report after a failure");
    std::size_t last = errors.rfind("\nnsens: ");
    if (last == std::string_view::npos && errors.starts_with("nsens: "))
      last = 0;
    check(last != std::string_view::npos && errors.ends_with('\n') &&
              errors.find('\n', last + 1) == errors.size() - 1,
          "the message of a failure comes last");
    return 0;
  }
  // --strict turns every condition a warning reports into a failure.
  if (has_word(args, "--strict"))
    check(errors.find(": warning: ") == std::string_view::npos,
          "no warning after a strict run");
  if (has_form(args)) {
    check_form(args, out.text());
    return 0;
  }
  // --help and --version answer alone on standard output; after --quiet
  // no progress line counts the report's lines, which keep their form.
  if (errors.empty()) {
    const std::string_view text = out.text();
    if (text.starts_with("usage: ") || text.starts_with("nsens ")) return 0;
    if (text.starts_with("input sensitivity\n")) {
      pattern_lines(text);
    } else {
      attribute_lines(text);
    }
    return 0;
  }
  // The last progress line counts the report's lines: inputs in pattern
  // mode, attributes (less the target) in attribute mode. Column names of
  // --header come from the table and may hold anything.
  char progress[48];
  const bool named = has_word(args, "--header");
  if (named && errors.find(" input(s)] done [") != std::string_view::npos) {
    check(out.text().starts_with("input"), "the report's title");
    return 0;
  }
  if (errors.find(" input(s)] done [") != std::string_view::npos) {
    std::snprintf(progress, sizeof progress, "[%d input(s)] done [",
                  pattern_lines(out.text()));
  } else {
    std::snprintf(progress, sizeof progress, "[%d+1 attribute(s)] done [",
                  attribute_lines(out.text()));
  }
  check(errors.find(progress) != std::string_view::npos,
        "the report has a line per input");
  return 0;
}
