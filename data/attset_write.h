// Writing data tables from an attribute set: one record per call, either a
// header of attribute names or a tuple of current values, optionally with
// the tuple weight, through a table writer; read back by as_read.
#pragma once

#include <cstdarg>

#include "data/attset.h"
#include "io/tabwrite.h"

// Mode bits of as_write.
enum WriteMode : int {
  WRITE_HEADER = 0x0001,       // names instead of values, "#" for the weight
  WRITE_RANGE = 0x0010,        // only ids offset.. (int offset, int n follow)
  WRITE_MARKED = 0x0020,       // skip attributes with a negative mark
  WRITE_INPUT_ORDER = 0x0200,  // columns in the order of the last header read
  WRITE_ALIGN = 0x0400,        // pad fields to the attributes' value widths
  WRITE_ALIGN_NAMES = 0x0800,  // pad to the larger of value and name width
  WRITE_WEIGHT = 0x1000,       // append the tuple weight
  WRITE_CALL_BEFORE_WEIGHT = 0x4000,  // call the function before the weight
  WRITE_CALL_AT_END = 0x8000,         // call it before the record separator
};

// Called by as_write where its mode says; it may write further fields
// through the writer.
using AsWriteFn = void (*)(AttributeSet* set, TableWriter* writer, int mode);

// Writes one record of `set` through `writer`. The variable arguments are
// int offset and n with WRITE_RANGE, then an AsWriteFn with either call
// bit. Returns the stream's error indicator, or 0 when the writer has no
// output (then nothing is written, but the function is still called).
int as_write(AttributeSet* set, TableWriter* writer, int mode, ...);
// as_write with the arguments as a list.
int as_vwrite(AttributeSet* set, TableWriter* writer, int mode, va_list args);
