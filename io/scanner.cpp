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

// States of the token reader, one per row group of its transition table.
enum class State {
  start,
  word,
  integer,
  point,
  fraction,
  exponent,
  exp_sign,
  exp_digits,
  sign,
  compare,
  string,
  escape,
  octal1,
  octal2,
  hex0,
  hex1,
  slash,
  line_comment,
  block_comment,
  block_star,
  block_slash,
};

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

// Runs the state machine from START on the current text buffer and sets
// token, token_text contents and token_length; returns the token code.
int read_token(Scanner* s) {
  char* text = s->token_text;
  int n = 0;  // characters stored in text
  State state = State::start;
  int quote = 0;          // closing quote of a string
  int value = 0;          // value of an octal or hexadecimal escape
  std::size_t depth = 0;  // nesting depth of block comments

  auto finish = [&](int code) {
    text[n] = '\0';
    s->token_length = n;
    s->token = code;
    return code;
  };
  auto finish_text = [&](int code, std::string_view t) {
    std::memcpy(text, t.data(), t.size());
    n = static_cast<int>(t.size());
    return finish(code);
  };
  auto append = [&](int c) { text[n++] = static_cast<char>(c); };

  for (;;) {
    int c = take(s);
    if (c == kReadError) return finish_text(ERR_FILE_READ, kEofText);
    Cls k = c < 0 ? Cls::end : ccltab[c];
    switch (state) {
      case State::start:
        switch (k) {
          case Cls::end:
            return finish_text(TOKEN_EOF, kEofText);
          case Cls::invalid:
            append(c);
            return finish(ERR_INVALID_CHAR);
          case Cls::blank:
            break;
          case Cls::letter:
            append(c);
            state = State::word;
            break;
          case Cls::digit:
            append(c);
            state = State::integer;
            break;
          case Cls::point:
            append(c);
            state = State::point;
            break;
          case Cls::sign:
            append(c);
            state = State::sign;
            break;
          case Cls::compare:
            append(c);
            state = State::compare;
            break;
          case Cls::slash:
            state = State::slash;
            break;
          case Cls::quote:
            quote = c;
            state = State::string;
            break;
          case Cls::single:
            append(c);
            return finish(c);
        }
        break;

      case State::word:
        if (k == Cls::letter || k == Cls::digit || k == Cls::point ||
            k == Cls::sign) {
          if (n >= kScanMaxText) return finish(ERR_SCAN_OVERFLOW);
          append(c);
          break;
        }
        push_back(s, c);
        return finish(TOKEN_ID);

      case State::integer:
      case State::point:
      case State::fraction:
      case State::exponent:
      case State::exp_sign:
      case State::exp_digits: {
        // A number keeps room for the character that ends it.
        if (n >= kScanMaxText) return finish(ERR_SCAN_OVERFLOW);
        bool e = c == 'e' || c == 'E';
        bool run = k == Cls::letter || k == Cls::digit || k == Cls::point ||
                   k == Cls::sign;
        State next = State::word;
        int ends_as = TOKEN_ID;
        switch (state) {
          case State::integer:
            if (k == Cls::digit)
              next = State::integer;
            else if (k == Cls::point)
              next = State::fraction;
            else if (e)
              next = State::exponent;
            ends_as = TOKEN_NUMBER;
            break;
          case State::point:
            if (k == Cls::digit) next = State::fraction;
            break;
          case State::fraction:
            if (k == Cls::digit)
              next = State::fraction;
            else if (e)
              next = State::exponent;
            ends_as = TOKEN_NUMBER;
            break;
          case State::exponent:
            if (k == Cls::sign)
              next = State::exp_sign;
            else if (k == Cls::digit)
              next = State::exp_digits;
            break;
          case State::exp_sign:
            if (k == Cls::digit) next = State::exp_digits;
            break;
          default:  // exp_digits
            if (k == Cls::digit) next = State::exp_digits;
            ends_as = TOKEN_NUMBER;
            break;
        }
        if (!run) {
          push_back(s, c);
          return finish(ends_as);
        }
        append(c);
        state = next;
        break;
      }

      case State::sign:
        if (k == Cls::digit) {
          append(c);
          state = State::integer;
        } else if (k == Cls::point) {
          append(c);
          state = State::point;
        } else if (c == '-' && text[0] == '-') {
          return finish_text(TOKEN_DOUBLE_DASH, "--");
        } else if (c == '>' && text[0] == '-') {
          return finish_text(TOKEN_RIGHT_ARROW, "->");
        } else if (k == Cls::letter || k == Cls::sign) {
          append(c);
          state = State::word;
        } else {
          push_back(s, c);
          return finish(TOKEN_ID);
        }
        break;

      case State::compare:
        if (c == '-' && text[0] == '<')
          return finish_text(TOKEN_LEFT_ARROW, "<-");
        if (c == '=') {
          append(c);
          return finish(TOKEN_COMPARE);
        }
        push_back(s, c);
        return finish(static_cast<unsigned char>(text[0]));

      case State::string:
        if (c == '\n' || k == Cls::end) return finish(ERR_UNTERMINATED_STRING);
        if (c == quote) return finish(TOKEN_ID);
        if (n >= kScanMaxText) return finish(ERR_SCAN_OVERFLOW);
        if (c == '\\')
          state = State::escape;
        else
          append(c);
        break;

      case State::escape:
        state = State::string;
        if (is_octal(c)) {
          value = c - '0';
          state = State::octal1;
        } else if (c == 'x') {
          state = State::hex0;
        } else if (c == '\n') {
          // a backslash before a newline continues the string
        } else if (int byte = letter_escape(c); byte >= 0) {
          append(byte);
        } else if (k != Cls::end) {
          append(c);
        }
        break;

      case State::octal1:
      case State::octal2:
        if (is_octal(c)) {
          value = value * 8 + (c - '0');
          if (state == State::octal1) {
            state = State::octal2;
            break;
          }
        } else {
          push_back(s, c);
        }
        append(value & 0xff);
        state = State::string;
        break;

      case State::hex0:
        if (int h = hex_value(c); h >= 0) {
          value = h;
          state = State::hex1;
          break;
        }
        push_back(s, c);
        append('x');
        state = State::string;
        break;

      case State::hex1:
        if (int h = hex_value(c); h >= 0)
          value = value * 16 + h;
        else
          push_back(s, c);
        append(value);
        state = State::string;
        break;

      case State::slash:
        if (k == Cls::slash) {
          state = State::line_comment;
        } else if (c == '*') {
          s->comment_line = s->line;
          depth = 1;
          state = State::block_comment;
        } else {
          push_back(s, c);
          return finish_text('/', "/");
        }
        break;

      case State::line_comment:
        if (c == '\n' || k == Cls::end) state = State::start;
        break;

      case State::block_comment:
        if (k == Cls::end) return finish(ERR_UNTERMINATED_COMMENT);
        if (c == '*')
          state = State::block_star;
        else if (c == '/')
          state = State::block_slash;
        break;

      case State::block_star:
        if (k == Cls::end) return finish(ERR_UNTERMINATED_COMMENT);
        if (c == '/')
          state = --depth > 0 ? State::block_comment : State::start;
        else if (c != '*')
          state = State::block_comment;
        break;

      case State::block_slash:
        if (k == Cls::end) return finish(ERR_UNTERMINATED_COMMENT);
        if (c == '*') {
          ++depth;
          state = State::block_comment;
        } else if (c != '/') {
          state = State::block_comment;
        }
        break;
    }
  }
}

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
