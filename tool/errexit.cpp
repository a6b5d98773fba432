// Every message starts with a newline, because a progress message may stand
// unfinished on the current line of standard error. Standard error is
// flushed before the run unwinds.
#include "tool/errexit.h"

#include <cstdarg>
#include <cstdio>

const char* prgname = "nsens";

namespace {

// Indexed by the negated code; ORDER DriverError.
constexpr auto errmsgs = [] {
  auto t = err_table<13>(ERR_STDIN_TWICE);
  t[-ERR_UNKNOWN_OPTION] = "unknown option -%c";
  t[-ERR_MISSING_OPTARG] = "missing option argument";
  t[-ERR_ARG_COUNT] = "wrong number of arguments";
  t[-ERR_PARSE] = "parse error(s) on file %s";
  t[-ERR_NO_PATTERN] = "no pattern in file %s";
  t[-ERR_PATTERN_SIZE] = "invalid pattern size %d";
  t[-ERR_UNKNOWN] = "unknown error";
  return t;
}();
constexpr int kLastCode = -static_cast<int>(errmsgs.size() - 1);

[[noreturn]] void unwind(ExitStatus status) {
  std::fflush(stderr);
  throw RunExit{static_cast<int>(status)};
}

// Writes the table's message of `code` (made valid first) and the note, if
// any; returns the code's status.
ExitStatus write_message(const char* note, int code, va_list args) {
  if (code < kLastCode || code >= 0) code = kLastCode;
  const char* format = errmsgs[static_cast<std::size_t>(-code)];
  if (!format || !*format)
    format = errmsgs[static_cast<std::size_t>(-kLastCode)];
  std::fprintf(stderr, "\n%s: ", prgname);
  std::vfprintf(stderr, format, args);
  if (note) print_note(note);
  std::fputc('\n', stderr);
  return exit_status(code);
}

}  // namespace

void exit_with_code(int code, ...) {
  va_list args;
  va_start(args, code);
  const ExitStatus status = write_message(nullptr, code, args);
  va_end(args);
  unwind(status);
}

void exit_with_note(const char* note, int code, ...) {
  va_list args;
  va_start(args, code);
  const ExitStatus status = write_message(note, code, args);
  va_end(args);
  unwind(status);
}

void print_note(const char* text) {
  std::fprintf(stderr, "\n%s: note: %s", prgname, text);
}

void exit_with_text(ExitStatus status, const char* text) {
  if (text) std::fprintf(stderr, "\n%s: %s\n", prgname, text);
  unwind(status);
}
