// The report record from a finished pass. A reported value is computed as
// the plain report computes it: in attribute mode the unit sums are folded
// over the attribute's units (the sum with -i, last unit first, else the
// maximum, never below 0) and then multiplied by the factor (1 / weight sum
// unless -n); a bootstrap replicate does the same with its own sums and its
// own weight sum, and the interval is the percentile interval of the
// replicates' values.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "data/attmap.h"
#include "data/attset.h"
#include "io/scanner.h"
#include "net/mlp.h"
#include "num/bootstrap.h"
#include "tool/report.h"
#include "tool/session.h"

namespace {

using Span = ReportSource::Input;

// The reported value from unit sums (at sums[u * step]) and a weight sum.
double reported(const ReportSource& s, const Span& span, const double* sums,
                std::size_t step, double weight) {
  double value = 0;
  if (!s.attribute_mode) {
    value = sums[static_cast<std::size_t>(span.first) * step];
  } else {
    for (int u = span.count - 1; u >= 0; --u) {
      const double unit = sums[static_cast<std::size_t>(span.first + u) * step];
      if (s.flags & SENS_SUM_IN) {
        value += unit;
      } else if (unit > value) {
        value = unit;
      }
    }
  }
  const double factor = (s.normalise && weight > 0) ? 1.0 / weight : 1.0;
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
      names.push_back(s.column_names.empty()
                          ? std::to_string(j)
                          : s.column_names[static_cast<std::size_t>(j)]);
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

bool report_source(const Session& s, ReportSource& src) try {
  const ReportOptions& o = s.options.report;
  src = ReportSource{};
  src.attribute_mode = s.attribute_mode;
  src.network = given(s.options.network_file);
  src.table = given(s.options.table_file);
  src.flags = s.options.flags;
  src.normalise = s.options.normalise;
  src.raw_units = o.raw_units;
  src.digits = s.options.digits;
  src.records = s.pattern_count;
  src.weight = s.attribute_mode
                   ? s.weight_sum
                   : static_cast<double>(s.pattern_count - s.left_out);
  src.per_output = o.per_output;
  src.stats = o.stats;
  src.ci = o.ci;
  src.level = o.level;
  src.replicates = o.ci ? o.replicates : 0;
  src.seed = o.seed;
  src.outputs = report_output_names(s);
  src.warnings = s.warnings;
  src.units = report_unit_names(s);
  const auto U = static_cast<std::size_t>(s.mlp->input_count);
  if (!s.attribute_mode) {
    for (int j = 0; j < s.mlp->input_count; ++j) {
      if (s.column_names.empty()) {
        src.inputs.push_back({std::to_string(j), 0, j, 1});
        continue;
      }
      // --header: named as the attribute-mode report names its inputs.
      const std::string& name = s.column_names[static_cast<std::size_t>(j)];
      src.inputs.push_back(
          {name, static_cast<int>(scn_fmtlen(name.c_str(), nullptr)), j, 1});
    }
  } else {
    for (int k = 0; k < s.attset->count - 1; ++k) {
      const AttributeMapEntry& e = s.attmap->entries[k];
      src.inputs.push_back({e.attribute->name, e.attribute->name_width,
                            e.first_unit, e.unit_count});
    }
  }
  src.unit_sums.assign(s.sens.get(), s.sens.get() + U);
  src.quantities = s.extras ? &s.extras->quantities : nullptr;
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

bool report_build(const Session& s, Report& r) {
  ReportSource src;
  return report_source(s, src) && report_from_source(src, r);
}

bool report_from_source(const ReportSource& s, Report& r) try {
  r = Report{};
  r.attribute_mode = s.attribute_mode;
  r.network = s.network;
  r.table = s.table;
  r.flags = s.flags;
  r.normalise = s.normalise;
  r.raw_units = s.raw_units;
  r.digits = s.digits;
  r.records = s.records;
  r.weight = s.weight;
  r.per_output = s.per_output;
  r.stats = s.stats;
  r.ci = s.ci;
  r.level = s.level;
  r.replicates = s.replicates;
  r.seed = s.seed;
  r.outputs = s.outputs;
  r.warnings = s.warnings;

  const std::vector<std::string>& units = s.units;
  const std::vector<Span>& spans = s.inputs;
  const SensQuantities* q = s.quantities;
  const std::size_t U = s.unit_sums.size();
  const std::size_t M = r.outputs.size();
  const std::size_t B = static_cast<std::size_t>(r.replicates);
  // The interval of the replicates' values from unit sums at
  // sums + b * step; a replicate that draws no record has no value when the
  // values are means, and is left out.
  std::vector<double> replicate;
  replicate.reserve(B);
  auto interval = [&](const Span& span, const double* sums, std::size_t step) {
    replicate.clear();
    for (std::size_t b = 0; b < B; ++b)
      if (!s.normalise || q->rep_weight[b] > 0)
        replicate.push_back(
            reported(s, span, sums + b * step, 1, q->rep_weight[b]));
    const BsInterval i = bs_interval(replicate, r.level);
    return ReportInterval{i.low, i.high};
  };

  for (std::size_t k = 0; k < spans.size(); ++k) {
    const Span& span = spans[k];
    ReportInput in;
    in.name = span.name;
    in.name_width = span.name_width;
    for (int u = 0; u < span.count; ++u)
      in.units.push_back(units[static_cast<std::size_t>(span.first + u)]);
    // The plain report's value: its fold of the unit sums, its factor.
    in.value = reported(s, span, s.unit_sums.data(), 1, r.weight);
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

void keep_warnings(Session& s, const std::string& lines) {
  std::fputs(lines.c_str(), stderr);
  constexpr std::string_view kMark = ": warning: ";
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string_view line(lines.data() + at, end - at);
    const std::size_t mark = line.find(kMark);
    s.warnings.emplace_back(mark == std::string_view::npos
                                ? line
                                : line.substr(mark + kMark.size()));
    at = end + 1;
  }
}
