// Table reader. The bytes in [read_pos, read_end) of read_buffer (or of a
// caller's buffer, which is never written) are the unread input; a refill
// replaces them by one read of up to 65536 bytes, so nothing is allocated after
// trd_create. Every loop over the input scans the buffer directly with one
// class lookup per byte; a field's characters are classified and copied eight
// at a time where the buffer and the field have room for eight. `field` always
// holds a null-terminated text of `field_length` <= 1024 characters.
//
// A character that is both a field and a record separator acts as a field
// separator wherever trd_read chooses between the two; comment lines end at
// any record separator. In CSV mode a quoted field is collected byte by
// byte and no separator inside the quotes ends it, so a record may span
// lines; `record` counts records, not lines.
#include "io/tabread.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "io/errors.h"
#include "io/escape.h"

namespace {

constexpr int32_t kSep = CC_FIELD_SEP | CC_RECORD_SEP;
// Marks of take() outside the byte range; before a field begins they are
// trd_read's results as they stand.
constexpr int kEnd = DELIM_EOF;      // end of the input
constexpr int kError = DELIM_ERROR;  // read error

// Refills the empty read buffer: 0 when bytes are available again, else
// kEnd or kError. A buffer input has no file: its end is final.
int refill(TableReader* trd) {
  trd->read_pos = trd->read_end = trd->read_buffer;
  if (!trd->file) return trd->end_fails ? kError : kEnd;
  std::size_t n =
      std::fread(trd->read_buffer, 1, sizeof trd->read_buffer, trd->file);
  trd->read_end = trd->read_buffer + n;
  trd->bytes_read += n;
  if (trd->refill_hook) trd->refill_hook(trd->hook_context);
  if (n == 0) return std::ferror(trd->file) ? kError : kEnd;
  if (trd->bom_check) {
    trd->bom_check = 0;
    const unsigned char* b = trd->read_buffer;
    if (n >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf) {
      trd->read_pos += 3;
      if (trd->read_pos == trd->read_end) return refill(trd);
    }
  }
  return 0;
}

// Takes the next byte: its value, kEnd or kError.
inline int take(TableReader* trd) {
  if (trd->read_pos == trd->read_end) {
    if (int r = refill(trd)) return r;
  }
  return *trd->read_pos++;
}

// Skips bytes whose class bits make `skip` true and returns the first other
// byte without taking it (kEnd or kError when the input stops first). The
// last byte skipped, if any, goes to *last.
template <typename Skip>
int skip_while(TableReader* trd, Skip skip, int32_t* last = nullptr) {
  for (;;) {
    unsigned char* p = trd->read_pos;
    unsigned char* const start = p;
    unsigned char* const end = trd->read_end;
    while (p < end && skip(trd->classes[*p])) ++p;
    trd->read_pos = p;
    if (last && p > start) *last = p[-1];
    if (p < end) return *p;
    if (int r = refill(trd)) return r;
  }
}

// Collects the field that begins with the byte `first` (no blank, no
// separator) into trd->field, keeping at most 1024 characters. Returns 0
// when a separator follows (not taken), else kEnd or kError; the number of
// characters stored goes to *length.
int collect(TableReader* trd, int first, std::size_t* length) {
  const int32_t* cls = trd->classes.data();
  char* const field = trd->field;
  std::size_t len = 0;
  field[len++] = static_cast<char>(first);
  for (;;) {
    unsigned char* p = trd->read_pos;
    unsigned char* const end = trd->read_end;
    std::size_t room = kTrdFieldMax - len;
    unsigned char* const lim =
        static_cast<std::size_t>(end - p) > room ? p + room : end;
    // Eight bytes at a time while they fit: all are copied, and the first
    // separator among them, if any, ends the field.
    while (lim - p >= 8) {
      unsigned seps = 0;
      for (int k = 0; k < 8; ++k)
        seps |= static_cast<unsigned>((cls[p[k]] & kSep) != 0) << k;
      std::memcpy(field + len, p, 8);
      if (seps) {
        const int n = std::countr_zero(seps);
        len += static_cast<std::size_t>(n);
        p += n;
        break;
      }
      len += 8;
      p += 8;
    }
    while (p < lim && !(cls[*p] & kSep)) field[len++] = static_cast<char>(*p++);
    trd->read_pos = p;
    if (p < lim) break;  // a separator
    if (len == kTrdFieldMax) {
      // Drop the rest of an overlong field, noting whether anything but
      // trailing blanks is lost.
      int32_t cut = 0;
      int r = skip_while(trd, [&cut](int32_t k) {
        if (k & kSep) return false;
        cut |= !(k & CC_BLANK);
        return true;
      });
      trd->field_cut = cut;
      *length = len;
      return r < 0 ? r : 0;
    }
    if (int r = refill(trd)) {
      *length = len;
      return r;
    }
  }
  *length = len;
  return 0;
}

// Collects a field that begins with a double quote (taken) in CSV mode: up
// to the next lone quote, "" standing for one quote, then anything up to a
// separator. Returns as collect(); the characters up to the closing quote,
// which no trailing blank cuts, go to *kept.
int collect_quoted(TableReader* trd, std::size_t* length, std::size_t* kept) {
  std::size_t len = 0;
  auto put = [trd, &len](int ch) {
    if (len < kTrdFieldMax) {
      trd->field[len++] = static_cast<char>(ch);
    } else {
      trd->field_cut = 1;
    }
  };
  bool inside = true;
  for (;;) {
    int ch = take(trd);
    if (ch < 0) {
      *length = len;
      if (inside) *kept = len;
      return ch;
    }
    if (inside) {
      if (ch != '"') {
        put(ch);
        continue;
      }
      int next = take(trd);
      if (next == '"') {
        put(ch);
        continue;
      }
      inside = false;
      *kept = len;
      if (next < 0) {
        *length = len;
        return next;
      }
      ch = next;
    }
    if (trd->classes[static_cast<std::size_t>(ch)] & kSep) {
      --trd->read_pos;  // the separator stays unread
      *length = len;
      return 0;
    }
    put(ch);
  }
}

// True if field[0, len) equals one of the comma-separated texts; an empty
// text (as in "", ",NA" or "NA,,?") names the empty field.
bool is_null_text(const char* texts, const char* field, std::size_t len) {
  for (const char* p = texts;;) {
    const char* end = std::strchr(p, ',');
    std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (n == len && std::memcmp(p, field, n) == 0) return true;
    if (!end) return false;
    p = end + 1;
  }
}

// Cuts trailing blanks (never the first `kept` characters); an unquoted
// field made only of null-value characters, or equal to a null text,
// becomes empty. Terminates the field and sets field_length.
void finish_field(TableReader* trd, std::size_t len, std::size_t kept,
                  bool quoted) {
  const int32_t* cls = trd->classes.data();
  const auto* f = reinterpret_cast<const unsigned char*>(trd->field);
  while (len > kept && (cls[f[len - 1]] & CC_BLANK)) --len;
  if (!quoted) {
    std::size_t i = 0;
    while (i < len && (cls[f[i]] & CC_NULL)) ++i;
    if (i == len) len = 0;
    if (trd->null_texts && is_null_text(trd->null_texts, trd->field, len)) {
      len = 0;
      trd->field_null = 1;
    }
  }
  trd->field[len] = '\0';
  trd->field_length = len;
}

// Marks the empty unquoted field just read as a null text if the reader's
// texts name the empty field; true if it did.
inline bool empty_field(TableReader* trd) {
  if (!trd->null_texts || !is_null_text(trd->null_texts, "", 0)) return false;
  trd->field_null = 1;
  return true;
}

// Ends a read with `result` and `last` as the ender of the field (-1 the
// end of the input, -2 a read error in the field); a record end advances
// the record count.
inline int done(TableReader* trd, int result, int32_t last) {
  trd->last_char = last;
  if (result == DELIM_RECORD) ++trd->record;
  return trd->last_result = result;
}

// At the start of a record, from its first byte `c` (taken): skips comment
// lines and, in CSV mode, records of blanks only, counting them. Returns the
// record's first byte (taken), or kEnd or kError.
int start_record(TableReader* trd, int c) {
  const int32_t* cls = trd->classes.data();
  auto blank_only = [](int32_t k) {
    return (k & CC_BLANK) && !(k & CC_FIELD_SEP);
  };
  for (;;) {
    const int32_t k = cls[c];
    if (k & CC_COMMENT) {
      if (!(k & CC_RECORD_SEP)) {
        c = skip_while(trd, [](int32_t m) { return !(m & CC_RECORD_SEP); });
        if (c < 0) return c;
        ++trd->read_pos;
      }
    } else if (trd->csv && (k & CC_RECORD_SEP) && !(k & CC_FIELD_SEP)) {
      // an empty record
    } else if (trd->csv && blank_only(k)) {
      c = skip_while(trd, blank_only);
      if (c < 0) return c;
      ++trd->read_pos;
      if (!(cls[c] & CC_RECORD_SEP) || (cls[c] & CC_FIELD_SEP)) return c;
    } else {
      return c;
    }
    ++trd->record;
    c = take(trd);
    if (c < 0) return c;
  }
}

// Ends the read of a field at the separator `c`, taken. Blanks after a
// blank field separator, and one separator after them, belong to it.
inline int end_field(TableReader* trd, int c) {
  const int32_t* cls = trd->classes.data();
  if (!(cls[c] & CC_FIELD_SEP)) return done(trd, DELIM_RECORD, c);
  trd->last_char = c;
  if (cls[c] & CC_BLANK) {
    c = skip_while(
        trd, [](int32_t k) { return (k & CC_BLANK) != 0; }, &trd->last_char);
    if (c == kEnd) return done(trd, DELIM_RECORD, -1);
    if (c == kError) return done(trd, DELIM_ERROR, trd->last_char);
    if (cls[c] & kSep) {
      ++trd->read_pos;
      return done(trd, (cls[c] & CC_FIELD_SEP) ? DELIM_FIELD : DELIM_RECORD, c);
    }
  }
  return done(trd, DELIM_FIELD, trd->last_char);
}

// Clears `bits` in every class entry, then sets them for the decoded
// characters of `chars`.
void set_class(TableReader* trd, int32_t bits, const char* chars, bool add) {
  if (!add)
    for (int32_t& k : trd->classes) k &= ~bits;
  for (int c = esc_decode(chars, &chars); c >= 0; c = esc_decode(chars, &chars))
    trd->classes[static_cast<std::size_t>(c)] |= bits;
}

// The state of a reader at the start of an input: no field read yet, the
// first record; `bom_check` 1 skips a byte order mark at the start.
void reset_input(TableReader* trd, int bom_check) {
  trd->last_char = -1;
  trd->last_result = -1;
  trd->field[0] = '\0';
  trd->field_length = 0;
  trd->field_cut = 0;
  trd->field_null = 0;
  trd->bom_check = bom_check;
  trd->record = 1;
  trd->field_number = 0;
  trd->bytes_read = 0;
}

}  // namespace

TableReader* trd_create() { return new (std::nothrow) TableReader; }

int trd_delete(TableReader* trd, int close) {
  if (!trd) return 0;
  int r = close ? trd_close(trd) : 0;
  delete trd;
  return r;
}

int trd_open(TableReader* trd, std::FILE* stream, const char* name) {
  if (stream) {
    trd->file = stream;
    trd->file_name = name ? name : (stream == stdin) ? "<stdin>" : "<unknown>";
  } else if (name && *name) {
    trd->file_name = name;
    trd->file = std::fopen(name, "rb");
    if (!trd->file) return ERR_FILE_OPEN;
  } else {
    trd->file = stdin;
    trd->file_name = "<stdin>";
  }
  reset_input(trd, 1);
  trd->read_pos = trd->read_end = trd->read_buffer;
  trd->end_fails = 0;
  return 0;
}

void trd_open_buffer(TableReader* trd, const unsigned char* data,
                     std::size_t size, const char* name, int end_fails) {
  trd->file = nullptr;
  trd->file_name = name ? name : "<unknown>";
  reset_input(trd, 0);  // a part of a table: its start is no file's start
  // The reader only reads through read_pos; the bytes stay the caller's.
  trd->read_pos = const_cast<unsigned char*>(data);
  trd->read_end = trd->read_pos + size;
  trd->end_fails = end_fails;
}

int trd_close(TableReader* trd) {
  if (!trd->file) return 0;
  int r = std::ferror(trd->file);
  if (trd->file != stdin) r |= std::fclose(trd->file);
  trd->file = nullptr;
  return r;
}

void trd_chars(TableReader* trd, int type, const char* chars) {
  if (!chars) return;
  set_class(trd, type & ~CC_ADD, chars, (type & CC_ADD) != 0);
}

void trd_allchs(TableReader* trd, const char* record_seps,
                const char* field_seps, const char* blanks,
                const char* null_chars, const char* comment_chars) {
  const char* texts[] = {record_seps, field_seps, blanks, null_chars,
                         comment_chars};
  int32_t bit = CC_RECORD_SEP;
  for (const char* t : texts) {
    if (t) set_class(trd, bit, t, false);
    bit <<= 1;
  }
}

void trd_csv(TableReader* trd, int on) { trd->csv = on != 0; }

void trd_nulls(TableReader* trd, const char* texts) { trd->null_texts = texts; }

int trd_read(TableReader* trd) {
  const int32_t* cls = trd->classes.data();
  const bool record_start = trd->last_result != DELIM_FIELD;
  trd->field_number = record_start ? 1 : trd->field_number + 1;
  trd->field[0] = '\0';
  trd->field_length = 0;
  trd->field_cut = 0;
  trd->field_null = 0;

  int c = take(trd);
  if (c >= 0 && record_start) c = start_record(trd, c);
  // The input ends after a field separator: as a null text, the empty
  // last field ends its record, as a field does that the end cuts short.
  if (c == kEnd && !record_start && empty_field(trd))
    return done(trd, DELIM_RECORD, -1);
  if (c < 0) return done(trd, c, -1);
  if (cls[c] & CC_BLANK) {
    c = skip_while(trd, [](int32_t k) { return (k & CC_BLANK) != 0; });
    // Blanks up to the end make an empty last field.
    if (c == kEnd) empty_field(trd);
    if (c < 0) return done(trd, c == kError ? DELIM_ERROR : DELIM_RECORD, -1);
    ++trd->read_pos;
  }
  if (cls[c] & kSep) {  // an empty field
    empty_field(trd);
    return end_field(trd, c);
  }

  std::size_t len;
  std::size_t kept = 0;
  const bool quoted = trd->csv && c == '"';
  const int r =
      quoted ? collect_quoted(trd, &len, &kept) : collect(trd, c, &len);
  finish_field(trd, len, kept, quoted);
  if (r == kEnd) return done(trd, DELIM_RECORD, -1);
  if (r == kError) return done(trd, DELIM_ERROR, -2);
  return end_field(trd, *trd->read_pos++);
}

TablePosition trd_position(const TableReader* trd) {
  // A field that ended its record has already advanced the count.
  std::size_t record = trd->record;
  if (trd->last_result == DELIM_RECORD && record > 1) --record;
  return {record, trd->field_number};
}

std::size_t trd_posfmt(char* buffer, std::size_t size, const char* name,
                       TablePosition pos) {
  const int n = std::snprintf(buffer, size, "%s:%zu(%zu): ", name ? name : "",
                              pos.record, pos.field);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t trd_where(const TableReader* trd, char* buffer, std::size_t size) {
  return trd_posfmt(buffer, size, trd->file_name, trd_position(trd));
}
