// Small networks that many end-to-end tests run: fixed weights, so that a
// report can be compared across thread counts, cuts and formats.
#pragma once

namespace fixture {

// 3 inputs, 2 hidden units, 2 outputs with ranges [0, 1] and [-1, 1].
inline constexpr char kSmallNet[] =
    "mlp = {\n"
    "  units    = 3, 2, 2;\n"
    "  weights  = {{ +0.5, -1.25, +0.75, +0.1 },\n"
    "              { +1, +2, -0.5, -0.3 }},\n"
    "             {{ +0.8, -1.1, +0.2 },\n"
    "              { -0.6, +0.9, -0.4 }};\n"
    "  ranges   = [0, 1], [-1, 1];\n"
    "};\n";

// Domains x (real), colour (three values, three units), size (integer) and
// the target class, on a 5-2-1 network.
inline constexpr char kSmallAttNet[] =
    "dom(x) = R;\n"
    "dom(colour) = {red, green, blue};\n"
    "dom(size) = ZZ;\n"
    "dom(class) = {yes, no} : out;\n"
    "mlp = {\n"
    "  units = 5, 2, 1;\n"
    "  weights = {{ 0.7, -1.2, 0.4, 0.9, 0.05, 0.2 },\n"
    "             { -0.3, 0.8, 1.1, -0.6, -0.02, -0.1 }},\n"
    "            {{ 1.5, -2.0, 0.3 }};\n"
    "};\n";

}  // namespace fixture
