#!/usr/bin/python3
"""Writes the committed ONNX models of nsens-import's tests (run in this
folder; the files are kept in the repository, so the tests need no Python):
the refused conv.onnx (a convolution), residual.onnx (a skip connection),
input_weight.onnx (a weight that is a model input), truncated.onnx (a valid
model cut short), two_outputs.onnx (probabilities and a label: refused
unless --output names one) and further refused forms of the pieces that are
read; and forms.onnx, every accepted form of a layer and of a no-op."""

import onnx
from onnx import TensorProto, helper, numpy_helper
import numpy as np


def tensor(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.float32), name)


def save(graph, name):
    model = helper.make_model(graph, producer_name="nsens-tests",
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, name)


def features(name, width):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT,
                                         ["batch", width])


# A convolution over a 1-channel 4x4 image, flattened into a dense layer.
conv = helper.make_graph(
    [helper.make_node("Conv", ["x", "k"], ["c"], name="conv1"),
     helper.make_node("Flatten", ["c"], ["f"], name="flat"),
     helper.make_node("Gemm", ["f", "w"], ["y"], name="fc", transB=1)],
    "conv",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT,
                                   ["batch", 1, 4, 4])],
    [features("y", 1)],
    [tensor("k", np.full((1, 1, 3, 3), 0.1)), tensor("w", np.ones((1, 4)))])
save(conv, "conv.onnx")

# h = tanh(x W1); y = h + x (the residual), then a dense output layer.
residual = helper.make_graph(
    [helper.make_node("MatMul", ["x", "w1"], ["m"], name="fc1"),
     helper.make_node("Tanh", ["m"], ["h"], name="act1"),
     helper.make_node("Add", ["h", "x"], ["r"], name="skip"),
     helper.make_node("MatMul", ["r", "w2"], ["y"], name="fc2")],
    "residual", [features("x", 2)], [features("y", 1)],
    [tensor("w1", [[0.5, -0.25], [1.0, 0.75]]), tensor("w2", [[1.0], [2.0]])])
save(residual, "residual.onnx")

# The first layer's weight is fed in as a second input.
input_weight = helper.make_graph(
    [helper.make_node("Gemm", ["x", "W", "b"], ["h"], name="dense"),
     helper.make_node("Sigmoid", ["h"], ["y"], name="out")],
    "input_weight",
    [features("x", 2),
     helper.make_tensor_value_info("W", TensorProto.FLOAT, [2, 1])],
    [features("y", 1)], [tensor("b", [0.5])])
save(input_weight, "input_weight.onnx")

# A small valid chain, cut within its first weight tensor.
chain = helper.make_graph(
    [helper.make_node("Gemm", ["x", "w", "b"], ["h"], name="fc", transB=1),
     helper.make_node("Sigmoid", ["h"], ["y"], name="out")],
    "chain", [features("x", 3)], [features("y", 2)],
    [tensor("w", np.linspace(-1, 1, 6).reshape(2, 3)), tensor("b", [0, 1])])
model = helper.make_model(chain, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
data = model.SerializeToString()
with open("truncated.onnx", "wb") as f:
    f.write(data[:len(data) // 2])

# Probabilities and, from them, a label: two outputs, as converters of
# classifiers write them.
two_outputs = helper.make_graph(
    [helper.make_node("Gemm", ["x", "w", "b"], ["h"], name="fc", transB=1),
     helper.make_node("Softmax", ["h"], ["p"], name="probabilities", axis=1),
     helper.make_node("ArgMax", ["p"], ["label"], name="argmax", axis=1)],
    "two_outputs", [features("x", 3)],
    [helper.make_tensor_value_info("label", TensorProto.INT64, ["batch", 1]),
     features("p", 2)],
    [tensor("w", np.linspace(-1, 1, 6).reshape(2, 3)), tensor("b", [0, 1])])
save(two_outputs, "two_outputs.onnx")

# Accepted: every form of layer and no-op, checked against its written
# description. Normalisation 1 - x (Sub with the constant first), then / 4;
# a Constant-node weight in MatMul, the bias Add with the bias first, a
# Reshape and a Flatten that keep the shape, Relu, then Gemm with alpha,
# beta, an untransposed weight and a scalar bias, then Identity.
shape = numpy_helper.from_array(np.array([-1, 2], dtype=np.int64), "shape")
forms = helper.make_graph(
    [helper.make_node("Sub", ["one", "x"], ["n1"], name="flip"),
     helper.make_node("Div", ["n1", "four"], ["n2"], name="scale"),
     helper.make_node("Constant", [], ["w1"], name="w1c",
                      value=tensor("w1v", [[1.0, 2.0], [3.0, 4.0]])),
     helper.make_node("MatMul", ["n2", "w1"], ["m"], name="fc1"),
     helper.make_node("Add", ["b1", "m"], ["a"], name="bias1"),
     helper.make_node("Reshape", ["a", "shape"], ["r"], name="keep"),
     helper.make_node("Flatten", ["r"], ["f"], name="flat", axis=1),
     helper.make_node("Relu", ["f"], ["h"], name="act1"),
     helper.make_node("Gemm", ["h", "w2", "b2"], ["g"], name="fc2",
                      alpha=2.0, beta=0.5),
     helper.make_node("Identity", ["g"], ["y"], name="same")],
    "forms", [features("x", 2)], [features("y", 1)],
    [tensor("one", [1.0]), tensor("four", [4.0, 4.0]),
     tensor("b1", [0.5, -0.5]), shape, tensor("w2", [[1.5], [-2.0]]),
     tensor("b2", 3.0)])
save(forms, "forms.onnx")


def chain(name, nodes, inits, width=2, out=1, extra_inputs=()):
    graph = helper.make_graph(nodes, name, [features("x", width)] +
                              list(extra_inputs), [features("y", out)],
                              inits)
    save(graph, name + ".onnx")


w22 = tensor("w", [[1.0, 0.5], [-0.5, 1.0]])
w21 = tensor("v", [[1.0], [2.0]])
# Refused forms of the pieces that are read.
chain("act_after_act",
      [helper.make_node("MatMul", ["x", "w"], ["m"], name="fc"),
       helper.make_node("Relu", ["m"], ["r"], name="relu"),
       helper.make_node("Tanh", ["r"], ["y"], name="tanh")], [w22], out=2)
chain("softmax_axis",
      [helper.make_node("MatMul", ["x", "w"], ["m"], name="fc"),
       helper.make_node("Softmax", ["m"], ["y"], name="soft", axis=0)],
      [w22], out=2)
chain("softmax_hidden",
      [helper.make_node("MatMul", ["x", "w"], ["m"], name="fc1"),
       helper.make_node("Softmax", ["m"], ["s"], name="soft"),
       helper.make_node("MatMul", ["s", "v"], ["y"], name="fc2")], [w22, w21])
chain("norm_between",
      [helper.make_node("MatMul", ["x", "w"], ["m"], name="fc1"),
       helper.make_node("Mul", ["m", "k"], ["s"], name="scale"),
       helper.make_node("MatMul", ["s", "v"], ["y"], name="fc2")],
      [w22, w21, tensor("k", [2.0, 3.0])])
chain("divide_by_x",
      [helper.make_node("Div", ["k", "x"], ["d"], name="inverse"),
       helper.make_node("MatMul", ["d", "v"], ["y"], name="fc")],
      [w21, tensor("k", [2.0, 3.0])])
chain("wrong_width",
      [helper.make_node("MatMul", ["x", "v"], ["y"], name="fc")],
      [tensor("v", [[1.0], [2.0], [3.0]])])
chain("reshape_rows",
      [helper.make_node("MatMul", ["x", "w"], ["m"], name="fc"),
       helper.make_node("Reshape", ["m", "rows"], ["r"], name="one_row"),
       helper.make_node("MatMul", ["r", "v"], ["y"], name="fc2")],
      [w22, w21, numpy_helper.from_array(np.array([1, -1], dtype=np.int64),
                                         "rows")])
