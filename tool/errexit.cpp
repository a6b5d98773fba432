// Every message starts with a newline, because a progress message may stand
// unfinished on the current line of standard error.
#include "tool/errexit.h"

#include <cstdarg>
#include <cstdio>

const char* prgname = "nsens";

namespace {

// Indexed by the negated code; ORDER DriverError / ErrorCode.
constexpr const char* errmsgs[] = {
    /*   0 */ "no error",
    /*  -1 */ "not enough memory",
    /*  -2 */ "cannot open file %s",
    /*  -3 */ "read error on file %s",
    /*  -4 */ "write error on file %s",
    /*  -5 */ "double assignment of standard input",
    /*  -6 */ "unknown option -%c",
    /*  -7 */ "missing option argument",
    /*  -8 */ "wrong number of arguments",
    /*  -9 */ "parse error(s) on file %s",
    /* -10 */ "no pattern in file %s",
    /* -11 */ "invalid pattern size %d",
    /* -12 */ "unknown error",
};
constexpr int kMsgCount = static_cast<int>(sizeof errmsgs / sizeof *errmsgs);

}  // namespace

void error(int code, ...) {
  va_list args;
  va_start(args, code);
  if (code > 0) {
    const char* text = va_arg(args, const char*);
    if (text) std::fprintf(stderr, "\n%s: %s\n", prgname, text);
  } else if (code < 0) {
    if (code < -(kMsgCount - 1)) code = -(kMsgCount - 1);
    const char* format = errmsgs[-code];
    if (!format || !*format) format = errmsgs[kMsgCount - 1];
    std::fprintf(stderr, "\n%s: ", prgname);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
  }
  va_end(args);
  std::fflush(stderr);
  throw RunExit{code < 0 ? -code : code};
}
