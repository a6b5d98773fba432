// The tool's one error exit and its message table. Only the driver prints
// fatal messages and ends the run; modules hand their codes up to it.
#pragma once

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

// The program name as invoked; printed in front of every error message.
extern const char* prgname;

// Thrown by error() to end the run; the driver's entry point catches it and
// returns `status` as the process's exit status.
struct RunExit {
  int status;
};

// Ends the run, never returns. code > 0: the first further argument is a
// finished message (or null), the status is `code`. code == 0: status 0,
// silent. code < 0: the table's format (codes below -12 become -12) with the
// further arguments; the status is -code.
[[noreturn]] void error(int code, ...);
