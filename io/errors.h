// Error codes shared by every module and their messages. Failures travel as
// negative ints; a module's message table is indexed by the negated code and
// takes its entries for these codes from kErrorMessages (err_table), so each
// text is written once. Results named elsewhere (a reader's end of input, a
// value that is not a number) may reuse -1 to -3 with their own meanings;
// their headers say so.
#pragma once

#include <array>
#include <cstddef>

// The shared codes, with the message each one prints.
enum ErrorCode : int {
  ERR_NO_MEMORY = -1,    // "not enough memory"
  ERR_FILE_OPEN = -2,    // "cannot open file %s"
  ERR_FILE_READ = -3,    // "read error on file %s"
  ERR_FILE_WRITE = -4,   // "write error on file %s"
  ERR_STDIN_TWICE = -5,  // "double assignment of standard input"
};

// The messages of the shared codes, indexed by the negated code; entry 0 is
// the text of "no error".
inline constexpr std::array<const char*, 6> kErrorMessages = {
    "no error",
    "not enough memory",
    "cannot open file %s",
    "read error on file %s",
    "write error on file %s",
    "double assignment of standard input",
};

// A message table of N entries indexed by the negated code: entry 0 and the
// shared codes from -1 down to `last_shared` filled from kErrorMessages, the
// rest null for the module to fill.
template <std::size_t N>
constexpr std::array<const char*, N> err_table(int last_shared) {
  std::array<const char*, N> table{};
  for (std::size_t i = 0; i < N && i < kErrorMessages.size() &&
                          static_cast<int>(i) <= -last_shared;
       ++i)
    table[i] = kErrorMessages[i];
  return table;
}
