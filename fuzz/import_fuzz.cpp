// onnx_import on arbitrary bytes: a model is read or refused with a
// message, never a crash. For every message: it names the file, is one line
// and safe for a terminal. For every model read:
// - its layers chain: each takes as many inputs as the one before has units,
//   and every row holds the weights and the bias;
// - the written description parses back into a network of the same sizes,
//   one description up to the end of the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support.h"
#include "io/scanner.h"
#include "net/mlp.h"
#include "tool/import.h"
#include "tool/onnx_import.h"

namespace {

using fuzz::check;

void check_read_back(const ImportedNet& net) {
  fuzz::MemoryOutput written;
  check(import_write(net, written.get()) == 0, "description written");
  std::string text(written.text());
  fuzz::MemoryOutput errors;
  fuzz::TextScanner scan(text, "written", &errors);
  MlpPtr mlp(mlp_parse(scan.get(), MLP_ANY_SIZE, MLP_ANY_SIZE, MLP_ENCLOSED));
  check(mlp != nullptr, "the written description parses");
  check(scn_eof(scan.get(), 0) == 1, "one description up to the end");
  check(mlp->input_count == net.inputs, "same inputs");
  check(mlp->layer_count == static_cast<int>(net.layers.size()) + 1,
        "same layers");
  for (std::size_t k = 0; k < net.layers.size(); ++k)
    check(mlp->layers[k].unit_count == net.layers[k].units, "same units");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ImportedNet net;
  std::string message;
  int status = onnx_import(bytes, "model.onnx", "", net, message);
  if (status != 0) {
    check(status == IMPORT_NOT_MODEL || status == IMPORT_REFUSED || status < 0,
          "a documented status");
    if (status > 0) {
      check(message.rfind("model.onnx: ", 0) == 0,
            "the message names the file");
      check(message.find('\n') == std::string::npos, "one line");
      check(fuzz::is_terminal_safe(message), "a message safe for a terminal");
    }
    return 0;
  }
  check(!net.layers.empty(), "at least one layer");
  int inputs = net.inputs;
  for (const ImportedLayer& l : net.layers) {
    check(l.inputs == inputs && l.units >= 1, "layers chain");
    check(l.rows.size() == static_cast<std::size_t>(l.units) *
                               static_cast<std::size_t>(l.inputs + 1),
          "rows of weights and bias");
    inputs = l.units;
  }
  check(net.offsets.size() == net.factors.size(), "scales pair up");
  check_read_back(net);
  return 0;
}
