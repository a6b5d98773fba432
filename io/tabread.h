// Table reader: splits a text table into records and fields by configurable
// character classes (record and field separators, blanks, null-value and
// comment characters). It does not interpret field contents.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Character class bits, one set per byte value.
enum CharClass : int32_t {
  CC_RECORD_SEP = 1,  // ends a record (default: newline)
  CC_FIELD_SEP = 2,   // ends a field (default: space, tab, comma)
  CC_BLANK = 4,       // skipped around fields (default: space, tab, CR)
  CC_NULL = 8,        // marks a null value (default: '?', '*')
  CC_COMMENT = 16,    // begins a comment line (default: '#')
  CC_ADD = 0x8000,    // for trd_chars: add to the classes, do not replace
};

// Results of trd_read. The negative ones are the reader's own: -1 and -2
// do not mean ERR_NO_MEMORY and ERR_FILE_OPEN of io/errors.h here.
enum Delimiter : int {
  DELIM_FIELD = 0,   // the field was ended by a field separator
  DELIM_RECORD = 1,  // the field ended its record (or the input after it)
  DELIM_EOF = -1,    // the input ended before the field began
  DELIM_ERROR = -2,  // read error (a caller reports ERR_FILE_READ)
};

// Classes of a new reader.
inline constexpr std::array<int32_t, 256> kTrdDefaultClasses = [] {
  std::array<int32_t, 256> c{};
  c['\n'] = CC_RECORD_SEP;
  c[' '] = c['\t'] = CC_FIELD_SEP | CC_BLANK;
  c[','] = CC_FIELD_SEP;
  c['\r'] = CC_BLANK;
  c['?'] = c['*'] = CC_NULL;
  c['#'] = CC_COMMENT;
  return c;
}();

inline constexpr std::size_t kTrdFieldMax = 1024;   // characters kept
inline constexpr std::size_t kTrdFieldSize = 1028;  // field buffer
inline constexpr std::size_t kTrdReadSize = 65536;  // read buffer

// A reader of one table: its input, character classes, buffers, the field
// read last and its position.
struct TableReader {
  std::FILE* file = nullptr;        // input; none before trd_open
  const char* file_name = nullptr;  // name for messages (not owned)
  int32_t last_char = -1;           // ender of the last field; -1 end, -2 error
  int32_t last_result = -1;         // result of the last trd_read
  std::size_t field_length = 0;     // characters in field
  std::size_t record = 1;           // current record, from 1
  std::size_t field_number = 0;     // last field's number in its record
  unsigned char* read_pos = read_buffer;  // next unread byte
  unsigned char* read_end = read_buffer;  // end of the valid data
  std::array<int32_t, 256> classes = kTrdDefaultClasses;  // bits per byte
  char field[kTrdFieldSize] = {};           // last field, null-terminated
  unsigned char read_buffer[kTrdReadSize];  // input buffer
  int32_t field_cut = 0;  // nonzero if the last field lost characters past
                          // the first 1024 (other than trailing blanks)
  std::uint64_t bytes_read = 0;  // bytes read from the input since trd_open
  void (*refill_hook)(void* context) = nullptr;  // called after every read
                                                 // of the buffer (progress)
  void* hook_context = nullptr;                  // refill_hook's argument
  int32_t end_fails = 0;   // buffer input: its end is a read error
  int32_t bom_check = 0;   // nonzero until the first refill after trd_open
  int32_t csv = 0;         // nonzero: double quotes, blank records skipped
  int32_t field_null = 0;  // nonzero if the last field was a null text
  const char* null_texts = nullptr;  // comma-separated, not owned; or null
};

// A new reader without input and with the default classes; null when
// memory runs out. The module's only allocation.
[[nodiscard]] TableReader* trd_create();
// Frees the reader. With `close` nonzero and an input attached, returns the
// stream's error indicator or'ed with fclose's result (standard input is
// not closed); otherwise 0.
int trd_delete(TableReader* trd, int close);
// Owns a reader; deleting it closes its input (never standard input).
struct ReaderDeleter {
  void operator()(TableReader* trd) const noexcept { (void)trd_delete(trd, 1); }
};
using ReaderPtr = std::unique_ptr<TableReader, ReaderDeleter>;
// Attaches `stream` (named `name`, else "<stdin>" or "<unknown>"), or opens
// the file `name` in binary mode (null or empty: standard input). Resets the
// reading state, keeps the classes and does not close a previous input.
// Returns 0, or -2 when the file cannot be opened (file_name names it).
[[nodiscard]] int trd_open(TableReader* trd, std::FILE* stream,
                           const char* name);
// Attaches the `size` bytes at `data` (not copied; they must outlive the
// reading) as the whole input, named `name`, and resets the reading state as
// trd_open does. With `end_fails` nonzero the end of the bytes is a read
// error instead of the end of the input.
void trd_open_buffer(TableReader* trd, const unsigned char* data,
                     std::size_t size, const char* name, int end_fails);
// Detaches the input: the stream's error indicator or'ed with fclose's
// result (standard input is not closed); 0 without an input.
int trd_close(TableReader* trd);

// Gives the escape-decoded characters of `chars` the class bits of `type`;
// the bits are first cleared everywhere unless `type` holds CC_ADD. Does
// nothing when `chars` is null.
void trd_chars(TableReader* trd, int type, const char* chars);
// Replaces the classes whose text is not null (escape-decoded; an empty
// text empties the class).
void trd_allchs(TableReader* trd, const char* record_seps,
                const char* field_seps, const char* blanks,
                const char* null_chars, const char* comment_chars);
// The text for trd_allchs that empties a class (the tool passes it for the
// null-value characters: only an empty field is a null value).
inline constexpr const char* kTrdNoChars = "";

// CSV quoting (nonzero `on`): a field that begins with '"' runs to the
// next lone '"', holding separators, newlines and "" for a quote; records
// holding nothing but blanks are skipped. Classes are not changed.
void trd_csv(TableReader* trd, int on);
// Fields equal to one of the comma-separated `texts` (not owned; null for
// none) read as empty fields with field_null set; an empty text names the
// empty field. Quoted fields never do.
void trd_nulls(TableReader* trd, const char* texts);

// Reads the next field into `field`; returns a Delimiter. A UTF-8 byte
// order mark at the start of the input is skipped.
int trd_read(TableReader* trd);

// Where the field read last stands: its record (from 1; a field that ended
// its record still counts in it) and its number in that record.
struct TablePosition {
  std::size_t record;
  std::size_t field;
};
[[nodiscard]] TablePosition trd_position(const TableReader* trd);
// Writes the prefix "name:record(field): " of a message about the field at
// `pos` of the table `name` into `buffer` as snprintf does (`size` bytes with
// the terminator, cut to fit; none for size 0) and returns the whole
// prefix's length; a null name is written as "".
std::size_t trd_posfmt(char* buffer, std::size_t size, const char* name,
                       TablePosition pos);
// trd_posfmt for the field read last, in the reader's file.
std::size_t trd_where(const TableReader* trd, char* buffer, std::size_t size);
