// Reading the "scales" section: the pairs it yields, every message with its
// position, and the round trip through the writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "io/scanner.h"
#include "net/net_support.h"
#include "net/nstats.h"

namespace {

using nettest::NstPtr;
using nettest::Random;

// Adds the parsed object to what the scanner left, so one value carries both outcomes. The pointer
// is null when nst_parse returns null.
struct Parsed : nettest::Scanned {
  NstPtr nst;
};

// The lambda hands the raw result to p.nst, which then owns it. The scanner is gone by the time
// this returns, so checks use the copies in p.
Parsed parse(const std::string& source, int dim) {
  Parsed p;
  p.scan(source, [&](Scanner* scn) { p.nst.reset(nst_parse(scn, dim)); });
  return p;
}

// A positive dim demands that many pairs, while 0 or a negative value takes the count from the
// text: -4 with one pair yields dim 1. The trailing "next" shows that the parser consumes the
// semicolon and moves on to exactly one further token.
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
    // This has to be fatal, since the loop below indexes the expected vectors by the parsed dim.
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
  // The counts sit on both sides of 64 and go well past 128, with dim 0 so that the parser cannot
  // know the size beforehand. Pair i is [i, -i - 1], for example [1, -2], so a lost or misplaced
  // pair shows up. Small integers survive the text exactly, which allows plain equality.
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
      // The exponent runs from -25 to 24 over the trials, so the factor goes from about 2^-26 up
      // to just under 2^24.
      const double b = std::ldexp(rnd.next(0.5, 1), trial - 25);
      // Just one dimension gets a factor other than 1, and its position moves with the trial.
      nst_scale(nst.get(), i, a, (i == trial % dim) ? b : 1);
    }
    // Starts nonzero so that the check for 0 proves the writer's result was stored.
    int result = -1;
    const std::string text = nettest::written(
        [&](std::FILE* f) { return nst_desc(nst.get(), f, "  "); }, &result);
    EXPECT_EQ(result, 0);
    // Odd trials state the dimension and even ones leave it to be counted.
    Parsed p = parse(text, trial % 2 ? dim : 0);
    ASSERT_NE(p.nst, nullptr) << text << p.errors;
    ASSERT_EQ(p.nst->dim, dim);
    for (int i = 0; i < dim; i++) {
      char digits[64];
      // Sixteen significant digits do not always identify a double, so the expected value is the
      // original printed and read back the same way, not the original itself.
      std::snprintf(digits, sizeof digits, "%.16g", nst->offsets[i]);
      EXPECT_EQ(p.nst->offsets[i], std::strtod(digits, nullptr));
      std::snprintf(digits, sizeof digits, "%.16g", nst->factors[i]);
      EXPECT_EQ(p.nst->factors[i], std::strtod(digits, nullptr));
    }
  }
}

}  // namespace
