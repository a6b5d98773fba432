// Reads an ONNX model as a chain. Only the nodes that the chosen output
// depends on are read (marked by a walk back from it); the walk forward
// follows them in the graph's (topological) order and keeps one computed
// tensor, `current_`, the output of the chain so far: every node but a
// Constant must take it as its one computed operand and yields the next. Before
// the first fully connected layer only an elementwise affine normalisation is
// allowed; it is composed into one offset and factor per input, (x - o) * f. A
// layer stays open for a bias Add or its activation until the next node that is
// neither. Every refusal is a finished message naming the node and its
// operator; nothing the file holds reaches a crash.
#include "tool/onnx_import.h"

#include <google/protobuf/arena.h>
#include <onnx/onnx_pb.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "io/errors.h"
#include "tool/onnx_tensor.h"

namespace {

// At most this many sizes (the input layer included) in a network.
constexpr int kMaxSizes = 32;

// One elementwise step of the input normalisation, kept until the width of
// the input is known.
struct NormStep {
  char op;                    // '-' (x - c), '+', '*', '/', 'n' (c - x)
  std::vector<double> value;  // one value (broadcast) or one per input
};

// An importer serves one run: it keeps references into the parsed model and to the caller's net,
// and fills that net as it walks. Failure leaves through an OnnxRefusal, which onnx_import turns
// into a status and a message.
class Importer {
 public:
  Importer(const onnx::ModelProto& model, std::string_view name,
           std::string_view output, ImportedNet& net)
      : graph_(model.graph()),
        output_(output),
        file_(onnx_safe(std::string(name))),
        net_(net) {}

  void run();

 private:
  [[noreturn]] void refuse_model(const std::string& text) const {
    throw OnnxRefusal{IMPORT_REFUSED, file_ + ": " + text};
  }
  // Used for a file that contradicts the format itself, whereas the two refuse functions report a
  // well-formed model that lies outside what is read; only the status differs.
  [[noreturn]] void corrupt(const std::string& text) const {
    throw OnnxRefusal{IMPORT_NOT_MODEL, file_ + ": " + text};
  }
  [[noreturn]] void refuse(const onnx::NodeProto& node,
                           const std::string& text) const {
    throw OnnxRefusal{IMPORT_REFUSED,
                      file_ + ": node '" + onnx_safe(node_name(node)) + "' (" +
                          onnx_safe(node.op_type()) + "): " + text};
  }

  // A node's name is optional in ONNX, so messages fall back on its first output, which a reader
  // can still find in the graph.
  static std::string node_name(const onnx::NodeProto& node) {
    if (!node.name().empty()) return node.name();
    if (node.output_size() > 0) return node.output(0);
    return "";
  }

  void choose_output();
  void find_input();
  void step(const onnx::NodeProto& node);
  const OnnxTensor& operand(const onnx::NodeProto& node, int index,
                            const char* what) const;
  int computed_operand(const onnx::NodeProto& node) const;
  const onnx::AttributeProto* attribute(const onnx::NodeProto& node,
                                        const char* name, int type) const;
  int64_t int_attr(const onnx::NodeProto& node, const char* name,
                   int64_t fallback) const;
  double float_attr(const onnx::NodeProto& node, const char* name,
                    double fallback) const;
  std::vector<double> vector_of(const onnx::NodeProto& node,
                                const OnnxTensor& t, int size,
                                const char* what) const;
  void normalise(const onnx::NodeProto& node);
  void batch_norm(const onnx::NodeProto& node);
  void reshape(const onnx::NodeProto& node);
  void dense(const onnx::NodeProto& node);
  void bias(const onnx::NodeProto& node);
  void activation(const onnx::NodeProto& node, MlpActivation act);
  void finish();

  const onnx::GraphProto& graph_;
  std::string output_;                        // the output followed
  std::set<std::string> needed_;              // tensors the output depends on
  std::string file_;                          // the file name, made safe
  ImportedNet& net_;                          // the result
  std::map<std::string, OnnxTensor> consts_;  // constant tensors by name
  std::string current_;                       // the chain's computed tensor
  // Points into the model, as softmax_ does, so the model must outlive the importer.
  const onnx::ValueInfoProto* input_ = nullptr;  // the model's features
  int inputs_ = 0;                               // inputs that are no constant
  // Before the first layer this is the number of features, learned from the declared shape, a
  // normalisation constant or a reshape; after each layer it is that layer's units. Operand sizes
  // are checked against it as soon as it is known.
  int width_ = -1;                            // its columns; -1 not yet known
  // Identity, Flatten and Reshape leave this unchanged, so they may stand between a layer and its
  // bias or activation.
  bool open_ = false;                         // last layer awaits activation
  std::vector<NormStep> norm_;                // the input normalisation
  // Kept so that a later layer can be refused with a message that names the softmax and not the
  // node that follows it.
  const onnx::NodeProto* softmax_ = nullptr;  // a softmax node seen
  std::size_t softmax_layer_ = 0;             // the layer it closed
};

// The first input that is not a constant is the table of features; the
// rank of its shape, where it has one, is checked at the end, after the
// nodes, whose refusals tell more.
void Importer::find_input() {
  for (const onnx::ValueInfoProto& in : graph_.input()) {
    // Constants can also be listed among the graph's inputs, so consts_ has to be filled before
    // this test. Inputs that the chosen output does not need are passed over without being
    // counted.
    if (consts_.count(in.name()) || !needed_.count(in.name())) continue;
    // Further inputs are only counted here; finish refuses them, after the nodes have had the
    // chance to give a more exact reason.
    if (inputs_++ > 0) continue;
    current_ = in.name();
    input_ = &in;
  }
  if (!input_) refuse_model("the output depends on no input");
  const onnx::TypeProto& type = input_->type();
  if (!type.has_tensor_type() || !type.tensor_type().has_shape()) return;
  const onnx::TensorShapeProto& shape = type.tensor_type().shape();
  if (shape.dim_size() != 2) return;
  const auto& features = shape.dim(1);
  // A symbolic or absent size has no dim_value and leaves width_ at -1, to be learned from a later
  // constant or the first weight. A stated size of 0 or one beyond int makes the file corrupt.
  if (features.has_dim_value()) {
    if (features.dim_value() < 1 || features.dim_value() > INT_MAX)
      corrupt("input '" + onnx_safe(input_->name()) + "' has an invalid size");
    width_ = static_cast<int>(features.dim_value());
  }
}

const OnnxTensor& Importer::operand(const onnx::NodeProto& node, int index,
                                    const char* what) const {
  // An operand can be missing in two ways: the list is too short, or an empty name marks an
  // omitted optional operand. Both end in the same refusal.
  if (index >= node.input_size() || node.input(index).empty())
    refuse(node, std::string("no ") + what);
  auto it = consts_.find(node.input(index));
  // Since refuse does not return, the iterator is valid at the return below. The reference handed
  // out is to the entry in consts_, which stays unchanged after run has filled it.
  if (it == consts_.end())
    refuse(node, std::string(what) + " '" + onnx_safe(node.input(index)) +
                     "' is not a constant");
  return it->second;
}

// The index of the node's one computed operand, which must be the chain's
// tensor.
int Importer::computed_operand(const onnx::NodeProto& node) const {
  int found = -1;
  int count = 0;
  for (int i = 0; i < node.input_size(); ++i) {
    const std::string& in = node.input(i);
    // Omitted operands and constants are not part of the chain. A tensor used twice, as in Add(x,
    // x), counts twice and is refused below as a join.
    if (in.empty() || consts_.count(in)) continue;
    if (count++ == 0) found = i;
  }
  if (count > 1)
    refuse(node, "joins two computed tensors; only a chain of layers is read");
  if (count == 0)
    refuse(node, "does not take the output of the node before ('" +
                     onnx_safe(current_) + "')");
  // One computed operand is not enough: it could come from an earlier point of the chain, as in a
  // skip connection, and reading the node as the next step would give a wrong network.
  if (node.input(found) != current_)
    refuse(node, "its operand '" + onnx_safe(node.input(found)) +
                     "' is not the output of the node before");
  return found;
}

const onnx::AttributeProto* Importer::attribute(const onnx::NodeProto& node,
                                                const char* name,
                                                int type) const {
  for (const onnx::AttributeProto& a : node.attribute()) {
    if (a.name() != name) continue;
    // An attribute that states no type is accepted as the one wanted; a stated type that differs
    // would make the typed accessors return a default instead of the stored value, so it counts as
    // corruption.
    if (a.type() != type &&
        a.type() != onnx::AttributeProto_AttributeType_UNDEFINED)
      corrupt("node '" + onnx_safe(node_name(node)) + "': attribute '" + name +
              "' of the wrong type");
    return &a;
  }
  return nullptr;
}

int64_t Importer::int_attr(const onnx::NodeProto& node, const char* name,
                           int64_t fallback) const {
  const auto* a = attribute(node, name, onnx::AttributeProto_AttributeType_INT);
  return a ? a->i() : fallback;
}

double Importer::float_attr(const onnx::NodeProto& node, const char* name,
                            double fallback) const {
  const auto* a =
      attribute(node, name, onnx::AttributeProto_AttributeType_FLOAT);
  // The stored value is a float widened to double, so an epsilon written as 1e-5 in the file
  // differs slightly from the double fallback 1e-5.
  return a ? a->f() : fallback;
}

// The constant as one value per unit of a layer of `size` (-1: any size):
// a scalar or a single value broadcast, or a vector [n] or [1, n].
std::vector<double> Importer::vector_of(const onnx::NodeProto& node,
                                        const OnnxTensor& t, int size,
                                        const char* what) const {
  // For a size of 3, shapes [3] and [1, 3] pass and [3, 1] is refused, because that would
  // broadcast along the records. A scalar or [1] passes for each size and comes back as one value,
  // so callers must index 0 when the result has size 1.
  bool shaped = t.dims.size() <= 1 || (t.dims.size() == 2 && t.dims[0] == 1);
  std::size_t n = t.values.size();
  if (!shaped || n == 0 ||
      (n != 1 && size >= 0 && n != static_cast<std::size_t>(size)))
    refuse(node, std::string(what) + " of shape " + onnx_shape_text(t.dims) +
                     " does not fit " +
                     (size >= 0 ? std::to_string(size) : std::string("the")) +
                     " features");
  return t.values;
}

// The output to follow (the only one, or the one asked for) and, walking
// the nodes backwards, every tensor it depends on; other nodes are left out.
void Importer::choose_output() {
  if (output_.empty()) {
    if (graph_.output_size() != 1) {
      std::string names;
      for (const onnx::ValueInfoProto& out : graph_.output())
        names += (names.empty() ? "'" : ", '") + onnx_safe(out.name()) + "'";
      refuse_model("the model has " + std::to_string(graph_.output_size()) +
                   " outputs (" + names + "); choose one with --output");
    }
    output_ = graph_.output(0).name();
  } else {
    bool found = false;
    // A name that belongs only to an inner tensor is refused: the output asked for must be one of
    // the graph's declared outputs.
    for (const onnx::ValueInfoProto& out : graph_.output())
      found = found || out.name() == output_;
    if (!found) refuse_model("no output '" + onnx_safe(output_) + "'");
  }
  needed_.insert(output_);
  // One backward pass is enough because the nodes are in topological order: whatever consumes a
  // tensor comes after its producer, so the tensor is already marked when the producer is reached.
  for (int i = graph_.node_size() - 1; i >= 0; --i) {
    const onnx::NodeProto& node = graph_.node(i);
    bool used = false;
    for (const std::string& out : node.output())
      used = used || needed_.count(out);
    if (!used) continue;
    for (const std::string& in : node.input())
      if (!in.empty()) needed_.insert(in);
  }
}

void Importer::run() {
  // The order matters: the constants are collected for the needed tensors, and find_input tells
  // features from constants by looking in consts_.
  choose_output();
  consts_ = onnx_constants(graph_, needed_, file_);
  find_input();
  for (const onnx::NodeProto& node : graph_.node()) {
    // Constant nodes have already given their tensors to consts_ and take no chain operand, so
    // step would refuse them.
    if (node.op_type() == "Constant") continue;
    bool used = false;
    for (const std::string& out : node.output())
      used = used || needed_.count(out);
    // Branches that do not lead to the chosen output are skipped, so an unsupported operator there
    // does not stop the import.
    if (used) step(node);
  }
  finish();
}

void Importer::step(const onnx::NodeProto& node) {
  static const std::set<std::string> known = {
      "Identity", "Flatten", "Reshape", "Sub",
      "Add",      "Mul",     "Div",     "BatchNormalization",
      "Gemm",     "MatMul",  "Sigmoid", "Tanh",
      "Relu",     "Softmax", "Softplus"};
  const std::string& op = node.op_type();
  // Operators are known by name only within the standard domain; the same name in a custom domain
  // may compute something else, so it is refused.
  bool standard = node.domain().empty() || node.domain() == "ai.onnx";
  if (!standard || !known.count(op))
    refuse(node, "not a fully connected layer or activation");
  const bool dense_op = op == "Gemm" || op == "MatMul";
  // Gemm and MatMul are left out so that dense can give a closer reason: a computed weight is
  // reported as not being a constant instead of as a join of two tensors. For the rest the call is
  // made for its checks alone.
  if (!dense_op) (void)computed_operand(node);
  if (node.output_size() < 1 || node.output(0).empty())
    corrupt("node '" + onnx_safe(node_name(node)) + "' has no output");
  // Extra named outputs, such as the running statistics of a batch normalisation, show that the
  // node was exported for training. Empty names are outputs left unused and do no harm.
  for (int i = 1; i < node.output_size(); ++i)
    if (!node.output(i).empty()) refuse(node, "is in training form");
  // This runs before a softmax records itself below, so the first one passes and a second one is
  // refused. Only nodes that keep the values as they are may follow.
  if (softmax_ && op != "Identity" && op != "Flatten" && op != "Reshape")
    refuse(*softmax_, "softmax only on the output layer");

  if (op == "Flatten") {
    // On a table of two dimensions, axis 1 and axis -1 both flatten to [records, features] and
    // change nothing.
    int64_t axis = int_attr(node, "axis", 1);
    if (axis != 1 && axis != -1) refuse(node, "changes the shape");
  } else if (op == "Reshape") {
    reshape(node);
  } else if (op == "Gemm" || op == "MatMul") {
    // From the first layer on, an Add is a bias; before it, an Add belongs to the input
    // normalisation. The branch order below depends on this.
    dense(node);
  } else if (op == "Add" && !net_.layers.empty()) {
    bias(node);
  } else if (op == "Sub" || op == "Add" || op == "Mul" || op == "Div") {
    normalise(node);
  } else if (op == "BatchNormalization") {
    batch_norm(node);
  } else if (op == "Sigmoid") {
    activation(node, MLP_LOGISTIC);
  } else if (op == "Tanh") {
    activation(node, MLP_TANH);
  } else if (op == "Relu") {
    activation(node, MLP_RELU);
  } else if (op == "Softplus") {
    activation(node, MLP_SOFTPLUS);
  } else if (op == "Softmax") {
    int64_t axis = int_attr(node, "axis", -1);
    if (axis != 1 && axis != -1)
      refuse(node, "softmax over axis " + std::to_string(axis) +
                       "; only over the last one");
    activation(node, MLP_SOFTMAX);
    softmax_ = &node;
    // activation has refused the node unless a layer was open, so there is at least one layer and
    // the subtraction cannot wrap.
    softmax_layer_ = net_.layers.size() - 1;
  }
  // Moved on only after the handlers, which compare their operands with the tensor from before
  // this node. For Identity and the accepted reshapes this renaming is the whole effect.
  current_ = node.output(0);
}

// A shape that keeps [records, features]: records -1 (inferred) or 0
// (copied); features 0 (copied), the width, or -1 beside copied records.
void Importer::reshape(const onnx::NodeProto& node) {
  const OnnxTensor& shape = operand(node, 1, "shape");
  // With allowzero set, a 0 in the shape means a size of zero and no longer a copied one, so the
  // cases below would not hold.
  if (int_attr(node, "allowzero", 0) != 0 || shape.values.size() != 2)
    refuse(node, "changes the shape");
  const double rows = shape.values[0];
  const double cols = shape.values[1];
  if (rows != -1 && rows != 0) refuse(node, "changes the shape");
  if (cols == 0 || (cols == -1 && rows == 0)) return;
  // While the width is unknown, a shape of [-1, 4] fixes it at 4. Once it is known, the same shape
  // passes only for a width of 4, since another size would regroup values across records.
  if (width_ < 0 && cols >= 1 && cols <= INT_MAX) {
    width_ = static_cast<int>(cols);
  } else if (cols != width_) {
    refuse(node, "changes the shape");
  }
}

void Importer::normalise(const onnx::NodeProto& node) {
  if (!net_.layers.empty())
    refuse(node, "normalisation between layers is not read");
  const std::string& op = node.op_type();
  int data = computed_operand(node);
  // This is the index of the constant only when there are two operands, so the count is checked
  // before it is used.
  int other = 1 - data;
  if (node.input_size() != 2) refuse(node, "needs two operands");
  std::vector<double> c =
      vector_of(node, operand(node, other, "operand"), width_, "operand");
  // A vector of 4 values shows that there are 4 features, and later steps and the first weight are
  // then held to it. A single value is broadcast and says nothing about the width.
  if (width_ < 0 && c.size() > 1) width_ = static_cast<int>(c.size());
  // Add and Mul give the same result with the constant on either side, but Sub does not: x - c
  // becomes '-' and c - x becomes 'n', which also flips the sign of the factor.
  char kind = op == "Sub"   ? (data == 0 ? '-' : 'n')
              : op == "Add" ? '+'
              : op == "Mul" ? '*'
                            : '/';
  if (op == "Div" && data != 0)
    refuse(node, "divides by the features; not an affine normalisation");
  // A zero factor would wipe out the input, and finish divides later offsets by the factor
  // gathered so far.
  if (kind == '*' || kind == '/')
    for (double v : c)
      if (v == 0) refuse(node, "a factor of zero");
  norm_.push_back({kind, std::move(c)});
}

void Importer::batch_norm(const onnx::NodeProto& node) {
  if (!net_.layers.empty())
    refuse(node, "normalisation between layers is not read");
  // The features must come first, followed by scale, bias, mean and variance, all four of them
  // constants.
  if (computed_operand(node) != 0 || node.input_size() != 5)
    refuse(node, "not in inference form");
  if (int_attr(node, "training_mode", 0) != 0)
    refuse(node, "is in training form");
  double eps = float_attr(node, "epsilon", 1e-5);
  auto scale = vector_of(node, operand(node, 1, "scale"), width_, "scale");
  if (width_ < 0 && scale.size() > 1) width_ = static_cast<int>(scale.size());
  auto shift = vector_of(node, operand(node, 2, "bias"), width_, "bias");
  auto mean = vector_of(node, operand(node, 3, "mean"), width_, "mean");
  auto var = vector_of(node, operand(node, 4, "variance"), width_, "variance");
  std::size_t n =
      std::max({scale.size(), shift.size(), mean.size(), var.size()});
  auto at = [](const std::vector<double>& v, std::size_t i) {
    return v.size() == 1 ? v[0] : v[i];
  };
  // scale * (x - mean) / sqrt(var + eps) + bias is rewritten as (x - offset) * factor. With scale
  // 4, var + eps 4, mean 5 and bias 3, the factor is 4 / 2 = 2 and the offset 5 - 3 / 2 = 3.5;
  // both forms give 2x - 7.
  std::vector<double> offset(n), factor(n);
  for (std::size_t i = 0; i < n; ++i) {
    factor[i] = at(scale, i) / std::sqrt(at(var, i) + eps);
    // Tested before the division by the factor below. A NaN, as from a negative variance, passes
    // this test and is refused by the finiteness check in finish.
    if (!(factor[i] != 0)) refuse(node, "a factor of zero");
    offset[i] = at(mean, i) - at(shift, i) / factor[i];
  }
  // The offset step must be stored before the factor step, as finish applies the steps in this
  // order.
  norm_.push_back({'-', std::move(offset)});
  norm_.push_back({'*', std::move(factor)});
}

void Importer::dense(const onnx::NodeProto& node) {
  const bool gemm = node.op_type() == "Gemm";
  if (node.input_size() < 2) refuse(node, "needs two operands");
  // step has not checked the chain for these operators, so it is done here. The order of operands
  // matters because a matrix product does not commute.
  if (node.input(0) != current_) {
    if (node.input(1) == current_)
      refuse(node, "the features must be its first operand");
    refuse(node, "its operand '" + onnx_safe(node.input(0)) +
                     "' is not the output of the node before");
  }
  if (gemm && int_attr(node, "transA", 0) != 0)
    refuse(node, "transposes its input");
  const OnnxTensor& w = operand(node, 1, "weight");
  if (w.dims.size() != 2)
    refuse(node,
           "weight of shape " + onnx_shape_text(w.dims) + " is not a matrix");
  // MatMul and a plain Gemm hold the weight as [inputs, units]; transB turns it into [units,
  // inputs]. The attribute is looked up for Gemm alone.
  const bool trans = gemm && int_attr(node, "transB", 0) != 0;
  const int64_t rows = w.dims[0];
  const int64_t cols = w.dims[1];
  const int64_t in = trans ? cols : rows;
  const int64_t units = trans ? rows : cols;
  if (in < 1 || units < 1 || in > INT_MAX || units > INT_MAX)
    refuse(node, "weight of shape " + onnx_shape_text(w.dims) + " is empty");
  // For the first layer this compares with the features, for later ones with the units of the
  // layer before.
  if (width_ >= 0 && in != width_)
    refuse(node, "weight of shape " + onnx_shape_text(w.dims) +
                     " does not fit " + std::to_string(width_) + " features");
  // The count before this layer is used: the new layer and the input add two sizes, so with 30
  // layers present one more fits (32 sizes), and with 31 it is refused.
  if (net_.layers.size() + 2 > kMaxSizes)
    refuse(node, "more than " + std::to_string(kMaxSizes - 1) + " layers");
  if (net_.layers.empty()) net_.inputs = static_cast<int>(in);
  const double alpha = gemm ? float_attr(node, "alpha", 1.0) : 1.0;
  ImportedLayer layer;
  layer.inputs = static_cast<int>(in);
  layer.units = static_cast<int>(units);
  // Each unit has a row of its input weights followed by one slot for the bias, which starts at 0
  // and stays so if no bias is given.
  const std::size_t stride = static_cast<std::size_t>(in) + 1;
  layer.rows.assign(static_cast<std::size_t>(units) * stride, 0.0);
  for (int64_t u = 0; u < units; ++u)
    for (int64_t j = 0; j < in; ++j) {
      // For 4 inputs and 3 units, the weight of input 3 for unit 1 is at 3 * 3 + 1 = 10 in a [4,
      // 3] matrix and at 1 * 4 + 3 = 7 in a transposed [3, 4] one. Either way it lands at 1 * 5 +
      // 3 = 8 in the rows.
      double v = trans ? w.values[static_cast<std::size_t>(u * cols + j)]
                       : w.values[static_cast<std::size_t>(j * cols + u)];
      layer.rows[static_cast<std::size_t>(u) * stride +
                 static_cast<std::size_t>(j)] = alpha * v;
    }
  // Set before the bias is read, since a bias has one value per unit and not per input.
  width_ = static_cast<int>(units);
  net_.layers.push_back(std::move(layer));
  open_ = true;
  // The bias of a Gemm is optional. It is scaled by beta alone; alpha has already gone into the
  // weights.
  if (gemm && node.input_size() > 2 && !node.input(2).empty()) {
    const double beta = float_attr(node, "beta", 1.0);
    auto c = vector_of(node, operand(node, 2, "bias"), width_, "bias");
    ImportedLayer& l = net_.layers.back();
    for (int u = 0; u < l.units; ++u)
      l.rows[static_cast<std::size_t>(u) * stride + stride - 1] +=
          beta * c[c.size() == 1 ? 0 : static_cast<std::size_t>(u)];
  }
}

void Importer::bias(const onnx::NodeProto& node) {
  // After an activation the layer's sum is no longer at hand, so an added constant could not be
  // folded into its bias slot.
  if (!open_) refuse(node, "not a fully connected layer or activation");
  if (node.input_size() != 2) refuse(node, "needs two operands");
  int data = computed_operand(node);
  auto c = vector_of(node, operand(node, 1 - data, "bias"), width_, "bias");
  ImportedLayer& l = net_.layers.back();
  const std::size_t stride = static_cast<std::size_t>(l.inputs) + 1;
  // The values are added to the slot, not stored in it, so a bias from Gemm or an earlier Add is
  // kept; the layer stays open for its activation.
  for (int u = 0; u < l.units; ++u)
    l.rows[static_cast<std::size_t>(u) * stride + stride - 1] +=
        c[c.size() == 1 ? 0 : static_cast<std::size_t>(u)];
}

void Importer::activation(const onnx::NodeProto& node, MlpActivation act) {
  // Each layer takes one activation: a second in a row, or one before the first layer, has no open
  // layer to go to.
  if (!open_) refuse(node, "does not follow a fully connected layer");
  net_.layers.back().act = act;
  open_ = false;
}

void Importer::finish() {
  if (inputs_ > 1)
    refuse_model("the model has " + std::to_string(inputs_) +
                 " inputs; one is read");
  const onnx::TypeProto& type = input_->type();
  if (type.has_tensor_type() && type.tensor_type().has_shape() &&
      type.tensor_type().shape().dim_size() != 2)
    refuse_model("input '" + onnx_safe(input_->name()) + "' has " +
                 std::to_string(type.tensor_type().shape().dim_size()) +
                 " dimensions; a table of records and features has 2");
  if (net_.layers.empty()) refuse_model("no fully connected layer");
  // The nodes may all have been read while the chain ends at another tensor than the one asked
  // for, so the end is compared by name.
  if (current_ != output_)
    refuse_model("the model's output '" + onnx_safe(output_) +
                 "' is not the end of its chain of layers");
  if (softmax_ && softmax_layer_ + 1 != net_.layers.size())
    refuse(*softmax_, "softmax only on the output layer");
  if (!norm_.empty()) {
    const std::size_t n = static_cast<std::size_t>(net_.inputs);
    // The identity (x - 0) * 1 is the start for each input. Without normalisation steps both
    // vectors stay empty.
    net_.offsets.assign(n, 0.0);
    net_.factors.assign(n, 1.0);
    for (const NormStep& s : norm_) {
      // Steps recorded while the width was unknown meet the real number of inputs here, which the
      // first layer has fixed.
      if (s.value.size() != 1 && s.value.size() != n)
        refuse_model("the input normalisation does not fit " +
                     std::to_string(n) + " features");
      for (std::size_t i = 0; i < n; ++i) {
        double c = s.value[s.value.size() == 1 ? 0 : i];
        double& o = net_.offsets[i];
        double& f = net_.factors[i];
        // Each step is folded into (x - o) * f, so a constant applied after the factor is divided
        // by f before it joins the offset. Subtracting 10, dividing by 4 and adding 1 gives o =
        // 10, then f = 0.25, then o = 10 - 1 / 0.25 = 6, and (x - 6) / 4 equals (x - 10) / 4 + 1.
        switch (s.op) {
          case '-':
            o += c / f;
            break;
          case '+':
            o -= c / f;
            break;
          case 'n':
            // The offset needs the old factor, so the sign is flipped afterwards. From o = 2 and f
            // = 4, with c = 8, come o = 4 and f = -4: both forms give 16 - 4x.
            o += c / f;
            f = -f;
            break;
          case '*':
            f *= c;
            break;
          default:
            f /= c;
            break;
        }
      }
    }
  }
  auto finite = [](const std::vector<double>& v) {
    for (double x : v)
      if (!std::isfinite(x)) return false;
    return true;
  };
  // Checked on the composed values, since finite constants can still overflow when multiplied or
  // divided, and factors that are not zero can underflow to zero together.
  bool ok = finite(net_.offsets) && finite(net_.factors);
  for (const ImportedLayer& l : net_.layers) ok = ok && finite(l.rows);
  for (double f : net_.factors) ok = ok && f != 0;
  if (!ok) refuse_model("a weight or scale is not a finite number");
}

}  // namespace

int onnx_import(std::string_view bytes, std::string_view name,
                std::string_view output, ImportedNet& net,
                std::string& message) {
  net = ImportedNet{};
  message.clear();
  try {
    // On an arena: the protobuf parser leaves the messages it made behind
    // when an allocation fails half way; the arena frees them all.
    google::protobuf::Arena arena;
    onnx::ModelProto& model =
        *google::protobuf::Arena::CreateMessage<onnx::ModelProto>(&arena);
    // The parser takes its length as an int, so larger input is turned away before the cast.
    // Parsing alone proves little, as an empty buffer is a valid protobuf message; a graph and a
    // positive IR version are required as well.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        !model.has_graph() || model.ir_version() <= 0) {
      message = onnx_safe(std::string(name)) +
                ": not an ONNX model (or a truncated or corrupt one)";
      return IMPORT_NOT_MODEL;
    }
    // The importer is a temporary that ends with this statement, before the arena frees the model
    // it refers to.
    Importer(model, name, output, net).run();
    return 0;
  } catch (const OnnxRefusal& r) {
    message = r.text;
    // A refusal can come after some layers were stored, so the partial network is dropped.
    net = ImportedNet{};
    return r.status;
  } catch (const std::bad_alloc&) {
    // The message stays empty here: the status says it all, and building a text would need memory
    // again.
    net = ImportedNet{};
    return ERR_NO_MEMORY;
  }
}
