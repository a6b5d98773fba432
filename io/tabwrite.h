// Table writer: an output stream and the characters with which its users
// write records (record and field separator, padding blank, null value).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

inline constexpr int kTwrExtraChars = 32;  // entries of extra_chars

// A writer of one table: its output stream and its characters.
struct TableWriter {
  std::FILE* file = nullptr;                 // output; none when closed
  const char* file_name = nullptr;           // name for messages (not owned)
  int32_t record_sep = '\n';                 // written at the end of a record
  int32_t field_sep = ' ';                   // written between fields
  int32_t blank = ' ';                       // padding of the record writers
  int32_t null_char = '?';                   // null-value character
  int32_t extra_chars[kTwrExtraChars] = {};  // further characters of callers
  char null_text[8] = "?";                   // written for a null value
};

// A new writer without output and with the default characters; null when
// memory runs out.
[[nodiscard]] TableWriter* twr_create();
// Frees the writer. With `close` nonzero and an output attached, returns
// what twr_close returns; otherwise 0.
int twr_delete(TableWriter* twr, int close);
// Owns a writer; deleting it closes its output as twr_close does.
struct WriterDeleter {
  void operator()(TableWriter* twr) const noexcept { (void)twr_delete(twr, 1); }
};
using WriterPtr = std::unique_ptr<TableWriter, WriterDeleter>;
// Attaches `stream` (named `name`, else "<stdout>", "<stderr>" or
// "<unknown>"); without a stream opens the file `name` in binary mode
// (empty: standard output), or with a null name leaves no output
// ("<null>"). Returns 0, or -2 when the file cannot be opened.
[[nodiscard]] int twr_open(TableWriter* twr, std::FILE* stream,
                           const char* name);
// Detaches the output: its error indicator or'ed with the result of
// flushing (standard output and error) or closing it; 0 without an output.
int twr_close(TableWriter* twr);

// Replaces each character given as a value greater than 0.
void twr_chars(TableWriter* twr, int record_sep, int field_sep, int blank,
               int null_char);
// Replaces each character whose text is neither null nor empty by the
// value of its first (escape-decoded) character.
void twr_xchars(TableWriter* twr, const char* record_sep, const char* field_sep,
                const char* blank, const char* null_char);
// Sets extra_chars[index & 31] to `c`.
void twr_ochr(TableWriter* twr, int index, int c);
// Sets extra_chars[index & 31] to the value of the first escape-decoded
// character of `text` (-1 for an empty or null text) and returns it.
int twr_xochr(TableWriter* twr, int index, const char* text);
// Writes `n` field separators to the output (nothing without one).
void twr_pad(TableWriter* twr, int n);
