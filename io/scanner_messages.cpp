// Messages, the error output, recovery and the quoting of names. Every
// message code maps to a format: the scanner's own table for -1 to -15, the
// installed module table from -16 on, and "#unknown error" for any code
// neither holds, so no code prints nothing or reads outside a table. A
// leading '#' asks for the "name:line: " position in front. Only the scanner
// picks the arguments of its own formats; module formats get the caller's.
// Token texts come from the user's files: messages show them with control
// characters escaped (and the lone byte of an invalid character always as
// an escape from 0x80 up), so no file can steer the terminal.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "io/errors.h"
#include "io/escape.h"
#include "io/scanner.h"

namespace {

// The scanner's messages, indexed by the negated code. Descriptions never
// produce -5, whose entry stays empty ("unknown error").
constexpr auto msgs = [] {
  auto t = err_table<16>(ERR_FILE_WRITE);
  t[-ERR_INVALID_CHAR] = "#invalid character '%s' (0x%02x)";
  t[-ERR_SCAN_OVERFLOW] = "#scan buffer overflow";
  t[-ERR_UNTERMINATED_STRING] = "#unterminated string";
  t[-ERR_UNTERMINATED_COMMENT] =
      "#unexpected end of file in comment started on line %zu";
  t[-ERR_SCANNER_STATE] = "#invalid scanner state";
  t[-ERR_GARBAGE_AT_END] = "#garbage at end of file";
  t[-ERR_CHAR_EXPECTED] = "#'%c' expected instead of '%s'";
  t[-ERR_STRING_EXPECTED] = "#'%s' expected instead of '%s'";
  t[-ERR_NUMBER_EXPECTED] = "#number expected instead of '%s'";
  t[-ERR_INVALID_NUMBER] = "#invalid number '%s'";
  return t;
}();

constexpr const char* kUnknownError = "#unknown error";

// Room for a token text with every byte escaped.
constexpr std::size_t kShownSize = 4 * kScanMaxText + 1;
// A text argument of a module message is shown up to this length (names
// are at most 1024 characters).
constexpr std::size_t kMaxShownText = 1024;

// Shared result buffer of scn_errmsg without a buffer of the caller's.
char msgbuf[2112];

// How a name character is written: 0 as it is in an unquoted name, 1 as it
// is but only inside quotes, 2 as \x and two hexadecimal digits, any other
// value as a backslash followed by that character.
constexpr auto scftab = [] {
  std::array<unsigned char, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = c < 32 || c == 127 ? 2 : 1;
  for (char c : std::string_view("+-._")) t[static_cast<unsigned char>(c)] = 0;
  for (std::size_t c = '0'; c <= '9'; ++c) t[c] = 0;
  for (std::size_t c = 'A'; c <= 'Z'; ++c) t[c] = t[c + 'a' - 'A'] = 0;
  t['"'] = '"';
  t['\\'] = '\\';
  std::string_view letters = "abtnvfr";  // codes 7 to 13
  for (std::size_t i = 0; i < letters.size(); ++i)
    t[7 + i] = static_cast<unsigned char>(letters[i]);
  return t;
}();

// A name that begins with "--" would read back as TOKEN_DOUBLE_DASH.
inline bool starts_with_dashes(const char* name) {
  return name[0] == '-' && name[1] == '-';
}

// Formatted output into the error stream or into a bounded buffer.
class Sink {
 public:
  explicit Sink(std::FILE* file) : file_(file) {}
  Sink(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
    buffer_[0] = '\0';
  }

  void vprint(const char* format, std::va_list args) {
    if (file_ != nullptr) {
      std::vfprintf(file_, format, args);
      return;
    }
    std::size_t room = size_ - used_;
    int n = std::vsnprintf(buffer_ + used_, room, format, args);
    if (n > 0) used_ += std::min(static_cast<std::size_t>(n), room - 1);
  }

  void print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
  }

  void text(const char* t) { print("%s", t); }

 private:
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

// Writes a module's format with the caller's arguments, one directive at a
// time so that every text argument ("%s") is shown escaped: module messages
// name tokens and values from the user's files. Directives: the flags,
// width and precision digits, the lengths l, ll and z, and the conversions
// of int, unsigned, double, char, text and "%%"; anything else is written
// as it stands.
void print_module(Sink& out, std::string_view format, std::va_list* args) {
  constexpr std::string_view kSpecChars = "-+ #0123456789.";
  while (!format.empty()) {
    std::size_t pct = format.find('%');
    std::string_view literal = format.substr(0, pct);
    out.print("%.*s", static_cast<int>(literal.size()), literal.data());
    if (pct == std::string_view::npos) return;
    std::size_t end = pct + 1;
    while (end < format.size() &&
           kSpecChars.find(format[end]) != std::string_view::npos)
      ++end;
    std::size_t longs = 0;
    bool size = false;
    for (; end < format.size(); ++end) {
      if (format[end] == 'l')
        ++longs;
      else if (format[end] == 'z')
        size = true;
      else
        break;
    }
    if (end == format.size() || end - pct > 24) {
      std::string_view rest = format.substr(pct);
      out.print("%.*s", static_cast<int>(rest.size()), rest.data());
      return;
    }
    char spec[32];
    std::memcpy(spec, format.data() + pct, end - pct + 1);
    spec[end - pct + 1] = '\0';
    const char conv = format[end];
    format.remove_prefix(end + 1);
    switch (conv) {
      case 's': {
        const char* text = va_arg(*args, const char*);
        char shown[4 * kMaxShownText + 1];
        std::string_view t = text != nullptr ? text : "";
        esc_msgstr(shown, sizeof shown, t.substr(0, kMaxShownText), false);
        out.print(spec, shown);
        break;
      }
      case 'c':
        out.print(spec, va_arg(*args, int));
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (size)
          out.print(spec, va_arg(*args, std::size_t));
        else if (longs >= 2)
          out.print(spec, va_arg(*args, long long));
        else if (longs == 1)
          out.print(spec, va_arg(*args, long));
        else
          out.print(spec, va_arg(*args, int));
        break;
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G':
        out.print(spec, va_arg(*args, double));
        break;
      case '%':
        out.text("%");
        break;
      default:
        out.text(spec);
        break;
    }
  }
}

// The format of a negative code, with its '#' if it has one.
struct Format {
  const char* text;  // the format
  bool from_module;  // taken from the installed module table
};

Format format_of(const Scanner* s, int code) {
  long long index = -static_cast<long long>(code);
  if (index < static_cast<long long>(msgs.size())) {
    const char* text = msgs[static_cast<std::size_t>(index)];
    return {text != nullptr ? text : kUnknownError, false};
  }
  if (s->module_msgs != nullptr && index < s->module_msg_count &&
      s->module_msgs[index] != nullptr)
    return {s->module_msgs[index], true};
  return {kUnknownError, false};
}

// Writes the message of the negative `code` without a leading newline.
// `extra` holds the caller's arguments; without them (null) a format that
// needs them is written as it stands.
void write_message(const Scanner* s, Sink& out, int code, std::va_list* extra) {
  auto [format, from_module] = format_of(s, code);
  const char* name = s->file_name != nullptr ? s->file_name : "<unknown>";
  if (format[0] == '#') {
    out.print("%s:%zu: ", name, s->line);
    ++format;
  }
  const char* text = s->token_text;
  // The current token's text as a message shows it.
  char shown[kShownSize];
  auto show = [&](std::size_t length, bool high) {
    esc_msgstr(shown, sizeof shown, {text, length}, high);
    return shown;
  };
  const std::size_t length =
      static_cast<std::size_t>(std::clamp(s->token_length, 0, kScanMaxText));
  switch (code) {
    case ERR_FILE_OPEN:
    case ERR_FILE_READ:
    case ERR_FILE_WRITE:
      out.print(format, name);
      break;
    case ERR_INVALID_CHAR: {
      unsigned char c = static_cast<unsigned char>(text[0]);
      out.print(format, show(1, true), static_cast<unsigned>(c));
      break;
    }
    case ERR_UNTERMINATED_COMMENT:
      out.print(format, s->comment_line);
      break;
    case ERR_CHAR_EXPECTED:
      if (extra != nullptr)
        out.print(format, va_arg(*extra, int), show(length, false));
      else
        out.text(format);
      break;
    case ERR_STRING_EXPECTED:
      if (extra != nullptr) {
        const char* expected = va_arg(*extra, const char*);
        out.print(format, expected != nullptr ? expected : "",
                  show(length, false));
      } else {
        out.text(format);
      }
      break;
    case ERR_NUMBER_EXPECTED:
    case ERR_INVALID_NUMBER:
      out.print(format, show(length, false));
      break;
    default:
      if (from_module && extra != nullptr)
        print_module(out, format, extra);
      else
        out.text(format);
      break;
  }
}

}  // namespace

int scn_erropen(Scanner* scn, std::FILE* stream, const char* name) {
  bool named = name != nullptr && name[0] != '\0';
  if (stream != nullptr) {
    scn->err_file = stream;
    scn->err_name = named              ? name
                    : stream == stderr ? "<stderr>"
                    : stream == stdout ? "<stdout>"
                                       : "<unknown>";
  } else if (name == nullptr) {
    scn->err_file = nullptr;
    scn->err_name = "<none>";
  } else if (named) {
    scn->err_name = name;
    std::FILE* f = std::fopen(name, "w");
    if (f == nullptr) return ERR_FILE_OPEN;
    scn->err_file = f;
  } else {
    scn->err_file = stderr;
    scn->err_name = "<stderr>";
  }
  return 0;
}

int scn_errclose(Scanner* scn) {
  std::FILE* f = scn->err_file;
  scn->err_file = nullptr;
  scn->err_name = "<none>";
  if (f == nullptr) return 0;
  if (f == stderr || f == stdout) return std::fflush(f);
  return std::fclose(f);
}

void scn_setmsgs(Scanner* scn, const char* const* table, int count) {
  scn->module_msgs = table;
  scn->module_msg_count = count;
}

int scn_recover(Scanner* scn, int stop, int open, int close, int level) {
  int t = scn->token;
  for (;;) {
    if (t == stop) return t == TOKEN_EOF ? t : scn_next(scn);
    if (t == TOKEN_EOF) return t;
    if (t == open) {
      ++level;
    } else if (t == close) {
      if (--level <= 0) return scn_next(scn);
    }
    t = scn_next(scn);
    if (t < 0) return t;
  }
}

int scn_error(Scanner* scn, int code, ...) {
  int result = code > 0 ? -code : code;
  if (code < 0) scn->reported = code;
  if (scn->err_file == nullptr || code == 0) return result;
  std::va_list args;
  va_start(args, code);
  if (code > 0) {
    const char* text = va_arg(args, const char*);
    if (text != nullptr) std::fputs(text, scn->err_file);
  } else {
    std::fputc('\n', scn->err_file);
    Sink out(scn->err_file);
    write_message(scn, out, code, &args);
  }
  va_end(args);
  std::fflush(scn->err_file);
  return result;
}

const char* scn_errmsg(Scanner* scn, char* buffer, std::size_t size) {
  if (buffer == nullptr) {
    buffer = msgbuf;
    size = sizeof msgbuf;
  }
  if (size == 0) return buffer;
  Sink out(buffer, size);
  if (scn->token >= 0)
    out.text(msgs[0]);
  else
    write_message(scn, out, scn->token, nullptr);
  return buffer;
}

std::size_t scn_fmtlen(const char* name, std::size_t* raw_length) {
  if (name == nullptr) name = "";
  std::size_t length = 0;
  std::size_t escapes = 0;
  bool quoted = starts_with_dashes(name);
  for (auto* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    ++length;
    unsigned char entry = scftab[*p];
    if (entry == 0) continue;
    quoted = true;
    if (entry == 2)
      escapes += 3;
    else if (entry != 1)
      escapes += 1;
  }
  if (raw_length != nullptr) *raw_length = length;
  if (length == 0) return 0;
  return length + escapes + (quoted ? 2 : 0);
}

std::size_t scn_format(char* out, const char* name, int quote) {
  if (name == nullptr) name = "";
  auto* begin = reinterpret_cast<const unsigned char*>(name);
  bool quoted = quote != 0 || name[0] == '\0' || starts_with_dashes(name);
  for (const unsigned char* p = begin; !quoted && *p; ++p)
    quoted = scftab[*p] != 0;
  if (!quoted) {
    std::size_t length = std::strlen(name);
    std::memcpy(out, name, length + 1);
    return length;
  }
  constexpr std::string_view hex = "0123456789abcdef";
  char* o = out;
  *o++ = '"';
  for (const unsigned char* p = begin; *p; ++p) {
    unsigned char entry = scftab[*p];
    if (entry <= 1) {
      *o++ = static_cast<char>(*p);
    } else if (entry == 2) {
      *o++ = '\\';
      *o++ = 'x';
      *o++ = hex[*p >> 4];
      *o++ = hex[*p & 15];
    } else {
      *o++ = '\\';
      *o++ = static_cast<char>(entry);
    }
  }
  *o++ = '"';
  *o = '\0';
  return static_cast<std::size_t>(o - out);
}
