// Token reading: token codes, texts, lengths and lines for the forms of the
// description language, the character classes, the length limits, look-back
// and the life cycle of a scanner.
#include "io/scanner.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "io/errors.h"
#include "io/scanner_support.h"

namespace {

using scantest::current;
using scantest::scanner_over;
using scantest::ScannerPtr;
using scantest::Tok;
using scantest::tokens_of;

constexpr int ID = TOKEN_ID;
constexpr int NUM = TOKEN_NUMBER;
constexpr int END = TOKEN_EOF;

struct TokenCase {
  std::string input;
  std::vector<Tok> expected;  // up to and including TOKEN_EOF
};

// Compares the whole token sequence of each input, so a missing or surplus token fails as well as
// a wrong one. A failing case does not stop the later ones.
void check_token_cases(const std::vector<TokenCase>& cases) {
  for (const TokenCase& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    EXPECT_EQ(tokens_of(c.input), c.expected);
  }
}

TEST(Scanner, NamesNumbersAndEnd) {
  // A '-' may stand inside a name, so names take it greedily: a->b gives "a-" and '>', and the
  // arrow is recognised only where a token starts. Blanks alone give no token before the end.
  check_token_cases({
      {"abc 12", {{ID, "abc", 1}, {NUM, "12", 1}, {END, "<eof>", 1}}},
      {"", {{END, "<eof>", 1}}},
      {" \t\v\f\r ", {{END, "<eof>", 1}}},
      {"_a9.+-", {{ID, "_a9.+-", 1}, {END, "<eof>", 1}}},
      {"a->b", {{ID, "a-", 1}, {'>', ">", 1}, {ID, "b", 1}, {END, "<eof>", 1}}},
      {"a-b", {{ID, "a-b", 1}, {END, "<eof>", 1}}},
  });
}

TEST(Scanner, ByteOrderMarkAtTheStartIsSkipped) {
  check_token_cases({
      {"\xef\xbb\xbfmlp", {{ID, "mlp", 1}, {END, "<eof>", 1}}},
      {"\xef\xbb\xbf", {{END, "<eof>", 1}}},
      {"\xef\xbb\xbf\n\xef", {{-6, "\xef", 2}, {END, "<eof>", 2}}},
  });
}

TEST(Scanner, NumberFormsAndNameForms) {
  // Any run of name characters is read as one token and is a number only if all of it fits the
  // number form. So 12abc and 1.2.3 are single names, not a number with something after it, and
  // 0x1F is a name because there is no hexadecimal form.
  const char* numbers[] = {"1e5",   "1E+5",   "-.5", "+1",    "1.",    ".5",
                           "00012", "1.5e-3", "-7",  "0.0E0", "+.5e+5"};
  const char* names[] = {"1e",   "1e+",   ".",     "-", "+-",   "1..2", "1e5e",
                         "0x1F", "1.2.3", "12abc", "+", "1e+x", "-.e5", "1.e"};
  for (const char* n : numbers)
    check_token_cases({{n, {{NUM, n, 1}, {END, "<eof>", 1}}}});
  for (const char* n : names)
    check_token_cases({{n, {{ID, n, 1}, {END, "<eof>", 1}}}});
}

TEST(Scanner, OperatorsAndComparisons) {
  // Operators are taken from the left, two characters at most: --- is "--" and then the name "-",
  // <-- is "<-" and "-", and !== is "!=" and '='. A single '-' or '+' that begins no operator
  // reads as a name, as in +> and >-.
  check_token_cases({
      {"--1", {{TOKEN_DOUBLE_DASH, "--", 1}, {NUM, "1", 1}, {END, "<eof>", 1}}},
      {"-->", {{TOKEN_DOUBLE_DASH, "--", 1}, {'>', ">", 1}, {END, "<eof>", 1}}},
      {"---", {{TOKEN_DOUBLE_DASH, "--", 1}, {ID, "-", 1}, {END, "<eof>", 1}}},
      {"<--", {{TOKEN_LEFT_ARROW, "<-", 1}, {ID, "-", 1}, {END, "<eof>", 1}}},
      {"<->", {{TOKEN_LEFT_ARROW, "<-", 1}, {'>', ">", 1}, {END, "<eof>", 1}}},
      {"->x", {{TOKEN_RIGHT_ARROW, "->", 1}, {ID, "x", 1}, {END, "<eof>", 1}}},
      {"+>", {{ID, "+", 1}, {'>', ">", 1}, {END, "<eof>", 1}}},
      {"!==", {{TOKEN_COMPARE, "!=", 1}, {'=', "=", 1}, {END, "<eof>", 1}}},
      {"=>", {{'=', "=", 1}, {'>', ">", 1}, {END, "<eof>", 1}}},
      {"<= >= ==",
       {{TOKEN_COMPARE, "<=", 1},
        {TOKEN_COMPARE, ">=", 1},
        {TOKEN_COMPARE, "==", 1},
        {END, "<eof>", 1}}},
      {"<a !", {{'<', "<", 1}, {ID, "a", 1}, {'!', "!", 1}, {END, "<eof>", 1}}},
      {">-", {{'>', ">", 1}, {ID, "-", 1}, {END, "<eof>", 1}}},
      {"#;(", {{'#', "#", 1}, {';', ";", 1}, {'(', "(", 1}, {END, "<eof>", 1}}},
  });
}

TEST(Scanner, CommentsAndSlashes) {
  check_token_cases({
      {"a/b", {{ID, "a", 1}, {'/', "/", 1}, {ID, "b", 1}, {END, "<eof>", 1}}},
      {"a//b\nc", {{ID, "a", 1}, {ID, "c", 2}, {END, "<eof>", 2}}},
      {"/* /* x */ */ y", {{ID, "y", 1}, {END, "<eof>", 1}}},
      {"/*/", {{ERR_UNTERMINATED_COMMENT, "", 1}, {END, "<eof>", 1}}},
      {"/**/x", {{ID, "x", 1}, {END, "<eof>", 1}}},
      {"/***/x", {{ID, "x", 1}, {END, "<eof>", 1}}},
      {"/*//**/*/x", {{ID, "x", 1}, {END, "<eof>", 1}}},
      {"/* a\nb */ c\n", {{ID, "c", 2}, {END, "<eof>", 3}}},
      {"// only a comment", {{END, "<eof>", 1}}},
      {"/\n", {{'/', "/", 1}, {END, "<eof>", 2}}},
      {"\n\n/*\n\n", {{ERR_UNTERMINATED_COMMENT, "", 5}, {END, "<eof>", 5}}},
  });
}

TEST(Scanner, BlockCommentRemembersWhereTheOutermostBegan) {
  ScannerPtr scn = scanner_over("x\n\n/* a\n/* b */\n");
  ASSERT_EQ(scn_next(scn.get()), ID);
  EXPECT_EQ(scn_next(scn.get()), ERR_UNTERMINATED_COMMENT);
  EXPECT_EQ(scn->comment_line, 3u);
  EXPECT_EQ(scn->line, 5u);
}

TEST(Scanner, QuotedStringsAndEscapes) {
  using std::string;
  // Octal escapes take up to three digits and keep the low eight bits: \1234 is S (octal 123) and
  // then 4, and \777 is 511, kept as 255. \x takes up to two hex digits, and without one it is a
  // plain x. A backslash before a newline joins the lines, and the token gets the line of its end.
  // A bare newline breaks the string; reading resumes behind it, so the old closing quote opens
  // another string.
  check_token_cases({
      {R"("a\nb")", {{ID, "a\nb", 1}, {END, "<eof>", 1}}},
      {R"("\q")", {{ID, "q", 1}, {END, "<eof>", 1}}},
      {R"("\x4g")", {{ID, "\x04g", 1}, {END, "<eof>", 1}}},
      {R"("\xg")", {{ID, "xg", 1}, {END, "<eof>", 1}}},
      {R"("\x")", {{ID, "x", 1}, {END, "<eof>", 1}}},
      {R"("\101\x41")", {{ID, "AA", 1}, {END, "<eof>", 1}}},
      {R"("\777")", {{ID, "\xff", 1}, {END, "<eof>", 1}}},
      {R"("\1234")", {{ID, "S4", 1}, {END, "<eof>", 1}}},
      {R"("\12a")", {{ID, "\na", 1}, {END, "<eof>", 1}}},
      {R"("\0")", {{ID, string(1, '\0'), 1}, {END, "<eof>", 1}}},
      {R"("\7")", {{ID, "\a", 1}, {END, "<eof>", 1}}},
      {R"("\xfF\xA")", {{ID, "\xff\n", 1}, {END, "<eof>", 1}}},
      {R"("\a\b\f\n\r\t\v")", {{ID, "\a\b\f\n\r\t\v", 1}, {END, "<eof>", 1}}},
      {R"("\"\\\'")", {{ID, "\"\\'", 1}, {END, "<eof>", 1}}},
      {R"('a"b`')", {{ID, "a\"b`", 1}, {END, "<eof>", 1}}},
      {R"(`it's`)", {{ID, "it's", 1}, {END, "<eof>", 1}}},
      {R"("")", {{ID, "", 1}, {END, "<eof>", 1}}},
      {string("\"a\0b@\x80\"", 7),
       {{ID, string("a\0b@\x80", 5), 1}, {END, "<eof>", 1}}},
      {"\"a b\"c", {{ID, "a b", 1}, {ID, "c", 1}, {END, "<eof>", 1}}},
      {"\"ab\\\ncd\" e", {{ID, "abcd", 2}, {ID, "e", 2}, {END, "<eof>", 2}}},
      {"\"ab\ncd\"",
       {{ERR_UNTERMINATED_STRING, "", 2},
        {ID, "cd", 2},
        {ERR_UNTERMINATED_STRING, "", 2},
        {END, "<eof>", 2}}},
      {"'abc", {{ERR_UNTERMINATED_STRING, "", 1}, {END, "<eof>", 1}}},
  });
}

TEST(Scanner, InvalidCharactersAreSingleErrorTokens) {
  using std::string;
  // Each bad byte is a token of its own, and \x80\xff gives two. Reading goes on directly behind
  // it, and a bad byte also ends a name or number without becoming part of it.
  check_token_cases({
      {"@", {{ERR_INVALID_CHAR, "@", 1}, {END, "<eof>", 1}}},
      {string("\0x", 2),
       {{ERR_INVALID_CHAR, string(1, '\0'), 1},
        {ID, "x", 1},
        {END, "<eof>", 1}}},
      {"\x80\xff",
       {{ERR_INVALID_CHAR, "\x80", 1},
        {ERR_INVALID_CHAR, "\xff", 1},
        {END, "<eof>", 1}}},
      {"abc@", {{ID, "abc", 1}, {ERR_INVALID_CHAR, "@", 1}, {END, "<eof>", 1}}},
      {"1\x7f",
       {{NUM, "1", 1}, {ERR_INVALID_CHAR, "\x7f", 1}, {END, "<eof>", 1}}},
  });
}

// The class of every byte decides what the byte alone reads as.
TEST(Scanner, EveryByteAloneReadsAsItsClassSays) {
  // These four sets, the letters, digits, '_', '+', '-', '.' and '/' cover the printable ASCII
  // characters except '@'. What is left over, control characters and bytes from 0x80 up among it,
  // must read as invalid.
  const std::string blanks = "\t\n\v\f\r ";
  const std::string singles = "#$%&()*,:;?[\\]^{}~|";
  const std::string comparisons = "!<=>";
  const std::string quotes = "\"'`";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const char c = static_cast<char>(b);
    const std::string one(1, c);
    std::size_t end_line = b == '\n' ? 2 : 1;
    std::vector<Tok> expected;
    // Deliberately empty: a blank gives no token, so only the end token added below is expected.
    if (blanks.find(c) != std::string::npos) {
    } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' ||
               b == '+' || b == '-' || b == '.') {
      expected.push_back({ID, one, 1});
    } else if (b >= '0' && b <= '9') {
      expected.push_back({NUM, one, 1});
    } else if (b == '/' || singles.find(c) != std::string::npos ||
               comparisons.find(c) != std::string::npos) {
      // A one-character token has its own byte value as its code.
      expected.push_back({b, one, 1});
    } else if (quotes.find(c) != std::string::npos) {
      // A lone quote opens a string that the end of input cuts off.
      expected.push_back({ERR_UNTERMINATED_STRING, "", 1});
    } else {
      expected.push_back({ERR_INVALID_CHAR, one, 1});
    }
    expected.push_back({END, "<eof>", end_line});
    EXPECT_EQ(tokens_of(one), expected);
  }
}

TEST(Scanner, LinesCountNewlinesTakenAndPushedBack) {
  check_token_cases({
      {"abc\n", {{ID, "abc", 1}, {END, "<eof>", 2}}},
      {"1\n\n2", {{NUM, "1", 1}, {NUM, "2", 3}, {END, "<eof>", 3}}},
      {"<\n=", {{'<', "<", 1}, {'=', "=", 2}, {END, "<eof>", 2}}},
      {"-\n-", {{ID, "-", 1}, {ID, "-", 2}, {END, "<eof>", 2}}},
      {"\"\\1\n", {{ERR_UNTERMINATED_STRING, "", 2}, {END, "<eof>", 2}}},
      {"\"\\x\n", {{ERR_UNTERMINATED_STRING, "", 2}, {END, "<eof>", 2}}},
      {"\r\n\r\nx\r\n", {{ID, "x", 3}, {END, "<eof>", 4}}},
  });
}

// Where the input ends inside each state of the token reader.
TEST(Scanner, InputEndingInEveryState) {
  // An exponent without digits makes the text a name when the input ends, as in 1e and 1e+. An
  // escape cut off in the middle is reported as an unterminated string, not as an error of its
  // own.
  check_token_cases({
      {"abc", {{ID, "abc", 1}, {END, "<eof>", 1}}},   // word
      {"12", {{NUM, "12", 1}, {END, "<eof>", 1}}},    // integer
      {".", {{ID, ".", 1}, {END, "<eof>", 1}}},       // point
      {"1.", {{NUM, "1.", 1}, {END, "<eof>", 1}}},    // fraction
      {"1e", {{ID, "1e", 1}, {END, "<eof>", 1}}},     // exponent
      {"1e+", {{ID, "1e+", 1}, {END, "<eof>", 1}}},   // exp_sign
      {"1e5", {{NUM, "1e5", 1}, {END, "<eof>", 1}}},  // exp_digits
      {"+", {{ID, "+", 1}, {END, "<eof>", 1}}},       // sign
      {"<", {{'<', "<", 1}, {END, "<eof>", 1}}},      // compare
      {"\"ab", {{ERR_UNTERMINATED_STRING, "", 1}, {END, "<eof>", 1}}},
      {"\"a\\", {{ERR_UNTERMINATED_STRING, "", 1}, {END, "<eof>", 1}}},
      {"\"\\1", {{ERR_UNTERMINATED_STRING, "", 1}, {END, "<eof>", 1}}},
      {"\"\\12", {{ERR_UNTERMINATED_STRING, "", 1}, {END, "<eof>", 1}}},
      {"\"\\x", {{ERR_UNTERMINATED_STRING, "", 1}, {END, "<eof>", 1}}},
      {"\"\\x4", {{ERR_UNTERMINATED_STRING, "", 1}, {END, "<eof>", 1}}},
      {"/", {{'/', "/", 1}, {END, "<eof>", 1}}},  // slash
      {"//x", {{END, "<eof>", 1}}},               // line comment
      {"/*", {{ERR_UNTERMINATED_COMMENT, "", 1}, {END, "<eof>", 1}}},
      {"/**", {{ERR_UNTERMINATED_COMMENT, "", 1}, {END, "<eof>", 1}}},
      {"/*/", {{ERR_UNTERMINATED_COMMENT, "", 1}, {END, "<eof>", 1}}},
  });
}

// Numbers and near-numbers followed by the byte that ends them, inside the
// read buffer: the same tokens as where the input ends after them.
TEST(Scanner, NumbersBeforeTheByteThatEndsThem) {
  // The byte that ends a number is needed to recognise the end but belongs to the next token, so
  // it has to appear in the expected sequence as ',' or ';' and must not be lost.
  check_token_cases({
      {"12,", {{NUM, "12", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"-12.5e-3;", {{NUM, "-12.5e-3", 1}, {';', ";", 1}, {END, "<eof>", 1}}},
      {"+1.E5 x", {{NUM, "+1.E5", 1}, {ID, "x", 1}, {END, "<eof>", 1}}},
      {"1.)", {{NUM, "1.", 1}, {')', ")", 1}, {END, "<eof>", 1}}},
      {"+.5,", {{NUM, "+.5", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"-5\n", {{NUM, "-5", 1}, {END, "<eof>", 2}}},
      {"7<=", {{NUM, "7", 1}, {TOKEN_COMPARE, "<=", 1}, {END, "<eof>", 1}}},
      {"1e,", {{ID, "1e", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"1e+,", {{ID, "1e+", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"12ab,", {{ID, "12ab", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"1.5.5,", {{ID, "1.5.5", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"1-2,", {{ID, "1-2", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"1e5e5,", {{ID, "1e5e5", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"-x,", {{ID, "-x", 1}, {',', ",", 1}, {END, "<eof>", 1}}},
      {"-->", {{TOKEN_DOUBLE_DASH, "--", 1}, {'>', ">", 1}, {END, "<eof>", 1}}},
  });
}

TEST(Scanner, EndOfInputRepeats) {
  ScannerPtr scn = scanner_over("x");
  ASSERT_EQ(scn_next(scn.get()), ID);
  // Reading past the end is allowed any number of times and changes neither the text nor the line.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scn_next(scn.get()), END);
    EXPECT_EQ(current(scn.get()), (Tok{END, "<eof>", 1}));
  }
}

// Concatenation without operator+, which trips a false -Wrestrict of g++ 12.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string all;
  for (std::string_view p : parts) all.append(p);
  return all;
}

TEST(Scanner, LengthLimits) {
  using std::string;
  const string l1022(1022, 'a'), l1023(1023, 'a'), l1024(1024, 'a');
  const string d1021(1021, '7'), d1022(1022, '7'), d1023(1023, '7');
  // A text holds 1023 characters, but a number only 1022. The character that finds the text full
  // is lost with the error, and reading resumes behind it. For "1." with 1023 digits and x, the
  // first 1023 characters fill the text, the next digit is dropped, and 7x remains. Quotes do not
  // count, and \101 counts as the one character A. After an overflow inside a string, the closing
  // quote starts a new string, which then stays unterminated.
  check_token_cases({
      {l1023, {{ID, l1023, 1}, {END, "<eof>", 1}}},
      {cat({l1024, " b"}),
       {{ERR_SCAN_OVERFLOW, "", 1}, {ID, "b", 1}, {END, "<eof>", 1}}},
      {cat({l1024, "cd"}),
       {{ERR_SCAN_OVERFLOW, "", 1}, {ID, "cd", 1}, {END, "<eof>", 1}}},
      {d1022, {{NUM, d1022, 1}, {END, "<eof>", 1}}},
      {cat({d1022, "x"}), {{ID, cat({d1022, "x"}), 1}, {END, "<eof>", 1}}},
      // The check comes first and takes the character that ends the number.
      {cat({d1023, " b"}),
       {{ERR_SCAN_OVERFLOW, "", 1}, {ID, "b", 1}, {END, "<eof>", 1}}},
      {d1023, {{ERR_SCAN_OVERFLOW, "", 1}, {END, "<eof>", 1}}},
      // The digit after the full text goes with the overflow; the rest is
      // a number of its own.
      {cat({d1023, d1023}),
       {{ERR_SCAN_OVERFLOW, "", 1}, {NUM, d1022, 1}, {END, "<eof>", 1}}},
      {cat({"1.", d1023, "x"}),
       {{ERR_SCAN_OVERFLOW, "", 1}, {ID, "7x", 1}, {END, "<eof>", 1}}},
      {cat({"-", d1021}), {{NUM, cat({"-", d1021}), 1}, {END, "<eof>", 1}}},
      {cat({"\"", l1023, "\""}), {{ID, l1023, 1}, {END, "<eof>", 1}}},
      {cat({"\"", l1023, "\\n\""}),
       {{ERR_SCAN_OVERFLOW, "", 1},
        {ID, "n", 1},
        {ERR_UNTERMINATED_STRING, "", 1},
        {END, "<eof>", 1}}},
      {cat({"\"", l1022, "\\101\""}),
       {{ID, cat({l1022, "A"}), 1}, {END, "<eof>", 1}}},
      {cat({"'", l1024, "' b"}),
       {{ERR_SCAN_OVERFLOW, "", 1},
        {ERR_UNTERMINATED_STRING, "", 1},
        {END, "<eof>", 1}}},
  });
}

TEST(Scanner, BackRestoresThePreviousToken) {
  ScannerPtr scn = scanner_over("a\nbb\nccc");
  Scanner* s = scn.get();
  ASSERT_EQ(scn_next(s), ID);
  ASSERT_EQ(scn_next(s), ID);
  EXPECT_EQ(current(s), (Tok{ID, "bb", 2}));
  EXPECT_EQ(scn_back(s), ID);
  EXPECT_EQ(current(s), (Tok{ID, "a", 1}));
  EXPECT_EQ(s->back, 1);
  EXPECT_EQ(s->prev_token, ID);
  EXPECT_EQ(s->prev_length, 2);
  EXPECT_EQ(s->prev_line, 2u);
  // A second push-back changes nothing.
  EXPECT_EQ(scn_back(s), ID);
  EXPECT_EQ(current(s), (Tok{ID, "a", 1}));
  EXPECT_EQ(scn_next(s), ID);
  EXPECT_EQ(current(s), (Tok{ID, "bb", 2}));
  EXPECT_EQ(s->back, 0);
  EXPECT_EQ(scn_next(s), ID);
  EXPECT_EQ(current(s), (Tok{ID, "ccc", 3}));
  // The previous token's text stays readable in the other buffer.
  const char* other = s->token_text == s->text_buffers[0] ? s->text_buffers[1]
                                                          : s->text_buffers[0];
  // The two buffers take turns, so ccc has overwritten a and not bb.
  EXPECT_STREQ(other, "bb");
  EXPECT_EQ(scn_next(s), END);
  EXPECT_EQ(scn_back(s), ID);
  EXPECT_EQ(current(s), (Tok{ID, "ccc", 3}));
  EXPECT_EQ(scn_next(s), END);
}

// scn_first reads a token only if the current one is TOKEN_NONE. Calling it again does not
// advance, neither in the middle of the input nor at its end.
TEST(Scanner, FirstReadsOnlyWhenNothingIsCurrent) {
  ScannerPtr scn = scanner_over("x y");
  Scanner* s = scn.get();
  EXPECT_EQ(scn_first(s), ID);
  EXPECT_STREQ(s->token_text, "x");
  EXPECT_EQ(scn_first(s), ID);
  EXPECT_STREQ(s->token_text, "x");
  ASSERT_EQ(scn_next(s), ID);
  EXPECT_EQ(scn_first(s), ID);
  EXPECT_STREQ(s->token_text, "y");
  EXPECT_EQ(scn_next(s), END);
  EXPECT_EQ(scn_first(s), END);
}

// Before the first token there is TOKEN_NONE, so pushing x back makes that current. scn_first then
// has to return the waiting x; reading from the input instead would skip to y.
TEST(Scanner, FirstTakesBackAPushedBackFirstToken) {
  ScannerPtr scn = scanner_over("x y");
  Scanner* s = scn.get();
  ASSERT_EQ(scn_next(s), ID);
  EXPECT_EQ(scn_back(s), TOKEN_NONE);
  EXPECT_EQ(scn_first(s), ID);
  EXPECT_STREQ(s->token_text, "x");
  EXPECT_EQ(s->prev_token, TOKEN_NONE);
  EXPECT_EQ(scn_next(s), ID);
  EXPECT_STREQ(s->token_text, "y");
}

// The state both a new scanner and a newly opened one must have. Equal read positions mean an
// empty read buffer, so no bytes of an earlier input can turn up in the next one.
void expect_fresh_token_state(const Scanner* s) {
  EXPECT_EQ(s->token, TOKEN_NONE);
  EXPECT_EQ(s->token_length, 0);
  EXPECT_EQ(s->line, 1u);
  EXPECT_EQ(s->comment_line, 0u);
  EXPECT_EQ(s->back, 0);
  EXPECT_EQ(s->prev_token, TOKEN_NONE);
  EXPECT_EQ(s->prev_length, 0);
  EXPECT_EQ(s->prev_line, 1u);
  EXPECT_EQ(s->token_text, s->text_buffers[0]);
  EXPECT_STREQ(s->text_buffers[0], "");
  EXPECT_STREQ(s->text_buffers[1], "");
  EXPECT_EQ(s->read_pos, s->read_end);
}

TEST(Scanner, CreateGivesAFreshScannerWithoutInput) {
  ScannerPtr scn(scn_create());
  ASSERT_NE(scn, nullptr);
  expect_fresh_token_state(scn.get());
  EXPECT_EQ(scn->file, nullptr);
  EXPECT_EQ(scn->module_msgs, nullptr);
  EXPECT_EQ(scn->err_file, stderr);
  EXPECT_STREQ(scn->err_name, "<stderr>");
  // Without input the scanner is at the end at once.
  EXPECT_EQ(scn_next(scn.get()), END);
}

TEST(Scanner, OpenResetsTheTokenStateAndKeepsMessagesAndOutput) {
  ScannerPtr scn = scanner_over("/* a\n*/ b\n/*");
  Scanner* s = scn.get();
  // The scanner keeps the pointer and does not copy the table, so the table has to live as long as
  // it is installed.
  const char* table[] = {nullptr};
  scn_setmsgs(s, table, 1);
  ASSERT_EQ(scn_next(s), ID);
  ASSERT_EQ(scn_next(s), ERR_UNTERMINATED_COMMENT);
  ASSERT_EQ(scn_back(s), ID);
  ASSERT_EQ(scn_close(s), 0);
  ASSERT_EQ(scn_open(s, scantest::temp_file("z"), "second"), 0);
  expect_fresh_token_state(s);
  EXPECT_STREQ(s->file_name, "second");
  EXPECT_EQ(s->module_msgs, table);
  EXPECT_EQ(s->err_file, nullptr);
  EXPECT_EQ(tokens_of(s), (std::vector<Tok>{{ID, "z", 1}, {END, "<eof>", 1}}));
}

TEST(Scanner, OpenNamesTheInput) {
  ScannerPtr scn(scn_create());
  Scanner* s = scn.get();
  // The test keeps ownership of f: opening another input over it must leave it open, as it is
  // opened a second time and closed at the end.
  std::FILE* f = std::tmpfile();
  ASSERT_EQ(scn_open(s, f, nullptr), 0);
  EXPECT_STREQ(s->file_name, "<unknown>");
  EXPECT_EQ(s->file, f);
  ASSERT_EQ(scn_open(s, f, "given"), 0);
  EXPECT_STREQ(s->file_name, "given");
  ASSERT_EQ(scn_open(s, stdin, nullptr), 0);
  EXPECT_STREQ(s->file_name, "<stdin>");
  // Without a stream, an empty name and a null name both select standard input. For the error
  // output they differ: there a null name means none.
  ASSERT_EQ(scn_open(s, nullptr, ""), 0);
  EXPECT_EQ(s->file, stdin);
  EXPECT_STREQ(s->file_name, "<stdin>");
  ASSERT_EQ(scn_open(s, nullptr, nullptr), 0);
  EXPECT_EQ(s->file, stdin);
  // Standard input is detached, not closed.
  EXPECT_EQ(scn_close(s), 0);
  EXPECT_EQ(s->file, nullptr);
  std::fclose(f);
}

TEST(Scanner, OpenReadsANamedFileOrFailsWithTheNameSet) {
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/scanner_open_test.txt";
  std::FILE* w = std::fopen(path.c_str(), "w");
  ASSERT_NE(w, nullptr);
  std::fputs("alpha 2\n", w);
  std::fclose(w);

  ScannerPtr scn(scn_create());
  Scanner* s = scn.get();
  ASSERT_EQ(scn_open(s, nullptr, path.c_str()), 0);
  EXPECT_STREQ(s->file_name, path.c_str());
  EXPECT_EQ(
      tokens_of(s),
      (std::vector<Tok>{{ID, "alpha", 1}, {NUM, "2", 1}, {END, "<eof>", 2}}));
  EXPECT_EQ(scn_close(s), 0);
  std::remove(path.c_str());

  std::string missing = dir + "/no/such/file";
  // The name is set even though opening fails, so that a later message can tell which file was
  // meant.
  EXPECT_EQ(scn_open(s, nullptr, missing.c_str()), ERR_FILE_OPEN);
  EXPECT_STREQ(s->file_name, missing.c_str());
}

TEST(Scanner, DeleteClosesOutputThenInputAndReportsInThatOrder) {
  struct Case {
    int err_result, in_result, expected;
  };
  // A failure in closing either stream must show in the result, whichever of the two it is.
  const Case cases[] = {{0, 0, 0}, {-1, 0, -1}, {0, -1, -1}, {-1, -1, -1}};
  for (const Case& c : cases) {
    scantest::ScriptedStream in{"x", false, c.in_result},
        err{"", false, c.err_result};
    // A raw pointer, because the test calls scn_delete itself and a ScannerPtr would delete the
    // scanner again.
    Scanner* s = scn_create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(scn_open(s, scantest::open_scripted(in), "in"), 0);
    ASSERT_EQ(scn_erropen(s, scantest::open_scripted(err), "err"), 0);
    // Only zero against nonzero is compared. Both streams must be closed exactly once even if the
    // first close fails.
    EXPECT_EQ(scn_delete(s, 1) != 0, c.expected != 0);
    EXPECT_EQ(in.closes, 1);
    EXPECT_EQ(err.closes, 1);
    EXPECT_LT(err.closed_at, in.closed_at);
  }
  scantest::ScriptedStream in{"x", false, 0};
  Scanner* s = scn_create();
  ASSERT_NE(s, nullptr);
  std::FILE* f = scantest::open_scripted(in);
  ASSERT_EQ(scn_open(s, f, "in"), 0);
  // With 0 the scanner goes but its input stays open, so the test has to close f, and that is the
  // one close counted.
  EXPECT_EQ(scn_delete(s, 0), 0);
  EXPECT_EQ(in.closes, 0);
  std::fclose(f);
  EXPECT_EQ(in.closes, 1);
}

}  // namespace
