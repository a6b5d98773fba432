// Hash floods: 4096 names that all collide under the polynomial hash
// (tests/support/collide.h), entered into the attribute module's tables by
// every road that fills one (values added, attributes added, domain
// descriptions parsed, a table's header and its values read), keep every
// bucket chain short, and give the ids, lookups and table sizes that as many
// plain names of the same length give.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/attset.h"
#include "data/attset_check.h"
#include "data/attset_desc.h"
#include "data/attset_read.h"
#include "io/reader_support.h"
#include "io/scanner_support.h"
#include "support/collide.h"

namespace {

using attcheck::longest_chain;
using attcheck::longest_value_chain;
using attcheck::SetPtr;
using Names = std::vector<std::string>;

constexpr unsigned kBlocks = 12;  // names of 240 bytes
constexpr uint64_t kNames = uint64_t{1} << kBlocks;
// With a hash that spreads names evenly, n names in at least n buckets make
// a chain of 16 with a probability below n / 16!, about 2e-10 here; under
// the polynomial hash every chain of these names is 4096 long.
constexpr std::size_t kShortChain = 16;

SetPtr new_set() { return SetPtr(as_create("set", att_delete)); }

// Every road that fills a table, from the names in order.
struct Road {
  const char* name;
  std::function<SetPtr(const Names&)> build;
};

SetPtr by_values(const Names& names) {
  SetPtr set = new_set();
  Attribute* x = att_create("x", ATT_NOMINAL);
  for (const std::string& n : names)
    EXPECT_EQ(att_valadd(x, n.c_str(), nullptr), 0);
  EXPECT_EQ(as_attadd(set.get(), x), 0);
  return set;
}

SetPtr by_attributes(const Names& names) {
  SetPtr set = new_set();
  for (const std::string& n : names)
    EXPECT_EQ(as_attadd(set.get(), att_create(n.c_str(), ATT_INTEGER)), 0);
  return set;
}

// "dom(x) = {n0, n1, ...};" and then "dom(n) = ZZ;" for every name n.
SetPtr by_descriptions(const Names& names) {
  std::string text = "dom(x) = {";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  text += "};\n";
  for (const std::string& n : names) text += "dom(" + n + ") = ZZ;\n";
  SetPtr set = new_set();
  ScannerPtr scn = scantest::scanner_over(text);
  EXPECT_EQ(as_parse(set.get(), scn.get(), ATT_ALL_TYPES, AS_PARSE_REQUIRED),
            0);
  return set;
}

// A table whose header is the names, with one record of values "v".
SetPtr by_header(const Names& names) {
  std::string header, record;
  for (const std::string& n : names) {
    header += n + " ";
    record += "v ";
  }
  SetPtr set = new_set();
  ReaderPtr trd = readtest::reader_on(header + "\n" + record + "\n");
  EXPECT_EQ(as_read(set.get(), trd.get(), READ_HEADER), 0);
  EXPECT_EQ(as_read(set.get(), trd.get(), 0), 0);
  return set;
}

// A table of one column x whose records are the names, then the names once
// more (each now known).
SetPtr by_table_values(const Names& names) {
  std::string text = "x\n";
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& n : names) text += n + "\n";
  SetPtr set = new_set();
  ReaderPtr trd = readtest::reader_on(text);
  EXPECT_EQ(as_read(set.get(), trd.get(), READ_HEADER), 0);
  for (std::size_t i = 0; i < 2 * names.size(); ++i) {
    EXPECT_EQ(as_read(set.get(), trd.get(), 0), 0);
    EXPECT_EQ(set->attributes[0]->current.i,
              static_cast<int32_t>(i % names.size()));
  }
  return set;
}

const Road kRoads[] = {
    {"att_valadd", by_values},
    {"as_attadd", by_attributes},
    {"as_parse", by_descriptions},
    {"as_read, header", by_header},
    {"as_read, values", by_table_values},
};

// What a set shows of its tables: per attribute its id, value count and
// table size, and which of `names` it and each of its values is (-1: none).
std::vector<long> shape(const AttributeSet* set, const Names& names) {
  std::map<std::string, long> at;
  for (std::size_t i = 0; i < names.size(); ++i)
    at[names[i]] = static_cast<long>(i);
  auto index = [&at](const char* n) {
    auto it = at.find(n);
    return it == at.end() ? -1L : it->second;
  };
  std::vector<long> s{set->count, static_cast<long>(set->table_size)};
  for (int i = 0; i < set->count; ++i) {
    const Attribute* a = set->attributes[i];
    s.insert(s.end(), {a->id, index(a->name), a->value_count,
                       static_cast<long>(a->value_table_size)});
    for (int v = 0; v < a->value_count; ++v)
      s.push_back(index(a->values[v]->name()));
  }
  return s;
}

TEST(HashFlood, TheGeneratedNamesCollide) {
  for (unsigned k : {1u, 3u, kBlocks}) {
    const Names names = collide::names(k, uint64_t{1} << k);
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    std::set<uint64_t> hashes;
    for (const std::string& n : names) hashes.insert(name_hash(n.c_str()));
    EXPECT_EQ(hashes.size(), 1u) << k << " blocks";
    EXPECT_EQ(collide::plain(k, 7).size(), names[0].size());
  }
}

TEST(HashFlood, EveryRoadKeepsChainsShortAndIdsAsPlainNamesGiveThem) {
  const Names colliding = collide::names(kBlocks, kNames);
  const Names plain = collide::names(kBlocks, kNames, collide::plain);
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    SetPtr set = road.build(colliding);
    SetPtr reference = road.build(plain);
    ASSERT_TRUE(set && reference);
    EXPECT_LE(longest_chain(set.get()), kShortChain);
    for (int i = 0; i < set->count; ++i)
      EXPECT_LE(longest_value_chain(set->attributes[i]), kShortChain)
          << set->attributes[i]->name;
    EXPECT_EQ(shape(set.get(), colliding), shape(reference.get(), plain));
    attcheck::check_set(set.get());
  }
}

TEST(HashFlood, LookupsOfAKnownLengthFindWhatLookupsOfATextFind) {
  const Names names = collide::names(kBlocks, 64);
  AttPtr att(att_create("x", ATT_NOMINAL));
  for (const std::string& n : names)
    ASSERT_EQ(att_valadd(att.get(), n.c_str(), nullptr), 0);
  const std::string long_name(1100, 'v');  // cut to 1024 characters
  ASSERT_EQ(att_valadd(att.get(), long_name.c_str(), nullptr), 0);
  Names texts = names;
  texts.insert(texts.end(),
               {long_name, long_name.substr(0, 1024), long_name.substr(0, 1023),
                "", "absent", collide::name(kBlocks + 1, 0)});
  for (const std::string& t : texts)
    EXPECT_EQ(att_validn(att.get(), t.c_str(), t.size()),
              att_valid(att.get(), t.c_str()))
        << t.size() << " characters";
  EXPECT_EQ(att_validn(att.get(), long_name.c_str(), long_name.size()), 64);
}

}  // namespace
