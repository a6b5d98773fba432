// mlp_parse on arbitrary text. For every text that parses:
// - the same text parses again when its own sizes are demanded, and fails
//   with "invalid number of inputs" / "outputs" when other sizes are;
// - mlp_desc followed by mlp_parse gives the same network: the same sizes
//   and activations, and weights, scaling and ranges equal to the 16 digits
//   written; the written text is one description up to the end of the file;
// - the network runs forward and yields its sensitivities.
// Every message on the error output must be safe for a terminal.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.h"
#include "io/scanner.h"
#include "net/mlp.h"

namespace {

using fuzz::check;

// Parses `text` with the demanded sizes; the messages go to `errors`.
MlpPtr parse(std::string_view text, int inputs, int outputs,
             fuzz::MemoryOutput& errors, bool* at_end = nullptr) {
  fuzz::TextScanner scan(text, "net", &errors);
  MlpPtr mlp(mlp_parse(scan.get(), inputs, outputs, MLP_ENCLOSED));
  if (at_end) *at_end = scn_eof(scan.get(), 0) == 1;
  return mlp;
}

// Equal to the 16 significant digits that mlp_desc writes.
bool same_value(double a, double b) {
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-15 * std::fmax(std::fabs(a), std::fabs(b));
}

bool same_values(const double* a, const double* b, int n) {
  for (int i = 0; i < n; ++i)
    if (!same_value(a[i], b[i])) return false;
  return true;
}

void check_same(const Mlp& a, const Mlp& b) {
  check(a.layer_count == b.layer_count && a.input_count == b.input_count &&
            a.output_count == b.output_count && a.unit_count == b.unit_count &&
            a.weight_count == b.weight_count,
        "round trip keeps the sizes");
  for (int k = 0; k < a.layer_count - 1; ++k) {
    check(a.layers[k].unit_count == b.layers[k].unit_count,
          "round trip keeps the layer sizes");
    check(a.layers[k].activation == b.layers[k].activation,
          "round trip keeps the activations");
  }
  check(same_values(a.weights, b.weights, a.weight_count),
        "round trip keeps the weights");
  check(same_values(a.range_lower, b.range_lower, a.output_count) &&
            same_values(a.range_upper, b.range_upper, a.output_count),
        "round trip keeps the ranges");
  check(a.scaling->dim == b.scaling->dim, "round trip keeps the scaling size");
  check(same_values(a.scaling->offsets, b.scaling->offsets, a.scaling->dim) &&
            same_values(a.scaling->factors, b.scaling->factors, a.scaling->dim),
        "round trip keeps the scaling");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (fuzz::declared_network_bytes(text) > fuzz::kMaxNetworkBytes) return 0;
  fuzz::MemoryOutput errors;
  MlpPtr mlp = parse(text, 0, 0, errors);
  check(fuzz::is_terminal_safe(errors.text()), "messages terminal-safe");
  if (!mlp) return 0;
  check(mlp->layer_count >= 2 && mlp->scaling != nullptr &&
            mlp->scaling->dim == mlp->input_count,
        "a parsed network is complete");

  fuzz::MemoryOutput quiet;
  if (mlp->input_count > 0)
    check(parse(text, mlp->input_count, mlp->output_count, quiet) != nullptr,
          "its own sizes are accepted");
  fuzz::MemoryOutput wrong_inputs;
  check(!parse(text, mlp->input_count + 1, 0, wrong_inputs) &&
            wrong_inputs.text().ends_with("invalid number of inputs"),
        "other inputs are refused");
  fuzz::MemoryOutput wrong_outputs;
  check(!parse(text, 0, mlp->output_count + 1, wrong_outputs) &&
            wrong_outputs.text().ends_with("invalid number of outputs"),
        "other outputs are refused");

  fuzz::MemoryOutput written;
  const int flags = static_cast<int>(size % 4);
  const int maxlen = static_cast<int>(size % 80);
  check(mlp_desc(mlp.get(), written.get(), flags, maxlen) == 0,
        "mlp_desc writes");
  fuzz::MemoryOutput again_errors;
  bool at_end = false;
  MlpPtr again = parse(written.text(), 0, 0, again_errors, &at_end);
  check(again != nullptr, "the written description parses");
  check(at_end, "the written description is all of the text");
  check_same(*mlp, *again);

  mlp_setup(mlp.get());
  std::vector<double> in(static_cast<std::size_t>(mlp->input_count));
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = data[i % size] / 64.0;
  mlp_exec(mlp.get(), in.data(), nullptr);
  for (int j = 0; j < mlp->input_count; ++j) (void)mlp_sens(mlp.get(), j, 0);
  return 0;
}
