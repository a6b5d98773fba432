// Input that tries to break the token reader: read errors in every state,
// random bytes, huge names and strings, deep comment nesting, tokens that
// straddle the refills of the read buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "io/errors.h"
#include "io/scanner.h"
#include "io/scanner_support.h"

namespace {

using scantest::scanner_over;
using scantest::ScannerPtr;
using scantest::ScriptedStream;
using scantest::Tok;
using scantest::tokens_of;

// Inputs that stop inside each state of the token reader.
const char* const kStatePrefixes[] = {
    "",       "  ", "abc", "12",   ".",     "1.",    "1e",     "1e+",
    "1e5",    "+",  "<",   "\"ab", "\"a\\", "\"\\1", "\"\\12", "\"\\x",
    "\"\\x4", "/",  "//x", "/*",   "/**",   "/*/",
};

TEST(ScannerHostile, ReadErrorEndsTheTokenInEveryStateAndIsNotRetried) {
  for (const char* prefix : kStatePrefixes) {
    SCOPED_TRACE(prefix);
    ScriptedStream script{prefix};
    ScannerPtr scn(scn_create());
    Scanner* s = scn.get();
    std::FILE* err = std::tmpfile();
    ASSERT_EQ(scn_open(s, scantest::open_scripted(script), "in"), 0);
    ASSERT_EQ(scn_erropen(s, err, nullptr), 0);
    EXPECT_EQ(scn_next(s), ERR_FILE_READ);
    EXPECT_STREQ(s->token_text, "<eof>");
    EXPECT_EQ(s->token_length, 5);
    int reads = script.reads;
    EXPECT_EQ(scn_next(s), ERR_FILE_READ);
    EXPECT_EQ(script.reads, reads);
    scn_error(s, s->token);
    EXPECT_EQ(scantest::contents(err), "\nread error on file in");
  }
}

TEST(ScannerHostile, ReadErrorAfterCompleteTokens) {
  ScriptedStream script{"abc \"d\" 1 "};
  ScannerPtr scn(scn_create());
  ASSERT_EQ(scn_open(scn.get(), scantest::open_scripted(script), "in"), 0);
  EXPECT_EQ(tokens_of(scn.get()),
            (std::vector<Tok>{{TOKEN_ID, "abc", 1},
                              {TOKEN_ID, "d", 1},
                              {TOKEN_NUMBER, "1", 1},
                              {ERR_FILE_READ, "<eof>", 1}}));
}

TEST(ScannerHostile, DirectoryGivesReadError) {
  std::string dir = ::testing::TempDir();
  ScannerPtr scn(scn_create());
  Scanner* s = scn.get();
  std::FILE* err = std::tmpfile();
  ASSERT_EQ(scn_erropen(s, err, nullptr), 0);
  ASSERT_EQ(scn_open(s, nullptr, dir.c_str()), 0);
  EXPECT_EQ(scn_next(s), ERR_FILE_READ);
  EXPECT_EQ(scn_error(s, s->token), ERR_FILE_READ);
  EXPECT_EQ(scantest::contents(err), "\nread error on file " + dir);
}

// A stream that has reported its end is not read again, so a terminal is
// not asked for a second end of input.
TEST(ScannerHostile, EndOfInputIsNotReadAgain) {
  ScriptedStream script{"abc", false};
  ScannerPtr scn(scn_create());
  Scanner* s = scn.get();
  ASSERT_EQ(scn_open(s, scantest::open_scripted(script), "in"), 0);
  ASSERT_EQ(scn_next(s), TOKEN_ID);
  ASSERT_EQ(scn_next(s), TOKEN_EOF);
  int reads = script.reads;
  script.data += "more";
  EXPECT_EQ(scn_next(s), TOKEN_EOF);
  EXPECT_EQ(scn_next(s), TOKEN_EOF);
  EXPECT_EQ(script.reads, reads);
}

// The bytes of a literal, null characters included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(ScannerHostile, ControlAndHighBytesInsideCommentsAndStrings) {
  const std::vector<std::pair<std::string, std::vector<Tok>>> cases = {
      {bytes("/* \0 \xff */x"), {{TOKEN_ID, "x", 1}, {TOKEN_EOF, "<eof>", 1}}},
      {bytes("// \0\xff@\nx"), {{TOKEN_ID, "x", 2}, {TOKEN_EOF, "<eof>", 2}}},
      {bytes("'\0\x01\xff'"),
       {{TOKEN_ID, bytes("\0\x01\xff"), 1}, {TOKEN_EOF, "<eof>", 1}}},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(tokens_of(input), expected);
}

// Random bytes, weighted towards the characters that drive the states:
// every input ends in TOKEN_EOF, every text is terminated and within the
// limit, and the lines add up to the newlines of the input.
TEST(ScannerHostile, RandomBytesKeepTheInvariants) {
  std::mt19937 rng(4711);
  const std::string drivers = "/*\"'`\\\n\n-+<=>!.eE0123456789x@ \t;a";
  ScannerPtr scn(scn_create());
  Scanner* s = scn.get();
  for (int round = 0; round < 3000; ++round) {
    std::string input(rng() % 300, '\0');
    for (char& c : input)
      c = rng() % 2 ? drivers[rng() % drivers.size()]
                    : static_cast<char>(rng() % 256);
    SCOPED_TRACE(::testing::PrintToString(input));
    ASSERT_EQ(scn_open(s, scantest::temp_file(input), "random"), 0);
    std::size_t last_line = 1;
    int count = 0;
    for (;;) {
      int t = scn_next(s);
      ASSERT_LE(s->token_length, kScanMaxText);
      ASSERT_EQ(s->token_text[s->token_length], '\0');
      ASSERT_GE(s->line, last_line);
      last_line = s->line;
      ASSERT_TRUE(t >= 0 ? t < TOKEN_NONE
                         : t == ERR_INVALID_CHAR || t == ERR_SCAN_OVERFLOW ||
                               t == ERR_UNTERMINATED_STRING ||
                               t == ERR_UNTERMINATED_COMMENT)
          << t;
      ASSERT_LT(++count, 1000);
      if (t == TOKEN_EOF) break;
    }
    EXPECT_EQ(s->line, 1 + static_cast<std::size_t>(
                               std::count(input.begin(), input.end(), '\n')));
    ASSERT_EQ(scn_close(s), 0);
  }
}

// A name of a million letters comes out in pieces: each overflow takes 1023
// letters and the one that did not fit.
TEST(ScannerHostile, MegabyteNameAndString) {
  const std::size_t size = 1000000;
  const std::size_t pieces = size / 1024, rest = size % 1024;
  std::vector<Tok> name_tokens(pieces, Tok{ERR_SCAN_OVERFLOW, "", 1});
  name_tokens.push_back({TOKEN_ID, std::string(rest, 'a'), 1});
  name_tokens.push_back({TOKEN_EOF, "<eof>", 1});
  EXPECT_EQ(tokens_of(std::string(size, 'a')), name_tokens);

  std::string quoted = "\"";
  quoted.append(size, 'a');
  quoted += '"';
  std::vector<Tok> string_tokens(pieces, Tok{ERR_SCAN_OVERFLOW, "", 1});
  string_tokens.push_back({TOKEN_ID, std::string(rest, 'a'), 1});
  string_tokens.push_back({ERR_UNTERMINATED_STRING, "", 1});
  string_tokens.push_back({TOKEN_EOF, "<eof>", 1});
  EXPECT_EQ(tokens_of(quoted), string_tokens);
}

TEST(ScannerHostile, HundredThousandNestedComments) {
  const int depth = 100000;
  std::string closed;
  for (int i = 0; i < depth; ++i) closed += "/*";
  for (int i = 0; i < depth; ++i) closed += "*/";
  closed += " y";
  EXPECT_EQ(tokens_of(closed),
            (std::vector<Tok>{{TOKEN_ID, "y", 1}, {TOKEN_EOF, "<eof>", 1}}));

  // One comment left open: the message names the outermost one.
  std::string open = "x\n/*";
  for (int i = 1; i < depth; ++i) open += "/*\n";
  for (int i = 1; i < depth; ++i) open += "*/";
  ScannerPtr scn = scanner_over(open);
  ASSERT_EQ(scn_next(scn.get()), TOKEN_ID);
  EXPECT_EQ(scn_next(scn.get()), ERR_UNTERMINATED_COMMENT);
  EXPECT_EQ(scn->comment_line, 2u);
  EXPECT_EQ(scn->line, static_cast<std::size_t>(depth) + 1);
}

// Tokens read the same wherever the block boundary of the read buffer falls
// in them, including pushed-back characters at the start of a block.
TEST(ScannerHostile, TokensStraddlingBufferRefills) {
  const std::string text =
      "ab\n<=\"q\\x41\\\nz\"/**/1e5@-->//c\n.5 x -12.0625e+10,";
  std::vector<Tok> reference = tokens_of(text);
  ASSERT_EQ(reference.size(), 12u);
  for (std::size_t k = kScanReadSize - text.size() - 1; k <= kScanReadSize + 1;
       ++k) {
    SCOPED_TRACE(k);
    std::string input(k, ' ');
    input += text;
    EXPECT_EQ(tokens_of(input), reference);
  }
}

}  // namespace
