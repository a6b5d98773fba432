/*
 * Checks a table writer: the separator, blank and null characters it holds, the slots for extra
 * characters, and how it opens, pads and closes its output. The character tests look at the
 * writer's fields directly, while the padding tests write to a stream or a named file and read the
 * bytes back with contents. Opening sets the stream and its name, and closing reports errors of
 * buffered writes and leaves the standard streams usable.
 */
#include "io/tabwrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "io/errors.h"

namespace {

// The four characters of a writer, in record order.
std::array<int32_t, 4> chars_of(const TableWriter* w) {
  return {w->record_sep, w->field_sep, w->blank, w->null_char};
}

// Flushing makes buffered output visible before the stream is read from its start. The variable c
// is an int so that the byte 0xff is not taken for EOF.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

TEST(TableWriter, CreateDefaults) {
  WriterPtr w(twr_create());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->file, nullptr);
  EXPECT_EQ(w->file_name, nullptr);
  EXPECT_EQ(chars_of(w.get()), (std::array<int32_t, 4>{'\n', ' ', ' ', '?'}));
  EXPECT_STREQ(w->null_text, "?");
  EXPECT_EQ(twr_close(w.get()), 0);
}

TEST(TableWriter, CharsByValue) {
  struct Case {
    int rs, fs, bl, nc;
    std::array<int32_t, 4> want;
  };
  // Zero and negative values leave the character at its default, so a zero byte cannot be set this
  // way. 255 must come back as 255 and not as a negative char.
  const Case cases[] = {
      {0, ';', 0, 0, {'\n', ';', ' ', '?'}},
      {'\r', '\t', '_', '*', {'\r', '\t', '_', '*'}},
      {-1, -5, 0, 255, {'\n', ' ', ' ', 255}},
  };
  for (const auto& c : cases) {
    WriterPtr w(twr_create());
    twr_chars(w.get(), c.rs, c.fs, c.bl, c.nc);
    EXPECT_EQ(chars_of(w.get()), c.want) << c.rs << " " << c.fs;
  }
}

TEST(TableWriter, CharsByText) {
  struct Case {
    const char *rs, *fs, *bl, *nc;
    std::array<int32_t, 4> want;
  };
  // The first character after decoding counts: "\\r\\n" gives '\r'. Hex and octal escapes work,
  // "\\q" is just q, and a lone backslash stands for itself. Unlike the value 0 in twr_chars, the
  // text "\\0" really sets a zero byte.
  const Case cases[] = {
      {nullptr, "\\t", nullptr, nullptr, {'\n', '\t', ' ', '?'}},
      {"\\r\\n", ";,", "\\x5f", "\\052", {'\r', ';', '_', '*'}},
      {"", "", "", "", {'\n', ' ', ' ', '?'}},  // empty texts change nothing
      {"\xe9", "\\", "\\q", "\\0", {0xe9, '\\', 'q', 0}},
  };
  for (const auto& c : cases) {
    WriterPtr w(twr_create());
    twr_xchars(w.get(), c.rs, c.fs, c.bl, c.nc);
    EXPECT_EQ(chars_of(w.get()), c.want) << (c.fs ? c.fs : "(null)");
  }
}

TEST(TableWriter, ExtraCharsIndexModulo32) {
  struct Case {
    int index, slot;
  };
  // Negative indices count back from the end: -1 and -33 both land in slot 31. The plain %
  // operator would give -1 for both.
  const Case cases[] = {{0, 0},   {31, 31}, {32, 0},  {33, 1},
                        {-1, 31}, {-32, 0}, {-33, 31}};
  for (const auto& c : cases) {
    WriterPtr w(twr_create());
    twr_ochr(w.get(), c.index, 'k');
    WriterPtr x(twr_create());
    EXPECT_EQ(twr_xochr(x.get(), c.index, "\\tz"), '\t');
    for (int i = 0; i < kTwrExtraChars; ++i) {
      EXPECT_EQ(w->extra_chars[i], i == c.slot ? 'k' : 0) << c.index;
      EXPECT_EQ(x->extra_chars[i], i == c.slot ? '\t' : 0) << c.index;
    }
  }
  WriterPtr w(twr_create());
  EXPECT_EQ(twr_xochr(w.get(), 5, ""), -1);
  // A text without a character stores -1, which differs from the 0 of an unused slot.
  EXPECT_EQ(w->extra_chars[5], -1);
  EXPECT_EQ(twr_xochr(w.get(), 6, nullptr), -1);
}

TEST(TableWriter, OpenNames) {
  std::FILE* tmp = std::tmpfile();
  struct Case {
    std::FILE* stream;
    const char* name;
    std::FILE* file;
    const char* file_name;
  };
  // Without a stream, an empty name means standard output but a null name means no output at all.
  // A given name takes precedence over the one derived from the stream.
  const Case cases[] = {
      {stdout, nullptr, stdout, "<stdout>"},
      {stderr, nullptr, stderr, "<stderr>"},
      {tmp, nullptr, tmp, "<unknown>"},
      {tmp, "out", tmp, "out"},
      {nullptr, "", stdout, "<stdout>"},
      {nullptr, nullptr, nullptr, "<null>"},
  };
  for (const auto& c : cases) {
    WriterPtr w(twr_create());
    ASSERT_EQ(twr_open(w.get(), c.stream, c.name), 0);
    EXPECT_EQ(w->file, c.file);
    EXPECT_STREQ(w->file_name, c.file_name);
    (void)twr_delete(w.release(), 0);  // leaves the stream open
  }
  EXPECT_EQ(std::fclose(tmp), 0);
}

TEST(TableWriter, PadWritesFieldSeparators) {
  struct Case {
    int n;
    std::string want;
  };
  const Case cases[] = {{0, ""}, {1, ";"}, {4, ";;;;"}, {-2, ""}};
  for (const auto& c : cases) {
    WriterPtr w(twr_create());
    std::FILE* f = std::tmpfile();
    ASSERT_EQ(twr_open(w.get(), f, nullptr), 0);
    // The blank differs from the field separator, so padding with the wrong one of the two would
    // show.
    twr_chars(w.get(), 0, ';', '_', 0);
    twr_pad(w.get(), c.n);
    EXPECT_EQ(contents(f), c.want) << c.n;
  }
  // Without output nothing is written and nothing fails.
  WriterPtr w(twr_create());
  ASSERT_EQ(twr_open(w.get(), nullptr, nullptr), 0);
  twr_pad(w.get(), 3);
  EXPECT_EQ(twr_close(w.get()), 0);
}

TEST(TableWriter, FileByNameAndErrors) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / "nsens_tabwrite_test.txt";
  const std::string name = path.string();
  WriterPtr w(twr_create());
  ASSERT_EQ(twr_open(w.get(), nullptr, name.c_str()), 0);
  // The pointers are compared: the writer keeps the caller's name, which has to outlive its use.
  EXPECT_EQ(w->file_name, name.c_str());
  twr_xchars(w.get(), nullptr, "\\t", nullptr, nullptr);
  twr_pad(w.get(), 2);
  EXPECT_EQ(twr_close(w.get()), 0);
  EXPECT_EQ(w->file, nullptr);
  // Closing again without an open file is allowed and reports success.
  EXPECT_EQ(twr_close(w.get()), 0);
  {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(contents(f), "\t\t");
    std::fclose(f);
  }
  fs::remove(path);

  const char* missing = "/nonexistent/nsens/out";
  EXPECT_EQ(twr_open(w.get(), nullptr, missing), ERR_FILE_OPEN);
  EXPECT_EQ(w->file_name, missing);

  // A full device fails when the written bytes reach it.
  ASSERT_EQ(twr_open(w.get(), nullptr, "/dev/full"), 0);
  twr_pad(w.get(), 10);
  EXPECT_NE(twr_close(w.get()), 0);
  ASSERT_EQ(twr_open(w.get(), nullptr, "/dev/full"), 0);
  twr_pad(w.get(), 10);
  EXPECT_NE(twr_delete(w.release(), 1), 0);
}

TEST(TableWriter, StandardStreamsAreOnlyFlushed) {
  WriterPtr w(twr_create());
  ASSERT_EQ(twr_open(w.get(), stderr, nullptr), 0);
  EXPECT_EQ(twr_close(w.get()), 0);
  // The writer lets go of the stream although it remains open for the rest of the program.
  EXPECT_EQ(w->file, nullptr);
  // Closing the stream would have closed its descriptor.
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
}

}  // namespace
