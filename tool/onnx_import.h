// ONNX models read into an imported network: a chain of fully connected
// layers (Gemm, MatMul with or without a bias Add) and activations with
// constant weights, optionally after an elementwise affine input
// normalisation. Built only with the ONNX library.
#pragma once

#include <string>
#include <string_view>

#include "tool/import.h"

// Reads the serialized model `bytes`, following the graph output `output`
// (empty: the model's only one) back to the input; `name` is the file name
// for messages. 0 with `net` filled in; ERR_NO_MEMORY; or IMPORT_NOT_MODEL
// or IMPORT_REFUSED with the finished message ("model.onnx: node 'conv1'
// (Conv): ...") in `message`.
[[nodiscard]] int onnx_import(std::string_view bytes, std::string_view name,
                              std::string_view output, ImportedNet& net,
                              std::string& message);
