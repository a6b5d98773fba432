// Numeric patterns: one record of a table, every field a number, read into
// an array of doubles through the table reader. A field that is one of the
// reader's null texts (trd_nulls) reads as NaN.
#pragma once

#include "io/tabread.h"

namespace vec {
// Results of the pattern readers beyond the shared codes. Scoped so that
// other modules can keep their own codes of the same names.
enum VecReadError : int {
  ERR_INVALID_FIELD = -16,  // a field is empty, not a number, or was cut
  ERR_FIELD_COUNT = -17,    // the record has more or fewer fields than size
};
}  // namespace vec

// Reads the next record into a new array (freed with free) stored in
// *vector. A *size > 0 demands that many fields, else the record decides;
// on success *size is the field count. Returns 0, 1 (no further record),
// -1 (no memory), -3 (read error), -16 or -17; nothing stays allocated
// unless the result is 0.
[[nodiscard]] int vec_readx(double** vector, int* size, TableReader* trd);
// As vec_readx, with `reserve` unset doubles before *vector in the block
// (the block to free begins there); the last of them is set to 1.0.
[[nodiscard]] int vreadx(double** vector, int* size, TableReader* trd,
                         int reserve);
// Reads the next record into `vector` of `size` doubles. Returns 0, 1 (no
// further record), -3, -16, or -17 when the record has not `size` fields
// (the whole record is read; nothing beyond `size` is written).
[[nodiscard]] int vec_read(double* vector, int size, TableReader* trd);
