// Micro-benchmarks of the attribute module's hash tables. The normal case:
// looking up the short nominal values and attribute names that tables
// hold, and hashing names of a few lengths. Floods: building a value table
// and an attribute table from n names that all collide under the
// polynomial hash (tests/support/collide.h), against as many plain names of
// the same length (320 bytes); the fitted complexity shows how the time
// grows with n.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/attset.h"
#include "tests/support/collide.h"

namespace {

constexpr unsigned kFloodBlocks = 16;  // names of 320 bytes

// `count` names "<letter><number>" as in the benchmark's attribute case
// ("c0", "c11", ...), or "value<number>" for larger domains.
std::vector<std::string> short_names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, count <= 26 ? "c%d" : "value%d", i);
    names.emplace_back(name);
  }
  return names;
}

// The names in a fixed shuffled order of 4096 lookups.
std::vector<std::string> lookups(const std::vector<std::string>& names) {
  std::mt19937 gen(18);
  std::vector<std::string> order;
  for (int i = 0; i < 4096; ++i) order.push_back(names[gen() % names.size()]);
  return order;
}

void BM_ValueLookup(benchmark::State& state) {
  const auto names = short_names(static_cast<int>(state.range(0)));
  AttPtr att(att_create("colour", ATT_NOMINAL));
  for (const auto& n : names)
    if (!att || att_valadd(att.get(), n.c_str(), nullptr) != 0) std::abort();
  const auto order = lookups(names);
  for (auto _ : state)
    for (const auto& n : order)
      benchmark::DoNotOptimize(att_valid(att.get(), n.c_str()));
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * order.size()));
}
BENCHMARK(BM_ValueLookup)->Arg(3)->Arg(12)->Arg(1000);

void BM_AttributeLookup(benchmark::State& state) {
  const auto names = short_names(static_cast<int>(state.range(0)));
  AttSetPtr set(as_create("domains", att_delete));
  for (const auto& n : names)
    if (!set || as_attadd(set.get(), att_create(n.c_str(), ATT_REAL)) != 0)
      std::abort();
  const auto order = lookups(names);
  for (auto _ : state)
    for (const auto& n : order)
      benchmark::DoNotOptimize(as_attid(set.get(), n.c_str()));
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * order.size()));
}
BENCHMARK(BM_AttributeLookup)->Arg(21)->Arg(1000);

// Hashing a name of range(0) bytes: the polynomial hash and the tables'.
template <uint64_t (*Hash)(const char*)>
void BM_Hash(benchmark::State& state) {
  const std::string name(static_cast<std::size_t>(state.range(0)), 'q');
  for (auto _ : state) benchmark::DoNotOptimize(Hash(name.c_str()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_TEMPLATE(BM_Hash, name_hash)->Arg(3)->Arg(8)->Arg(24)->Arg(320);
BENCHMARK_TEMPLATE(BM_Hash, name_bucket_hash)
    ->Arg(3)
    ->Arg(8)
    ->Arg(24)
    ->Arg(320);

// range(0) names of kFloodBlocks blocks by `Make` (colliding or plain).
template <std::string (*Make)(unsigned, uint64_t)>
std::vector<std::string> flood_names(const benchmark::State& state) {
  return collide::names(kFloodBlocks, static_cast<uint64_t>(state.range(0)),
                        Make);
}

// The flood sizes, 2^10 to 2^14 names, and the growth fitted over them.
void flood_sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(2)
      ->Range(1 << 10, 1 << 14)
      ->Unit(benchmark::kMillisecond)
      ->Complexity();
}

// A value table of range(0) names, built anew for every iteration.
template <std::string (*Make)(unsigned, uint64_t)>
void BM_BuildValues(benchmark::State& state) {
  const auto names = flood_names<Make>(state);
  for (auto _ : state) {
    AttPtr att(att_create("x", ATT_NOMINAL));
    for (const auto& n : names)
      if (!att || att_valadd(att.get(), n.c_str(), nullptr) != 0) std::abort();
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK_TEMPLATE(BM_BuildValues, collide::name)->Apply(flood_sizes);
BENCHMARK_TEMPLATE(BM_BuildValues, collide::plain)->Apply(flood_sizes);

// An attribute table of range(0) names, built anew for every iteration.
template <std::string (*Make)(unsigned, uint64_t)>
void BM_BuildAttributes(benchmark::State& state) {
  const auto names = flood_names<Make>(state);
  for (auto _ : state) {
    AttSetPtr set(as_create("domains", att_delete));
    for (const auto& n : names)
      if (!set || as_attadd(set.get(), att_create(n.c_str(), ATT_REAL)) != 0)
        std::abort();
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK_TEMPLATE(BM_BuildAttributes, collide::name)->Apply(flood_sizes);
BENCHMARK_TEMPLATE(BM_BuildAttributes, collide::plain)->Apply(flood_sizes);

}  // namespace

BENCHMARK_MAIN();
