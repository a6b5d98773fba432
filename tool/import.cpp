// The imported network becomes a network of the library and is written by
// its description writer, so that every description nsens-import writes
// reads back with the same parser that the tool uses. Domain descriptions
// are counted out on units exactly as the tool's attribute mode does.
#include "tool/import.h"

#include <algorithm>
#include <cstdio>

#include "data/attmap.h"
#include "data/attset.h"
#include "data/attset_desc.h"
#include "io/errors.h"
#include "io/scanner.h"
#include "net/mlp.h"
#include "tool/errexit.h"
#include "tool/session.h"

namespace {

// The value of the unit that stands for a nominal value, as in the tool.
constexpr double kActiveValue = 1.0;

}  // namespace

int import_write(const ImportedNet& net, std::FILE* out) {
  std::vector<int> sizes{net.inputs};
  for (const ImportedLayer& l : net.layers) sizes.push_back(l.units);
  MlpPtr mlp(mlp_create(static_cast<int>(sizes.size()), sizes.data()));
  if (!mlp) return ERR_NO_MEMORY;
  for (std::size_t k = 0; k < net.layers.size(); ++k) {
    const ImportedLayer& l = net.layers[k];
    MlpLayer& target = mlp->layers[k];
    target.activation = l.act;
    const std::size_t stride = static_cast<std::size_t>(l.inputs) + 1;
    for (int u = 0; u < l.units; ++u)
      std::copy_n(l.rows.data() + static_cast<std::size_t>(u) * stride, stride,
                  target.weights[u]);
  }
  for (std::size_t i = 0; i < net.offsets.size(); ++i)
    nst_scale(mlp->scaling, static_cast<int>(i), net.offsets[i],
              net.factors[i]);
  return mlp_desc(mlp.get(), out, 0, 0);
}

int import_check_domains(const std::string& text, const char* name, int inputs,
                         int outputs, std::string& message) {
  ScannerPtr scan(scn_create());
  if (!scan) return ERR_NO_MEMORY;
  std::FILE* stream =
      fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!stream) return ERR_NO_MEMORY;
  if (scn_open(scan.get(), stream, name) != 0) {
    std::fclose(stream);
    return ERR_NO_MEMORY;
  }
  AttSetPtr set(as_create("domains", att_delete));
  if (!set) return ERR_NO_MEMORY;
  if (as_parse(set.get(), scan.get(), ATT_ALL_TYPES, AS_PARSE_REQUIRED) != 0 ||
      !scn_eof(scan.get(), 1)) {
    if (scan->reported != ERR_NO_MEMORY) return ERR_PARSE;
    exit_line_pending();  // the message follows the scanner's own line
    return ERR_NO_MEMORY;
  }
  // The target as the tool chooses it: the one "out" attribute, without
  // one the last attribute, with several the first.
  int yielded = as_target(set.get(), nullptr, AS_TARGET_OUT);
  int target = yielded < 0 ? 0 : std::min(yielded, set->count - 1);
  AttMapPtr map(am_create(set.get(), AM_ALL, kActiveValue));
  if (!map) return ERR_NO_MEMORY;
  am_target(map.get(), target);
  const bool in = map->input_count != inputs;
  if (!in && map->output_count == outputs) return 0;
  message = attribute_units_note(map.get(), in, "model",
                                 std::to_string(in ? inputs : outputs).c_str());
  return IMPORT_DOMAINS;
}
