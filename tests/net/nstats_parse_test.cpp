// Reading the "scales" section: the pairs it yields, every message with its
// position, and the round trip through the writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "io/scanner.h"
#include "net/nstats.h"

namespace {

struct NstDeleter {
  void operator()(NormStats* nst) const { nst_delete(nst); }
};
using NstPtr = std::unique_ptr<NormStats, NstDeleter>;

// Deterministic uniform numbers in [lo, hi).
struct Random {
  std::uint64_t state;
  double next(double lo, double hi) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return lo + (hi - lo) * static_cast<double>(z >> 11) * 0x1p-53;
  }
};

struct Parsed {
  NstPtr nst;
  std::string errors;  // everything the scanner reported
  int token = 0;       // the current token afterwards
  std::string text;    // and its text
};

std::string slurp(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

Parsed parse(const std::string& source, int dim) {
  std::FILE* in = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_TRUE(in && err);
  std::fputs(source.c_str(), in);
  std::rewind(in);
  Scanner* scan = scn_create();
  EXPECT_NE(scan, nullptr);
  EXPECT_EQ(scn_open(scan, in, "net"), 0);
  EXPECT_EQ(scn_erropen(scan, err, "err"), 0);
  Parsed p;
  p.nst.reset(nst_parse(scan, dim));
  p.token = scan->token;
  if (scan->token >= 0) p.text = scan->token_text;
  scn_delete(scan, 0);
  p.errors = slurp(err);
  std::fclose(in);
  std::fclose(err);
  return p;
}

TEST(NstParse, ReadsPairsAndStopsAfterSemicolon) {
  struct Case {
    std::string source;
    int dim;
    std::vector<double> offsets, factors;
  };
  const Case cases[] = {
      {"scales = [0.5, 2], [-3, 0.25]; next", 2, {0.5, -3}, {2, 0.25}},
      {"scales = [0.5, 2],\n [-3, 0.25]; next", 0, {0.5, -3}, {2, 0.25}},
      {"scales=[-1.5e3,2E-2]; next", 1, {-1500}, {0.02}},
      {"\"scales\" = [+.5, 1.]; next", -4, {0.5}, {1}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.source, c.dim);
    ASSERT_NE(p.nst, nullptr) << c.source << p.errors;
    EXPECT_EQ(p.errors, "");
    ASSERT_EQ(p.nst->dim, static_cast<int>(c.offsets.size()));
    for (int i = 0; i < p.nst->dim; i++) {
      EXPECT_EQ(p.nst->offsets[i], c.offsets[i]);
      EXPECT_EQ(p.nst->factors[i], c.factors[i]);
      EXPECT_EQ(p.nst->min[i], HUGE_VAL);  // statistics are cleared
      EXPECT_EQ(p.nst->max[i], -HUGE_VAL);
    }
    EXPECT_EQ(p.nst->wsum, 0);
    EXPECT_EQ(p.token, TOKEN_ID);
    EXPECT_EQ(p.text, "next");
  }
}

TEST(NstParse, GrowsBufferForManyPairs) {
  for (int count : {63, 64, 65, 129, 200, 300, 433}) {
    std::string source = "scales = ";
    for (int i = 0; i < count; i++)
      source += (i ? ", [" : "[") + std::to_string(i) + ", " +
                std::to_string(-i - 1) + "]";
    source += ";";
    Parsed p = parse(source, 0);
    ASSERT_NE(p.nst, nullptr) << count << p.errors;
    ASSERT_EQ(p.nst->dim, count);
    for (int i = 0; i < count; i++) {
      EXPECT_EQ(p.nst->offsets[i], i);
      EXPECT_EQ(p.nst->factors[i], -i - 1);
    }
    EXPECT_EQ(p.token, TOKEN_EOF);
  }
}

TEST(NstParse, ReportsEveryFaultWithPosition) {
  struct Case {
    std::string source;
    int dim;
    std::string errors;
  };
  const Case cases[] = {
      {"scales = [0, 1];", 2, "\nnet:1: ',' expected instead of ';'"},
      {"scales = [0, 1], [0, 1], [0, 1];", 2,
       "\nnet:1: ';' expected instead of ','"},
      {"scales = [0, 1],\n[0, 1],;", 2, "\nnet:2: ';' expected instead of ','"},
      {"scales = [0, 1], ;", 0, "\nnet:1: '[' expected instead of ';'"},
      {"scales = [1 2];", 1, "\nnet:1: ',' expected instead of '2'"},
      {"scale = [1, 2];", 1, "\nnet:1: 'scales' expected instead of 'scale'"},
      {"", 1, "\nnet:1: 'scales' expected instead of '<eof>'"},
      {"scales [1, 2];", 1, "\nnet:1: '=' expected instead of '['"},
      {"scales = 1, 2;", 1, "\nnet:1: '[' expected instead of '1'"},
      {"scales = [x, 2];", 1, "\nnet:1: number expected instead of 'x'"},
      {"scales = [1, ];", 1, "\nnet:1: number expected instead of ']'"},
      {"scales = [1, 2;", 1, "\nnet:1: ']' expected instead of ';'"},
      {"scales = [1, 2]", 1, "\nnet:1: ';' expected instead of '<eof>'"},
      {"scales = [1, 2]\n]", 0, "\nnet:2: ';' expected instead of ']'"},
      {"scales = [1, \"2\n", 1, "\nnet:2: unterminated string"},
      {"scales = [1, 2] @", 1, "\nnet:1: invalid character '@' (0x40)"},
      {"@scales", 1, "\nnet:1: invalid character '@' (0x40)"},
      {"scales = [1, 2]; @", 1, "\nnet:1: invalid character '@' (0x40)"},
      {"scales = [1, 2] /* open", 1,
       "\nnet:1: unexpected end of file in comment started on line 1"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.source, c.dim);
    EXPECT_EQ(p.nst, nullptr) << c.source;
    EXPECT_EQ(p.errors, c.errors) << c.source;
  }
}

TEST(NstParse, RoundTripThroughWriter) {
  Random rnd{17};
  for (int trial = 0; trial < 50; trial++) {
    const int dim = 1 + trial % 7;
    NstPtr nst(nst_create(dim));
    ASSERT_NE(nst, nullptr);
    for (int i = 0; i < dim; i++) {
      const double a = rnd.next(-1e6, 1e6);
      const double b = std::ldexp(rnd.next(0.5, 1), trial - 25);
      nst_scale(nst.get(), i, a, (i == trial % dim) ? b : 1);
    }
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(nst_desc(nst.get(), f, "  "), 0);
    const std::string text = slurp(f);
    std::fclose(f);
    Parsed p = parse(text, trial % 2 ? dim : 0);
    ASSERT_NE(p.nst, nullptr) << text << p.errors;
    ASSERT_EQ(p.nst->dim, dim);
    for (int i = 0; i < dim; i++) {
      char digits[64];
      std::snprintf(digits, sizeof digits, "%.16g", nst->offsets[i]);
      EXPECT_EQ(p.nst->offsets[i], std::strtod(digits, nullptr));
      std::snprintf(digits, sizeof digits, "%.16g", nst->factors[i]);
      EXPECT_EQ(p.nst->factors[i], std::strtod(digits, nullptr));
    }
  }
}

}  // namespace
