/*
 * Checks a table reader that splits input into fields and records by a table of class bits, one
 * entry per byte value. Most tests put a reader on a given text, set its classes before the first
 * read, collect the reads with read_all and compare them with a hand-written list. Others look
 * directly at the reader's state after creating, opening, closing or failing. The last test needs
 * no lists: it runs seeded random texts through both the reader and reference_split, a plain
 * second implementation that works from the same class table, and compares every read.
 */
#include "io/tabread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/errors.h"
#include "io/reader_support.h"

namespace {

using readtest::failing_stream;
using readtest::FailingSource;
using readtest::ReaderPtr;
using readtest::stream_of;

// What one trd_read left behind.
struct Read {
  std::string field;
  // 0 when a field separator ended the field, 1 when the record ended, -1 at the end of input, -2
  // after a read error. A last field without a newline still gives 1; the -1 comes with the read
  // after it.
  int result;
  // Already moved on if the field ended its record: in "a b,c\n" the fields a and b carry record
  // 1, but c carries 2.
  std::size_t record;
  std::size_t field_number;
  // The separator byte as an unsigned value, so the byte 0xff gives 255 and stays distinct from
  // the -1 of the end of input. When blanks and a comma separate together, it is the comma.
  int last_char;
  bool operator==(const Read&) const = default;
};

// GoogleTest uses this operator to print reads that differ; without it a failure would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << "{\"" << r.field << "\", " << r.result << ", rec " << r.record
            << ", fld " << r.field_number << ", last " << r.last_char << "}";
}

// Class texts for trd_allchs; null keeps the default.
struct Classes {
  // An empty text is not the same as null: it clears the class, so with empty comment_chars the
  // line "#a" is an ordinary field. The texts may hold escapes, which the reader decodes, so "\\t"
  // in the source names a tab.
  const char* record_seps = nullptr;
  const char* field_seps = nullptr;
  const char* blanks = nullptr;
  const char* null_chars = nullptr;
  const char* comment_chars = nullptr;
};

ReaderPtr reader_on(const std::string& text, const Classes& c = {}) {
  ReaderPtr trd = readtest::reader_on(text);
  // The classes must be in place before the first read, because they decide how the very first
  // byte is taken, for instance whether it starts a comment.
  trd_allchs(trd.get(), c.record_seps, c.field_seps, c.blanks, c.null_chars,
             c.comment_chars);
  return trd;
}

Read read_one(TableReader* trd) {
  int r = trd_read(trd);
  // These two checks run on each read made through this helper: the field is terminated right at
  // its stated length, and the returned result is also kept in the reader. They are EXPECTs
  // because an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(trd->field_length, std::strlen(trd->field));
  EXPECT_EQ(r, trd->last_result);
  return {std::string(trd->field, trd->field_length), r, trd->record,
          trd->field_number, trd->last_char};
}

// Every read up to and including the first negative result.
std::vector<Read> read_all(TableReader* trd) {
  std::vector<Read> reads;
  // The negative result is stored before the loop ends, so the expected lists must close with it.
  // The limit stops a reader that would go on returning fields forever.
  do reads.push_back(read_one(trd));
  while (reads.back().result >= 0 && reads.size() < 100000);
  return reads;
}

struct ReadCase {
  const char* name;
  std::string text;
  Classes classes;
  std::vector<Read> reads;
};

TEST(TableReader, ReadsFieldsAndRecords) {
  // Two rows differ by a single blank. After "a," the input ends with no further field, so the
  // next read gives -1 as field 2 of record 1. After "a, " the blank counts as the start of a
  // field, so an empty field ends the record with 1 and the -1 follows in record 2. Literals such
  // as "a\xe9" "b\n" are split because a hex escape takes in every hex digit after it, and b is
  // one.
  const ReadCase cases[] = {
      {"blanks and commas",
       "a b,c\n1  2 ,3\n",
       {},
       {{"a", 0, 1, 1, ' '},
        {"b", 0, 1, 2, ','},
        {"c", 1, 2, 3, '\n'},
        {"1", 0, 2, 1, ' '},
        {"2", 0, 2, 2, ','},
        {"3", 1, 3, 3, '\n'},
        {"", -1, 3, 1, -1}}},
      {"comment line skipped and counted",
       "#c d\nx\n",
       {},
       {{"x", 1, 3, 1, '\n'}, {"", -1, 3, 1, -1}}},
      {"comment after blanks is a field",
       "  #x\n",
       {},
       {{"#x", 1, 2, 1, '\n'}, {"", -1, 2, 1, -1}}},
      {"comment inside a record is a field",
       "a #b\n",
       {},
       {{"a", 0, 1, 1, ' '}, {"#b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"comments and an empty line",
       "#\n#x\n\na\n",
       {},
       {{"", 1, 4, 1, '\n'}, {"a", 1, 5, 1, '\n'}, {"", -1, 5, 1, -1}}},
      {"comment at the end without newline",
       "a\n#c",
       {},
       {{"a", 1, 2, 1, '\n'}, {"", -1, 2, 1, -1}}},
      {"carriage return before newline",
       "a,b\r\nc\r\n",
       {},
       {{"a", 0, 1, 1, ','},
        {"b", 1, 2, 2, '\n'},
        {"c", 1, 3, 1, '\n'},
        {"", -1, 3, 1, -1}}},
      {"interior blank that separates nothing stays",
       "a\rb\n",
       {},
       {{"a\rb", 1, 2, 1, '\n'}, {"", -1, 2, 1, -1}}},
      {"empty line", "\n", {}, {{"", 1, 2, 1, '\n'}, {"", -1, 2, 1, -1}}},
      {"line of blanks",
       " \t \n",
       {},
       {{"", 1, 2, 1, '\n'}, {"", -1, 2, 1, -1}}},
      {"empty input", "", {}, {{"", -1, 1, 1, -1}}},
      {"null-value fields",
       "?,*,??,a?, ?* \n",
       {},
       {{"", 0, 1, 1, ','},
        {"", 0, 1, 2, ','},
        {"", 0, 1, 3, ','},
        {"a?", 0, 1, 4, ','},
        {"", 1, 2, 5, '\n'},
        {"", -1, 2, 1, -1}}},
      {"last field without newline",
       "x\nlast",
       {},
       {{"x", 1, 2, 1, '\n'}, {"last", 1, 3, 1, -1}, {"", -1, 3, 1, -1}}},
      {"empty field between commas",
       "a,,b\n",
       {},
       {{"a", 0, 1, 1, ','},
        {"", 0, 1, 2, ','},
        {"b", 1, 2, 3, '\n'},
        {"", -1, 2, 1, -1}}},
      {"blank before comma",
       "a ,b\n",
       {},
       {{"a", 0, 1, 1, ','}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"two blanks",
       "a  b\n",
       {},
       {{"a", 0, 1, 1, ' '}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"blank after comma",
       "a, b\n",
       {},
       {{"a", 0, 1, 1, ','}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"blanks before newline make no field",
       "a \t\nb\n",
       {},
       {{"a", 1, 2, 1, '\n'}, {"b", 1, 3, 1, '\n'}, {"", -1, 3, 1, -1}}},
      {"comma before newline ends with an empty field",
       "a,\n",
       {},
       {{"a", 0, 1, 1, ','}, {"", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"comma before the end of input",
       "a,",
       {},
       {{"a", 0, 1, 1, ','}, {"", -1, 1, 2, -1}}},
      {"comma and blank before the end of input",
       "a, ",
       {},
       {{"a", 0, 1, 1, ','}, {"", 1, 2, 2, -1}, {"", -1, 2, 1, -1}}},
      {"blank before the end of input",
       "a ",
       {},
       {{"a", 1, 2, 1, -1}, {"", -1, 2, 1, -1}}},
      {"empty comment class",
       "#a\n",
       {.comment_chars = ""},
       {{"#a", 1, 2, 1, '\n'}, {"", -1, 2, 1, -1}}},
      {"empty null class",
       "?\n",
       {.null_chars = ""},
       {{"?", 1, 2, 1, '\n'}, {"", -1, 2, 1, -1}}},
      {"escaped tab as the only field separator",
       "a b\tc,d\n",
       {.field_seps = "\\t"},
       {{"a b", 0, 1, 1, '\t'}, {"c,d", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"plain high byte as field separator",
       "a\xe9"
       "b\n",
       {.field_seps = "\xe9"},
       {{"a", 0, 1, 1, 0xe9}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"escaped high byte as record separator",
       "a\xff"
       "b",
       {.record_seps = "\\xff"},
       {{"a", 1, 2, 1, 0xff}, {"b", 1, 3, 1, -1}, {"", -1, 3, 1, -1}}},
      // ';' separates both fields and records: it acts as a field separator.
      {"field-and-record separator after a field",
       "a;b\n",
       {.record_seps = "\n;", .field_seps = " ;"},
       {{"a", 0, 1, 1, ';'}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"field-and-record separator as an empty field",
       ";b\n",
       {.record_seps = "\n;", .field_seps = " ;"},
       {{"", 0, 1, 1, ';'}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"field-and-record separator after blanks",
       "a  ;b\n",
       {.record_seps = "\n;", .field_seps = " ;"},
       {{"a", 0, 1, 1, ';'}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"comment line ends at any record separator",
       "#x;a\n",
       {.record_seps = "\n;", .field_seps = " ;"},
       {{"a", 1, 3, 1, '\n'}, {"", -1, 3, 1, -1}}},
      {"comment character that is a record separator",
       "\n\na\n\n",
       {.comment_chars = "\\n"},
       {{"a", 1, 4, 1, '\n'}, {"", -1, 5, 1, -1}}},
      {"blank separators merge only with blanks",
       "a\t \t,\t\n",
       {},
       {{"a", 0, 1, 1, ','}, {"", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"newline as a blank joins records",
       "a\n\nb",
       {.record_seps = "", .blanks = "\\n"},
       {{"a\n\nb", 1, 2, 1, -1}, {"", -1, 2, 1, -1}}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh reader, so classes set for one row cannot leak into the next.
    ReaderPtr trd = reader_on(c.text, c.classes);
    EXPECT_EQ(read_all(trd.get()), c.reads) << c.name;
  }
}

// CSV mode with the classes --csv sets (records by newlines, fields by
// commas, blanks " \t\r"), and null texts.
TEST(TableReader, CsvQuotesBlankRecordsAndNullTexts) {
  struct CsvCase {
    const char* name;
    std::string text;
    // Comma-separated texts that make a field null when they match it whole: "NA,?" empties NA and
    // ?, but leaves NAN and the quoted "NA" alone.
    const char* nulls;
    std::vector<Read> reads;
  };
  // Records are counted by separators outside quotes. In the skipping case three blank records
  // come first, so a stands in record 4 and leaves the counter at 5; one more blank record and the
  // end of b bring it to 7, the last blank one to 8. A newline inside quotes adds nothing:
  // "two\nlines" is still in record 2 when its comma is reached.
  const CsvCase cases[] = {
      {"quoted fields hold separators, newlines and doubled quotes",
       "\"a,b\",\"say \"\"hi\"\"\"\n\"two\nlines\",x\n",
       nullptr,
       {{"a,b", 0, 1, 1, ','},
        {"say \"hi\"", 1, 2, 2, '\n'},
        {"two\nlines", 0, 2, 1, ','},
        {"x", 1, 3, 2, '\n'},
        {"", -1, 3, 1, -1}}},
      {"blanks inside quotes stay, around them go",
       " \" a \" ,b\r\n",
       nullptr,
       {{" a ", 0, 1, 1, ','}, {"b", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"empty and blank records are skipped and counted",
       "\n\r\n  \na\n\nb\n\n",
       nullptr,
       {{"a", 1, 5, 1, '\n'}, {"b", 1, 7, 1, '\n'}, {"", -1, 8, 1, -1}}},
      {"an empty quoted field; text after the closing quote joins it",
       "\"\",\"ab\"cd\n",
       nullptr,
       {{"", 0, 1, 1, ','}, {"abcd", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
      {"an unterminated quote runs to the end of the input",
       "\"ab\ncd",
       nullptr,
       {{"ab\ncd", 1, 2, 1, -1}, {"", -1, 2, 1, -1}}},
      {"null texts empty unquoted fields only",
       "NA,\"NA\",?,NAN,x\n",
       "NA,?",
       {{"", 0, 1, 1, ','},
        {"NA", 0, 1, 2, ','},
        {"", 0, 1, 3, ','},
        {"NAN", 0, 1, 4, ','},
        {"x", 1, 2, 5, '\n'},
        {"", -1, 2, 1, -1}}},
      {"a quote inside an unquoted field is a character",
       "a\"b,c\n",
       nullptr,
       {{"a\"b", 0, 1, 1, ','}, {"c", 1, 2, 2, '\n'}, {"", -1, 2, 1, -1}}},
  };
  for (const auto& c : cases) {
    // The empty null_chars takes the null class away from '?' and '*', so that a field can be
    // emptied only by the texts given to trd_nulls.
    ReaderPtr trd = reader_on(c.text, {.record_seps = "\\n",
                                       .field_seps = ",",
                                       .blanks = " \\t\\r",
                                       .null_chars = ""});
    trd_csv(trd.get(), 1);
    trd_nulls(trd.get(), c.nulls);
    EXPECT_EQ(read_all(trd.get()), c.reads) << c.name;
  }
  // An empty text names the empty unquoted field, wherever it stands.
  for (const char* nulls : {"", ",NA", "NA,,?", "NA,"}) {
    ReaderPtr trd = reader_on(",1,,\"\", \n  ,", {.record_seps = "\\n",
                                                  .field_seps = ",",
                                                  .blanks = " \\t\\r",
                                                  .null_chars = ""});
    trd_csv(trd.get(), 1);
    trd_nulls(trd.get(), nulls);
    std::vector<int> marks;
    int r;
    do {
      r = trd_read(trd.get());
      // A null field and a quoted empty one both read as "", so the flag is what tells them apart.
      marks.push_back(trd->field_null);
    } while (r >= 0);
    // The marks in order: empty, 1, empty, the quoted "", the blank that ends the record, the
    // blanks before the last comma, the empty field after that comma, and the end of input. In CSV
    // mode a trailing comma thus yields one more field, while without it "a," goes straight to the
    // end.
    EXPECT_EQ(marks, (std::vector<int>{1, 0, 1, 0, 1, 1, 1, 0})) << nulls;
  }
  // Without CSV mode a quote is an ordinary character and empty lines are
  // empty records.
  ReaderPtr plain = reader_on("\"a,b\"\n\n", {.null_chars = ""});
  EXPECT_EQ(read_all(plain.get()), (std::vector<Read>{{"\"a", 0, 1, 1, ','},
                                                      {"b\"", 1, 2, 2, '\n'},
                                                      {"", 1, 3, 1, '\n'},
                                                      {"", -1, 3, 1, -1}}));
}

TEST(TableReader, ByteOrderMarkAtTheStartIsSkipped) {
  const std::string bom = "\xef\xbb\xbf";
  ReaderPtr trd = reader_on(bom + "a " + bom + "\n");
  // The same three bytes in the second field are data and must come back unchanged.
  EXPECT_EQ(read_all(trd.get()), (std::vector<Read>{{"a", 0, 1, 1, ' '},
                                                    {bom, 1, 2, 2, '\n'},
                                                    {"", -1, 2, 1, -1}}));
  ReaderPtr only = reader_on(bom);
  EXPECT_EQ(read_all(only.get()), (std::vector<Read>{{"", -1, 1, 1, -1}}));
  // Two of the three bytes are no mark. The reader has to look at them to find that out and must
  // still deliver them as the field.
  ReaderPtr part = reader_on("\xef\xbb");
  EXPECT_EQ(read_all(part.get()),
            (std::vector<Read>{{"\xef\xbb", 1, 2, 1, -1}, {"", -1, 2, 1, -1}}));
}

TEST(TableReader, EndOfInputRepeats) {
  ReaderPtr trd = reader_on("a");
  EXPECT_EQ(trd_read(trd.get()), DELIM_RECORD);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(trd_read(trd.get()), DELIM_EOF);
    EXPECT_EQ(trd->last_char, -1);
    // Reading a without a newline ended record 1 and moved the counter to 2; the repeated reads at
    // the end must not move it again.
    EXPECT_EQ(trd->record, 2u);
  }
}

// The position names the field read last: a field that ended its record
// counts in that record, comment lines and blank separators count as read.
TEST(TableReader, PositionOfTheFieldReadLast) {
  ReaderPtr trd = readtest::reader_on("a, b\n# note\n\nc  d \ne", "data.tab");
  const std::string expected[] = {
      "data.tab:1(1): ", "data.tab:1(2): ", "data.tab:3(1): ",
      "data.tab:4(1): ", "data.tab:4(2): ", "data.tab:5(1): ",
      "data.tab:6(1): ",  // the end of the input, after the last record
  };
  for (const std::string& where : expected) {
    (void)trd_read(trd.get());
    char buffer[64];
    EXPECT_EQ(trd_where(trd.get(), buffer, sizeof buffer), where.size());
    EXPECT_EQ(buffer, where);
  }
  // Cut to the buffer as snprintf cuts, the whole length returned; a
  // reader without a name writes none.
  char small[8];
  // "data.tab:6(1): " has 15 characters, of which 7 and the terminator fit into the buffer. With a
  // null buffer of size 0 the call merely measures.
  EXPECT_EQ(trd_where(trd.get(), small, sizeof small), 15u);
  EXPECT_STREQ(small, "data.ta");
  EXPECT_EQ(trd_where(trd.get(), nullptr, 0), 15u);
  ReaderPtr unnamed(trd_create());
  char buffer[16];
  // No field has been read yet, so the field number is 0 while the record number starts at 1.
  EXPECT_EQ(trd_where(unnamed.get(), buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, ":1(0): ");
  const TablePosition pos = trd_position(trd.get());
  EXPECT_EQ(pos.record, 6u);
  EXPECT_EQ(pos.field, 1u);
}

TEST(TableReader, CreateDefaults) {
  ReaderPtr trd(trd_create());
  ASSERT_TRUE(trd);
  EXPECT_EQ(trd->file, nullptr);
  EXPECT_EQ(trd->last_char, -1);
  EXPECT_EQ(trd->last_result, -1);
  EXPECT_EQ(trd->field_length, 0u);
  EXPECT_EQ(trd->record, 1u);
  EXPECT_EQ(trd->field_number, 0u);
  EXPECT_STREQ(trd->field, "");
  // Equal pointers mean an empty buffer, so the first read has to fetch input.
  EXPECT_EQ(trd->read_pos, trd->read_end);
  // All 256 entries are compared, so a stray bit on any other byte is found too. '\r' is a blank
  // but no separator, which is why it vanishes before a newline but stays inside "a\rb".
  for (int c = 0; c < 256; ++c) {
    int32_t want = 0;
    if (c == '\n') want = CC_RECORD_SEP;
    if (c == ' ' || c == '\t') want = CC_FIELD_SEP | CC_BLANK;
    if (c == ',') want = CC_FIELD_SEP;
    if (c == '\r') want = CC_BLANK;
    if (c == '?' || c == '*') want = CC_NULL;
    if (c == '#') want = CC_COMMENT;
    EXPECT_EQ(trd->classes[c], want) << c;
  }
  // Without input a read finds the end at once.
  EXPECT_EQ(trd_read(trd.get()), DELIM_EOF);
  EXPECT_EQ(trd_close(trd.get()), 0);
}

TEST(TableReader, ClassSettings) {
  struct Case {
    const char* name;
    int type;
    const char* chars;
    // The class bits expected for these four characters after the call.
    int32_t comma, semicolon, space, tab;
  };
  constexpr int32_t kFB = CC_FIELD_SEP | CC_BLANK;
  // Without CC_ADD the named bits are first taken from every character and then given to the
  // listed ones; bits not named stay. Replacing the field separators by ";" therefore leaves the
  // comma with 0, while space and tab keep CC_BLANK.
  const Case cases[] = {
      {"replace", CC_FIELD_SEP, ";", 0, CC_FIELD_SEP, CC_BLANK, CC_BLANK},
      {"add", CC_FIELD_SEP | CC_ADD, ";", CC_FIELD_SEP, CC_FIELD_SEP, kFB, kFB},
      {"two bits", CC_FIELD_SEP | CC_NULL, ";\\t", 0, CC_FIELD_SEP | CC_NULL,
       CC_BLANK, kFB | CC_NULL},
      {"null text does nothing", CC_FIELD_SEP, nullptr, CC_FIELD_SEP, 0, kFB,
       kFB},
      {"empty text clears", CC_BLANK, "", CC_FIELD_SEP, 0, CC_FIELD_SEP,
       CC_FIELD_SEP},
  };
  for (const auto& c : cases) {
    ReaderPtr trd(trd_create());
    trd_chars(trd.get(), c.type, c.chars);
    EXPECT_EQ(trd->classes[','], c.comma) << c.name;
    EXPECT_EQ(trd->classes[';'], c.semicolon) << c.name;
    EXPECT_EQ(trd->classes[' '], c.space) << c.name;
    EXPECT_EQ(trd->classes['\t'], c.tab) << c.name;
    EXPECT_EQ(trd->classes['\n'], CC_RECORD_SEP) << c.name;
  }
}

TEST(TableReader, AllClassesInOrder) {
  ReaderPtr trd(trd_create());
  // Later classes are set after earlier ones are cleared: '\0' (from "\0")
  // and the byte 200 end up with several bits.
  trd_allchs(trd.get(), "\\0", "\\0\xc8", "\xc8", nullptr, "");
  EXPECT_EQ(trd->classes[0], CC_RECORD_SEP | CC_FIELD_SEP);
  EXPECT_EQ(trd->classes[200], CC_FIELD_SEP | CC_BLANK);
  EXPECT_EQ(trd->classes['\n'], 0);
  EXPECT_EQ(trd->classes[' '], 0);
  EXPECT_EQ(trd->classes['?'], CC_NULL);
  EXPECT_EQ(trd->classes['#'], 0);
}

TEST(TableReader, OverlongFieldIsCut) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t length;  // of the first field
    int result;
    // Expected field_cut: 1 if a character other than a trailing blank was lost. Two '\r' after
    // 1024 characters leave it 0, but "\rz" sets it, because the z makes the '\r' an interior
    // blank.
    int cut;
  };
  const std::string k1024(1024, 'x');
  // '\r' serves as the blank here because by default it separates nothing; a space would simply
  // have ended the field. The 70000 characters are more than one buffer holds, so the rest of that
  // field is skipped across a refill.
  const Case cases[] = {
      {"exactly 1024", k1024 + ",y\n", 1024, 0, 0},
      {"1025 before a comma", k1024 + "x,y\n", 1024, 0, 1},
      {"far longer", k1024 + std::string(70000, 'z') + ",y\n", 1024, 0, 1},
      {"only trailing blanks lost", k1024 + "\r\r,y\n", 1024, 0, 0},
      {"interior blank then more", k1024 + "\rz,y\n", 1024, 0, 1},
      {"cut at the end of input", k1024 + "zz", 1024, 1, 1},
  };
  for (const auto& c : cases) {
    ReaderPtr trd = reader_on(c.text);
    Read r = read_one(trd.get());
    EXPECT_EQ(r.field, k1024) << c.name;
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(trd->field_cut, c.cut) << c.name;
    if (c.result == 0) {
      // Finding y as field 2 shows that the whole overlong field was consumed and its tail was not
      // handed out as another field. The flag belongs to one field and is 0 again here.
      EXPECT_EQ(read_one(trd.get()), (Read{"y", 1, 2, 2, '\n'})) << c.name;
      EXPECT_EQ(trd->field_cut, 0) << c.name;
    }
  }
}

TEST(TableReader, OpenNamesAndResets) {
  ReaderPtr trd(trd_create());
  std::FILE* f = stream_of("a b\n");
  ASSERT_EQ(trd_open(trd.get(), f, nullptr), 0);
  EXPECT_STREQ(trd->file_name, "<unknown>");
  // With the comma as the sole field separator, the space is just a blank inside the field. "c d"
  // coming back whole after the reopening is the proof that the classes were kept.
  trd_chars(trd.get(), CC_FIELD_SEP, ",");
  EXPECT_EQ(read_one(trd.get()), (Read{"a b", 1, 2, 1, '\n'}));
  EXPECT_EQ(trd_close(trd.get()), 0);
  EXPECT_EQ(trd->file, nullptr);

  // Reopening resets the reading state and keeps the classes.
  std::FILE* g = stream_of("c d,e");
  ASSERT_EQ(trd_open(trd.get(), g, "data"), 0);
  EXPECT_STREQ(trd->file_name, "data");
  EXPECT_EQ(trd->record, 1u);
  EXPECT_EQ(trd->field_number, 0u);
  EXPECT_EQ(trd->last_result, -1);
  EXPECT_EQ(trd->last_char, -1);
  EXPECT_EQ(trd->field_length, 0u);
  EXPECT_EQ(read_one(trd.get()), (Read{"c d", 0, 1, 1, ','}));

  // Opening another input leaves the previous one open.
  ASSERT_EQ(trd_open(trd.get(), stdin, nullptr), 0);
  EXPECT_EQ(std::fclose(g), 0);
  EXPECT_STREQ(trd->file_name, "<stdin>");
  EXPECT_EQ(trd->field_number, 0u);
  EXPECT_EQ(trd_close(trd.get()), 0);  // standard input stays open
  ASSERT_EQ(trd_open(trd.get(), nullptr, ""), 0);
  EXPECT_EQ(trd->file, stdin);
  EXPECT_STREQ(trd->file_name, "<stdin>");
  // Neither stream nor name selects standard input, just as an empty name does.
  ASSERT_EQ(trd_open(trd.get(), nullptr, nullptr), 0);
  EXPECT_EQ(trd->file, stdin);
  EXPECT_EQ(trd_close(trd.get()), 0);
}

TEST(TableReader, OpenFileByName) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / "nsens_tabread_test.txt";
  {
    // Binary mode writes "\r\n" as it stands on every platform.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("1 2\r\n", f);
    std::fclose(f);
  }
  ReaderPtr trd(trd_create());
  std::string name = path.string();
  ASSERT_EQ(trd_open(trd.get(), nullptr, name.c_str()), 0);
  // This compares pointers, not texts: the reader keeps the caller's pointer, so the string must
  // live as long as the name is used.
  EXPECT_EQ(trd->file_name, name.c_str());
  EXPECT_EQ(read_all(trd.get()), (std::vector<Read>{{"1", 0, 1, 1, ' '},
                                                    {"2", 1, 2, 2, '\n'},
                                                    {"", -1, 2, 1, -1}}));
  EXPECT_EQ(trd_close(trd.get()), 0);
  fs::remove(path);

  const char* missing = "/nonexistent/nsens/table";
  EXPECT_EQ(trd_open(trd.get(), nullptr, missing), ERR_FILE_OPEN);
  // The name is kept after a failed open, so a message can still say which file it was, while the
  // stream is null.
  EXPECT_EQ(trd->file_name, missing);
  EXPECT_EQ(trd->file, nullptr);
}

TEST(TableReader, ReadErrors) {
  // The error comes once the text is used up. "bc" is still delivered, with -2 also as its last
  // character, and the record counter stays at 1 because nothing ended the record. A finished
  // comment line has been counted, so the error after it is in record 2.
  const ReadCase cases[] = {
      {"before any field", "", {}, {{"", -2, 1, 1, -1}}},
      {"inside a field",
       "a,bc",
       {},
       {{"a", 0, 1, 1, ','}, {"bc", -2, 1, 2, -2}}},
      {"inside a comment", "#abc", {}, {{"", -2, 1, 1, -1}}},
      {"after a comment", "#abc\n", {}, {{"", -2, 2, 1, -1}}},
      {"in leading blanks", "  ", {}, {{"", -2, 1, 1, -1}}},
      {"in blanks after a field", "a  ", {}, {{"a", -2, 1, 1, ' '}}},
  };
  for (const auto& c : cases) {
    // The stream holds a pointer to src. Declared before the reader, src is destroyed after it and
    // outlives any use by the stream.
    FailingSource src{c.text};
    ReaderPtr trd(trd_create());
    ASSERT_EQ(trd_open(trd.get(), failing_stream(&src), "bad"), 0);
    EXPECT_EQ(read_all(trd.get()), c.reads) << c.name;
    EXPECT_NE(trd_close(trd.get()), 0) << c.name;
  }
}

TEST(TableReader, DirectoryGivesReadErrorAndDeleteReportsIt) {
  ReaderPtr trd(trd_create());
  const std::string dir = std::filesystem::temp_directory_path().string();
  // On Linux a directory can be opened for reading, and the failure shows up at the first read.
  ASSERT_EQ(trd_open(trd.get(), nullptr, dir.c_str()), 0);
  EXPECT_EQ(read_one(trd.get()), (Read{"", DELIM_ERROR, 1, 1, -1}));
  // trd_delete frees the reader, so the smart pointer has to give it up first to avoid a second
  // deletion.
  EXPECT_NE(trd_delete(trd.release(), 1), 0);

  TableReader* plain = trd_create();
  ASSERT_EQ(trd_open(plain, stream_of("a"), nullptr), 0);
  EXPECT_EQ(trd_read(plain), DELIM_RECORD);
  EXPECT_EQ(trd_delete(plain, 1), 0);
}

// Reference: the reading rules applied to a whole text held in memory,
// one character at a time.
std::vector<Read> reference_split(const std::string& text,
                                  const std::array<int32_t, 256>& k) {
  std::vector<Read> out;
  std::size_t pos = 0, record = 1, number = 0;
  // prev is the result of the read before. Any value but 0 means that a new record starts, so -1
  // makes the first read begin one.
  int last = -1, prev = -1;
  auto get = [&]() -> int {
    return pos < text.size() ? static_cast<unsigned char>(text[pos++]) : -1;
  };
  // The test for c >= 0 keeps the -1 of the end of input from indexing in front of the table.
  auto is = [&](int c, int32_t bit) { return c >= 0 && (k[c] & bit); };
  std::string nulls;
  for (int b = 1; b < 256; ++b)
    if (k[b] & CC_NULL) nulls += static_cast<char>(b);
  for (;;) {
    number = prev != 0 ? 1 : number + 1;
    std::string field;
    int result = -99;
    int c = get();
    // Comments are recognised at the start of a record and before blanks are skipped, which is why
    // "a #b" and "  #x" both yield a field.
    if (prev != 0) {
      while (is(c, CC_COMMENT)) {
        // A comment character that is itself a record separator is already the end of its line.
        // With '\n' in both classes, "\n\na" passes two records without skipping any text.
        if (!is(c, CC_RECORD_SEP)) {
          do c = get();
          while (c >= 0 && !is(c, CC_RECORD_SEP));
          // A comment cut off by the end of input is not counted as a record: "a\n#c" ends in
          // record 2.
          if (c < 0) break;
        }
        ++record;
        c = get();
      }
    }
    // Remembered for the end of input, where blanks make an empty last field and their absence
    // means there is no field left.
    bool blank_start = is(c, CC_BLANK);
    while (is(c, CC_BLANK)) c = get();
    if (c < 0) {
      last = -1;
      if (blank_start) {
        ++record;
        result = 1;
      } else {
        result = -1;
      }
    } else if (is(c, CC_FIELD_SEP | CC_RECORD_SEP)) {
      last = c;
      // For a character in both classes the field separator wins, so no record ends there.
      result = is(c, CC_FIELD_SEP) ? 0 : 1;
      if (result == 1) ++record;
    } else {
      while (c >= 0 && !is(c, CC_FIELD_SEP | CC_RECORD_SEP)) {
        field += static_cast<char>(c);
        c = get();
      }
      // Cutting comes before trimming. With 1023 x, a '\r' and a z, the cut drops the z and the
      // trim then removes the '\r', leaving 1023 characters; in the other order the '\r' would
      // stay.
      if (field.size() > kTrdFieldMax) field.resize(kTrdFieldMax);
      while (!field.empty() &&
             is(static_cast<unsigned char>(field.back()), CC_BLANK))
        field.pop_back();
      if (field.find_first_not_of(nulls) == std::string::npos) field.clear();
      last = c;
      result = is(c, CC_FIELD_SEP) ? 0 : 1;
      if (result == 1) ++record;
      // A blank separator may be followed by the real one. The blanks are read ahead so that "a
      // ,b" has one separator and no empty field between a and b.
      if (result == 0 && is(c, CC_BLANK)) {
        int d = get();
        while (is(d, CC_BLANK)) {
          last = d;
          d = get();
        }
        if (d < 0) {
          last = -1;
          ++record;
          result = 1;
        } else if (is(d, CC_FIELD_SEP)) {
          last = d;
        } else if (is(d, CC_RECORD_SEP)) {
          last = d;
          ++record;
          result = 1;
        } else {
          // The character read ahead belongs to the next field, so it is given back: in "a  b" the
          // next read must start at b.
          --pos;
        }
      }
    }
    prev = result;
    out.push_back({field, result, record, number, last});
    if (result < 0) return out;
  }
}

// Texts made of the characters that matter, behind a filler of plain
// records that puts them around the 65536-byte boundary of the buffer.
TEST(TableReader, MatchesReferenceOnRandomTexts) {
  // The second set puts ';' into the record, field and comment classes at once, the third makes
  // the newline both record separator and comment character, so the order in which classes are
  // tested matters.
  const Classes configs[] = {
      {},
      {.record_seps = "\\n;",
       .field_seps = " ;,",
       .blanks = " \\r",
       .comment_chars = "#;"},
      {.field_seps = "\\t", .null_chars = "", .comment_chars = "\\n"},
  };
  const char alphabet[] = "ab?*#;,  \t\r\n\n\xe9";
  std::mt19937 gen(7);
  // The size of the array includes the terminator, so the last index to draw is the size less 2.
  // Space and newline are listed twice in the alphabet and come up twice as often.
  std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2), len(0, 300),
      shift(0, 1200), longrun(0, 9);
  for (int round = 0; round < 50; ++round) {
    std::string text;
    // The filler ends 0 to 1200 bytes before the buffer does, so the random part starts shortly
    // before the boundary and often runs across it.
    const std::size_t filler =
        kTrdReadSize - static_cast<std::size_t>(shift(gen));
    const std::string line = std::string(60, 'f') + " 67\n";
    while (text.size() + line.size() <= filler) text += line;
    // Fills the gap that is too short for another 64-byte line, so that the text is exactly filler
    // bytes long.
    text.append(filler - text.size(), 'f');
    const int n = len(gen);
    for (int i = 0; i < n; ++i) {
      // About one piece in ten is a run of up to 1200 equal characters, enough to exceed the field
      // limit of 1024.
      if (longrun(gen) == 0)
        text.append(static_cast<std::size_t>(shift(gen)), "ab\t#"[i % 4]);
      else
        text += alphabet[pick(gen)];
    }
    // A whole buffer of blanks at the end forces the skipping of blanks to continue over a refill.
    if (round % 5 == 0) text.append(kTrdReadSize, ' ');
    for (const auto& cfg : configs) {
      ReaderPtr trd = reader_on(text, cfg);
      std::vector<Read> got = read_all(trd.get());
      // The reference takes the reader's own class table, so the comparison covers the splitting
      // and not the decoding of the class texts.
      std::vector<Read> want = reference_split(text, trd->classes);
      // Sizes must agree first, because the loop indexes both lists with the same counter.
      ASSERT_EQ(got.size(), want.size()) << "round " << round;
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "round " << round << " read " << i;
    }
  }
}

}  // namespace
