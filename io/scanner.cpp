// The token reader. Input is taken byte by byte from `read_buffer`, which is
// refilled by one block read whenever it runs dry; a byte is pushed back by
// writing it again just before `read_pos`, which always has room because a
// byte was just taken from there. `line` counts every newline taken and
// uncounts every newline pushed back, so it always names the line of the next
// unread byte. The end of input (or a read error) is a mark outside the byte
// range; it is never pushed back, and taking again after it yields it again
// without another read. Token texts alternate between the two text buffers,
// each holding at most kScanMaxText characters and always a terminator.
#include "io/scanner.h"

#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "io/errors.h"

namespace {

// Character classes of the token reader; `end` marks the end of input.
enum class Cls : unsigned char {
  invalid,
  blank,
  letter,
  digit,
  point,
  sign,
  slash,
  quote,
  compare,
  single,
  end,
};

// Class of every byte, indexed by the unsigned byte.
constexpr auto ccltab = [] {
  std::array<Cls, 256> t{};
  t.fill(Cls::invalid);
  for (unsigned char c : std::string_view("\t\n\v\f\r ")) t[c] = Cls::blank;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = t[c + 'a' - 'A'] = Cls::letter;
  t['_'] = Cls::letter;
  for (int c = '0'; c <= '9'; ++c) t[c] = Cls::digit;
  t['.'] = Cls::point;
  t['+'] = t['-'] = Cls::sign;
  t['/'] = Cls::slash;
  t['"'] = t['\''] = t['`'] = Cls::quote;
  for (unsigned char c : std::string_view("!<=>")) t[c] = Cls::compare;
  for (unsigned char c : std::string_view("#$%&()*,:;?[\\]^{}~|"))
    t[c] = Cls::single;
  return t;
}();

// Results of take() outside the byte range.
enum Mark : int { kEnd = -1, kReadError = -2 };

constexpr std::string_view kEofText = "<eof>";

// Refills the read buffer; 0 when bytes are available, else a mark. A stream
// at its end or in error is not read again, so the reader never waits.
int refill(Scanner* s) {
  if (s->file == nullptr) return kEnd;
  if (std::ferror(s->file)) return kReadError;
  if (std::feof(s->file)) return kEnd;
  std::size_t got = std::fread(s->read_buffer, 1, kScanReadSize, s->file);
  if (got == 0) return std::ferror(s->file) ? kReadError : kEnd;
  s->read_pos = s->read_buffer;
  s->read_end = s->read_buffer + got;
  if (s->bom_check) {
    s->bom_check = 0;
    const unsigned char* b = s->read_buffer;
    if (got >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf) {
      s->read_pos += 3;
      if (s->read_pos == s->read_end) return refill(s);
    }
  }
  return 0;
}

inline int take(Scanner* s) {
  if (s->read_pos == s->read_end) {
    if (int mark = refill(s); mark < 0) return mark;
  }
  int c = *s->read_pos++;
  if (c == '\n') ++s->line;
  return c;
}

inline void push_back(Scanner* s, int c) {
  if (c < 0) return;
  *--s->read_pos = static_cast<unsigned char>(c);
  if (c == '\n') --s->line;
}

inline bool is_octal(int c) { return c >= '0' && c <= '7'; }

// Value of a hexadecimal digit, or -1.
inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte of the one-letter escapes \a \b \f \n \r \t \v, or -1.
inline int letter_escape(int c) {
  switch (c) {
    case 'a':
      return 7;
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    default:
      return -1;
  }
}

// Reads one token into the scanner's current text buffer: read() skips
// blanks and comments and dispatches on the class of the first byte to the
// reader of that kind of token, which takes the rest of it and sets token,
// the text and token_length. A read error ends any token as ERR_FILE_READ.
class TokenReader {
 public:
  explicit TokenReader(Scanner* s) : s_(s), text_(s->token_text) {}

  int read() {
    for (;;) {
      const int c = take(s_);
      if (c == kReadError) return read_failed();
      const Cls k = c < 0 ? Cls::end : ccltab[c];
      switch (k) {
        case Cls::end:
          return finish_text(TOKEN_EOF, kEofText);
        case Cls::blank:
          continue;
        case Cls::slash:
          if (std::optional<int> token = read_slash()) return *token;
          continue;  // a comment was skipped
        case Cls::quote:
          return read_string(c);
        case Cls::invalid:
          append(c);
          return finish(ERR_INVALID_CHAR);
        case Cls::single:
          append(c);
          return finish(c);
        case Cls::letter:
          append(c);
          return read_word();
        case Cls::digit:
          if (read_plain_number()) return TOKEN_NUMBER;
          append(c);
          return read_number(Num::integer);
        case Cls::point:
          append(c);
          return read_number(Num::point);
        case Cls::sign:
          if (read_plain_number()) return TOKEN_NUMBER;
          append(c);
          return read_sign();
        case Cls::compare:
          append(c);
          return read_compare();
      }
    }
  }

 private:
  // Where a number stands: after its integer digits, after a point that
  // began the token, in the fraction, after the 'e', after the exponent's
  // sign, in the exponent's digits.
  enum class Num { integer, point, fraction, exponent, exp_sign, exp_digits };

  static bool continues_word(Cls k) {
    return k == Cls::letter || k == Cls::digit || k == Cls::point ||
           k == Cls::sign;
  }

  int finish(int code) {
    text_[n_] = '\0';
    s_->token_length = n_;
    s_->token = code;
    return code;
  }
  int finish_text(int code, std::string_view t) {
    std::memcpy(text_, t.data(), t.size());
    n_ = static_cast<int>(t.size());
    return finish(code);
  }
  int read_failed() { return finish_text(ERR_FILE_READ, kEofText); }
  void append(int c) { text_[n_++] = static_cast<char>(c); }

  // The rest of a name: letters, digits, points and signs.
  int read_word() {
    for (;;) {
      const int c = take(s_);
      if (c == kReadError) return read_failed();
      if (c < 0 || !continues_word(ccltab[c])) {
        push_back(s_, c);
        return finish(TOKEN_ID);
      }
      if (n_ >= kScanMaxText) return finish(ERR_SCAN_OVERFLOW);
      append(c);
    }
  }

  // The rest of a number from `at`. A character of a name that cannot
  // continue the number turns the token into a name; a number keeps room
  // for the character that ends it.
  int read_number(Num at) {
    for (;;) {
      if (at == Num::integer || at == Num::fraction || at == Num::exp_digits)
        take_digits();
      const int c = take(s_);
      if (c == kReadError) return read_failed();
      if (n_ >= kScanMaxText) return finish(ERR_SCAN_OVERFLOW);
      const Cls k = c < 0 ? Cls::end : ccltab[c];
      if (!continues_word(k)) {
        push_back(s_, c);
        const bool complete =
            at == Num::integer || at == Num::fraction || at == Num::exp_digits;
        return finish(complete ? TOKEN_NUMBER : TOKEN_ID);
      }
      append(c);
      const bool digit = k == Cls::digit;
      const bool e = c == 'e' || c == 'E';
      switch (at) {
        case Num::integer:
          if (digit) continue;
          if (k == Cls::point) {
            at = Num::fraction;
            continue;
          }
          if (e) {
            at = Num::exponent;
            continue;
          }
          break;
        case Num::point:
          if (digit) {
            at = Num::fraction;
            continue;
          }
          break;
        case Num::fraction:
          if (digit) continue;
          if (e) {
            at = Num::exponent;
            continue;
          }
          break;
        case Num::exponent:
          if (k == Cls::sign || digit) {
            at = digit ? Num::exp_digits : Num::exp_sign;
            continue;
          }
          break;
        case Num::exp_sign:
        case Num::exp_digits:
          if (digit) {
            at = Num::exp_digits;
            continue;
          }
          break;
      }
      return read_word();
    }
  }

  // A number [sign] digits [. digits] [e [sign] digits] that begins with
  // the byte just taken and ends inside the read buffer before a byte that
  // cannot continue it, shorter than the text's limit: taken at once, as
  // the reader below takes it byte by byte. False, nothing taken, otherwise.
  bool read_plain_number() {
    unsigned char* const first = s_->read_pos - 1;
    unsigned char* const end = s_->read_end;
    unsigned char* p = first;
    const auto digits = [&p, end] {
      unsigned char* const from = p;
      while (p < end && static_cast<unsigned>(*p - '0') < 10u) ++p;
      return p > from;
    };
    if (*p == '+' || *p == '-') ++p;
    if (!digits()) return false;
    if (p < end && *p == '.') {
      ++p;
      digits();
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    if (p == end || continues_word(ccltab[*p]) || p - first >= kScanMaxText)
      return false;
    n_ = static_cast<int>(p - first);
    std::memcpy(text_, first, static_cast<std::size_t>(n_));
    s_->read_pos = p;
    finish(TOKEN_NUMBER);
    return true;
  }

  // The digits at the read position, as far as the buffer holds them and
  // the text has room: what taking them one at a time in a state that they
  // keep would append (no newline among them, so the line stays).
  void take_digits() {
    unsigned char* const from = s_->read_pos;
    unsigned char* end = s_->read_end;
    if (end - from > kScanMaxText - n_) end = from + (kScanMaxText - n_);
    unsigned char* p = from;
    while (p < end && static_cast<unsigned>(*p - '0') < 10u) ++p;
    std::memcpy(text_ + n_, from, static_cast<std::size_t>(p - from));
    n_ += static_cast<int>(p - from);
    s_->read_pos = p;
  }

  // After a leading sign: a number, "--", "->", a name, or the sign alone.
  int read_sign() {
    const int c = take(s_);
    if (c == kReadError) return read_failed();
    const Cls k = c < 0 ? Cls::end : ccltab[c];
    if (k == Cls::digit || k == Cls::point) {
      append(c);
      return read_number(k == Cls::digit ? Num::integer : Num::point);
    }
    if (c == '-' && text_[0] == '-')
      return finish_text(TOKEN_DOUBLE_DASH, "--");
    if (c == '>' && text_[0] == '-')
      return finish_text(TOKEN_RIGHT_ARROW, "->");
    if (k == Cls::letter || k == Cls::sign) {
      append(c);
      return read_word();
    }
    push_back(s_, c);
    return finish(TOKEN_ID);
  }

  // After one of "!<=>": "<-", a comparison ending in '=', or the character.
  int read_compare() {
    const int c = take(s_);
    if (c == kReadError) return read_failed();
    if (c == '-' && text_[0] == '<') return finish_text(TOKEN_LEFT_ARROW, "<-");
    if (c == '=') {
      append(c);
      return finish(TOKEN_COMPARE);
    }
    push_back(s_, c);
    return finish(static_cast<unsigned char>(text_[0]));
  }

  // A quoted string after its opening `quote`, decoded; it must close on
  // its line.
  int read_string(int quote) {
    for (;;) {
      const int c = take(s_);
      if (c == kReadError) return read_failed();
      if (c == '\n' || c == kEnd) return finish(ERR_UNTERMINATED_STRING);
      if (c == quote) return finish(TOKEN_ID);
      if (n_ >= kScanMaxText) return finish(ERR_SCAN_OVERFLOW);
      if (c != '\\') {
        append(c);
      } else if (!read_escape()) {
        return read_failed();
      }
    }
  }

  // The escape after a backslash in a string: up to three octal digits,
  // 'x' and up to two hexadecimal digits (a lone "\x" is 'x'), a letter
  // escape, a newline (nothing: the string continues), or the character
  // itself. Appends at most one byte; false on a read error.
  bool read_escape() {
    int c = take(s_);
    if (c == kReadError) return false;
    if (is_octal(c)) {
      int value = c - '0';
      for (int digits = 1; digits < 3; ++digits) {
        c = take(s_);
        if (c == kReadError) return false;
        if (!is_octal(c)) {
          push_back(s_, c);
          break;
        }
        value = value * 8 + (c - '0');
      }
      append(value & 0xff);
    } else if (c == 'x') {
      c = take(s_);
      if (c == kReadError) return false;
      int value = hex_value(c);
      if (value < 0) {
        push_back(s_, c);
        append('x');
        return true;
      }
      c = take(s_);
      if (c == kReadError) return false;
      if (int h = hex_value(c); h >= 0)
        value = value * 16 + h;
      else
        push_back(s_, c);
      append(value);
    } else if (c == '\n') {
      // a backslash before a newline continues the string
    } else if (int byte = letter_escape(c); byte >= 0) {
      append(byte);
    } else if (c != kEnd) {
      append(c);
    }
    return true;
  }

  // After a '/': a line comment, a block comment (nothing: the caller goes
  // on), or the token '/'. A block comment nests and must close.
  std::optional<int> read_slash() {
    int c = take(s_);
    if (c == kReadError) return read_failed();
    if (c == '/') {
      do {
        c = take(s_);
        if (c == kReadError) return read_failed();
      } while (c != '\n' && c != kEnd);
      return std::nullopt;
    }
    if (c != '*') {
      push_back(s_, c);
      return finish_text('/', "/");
    }
    s_->comment_line = s_->line;
    std::size_t depth = 1;
    int before = 0;  // the byte before c in the comment: '*', '/' or 0
    for (;;) {
      c = take(s_);
      if (c == kReadError) return read_failed();
      if (c == kEnd) return finish(ERR_UNTERMINATED_COMMENT);
      if (before == '*' && c == '/') {
        if (--depth == 0) return std::nullopt;
        before = 0;
      } else if (before == '/' && c == '*') {
        ++depth;
        before = 0;
      } else {
        before = c == '*' || c == '/' ? c : 0;
      }
    }
  }

  Scanner* s_;
  char* text_;  // the current text buffer
  int n_ = 0;   // characters stored in text_
};

int read_token(Scanner* s) { return TokenReader(s).read(); }

// Makes the previous token current and the current one previous.
void swap_tokens(Scanner* s) {
  std::swap(s->token, s->prev_token);
  std::swap(s->token_length, s->prev_length);
  std::swap(s->line, s->prev_line);
  s->token_text = s->token_text == s->text_buffers[0] ? s->text_buffers[1]
                                                      : s->text_buffers[0];
}

// The token state of a fresh scanner; the read buffer is emptied.
void reset_tokens(Scanner* s) {
  s->token = TOKEN_NONE;
  s->token_length = 0;
  s->line = 1;
  s->comment_line = 0;
  s->back = 0;
  s->prev_token = TOKEN_NONE;
  s->prev_length = 0;
  s->prev_line = 1;
  s->text_buffers[0][0] = '\0';
  s->text_buffers[1][0] = '\0';
  s->token_text = s->text_buffers[0];
  s->read_pos = s->read_end = s->read_buffer;
}

}  // namespace

Scanner* scn_create() {
  auto* s = new (std::nothrow) Scanner;
  if (s == nullptr) return nullptr;
  reset_tokens(s);
  s->err_file = stderr;
  s->err_name = "<stderr>";
  return s;
}

int scn_delete(Scanner* scn, int close_files) {
  if (scn == nullptr) return 0;
  int result = 0;
  if (close_files) {
    int err = scn_errclose(scn);
    int in = scn_close(scn);
    result = err != 0 ? err : in;
  }
  delete scn;
  return result;
}

int scn_open(Scanner* scn, std::FILE* stream, const char* name) {
  bool named = name != nullptr && name[0] != '\0';
  if (stream != nullptr) {
    scn->file_name = named ? name : stream == stdin ? "<stdin>" : "<unknown>";
  } else if (named) {
    scn->file_name = name;
    stream = std::fopen(name, "r");
    if (stream == nullptr) return ERR_FILE_OPEN;
  } else {
    stream = stdin;
    scn->file_name = "<stdin>";
  }
  scn->file = stream;
  reset_tokens(scn);
  scn->bom_check = 1;
  scn->reported = 0;
  return 0;
}

int scn_close(Scanner* scn) {
  std::FILE* f = scn->file;
  scn->file = nullptr;
  scn->read_pos = scn->read_end = scn->read_buffer;
  if (f == nullptr || f == stdin) return 0;
  return std::fclose(f);
}

int scn_first(Scanner* scn) {
  if (scn->token != TOKEN_NONE) return scn->token;
  return scn_next(scn);
}

int scn_next(Scanner* scn) {
  if (scn->back) {
    scn->back = 0;
    swap_tokens(scn);
    return scn->token;
  }
  scn->prev_token = scn->token;
  scn->prev_length = scn->token_length;
  scn->prev_line = scn->line;
  scn->token_text = scn->token_text == scn->text_buffers[0]
                        ? scn->text_buffers[1]
                        : scn->text_buffers[0];
  return read_token(scn);
}

int scn_back(Scanner* scn) {
  if (scn->back) return scn->token;
  swap_tokens(scn);
  scn->back = 1;
  return scn->token;
}

int scn_eof(Scanner* scn, int report) {
  if (scn->token == TOKEN_EOF) return 1;
  if (report) {
    scn->token = ERR_GARBAGE_AT_END;
    scn_error(scn, ERR_GARBAGE_AT_END);
  }
  return 0;
}
