// Helpers for the scanner tests: scanners over in-memory texts, streams that
// fail on demand, and the token sequence of a whole input.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/scanner.h"

namespace scantest {

using ::ScannerPtr;

// A temporary file holding `data`, positioned at its start.
std::FILE* temp_file(std::string_view data);
// Everything written to `file` from its start.
std::string contents(std::FILE* file);

// A scanner reading `data` under the name `name`, with no error output.
ScannerPtr scanner_over(std::string_view data, const char* name = "in.txt");

// A scanner over `data` named `name` whose messages go to a temporary file
// named `err_name`, which stays the test's: the scanner forgets it first.
struct Captured {
  ScannerPtr scn;
  std::FILE* err;
  explicit Captured(std::string_view data, const char* name = "in.txt",
                    const char* err_name = "capture");
  ~Captured();
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  // Everything the scanner has reported so far.
  std::string written() const { return contents(err); }
};

// A stream that yields `data` and then fails every read with EIO (or reports
// the end of input when `fail` is false); counts the reads and the closes.
struct ScriptedStream {
  std::string data;
  bool fail = true;
  int close_result = 0;  // what closing the stream returns
  std::size_t pos = 0;
  int reads = 0;      // read calls that reached the stream
  int closes = 0;     // close calls
  int closed_at = 0;  // order of the last close among all scripted streams
};
std::FILE* open_scripted(ScriptedStream& script);

// One token as the parsers see it.
struct Tok {
  int code;
  std::string text;  // empty for error tokens whose text has no meaning
  std::size_t line;
  bool operator==(const Tok&) const = default;
};
// Prints a token for failure messages.
void PrintTo(const Tok& t, std::ostream* os);

// The current token of `scn`; checks that token_length matches the text.
Tok current(const Scanner* scn);
// Every token of the input up to and including TOKEN_EOF (or the first
// read error), at most `limit` tokens.
std::vector<Tok> tokens_of(Scanner* scn, std::size_t limit = 100000);
std::vector<Tok> tokens_of(std::string_view data);

}  // namespace scantest
