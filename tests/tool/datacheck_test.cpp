// The data-check counts of parts of a table merged in record order, against
// the counts of the whole table and against a merge of every tally: over
// random records and random cuts, with one part's counts cleared and reused
// for the next, and merged counts merged once more.
#include "tool/datacheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kInputs = 7;

// One record's findings: a pattern for check_pattern and further counts.
struct Finding {
  CheckList list;
  std::size_t input;
  std::size_t field;
  std::string text;
};
struct Record {
  std::vector<double> pattern;
  std::vector<Finding> more;
};

std::vector<Record> random_records(std::mt19937& gen, int count) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<std::size_t> input(0, kInputs - 1);
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  std::vector<Record> records(static_cast<std::size_t>(count));
  for (Record& r : records) {
    for (std::size_t j = 0; j < kInputs; ++j)
      r.pattern.push_back(pick(gen) < 3 ? odd[pick(gen) % 3] : 0.5);
    while (pick(gen) < 4) {
      const auto list = static_cast<CheckList>(1 + pick(gen) % 2);
      r.more.push_back(
          {list, input(gen), input(gen) + 1, std::to_string(pick(gen))});
    }
  }
  return records;
}

// Counts records[first, last) into `counts`, numbered from 1.
void count_part(CheckCounts& counts, const std::vector<Record>& records,
                std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t record = i - first + 1;
    const Record& r = records[i];
    if (check_pattern(counts, r.pattern.data(), static_cast<int>(kInputs),
                      record))
      ++counts.skipped;
    for (const Finding& f : r.more)
      counts.count(f.list, f.input, record, f.field, f.text);
  }
}

// The merge of every tally, whether counted or not.
void dense_merge(CheckCounts& into, const CheckCounts& later,
                 std::size_t offset) {
  into.records += later.records;
  into.nan_records += later.nan_records;
  into.zero_records += later.zero_records;
  into.skipped += later.skipped;
  for (std::size_t k = 0; k < kInputs; ++k) {
    into.nan[k].merge(later.nan[k], offset);
    into.zero[k].merge(later.zero[k], offset);
    into.outside[k].merge(later.outside[k], offset);
  }
}

void expect_same(const CheckCounts& got, const CheckCounts& want) {
  EXPECT_EQ(got.records, want.records);
  EXPECT_EQ(got.nan_records, want.nan_records);
  EXPECT_EQ(got.zero_records, want.zero_records);
  EXPECT_EQ(got.skipped, want.skipped);
  for (int l = 0; l < 3; ++l) {
    const auto list = static_cast<CheckList>(l);
    for (std::size_t k = 0; k < kInputs; ++k) {
      SCOPED_TRACE("list " + std::to_string(l) + ", input " +
                   std::to_string(k));
      const CheckTally& g = got.tally(list, k);
      const CheckTally& w = want.tally(list, k);
      EXPECT_EQ(g.count, w.count);
      EXPECT_EQ(g.record, w.record);
      EXPECT_EQ(g.field, w.field);
      EXPECT_EQ(g.value, w.value);
    }
  }
}

TEST(CheckCounts, PartsMergedInOrderAreTheWholeTable) {
  std::mt19937 gen(1808);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::uniform_int_distribution<int> size(0, 60);
    const std::vector<Record> records = random_records(gen, size(gen));
    CheckCounts whole(kInputs);
    count_part(whole, records, 0, records.size());

    CheckCounts merged(kInputs), dense(kInputs), part(kInputs);
    std::uniform_int_distribution<std::size_t> step(0, 12);
    std::size_t first = 0;
    while (first < records.size()) {
      const std::size_t last = std::min(records.size(), first + step(gen));
      part.clear();  // the storage of the last part, as a worker's slot
      count_part(part, records, first, last);
      CheckCounts fresh(kInputs);
      count_part(fresh, records, first, last);
      expect_same(part, fresh);
      merged.merge(part, first);
      dense_merge(dense, fresh, first);
      first = last;
    }
    // The NaN and infinite values themselves, counted directly.
    int64_t odd_records = 0;
    for (std::size_t k = 0; k < kInputs; ++k) {
      int64_t n = 0;
      std::size_t first_record = 0;
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (std::isfinite(records[i].pattern[k])) continue;
        if (n++ == 0) first_record = i + 1;
      }
      EXPECT_EQ(whole.nan[k].count, n) << "input " << k;
      EXPECT_EQ(whole.nan[k].record, first_record) << "input " << k;
    }
    for (const Record& r : records)
      for (double v : r.pattern)
        if (!std::isfinite(v)) {
          ++odd_records;
          break;
        }
    EXPECT_EQ(whole.nan_records, odd_records);
    expect_same(merged, whole);
    expect_same(dense, whole);
    // Merged counts know their own tallies: merged again, they are kept.
    CheckCounts again(kInputs);
    again.merge(merged);
    expect_same(again, whole);
    EXPECT_EQ(check_strict_message(again, CheckReport{}),
              check_strict_message(whole, CheckReport{}));
  }
}

}  // namespace
