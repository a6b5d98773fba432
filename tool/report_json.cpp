// The JSON report: one object whose optional members are present exactly
// when their option was given. Numbers are written by the JSON library in
// the shortest form that reads back to the same double (at most 17
// significant digits); NaN and infinities become null.
#include <cmath>
#include <cstdio>
#include <string>

#include "tool/report.h"

#if NSENS_HAVE_JSON
#include "tool/json_doc.h"

namespace {

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The interval as an array at the end of `items`.
void put_interval(Json& items, const ReportInterval& i) {
  Json& pair = items.emplace_back(Json::array());
  pair.push_back(number(i.low));
  pair.push_back(number(i.high));
}

void fill_input(const Report& r, const ReportInput& in, Json& item) {
  item["name"] = in.name;
  item["units"] = in.units;
  item["sensitivity"] = number(in.value);
  if (r.per_output) {
    Json& values = item["per_output"] = Json::array();
    for (double v : in.per_output) values.push_back(number(v));
  }
  if (r.ci) {
    Json& ci = item["ci"] = Json::array();
    ci.push_back(number(in.ci.low));
    ci.push_back(number(in.ci.high));
  }
  if (r.ci && r.per_output) {
    Json& intervals = item["per_output_ci"] = Json::array();
    for (const ReportInterval& i : in.per_output_ci) put_interval(intervals, i);
  }
}

void fill_units(const Report& r, Json& units) {
  for (const ReportUnit& u : r.units) {
    Json& unit = units.emplace_back(json_object(3));
    unit["name"] = u.name;
    unit["input"] = u.input;
    Json& stats = unit["stats"] = Json::array();
    for (std::size_t o = 0; o < u.stats.size() && o < r.outputs.size(); ++o) {
      const ReportStat& s = u.stats[o];
      Json& stat = stats.emplace_back(Json::object());
      stat["output"] = r.outputs[o];
      stat["mean"] = number(s.mean);
      stat["mean_abs"] = number(s.mean_abs);
      stat["rms"] = number(s.rms);
      stat["sd"] = number(s.sd);
      stat["count"] = s.count;
    }
  }
}

// The report's members into `doc`, an object.
void fill_document(const Report& r, Json& doc) {
  doc["mode"] = r.attribute_mode ? "attribute" : "pattern";
  doc["network"] = r.network;
  doc["table"] = r.table;
  Json& flags = doc["flags"] = Json::object();
  flags["sum_outputs"] = (r.flags & 1) != 0;
  flags["sum_units"] = (r.flags & 2) != 0;
  flags["normalize"] = r.normalise;
  flags["raw_units"] = r.raw_units;
  doc["records"] = r.records;
  doc["weight"] = number(r.weight);
  if (r.ci) {
    Json& bootstrap = doc["bootstrap"] = Json::object();
    bootstrap["level"] = r.level;
    bootstrap["replicates"] = r.replicates;
    bootstrap["seed"] = r.seed;
  }
  doc["outputs"] = r.outputs;
  Json& inputs = doc["inputs"] = Json::array();
  for (const ReportInput& in : r.inputs)
    fill_input(r, in, inputs.emplace_back(json_object(6)));
  if (r.stats) fill_units(r, doc["units"] = Json::array());
  if (!r.warnings.empty()) doc["warnings"] = r.warnings;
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
  JsonDoc<> owner;
  fill_document(r, *owner);
  const Json& doc = *owner;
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
