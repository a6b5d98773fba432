// Constant tensors of an ONNX graph widened to double: initializers and the
// values of Constant nodes. A tensor's data are checked against its shape
// before anything is allocated for them, so that a few bytes declaring a
// huge tensor cost nothing.
#include "tool/onnx_tensor.h"

#include <bit>
#include <cstring>

#include "io/escape.h"
#include "tool/import.h"

// Builds a map from name to shape and doubles for the tensors a caller asks for. onnx_constants
// walks the initializers and then the nodes, handing tensor messages to onnx_tensor and converting
// plain number attributes itself. onnx_tensor multiplies out the dimensions, compares the count
// with the stored data, then copies from the raw bytes or the typed field. Failures leave as a
// thrown OnnxRefusal, so no partly filled map is returned.
static_assert(std::endian::native == std::endian::little,
              "raw tensor data are read as little-endian");

namespace {

// Tensors larger than this are refused rather than allocated.
constexpr int64_t kMaxElements = int64_t{1} << 28;

// For tensors that may be well formed but are beyond this reader: external data, too many
// elements, other element types.
[[noreturn]] void refuse_model(const std::string& file,
                               const std::string& text) {
  throw OnnxRefusal{IMPORT_REFUSED, file + ": " + text};
}

// For tensors that contradict themselves: a negative dimension, or data that do not match the
// shape.
[[noreturn]] void corrupt(const std::string& file, const std::string& text) {
  throw OnnxRefusal{IMPORT_NOT_MODEL, file + ": " + text};
}

// Relies on the caller having sized `out` and checked that `raw` holds out.size() * sizeof(T)
// bytes; nothing is checked here.
template <typename T>
void copy_raw(const std::string& raw, std::vector<double>& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    T value;
    // The bytes of a string need not be aligned for T, so they are copied rather than read through
    // a cast pointer.
    std::memcpy(&value, raw.data() + i * sizeof(T), sizeof(T));
    // An int64 beyond 2^53 may be rounded: 2^53 + 1 becomes 2^53.
    out[i] = static_cast<double>(value);
  }
}

template <typename Field>
void copy_field(const Field& field, std::vector<double>& out) {
  // The element limit keeps the index within int.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<double>(field.Get(static_cast<int>(i)));
}

}  // namespace

std::string onnx_safe(const std::string& text) {
  // Four output bytes for each input byte and one more; the string is then cut to the length the
  // call returns.
  std::string out(4 * text.size() + 1, '\0');
  out.resize(esc_msgstr(out.data(), out.size(), text, false));
  return out;
}

std::string onnx_shape_text(const std::vector<int64_t>& dims) {
  std::string text = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(dims[i]);
  }
  return text + "]";
}

OnnxTensor onnx_tensor(const onnx::TensorProto& t, const std::string& file) {
  const std::string name = "tensor '" + onnx_safe(t.name()) + "'";
  if (t.data_location() == onnx::TensorProto_DataLocation_EXTERNAL)
    refuse_model(file, name + ": data in an external file are not read");
  OnnxTensor out;
  // With no dimensions the count stays 1, which is the scalar case.
  int64_t count = 1;
  for (int64_t d : t.dims()) {
    if (d < 0) corrupt(file, name + ": negative dimension");
    // Dividing the limit keeps the product from overflowing: with count 2^20 and d 2^9 the
    // quotient is 2^19, so the tensor is refused before multiplying. A zero d skips the division
    // and makes the count 0.
    if (d > 0 && count > kMaxElements / d)
      refuse_model(file, name + ": too large");
    count *= d;
    out.dims.push_back(d);
  }
  const std::string& raw = t.raw_data();
  // Presence decides, not length: raw data that are set but empty still win over the typed field,
  // and then fit only a shape of zero elements.
  const bool use_raw = t.has_raw_data();
  std::size_t width = 0;
  std::size_t field = 0;
  switch (t.data_type()) {
    case onnx::TensorProto_DataType_FLOAT:
      width = sizeof(float);
      field = static_cast<std::size_t>(t.float_data_size());
      break;
    case onnx::TensorProto_DataType_DOUBLE:
      width = sizeof(double);
      field = static_cast<std::size_t>(t.double_data_size());
      break;
    case onnx::TensorProto_DataType_INT64:
      width = sizeof(int64_t);
      field = static_cast<std::size_t>(t.int64_data_size());
      break;
    case onnx::TensorProto_DataType_INT32:
      width = sizeof(int32_t);
      field = static_cast<std::size_t>(t.int32_data_size());
      break;
    // Ends the call for every other type, so the second switch sees only the four above.
    default:
      refuse_model(file, name + ": element type " +
                             std::to_string(t.data_type()) +
                             " (only float, double and integers are read)");
  }
  // The size is checked before anything is allocated for the values.
  const std::size_t n = static_cast<std::size_t>(count);
  // Shape [2, 3] of float needs 24 raw bytes or 6 field entries. The product cannot overflow,
  // being at most 2^28 * 8.
  if (use_raw ? raw.size() != n * width : field != n)
    corrupt(file, name + ": its data do not fit its shape " +
                      onnx_shape_text(out.dims));
  out.values.resize(n);
  switch (t.data_type()) {
    case onnx::TensorProto_DataType_FLOAT:
      use_raw ? copy_raw<float>(raw, out.values)
              : copy_field(t.float_data(), out.values);
      break;
    case onnx::TensorProto_DataType_DOUBLE:
      use_raw ? copy_raw<double>(raw, out.values)
              : copy_field(t.double_data(), out.values);
      break;
    case onnx::TensorProto_DataType_INT64:
      use_raw ? copy_raw<int64_t>(raw, out.values)
              : copy_field(t.int64_data(), out.values);
      break;
    // Only INT32 can arrive here.
    default:
      use_raw ? copy_raw<int32_t>(raw, out.values)
              : copy_field(t.int32_data(), out.values);
      break;
  }
  return out;
}

std::map<std::string, OnnxTensor> onnx_constants(
    const onnx::GraphProto& graph, const std::set<std::string>& needed,
    const std::string& file) {
  std::map<std::string, OnnxTensor> consts;
  // A repeated name keeps the last tensor, and a Constant node below replaces an initializer of
  // the same name.
  for (const onnx::TensorProto& t : graph.initializer())
    if (needed.count(t.name())) consts[t.name()] = onnx_tensor(t, file);
  for (const onnx::NodeProto& node : graph.node()) {
    // The output count is tested first because output(0) needs an output to exist.
    if (node.op_type() != "Constant" || node.output_size() != 1 ||
        !needed.count(node.output(0)))
      continue;
    for (const onnx::AttributeProto& a : node.attribute()) {
      // Starts with empty dims, so value_float and value_int yield scalars, while a list of three
      // yields shape [3].
      OnnxTensor t;
      if (a.name() == "value" && a.has_t()) {
        t = onnx_tensor(a.t(), file);
      } else if (a.name() == "value_float") {
        t.values.push_back(a.f());
      } else if (a.name() == "value_floats") {
        t.dims.push_back(a.floats_size());
        for (float f : a.floats()) t.values.push_back(f);
      } else if (a.name() == "value_int") {
        t.values.push_back(static_cast<double>(a.i()));
      } else if (a.name() == "value_ints") {
        t.dims.push_back(a.ints_size());
        for (int64_t i : a.ints()) t.values.push_back(static_cast<double>(i));
      } else {
        // Other attributes store nothing, so a needed name can be absent from the result.
        continue;
      }
      consts[node.output(0)] = std::move(t);
    }
  }
  return consts;
}
