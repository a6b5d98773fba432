// The attribute-mode report folds the mean unit sensitivities into one value
// per input attribute: checked on random attribute sets, networks and tables
// against the library's own reading, coding and sensitivity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/attmap.h"
#include "data/attset.h"
#include "data/attset_desc.h"
#include "data/attset_read.h"
#include "io/scanner.h"
#include "io/tabread.h"
#include "net/mlp.h"
#include "support/harness.h"

namespace {

// Draws 25 random setups from one fixed seed, each an attribute set with a single nominal target,
// a network that fits it and a comma-separated table. Domains and network go to one file, the
// table to another. The expected report is built in process by reading those files back, coding
// each tuple, adding up the unit sensitivities and folding them per attribute. The tool then runs
// on the same files and must print the same text. The draws share one generator, so an added or
// reordered draw changes the cases after it.
struct Attr {
  std::string name;
  int kind;  // 0 real, 1 integer, 2 nominal
  // Number of nominal values, named v0 upward. Inputs may have 0, an empty domain; for the other
  // kinds the number is drawn but never reaches the domain text.
  int values;
  bool out;
};

std::string value_text(std::mt19937& gen, const Attr& a) {
  std::uniform_real_distribution<double> real(-3, 3);
  std::uniform_int_distribution<int> small(-5, 5);
  // The distribution needs a lower bound not above the upper one, so 0 values must not become the
  // range 0 to -1.
  std::uniform_int_distribution<int> pick(0, std::max(a.values - 1, 0));
  if (std::uniform_int_distribution<int>(0, 19)(gen) == 0) return "";  // null
  char text[32];
  switch (a.kind) {
    case 0:
      std::snprintf(text, sizeof text, "%.6g", real(gen));
      break;
    case 1:
      std::snprintf(text, sizeof text, "%d", small(gen));
      break;
    default:
      if (a.values == 0) return "";
      std::snprintf(text, sizeof text, "v%d", pick(gen));
  }
  return text;
}

TEST(AttributeRun, ReportIsTheFoldOfTheMeanUnitSensitivities) {
  std::mt19937 gen(1221);
  std::uniform_int_distribution<int> kinds(0, 2), values(0, 5), count(1, 6);
  std::uniform_real_distribution<double> weight(-3, 3);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    harness::TempDir dir;
    // The attributes: inputs of every kind and one target somewhere.
    std::vector<Attr> attrs;
    const int n = count(gen) + 1;
    const int target = std::uniform_int_distribution<int>(0, n - 1)(gen);
    for (int i = 0; i < n; ++i) {
      int kind = i == target ? 2 : kinds(gen);
      // The target gets 2 to 4 values, for example 2 + 5 % 3 = 4, while an input may get 0 to 5.
      int nvalues = i == target ? 2 + values(gen) % 3 : values(gen);
      attrs.push_back(
          {"attribute_" + std::to_string(i), kind, nvalues, i == target});
    }
    std::string domains;
    for (const Attr& a : attrs) {
      domains += "dom(" + a.name + ") = ";
      if (a.kind == 0) domains += "R";
      if (a.kind == 1) domains += "ZZ";
      if (a.kind == 2) {
        domains += "{";
        // Two values give { v0, v1 } and none gives { }, a domain the tool must accept as well.
        for (int v = 0; v < a.values; ++v)
          domains += (v ? ", v" : " v") + std::to_string(v);
        domains += " }";
      }
      domains += a.out ? " : out;\n" : ";\n";
    }

    // The network, sized by the map of the descriptions.
    dir.write("domains", domains);
    ScannerPtr scan(scn_create());
    ASSERT_EQ(scn_open(scan.get(), nullptr, (dir.path() / "domains").c_str()),
              0);
    AttSetPtr set(as_create("domains", att_delete));
    ASSERT_EQ(as_parse(set.get(), scan.get(), 15, 1), 0);
    int t = as_target(set.get(), nullptr, -1);
    AttMapPtr map(am_create(set.get(), AM_ALL, 1.0));
    am_target(map.get(), t);
    std::vector<int> sizes{map->input_count};
    if (round % 2) sizes.push_back(1 + count(gen));
    sizes.push_back(map->output_count);
    MlpPtr mlp(mlp_create(static_cast<int>(sizes.size()), sizes.data()));
    for (int i = 0; i < mlp->weight_count; ++i) mlp->weights[i] = weight(gen);
    char* text = nullptr;
    size_t length = 0;
    std::FILE* mem = open_memstream(&text, &length);
    ASSERT_EQ(mlp_desc(mlp.get(), mem, 0, 0), 0);
    // Closing the stream completes the buffer and fixes its address, so text may be used only
    // afterwards, and the test must free it.
    std::fclose(mem);
    dir.write("net", domains + text);
    std::free(text);

    // The table with a header line.
    std::string table;
    for (size_t i = 0; i < attrs.size(); ++i)
      table += (i ? "," : "") + attrs[i].name;
    table += "\n";
    const int tuples = std::uniform_int_distribution<int>(0, 12)(gen);
    for (int r = 0; r < tuples; ++r) {
      for (size_t i = 0; i < attrs.size(); ++i) {
        std::string v = attrs[i].out ? "v0" : value_text(gen, attrs[i]);
        table += (i ? "," : "") + v;
      }
      table += "\n";
    }
    dir.write("data", table);

    // What the report must say, computed by the library step by step.
    const bool sum_in = round % 3 == 1, sum_out = round % 4 == 2;
    const int flags = (sum_in ? SENS_SUM_IN : 0) | (sum_out ? SENS_SUM_OUT : 0);
    // The drawn network is dropped and read back from its text, so digits lost in the description
    // are missing from both the expected and the printed report.
    mlp.reset(nullptr);
    ScannerPtr scan2(scn_create());
    ASSERT_EQ(scn_open(scan2.get(), nullptr, (dir.path() / "net").c_str()), 0);
    AttSetPtr set2(as_create("domains", att_delete));
    // Parsing the domains first leaves the scanner at the network description, where mlp_parse
    // continues.
    ASSERT_EQ(as_parse(set2.get(), scan2.get(), 15, 1), 0);
    t = as_target(set2.get(), nullptr, -1);
    map.reset(am_create(set2.get(), AM_ALL, 1.0));
    am_target(map.get(), t);
    mlp.reset(mlp_parse(scan2.get(), map->input_count, map->output_count,
                        MLP_ENCLOSED));
    ASSERT_TRUE(mlp);
    mlp_setup(mlp.get());
    ReaderPtr reader(trd_create());
    trd_allchs(reader.get(), nullptr, ",", nullptr, "", nullptr);
    ASSERT_EQ(trd_open(reader.get(), nullptr, (dir.path() / "data").c_str()),
              0);
    // One spare element keeps the vectors non-empty when all inputs have empty domains and the map
    // has no input units.
    std::vector<double> units(static_cast<size_t>(map->input_count) + 1, 0.0);
    std::vector<double> vec(units.size());
    double weights = 0;
    int r = as_read(set2.get(), reader.get(), 5);
    ASSERT_EQ(r, 0);
    while ((r = as_read(set2.get(), reader.get(), 4)) == 0) {
      am_exec(map.get(), AM_INPUTS, vec.data());
      // mlp_sens is given no pattern of its own, so each tuple must be executed before its
      // sensitivities are taken.
      mlp_exec(mlp.get(), vec.data(), nullptr);
      weights += set2->weight;
      for (int j = 0; j < map->input_count; ++j)
        units[static_cast<size_t>(j)] += mlp_sens(mlp.get(), j, flags);
    }
    ASSERT_EQ(r, 1);
    const int inputs = set2->count - 1;
    int width = 0;
    for (int k = 0; k < inputs; ++k)
      width = std::max(width, map->entries[k].attribute->name_width);
    char line[2200];
    std::snprintf(line, sizeof line, "%-*s sensitivity\n", width, "input");
    std::string expected = line;
    for (int k = 0; k < inputs; ++k) {
      const AttributeMapEntry& e = map->entries[k];
      // Starting at 0 gives an attribute without units the value 0, and a NaN unit cannot win the
      // maximum because the comparison with it is false.
      double value = 0;
      for (int u = e.unit_count - 1; u >= 0; --u) {
        double unit = units[static_cast<size_t>(e.first_unit + u)];
        if (sum_in) {
          value += unit;
        } else if (unit > value) {
          value = unit;
        }
      }
      double factor = weights > 0 ? 1 / weights : 1;
      std::snprintf(line, sizeof line, "%-*s %.6g\n", width, e.attribute->name,
                    factor * value);
      expected += line;
    }

    std::vector<std::string> args{"-f,"};
    if (sum_in) args.push_back("-i");
    if (sum_out) args.push_back("-s");
    args.insert(args.end(), {"net", "data"});
    auto run = harness::run_nsens(args, {.cwd = dir.path().string()});
    if (tuples == 0) {  // a header alone is no table to report on
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.out, "");
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

}  // namespace
