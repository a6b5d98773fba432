// Writing one record of a data table from an attribute set.
//
// Fields are separated by the writer's field separator, only between fields
// that are written: skipped columns leave nothing behind. The padding that
// aligns a field is owed until the next separator and written just before
// it, with the writer's blank character, so that a record never ends in
// padding. Names and nominal values are written as they are; nulls as the
// writer's null text.
#include "data/attset_write.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The state of the record being written.
struct Record {
  TableWriter* twr;
  std::FILE* out;    // null: nothing is written
  bool any = false;  // a field, a call or the weight came before
  int owed = 0;      // padding of the last field

  // The separator before the next item, preceded by the owed padding.
  void separate() {
    for (; owed > 0; --owed) std::putc(twr->blank, out);
    std::putc(twr->field_sep, out);
  }
  // Writes `text` and returns its length.
  int text(const char* s) {
    std::fputs(s, out);
    return static_cast<int>(std::strlen(s));
  }
};

// Writes the value text of the current value of `att`; returns its length.
int write_value(Record& rec, const Attribute* att) {
  const char* null = rec.twr->null_text;
  switch (att->type) {
    case ATT_INTEGER:
      if (att->current.i == NULL_INTEGER) return rec.text(null);
      return std::fprintf(rec.out, "%d", att->current.i);
    case ATT_REAL:
      if (std::isnan(att->current.f)) return rec.text(null);
      return std::fprintf(rec.out, "%.*g", att->precision,
                          static_cast<double>(att->current.f));
    default: {
      int32_t c = att->current.i;
      if (c < 0 || c >= att->value_count) return rec.text(null);
      return rec.text(att->values[c]->name());
    }
  }
}

// Writes the field of `att` (name or value) and notes the padding it owes.
void write_field(Record& rec, Attribute* att, int mode) {
  if (rec.any) rec.separate();
  rec.any = true;
  int length =
      mode & WRITE_HEADER ? rec.text(att->name) : write_value(rec, att);
  if (!(mode & (WRITE_ALIGN | WRITE_ALIGN_NAMES))) return;
  int width = att_valwd(att, 0);
  if (mode & WRITE_ALIGN_NAMES) width = std::max(width, att->name_width);
  rec.owed = std::max(width - length, 0);
}

}  // namespace

int as_write(AttributeSet* set, TableWriter* writer, int mode, ...) {
  std::va_list args;
  va_start(args, mode);
  int r = as_vwrite(set, writer, mode, args);
  va_end(args);
  return r;
}

int as_vwrite(AttributeSet* set, TableWriter* writer, int mode, va_list args) {
  long first = 0;
  long end = set->count;
  if (mode & WRITE_RANGE) {
    long offset = va_arg(args, int);
    long n = va_arg(args, int);
    end = std::clamp(offset + std::min(n, end - offset), 0L, end);
    first = std::clamp(offset, 0L, end);
  }
  AsWriteFn fn = nullptr;
  if (mode & (WRITE_CALL_BEFORE_WEIGHT | WRITE_CALL_AT_END))
    fn = va_arg(args, AsWriteFn);
  Record rec{writer, writer->file};
  if (!rec.out) {
    if (fn && (mode & WRITE_CALL_BEFORE_WEIGHT)) fn(set, writer, mode);
    if (fn && (mode & WRITE_CALL_AT_END)) fn(set, writer, mode);
    return 0;
  }
  bool by_map = (mode & WRITE_INPUT_ORDER) && set->column_count > 0;
  long columns = by_map ? set->column_count : end - first;
  for (long c = 0; c < columns; ++c) {
    long id = by_map ? set->column_map[c] : first + c;
    if (id < first || id >= end) continue;
    Attribute* att = set->attributes[id];
    if ((mode & WRITE_MARKED) && att->mark < 0) continue;
    write_field(rec, att, mode);
  }
  if (mode & WRITE_CALL_BEFORE_WEIGHT) {
    if (rec.any) rec.separate();
    rec.any = true;
    if (fn) fn(set, writer, mode);
  }
  if (mode & WRITE_WEIGHT) {
    if (rec.any) rec.separate();
    rec.any = true;
    if (mode & WRITE_HEADER)
      std::putc('#', rec.out);
    else
      std::fprintf(rec.out, "%.*g", set->precision,
                   static_cast<double>(set->weight));
  }
  if (mode & WRITE_CALL_AT_END) {
    if (rec.any) rec.separate();
    if (fn) fn(set, writer, mode);
  }
  std::putc(writer->record_sep, rec.out);
  return std::ferror(rec.out);
}
