// The scanner's token stream on arbitrary bytes. The first byte steers the
// run: its bits say after which tokens scn_back is called, and whether and
// where the text is placed across the boundary of the 64 KiB read block.
// Properties:
// - pushing back and reading again never changes the token stream, nor does
//   a block comment in front that moves the text across a read boundary;
// - every token text is terminated and within 1023 characters; a number is
//   a whole strtod number; a one-character token is its own character;
// - each name read back from scn_format is one token with the same text,
//   and scn_fmtlen counts what scn_format writes (but for the empty name);
// - every message on the error output is safe for a terminal;
// - the stream ends: at most one token per byte, then TOKEN_EOF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "io/scanner.h"

namespace {

using fuzz::check;

// One scanner for all inputs: scn_open resets it, and a fresh 68 KiB block
// per text would cost more than the scanning.
Scanner* scanner() {
  static ScannerPtr scan(scn_create());
  check(scan != nullptr, "scanner created");
  return scan.get();
}

struct Lexeme {
  int code;
  std::string text;  // meaningful for codes >= 0, -3 and -6
  std::size_t line;
  bool operator==(const Lexeme&) const = default;
};

Lexeme current(const Scanner* s) {
  bool has_text = s->token >= 0 || s->token == -3 || s->token == -6;
  return {s->token,
          has_text ? std::string(s->token_text,
                                 static_cast<std::size_t>(s->token_length))
                   : std::string(),
          s->line};
}

void check_token(const Scanner* s) {
  const int code = s->token;
  if (code < 0 && code != -3 && code != -6) return;
  check(s->token_length >= 0 && s->token_length <= kScanMaxText,
        "token length within the buffer");
  check(s->token_text[s->token_length] == '\0', "token text terminated");
  if (code == TOKEN_NUMBER) {
    char* end = nullptr;
    std::strtod(s->token_text, &end);
    check(end == s->token_text + s->token_length, "number is whole strtod");
  } else if (code >= 0 && code < 256) {
    check(s->token_length == 1 &&
              static_cast<unsigned char>(s->token_text[0]) == code,
          "character token is its character");
  }
}

// Scans `text` to its end; with `steer` set, scn_back is called after each
// token i whose bit i % 8 of steer is set.
std::vector<Lexeme> scan_all(const std::string& text, unsigned steer,
                             fuzz::MemoryOutput& errors) {
  Scanner* s = scanner();
  fuzz::LentStreams lent(s);
  fuzz::InputStream in(text.data(), text.size());
  check(scn_open(s, in.get(), "in") == 0, "scanner opened");
  check(scn_erropen(s, errors.get(), "errors") == 0, "error output set");
  std::vector<Lexeme> tokens;
  char small[24];
  for (int t = steer ? scn_first(s) : scn_next(s);;) {
    check_token(s);
    tokens.push_back(current(s));
    check(tokens.size() <= text.size() + 1, "at most one token per byte");
    if (t < 0) {
      scn_error(s, t);
      scn_errmsg(s, small, sizeof small);
      check(std::strlen(small) < sizeof small, "message fits the buffer");
    }
    if (t == TOKEN_EOF) break;
    if (steer & (1u << (tokens.size() % 8))) {
      Lexeme now = tokens.back();
      int back = scn_back(s);
      check(scn_back(s) == back, "a second scn_back changes nothing");
      if (tokens.size() >= 2) {
        Lexeme before = tokens[tokens.size() - 2];
        check(back == before.code && current(s) == before,
              "scn_back makes the previous token current");
      } else {
        check(back == TOKEN_NONE, "nothing before the first token");
      }
      check(scn_next(s) == now.code && current(s) == now,
            "the pushed-back token comes again");
    }
    t = scn_next(s);
  }
  check(scn_next(s) == TOKEN_EOF, "TOKEN_EOF stays");
  if (steer) check(scn_first(s) == TOKEN_EOF, "scn_first keeps the token");
  return tokens;
}

// scn_format writes a name that reads back as one token with its text.
void check_format(const std::string& name) {
  std::vector<char> out(4 * name.size() + 3 + 1);
  for (int quote = 0; quote <= 1; ++quote) {
    std::size_t n = scn_format(out.data(), name.c_str(), quote);
    check(n < out.size() && out[n] == '\0', "scn_format within its room");
    // scn_fmtlen counts the empty name as 0, though "" is written.
    if (!quote && !name.empty())
      check(scn_fmtlen(name.c_str(), nullptr) == n, "scn_fmtlen");
    Scanner* s = scanner();
    fuzz::LentStreams lent(s);
    fuzz::InputStream in(out.data(), n);
    check(scn_open(s, in.get(), "name") == 0, "scanner opened");
    check(scn_erropen(s, nullptr, nullptr) == 0, "no error output");
    int t = scn_next(s);
    check(t == TOKEN_ID || (!quote && t == TOKEN_NUMBER),
          "a formatted name is one name");
    check(std::string(s->token_text,
                      static_cast<std::size_t>(s->token_length)) == name,
          "a formatted name reads back");
    check(scn_next(s) == TOKEN_EOF, "nothing after the name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned steer = data[0] | 1u;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzz::MemoryOutput errors;
  std::vector<Lexeme> plain = scan_all(text, 0, errors);
  check(fuzz::is_terminal_safe(errors.text()), "messages terminal-safe");

  // For one input in 16 (scanning 64 KiB is slow under instrumentation), a
  // block comment in front moves byte `at` of the text to the start of the
  // second read block; comments leave the token stream as it is.
  std::string shifted = text;
  if ((data[0] & 0xf0) == 0) {
    std::size_t at = (data[0] * 131u) % (text.size() + 1);
    shifted = "/*" + std::string(kScanReadSize - at - 4, 'x') + "*/" + text;
  }
  fuzz::MemoryOutput more_errors;
  check(scan_all(shifted, steer, more_errors) == plain,
        "scn_back and read blocks leave the token stream unchanged");

  for (const Lexeme& t : plain)
    if (t.code == TOKEN_ID && t.text.find('\0') == std::string::npos)
      check_format(t.text);
  return 0;
}
