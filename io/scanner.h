// Scanner for description texts (domain descriptions, network descriptions,
// scaling sections): tokens with one token of look-back, positioned error
// messages, recovery after syntax errors and quoting of names for writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Token codes. A single character is a token of its own character code;
// negative codes are errors (see ScannerError).
enum Token : int {
  TOKEN_EOF = 256,          // "<eof>"
  TOKEN_NUMBER = 257,       // a number as written
  TOKEN_ID = 258,           // a name, or a quoted string after decoding
  TOKEN_RIGHT_ARROW = 259,  // "->"
  TOKEN_LEFT_ARROW = 260,   // "<-"
  TOKEN_DOUBLE_DASH = 261,  // "--"
  TOKEN_COMPARE = 262,      // "<=", ">=", "==", "!="
  TOKEN_NONE = 263,         // nothing read yet
};

// Codes of the scanner's message table (after the shared ones of
// io/errors.h); module tables continue from -16 downwards.
enum ScannerError : int {
  ERR_INVALID_CHAR = -6,          // "#invalid character '%c' (0x%02x)",
                                  // the character shown escaped
  ERR_SCAN_OVERFLOW = -7,         // "#scan buffer overflow"
  ERR_UNTERMINATED_STRING = -8,   // "#unterminated string"
  ERR_UNTERMINATED_COMMENT = -9,  // "#unexpected end of file in comment ..."
  ERR_SCANNER_STATE = -10,        // "#invalid scanner state" (never produced)
  ERR_GARBAGE_AT_END = -11,       // "#garbage at end of file"
  ERR_CHAR_EXPECTED = -12,        // "#'%c' expected instead of '%s'"
  ERR_STRING_EXPECTED = -13,      // "#'%s' expected instead of '%s'"
  ERR_NUMBER_EXPECTED = -14,      // "#number expected instead of '%s'"
  ERR_INVALID_NUMBER = -15,       // "#invalid number '%s'"
};

inline constexpr std::size_t kScanTextSize = 1028;   // per text buffer
inline constexpr std::size_t kScanReadSize = 65536;  // read buffer
inline constexpr int kScanMaxText = 1023;            // characters per token

// A scanner over one description text: its buffers, the current and the
// previous token, and what its positioned messages need.
struct Scanner {
  std::FILE* file = nullptr;          // input; none before scn_open
  const char* file_name = nullptr;    // input's name for messages
  int32_t token = TOKEN_NONE;         // current token code or error code
  int32_t token_length = 0;           // characters of the current text
  std::size_t line = 1;               // current line, from 1
  std::size_t comment_line = 0;       // line where the last block comment began
  int32_t back = 0;                   // nonzero while a token is pushed back
  int32_t prev_token = TOKEN_NONE;    // code of the previous token
  int32_t prev_length = 0;            // text length of the previous token
  std::size_t prev_line = 1;          // line after the previous token
  char* token_text = nullptr;         // current text, in a text buffer
  unsigned char* read_pos = nullptr;  // next unread byte in read_buffer
  unsigned char* read_end = nullptr;  // end of valid data in read_buffer
  const char* const* module_msgs = nullptr;  // module table (not owned)
  int32_t module_msg_count = 0;              // entries of module_msgs
  std::FILE* err_file = nullptr;             // error output; none: silent
  const char* err_name = nullptr;            // error output's name
  char text_buffers[2][kScanTextSize];       // alternate token texts
  unsigned char read_buffer[kScanReadSize];  // input buffer
  int32_t bom_check = 0;  // nonzero until the first refill after scn_open
  int32_t reported = 0;   // code of the last message scn_error wrote, or 0
};

// A new scanner without input, errors to standard error; null when memory
// runs out. The only allocation of the module.
[[nodiscard]] Scanner* scn_create();
// Frees the scanner. With close_files nonzero it closes the error output
// (standard streams are only flushed) and the input (never standard input)
// first and returns the error output's nonzero result, else the input's.
int scn_delete(Scanner* scn, int close_files);
// Owns a scanner; deleting it closes its input and error output as
// scn_delete(scn, 1) does (standard streams stay open).
struct ScannerDeleter {
  void operator()(Scanner* scn) const noexcept { (void)scn_delete(scn, 1); }
};
using ScannerPtr = std::unique_ptr<Scanner, ScannerDeleter>;
// Attaches `stream`, or opens the file `name` (empty or null: standard
// input) and resets the token state; a UTF-8 byte order mark at the start
// of the input is skipped. Returns 0, or -2 when the file cannot
// be opened (file_name is then already set for the message).
[[nodiscard]] int scn_open(Scanner* scn, std::FILE* stream, const char* name);
// Closes the input unless it is standard input; returns fclose's result or 0.
int scn_close(Scanner* scn);

// The current token if one has been read, else reads the first one.
int scn_first(Scanner* scn);
// Reads the next token (or takes back the pushed-back one); negative on a
// lexical error (-3, -6, -7, -8, -9).
int scn_next(Scanner* scn);
// Pushes the current token back so that the previous one is current again;
// only one token can be pushed back. Returns the now current code.
int scn_back(Scanner* scn);
// 1 if the current token is TOKEN_EOF. Otherwise 0; with `report` nonzero
// the token becomes -11 and "garbage at end of file" is reported.
int scn_eof(Scanner* scn, int report);

// Sets the error output: `stream`, or the file `name` (opened for writing),
// standard error for an empty name, none for neither. Returns 0 or -2.
[[nodiscard]] int scn_erropen(Scanner* scn, std::FILE* stream,
                              const char* name);
// Flushes a standard stream or closes any other error output; leaves none.
int scn_errclose(Scanner* scn);
// Installs a module's message table, indexed by the negated code (-16 on).
void scn_setmsgs(Scanner* scn, const char* const* table, int count);

// Skips tokens up to and past `stop` (nested in open/close pairs counted
// from `level`); returns the current token code, or a negative read error.
int scn_recover(Scanner* scn, int stop, int open, int close, int level);
// Writes the message of `code` to the error output ("#" messages with the
// "%s:%zu: " position); returns -|code|. A positive code prints its first
// extra argument, a finished text; a code no table holds "unknown error".
int scn_error(Scanner* scn, int code, ...);
// Formats the message of the current token code into `buffer` (`size` bytes
// with the terminator), or into a static 2112-byte buffer when null. Formats
// that need a caller's arguments are written as they stand.
const char* scn_errmsg(Scanner* scn, char* buffer, std::size_t size);

// Length of `name` as scn_format writes it without forced quotes; the plain
// length goes to *raw_length if that is not null.
std::size_t scn_fmtlen(const char* name, std::size_t* raw_length);
// Writes `name` so that the scanner reads it back as one name (quoted and
// escaped where needed, and always when `quote` is nonzero or the name
// begins with "--"); returns the characters written. `out` needs 4 bytes per
// character plus 3.
std::size_t scn_format(char* out, const char* name, int quote);
