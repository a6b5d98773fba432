// Pattern reading. A field that the reader found to be one of its null
// texts is NaN. Any other field is a number only if strtod would consume all of
// it (nc_strtod gives strtod's value and acceptance), it holds no null byte
// (which would end the number early) and the table reader kept it whole.
// vreadx owns its block until it returns 0: every other result frees it.
// The block grows by 256 doubles while it holds at most 256, then by half
// its size.
#include "io/vecread.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "io/errors.h"
#include "io/numconv.h"

namespace {

// Converts the reader's current field into *value; false if it is empty,
// not entirely a number, or was cut to its first characters.
bool convert(const TableReader* trd, double* value) {
  if (trd->field_null) {  // one of the reader's null texts
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (trd->field_cut) return false;
  if (std::memchr(trd->field, '\0', trd->field_length)) return false;
  return nc_strtod(trd->field, trd->field_length, value);
}

// Fails a read: frees the block and passes `code` on.
int fail(double* block, int code) {
  std::free(block);
  return code;
}

}  // namespace

int vreadx(double** vector, int* size, TableReader* trd, int reserve) {
  const int demanded = *size;
  double* block = nullptr;
  int capacity = 0;
  int i = 0;
  for (;;) {
    int r = trd_read(trd);
    if (r == DELIM_ERROR) return fail(block, ERR_FILE_READ);
    if (r == DELIM_EOF && i == 0 && trd->field_length == 0)
      return fail(block, 1);
    if (i >= capacity) {
      if (demanded > 0 && capacity == demanded)
        return fail(block, vec::ERR_FIELD_COUNT);
      int grown = demanded > 0      ? demanded
                  : capacity <= 256 ? capacity + 256
                                    : capacity + capacity / 2;
      void* p = std::realloc(block, (static_cast<std::size_t>(reserve) +
                                     static_cast<std::size_t>(grown)) *
                                        sizeof(double));
      if (!p) return fail(block, ERR_NO_MEMORY);
      block = static_cast<double*>(p);
      capacity = grown;
    }
    if (!convert(trd, &block[reserve + i]))
      return fail(block, vec::ERR_INVALID_FIELD);
    ++i;
    if (r != DELIM_FIELD) break;
  }
  if (i < capacity) {
    if (demanded > 0) return fail(block, vec::ERR_FIELD_COUNT);
    void* p = std::realloc(block, (static_cast<std::size_t>(reserve) +
                                   static_cast<std::size_t>(i)) *
                                      sizeof(double));
    if (p) block = static_cast<double*>(p);
  }
  *size = i;
  if (reserve != 0) block[reserve - 1] = 1.0;
  *vector = block + reserve;
  return 0;
}

int vec_readx(double** vector, int* size, TableReader* trd) {
  return vreadx(vector, size, trd, 0);
}

int vec_read(double* vector, int size, TableReader* trd) {
  int i = 0;
  for (;;) {
    int r = trd_read(trd);
    if (r == DELIM_ERROR) return ERR_FILE_READ;
    if (r == DELIM_EOF && i == 0 && trd->field_length == 0) return 1;
    double value;
    if (!convert(trd, &value)) return vec::ERR_INVALID_FIELD;
    if (i < size) vector[i] = value;
    ++i;
    if (r != DELIM_FIELD) break;
  }
  return i == size ? 0 : vec::ERR_FIELD_COUNT;
}
