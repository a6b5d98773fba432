// The report record from a finished pass. A reported value is computed as
// the plain report computes it: in attribute mode the unit sums are folded
// over the attribute's units (the sum with -i, last unit first, else the
// maximum, never below 0) and then multiplied by the factor (1 / weight sum
// unless -n); a bootstrap replicate does the same with its own sums and its
// own weight sum, and the interval is the percentile interval of the
// replicates' values.
#include <algorithm>
#include <new>
#include <string>

#include "data/attmap.h"
#include "data/attset.h"
#include "net/mlp.h"
#include "num/bootstrap.h"
#include "tool/report.h"
#include "tool/session.h"

namespace {

struct Span {
  int first = 0, count = 0;  // units of a reported input
};

std::vector<Span> input_spans(const Session& s) {
  std::vector<Span> spans;
  if (!s.attribute_mode) {
    for (int j = 0; j < s.mlp->input_count; ++j) spans.push_back({j, 1});
    return spans;
  }
  for (int k = 0; k < s.attset->count - 1; ++k)
    spans.push_back(
        {s.attmap->entries[k].first_unit, s.attmap->entries[k].unit_count});
  return spans;
}

// The reported value from unit sums (at sums[u * step]) and a weight sum.
double reported(const Session& s, Span span, const double* sums,
                std::size_t step, double weight) {
  double value = 0;
  if (!s.attribute_mode) {
    value = sums[static_cast<std::size_t>(span.first) * step];
  } else {
    for (int u = span.count - 1; u >= 0; --u) {
      const double unit = sums[static_cast<std::size_t>(span.first + u) * step];
      if (s.options.flags & SENS_SUM_IN) {
        value += unit;
      } else if (unit > value) {
        value = unit;
      }
    }
  }
  const double factor =
      (s.options.normalise && weight > 0) ? 1.0 / weight : 1.0;
  return factor * value;
}

// The names of the units of attribute map entry e.
void entry_unit_names(const AttributeMapEntry& e,
                      std::vector<std::string>& names) {
  const Attribute* att = e.attribute;
  if (e.type == ATT_REAL || e.type == ATT_INTEGER) {
    names.emplace_back(att->name);
    return;
  }
  for (int u = 0; u < e.unit_count; ++u) {
    int value = e.unit_count == 1 ? std::min(1, att->value_count - 1) : u;
    std::string name = att->name;
    name += '=';
    if (value >= 0 && value < att->value_count)
      name += att->values[value]->name();
    names.push_back(std::move(name));
  }
}

std::string given(const char* name) { return (name && *name) ? name : "-"; }

}  // namespace

std::vector<std::string> report_unit_names(const Session& s) {
  std::vector<std::string> names;
  if (!s.attribute_mode) {
    for (int j = 0; j < s.mlp->input_count; ++j)
      names.push_back(std::to_string(j));
    return names;
  }
  for (int k = 0; k < s.attset->count - 1; ++k)
    entry_unit_names(s.attmap->entries[k], names);
  return names;
}

std::vector<std::string> report_output_names(const Session& s) {
  std::vector<std::string> names;
  if (!s.attribute_mode) {
    for (int o = 0; o < s.mlp->output_count; ++o)
      names.push_back("out" + std::to_string(o));
    return names;
  }
  const AttributeMap* map = s.attmap.get();
  if (map->output_count > 0)
    entry_unit_names(map->entries[map->entry_count - 1], names);
  return names;
}

bool report_build(const Session& s, Report& r) try {
  const ReportOptions& o = s.options.report;
  r = Report{};
  r.attribute_mode = s.attribute_mode;
  r.network = given(s.options.network_file);
  r.table = given(s.options.table_file);
  r.flags = s.options.flags;
  r.normalise = s.options.normalise;
  r.raw_units = o.raw_units;
  r.digits = s.options.digits;
  r.records = s.pattern_count;
  r.weight = s.attribute_mode ? s.weight_sum : s.pattern_count;
  r.per_output = o.per_output;
  r.stats = o.stats;
  r.ci = o.ci;
  r.level = o.level;
  r.replicates = o.ci ? o.replicates : 0;
  r.seed = o.seed;
  r.outputs = report_output_names(s);

  const std::vector<std::string> units = report_unit_names(s);
  const std::vector<Span> spans = input_spans(s);
  const SensQuantities* q = s.extras ? &s.extras->quantities : nullptr;
  const std::size_t U = static_cast<std::size_t>(s.mlp->input_count);
  const std::size_t M = r.outputs.size();
  const std::size_t B = static_cast<std::size_t>(r.replicates);
  // The interval of the replicates' values from unit sums at
  // sums + b * step; a replicate that draws no record has no value when the
  // values are means, and is left out.
  std::vector<double> replicate;
  replicate.reserve(B);
  auto interval = [&](Span span, const double* sums, std::size_t step) {
    replicate.clear();
    for (std::size_t b = 0; b < B; ++b)
      if (!s.options.normalise || q->rep_weight[b] > 0)
        replicate.push_back(
            reported(s, span, sums + b * step, 1, q->rep_weight[b]));
    const BsInterval i = bs_interval(replicate, r.level);
    return ReportInterval{i.low, i.high};
  };
  const double factor =
      (s.options.normalise && r.weight > 0) ? 1.0 / r.weight : 1.0;

  for (std::size_t k = 0; k < spans.size(); ++k) {
    const Span span = spans[k];
    ReportInput in;
    if (s.attribute_mode) {
      const Attribute* att = s.attmap->entries[k].attribute;
      in.name = att->name;
      in.name_width = att->name_width;
    } else {
      in.name = std::to_string(k);
    }
    for (int u = 0; u < span.count; ++u)
      in.units.push_back(units[static_cast<std::size_t>(span.first + u)]);
    in.value = factor * input_sum(s, k);  // the plain report's value
    if (q && r.per_output)
      for (std::size_t out = 0; out < M; ++out)
        in.per_output.push_back(
            reported(s, span, q->per_output.data() + out * U, 1, r.weight));
    if (q && r.ci) {
      in.ci = interval(span, q->rep_sums.data(), U);
      if (r.per_output)
        for (std::size_t out = 0; out < M; ++out)
          in.per_output_ci.push_back(
              interval(span, q->rep_per_output.data() + out * U, M * U));
    }
    r.inputs.push_back(std::move(in));
  }

  if (q && r.stats)
    for (std::size_t k = 0; k < spans.size(); ++k)
      for (int u = 0; u < spans[k].count; ++u) {
        const std::size_t unit = static_cast<std::size_t>(spans[k].first + u);
        ReportUnit ru;
        ru.name = units[unit];
        ru.input = r.inputs[k].name;
        for (std::size_t out = 0; out < M; ++out) {
          const UnitStat& st = q->stats[out * U + unit];
          const StatValues v = qty_stat_values(st);
          ru.stats.push_back({v.mean, v.mean_abs, v.rms, v.sd, st.count});
        }
        r.units.push_back(std::move(ru));
      }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}
