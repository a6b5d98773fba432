/*
 * Builds networks for tests and turns stream or scanner activity into strings that can be
 * compared. random_net starts from new_mlp and takes its numbers from the caller's Random, so
 * equal state and options draw the same network. written and Scanned::scan each run a callback
 * against a temporary resource and copy out the results before it is released.
 */
#include "net/net_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include "io/scanner_support.h"

namespace nettest {

MlpPtr new_mlp(const std::vector<int>& sizes) {
  MlpPtr mlp(mlp_create(static_cast<int>(sizes.size()), sizes.data()));
  EXPECT_NE(mlp, nullptr);
  return mlp;
}

MlpPtr random_net(Random& rnd, const std::vector<int>& sizes,
                  const RandomNet& kind) {
  MlpPtr mlp = new_mlp(sizes);
  if (!mlp) return mlp;
  const double saturating = kind.saturating && rnd.chance(0.5) ? 0.2 : 0;
  for (int k = 0; k < mlp->layer_count - 1; k++) {
    const MlpLayer& layer = mlp->layers[k];
    // The band shrinks with fan-in: 3 inputs give 2.5 / sqrt(4) = 1.25.
    const double band = 2.5 / std::sqrt(layer.input_count + 1.0);
    for (int i = 0; i < layer.unit_count; i++) {
      const double scale =
          kind.saturating && rnd.chance(saturating) ? rnd.next(50, 2000) : 1;
      for (int j = 0; j <= layer.input_count; j++)
        layer.weights[i][j] = scale * rnd.next(-band, band);
    }
  }
  if (kind.mixed)
    for (int k = 0; k < mlp->layer_count - 1; k++) {
      const bool out = k == mlp->layer_count - 2;
      const int pick = rnd.below(5);  // logistic, tanh, relu, identity, ...
      // The softmax draw happens only on the output layer because && short-circuits. A pick that
      // lands on softmax becomes softplus, which keeps softmax off hidden layers.
      mlp->layers[k].activation =
          static_cast<MlpActivation>(out && rnd.chance(1.0 / 3) ? MLP_SOFTMAX
                                     : pick == MLP_SOFTMAX      ? MLP_SOFTPLUS
                                                                : pick);
    }
  if (kind.scaled)
    for (int j = 0; j < mlp->input_count; j++)
      nst_scale(mlp->scaling, j, rnd.next(-5, 5), rnd.next(0.05, 4));
  if (kind.ranged)
    for (int i = 0; i < mlp->output_count; i++) {
      const double lower = rnd.next(-20, 20);
      mlp->range_lower[i] = lower;
      mlp->range_upper[i] = kind.flat_ranges && rnd.chance(0.1)
                                ? lower
                                : lower + rnd.next(0.1, 30);
    }
  // Setup comes last, once weights, activations, scaling and ranges are stored.
  mlp_setup(mlp.get());
  return mlp;
}

std::string written(const std::function<int(std::FILE*)>& write, int* result) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return "";
  const int r = write(f);
  if (result) *result = r;
  std::string text = scantest::contents(f);
  std::fclose(f);
  return text;
}

void Scanned::scan(std::string_view source,
                   const std::function<void(Scanner*)>& parse) {
  scantest::Captured cap(source, "net", "err");
  parse(cap.scn.get());
  token = cap.scn->token;
  // A negative token leaves text as it was.
  if (token >= 0) text = cap.scn->token_text;
  errors = cap.written();
}

}  // namespace nettest
