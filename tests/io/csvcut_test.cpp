// CSV record starts against the table reader itself: over random tables of
// quotes, separators, blanks, comments and carriage returns, under several
// sets of classes, the last cut of every prefix is a place where a fresh
// reader goes on exactly as the reader of the whole table does, it is no
// earlier than any record end the reader reaches in the prefix, and the
// scan in pieces, with its jumps from quote to quote, agrees with the states
// followed one byte at a time, as do a range's transition function (every
// starting state at once) and the first record start from a given state.
#include "io/csvcut.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "io/tabread.h"

namespace {

// What one trd_read gave, placed in the whole table.
struct Field {
  std::string text;
  int result;
  std::size_t record;
  std::size_t number;
  int null;
  bool operator==(const Field&) const = default;
};

struct Classes {
  const char* records;
  const char* fields;
  const char* blanks;
  const char* comments;
};

// The tool's --csv classes, with comments, with blank field separators,
// and with two record separators.
constexpr Classes kClassSets[] = {
    {"\\n", ",", " \\t\\r", ""},
    {"\\n", ",", " \\t\\r", "#"},
    {"\\n", ", ", " \\t\\r", "#"},
    {"\\n;", ",", " \\r", "#"},
};

ReaderPtr csv_reader(const Classes& c) {
  ReaderPtr r(trd_create());
  trd_allchs(r.get(), c.records, c.fields, c.blanks, kTrdNoChars, c.comments);
  trd_csv(r.get(), 1);
  trd_nulls(r.get(), "NA,");
  return r;
}

// The fields of `bytes`, records counted from `base`; the offsets after
// which the reader stood at a record's end go to `ends`.
std::vector<Field> fields_of(TableReader* r, const std::string& bytes,
                             std::size_t base,
                             std::vector<std::size_t>* ends = nullptr) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  trd_open_buffer(r, data, bytes.size(), "t", 0);
  std::vector<Field> out;
  for (;;) {
    const int d = trd_read(r);
    if (d < 0) break;
    const TablePosition p = trd_position(r);
    out.push_back({std::string(r->field, r->field_length), d, p.record + base,
                   p.field, r->field_null});
    if (ends && d == DELIM_RECORD)
      ends->push_back(static_cast<std::size_t>(r->read_pos - data));
  }
  return out;
}

// Up to `longest` bytes; every other table has few quotes, so that long
// runs without one come too.
std::string random_table(std::mt19937& rng, std::size_t longest) {
  static const char kBytes[] = "\"\"\",,,\n\n\n\r ;#aa1\t";
  static const char kFewQuotes[] = "\",,,,,,\n\n\r ;#aaaaaaa111111\t";
  const bool few = rng() % 2 == 0;
  const char* bytes = few ? kFewQuotes : kBytes;
  std::uniform_int_distribution<std::size_t> len(0, longest);
  std::uniform_int_distribution<std::size_t> pick(
      0, (few ? sizeof kFewQuotes : sizeof kBytes) - 2);
  std::string t(len(rng), ' ');
  for (char& c : t) c = bytes[pick(rng)];
  return t;
}

TEST(CsvCuts, LastCutOfEveryPrefixIsARecordStartOfTheReader) {
  std::mt19937 rng(18);
  for (const Classes& c : kClassSets) {
    ReaderPtr r = csv_reader(c);
    CsvCuts cuts(r->classes);
    for (int round = 0; round < 3000; ++round) {
      const std::string t = random_table(rng, round % 4 ? 60 : 200);
      std::vector<std::size_t> ends;
      const std::vector<Field> whole = fields_of(r.get(), t, 0, &ends);
      const auto* b = reinterpret_cast<const unsigned char*>(t.data());
      for (std::size_t n = 0; n <= t.size(); ++n) {
        cuts.restart();
        std::size_t cut = cuts.scan(b, 0, n);
        if (cut == CsvCuts::kNone) cut = 0;
        ASSERT_LE(cut, n);
        for (std::size_t e : ends) {
          if (e > n) break;
          ASSERT_LE(e, cut) << '"' << t << "\" prefix " << n;
        }
        std::vector<Field> parts = fields_of(r.get(), t.substr(0, cut), 0);
        const std::size_t base = r->record - 1;
        const std::vector<Field> rest = fields_of(r.get(), t.substr(cut), base);
        parts.insert(parts.end(), rest.begin(), rest.end());
        ASSERT_EQ(parts, whole) << '"' << t << "\" cut at " << cut;
      }
    }
  }
}

TEST(CsvCuts, ScansInPiecesFollowTheStatesByteByByte) {
  std::mt19937 rng(7);
  for (const Classes& c : kClassSets) {
    ReaderPtr r = csv_reader(c);
    CsvCuts cuts(r->classes);
    for (int round = 0; round < 3000; ++round) {
      const std::string t = random_table(rng, 400);
      const auto* b = reinterpret_cast<const unsigned char*>(t.data());
      // One byte at a time through the table of states.
      CsvState s = CsvState::kRecord;
      std::size_t want = CsvCuts::kNone;
      for (std::size_t i = 0; i < t.size(); ++i) {
        s = cuts.next(s, b[i]);
        if (s == CsvState::kRecord) want = i + 1;
      }
      // In random pieces: the last piece with a cut gives the last cut.
      cuts.restart();
      std::size_t got = CsvCuts::kNone;
      for (std::size_t from = 0; from < t.size();) {
        const std::size_t to = std::min(
            t.size(),
            from + std::uniform_int_distribution<std::size_t>(1, 9)(rng));
        const std::size_t cut = cuts.scan(b, from, to);
        if (cut != CsvCuts::kNone) got = cut;
        from = to;
      }
      ASSERT_EQ(got, want) << '"' << t << '"';
      ASSERT_EQ(cuts.state(), s) << '"' << t << '"';
    }
  }
}

// Long tables too, some with long quoted runs, so that the states that have
// not met yet go on over many blocks.
TEST(CsvCuts, RangeFunctionsAndFirstStartsFollowTheStatesByteByByte) {
  std::mt19937 rng(11);
  for (const Classes& c : kClassSets) {
    ReaderPtr r = csv_reader(c);
    const CsvCuts cuts(r->classes);
    for (int round = 0; round < 2000; ++round) {
      std::string t = random_table(rng, round % 8 ? 300 : 5000);
      if (round % 5 == 0)  // a long quoted run in the middle
        t.insert(t.size() / 2, std::string(rng() % 700, 'q'));
      const auto* b = reinterpret_cast<const unsigned char*>(t.data());
      std::uniform_int_distribution<std::size_t> place(0, t.size());
      std::size_t from = place(rng);
      std::size_t to = place(rng);
      if (from > to) std::swap(from, to);
      const auto ends = cuts.ends(b, from, to);
      for (int start = 0; start < kCsvStates; ++start) {
        CsvState s = static_cast<CsvState>(start);
        std::size_t first = CsvCuts::kNone;
        for (std::size_t i = from; i < to; ++i) {
          s = cuts.next(s, b[i]);
          if (s == CsvState::kRecord && first == CsvCuts::kNone) first = i + 1;
        }
        ASSERT_EQ(ends[static_cast<std::size_t>(start)], s)
            << '"' << t << "\" from " << from << " to " << to << " state "
            << start;
        CsvState at = static_cast<CsvState>(start);
        ASSERT_EQ(cuts.first_start(at, b, from, to), first)
            << '"' << t << "\" from " << from << " state " << start;
        if (first == CsvCuts::kNone) {
          ASSERT_EQ(at, s);
        } else {
          ASSERT_EQ(at, CsvState::kRecord);
        }
      }
    }
  }
}

}  // namespace
