// The JSON report: one object whose optional members are present exactly
// when their option was given. Numbers are written by the JSON library in
// the shortest form that reads back to the same double (at most 17
// significant digits); NaN and infinities become null.
#include <cmath>
#include <cstdio>
#include <string>

#include "tool/report.h"

#if NSENS_HAVE_JSON
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json interval(const ReportInterval& i) {
  return Json::array({number(i.low), number(i.high)});
}

Json document(const Report& r) {
  Json doc;
  doc["mode"] = r.attribute_mode ? "attribute" : "pattern";
  doc["network"] = r.network;
  doc["table"] = r.table;
  doc["flags"] = {{"sum_outputs", (r.flags & 1) != 0},
                  {"sum_units", (r.flags & 2) != 0},
                  {"normalize", r.normalise},
                  {"raw_units", r.raw_units}};
  doc["records"] = r.records;
  doc["weight"] = number(r.weight);
  if (r.ci)
    doc["bootstrap"] = {
        {"level", r.level}, {"replicates", r.replicates}, {"seed", r.seed}};
  doc["outputs"] = r.outputs;
  Json inputs = Json::array();
  for (const ReportInput& in : r.inputs) {
    Json item;
    item["name"] = in.name;
    item["units"] = in.units;
    item["sensitivity"] = number(in.value);
    if (r.per_output) {
      Json values = Json::array();
      for (double v : in.per_output) values.push_back(number(v));
      item["per_output"] = values;
    }
    if (r.ci) item["ci"] = interval(in.ci);
    if (r.ci && r.per_output) {
      Json intervals = Json::array();
      for (const ReportInterval& i : in.per_output_ci)
        intervals.push_back(interval(i));
      item["per_output_ci"] = intervals;
    }
    inputs.push_back(item);
  }
  doc["inputs"] = inputs;
  if (r.stats) {
    Json units = Json::array();
    for (const ReportUnit& u : r.units) {
      Json stats = Json::array();
      for (std::size_t o = 0; o < u.stats.size() && o < r.outputs.size(); ++o) {
        const ReportStat& s = u.stats[o];
        stats.push_back({{"output", r.outputs[o]},
                         {"mean", number(s.mean)},
                         {"mean_abs", number(s.mean_abs)},
                         {"rms", number(s.rms)},
                         {"sd", number(s.sd)},
                         {"count", s.count}});
      }
      units.push_back({{"name", u.name}, {"input", u.input}, {"stats", stats}});
    }
    doc["units"] = units;
  }
  if (!r.warnings.empty()) doc["warnings"] = r.warnings;
  return doc;
}

}  // namespace

bool report_json_available() { return true; }

bool report_write_json(const Report& r, std::FILE* out) {
  // One member of the object per line, and one line per element of the
  // arrays of objects (inputs, units), each serialised by the library. Names
  // are bytes from the user's files: invalid UTF-8 is replaced, not refused.
  auto dump = [](const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  const Json doc = document(r);
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : doc.items()) {
    text += first ? "\n  " : ",\n  ";
    first = false;
    text += dump(Json(key)) + ": ";
    if (value.is_array() && !value.empty() && value.front().is_object()) {
      text += "[";
      for (std::size_t i = 0; i < value.size(); ++i)
        text += (i ? ",\n    " : "\n    ") + dump(value[i]);
      text += "\n  ]";
    } else {
      text += dump(value);
    }
  }
  text += "\n}\n";
  std::fputs(text.c_str(), out);
  return std::ferror(out) == 0;
}

#else

bool report_json_available() { return false; }

bool report_write_json(const Report&, std::FILE*) { return false; }

#endif
