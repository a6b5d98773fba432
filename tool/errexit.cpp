// Every message starts with a newline, because a progress message may stand
// unfinished on the current line of standard error; under --quiet only a
// scanner's message or a note can, and the newline is written only then.
// Texts of the command line in a message (the program name, file names, an
// option letter) are shown escaped, plain ones byte for byte. Standard
// error is flushed before the run unwinds.
#include "tool/errexit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "io/escape.h"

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

std::string shown_program;  // prgname's text when argv[0] needed escapes
bool quiet_run = false;     // --quiet: no progress line stands unfinished
bool line_pending = false;  // under --quiet: a note stands unfinished

// Ends the unfinished line a message may follow.
void begin_message() {
  if (!quiet_run || line_pending) std::fputc('\n', stderr);
  line_pending = false;
}

[[noreturn]] void unwind(ExitStatus status) {
  std::fflush(stderr);
  throw RunExit{static_cast<int>(status)};
}

// Writes `format` with its one conversion: a "%s" (a file name) or "%c" (an
// option letter) shown escaped, any other through vfprintf.
void write_format(const char* format, va_list args) {
  const char* at = std::strchr(format, '%');
  if (!at || (at[1] != 's' && at[1] != 'c')) {
    std::vfprintf(stderr, format, args);
    return;
  }
  std::fwrite(format, 1, static_cast<std::size_t>(at - format), stderr);
  if (at[1] == 's') {
    const char* text = va_arg(args, const char*);
    esc_fputs(text ? text : "", stderr);
  } else {
    const char letter = static_cast<char>(va_arg(args, int));
    esc_fputs({&letter, 1}, stderr);
  }
  std::fputs(at + 2, stderr);
}

// Writes the table's message of `code` (made valid first) and the note, if
// any; returns the code's status.
ExitStatus write_message(const char* note, int code, va_list args) {
  if (code < kLastCode || code >= 0) code = kLastCode;
  const char* format = errmsgs[static_cast<std::size_t>(-code)];
  if (!format || !*format)
    format = errmsgs[static_cast<std::size_t>(-kLastCode)];
  // "parse error(s)" follows the scanner's messages, which end unfinished.
  if (code == ERR_PARSE) line_pending = true;
  begin_message();
  std::fprintf(stderr, "%s: ", prgname);
  write_format(format, args);
  if (note) print_note(note);
  std::fputc('\n', stderr);
  line_pending = false;
  return exit_status(code);
}

// Writes the table's message of `code`, formatted with the further
// arguments; returns the code's status.
ExitStatus print_code(int code, ...) {
  va_list args;
  va_start(args, code);
  const ExitStatus status = write_message(nullptr, code, args);
  va_end(args);
  return status;
}

// True for the errors of a thread that could not start for want of
// memory or of threads.
bool out_of_resources(const std::system_error& e) {
  return e.code() == std::errc::resource_unavailable_try_again ||
         e.code() == std::errc::not_enough_memory;
}

}  // namespace

void exit_start(const char* program) {
  quiet_run = false;
  line_pending = false;
  if (!program) program = "";
  if (esc_plain(program)) {
    prgname = program;
    return;
  }
  shown_program = esc_shown(program);
  prgname = shown_program.c_str();
}

void exit_quiet(bool quiet) { quiet_run = quiet; }

void exit_line_pending() { line_pending = true; }

void exit_if_write_failed(std::FILE* out, const char* name) {
  bool failed = std::ferror(out) != 0;
  failed |= (out == stdout ? std::fflush(out) : std::fclose(out)) != 0;
  if (failed) exit_with_code(ERR_FILE_WRITE, name);
}

int caught_exit_status() noexcept {
  int code = ERR_UNKNOWN;
  try {
    throw;
  } catch (const RunExit& exit) {
    return exit.status;
  } catch (const std::bad_alloc&) {
    code = ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    code = ERR_NO_MEMORY;
  } catch (const std::system_error& e) {
    if (out_of_resources(e)) code = ERR_NO_MEMORY;
  } catch (...) {
  }
  const int status = static_cast<int>(print_code(code));
  std::fflush(stderr);
  return status;
}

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
  line_pending = true;
}

void exit_with_text(ExitStatus status, const char* text) {
  if (text) {
    begin_message();
    std::fprintf(stderr, "%s: %s\n", prgname, text);
  }
  unwind(status);
}
