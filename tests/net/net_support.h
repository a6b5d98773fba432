// Helpers for the network tests: owning pointers, a deterministic random
// source and random networks drawn from it, what a writer produces, and
// parsers run over a text with their messages captured.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/scanner.h"
#include "net/mlp.h"
#include "net/nstats.h"

namespace nettest {

using ::MlpPtr;
using ::NstPtr;

// A fresh network of the given sizes; the test fails if it cannot be made.
MlpPtr new_mlp(const std::vector<int>& sizes);

// Deterministic uniform numbers in [lo, hi).
struct Random {
  std::uint64_t state;  // advanced by every draw
  double next(double lo, double hi) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return lo + (hi - lo) * static_cast<double>(z >> 11) * 0x1p-53;
  }
  int below(int n) { return static_cast<int>(next(0, n)); }
  bool chance(double p) { return next(0, 1) < p; }
};

// What random_net draws besides the weights.
struct RandomNet {
  bool scaled = true;        // random input scaling
  bool ranged = true;        // random output ranges
  bool saturating = false;   // by even chance, a fifth of the units get
                             // rows large enough to saturate them
  bool flat_ranges = false;  // a tenth of the output ranges have width 0
  bool mixed = false;        // random activations: any on the output layer
                             // (softmax a third of the time), any but
                             // softmax on the hidden layers
};

// A random network of the given sizes, set up: weights scaled to the fan-in
// so that units stay away from saturation unless `kind` asks for it.
MlpPtr random_net(Random& rnd, const std::vector<int>& sizes,
                  const RandomNet& kind = {});

// Everything `write` puts on a fresh stream; its result goes to `result`.
std::string written(const std::function<int(std::FILE*)>& write,
                    int* result = nullptr);

// What a parser left behind in its scanner.
struct Scanned {
  std::string errors;  // everything the scanner reported
  int token = 0;       // the current token afterwards
  std::string text;    // and its text
  // Runs `parse` on a scanner reading `source` under the name "net", whose
  // messages go to an output named "err", and keeps what it left.
  void scan(std::string_view source,
            const std::function<void(Scanner*)>& parse);
};

}  // namespace nettest
