// Regenerates the trained examples in a folder (default "examples"):
//
//   make_examples [folder]
//
// Two synthetic data sets with a known ground truth are drawn, a network is
// trained on each with the network module's training interface, and the
// network files and tables are written:
//   pattern.mlp, pattern.tab      y = 2 x1^2 + 0.3 x2 + noise; x3 is unused
//   attribute.mlp, attribute.tab  grows = yes with probability
//                                 logistic(1.5 (temperature - 20)
//                                 + 0.4 (hours - 12) + soil effect);
//                                 the pot's colour is unused
// Every value is rounded to the text written before training (reals of the
// attribute table further to float, as the attribute set holds them), so the
// networks learn exactly what the tool reads. Everything follows from fixed
// seeds, batch updates and a fixed pattern order: a second run writes the
// same bytes. Each file is read back and checked before the program reports
// success; it also prints the true mean sensitivity of every numeric input
// (mean |d output / d scaled input| over the table) for comparison with the
// tool's report.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/attset.h"
#include "data/attset_desc.h"
#include "io/scanner.h"
#include "net/mlp.h"
#include "num/random.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_examples: %s\n", what.c_str());
  std::exit(1);
}

// Training patterns as the network sees them: `inputs` coded inputs, then
// `outputs` targets, per pattern; and the table text that holds them.
struct Dataset {
  int inputs = 0;                  // network inputs per pattern
  int outputs = 0;                 // targets per pattern
  std::vector<double> rows;        // patterns, inputs then targets
  std::string table;               // the table file's text
  std::vector<double> truth;       // per numeric input: sum |df/dx|
  std::vector<std::string> names;  // names of the numeric inputs
  std::vector<int> truth_units;    // their network input units
  int count() const { return static_cast<int>(rows.size()) / width(); }
  int width() const { return inputs + outputs; }
  const double* row(int i) const { return rows.data() + i * width(); }
};

// Appends `value` to the table with `format` and returns the value the
// reader will make of that text.
double put(std::string& table, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  table += text;
  return std::strtod(text, nullptr);
}

double logistic(double x) { return 1 / (1 + std::exp(-x)); }

// ---------------------------------------------------------------------------
// The data sets.

constexpr int kPatternCount = 300;
constexpr double kPatternNoise = 0.02;

Dataset pattern_data(Rng* rng) {
  Dataset d;
  d.inputs = 3;
  d.outputs = 1;
  d.names = {"x1", "x2", "x3"};
  d.truth_units = {0, 1, 2};
  d.truth.assign(3, 0.0);
  d.table = "# x1 x2 x3 y\n";
  for (int i = 0; i < kPatternCount; ++i) {
    std::array<double, 3> x{};
    for (double& v : x) {
      v = put(d.table, "%.4f ", rng_dbl(rng));
    }
    const double noise = kPatternNoise * rng_norm(rng);
    const double y =
        put(d.table, "%.4f\n", 2 * x[0] * x[0] + 0.3 * x[1] + noise);
    d.rows.insert(d.rows.end(), x.begin(), x.end());
    d.rows.push_back(y);
    d.truth[0] += std::fabs(4 * x[0]);
    d.truth[1] += 0.3;
  }
  return d;
}

constexpr int kTupleCount = 1000;
constexpr std::array<const char*, 3> kSoils = {"sand", "loam", "clay"};
constexpr std::array<double, 3> kSoilEffects = {-6.0, 4.0, 0.0};
constexpr std::array<const char*, 2> kPots = {"red", "blue"};
constexpr std::array<const char*, 2> kGrows = {"no", "yes"};

// Input units: temperature 0, hours 1, soil 2-4 (one per value), pot 5 (a
// two-valued attribute takes one unit: 0 for red, 1 for blue); the target
// grows is one unit, 0 for no and 1 for yes.
Dataset attribute_data(Rng* rng) {
  Dataset d;
  d.inputs = 6;
  d.outputs = 1;
  d.names = {"temperature", "hours"};
  d.truth_units = {0, 1};
  d.truth.assign(2, 0.0);
  d.table = "temperature hours soil pot grows\n";
  for (int i = 0; i < kTupleCount; ++i) {
    const double temperature =
        static_cast<float>(put(d.table, "%.1f ", 10 + 20 * rng_dbl(rng)));
    const int hours = static_cast<int>(25 * rng_dbl(rng));
    d.table += std::to_string(hours) + ' ';
    const auto soil = static_cast<std::size_t>(3 * rng_dbl(rng));
    const auto pot = static_cast<std::size_t>(2 * rng_dbl(rng));
    const double score =
        1.5 * (temperature - 20) + 0.4 * (hours - 12) + kSoilEffects[soil];
    const double p = logistic(score);
    const std::size_t grows = rng_dbl(rng) < p ? 1 : 0;
    d.table += std::string(kSoils[soil]) + ' ' + kPots[pot] + ' ' +
               kGrows[grows] + '\n';
    const std::array<double, 7> row = {
        temperature,           double(hours),         soil == 0 ? 1.0 : 0.0,
        soil == 1 ? 1.0 : 0.0, soil == 2 ? 1.0 : 0.0, double(pot),
        double(grows)};
    d.rows.insert(d.rows.end(), row.begin(), row.end());
    d.truth[0] += p * (1 - p) * 1.5;
    d.truth[1] += p * (1 - p) * 0.4;
  }
  return d;
}

// The attribute set that declares the table's columns, its numeric ranges
// taken from the data.
AttSetPtr attribute_domains(const Dataset& d) {
  AttSetPtr set(as_create("domains", att_delete));
  if (!set) fail("not enough memory");
  auto add = [&set](const char* name, int type) {
    Attribute* att = att_create(name, type);
    if (!att || as_attadd(set.get(), att) != 0) fail("not enough memory");
    return att;
  };
  Attribute* temperature = add("temperature", ATT_REAL);
  Attribute* hours = add("hours", ATT_INTEGER);
  Attribute* soil = add("soil", ATT_NOMINAL);
  Attribute* pot = add("pot", ATT_NOMINAL);
  Attribute* grows = add("grows", ATT_NOMINAL);
  grows->direction = DIR_OUT;
  auto values = [](Attribute* att, auto names) {
    for (const char* name : names)
      if (att_valadd(att, name, nullptr) != 0) fail("not enough memory");
  };
  values(soil, kSoils);
  values(pot, kPots);
  values(grows, kGrows);
  for (int i = 0; i < d.count(); ++i) {
    const AttScalar t{.f = static_cast<float>(d.row(i)[0])};
    const AttScalar h{.i = static_cast<int32_t>(d.row(i)[1])};
    if (att_valadd(temperature, nullptr, &t) != 0 ||
        att_valadd(hours, nullptr, &h) != 0)
      fail("cannot register a value");
  }
  return set;
}

// ---------------------------------------------------------------------------
// Training.

struct Training {
  int hidden = 4;  // units of the one hidden layer
  int method = MLP_RESILIENT;
  double learn_rate = 0.2;  // also the initial step width
  double init_range = 1.0;  // initial weights in [-range, range)
  double expand = 1.0;      // widening of the output ranges from the data
  int epochs = 1000;        // batch updates over all patterns
  uint32_t seed = 1;        // seed of the initial weights
};

MlpPtr train(const Dataset& d, const Training& t) {
  const int sizes[3] = {d.inputs, t.hidden, d.outputs};
  MlpPtr mlp(mlp_create(3, sizes));
  if (!mlp) fail("not enough memory");
  // Input scaling to zero mean and unit deviation, output ranges from the
  // targets.
  for (int i = 0; i < d.count(); ++i)
    mlp_reg(mlp.get(), d.row(i), d.row(i) + d.inputs, 1.0);
  mlp_reg(mlp.get(), nullptr, nullptr, 0);
  for (int k = 0; k < d.outputs; ++k) mlp_expand(mlp.get(), k, t.expand);
  rseed(t.seed);
  mlp_init(mlp.get(), drand, t.init_range);
  mlp->method = t.method;
  mlp->learn_rate = t.learn_rate;
  mlp_setup(mlp.get());
  for (int epoch = 0; epoch < t.epochs; ++epoch) {
    for (int i = 0; i < d.count(); ++i) {
      mlp_exec(mlp.get(), d.row(i), nullptr);
      mlp_bkprop(mlp.get(), d.row(i) + d.inputs);
    }
    mlp_update(mlp.get());
  }
  return mlp;
}

double rms_error(Mlp* mlp, const Dataset& d) {
  double sse = 0;
  for (int i = 0; i < d.count(); ++i) {
    mlp_exec(mlp, d.row(i), nullptr);
    sse += mlp_error(mlp, d.row(i) + d.inputs);
  }
  return std::sqrt(sse / (d.count() * d.outputs));
}

// ---------------------------------------------------------------------------
// Writing and reading back.

std::string path_of(const std::string& folder, const char* name) {
  return folder + "/" + name;
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("cannot open file " + path);
  std::fwrite(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) fail("write error on file " + path);
}

// Writes the domain descriptions of `set` (if any) followed by the network.
void write_network(const std::string& path, const AttributeSet* set, Mlp* mlp) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("cannot open file " + path);
  int status = 0;
  if (set) {
    status |=
        as_desc(set, file, DESC_TITLE | DESC_INTERVALS | DESC_DIRECTIONS, 72);
    std::fputc('\n', file);
  }
  status |= mlp_desc(mlp, file, MLP_TITLE, 72);
  if (std::fclose(file) != 0 || status != 0)
    fail("write error on file " + path);
}

// Reads the network file back as the tool does: domain descriptions (if
// `attributes`), the network with the unit counts they require, and nothing
// after it. Checks that the network read computes what the trained one does.
void check_network(const std::string& path, bool attributes, Mlp* trained,
                   const Dataset& d) {
  ScannerPtr scan(scn_create());
  if (!scan) fail("not enough memory");
  if (scn_open(scan.get(), nullptr, path.c_str()) != 0)
    fail("cannot open file " + path);
  int inputs = 0, outputs = 0;
  AttSetPtr set;
  if (attributes) {
    set.reset(as_create("domains", att_delete));
    if (!set) fail("not enough memory");
    if (as_parse(set.get(), scan.get(), ATT_ALL_TYPES, AS_PARSE_REQUIRED) != 0)
      fail("parse error(s) on file " + path);
    // Without an attribute map at hand: the tool's coding gives a numeric
    // attribute one unit and a nominal one a unit per value, or one unit
    // for two values; the target's units are the outputs.
    const int target = as_target(set.get(), nullptr, AS_TARGET_OUT);
    for (int k = 0; k < set->count; ++k) {
      const Attribute* att = set->attributes[k];
      int units = 1;
      if (att->type == ATT_NOMINAL && att->value_count != 2)
        units = att->value_count;
      (k == target ? outputs : inputs) += units;
    }
  }
  MlpPtr mlp(mlp_parse(scan.get(), inputs, outputs, MLP_ENCLOSED));
  if (!mlp || !scn_eof(scan.get(), 1)) fail("parse error(s) on file " + path);
  if (mlp->input_count != d.inputs || mlp->output_count != d.outputs)
    fail("wrong network size in file " + path);
  mlp_setup(mlp.get());
  const auto out_count = static_cast<std::size_t>(d.outputs);
  std::vector<double> want(out_count), got(out_count);
  for (int i = 0; i < d.count(); ++i) {
    mlp_exec(trained, d.row(i), want.data());
    mlp_exec(mlp.get(), d.row(i), got.data());
    for (std::size_t k = 0; k < out_count; ++k)
      if (std::fabs(want[k] - got[k]) > 1e-9)
        fail("network read from " + path + " differs from the trained one");
  }
}

// Prints the training error and the true mean sensitivities: the mean
// absolute derivative of the output with respect to each scaled numeric
// input, d f / d x times the input's standard deviation.
void summary(const char* name, Mlp* mlp, const Dataset& d) {
  std::printf("%s: %d patterns, rms error %.4f\n", name, d.count(),
              rms_error(mlp, d));
  std::printf("  %-12s %s\n", "input", "true mean sensitivity");
  for (std::size_t k = 0; k < d.names.size(); ++k) {
    const double deviation = 1 / mlp->scaling->factors[d.truth_units[k]];
    std::printf("  %-12s %.4f\n", d.names[k].c_str(),
                d.truth[k] / d.count() * deviation);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [folder]\n", argv[0]);
    return 2;
  }
  const std::string folder = argc > 1 ? argv[1] : "examples";

  RngPtr rng(rng_create(20261221));
  if (!rng) fail("not enough memory");

  const Dataset patterns = pattern_data(rng.get());
  MlpPtr pattern_net = train(patterns, {.hidden = 4,
                                        .method = MLP_RESILIENT,
                                        .learn_rate = 0.05,
                                        .expand = 1.25,
                                        .epochs = 2000,
                                        .seed = 1});
  const std::string pattern_mlp = path_of(folder, "pattern.mlp");
  write_network(pattern_mlp, nullptr, pattern_net.get());
  write_text(path_of(folder, "pattern.tab"), patterns.table);
  check_network(pattern_mlp, false, pattern_net.get(), patterns);
  summary("pattern", pattern_net.get(), patterns);

  const Dataset tuples = attribute_data(rng.get());
  AttSetPtr domains = attribute_domains(tuples);
  MlpPtr attribute_net = train(tuples, {.hidden = 3,
                                        .method = MLP_ADAM,
                                        .learn_rate = 0.01,
                                        .epochs = 300,
                                        .seed = 2});
  const std::string attribute_mlp = path_of(folder, "attribute.mlp");
  write_network(attribute_mlp, domains.get(), attribute_net.get());
  write_text(path_of(folder, "attribute.tab"), tuples.table);
  check_network(attribute_mlp, true, attribute_net.get(), tuples);
  summary("attribute", attribute_net.get(), tuples);
  return 0;
}
