#!/usr/bin/python3
"""Makes the ONNX models of the importer's tests with PyTorch, and for each
a table and PyTorch autograd's report on it.

usage: /usr/bin/python3 make_onnx_models.py FOLDER

For every case NAME it writes FOLDER/NAME.onnx (torch.onnx.export of an
nn.Sequential), FOLDER/NAME.tab (records of inputs, written so that strtod
reads the same doubles) and FOLDER/NAME.ref (one line per input: the mean
over the records of the largest absolute derivative of the outputs with
respect to the input after the model's normalisation), then FOLDER/cases
with the names. The derivatives are taken in double precision on the same
weights as the exported ones.
"""

import os
import sys

import torch


class Standardise(torch.nn.Module):
    """(x - mean) / std, as users put it in front of their networks."""

    def __init__(self, mean, std):
        super().__init__()
        self.register_buffer("mean", torch.tensor(mean))
        self.register_buffer("std", torch.tensor(std))

    def forward(self, x):
        return (x - self.mean) / self.std


class Scale(torch.nn.Module):
    """x * factor + shift: normalisation by Mul and Add."""

    def __init__(self, factor, shift):
        super().__init__()
        self.register_buffer("factor", torch.tensor(factor))
        self.register_buffer("shift", torch.tensor(shift))

    def forward(self, x):
        return x * self.factor + self.shift


def lin(n_in, n_out, bias=True):
    return torch.nn.Linear(n_in, n_out, bias=bias)


def batch_norm(n):
    bn = torch.nn.BatchNorm1d(n)
    with torch.no_grad():
        bn.running_mean.copy_(torch.linspace(-1.0, 2.0, n))
        bn.running_var.copy_(torch.linspace(0.5, 3.0, n))
        bn.weight.copy_(torch.linspace(0.8, 1.5, n))
        bn.bias.copy_(torch.linspace(-0.3, 0.4, n))
    return bn


# name -> (number of leading normalisation modules, the modules)
def cases():
    return {
        "sigmoid": (0, [lin(3, 5), torch.nn.Sigmoid(), lin(5, 2),
                        torch.nn.Sigmoid()]),
        "tanh": (0, [lin(3, 5), torch.nn.Tanh(), lin(5, 1)]),
        "relu": (0, [lin(4, 6), torch.nn.ReLU(), lin(6, 2)]),
        "softplus": (0, [lin(3, 4), torch.nn.Softplus(), lin(4, 1)]),
        "identity": (0, [lin(3, 4), lin(4, 2, bias=False), torch.nn.Tanh()]),
        "softmax": (0, [lin(4, 5), torch.nn.Tanh(), lin(5, 3),
                        torch.nn.Softmax(dim=1)]),
        "standardised": (1, [Standardise([1.0, -2.0, 0.5], [2.0, 0.25, 4.0]),
                             lin(3, 4), torch.nn.Tanh(), lin(4, 2)]),
        "scaled": (1, [Scale([0.5, 3.0], [1.0, -1.0]), lin(2, 3),
                       torch.nn.ReLU(), lin(3, 1), torch.nn.Sigmoid()]),
        "batchnorm": (1, [batch_norm(3), lin(3, 4), torch.nn.ReLU(),
                          lin(4, 2)]),
        "deep": (0, [lin(3, 8), torch.nn.Tanh(), lin(8, 6), torch.nn.ReLU(),
                     lin(6, 5), torch.nn.Softplus(), lin(5, 4),
                     torch.nn.Sigmoid(), lin(4, 3, bias=False),
                     torch.nn.Softmax(dim=-1)]),
    }


RECORDS = 40


def write_case(folder, name, lead, modules, double):
    model = torch.nn.Sequential(*modules).eval()
    if double:
        model = model.double()
    n_in = next(m for m in modules if isinstance(m, torch.nn.Linear)).in_features
    dtype = torch.float64 if double else torch.float32
    torch.onnx.export(model, torch.zeros(1, n_in, dtype=dtype),
                      os.path.join(folder, name + ".onnx"),
                      input_names=["x"], output_names=["y"],
                      dynamic_axes={"x": {0: "batch"}, "y": {0: "batch"}})

    # The reference, in double precision on the exported weights.
    model = model.double()
    x = torch.randn(RECORDS, n_in, dtype=torch.float64) * 1.5
    with torch.no_grad():
        z = model[:lead](x) if lead else x.clone()
    sums = [0.0] * n_in
    for r in range(RECORDS):
        zr = z[r:r + 1].clone().requires_grad_(True)
        y = model[lead:](zr)[0]
        rows = [torch.autograd.grad(y[o], zr, retain_graph=True)[0][0]
                for o in range(y.shape[0])]
        for j in range(n_in):
            sums[j] += max(abs(float(row[j])) for row in rows)
    with open(os.path.join(folder, name + ".tab"), "w") as f:
        for row in x.tolist():
            f.write(" ".join(repr(v) for v in row) + "\n")
    with open(os.path.join(folder, name + ".ref"), "w") as f:
        for s in sums:
            f.write(repr(s / RECORDS) + "\n")


def main():
    folder = sys.argv[1]
    torch.manual_seed(17)
    names = []
    for name, (lead, modules) in cases().items():
        write_case(folder, name, lead, modules, False)
        names.append(name)
    lead, modules = cases()["tanh"]
    write_case(folder, "double", lead, modules, True)
    names.append("double")
    with open(os.path.join(folder, "cases"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
