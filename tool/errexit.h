// The tool's one error exit and its message table. Only the driver prints
// fatal messages and ends the run; modules hand their codes up to it.
#pragma once

#include <cstdio>

#include "io/errors.h"

// Codes of the driver's own table, below the shared ones.
enum DriverError : int {
  ERR_UNKNOWN_OPTION = -6,  // "unknown option -%c"
  ERR_MISSING_OPTARG = -7,  // "missing option argument"
  ERR_ARG_COUNT = -8,       // "wrong number of arguments"
  ERR_PARSE = -9,           // "parse error(s) on file %s"
  ERR_NO_PATTERN = -10,     // "no pattern in file %s"
  ERR_PATTERN_SIZE = -11,   // "invalid pattern size %d"
  ERR_UNKNOWN = -12,        // "unknown error"
};

// Exit statuses of the tool. A code of the driver's table (or a module's
// code, below) ends the run with its negated value as the status.
enum class ExitStatus : int {
  kSuccess = 0,
  kNoMemory = 1,
  kNoPattern = 1,  // "no pattern in file %s": a table without patterns
  kFileOpen = 2,
  kFileRead = 3,
  kFileWrite = 4,
  kStdinTwice = 5,
  kBadOption = 6,  // an unknown option or an invalid option value
  kMissingOptarg = 7,
  kArgCount = 8,
  kParse = 9,
  kBadPartial = 9,        // nsens-merge: no partial result in the file
  kPartialMismatch = 10,  // nsens-merge: partials that do not fit
  kPatternSize = 11,
  kPatternField = 12,  // a pattern table's field: positioned message
  kUnknown = 12,
  kStrict = 21,  // --strict: a fault of the data, positioned message
};

// The status of a negative module code: its negated value (the attribute
// tables' results -16 to -20 end the run with 16 to 20).
constexpr ExitStatus exit_status(int code) {
  return static_cast<ExitStatus>(-code);
}

// The program name as invoked; printed in front of every error message.
extern const char* prgname;

// Starts the messages of a run: `program` (argv[0]) becomes prgname, shown
// escaped, and every message begins with a newline (as after progress text).
void exit_start(const char* program);
// With --quiet no progress line stands unfinished: a message then begins
// with a newline only where a scanner's message or a note stands before it.
void exit_quiet(bool quiet);
// Says that a module's message (a scanner's) stands unfinished on standard
// error: the next message begins on a line of its own, also under --quiet.
void exit_line_pending();
// Flushes standard output (closes any other stream) and ends the run with
// "write error on file `name`" (status 4) if that or an earlier write failed.
void exit_if_write_failed(std::FILE* out, const char* name);

// Thrown by the exits to end the run; the driver's entry point catches it
// and returns `status` as the process's exit status.
struct RunExit {
  int status;
};

// The status of a run that ended with the exception being handled (call
// it in a handler only): an error exit's own status; for memory that ran
// out (std::bad_alloc, std::length_error, a thread that could not start
// for want of resources) status 1 after "not enough memory"; for any other
// exception status 12 after "unknown error".
[[nodiscard]] int caught_exit_status() noexcept;

// Runs `body`, the road of a whole run, and returns 0 if it returns, else
// the status of the exception that ended it (caught_exit_status): no
// exception leaves a program's run.
template <typename Body>
[[nodiscard]] int exit_caught(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    return caught_exit_status();
  }
  return 0;
}

// Ends the run with the driver table's message for the negative `code`,
// formatted with the further arguments (a name or a letter shown escaped),
// and status -code; any code outside -1 to -12 prints "unknown error" with
// status 12. Never returns.
[[noreturn]] void exit_with_code(int code, ...);
// Ends the run with the finished message `text` (none if null) and `status`.
[[noreturn]] void exit_with_text(ExitStatus status, const char* text);
// As exit_with_code, the message followed by the line "<prg>: note: `note`"
// that explains it (none if `note` is null). Never returns.
[[noreturn]] void exit_with_note(const char* note, int code, ...);
// Writes the line "<prg>: note: `text`" on standard error, begun on a line
// of its own, after a message that stands unfinished.
void print_note(const char* text);
