// Normalisation statistics: registration and the derived scaling, ranges,
// copying, and the written "scales" section.
#include "net/nstats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "net/net_support.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using nettest::NstPtr;
using nettest::Random;
using nettest::written;

// Uses EXPECT because googletest's ASSERT macros return without a value and so cannot be used in a
// function that returns one.
NstPtr make(int dim) {
  NstPtr nst(nst_create(dim));
  EXPECT_NE(nst, nullptr);
  return nst;
}

// The infinities are an empty range: the first registered value is below min and above max, so it
// sets both. Offset 0 and factor 1 make normalisation the identity.
void expect_cleared(const NormStats* nst) {
  EXPECT_EQ(nst->wsum, 0);
  for (int i = 0; i < nst->dim; i++) {
    EXPECT_EQ(nst->offsets[i], 0);
    EXPECT_EQ(nst->factors[i], 1);
    EXPECT_EQ(nst->min[i], kInf);
    EXPECT_EQ(nst->max[i], -kInf);
    EXPECT_EQ(nst->sums[i], 0);
    EXPECT_EQ(nst->sqrs[i], 0);
  }
}

// The runs are found from the first double past the header, each dim = 3 entries after the one
// before. A negative dimension yields null instead of an object.
TEST(NormStats, NewObjectIsClearedIdentityInOneBlock) {
  NstPtr nst = make(3);
  expect_cleared(nst.get());
  // The six runs follow the header in the order factors, offsets, min, max,
  // sums, sqrs.
  const double* base = reinterpret_cast<const double*>(nst.get() + 1);
  EXPECT_EQ(nst->factors, base);
  EXPECT_EQ(nst->offsets, base + 3);
  EXPECT_EQ(nst->min, base + 6);
  EXPECT_EQ(nst->max, base + 9);
  EXPECT_EQ(nst->sums, base + 12);
  EXPECT_EQ(nst->sqrs, base + 15);
  const double in[3] = {-2.5, 0, 1e300};
  double out[3];
  nst_norm(nst.get(), in, out);
  for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], in[i]);
  EXPECT_EQ(nst_create(-1), nullptr);
}

// Registering a null vector finishes the statistics. For {1, 5} the mean is 3 and the variance 26
// / 2 - 9 = 4, so the deviation is 2 and the factor 0.5. Equal values have deviation 0, where the
// factor is 1 because a reciprocal would not exist.
TEST(NormStats, FinishingGivesMeanAndReciprocalDeviation) {
  struct Case {
    std::vector<double> values;  // one dimension, weight 1 each
    double offset, factor;
  };
  const Case cases[] = {
      {{1, 3}, 2, 1}, {{1, 5}, 3, 0.5}, {{5, 5}, 5, 1},  // no spread
  };
  for (const Case& c : cases) {
    NstPtr nst = make(1);
    for (double v : c.values) nst_reg(nst.get(), &v, 1);
    nst_reg(nst.get(), nullptr, 0);
    EXPECT_EQ(nst->offsets[0], c.offset);
    EXPECT_EQ(nst->factors[0], c.factor);
  }
}

// Each weight must leave the whole object as created, not just the total. NaN belongs here because
// it fails every ordered comparison, including a test for being positive.
TEST(NormStats, NonPositiveWeightsAreIgnored) {
  for (double weight : {0.0, -1.0, kNaN}) {
    NstPtr nst = make(2);
    const double v[2] = {4, -7};
    nst_reg(nst.get(), v, weight);
    expect_cleared(nst.get());
  }
}

// Without dimensions a registration still counts its weight; finishing
// then has nothing to compute and keeps the total.
TEST(NormStats, ZeroDimensionsCountTheWeight) {
  NstPtr nst = make(0);
  // Gives the calls a non-null vector, since a null one would mean finishing rather than
  // registering.
  const double none = 0;
  for (double weight : {2.0, 0.5, 0.0, -1.0, kNaN})
    nst_reg(nst.get(), &none, weight);
  EXPECT_EQ(nst->wsum, 2.5);
  nst_reg(nst.get(), nullptr, 0);
  EXPECT_EQ(nst->wsum, 2.5);
  nst_clear(nst.get());
  EXPECT_EQ(nst->wsum, 0);
}

// The ordinary value goes first so that there is a range to preserve. NaN then spoils the sum for
// good, as adding to NaN gives NaN, while the weight still counts: 1 + 1 = 2.
TEST(NormStats, NaNValueEntersSumsButNotRange) {
  NstPtr nst = make(1);
  const double one = 1, nan = kNaN;
  nst_reg(nst.get(), &one, 1);
  nst_reg(nst.get(), &nan, 1);
  EXPECT_EQ(nst->min[0], 1);
  EXPECT_EQ(nst->max[0], 1);
  EXPECT_TRUE(std::isnan(nst->sums[0]));
  EXPECT_EQ(nst->wsum, 2);
}

// The weight here is 1, so it is the null vector that requests finishing, whatever the weight.
// With a total weight of 0 there is no mean to form, and the scaling set by hand stays.
TEST(NormStats, FinishingWithNothingRegisteredKeepsScaling) {
  NstPtr nst = make(2);
  nst_scale(nst.get(), -1, 3, 0.25);
  nst_reg(nst.get(), nullptr, 1);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(nst->offsets[i], 3);
    EXPECT_EQ(nst->factors[i], 0.25);
  }
}

// Over random weighted data, the normalised values have weighted mean 0 and
// weighted standard deviation 1; registering in two rounds covers all data.
TEST(NormStats, NormalisedDataHaveMeanZeroAndDeviationOne) {
  Random rnd{7};
  for (int trial = 0; trial < 20; trial++) {
    // At most 4 dimensions, which is what the array y below holds. At least 3 random values per
    // dimension give a spread, without which the deviation could not come out as 1.
    const int dim = 1 + trial % 4, count = 3 + trial * 5;
    NstPtr nst = make(dim);
    std::vector<std::vector<double>> data;
    std::vector<double> weights;
    for (int p = 0; p < count; p++) {
      std::vector<double> v(dim);
      for (double& x : v) x = rnd.next(-50, 50) * (trial + 1);
      data.push_back(v);
      weights.push_back(rnd.next(0.1, 3));
      nst_reg(nst.get(), data.back().data(), weights.back());
      // Finishing halfway must not disturb the sums, because the later registrations add to them
      // and the last finish has to cover both rounds.
      if (p == count / 2) nst_reg(nst.get(), nullptr, 0);
    }
    nst_reg(nst.get(), nullptr, 0);
    for (int i = 0; i < dim; i++) {
      double wsum = 0, sum = 0, sqr = 0, lo = kInf, hi = -kInf;
      for (int p = 0; p < count; p++) {
        double y[4];
        nst_norm(nst.get(), data[p].data(), y);
        wsum += weights[p];
        sum += weights[p] * y[i];
        sqr += weights[p] * y[i] * y[i];
        lo = std::fmin(lo, data[p][i]);
        hi = std::fmax(hi, data[p][i]);
      }
      EXPECT_NEAR(sum / wsum, 0, 1e-9);
      EXPECT_NEAR(sqr / wsum, 1, 1e-9);
      // The range is compared exactly, since it holds registered values unchanged; the moments
      // above need a tolerance for rounding.
      EXPECT_EQ(nst->min[i], lo);
      EXPECT_EQ(nst->max[i], hi);
    }
  }
}

// Expansion keeps the centre and multiplies the span: [0, 2] by 3 has centre 1 and span 6, giving
// [-2, 4]. The numbers are exact in binary, so equality holds. Only index 1 of the centre and span
// is compared, as dimension 0 still has its infinite limits.
TEST(NormStats, RangesExpandCentreAndSpan) {
  struct Case {
    double min, max, factor, new_min, new_max, centre, span;
  };
  const Case cases[] = {
      {0, 2, 1, 0, 2, 1, 2},
      {0, 2, 3, -2, 4, 1, 6},
      {0, 2, 0.5, 0.5, 1.5, 1, 1},
      {-2, 4, 1, -2, 4, 1, 6},
  };
  for (const Case& c : cases) {
    NstPtr nst = make(2);
    nst_range(nst.get(), 1, c.min, c.max);
    nst_expand(nst.get(), 1, c.factor);
    EXPECT_EQ(nst->min[1], c.new_min);
    EXPECT_EQ(nst->max[1], c.new_max);
    double centre[2], span[2];
    nst_center(nst.get(), centre);
    nst_spans(nst.get(), span);
    EXPECT_EQ(centre[1], c.centre);
    EXPECT_EQ(span[1], c.span);
    EXPECT_EQ(nst->min[0], kInf);  // the other dimension is untouched
    EXPECT_EQ(nst->max[0], -kInf);
  }
}

TEST(NormStats, NegativeIndexSelectsEveryDimension) {
  NstPtr nst = make(3);
  nst_range(nst.get(), -1, 1, 5);
  // -2 is used to show that any negative index will do, not just -1. [1, 5] has centre 3 and span
  // 4, and doubling the span gives [-1, 7].
  nst_expand(nst.get(), -2, 2);
  nst_scale(nst.get(), -1, 0.5, 4);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(nst->min[i], -1);
    EXPECT_EQ(nst->max[i], 7);
    EXPECT_EQ(nst->offsets[i], 0.5);
    EXPECT_EQ(nst->factors[i], 4);
  }
  // With no dimensions a negative index selects nothing, and these calls must simply return.
  NstPtr empty = make(0);
  nst_range(empty.get(), -1, 1, 5);
  nst_expand(empty.get(), -1, 2);
  nst_scale(empty.get(), -1, 0.5, 4);
  nst_reg(empty.get(), nullptr, 0);
  EXPECT_EQ(empty->dim, 0);
}

TEST(NormStats, NormAndDenormInPlaceAreInverse) {
  Random rnd{11};
  NstPtr nst = make(5);
  for (int i = 0; i < 5; i++)
    nst_scale(nst.get(), i, rnd.next(-10, 10), rnd.next(0.1, 10));
  double v[5], orig[5];
  // A separate copy is kept because both calls below write over their input.
  for (int i = 0; i < 5; i++) orig[i] = v[i] = rnd.next(-100, 100);
  nst_norm(nst.get(), v, v);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(v[i], (orig[i] - nst->offsets[i]) * nst->factors[i]);
  nst_denorm(nst.get(), v, v);
  // Subtracting and scaling each round, so the way back is only close to the original.
  for (int i = 0; i < 5; i++) EXPECT_NEAR(v[i], orig[i], 1e-12);
}

TEST(NormStats, CloneIsIndependentCopyAndClearResets) {
  NstPtr nst = make(2);
  const double v[2] = {1, 2}, w[2] = {3, 8};
  nst_reg(nst.get(), v, 1);
  nst_reg(nst.get(), w, 2);
  nst_reg(nst.get(), nullptr, 0);
  NstPtr copy(nst_clone(nst.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->dim, 2);
  EXPECT_EQ(copy->wsum, 3);
  // The copy's pointers must lead into its own block; copying the header alone would leave them
  // aimed at the original's.
  EXPECT_EQ(copy->factors, reinterpret_cast<double*>(copy.get() + 1));
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(copy->offsets[i], nst->offsets[i]);
    EXPECT_EQ(copy->factors[i], nst->factors[i]);
    EXPECT_EQ(copy->min[i], nst->min[i]);
    EXPECT_EQ(copy->max[i], nst->max[i]);
    EXPECT_EQ(copy->sums[i], nst->sums[i]);
    EXPECT_EQ(copy->sqrs[i], nst->sqrs[i]);
  }
  nst_clear(copy.get());
  expect_cleared(copy.get());
  EXPECT_EQ(nst->wsum, 3);
  // Weighted sum of dimension 1: 1 * 2 + 2 * 8 = 18, unaffected by clearing the copy.
  EXPECT_EQ(nst->sums[1], 18);
}

// An identity scaling, or one without dimensions, writes nothing and still returns 0. One offset
// of 1e-300 is enough to have all pairs written, including those that are identity. Later pairs
// line up under the first bracket, and a null indent counts as none.
TEST(NormStats, DescWritesSectionUnlessIdentity) {
  struct Case {
    std::vector<double> offsets, factors;
    const char* indent;
    std::string text;
  };
  const Case cases[] = {
      {{0, 0}, {1, 1}, "  ", ""},
      {{}, {}, "  ", ""},
      {{0.5, -3},
       {2, 0.25},
       "  ",
       "  scales   = [0.5, 2],\n"
       "             [-3, 0.25];\n"},
      {{0, 0, 1e-300},
       {1, 1, 1},
       nullptr,
       "scales   = [0, 1],\n"
       "           [0, 1],\n"
       "           [1e-300, 1];\n"},
      {{1.0 / 3},
       {-1e20},
       "\t",
       "\tscales   = [0.3333333333333333, -1e+20];\n"},
  };
  for (const Case& c : cases) {
    const int dim = static_cast<int>(c.offsets.size());
    NstPtr nst = make(dim);
    for (int i = 0; i < dim; i++)
      nst_scale(nst.get(), i, c.offsets[i], c.factors[i]);
    int result = -1;
    EXPECT_EQ(
        written([&](std::FILE* f) { return nst_desc(nst.get(), f, c.indent); },
                &result),
        c.text);
    EXPECT_EQ(result, 0);
  }
}

TEST(NormStats, DescReportsStreamError) {
  NstPtr nst = make(1);
  // The scaling must differ from the identity, otherwise nothing would be written and no error
  // could arise.
  nst_scale(nst.get(), 0, 1, 2);
  // Opened for reading only, so writes to the stream fail.
  std::FILE* f = std::fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(nst_desc(nst.get(), f, ""), 0);
  std::fclose(f);
}

}  // namespace
