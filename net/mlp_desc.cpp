// Writing a network description in the canonical layout: every number with
// 16 significant digits, every unit's row starting in column 14 and every
// layer's opening brace in column 13, so that the text reads back into the
// same network. The activations section is written only when some layer is
// not logistic, so that an all-logistic network reads as before. Write
// failures are not checked per call; the stream's error
// indicator is the result.
#include <cstdio>

#include "net/mlp.h"
#include "net/mlp_act.h"

namespace {

constexpr const char* kIndent = "  ";
constexpr int kDefaultRule = 70;  // dashes of a comment rule by default

void dashes(std::FILE* stream, int count) {
  for (int i = 0; i < count; i++) std::fputc('-', stream);
}

// "activations = ...;" unless every layer is logistic.
void write_activations(const Mlp* mlp, std::FILE* stream) {
  const int layers = mlp->layer_count - 1;
  bool logistic = true;
  for (int k = 0; k < layers; k++)
    logistic = logistic && mlp->layers[k].activation == MLP_LOGISTIC;
  if (logistic) return;
  std::fprintf(stream, "%sactivations = ", kIndent);
  for (int k = 0; k < layers; k++) {
    const std::string_view name = mlp_act::kNames[mlp->layers[k].activation];
    std::fprintf(stream, "%s%.*s", k ? ", " : "", static_cast<int>(name.size()),
                 name.data());
  }
  std::fputs(";\n", stream);
}

void write_weights(const Mlp* mlp, std::FILE* stream) {
  std::fprintf(stream, "%sweights  = ", kIndent);
  for (int k = 0; k < mlp->layer_count - 1; k++) {
    const MlpLayer& layer = mlp->layers[k];
    if (k > 0) std::fprintf(stream, ",\n%s           ", kIndent);
    std::fputc('{', stream);
    for (int i = 0; i < layer.unit_count; i++) {
      if (i > 0) std::fprintf(stream, ",\n%s            ", kIndent);
      const double* w = layer.weights[i];
      std::fputs("{ ", stream);
      for (int j = 0; j < layer.input_count; j++)
        std::fprintf(stream, "%+.16g, ", w[j]);
      std::fprintf(stream, "%+.16g }", w[layer.input_count]);
    }
    std::fputc('}', stream);
  }
  std::fputs(";\n", stream);
}

void write_ranges(Mlp* mlp, std::FILE* stream) {
  std::fprintf(stream, "%sranges   = ", kIndent);
  for (int i = 0; i < mlp->output_count; i++) {
    if (mlp->range_upper[i] < mlp->range_lower[i]) {
      mlp->range_lower[i] = 0;
      mlp->range_upper[i] = 1;
    }
    if (i > 0) std::fputs(", ", stream);
    std::fprintf(stream, "[%.16g, %.16g]", mlp->range_lower[i],
                 mlp->range_upper[i]);
  }
  std::fputs(";\n", stream);
}

}  // namespace

int mlp_desc(Mlp* mlp, std::FILE* stream, int flags, int maxlen) {
  const int rule = (maxlen <= 0) ? kDefaultRule : maxlen - 2;
  if (flags & MLP_TITLE) {
    std::fputs("/*", stream);
    dashes(stream, rule);
    std::fputs("\n  multilayer perceptron\n", stream);
    dashes(stream, rule);
    std::fputs("*/\n", stream);
  }
  std::fputs("mlp = {\n", stream);
  std::fprintf(stream, "%sunits    = %d", kIndent, mlp->input_count);
  for (int k = 0; k < mlp->layer_count - 1; k++)
    std::fprintf(stream, ", %d", mlp->layers[k].unit_count);
  std::fputs(";\n", stream);
  write_activations(mlp, stream);
  // The stream's error indicator at the end covers the section too.
  if (mlp->input_count >= 1) (void)nst_desc(mlp->scaling, stream, kIndent);
  write_weights(mlp, stream);
  write_ranges(mlp, stream);
  std::fputs("};\n", stream);
  if (flags & MLP_INFO) {
    std::fputs("\n/*", stream);
    dashes(stream, rule);
    std::fprintf(stream, "\n  number of inputs : %d", mlp->input_count);
    std::fprintf(stream, "\n  number of outputs: %d", mlp->output_count);
    std::fprintf(stream, "\n  number of units  : %d", mlp->unit_count);
    std::fprintf(stream, "\n  number of weights: %d", mlp->weight_count);
    std::fputc('\n', stream);
    dashes(stream, rule);
    std::fputs("*/\n", stream);
  }
  return std::ferror(stream);
}
