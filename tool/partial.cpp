// Partial results as JSON through nlohmann-json. Every number is written in
// the shortest form that reads back to the same double; NaN and infinities,
// which JSON lacks, as the strings "nan", "inf" and "-inf". Partials are
// added element by element in the order they are given, so that the sums of
// consecutive shards added in shard order are those of one run up to the
// rounding at the shard boundaries.
#include "tool/partial.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "data/attset_desc.h"
#include "io/errors.h"
#include "net/mlp.h"
#include "tool/json_doc.h"
#include "tool/report.h"
#include "tool/session.h"
#include "version.h"

namespace {

// FNV-1a over the bytes given, 64 bits.
class Fingerprint {
 public:
  // Calls chain: the hash runs on from the call before, with nothing added between two pieces, so
  // adding "ab" gives the same hash as adding "a" and then "b". The order of the calls is part of
  // the result. The product wraps modulo 2^64, as unsigned arithmetic does.
  void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= p[i];
      hash_ *= 0x100000001b3ull;
    }
  }
  // Sixteen digits and the closing null fill the 17 bytes. The zero padding keeps the text at a
  // fixed length, also when the top digits of the hash are zero.
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// The text a writer function leaves in a memory stream; throws
// std::bad_alloc when memory runs out on the way.
template <typename Write>
std::string written(Write write) {
  // The writer never sees a null stream, and the text is taken only after close() has succeeded.
  // It is copied into the result before the memory stream goes out of scope.
  MemoryText text;
  if (text.stream()) write(text.stream());
  if (!text.close()) throw std::bad_alloc();
  return std::string(text.text());
}

}  // namespace

// Hashes the network's description, then the raw bytes of the weights and output ranges. Raw bytes
// catch differences that printed numbers might round away, but they also tell 0.0 from -0.0 and
// follow the machine's byte order. Adding, dropping or reordering a piece changes every
// fingerprint, and partial_mismatch then takes partials written before for those of another
// network.
std::string partial_fingerprint(Session& s) {
  Fingerprint f;
  Mlp* mlp = s.mlp.get();
  const std::string desc =
      written([mlp](std::FILE* out) { (void)mlp_desc(mlp, out, 0, 0); });
  f.add(desc.data(), desc.size());
  f.add(mlp->weights,
        static_cast<std::size_t>(mlp->weight_count) * sizeof(double));
  f.add(mlp->range_lower,
        static_cast<std::size_t>(mlp->output_count) * sizeof(double));
  f.add(mlp->range_upper,
        static_cast<std::size_t>(mlp->output_count) * sizeof(double));
  // In attribute mode the same network can be fed through different attribute domains or unit
  // layouts, so these count as part of its identity.
  if (s.attribute_mode) {
    const AttributeSet* set = s.attset.get();
    const std::string domains = written([set](std::FILE* out) {
      (void)as_desc(set, out, DESC_DIRECTIONS | DESC_WEIGHTS, 0);
    });
    f.add(domains.data(), domains.size());
    const AttributeMap* map = s.attmap.get();
    for (int k = 0; k < map->entry_count; ++k) {
      const AttributeMapEntry& e = map->entries[k];
      // The fields are copied one by one instead of hashing the entry itself: its pointer would
      // differ from run to run, and padding bytes have no fixed value.
      const std::int32_t layout[4] = {e.attribute->id, e.type, e.first_unit,
                                      e.unit_count};
      f.add(layout, sizeof layout);
    }
    f.add(&map->output_count, sizeof map->output_count);
  }
  return f.hex();
}

// Null tells the caller that exact summing is off. The sums are set up only while the vector is
// empty, so a later call returns those gathered so far instead of clearing them.
ExactSum* exact_start(Session& s) {
  if (!s.options.exact) return nullptr;
  // At least one element is made even for a network without inputs: an empty vector is the sign
  // that exact sums are off, here and in the written partial.
  if (s.exact.empty())
    s.exact.assign(static_cast<std::size_t>(std::max(s.mlp->input_count, 1)),
                   ExactSum{});
  return s.exact.data();
}

// Rounds each exact sum to a double in s.sens. Without exact sums the loop does nothing; the bound
// n also keeps the spare element of a network without inputs from being written to s.sens.
void exact_finish(Session& s) {
  const auto n = static_cast<std::size_t>(s.mlp->input_count);
  for (std::size_t u = 0; u < s.exact.size() && u < n; ++u)
    s.sens[u] = s.exact[u].value();
}

// An empty string means that the two may be added. The format version comes first because
// partial_read fills in nothing else for a foreign version. Shard, table, digits and tool version
// may differ and are not compared.
std::string partial_mismatch(const Partial& a, const Partial& b) {
  if (a.format_version != b.format_version) return "another format version";
  const ReportSource& x = a.source;
  const ReportSource& y = b.source;
  if (x.attribute_mode != y.attribute_mode) return "another mode";
  if (a.fingerprint != b.fingerprint || x.units != y.units ||
      x.outputs != y.outputs)
    return "another network";
  if (x.flags != y.flags || x.normalise != y.normalise ||
      x.raw_units != y.raw_units || a.exact.empty() != b.exact.empty())
    return "other flags";
  if (x.per_output != y.per_output || x.stats != y.stats || x.ci != y.ci ||
      x.level != y.level || x.replicates != y.replicates || x.seed != y.seed ||
      a.has_quantities != b.has_quantities)
    return "other quantities";
  // Counts read are never negative: the sum must stay a count.
  if (y.records > std::numeric_limits<std::int64_t>::max() - x.records)
    return "too many records in all";
  return {};
}

// Needs a pair for which partial_mismatch returned an empty string: the loops run over the sizes
// of `into` and index `later` without a check of their own.
void partial_add(Partial& into, const Partial& later) {
  ReportSource& s = into.source;
  for (std::size_t u = 0; u < s.unit_sums.size(); ++u)
    s.unit_sums[u] += later.source.unit_sums[u];
  // Exact sums add exactly: the same bits whatever the shards.
  for (std::size_t u = 0; u < into.exact.size(); ++u) {
    // Replaces the plain sum made just above: with exact sums, the double is always rounded afresh
    // from the exact total, so rounding errors do not pile up over the shards.
    into.exact[u].add(later.exact[u]);
    s.unit_sums[u] = into.exact[u].value();
  }
  s.records += later.source.records;
  s.weight += later.source.weight;
  // Partials of different tables get "-" as their table. Once set it stays, since a further name
  // differs from "-" and leads here again.
  if (s.table != later.source.table) s.table.assign(1, '-');
  if (into.has_quantities) qty_merge(into.quantities, later.quantities);
}

#if NSENS_HAVE_JSON

namespace {

// The library would write a non-finite double as null, which could not be told apart on reading;
// to_double() turns these strings back.
Json number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// `values` as the array at `key` of `doc`.
void put_numbers(Json& doc, const char* key,
                 const std::vector<double>& values) {
  Json& array = doc[key] = Json::array();
  for (double v : values) array.push_back(number(v));
}

// A new object (of scalars) at `key` of `doc` (an object) or at the end of
// `doc` (an array, for a null key).
Json& put_object(Json& doc, const char* key) {
  // Callers finish with the returned object before they add the next one to the same array, as a
  // growing array may move its elements.
  if (!key) return doc.emplace_back(Json::object());
  return doc[key] = Json::object();
}

// A whole number of type T: refused unless the JSON holds an integer that
// T holds (a float's conversion would be undefined out of range).
template <typename T>
T whole(const JsonRead& j) {
  // The parser keeps non-negative integers as unsigned, so a seed above the signed 64-bit maximum
  // arrives whole. For a 32-bit int, 3000000000 exceeds 2147483647 and is refused.
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw std::invalid_argument("out of range");
    return static_cast<T>(v);
  }
  if (!j.is_number_integer()) throw std::invalid_argument("no integer");
  const auto v = j.get<std::int64_t>();
  // Parsed values that get here are negative, so -1 is refused for a seed but may pass for an int.
  // Unsigned types need their own test: the maximum of a 64-bit one does not fit the signed type
  // compared in.
  const bool fits =
      std::is_unsigned_v<T>
          ? v >= 0
          : v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                v <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
  if (!fits) throw std::invalid_argument("out of range");
  return static_cast<T>(v);
}

// The reverse of number(). Integers are taken too, so 3 reads as 3.0; a value that is neither
// number nor string makes get() throw, which partial_read reports as a bad document.
double to_double(const JsonRead& j) {
  if (j.is_number()) return j.get<double>();
  const std::string text = j.get<std::string>();
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  throw std::invalid_argument("no number");
}

// Reads an array of exactly `size` numbers into `values`.
void read_numbers(const JsonRead& j, std::vector<double>& values,
                  std::size_t size) {
  if (!j.is_array() || j.size() != size)
    throw std::invalid_argument("wrong size");
  values.resize(size);
  for (std::size_t i = 0; i < size; ++i) values[i] = to_double(j[i]);
}

// What a partial holds besides its source.
struct PartialKeys {
  // References only: the string and the sums must outlive the write_document() call that gets this
  // struct.
  const std::string& fingerprint;
  std::uint64_t shard;
  const std::vector<ExactSum>& exact;  // empty without --exact
};

// The partial result's members into `doc`, an object.
void fill_document(const PartialKeys& keys, const ReportSource& src,
                   Json& doc) {
  // read_document() finds the members by these names and throws for a missing one, apart from
  // "exact_sums". A change here needs the same change there.
  doc["format"] = "nsens-partial";
  doc["format_version"] = kPartialFormatVersion;
  doc["tool_version"] = kNsensVersion;
  doc["fingerprint"] = keys.fingerprint;
  doc["mode"] = src.attribute_mode ? "attribute" : "pattern";
  doc["network"] = src.network;
  doc["table"] = src.table;
  Json& flags = put_object(doc, "flags");
  flags["sum_outputs"] = (src.flags & SENS_SUM_OUT) != 0;
  flags["sum_units"] = (src.flags & SENS_SUM_IN) != 0;
  flags["normalize"] = src.normalise;
  flags["raw_units"] = src.raw_units;
  Json& q = put_object(doc, "quantities");
  q["per_output"] = src.per_output;
  q["stats"] = src.stats;
  q["ci"] = src.ci;
  q["level"] = src.level;
  q["replicates"] = src.replicates;
  q["seed"] = src.seed;
  // Tells the reader whether the arrays from "per_output" on follow; when false, read_document()
  // stops before them.
  q["gathered"] = src.quantities != nullptr;
  doc["shard"] = keys.shard;
  doc["digits"] = src.digits;
  doc["records"] = src.records;
  doc["weight"] = number(src.weight);
  Json& inputs = doc["inputs"] = Json::array();
  for (const ReportSource::Input& in : src.inputs) {
    Json& item = put_object(inputs, nullptr);
    item["name"] = in.name;
    item["name_width"] = in.name_width;
    item["first"] = in.first;
    item["count"] = in.count;
  }
  doc["units"] = src.units;
  doc["outputs"] = src.outputs;
  put_numbers(doc, "unit_sums", src.unit_sums);
  // The rounded doubles in "unit_sums" are not enough to go on adding exactly, so the full sums
  // are written beside them as text that ExactSum::parse() reads. The member is left out without
  // exact sums.
  if (!keys.exact.empty()) {
    Json& exact = doc["exact_sums"] = Json::array();
    for (std::size_t u = 0; u < src.unit_sums.size(); ++u)
      exact.push_back(keys.exact[u].text());
  }
  if (const SensQuantities* qty = src.quantities) {
    put_numbers(doc, "per_output", qty->per_output);
    Json& stats = doc["stats"] = Json::array();
    for (const UnitStat& st : qty->stats) {
      Json& row = stats.emplace_back(Json::array());
      // Seven values by position, the count first; read_document() checks for seven and takes them
      // in this same order.
      row.push_back(st.count);
      for (double v :
           {st.weight, st.sum, st.sum_abs, st.sum_sq, st.mean, st.m2})
        row.push_back(number(v));
    }
    put_numbers(doc, "rep_weight", qty->rep_weight);
    put_numbers(doc, "rep_sums", qty->rep_sums);
    put_numbers(doc, "rep_per_output", qty->rep_per_output);
  }
}

// Expects a fresh `p`, since inputs are appended, and a format version already checked. Any flaw
// throws and may leave `p` half filled.
void read_document(const JsonRead& doc, Partial& p) {
  ReportSource& src = p.source;
  src.attribute_mode = doc.at("mode").get<std::string>() == "attribute";
  src.network = doc.at("network").get<std::string>();
  src.table = doc.at("table").get<std::string>();
  const JsonRead& flags = doc.at("flags");
  src.flags = (flags.at("sum_outputs").get<bool>() ? SENS_SUM_OUT : 0) |
              (flags.at("sum_units").get<bool>() ? SENS_SUM_IN : 0);
  src.normalise = flags.at("normalize").get<bool>();
  src.raw_units = flags.at("raw_units").get<bool>();
  const JsonRead& q = doc.at("quantities");
  src.per_output = q.at("per_output").get<bool>();
  src.stats = q.at("stats").get<bool>();
  src.ci = q.at("ci").get<bool>();
  src.level = q.at("level").get<double>();
  // The negated form refuses a NaN as well, for which both comparisons are false.
  if (!(src.level > 0 && src.level < 1)) throw std::invalid_argument("level");
  src.replicates = whole<int>(q.at("replicates"));
  src.seed = whole<std::uint64_t>(q.at("seed"));
  p.has_quantities = q.at("gathered").get<bool>();
  p.fingerprint = doc.at("fingerprint").get<std::string>();
  p.tool_version = doc.at("tool_version").get<std::string>();
  p.shard = whole<std::uint64_t>(doc.at("shard"));
  src.digits = whole<int>(doc.at("digits"));
  if (src.digits < 1 || src.digits > 32) throw std::invalid_argument("digits");
  src.records = whole<std::int64_t>(doc.at("records"));
  if (src.records < 0) throw std::invalid_argument("records");
  src.weight = to_double(doc.at("weight"));
  src.units = doc.at("units").get<std::vector<std::string>>();
  src.outputs = doc.at("outputs").get<std::vector<std::string>>();
  const std::size_t U = src.units.size();
  const std::size_t M = src.outputs.size();
  for (const JsonRead& in : doc.at("inputs")) {
    // Both numbers are tested for a sign before they are used as sizes, and the sum is formed in
    // size_t so that it cannot overflow an int. With 5 units, first 3 and count 2 reach 5 and
    // pass; count 3 reaches 6 and is refused.
    ReportSource::Input input{
        in.at("name").get<std::string>(), whole<int>(in.at("name_width")),
        whole<int>(in.at("first")), whole<int>(in.at("count"))};
    // A pattern-mode input is one unit: its value is that unit's sum.
    if (input.first < 0 || input.count < 0 ||
        static_cast<std::size_t>(input.first) + input.count > U ||
        (!src.attribute_mode && input.count != 1))
      throw std::invalid_argument("units out of range");
    src.inputs.push_back(std::move(input));
  }
  read_numbers(doc.at("unit_sums"), src.unit_sums, U);
  if (doc.contains("exact_sums")) {
    const JsonRead& exact = doc.at("exact_sums");
    if (!exact.is_array() || exact.size() != U)
      throw std::invalid_argument("exact sums");
    p.exact.resize(U);
    for (std::size_t u = 0; u < U; ++u)
      if (!p.exact[u].parse(exact[u].get<std::string>()))
        throw std::invalid_argument("exact sum");
  }
  // Bounded before qty_init() gets the number, so that a damaged file cannot ask for arrays of
  // absurd size.
  if (src.replicates < 0 || src.replicates > 1000000)
    throw std::invalid_argument("replicates");
  if (!p.has_quantities) return;
  QuantityShape shape;
  shape.units = static_cast<int>(U);
  shape.outputs = static_cast<int>(M);
  shape.flags = src.flags;
  shape.per_output = src.per_output;
  shape.stats = src.stats;
  shape.replicates = src.replicates;
  shape.seed = src.seed;
  SensQuantities& qty = p.quantities;
  // Sizes the arrays from the shape; the reads below then demand exactly those sizes from the
  // document.
  if (!qty_init(qty, shape)) throw std::bad_alloc();
  read_numbers(doc.at("per_output"), qty.per_output, qty.per_output.size());
  const JsonRead& stats = doc.at("stats");
  if (!stats.is_array() || stats.size() != qty.stats.size())
    throw std::invalid_argument("stats");
  for (std::size_t c = 0; c < qty.stats.size(); ++c) {
    const JsonRead& st = stats[c];
    if (!st.is_array() || st.size() != 7) throw std::invalid_argument("stat");
    qty.stats[c] = {whole<std::int64_t>(st[0]),
                    to_double(st[1]),
                    to_double(st[2]),
                    to_double(st[3]),
                    to_double(st[4]),
                    to_double(st[5]),
                    to_double(st[6])};
  }
  read_numbers(doc.at("rep_weight"), qty.rep_weight, qty.rep_weight.size());
  read_numbers(doc.at("rep_sums"), qty.rep_sums, qty.rep_sums.size());
  read_numbers(doc.at("rep_per_output"), qty.rep_per_output,
               qty.rep_per_output.size());
  // Points into `p` itself, so a memberwise copy of `p` would still refer to the original's
  // quantities. partial_write_back() sets the pointer anew for that reason.
  src.quantities = &p.quantities;
}

// Writes the partial of `keys` and `src` as one JSON line; throws on
// running out of memory.
bool write_document(const PartialKeys& keys, const ReportSource& src,
                    std::FILE* out) {
  JsonDoc<> doc;
  fill_document(keys, src, *doc);
  // The whole text is built before the first byte goes out: an exception, such as the library's
  // for a name that is not valid UTF-8, leaves `out` untouched.
  const std::string text = doc->dump() + "\n";
  std::fputs(text.c_str(), out);
  return std::ferror(out) == 0;
}

}  // namespace

bool partial_available() { return true; }

bool partial_write(const Session& s, std::FILE* out) try {
  ReportSource src;
  if (!report_source(s, src)) return false;
  return write_document({s.fingerprint, s.options.shard, s.exact}, src, out);
} catch (const std::exception&) {
  return false;
}

bool partial_write_back(const Partial& p, std::FILE* out) try {
  ReportSource src = p.source;
  src.quantities = p.has_quantities ? &p.quantities : nullptr;
  return write_document({p.fingerprint, p.shard, p.exact}, src, out);
} catch (const std::exception&) {
  return false;
}

int partial_read(std::string_view text, Partial& p) {
  p = Partial{};
  try {
    // The library's own parser builds the document into one that is freed
    // without allocating, also when memory runs out half way.
    JsonDoc<JsonRead> owner(JsonRead{});
    JsonRead& doc = *owner;
    // With `true` the parser throws on a syntax error, which is why the result of sax_parse()
    // below needs no test.
    nlohmann::detail::json_sax_dom_parser<JsonRead> sax(doc, true);
    JsonRead::sax_parse(text, &sax);
    if (doc.at("format").get<std::string>() != "nsens-partial") return 1;
    p.format_version = whole<int>(doc.at("format_version"));
    // Success with nothing but the version filled in: the caller has to look at format_version, as
    // partial_mismatch does, before using the rest.
    if (p.format_version != kPartialFormatVersion) return 0;
    read_document(doc, p);
  } catch (const std::bad_alloc&) {
    // Must stand before the general handler, which would otherwise catch it too and report a lack
    // of memory as a bad document.
    return ERR_NO_MEMORY;
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

#else  // without the JSON library

bool partial_available() { return false; }
bool partial_write(const Session&, std::FILE*) { return false; }
bool partial_write_back(const Partial&, std::FILE*) { return false; }
int partial_read(std::string_view, Partial&) { return 1; }

#endif
