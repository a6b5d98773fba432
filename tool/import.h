// The network that an importer has read from a model of another framework,
// before it becomes a network description: layer sizes, weights and biases
// row by row, one activation per processing layer, the input scaling. Shared
// by nsens-import's readers and its writer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "net/mlp.h"

// One processing layer: `units` rows of (inputs + 1) numbers, the weights
// for the previous layer's units, then the bias.
struct ImportedLayer {
  int inputs = 0;                    // size of the previous layer
  int units = 0;                     // size of this layer
  std::vector<double> rows;          // units * (inputs + 1) numbers
  MlpActivation act = MLP_IDENTITY;  // the layer's activation
};

// A chain of fully connected layers with an input scaling
// (x - offsets[i]) * factors[i]; empty scales mean the identity.
struct ImportedNet {
  int inputs = 0;                     // size of the input layer
  std::vector<ImportedLayer> layers;  // processing layers in order
  std::vector<double> offsets;        // per input, or empty
  std::vector<double> factors;        // per input, or empty
};

// Statuses of nsens-import beyond the tool's shared ones.
enum ImportStatus : int {
  IMPORT_NOT_MODEL = 30,  // not a model file: truncated, corrupt, other
  IMPORT_REFUSED = 31,    // a model that is no chain of dense layers
  IMPORT_DOMAINS = 32,    // domains whose unit counts differ from the model
};

// Writes `net` as a network description to `out` through the network
// module's writer. 0, ERR_NO_MEMORY, or the stream's error indicator.
[[nodiscard]] int import_write(const ImportedNet& net, std::FILE* out);

// Checks the domain descriptions in `text` (nothing else may follow them)
// against a model of `inputs` and `outputs` units, laid out as attribute
// mode lays them out. 0; IMPORT_DOMAINS with the note on the misfit in
// `message` ("the domain descriptions need 9 input units (island 3, ...),
// the model has 8"); ERR_NO_MEMORY (also when the parser ran out); or
// ERR_PARSE after the scanner's positioned messages on standard error,
// naming the text `name`.
[[nodiscard]] int import_check_domains(const std::string& text,
                                       const char* name, int inputs,
                                       int outputs, std::string& message);
