// The constants of an ONNX graph, for the ONNX reader (internal to
// tool/onnx_import.cpp and tool/onnx_tensor.cpp; built only with the ONNX
// library).
#pragma once

#include <onnx/onnx_pb.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// A constant tensor: its shape and its values widened to double.
struct OnnxTensor {
  std::vector<int64_t> dims;   // the shape; empty for a scalar
  std::vector<double> values;  // row-major
};

// A refusal with its status and finished message, thrown inside the reader
// and caught at onnx_import, which returns it.
struct OnnxRefusal {
  int status;        // IMPORT_NOT_MODEL or IMPORT_REFUSED
  std::string text;  // the finished message
};

// `text` with control characters escaped, for a message.
std::string onnx_safe(const std::string& text);
// A shape as "[2, 3]".
std::string onnx_shape_text(const std::vector<int64_t>& dims);

// The values of float, double and integer tensors; other types, external
// data and data that do not fit the shape throw an OnnxRefusal whose
// message begins with `file`.
OnnxTensor onnx_tensor(const onnx::TensorProto& t, const std::string& file);
// The initializers and Constant nodes' values named in `needed`, by name;
// the others are not read.
std::map<std::string, OnnxTensor> onnx_constants(
    const onnx::GraphProto& graph, const std::set<std::string>& needed,
    const std::string& file);
