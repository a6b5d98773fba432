// Helpers of the report tests: random networks written as description
// files, tables of random records, derivatives by central differences, and
// the tool's JSON report parsed back.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "net/mlp.h"
#include "net/net_support.h"

namespace reporttest {

// The description of `mlp` as the writer writes it.
std::string description(Mlp* mlp);

// A network read back from a description text, set up; the test fails if it
// does not parse. `inputs`, `outputs` as mlp_parse demands them (0: free).
nettest::MlpPtr parse_network(const std::string& text, int inputs = 0,
                              int outputs = 0);

// d[o * n + u] of one pattern by central differences of mlp_exec's outputs
// along the scaled input u (multiplied by its scale factor when `raw`).
std::vector<double> differences(Mlp* mlp, const double* x, bool raw = false);

// The number a cell of the tool's tables holds.
double cell_number(const std::string& cell);

// Cells of the lines of a table separated by `sep` (no quoting), or by runs
// of blanks when sep is ' '.
std::vector<std::vector<std::string>> split_table(const std::string& text,
                                                  char sep);

}  // namespace reporttest
