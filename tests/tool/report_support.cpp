/*
 * Gives the report tests their own way to the expected numbers. A network goes out as description
 * text and comes back through the parser, ready to run; derivatives then come from running it
 * twice per input, and printed tables are cut back into cells. Most failures show up as test
 * expectations, not as return values.
 */
#include "tool/report_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "io/scanner.h"

namespace reporttest {

std::string description(Mlp* mlp) {
  return nettest::written(
      [mlp](std::FILE* f) { return mlp_desc(mlp, f, 0, 0); });
}

nettest::MlpPtr parse_network(const std::string& text, int inputs,
                              int outputs) {
  // The scanner opens its input by path, so the text goes through a temporary file, closed before
  // the scan so that it is fully written.
  char path[] = "/tmp/nsens_report_netXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::FILE* f = fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  Scanner* scan = scn_create();
  EXPECT_EQ(scn_open(scan, nullptr, path), 0);
  scn_first(scan);
  nettest::MlpPtr mlp(mlp_parse(scan, inputs, outputs, MLP_ENCLOSED));
  scn_delete(scan, 1);
  std::remove(path);
  EXPECT_NE(mlp, nullptr) << text;
  if (mlp) mlp_setup(mlp.get());
  return mlp;
}

std::vector<double> differences(Mlp* mlp, const double* x, bool raw) {
  const int n = mlp->input_count, m = mlp->output_count;
  std::vector<double> d(static_cast<std::size_t>(n) * m), hi(m), lo(m);
  const double h = 1e-5;
  for (int u = 0; u < n; ++u) {
    std::vector<double> up(x, x + n), down(x, x + n);
    const double f = mlp->scaling->factors[u];
    // A step of h in the scaled input is h / f in x: 5e-6 for f = 2.
    up[u] += h / f;
    down[u] -= h / f;
    mlp_exec(mlp, up.data(), hi.data());
    mlp_exec(mlp, down.data(), lo.data());
    for (int o = 0; o < m; ++o)
      d[static_cast<std::size_t>(o) * n + u] =
          (hi[o] - lo[o]) / (2 * h) * (raw ? f : 1);
  }
  return d;
}

double cell_number(const std::string& cell) {
  char* end = nullptr;
  const double v = std::strtod(cell.c_str(), &end);
  // strtod must use up the whole cell; an empty cell would pass that test, so it is excluded
  // separately.
  EXPECT_TRUE(!cell.empty() && *end == '\0') << "'" << cell << "'";
  return v;
}

std::vector<std::vector<std::string>> split_table(const std::string& text,
                                                  char sep) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    // Splitting an empty line would give one empty cell instead of none.
    if (line.empty()) {
      rows.push_back(cells);
      continue;
    }
    if (sep == ' ') {
      std::istringstream words(line);
      std::string w;
      while (words >> w) cells.push_back(w);
    } else {
      std::size_t start = 0;
      for (;;) {
        const std::size_t end = line.find(sep, start);
        // For the last cell end is npos, and substr cuts the length to the rest of the line.
        cells.push_back(line.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace reporttest
