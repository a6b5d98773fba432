// Messages as the user reads them (whole texts with their position prefix),
// the error output, scn_errmsg, recovery after syntax errors and the quoting
// of names, including the round trip of written names through the reader.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "io/errors.h"
#include "io/scanner.h"
#include "io/scanner_support.h"

namespace {

using scantest::Captured;
using scantest::contents;
using scantest::scanner_over;
using scantest::ScannerPtr;

// Reads tokens until the first error token; returns its code.
int first_error(Scanner* s) {
  // The cap of 100 tokens keeps a text that yields neither an error nor TOKEN_EOF from hanging the
  // test; the 0 returned then matches no error code asserted by the callers.
  for (int i = 0; i < 100; ++i) {
    int t = scn_next(s);
    if (t < 0 || t == TOKEN_EOF) return t;
  }
  return 0;
}

// Each text is read up to its first error token, which is then reported by its code alone. The
// character, its hex value and the comment's first line come from the scanner's own state, since
// no arguments are passed.
TEST(ScannerMessages, LexicalErrorsWithTheirPosition) {
  struct Case {
    std::string input;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"@", ERR_INVALID_CHAR, "\nin.txt:1: invalid character '@' (0x40)"},
      // The lone byte is shown escaped when it is no printable ASCII.
      {"x\n\xe9", ERR_INVALID_CHAR,
       "\nin.txt:2: invalid character '\\xe9' (0xe9)"},
      {std::string(1, '\0'), ERR_INVALID_CHAR,
       "\nin.txt:1: invalid character '\\x00' (0x00)"},
      {"\x1b", ERR_INVALID_CHAR,
       "\nin.txt:1: invalid character '\\x1b' (0x1b)"},
      {"\a", ERR_INVALID_CHAR, "\nin.txt:1: invalid character '\\a' (0x07)"},
      {"\x7f", ERR_INVALID_CHAR,
       "\nin.txt:1: invalid character '\\x7f' (0x7f)"},
      {std::string(1024, 'a'), ERR_SCAN_OVERFLOW,
       "\nin.txt:1: scan buffer overflow"},
      {"\n\"ab\n", ERR_UNTERMINATED_STRING, "\nin.txt:3: unterminated string"},
      {"\n\n/*\n\n", ERR_UNTERMINATED_COMMENT,
       "\nin.txt:5: unexpected end of file in comment started on line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Captured cap(c.input);
    Scanner* s = cap.scn.get();
    ASSERT_EQ(first_error(s), c.code);
    EXPECT_EQ(scn_error(s, s->token), c.code);
    EXPECT_EQ(cap.written(), c.message);
  }
}

// Lines past 2^31 and 2^32, as in a description of billions of lines: the
// scanner starts counting there; the position and the comment's first line
// keep every digit.
TEST(ScannerMessages, LineNumbersPastTwoToTheThirtyFirst) {
  struct Case {
    std::size_t first_line;
    std::string message;
  };
  // The comment starts one newline after first_line and the input ends two after it: 2147483648
  // gives 2147483649 and 2147483650. From 4294967295 the results are 4294967296 and 4294967297,
  // where a 32-bit counter would have wrapped to 0 and 1.
  const Case cases[] = {
      {std::size_t{1} << 31,
       "\nin.txt:2147483650: unexpected end of file in comment started on "
       "line 2147483649"},
      {(std::size_t{1} << 32) - 1,
       "\nin.txt:4294967297: unexpected end of file in comment started on "
       "line 4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Captured cap("\n/*\n");
    Scanner* s = cap.scn.get();
    // Set after the scanner has been opened, because opening resets the line to 1.
    s->line = c.first_line;
    ASSERT_EQ(first_error(s), ERR_UNTERMINATED_COMMENT);
    EXPECT_EQ(scn_error(s, s->token), ERR_UNTERMINATED_COMMENT);
    EXPECT_EQ(cap.written(), c.message);
  }
}

struct CallCase {
  std::function<int(Scanner*)> call;
  int result;
  std::string message;
};

// Runs each case on a scanner of its own, so that the output holds that case's message alone. The
// input must begin with a name, which becomes the current token; prepare, if given, runs before it
// is read.
void check_calls(const char* input, const std::vector<CallCase>& cases,
                 const std::function<void(Scanner*)>& prepare = {}) {
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.message);
    Captured cap(input);
    Scanner* s = cap.scn.get();
    if (prepare) prepare(s);
    ASSERT_EQ(scn_next(s), TOKEN_ID);
    EXPECT_EQ(c.call(s), c.result);
    EXPECT_EQ(cap.written(), c.message);
  }
}

TEST(ScannerMessages, ParserMessagesTakeTheirArguments) {
  check_calls(
      "\nx",
      {
          {[](Scanner* s) { return scn_error(s, ERR_NO_MEMORY); }, -1,
           "\nnot enough memory"},
          {[](Scanner* s) { return scn_error(s, ERR_FILE_READ); }, -3,
           "\nread error on file in.txt"},
          {[](Scanner* s) { return scn_error(s, ERR_SCANNER_STATE); }, -10,
           "\nin.txt:2: invalid scanner state"},
          {[](Scanner* s) { return scn_error(s, ERR_CHAR_EXPECTED, ';'); }, -12,
           "\nin.txt:2: ';' expected instead of 'x'"},
          {[](Scanner* s) {
             return scn_error(s, ERR_STRING_EXPECTED, "scales");
           },
           -13, "\nin.txt:2: 'scales' expected instead of 'x'"},
          {[](Scanner* s) { return scn_error(s, ERR_NUMBER_EXPECTED); }, -14,
           "\nin.txt:2: number expected instead of 'x'"},
          {[](Scanner* s) { return scn_error(s, ERR_INVALID_NUMBER); }, -15,
           "\nin.txt:2: invalid number 'x'"},
          {[](Scanner* s) { return scn_error(s, 7, "finished text\n"); }, -7,
           "finished text\n"},
          {[](Scanner* s) { return scn_error(s, 0); }, 0, ""},
          {[](Scanner* s) { return scn_error(s, ERR_STDIN_TWICE); }, -5,
           "\nin.txt:2: unknown error"},
          {[](Scanner* s) { return scn_error(s, -16, "a"); }, -16,
           "\nin.txt:2: unknown error"},
      });
}

// Token texts come from the user's files: control characters (null bytes
// included) are shown escaped, so that no file can steer the terminal;
// printable text and UTF-8 stay as they are.
TEST(ScannerMessages, TokenTextsAreShownEscaped) {
  struct Case {
    std::string input;  // a quoted string, current when the message is made
    std::string shown;  // the token text as the messages show it
  };
  // The reader undoes the escapes and the message makes them again: \0byte is read as a null byte
  // and "byte", since b is no octal digit, and is shown as \x00byte. A backslash is shown single.
  // The lone byte \xe9 stays raw here, while the invalid character message escapes it.
  const Case cases[] = {
      {"\"\x1b[31mred\"", "\\x1b[31mred"},
      {"'a\\r\\b\\t\\n\\v\\f\\a'", "a\\r\\b\\t\\n\\v\\f\\a"},
      {"\"nul\\0byte\"", "nul\\x00byte"},
      {"\"\x7f\x01\x1f\"", "\\x7f\\x01\\x1f"},
      {"\"gr\xc3\xbcn \xe9\"", "gr\xc3\xbcn \xe9"},
      {"\"back\\\\slash 'q'\"", "back\\slash 'q'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string tail = " instead of '" + c.shown + "'";
    const std::pair<std::function<int(Scanner*)>, std::string> calls[] = {
        {[](Scanner* s) { return scn_error(s, ERR_CHAR_EXPECTED, ';'); },
         "';' expected" + tail},
        {[](Scanner* s) { return scn_error(s, ERR_STRING_EXPECTED, "units"); },
         "'units' expected" + tail},
        {[](Scanner* s) { return scn_error(s, ERR_NUMBER_EXPECTED); },
         "number expected" + tail},
        {[](Scanner* s) { return scn_error(s, ERR_INVALID_NUMBER); },
         "invalid number '" + c.shown + "'"},
    };
    for (const auto& [call, message] : calls) {
      // A fresh scanner for each report, since the output is compared as a whole and would
      // otherwise hold the earlier messages too.
      Captured cap(c.input);
      ASSERT_EQ(scn_next(cap.scn.get()), TOKEN_ID);
      call(cap.scn.get());
      EXPECT_EQ(cap.written(), "\nin.txt:1: " + message);
    }
  }
}

TEST(ScannerMessages, ModuleTableFromMinusSixteen) {
  // The index is the negated code, so the entries before 16 only keep -16 in its place. A leading
  // '#' asks for the position prefix and is not written itself: -16 prints "in.txt:2: " first, -17
  // does not. Entry 3 has the index of ERR_FILE_READ and must stay unused.
  static const char* const table[] = {
      nullptr,
      nullptr,
      nullptr,
      "bogus %s %s",
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      "#domain of '%s' redefined",  // -16
      "value %d out of range",      // -17
      nullptr,                      // -18
  };
  // The table has 19 entries, 0 to 18. Code -18 finds a null entry, -19 falls just past the end,
  // and INT_MIN has no positive counterpart in an int. All three end as unknown error, with the
  // code itself still returned.
  check_calls(
      "\nx",
      {
          {[](Scanner* s) { return scn_error(s, -16, "colour"); }, -16,
           "\nin.txt:2: domain of 'colour' redefined"},
          {[](Scanner* s) { return scn_error(s, -17, 42); }, -17,
           "\nvalue 42 out of range"},
          {[](Scanner* s) { return scn_error(s, -18); }, -18,
           "\nin.txt:2: unknown error"},
          {[](Scanner* s) { return scn_error(s, -19); }, -19,
           "\nin.txt:2: unknown error"},
          {[](Scanner* s) { return scn_error(s, INT_MIN); }, INT_MIN,
           "\nin.txt:2: unknown error"},
          // The scanner's own messages take the place of the first entries.
          {[](Scanner* s) { return scn_error(s, ERR_FILE_READ); }, -3,
           "\nread error on file in.txt"},
      },
      [](Scanner* s) { scn_setmsgs(s, table, 19); });
}

// A module's text arguments name tokens and values from the user's files:
// they are shown escaped, the other arguments as their directives say.
TEST(ScannerMessages, ModuleTextArgumentsAreShownEscaped) {
  static const char* const table[] = {
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      "#'%s' and '%-6s|' %d%% %ld %zu %c %.2f %u %x %q",  // -16
  };
  // Escaping comes before padding: b and a tab become the three characters b\t, and %-6s adds
  // three spaces. The UTF-8 bytes \xc3\xa9 pass unchanged. %q is no directive here, so it is
  // written as it stands and takes no argument.
  check_calls(
      "\nx",
      {
          {[](Scanner* s) {
             return scn_error(s, -16, "a\x1b[0m\xc3\xa9", "b\t", 7,
                              123456789012L, std::size_t{5}, 'q', 2.5, 8u,
                              255u);
           },
           -16,
           "\nin.txt:2: 'a\\x1b[0m\xc3\xa9' and 'b\\t   |' 7% 123456789012 "
           "5 q 2.50 8 ff %q"},
      },
      [](Scanner* s) { scn_setmsgs(s, table, 17); });
}

// With 0 as its second argument scn_eof only answers whether the input is at its end. With 1 it
// also reports a leftover token and makes ERR_GARBAGE_AT_END current; the next read still goes on
// to TOKEN_EOF.
TEST(ScannerMessages, EofCheckReportsGarbage) {
  Captured cap("x\n");
  Scanner* s = cap.scn.get();
  ASSERT_EQ(scn_next(s), TOKEN_ID);
  EXPECT_EQ(scn_eof(s, 0), 0);
  EXPECT_EQ(s->token, TOKEN_ID);
  EXPECT_EQ(cap.written(), "");
  EXPECT_EQ(scn_eof(s, 1), 0);
  EXPECT_EQ(s->token, ERR_GARBAGE_AT_END);
  EXPECT_EQ(cap.written(), "\nin.txt:1: garbage at end of file");
  ASSERT_EQ(scn_next(s), TOKEN_EOF);
  EXPECT_EQ(scn_eof(s, 1), 1);
  EXPECT_EQ(cap.written(), "\nin.txt:1: garbage at end of file");
}

TEST(ScannerMessages, NoErrorOutputWritesNothing) {
  Captured cap("x");
  Scanner* s = cap.scn.get();
  ASSERT_EQ(scn_next(s), TOKEN_ID);
  EXPECT_EQ(scn_error(s, ERR_NUMBER_EXPECTED), ERR_NUMBER_EXPECTED);
  // Two null arguments switch the output off without closing cap.err, which is put back below and
  // still holds the first message. The reports made in between return their codes but leave no
  // text.
  ASSERT_EQ(scn_erropen(s, nullptr, nullptr), 0);
  EXPECT_EQ(s->err_file, nullptr);
  EXPECT_STREQ(s->err_name, "<none>");
  EXPECT_EQ(scn_error(s, ERR_INVALID_NUMBER), ERR_INVALID_NUMBER);
  EXPECT_EQ(scn_error(s, 3, "text"), -3);
  ASSERT_EQ(scn_erropen(s, cap.err, nullptr), 0);
  EXPECT_EQ(scn_error(s, ERR_NO_MEMORY), ERR_NO_MEMORY);
  EXPECT_EQ(cap.written(),
            "\nin.txt:1: number expected instead of 'x'\nnot enough memory");
}

// A name that is not given is derived from the stream. Without a stream the name decides: an empty
// one selects stderr, a null one no output at all, and a path is opened as a file.
TEST(ScannerMessages, ErrorOutputIsNamedAndOpened) {
  ScannerPtr scn(scn_create());
  Scanner* s = scn.get();
  std::FILE* tmp = std::tmpfile();
  struct Case {
    std::FILE* stream;
    const char* name;
    std::FILE* file;
    const char* err_name;
  };
  // The temporary file is set twice in a row and used again after the loop, so changing the output
  // must not close a stream the caller passed in. The last case leaves no output, and scn_errclose
  // has to succeed even then.
  const Case cases[] = {
      {stdout, nullptr, stdout, "<stdout>"},
      {stderr, nullptr, stderr, "<stderr>"},
      {tmp, nullptr, tmp, "<unknown>"},
      {tmp, "log", tmp, "log"},
      {nullptr, "", stderr, "<stderr>"},
      {nullptr, nullptr, nullptr, "<none>"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(scn_erropen(s, c.stream, c.name), 0);
    EXPECT_EQ(s->err_file, c.file);
    EXPECT_STREQ(s->err_name, c.err_name);
  }
  EXPECT_EQ(scn_errclose(s), 0);

  // A failed open keeps the old output and names the new one.
  ASSERT_EQ(scn_erropen(s, tmp, nullptr), 0);
  std::string missing = ::testing::TempDir() + "/no/such/dir/log";
  EXPECT_EQ(scn_erropen(s, nullptr, missing.c_str()), ERR_FILE_OPEN);
  EXPECT_EQ(s->err_file, tmp);
  EXPECT_STREQ(s->err_name, missing.c_str());

  // A named file receives the messages and is closed by scn_errclose.
  std::string path = ::testing::TempDir() + "/scanner_errors.txt";
  ASSERT_EQ(scn_erropen(s, nullptr, path.c_str()), 0);
  ASSERT_EQ(scn_open(s, scantest::temp_file("@"), "net"), 0);
  ASSERT_EQ(scn_next(s), ERR_INVALID_CHAR);
  scn_error(s, s->token);
  EXPECT_EQ(scn_errclose(s), 0);
  EXPECT_EQ(s->err_file, nullptr);
  // Read only after scn_errclose, because text still buffered in the scanner's stream would not
  // yet be in the file.
  std::FILE* r = std::fopen(path.c_str(), "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(contents(r), "\nnet:1: invalid character '@' (0x40)");
  std::fclose(r);
  std::remove(path.c_str());
  std::fclose(tmp);
}

// Unlike scn_error, scn_errmsg puts no newline in front of the message. A current token that is no
// error, TOKEN_EOF included, gives "no error".
TEST(ScannerMessages, ErrmsgFormatsTheCurrentToken) {
  struct Case {
    std::string input;
    std::size_t size;
    std::string message;
  };
  // The size counts the terminating null: 12 leaves room for the 11 characters of "in.txt:1: i", 5
  // for "in.t", and 1 for an empty string.
  const Case cases[] = {
      {"x", 100, "no error"},
      {"", 100, "no error"},
      {"@", 100, "in.txt:1: invalid character '@' (0x40)"},
      {"\n\n/*\n\n", 100,
       "in.txt:5: unexpected end of file in comment started on line 3"},
      {"'a\n", 100, "in.txt:2: unterminated string"},
      {"@", 12, "in.txt:1: i"},
      {"@", 5, "in.t"},
      {"@", 1, ""},
      {"x", 4, "no "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScannerPtr scn = scanner_over(c.input);
    first_error(scn.get());
    // One byte more than the size passed on; the Z in it must survive, which shows that nothing is
    // written past that size.
    std::vector<char> buffer(c.size + 1, 'Z');
    EXPECT_EQ(scn_errmsg(scn.get(), buffer.data(), c.size), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.message);
    EXPECT_EQ(buffer[c.size], 'Z');
  }
}

// Text returned for a null buffer lasts only until the next such call, from whichever scanner, so
// the first message has to be compared before the second is made.
TEST(ScannerMessages, ErrmsgWithoutBufferSharesOneStaticBuffer) {
  ScannerPtr a = scanner_over("@");
  ScannerPtr b = scanner_over("\"x");
  ASSERT_EQ(scn_next(a.get()), ERR_INVALID_CHAR);
  ASSERT_EQ(scn_next(b.get()), ERR_UNTERMINATED_STRING);
  const char* first = scn_errmsg(a.get(), nullptr, 0);
  EXPECT_STREQ(first, "in.txt:1: invalid character '@' (0x40)");
  const char* second = scn_errmsg(b.get(), nullptr, 0);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "in.txt:1: unterminated string");
  // A message too long for any buffer is cut within the static one.
  ScannerPtr c = scanner_over("x");
  // The input is closed and replaced by one with a very long name. The message begins with that
  // name, so the 2111 characters left after the cut are all n.
  ASSERT_EQ(scn_close(c.get()), 0);
  std::string long_name(3000, 'n');
  ASSERT_EQ(scn_open(c.get(), scantest::temp_file("@"), long_name.c_str()), 0);
  ASSERT_EQ(scn_next(c.get()), ERR_INVALID_CHAR);
  EXPECT_EQ(std::string(scn_errmsg(c.get(), nullptr, 0)),
            std::string(2111, 'n'));
}

// ERR_CHAR_EXPECTED needs the expected character from the caller, which scn_errmsg has no
// parameter for, so the format comes back unfilled, even its %s. ERR_NUMBER_EXPECTED needs only
// the token text, which the scanner holds. The codes are stored by hand, leaving the text of x in
// place.
TEST(ScannerMessages, ErrmsgWritesFormatsWhoseArgumentsItLacksAsTheyStand) {
  ScannerPtr scn = scanner_over("x");
  ASSERT_EQ(scn_next(scn.get()), TOKEN_ID);
  char buffer[100];
  scn->token = ERR_CHAR_EXPECTED;
  EXPECT_STREQ(scn_errmsg(scn.get(), buffer, sizeof buffer),
               "in.txt:1: '%c' expected instead of '%s'");
  scn->token = ERR_NUMBER_EXPECTED;
  EXPECT_STREQ(scn_errmsg(scn.get(), buffer, sizeof buffer),
               "in.txt:1: number expected instead of 'x'");
}

// Recovery examines the current token first, then reads on, and makes the token after the stopping
// one current. A stop token ends it even inside brackets, and so does the closing bracket that
// uses up the level. The end of input and error tokens also end it and are returned themselves.
TEST(ScannerRecover, SkipsPastTheStopToken) {
  struct Case {
    std::string input;
    int stop, open, close, level;
    int result;
    std::string text;  // of the token current afterwards
  };
  // In "( a ) b ) c" the level starts at 1, the current '(' makes it 2, the first ')' 1 and the
  // second 0, so c is next. In "( ; ) b" the ';' stops the skipping inside the bracket and leaves
  // ')' current.
  const Case cases[] = {
      {"x y ; z", ';', 0, 0, 0, TOKEN_ID, "z"},
      {"x y", ';', 0, 0, 0, TOKEN_EOF, "<eof>"},
      {"; z", ';', 0, 0, 0, TOKEN_ID, "z"},
      {"x ; ; z", ';', 0, 0, 0, ';', ";"},
      {"x ;", ';', 0, 0, 0, TOKEN_EOF, "<eof>"},
      {"x y", TOKEN_EOF, 0, 0, 0, TOKEN_EOF, "<eof>"},
      {"( a ) b ) c", ';', '(', ')', 1, TOKEN_ID, "c"},
      {"a ) b", ';', '(', ')', 0, TOKEN_ID, "b"},
      {"( ; ) b", ';', '(', ')', 0, ')', ")"},
      {"x @ ; z", ';', 0, 0, 0, ERR_INVALID_CHAR, "@"},
      {"x 'abc", ';', 0, 0, 0, ERR_UNTERMINATED_STRING, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScannerPtr scn = scanner_over(c.input);
    Scanner* s = scn.get();
    ASSERT_GE(scn_next(s), 0);
    EXPECT_EQ(scn_recover(s, c.stop, c.open, c.close, c.level), c.result);
    EXPECT_EQ(s->token, c.result);
    // An empty text means that the token text is not compared, as for the unterminated string.
    if (!c.text.empty()) {
      EXPECT_EQ(std::string(s->token_text), c.text);
    }
  }
}

// After scn_back, a is current and the ';' is waiting. Reading past the waiting token would miss
// the stop and run on to the end of input instead of reaching b.
TEST(ScannerRecover, TakesBackAPushedBackToken) {
  ScannerPtr scn = scanner_over("a ; b");
  Scanner* s = scn.get();
  ASSERT_EQ(scn_next(s), TOKEN_ID);
  ASSERT_EQ(scn_next(s), ';');
  ASSERT_EQ(scn_back(s), TOKEN_ID);
  EXPECT_EQ(scn_recover(s, ';', 0, 0, 0), TOKEN_ID);
  EXPECT_STREQ(s->token_text, "b");
}

TEST(ScannerFormat, Examples) {
  struct Case {
    std::string name;
    int quote;
    std::string written;
    std::size_t fmtlen;
  };
  // A name beginning with -- is quoted because it would read as an operator. Control characters
  // take two or four characters, so \x7f, \x1f and \x0e need 3 * 4 + 2 quotes = 14. fmtlen counts
  // quotes only where the name itself requires them: abc gives 3 under either setting, and the
  // empty name 0 although two quotes are written.
  const Case cases[] = {
      {"abc", 0, "abc", 3},
      {"abc", 1, "\"abc\"", 3},
      {"a b", 0, "\"a b\"", 5},
      {"", 0, "\"\"", 0},
      {"", 1, "\"\"", 0},
      {"x\ty", 0, "\"x\\ty\"", 6},
      {"\x01", 0, "\"\\x01\"", 6},
      {"\x7f\x1f\x0e", 0, "\"\\x7f\\x1f\\x0e\"", 14},
      {"\a\b\t\n\v\f\r", 0, "\"\\a\\b\\t\\n\\v\\f\\r\"", 16},
      {"a\"b\\c", 0, "\"a\\\"b\\\\c\"", 9},
      {"\xc3\xa9", 0, "\"\xc3\xa9\"", 4},
      {"a@b", 0, "\"a@b\"", 5},
      {"it's", 0, "\"it's\"", 6},
      {"12", 0, "12", 2},
      {"1e5", 0, "1e5", 3},
      {"-", 0, "-", 1},
      {"-x-", 0, "-x-", 3},
      {"+-", 0, "+-", 2},
      {"--", 0, "\"--\"", 4},
      {"--x", 0, "\"--x\"", 5},
      {"--", 1, "\"--\"", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At worst each byte becomes four characters, as \x01 does, plus two quotes and the
    // terminating null.
    std::vector<char> out(4 * c.name.size() + 3, 'Z');
    EXPECT_EQ(scn_format(out.data(), c.name.c_str(), c.quote),
              c.written.size());
    EXPECT_EQ(std::string(out.data()), c.written);
    std::size_t raw = 99;
    EXPECT_EQ(scn_fmtlen(c.name.c_str(), &raw), c.fmtlen);
    EXPECT_EQ(raw, c.name.size());
    EXPECT_EQ(scn_fmtlen(c.name.c_str(), nullptr), c.fmtlen);
  }
}

// True where the unquoted name has the form of a number.
bool number_form(const std::string& name) {
  // Digits are needed on at least one side of the point and after an exponent letter: 1. and .5
  // match, a lone point and 1e do not.
  static const std::regex number(
      R"([+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  return std::regex_match(name, number);
}

// True where every character may stand in an unquoted name.
bool plain_name(const std::string& name) {
  if (name.empty() || name.rfind("--", 0) == 0) return false;
  // The loop takes unsigned char because std::isalnum is undefined for negative values, which
  // bytes from 0x80 up can have as plain char.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// Optional sign, digits, point, digits, exponent letter, sign and digits,
// each part present or not: numbers and the names next to them.
std::string numberish(std::mt19937& rng) {
  auto coin = [&] { return (rng() & 1) != 0; };
  auto digits = [&] {
    return std::string(rng() % 4, static_cast<char>('0' + rng() % 10));
  };
  // The result may be empty, a number such as -77.e+0, or a near miss such as 5e, which must be
  // read as a name.
  std::string name;
  if (coin()) name += coin() ? '+' : '-';
  name += digits();
  if (coin()) name += '.';
  name += digits();
  if (coin()) {
    name += coin() ? 'e' : 'E';
    if (coin()) name += coin() ? '+' : '-';
    name += digits();
  }
  return name;
}

std::string random_name(std::mt19937& rng) {
  // No pool holds a null byte, because the names are passed on as C strings and would end there.
  // The first pool has only characters that may stand in an unquoted name.
  static const std::string pools[] = {
      "abcxyzABCXYZ_0123456789+-.eE",
      "abcz09+-. !\"#$%&'()*,/:;<=>?@[\\]^`{|}~",
      " \t\n\v\f\r",
      std::string("\x01\x02\x06\x07\x08\x0d\x0e\x1b\x1f\x7f", 10),
      "\x80\x9f\xa0\xc3\xa9\xfe\xff",
  };
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> mix(0, 31);
  if (mix(rng) < 8) return numberish(rng);
  // Bit i admits pool i: a draw of 4 gives mask 5, letters and blanks. The first pool is always
  // admitted, so the drawing loop below can end, and mask 1 yields names that mostly need no
  // quotes.
  int mask = mix(rng) | 1;  // which pools this name draws from
  std::string name;
  int n = length(rng);
  for (int i = 0; i < n; ++i) {
    int pool;
    do pool = std::uniform_int_distribution<int>(0, 4)(rng);
    while ((mask & (1 << pool)) == 0);
    const std::string& p = pools[pool];
    name += p[std::uniform_int_distribution<std::size_t>(0, p.size() - 1)(rng)];
  }
  return name;
}

// Written names read back as one token with the name's exact text.
TEST(ScannerFormat, WrittenNamesReadBackAsOneName) {
  std::mt19937 rng(20261221);
  std::vector<std::string> names = {"",    "--",  "--x", "---", "-",  "->",
                                    "-->", "1e5", "12",  ".",   "1.", "-.5",
                                    "a-",  "+",   "//",  "/*",  "\\"};
  // These sit at the length limits: 1023 characters for a name, 1022 for a number. The 1023 bytes
  // \x01 are written as 4 * 1023 + 2 = 4094 characters and still fit when read, as the limit
  // counts decoded characters.
  names.push_back(std::string(1023, 'q'));
  names.push_back(std::string(1023, '\x01'));
  names.push_back(std::string(1022, '9'));
  for (int i = 0; i < 20000; ++i) names.push_back(random_name(rng));

  ScannerPtr scn(scn_create());
  ASSERT_NE(scn, nullptr);
  Scanner* s = scn.get();
  int numbers = 0, plain = 0;
  for (const std::string& name : names) {
    for (int quote = 0; quote <= 1; ++quote) {
      SCOPED_TRACE(::testing::PrintToString(name) + " quote " +
                   std::to_string(quote));
      std::vector<char> out(4 * name.size() + 3);
      std::size_t n = scn_format(out.data(), name.c_str(), quote);
      ASSERT_EQ(std::strlen(out.data()), n);
      bool unquoted = out[0] != '"';
      ASSERT_EQ(unquoted, quote == 0 && plain_name(name));
      std::size_t raw = 0;
      std::size_t fmtlen = scn_fmtlen(name.c_str(), &raw);
      ASSERT_EQ(raw, name.size());
      if (name.empty())
        ASSERT_EQ(fmtlen, 0u);
      else if (quote == 0 || !plain_name(name))
        ASSERT_EQ(fmtlen, n);
      else
        ASSERT_EQ(fmtlen + 2, n);

      // The length n leaves out the terminating null, which would otherwise be read as an invalid
      // character. The stream reads straight from out, so the scanner has to be closed before out
      // is destroyed.
      ASSERT_EQ(scn_open(s, fmemopen(out.data(), n, "r"), "name"), 0);
      // Quotes turn a number into a name: 12 reads as TOKEN_NUMBER, but as TOKEN_ID when quoted.
      int expected = unquoted && number_form(name) ? TOKEN_NUMBER : TOKEN_ID;
      ASSERT_EQ(scn_next(s), expected);
      ASSERT_EQ(
          std::string(s->token_text, static_cast<std::size_t>(s->token_length)),
          name);
      ASSERT_EQ(scn_next(s), TOKEN_EOF);
      ASSERT_EQ(scn_close(s), 0);
      numbers += expected == TOKEN_NUMBER;
      plain += unquoted;
    }
  }
  // The generated names reach both unquoted forms often enough to matter.
  EXPECT_GT(numbers, 100);
  EXPECT_GT(plain, 1000);
}

}  // namespace
