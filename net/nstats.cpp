// Normalisation statistics. An object is one malloc block: the NormStats
// header, then six runs of `dim` doubles (factors, offsets, min, max, sums,
// sqrs) that the array fields point into. Copying duplicates the block and
// re-points the fields; release is a single free. Scaling (offsets, factors)
// and statistics (wsum, min, max, sums, sqrs) change independently: only
// clearing, finishing a registration and nst_scale touch the scaling. The
// writer of the "scales" section lives here too; its reader, which needs the
// scanner, in nstats_parse.cpp.
#include "net/nstats.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int kRuns = 6;  // arrays of dim doubles after the header

// Bytes of the block for `dim` dimensions.
std::size_t block_size(int dim) {
  return sizeof(NormStats) + static_cast<std::size_t>(kRuns) *
                                 static_cast<std::size_t>(dim) * sizeof(double);
}

// Points the array fields into the runs that follow the header.
void point_arrays(NormStats* nst) {
  double* run = reinterpret_cast<double*>(nst + 1);
  const std::size_t n = static_cast<std::size_t>(nst->dim);
  nst->factors = run;
  nst->offsets = run + n;
  nst->min = run + 2 * n;
  nst->max = run + 3 * n;
  nst->sums = run + 4 * n;
  nst->sqrs = run + 5 * n;
}

// Calls fn(i) for dimension idx, or for every dimension when idx < 0.
template <typename Fn>
void for_selected(const NormStats* nst, int idx, Fn fn) {
  if (idx >= 0) {
    fn(idx);
    return;
  }
  for (int i = 0; i < nst->dim; i++) fn(i);
}

bool identity(const NormStats* nst) {
  for (int i = 0; i < nst->dim; i++)
    if (nst->offsets[i] != 0 || nst->factors[i] != 1) return false;
  return true;
}

}  // namespace

NormStats* nst_create(int dim) {
  static_assert(sizeof(NormStats) % alignof(double) == 0);
  if (dim < 0) return nullptr;
  void* block = std::malloc(block_size(dim));
  if (!block) return nullptr;
  NormStats* nst = new (block) NormStats;
  nst->dim = dim;
  point_arrays(nst);
  nst_clear(nst);
  return nst;
}

void nst_delete(NormStats* nst) { std::free(nst); }

NormStats* nst_clone(const NormStats* nst) {
  const std::size_t size = block_size(nst->dim);
  void* block = std::malloc(size);
  if (!block) return nullptr;
  std::memcpy(block, static_cast<const void*>(nst), size);
  NormStats* copy = static_cast<NormStats*>(block);
  point_arrays(copy);
  return copy;
}

void nst_clear(NormStats* nst) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  nst->wsum = 0;
  for (int i = 0; i < nst->dim; i++) {
    nst->offsets[i] = 0;
    nst->sums[i] = 0;
    nst->sqrs[i] = 0;
    nst->min[i] = kInf;
    nst->max[i] = -kInf;
    nst->factors[i] = 1;
  }
}

void nst_reg(NormStats* nst, const double* vec, double weight) {
  if (vec) {
    if (!(weight > 0)) return;  // also NaN
    nst->wsum += weight;
    for (int i = 0; i < nst->dim; i++) {
      const double x = vec[i];
      if (x < nst->min[i]) nst->min[i] = x;
      if (x > nst->max[i]) nst->max[i] = x;
      nst->sums[i] += x * weight;
      nst->sqrs[i] += x * weight * x;
    }
    return;
  }
  if (nst->wsum <= 0) return;
  for (int i = 0; i < nst->dim; i++) {
    nst->offsets[i] = nst->sums[i] / nst->wsum;
    const double t = nst->sqrs[i] - nst->offsets[i] * nst->sums[i];
    nst->factors[i] = (t > 0) ? std::sqrt(nst->wsum / t) : 1;
  }
}

void nst_range(NormStats* nst, int idx, double min, double max) {
  for_selected(nst, idx, [&](int i) {
    nst->min[i] = min;
    nst->max[i] = max;
  });
}

void nst_expand(NormStats* nst, int idx, double factor) {
  const double d = (factor - 1) * 0.5;
  for_selected(nst, idx, [&](int i) {
    const double c = (nst->max[i] - nst->min[i]) * d;
    nst->min[i] -= c;
    nst->max[i] += c;
  });
}

void nst_scale(NormStats* nst, int idx, double offset, double factor) {
  for_selected(nst, idx, [&](int i) {
    nst->offsets[i] = offset;
    nst->factors[i] = factor;
  });
}

void nst_norm(const NormStats* nst, const double* vec, double* res) {
  for (int i = 0; i < nst->dim; i++)
    res[i] = (vec[i] - nst->offsets[i]) * nst->factors[i];
}

void nst_denorm(const NormStats* nst, const double* vec, double* res) {
  for (int i = 0; i < nst->dim; i++)
    res[i] = vec[i] / nst->factors[i] + nst->offsets[i];
}

void nst_center(const NormStats* nst, double* res) {
  for (int i = 0; i < nst->dim; i++)
    res[i] = nst->min[i] * 0.5 + nst->max[i] * 0.5;
}

void nst_spans(const NormStats* nst, double* res) {
  for (int i = 0; i < nst->dim; i++) res[i] = nst->max[i] - nst->min[i];
}

int nst_desc(const NormStats* nst, std::FILE* file, const char* indent) {
  if (nst->dim <= 0 || identity(nst)) return 0;
  if (!indent) indent = "";
  std::fprintf(file, "%sscales   = ", indent);
  for (int i = 0; i < nst->dim; i++) {
    if (i > 0) std::fprintf(file, ",\n%s           ", indent);
    std::fprintf(file, "[%.16g, %.16g]", nst->offsets[i], nst->factors[i]);
  }
  std::fputs(";\n", file);
  return std::ferror(file);
}
