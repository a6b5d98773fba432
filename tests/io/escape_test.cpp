#include "io/escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Decodes `text` one character at a time: every value and the offset
// after it, up to and including the final -1.
std::vector<std::pair<int, long>> decode_all(const std::string& text) {
  std::vector<std::pair<int, long>> out;
  const char* s = text.c_str();
  for (;;) {
    const char* after = nullptr;
    int c = esc_decode(s, &after);
    out.emplace_back(c, after - text.c_str());
    if (c < 0) return out;
    s = after;
  }
}

struct DecodeCase {
  std::string text;
  std::vector<std::pair<int, long>> steps;  // value, offset after it
};

TEST(Escape, DecodeSequences) {
  const DecodeCase cases[] = {
      {"\\t", {{9, 2}, {-1, 2}}},
      {"\\a\\b\\f\\n\\r\\v",
       {{7, 2}, {8, 4}, {12, 6}, {10, 8}, {13, 10}, {11, 12}, {-1, 12}}},
      {"\\x41", {{65, 4}, {-1, 4}}},
      {"\\x4g", {{4, 3}, {'g', 4}, {-1, 4}}},
      {"\\xAf1", {{0xaf, 4}, {'1', 5}, {-1, 5}}},
      {"\\101", {{65, 4}, {-1, 4}}},
      {"\\777", {{255, 4}, {-1, 4}}},
      {"\\400", {{0, 4}, {-1, 4}}},  // 256 modulo 256
      {"\\1234", {{83, 4}, {'4', 5}, {-1, 5}}},
      {"\\12a", {{10, 3}, {'a', 4}, {-1, 4}}},
      {"\\08", {{0, 2}, {'8', 3}, {-1, 3}}},
      {"\\xg", {{'x', 2}, {'g', 3}, {-1, 3}}},
      {"\\x", {{'x', 2}, {-1, 2}}},
      {"\\q", {{'q', 2}, {-1, 2}}},
      {"\\8", {{'8', 2}, {-1, 2}}},
      {"\\\\", {{'\\', 2}, {-1, 2}}},
      {"\\\"", {{'"', 2}, {-1, 2}}},
      {"a\\", {{'a', 1}, {'\\', 2}, {-1, 2}}},
      {"\xe9", {{233, 1}, {-1, 1}}},
      {"", {{-1, 0}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_all(c.text), c.steps) << "text: " << c.text;
}

TEST(Escape, DecodeWithoutAfter) {
  EXPECT_EQ(esc_decode("\\n", nullptr), 10);
  EXPECT_EQ(esc_decode("", nullptr), -1);
}

TEST(Escape, DecodeStringCases) {
  struct Case {
    std::string text, decoded;
  };
  const Case cases[] = {
      {"\\na", "\na"},
      {"a\\tb\\x41\\101\\", "a\tbAA\\"},
      {"\\0x", std::string("\0x", 2)},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::vector<char> out(c.text.size() + 1, '#');
    std::size_t n = esc_decstr(out.data(), c.text.c_str());
    EXPECT_EQ(std::string(out.data(), n), c.decoded) << c.text;
    EXPECT_EQ(out[n], '\0');
    // In place gives the same.
    std::string inplace = c.text;
    EXPECT_EQ(esc_decstr(inplace.data(), inplace.data()), n);
    EXPECT_EQ(std::string(inplace.data(), n), c.decoded);
  }
}

TEST(Escape, EncodeCases) {
  struct Case {
    std::string text, encoded;
  };
  const Case cases[] = {
      {"\ta", "\\ta"},
      {"\x01", "\\x01"},
      {"\\", "\\"},
      {"\x7f\x1f\x0e\r", "\\x7f\\x1f\\x0e\\r"},
      {"\"'\xe9 ", "\"'\xe9 "},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(esc_enclen(c.text.c_str()), c.encoded.size()) << c.encoded;
    std::vector<char> out(c.encoded.size() + 1, '#');
    EXPECT_EQ(esc_encstr(out.data(), c.text.c_str()), c.encoded.size());
    EXPECT_EQ(std::string(out.data()), c.encoded);
  }
}

// Texts from the user's files in messages: control characters as
// esc_encstr writes them, bytes from 0x80 up only on request, and a form
// that does not fit is left out whole.
TEST(Escape, MessageTexts) {
  struct Case {
    std::string text;
    bool high;
    std::size_t size;  // of the output buffer
    std::string shown;
  };
  const Case cases[] = {
      {"plain text, 'quoted' \\ \"", false, 64, "plain text, 'quoted' \\ \""},
      {"\x1b[2J\rgone\b", false, 64, "\\x1b[2J\\rgone\\b"},
      {std::string("a\0b", 3), false, 64, "a\\x00b"},
      {"\x7f\x1f\t\n", false, 64, "\\x7f\\x1f\\t\\n"},
      {"gr\xc3\xbcn", false, 64, "gr\xc3\xbcn"},
      {"gr\xc3\xbcn", true, 64, "gr\\xc3\\xbcn"},
      {"\xff\x80", true, 64, "\\xff\\x80"},
      {"ab\tc", false, 4, "ab"},
      {"ab\tc", false, 5, "ab\\t"},
      {"a\x01", false, 5, "a"},
      {"a\x01", false, 6, "a\\x01"},
      {"abc", false, 1, ""},
      {"", true, 8, ""},
  };
  for (const Case& c : cases) {
    std::string out(c.size, '#');
    EXPECT_EQ(esc_msgstr(out.data(), c.size, c.text, c.high), c.shown.size())
        << c.shown;
    EXPECT_EQ(std::string(out.c_str()), c.shown);
  }
}

TEST(Escape, EveryByteEncodesToItsTableEntryAndDecodesBack) {
  for (int b = 1; b < 256; ++b) {
    const char* form = esc_map[b];
    ASSERT_EQ(std::strlen(form), static_cast<std::size_t>(esc_len[b])) << b;
    const char* after = nullptr;
    EXPECT_EQ(esc_decode(form, &after), b);
    EXPECT_EQ(after, form + esc_len[b]);
  }
  EXPECT_STREQ(esc_map[0], "\\x00");
}

// Encoding then decoding random texts gives the texts back. A backslash
// is encoded as itself, so the texts hold none.
TEST(Escape, RandomRoundTrip) {
  std::mt19937 gen(20240611);
  std::uniform_int_distribution<int> byte(1, 255), len(0, 40);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t want = static_cast<std::size_t>(len(gen));
    while (text.size() < want) {
      char c = static_cast<char>(byte(gen));
      if (c != '\\') text += c;
    }
    std::string enc(esc_enclen(text.c_str()) + 1, '#');
    std::size_t n = esc_encstr(enc.data(), text.c_str());
    ASSERT_EQ(n + 1, enc.size());
    enc.resize(n);
    std::string dec = enc;
    dec.resize(esc_decstr(dec.data(), dec.c_str()));
    ASSERT_EQ(dec, text) << "encoded: " << enc;
  }
}

// Texts of the command line as messages show them, over random texts of
// every byte, long ones too: the whole of esc_msgstr's form (never cut),
// written alike to a stream, unchanged when plain, and unchanged when
// shown again.
TEST(Escape, ShownTextsProperties) {
  std::mt19937 gen(20261221);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 700);
  for (int round = 0; round < 300; ++round) {
    std::string text(static_cast<std::size_t>(len(gen)), '\0');
    const bool plain = round % 3 == 0;
    for (char& c : text) {
      c = static_cast<char>(byte(gen));
      if (plain && esc_len[static_cast<unsigned char>(c)] != 1) c = 'p';
    }
    const std::string shown = esc_shown(text);
    std::string whole(4 * text.size() + 1, '#');
    whole.resize(esc_msgstr(whole.data(), whole.size(), text, false));
    ASSERT_EQ(shown, whole);
    EXPECT_EQ(esc_plain(text), shown == text);
    EXPECT_EQ(esc_plain(text), plain || text.empty() || shown == text);
    EXPECT_TRUE(esc_plain(shown));
    EXPECT_EQ(esc_shown(shown), shown);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    esc_fputs(text, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), shown);
    std::free(buffer);
  }
  EXPECT_EQ(esc_shown("gr\xc3\xbcn \x1b]0;x\a"), "gr\xc3\xbcn \\x1b]0;x\\a");
}

}  // namespace
