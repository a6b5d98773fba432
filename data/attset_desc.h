// Domain descriptions: the text that declares the attributes of a set,
// dom(name) = domain [: direction] [, weight]; read through the scanner and
// written so that the scanner reads it back.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "data/attset.h"
#include "io/scanner.h"

// Codes of the description parser's messages (table of 21 entries).
enum DescError : int {
  ERR_ATT_EXPECTED = -16,     // "#attribute expected instead of '%s'"
  ERR_DUPLICATE_ATT = -17,    // "#duplicate attribute '%s'"
  ERR_VALUE_EXPECTED = -18,   // "#attribute value expected instead of '%s'"
  ERR_DUPLICATE_VALUE = -19,  // "#duplicate attribute value '%s'"
  ERR_INVALID_DOMAIN = -20,   // "#invalid attribute domain '%s'"
};

// Flags of as_desc.
enum DescFlag : int {
  DESC_TITLE = 0x0001,       // a title comment with the set name first
  DESC_INTERVALS = 0x0002,   // the ranges of numeric attributes
  DESC_DIRECTIONS = 0x0004,  // ": direction"
  DESC_RANGE = 0x0010,       // only ids offset.. (int offset, int n follow)
  DESC_MARKED = 0x0020,      // skip attributes with a negative mark
  DESC_WEIGHTS = 0x1000,     // ", weight"
};

// Reads the descriptions that start at the scanner's current token and
// appends their attributes to `set`; `types` is the or of the AttTypes that
// may be declared. Errors are reported through the scanner and parsing goes
// on after the next ";". 0, or -1 after any error (also when `required` is
// nonzero and nothing was added); a failed first read returns its code.
[[nodiscard]] int as_parse(AttributeSet* set, Scanner* scan, int types,
                           int required);
// as_parse's `required` for a parse that fails when no attribute was added.
inline constexpr int AS_PARSE_REQUIRED = 1;
// Writes the descriptions of `set` to `stream` with lines of at most about
// `maxlen` characters (<= 0: unlimited); DESC_RANGE takes two int arguments.
// Returns the stream's error indicator.
int as_desc(const AttributeSet* set, std::FILE* stream, int flags, int maxlen,
            ...);
// as_desc with the arguments as a list.
int as_vdesc(const AttributeSet* set, std::FILE* stream, int flags, int maxlen,
             va_list args);
