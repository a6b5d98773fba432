// Writes the benchmark cases: a network file and a data table per case, the
// same bytes for the same arguments on every machine. Each case draws from
// generator objects of its own seed, the network from one and the table
// from another, so a table of more records begins with the records of a
// shorter one.
//
//   make_cases CASE RECORDS PREFIX   writes PREFIX.mlp and PREFIX.tab
//   make_cases --list                prints each case with its record count
//
// Cases: typical (32 inputs, hidden 64 and 32, 4 outputs, a scales
// section), wide (1000 inputs, hidden 16, 1 output), many (8 inputs, hidden
// 32, 64 outputs) and attribute (20 attributes of all types, a nominal
// target with 3 values, domain descriptions before the network, hidden 32,
// a scales section for the numeric units, a header line in the table). RECORDS
// 0 takes the case's own count.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/attset.h"
#include "data/attset_desc.h"
#include "net/mlp.h"
#include "net/nstats.h"
#include "num/random.h"

namespace {

struct CaseSpec {
  const char* name;         // as on the command line
  std::vector<int> layers;  // unit counts; attribute: inputs from the set
  long records;             // default record count
  bool scales;              // a scales section with random scaling
  uint32_t seed;            // generator seeds seed (network), seed + 1
};

const CaseSpec kCases[] = {
    {"typical", {32, 64, 32, 4}, 200000, true, 1001},
    {"wide", {1000, 16, 1}, 5000, false, 2002},
    {"many", {8, 32, 64}, 100000, false, 3003},
    {"attribute", {0, 32, 3}, 100000, false, 4004},
};

constexpr int kAttributes = 20;   // input attributes of the attribute case
constexpr int kTargetValues = 3;  // values of its nominal target

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_cases: %s\n", what.c_str());
  std::exit(1);
}

// A uniform deviate in [lo, hi).
double uniform(Rng* r, double lo, double hi) {
  return lo + (hi - lo) * rng_dbl(r);
}

// Weights that keep the units away from saturation for inputs of about unit
// spread: uniform in +-2/sqrt(fan-in), biases in +-0.5; every output gets a
// range of its own.
MlpPtr make_network(const std::vector<int>& sizes, Rng* r) {
  MlpPtr mlp(mlp_create(static_cast<int>(sizes.size()), sizes.data()));
  if (!mlp) fail("not enough memory");
  for (int k = 0; k < mlp->layer_count - 1; ++k) {
    const MlpLayer& layer = mlp->layers[k];
    const double a = 2 / std::sqrt(static_cast<double>(layer.input_count));
    for (int u = 0; u < layer.unit_count; ++u) {
      double* row = layer.weights[u];
      for (int j = 0; j < layer.input_count; ++j) row[j] = uniform(r, -a, a);
      row[layer.input_count] = uniform(r, -0.5, 0.5);
    }
  }
  for (int i = 0; i < mlp->output_count; ++i) {
    double lower = uniform(r, -5, 5);
    mlp_range(mlp.get(), i, lower, lower + uniform(r, 0.5, 10));
  }
  return mlp;
}

FilePtr create(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "w"));
  if (!f) fail("cannot open file " + path);
  return f;
}

void finish(FilePtr f, const std::string& path) {
  if (std::ferror(f.get()) || std::fclose(f.release()) != 0)
    fail("write error on file " + path);
}

// Pattern cases: inputs drawn normal about each input's offset with a
// spread of 1/factor, so that the scaled inputs have unit spread.
void write_pattern_case(const CaseSpec& spec, long records,
                        const std::string& prefix) {
  RngPtr rnet(rng_create(spec.seed));
  RngPtr rtab(rng_create(spec.seed + 1));
  if (!rnet || !rtab) fail("not enough memory");
  auto mlp = make_network(spec.layers, rnet.get());
  const int n = mlp->input_count;
  if (spec.scales) {
    for (int j = 0; j < n; ++j) {
      double spread = uniform(rnet.get(), 0.1, 50);
      nst_scale(mlp->scaling, j, uniform(rnet.get(), -100, 100), 1 / spread);
    }
  }
  const std::string net_path = prefix + ".mlp";
  FilePtr net = create(net_path);
  if (mlp_desc(mlp.get(), net.get(), MLP_TITLE | MLP_INFO, 0) != 0)
    fail("write error on file " + net_path);
  finish(std::move(net), net_path);

  const NormStats* scaling = mlp->scaling;
  const std::string tab_path = prefix + ".tab";
  FilePtr tab = create(tab_path);
  for (long p = 0; p < records; ++p) {
    for (int j = 0; j < n; ++j) {
      double x =
          scaling->offsets[j] + rng_norm(rtab.get()) / scaling->factors[j];
      std::fprintf(tab.get(), j + 1 < n ? "%.6g " : "%.6g\n", x);
    }
  }
  finish(std::move(tab), tab_path);
}

// The attribute case's set: real, integer and nominal attributes (2 to 12
// values) in a drawn order, the nominal target "class" last. The network's
// input count follows the tool's coding: one unit per numeric attribute,
// one per value of a nominal one, a single unit for two values.
AttSetPtr make_domains(Rng* r, int* units) {
  AttSetPtr set(as_create("domains", att_delete));
  if (!set) fail("not enough memory");
  *units = 0;
  for (int k = 0; k <= kAttributes; ++k) {
    const bool target = k == kAttributes;
    char name[16];
    std::snprintf(name, sizeof name, target ? "class" : "a%02d", k + 1);
    static const int kTypes[] = {ATT_REAL, ATT_INTEGER, ATT_NOMINAL};
    int type = target ? ATT_NOMINAL : kTypes[rng_uint(r) % 3];
    Attribute* att = att_create(name, type);
    if (!att) fail("not enough memory");
    if (type == ATT_NOMINAL) {
      int values =
          target ? kTargetValues : 2 + static_cast<int>(rng_uint(r) % 11);
      for (int v = 0; v < values; ++v) {
        char value[16];
        std::snprintf(value, sizeof value, "%c%d", 'a' + k % 26, v);
        if (att_valadd(att, value, nullptr) < 0) fail("not enough memory");
      }
      if (!target) *units += values == 2 ? 1 : values;
    } else {
      *units += 1;
    }
    if (target) att->direction = DIR_OUT;
    if (as_attadd(set.get(), att) != 0) fail("cannot add attribute");
  }
  return set;
}

void write_attribute_case(const CaseSpec& spec, long records,
                          const std::string& prefix) {
  RngPtr rnet(rng_create(spec.seed));
  RngPtr rtab(rng_create(spec.seed + 1));
  if (!rnet || !rtab) fail("not enough memory");
  int units = 0;
  auto set = make_domains(rnet.get(), &units);
  std::vector<int> sizes = spec.layers;
  sizes[0] = units;
  auto mlp = make_network(sizes, rnet.get());

  // Per numeric attribute a centre and a spread, so that columns differ.
  const int count = set->count;
  std::vector<double> centre(static_cast<std::size_t>(count));
  std::vector<double> spread(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    centre[static_cast<std::size_t>(k)] = uniform(rnet.get(), -50, 50);
    spread[static_cast<std::size_t>(k)] = uniform(rnet.get(), 0.5, 20);
  }
  // The scales section standardises the numeric units; nominal units keep
  // the identity.
  int unit = 0;
  for (int k = 0; k + 1 < count; ++k) {
    const Attribute* att = set->attributes[k];
    const std::size_t i = static_cast<std::size_t>(k);
    if (att->type == ATT_NOMINAL) {
      unit += att->value_count == 2 ? 1 : att->value_count;
    } else {
      nst_scale(mlp->scaling, unit++, centre[i], 1 / spread[i]);
    }
  }

  const std::string net_path = prefix + ".mlp";
  FilePtr net = create(net_path);
  if (as_desc(set.get(), net.get(), DESC_TITLE | DESC_DIRECTIONS, 72) != 0 ||
      std::fputc('\n', net.get()) == EOF ||
      mlp_desc(mlp.get(), net.get(), MLP_TITLE | MLP_INFO, 0) != 0)
    fail("write error on file " + net_path);
  finish(std::move(net), net_path);

  const std::string tab_path = prefix + ".tab";
  FilePtr tab = create(tab_path);
  std::FILE* out = tab.get();
  for (int k = 0; k < count; ++k)
    std::fprintf(out, k + 1 < count ? "%s " : "%s\n", set->attributes[k]->name);
  for (long p = 0; p < records; ++p) {
    for (int k = 0; k < count; ++k) {
      const Attribute* att = set->attributes[k];
      const std::size_t i = static_cast<std::size_t>(k);
      const char* sep = k + 1 < count ? " " : "\n";
      double x = centre[i] + spread[i] * rng_norm(rtab.get());
      switch (att->type) {
        case ATT_REAL:
          std::fprintf(out, "%.6g%s", x, sep);
          break;
        case ATT_INTEGER:
          std::fprintf(out, "%ld%s", std::lround(x), sep);
          break;
        default: {
          uint32_t v =
              rng_uint(rtab.get()) % static_cast<uint32_t>(att->value_count);
          std::fprintf(out, "%s%s", att->values[v]->name(), sep);
        }
      }
    }
  }
  finish(std::move(tab), tab_path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const CaseSpec& c : kCases) std::printf("%s %ld\n", c.name, c.records);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make_cases CASE RECORDS PREFIX | make_cases --list\n");
    return 2;
  }
  const CaseSpec* spec = nullptr;
  for (const CaseSpec& c : kCases)
    if (std::string_view(argv[1]) == c.name) spec = &c;
  if (!spec) fail(std::string("unknown case ") + argv[1]);
  char* end;
  long records = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || records < 0)
    fail(std::string("invalid record count ") + argv[2]);
  if (records == 0) records = spec->records;
  if (std::string_view(spec->name) == "attribute") {
    write_attribute_case(*spec, records, argv[3]);
  } else {
    write_pattern_case(*spec, records, argv[3]);
  }
  return 0;
}
