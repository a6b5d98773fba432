// Table writer. The writer only holds the output and its characters; the
// record writers put them on the stream themselves. Indices into
// extra_chars are taken modulo 32 as non-negative remainders, so no index
// reaches outside the array; an empty character text changes nothing, so
// the -1 of an empty decode is never stored as a separator.
#include "io/tabwrite.h"

#include <new>

#include "io/errors.h"
#include "io/escape.h"

namespace {

// Stores the first decoded character of `text` in *slot unless the text
// is null or empty.
void set_from_text(int32_t* slot, const char* text) {
  if (!text) return;
  int c = esc_decode(text, nullptr);
  if (c >= 0) *slot = c;
}

}  // namespace

TableWriter* twr_create() { return new (std::nothrow) TableWriter; }

int twr_delete(TableWriter* twr, int close) {
  if (!twr) return 0;
  int r = close ? twr_close(twr) : 0;
  delete twr;
  return r;
}

int twr_open(TableWriter* twr, std::FILE* stream, const char* name) {
  if (stream) {
    twr->file = stream;
    twr->file_name = name               ? name
                     : stream == stdout ? "<stdout>"
                     : stream == stderr ? "<stderr>"
                                        : "<unknown>";
  } else if (!name) {
    twr->file = nullptr;
    twr->file_name = "<null>";
  } else if (*name) {
    twr->file_name = name;
    twr->file = std::fopen(name, "wb");
    if (!twr->file) return ERR_FILE_OPEN;
  } else {
    twr->file = stdout;
    twr->file_name = "<stdout>";
  }
  return 0;
}

int twr_close(TableWriter* twr) {
  if (!twr->file) return 0;
  int r = std::ferror(twr->file);
  if (twr->file == stdout || twr->file == stderr)
    r |= std::fflush(twr->file);
  else
    r |= std::fclose(twr->file);
  twr->file = nullptr;
  return r;
}

void twr_chars(TableWriter* twr, int record_sep, int field_sep, int blank,
               int null_char) {
  if (record_sep > 0) twr->record_sep = record_sep;
  if (field_sep > 0) twr->field_sep = field_sep;
  if (blank > 0) twr->blank = blank;
  if (null_char > 0) twr->null_char = null_char;
}

void twr_xchars(TableWriter* twr, const char* record_sep, const char* field_sep,
                const char* blank, const char* null_char) {
  set_from_text(&twr->record_sep, record_sep);
  set_from_text(&twr->field_sep, field_sep);
  set_from_text(&twr->blank, blank);
  set_from_text(&twr->null_char, null_char);
}

void twr_ochr(TableWriter* twr, int index, int c) {
  twr->extra_chars[index & (kTwrExtraChars - 1)] = c;
}

int twr_xochr(TableWriter* twr, int index, const char* text) {
  int c = text ? esc_decode(text, nullptr) : -1;
  twr->extra_chars[index & (kTwrExtraChars - 1)] = c;
  return c;
}

void twr_pad(TableWriter* twr, int n) {
  if (!twr->file) return;
  for (int i = 0; i < n; ++i) std::putc(twr->field_sep, twr->file);
}
