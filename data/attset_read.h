// Reading data tables into an attribute set: a header record matches the
// table's columns to attributes, every later record stores its fields as
// the attributes' current values and its weight as the set's weight.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "data/attset.h"
#include "io/tabread.h"

// Mode bits of as_read; a call with READ_HEADER or READ_DEFAULT_HEADER is a
// header read, any other a data read.
enum ReadMode : int {
  READ_HEADER = 0x0001,          // the record is a header of column names
  READ_DEFAULT_HEADER = 0x0002,  // columns named 1, 2, ...; record is data
  READ_SKIP_UNKNOWN = 0x0004,    // header: ignore columns naming no attribute
  READ_FIXED_DOMAINS = 0x0008,   // an unknown nominal value is invalid
  READ_RANGE = 0x0010,           // only ids offset.. (int offset, int n follow)
  READ_MARKED = 0x0020,          // ignore attributes with a negative mark
  READ_NO_NULLS = 0x0100,        // an empty field is an invalid value
  READ_WEIGHT = 0x1000,          // the last field of a record is its weight
  READ_NONNEG_WEIGHT = 0x2000,   // a negative weight is an invalid value
};

// Results of as_read beyond the shared codes (table of 22 messages).
enum ReadError : int {
  ERR_DUPLICATE_ATTRIBUTE = -16,  // "#duplicate attribute '%s'"
  ERR_MISSING_ATTRIBUTE = -17,    // "#missing attribute '%s'"
  ERR_FIELD_COUNT = -18,          // "#wrong number of fields/columns"
  ERR_EMPTY_FIELD = -19,          // "#field/column is empty"
  ERR_INVALID_VALUE = -20,        // "#invalid attribute value '%s'"
};

// Size of as_errmsg's own buffer.
inline constexpr std::size_t kAsMessageSize = 2112;

// Reads one record of `reader` into `set`: a header (READ_HEADER,
// READ_DEFAULT_HEADER) or a tuple. 0 record read, 1 end of input, or -1,
// -3, -16 .. -20; the result goes to last_error and `reader` to the set.
// READ_RANGE takes two int arguments, offset and n. A null reader discards
// the column map (result 0, last_error and reader kept).
[[nodiscard]] int as_read(AttributeSet* set, TableReader* reader, int mode,
                          ...);
// as_read with the arguments as a list.
[[nodiscard]] int as_vread(AttributeSet* set, TableReader* reader, int mode,
                           va_list args);
// Writes the message of last_error, positioned "name:record(field): " for
// the table errors, into `buffer` (at most `size` bytes with the
// terminator) and returns it; a null buffer selects an internal one of
// kAsMessageSize bytes that the next call overwrites.
const char* as_errmsg(const AttributeSet* set, char* buffer, std::size_t size);
