// Escape sequences. Decoding never produces more characters than it reads,
// so a text can be decoded in place. The encoded forms are built once at
// compile time; every form fits in five bytes with its terminator. Message
// texts use the same forms, so what a terminal shows can be typed back.
// Every form is made of printable characters, so showing a shown text again
// changes nothing.
#include "io/escape.h"

#include <cstring>
#include <string_view>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The one-letter escapes and their values, in the same order.
constexpr std::string_view kLetters = "abfnrtv";
constexpr int kLetterValues[] = {7, 8, 12, 10, 13, 9, 11};

struct Forms {
  char text[256][5];
};

constexpr Forms make_forms() {
  constexpr char kByLetter[] = "abtnvfr";  // 7 to 13
  Forms f{};
  for (int c = 0; c < 256; ++c) {
    char* t = f.text[c];
    if (c >= 7 && c <= 13) {
      t[0] = '\\';
      t[1] = kByLetter[c - 7];
    } else if (c < 32 || c == 127) {
      t[0] = '\\';
      t[1] = 'x';
      t[2] = kHex[c >> 4];
      t[3] = kHex[c & 15];
    } else {
      t[0] = static_cast<char>(c);
    }
  }
  return f;
}

constexpr Forms kForms = make_forms();

constexpr std::array<const char*, 256> make_map() {
  std::array<const char*, 256> m{};
  for (std::size_t c = 0; c < m.size(); ++c) m[c] = kForms.text[c];
  return m;
}

constexpr std::array<int, 256> make_len() {
  std::array<int, 256> n{};
  for (std::size_t c = 0; c < n.size(); ++c)
    n[c] = (c >= 7 && c <= 13) ? 2 : (c < 32 || c == 127) ? 4 : 1;
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

constinit const std::array<const char*, 256> esc_map = make_map();
constinit const std::array<int, 256> esc_len = make_len();

int esc_decode(const char* text, const char** after) {
  const char* s = text;
  int value;
  if (*s == '\0') {
    value = -1;
  } else if (*s != '\\') {
    value = static_cast<unsigned char>(*s++);
  } else {
    ++s;  // the backslash
    if (*s == '\0') {
      value = '\\';
    } else if (auto k = kLetters.find(*s); k != std::string_view::npos) {
      value = kLetterValues[k];
      ++s;
    } else if (is_octal(*s)) {
      value = 0;
      for (int i = 0; i < 3 && is_octal(*s); ++i)
        value = value * 8 + (*s++ - '0');
      value &= 255;
    } else if (*s == 'x' && hex_value(s[1]) >= 0) {
      value = hex_value(s[1]);
      s += 2;
      if (int d = hex_value(*s); d >= 0) {
        value = value * 16 + d;
        ++s;
      }
    } else {
      value = static_cast<unsigned char>(*s++);  // also an x without digits
    }
  }
  if (after) *after = s;
  return value;
}

std::size_t esc_decstr(char* out, const char* text) {
  std::size_t n = 0;
  for (int c = esc_decode(text, &text); c >= 0; c = esc_decode(text, &text))
    out[n++] = static_cast<char>(c);
  out[n] = '\0';
  return n;
}

std::size_t esc_enclen(const char* text) {
  std::size_t n = 0;
  for (; *text; ++text)
    n += static_cast<std::size_t>(esc_len[static_cast<unsigned char>(*text)]);
  return n;
}

std::size_t esc_encstr(char* out, const char* text) {
  std::size_t n = 0;
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    const auto len = static_cast<std::size_t>(esc_len[c]);
    std::memcpy(out + n, esc_map[c], len);
    n += len;
  }
  out[n] = '\0';
  return n;
}

std::size_t esc_msgstr(char* out, std::size_t size, std::string_view text,
                       bool high) {
  if (size == 0) return 0;
  std::size_t n = 0;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    char hex[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    const bool raw_high = c >= 0x80 && high;
    const char* form = raw_high ? hex : esc_map[c];
    const std::size_t len = raw_high ? 4 : static_cast<std::size_t>(esc_len[c]);
    if (n + len >= size) break;
    std::memcpy(out + n, form, len);
    n += len;
  }
  out[n] = '\0';
  return n;
}

std::string esc_shown(std::string_view text) {
  std::string out(4 * text.size() + 1, '\0');
  out.resize(esc_msgstr(out.data(), out.size(), text, false));
  return out;
}

bool esc_plain(std::string_view text) {
  for (char c : text)
    if (esc_len[static_cast<unsigned char>(c)] != 1) return false;
  return true;
}

void esc_fputs(std::string_view text, std::FILE* out) {
  constexpr std::size_t kPiece = 256;
  char shown[4 * kPiece + 1];
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::size_t n =
        esc_msgstr(shown, sizeof shown, text.substr(at, kPiece), false);
    std::fwrite(shown, 1, n, out);
  }
}
