// as_parse (domain descriptions) on arbitrary text, as the tool calls it.
// For every text that parses, as_desc followed by as_parse gives the same
// attributes: names, types, directions, nominal values in their order,
// numeric ranges and weights (reals and weights to the 6 digits written),
// and the written text is all descriptions up to the end of the file.
// Every message on the error output must be safe for a terminal.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "data/attset.h"
#include "data/attset_desc.h"
#include "fuzz/support.h"
#include "io/scanner.h"

namespace {

using fuzz::check;

// Parses `text` into a new set; the result of as_parse goes to *result.
AttSetPtr parse(std::string_view text, fuzz::MemoryOutput& errors, int* result,
                bool* at_end) {
  fuzz::TextScanner scan(text, "net", &errors);
  AttSetPtr set(as_create("domains", att_delete));
  check(set != nullptr, "set created");
  *result = as_parse(set.get(), scan.get(), ATT_ALL_TYPES, AS_PARSE_REQUIRED);
  *at_end = scn_eof(scan.get(), 0) == 1;
  return set;
}

// Equal to the 6 significant digits written for reals and weights.
bool same_float(float a, float b) {
  if (a == b) return true;
  float d = std::fabs(a - b);
  return d <= 1e-5f * std::fmax(std::fabs(a), std::fabs(b)) || d <= 2e-45f;
}

void check_same(const Attribute& a, const Attribute& b) {
  check(std::strcmp(a.name, b.name) == 0, "round trip keeps the name");
  check(a.type == b.type, "round trip keeps the type");
  check(a.direction == b.direction, "round trip keeps the direction");
  check(same_float(a.weight, b.weight), "round trip keeps the weight");
  if (a.type == ATT_NOMINAL) {
    check(a.value_count == b.value_count, "round trip keeps the values");
    for (int i = 0; i < a.value_count; ++i)
      check(std::strcmp(a.values[i]->name(), b.values[i]->name()) == 0,
            "round trip keeps the value names");
  } else if (a.type == ATT_INTEGER) {
    check(a.range_min.i == b.range_min.i && a.range_max.i == b.range_max.i,
          "round trip keeps the integer range");
  } else {
    const bool empty = a.range_min.f > a.range_max.f;
    check(empty ? b.range_min.f > b.range_max.f
                : same_float(a.range_min.f, b.range_min.f) &&
                      same_float(a.range_max.f, b.range_max.f),
          "round trip keeps the real range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::MemoryOutput errors;
  int result = 0;
  bool at_end = false;
  AttSetPtr set = parse(text, errors, &result, &at_end);
  check(fuzz::is_terminal_safe(errors.text()), "messages terminal-safe");
  check(result == 0 || result < 0, "as_parse result");
  if (result != 0) return 0;
  check(set->count > 0, "a required description was read");

  fuzz::MemoryOutput written;
  const int flags = DESC_INTERVALS | DESC_DIRECTIONS | DESC_WEIGHTS |
                    (size % 2 ? DESC_TITLE : 0);
  const int maxlen = static_cast<int>(size % 100);
  check(as_desc(set.get(), written.get(), flags, maxlen) == 0,
        "as_desc writes");
  fuzz::MemoryOutput again_errors;
  AttSetPtr again = parse(written.text(), again_errors, &result, &at_end);
  check(result == 0, "the written descriptions parse");
  check(at_end, "the written descriptions are all of the text");
  check(again->count == set->count, "round trip keeps the attributes");
  for (int i = 0; i < set->count; ++i)
    check_same(*set->attributes[i], *again->attributes[i]);
  return 0;
}
