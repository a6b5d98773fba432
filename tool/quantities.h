// The quantities beyond the sums of the report, gathered from the signed
// derivatives of each record: per-output sums, statistics of the derivatives
// and Poisson-bootstrap replicate sums. Their state is one record of sums of
// a size fixed by its shape, mergeable chunk by chunk in record order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// What the record gathers and for how many units.
struct QuantityShape {
  int units = 0;            // input units U
  int outputs = 0;          // output units M
  int flags = 0;            // SENS_SUM_OUT: the outputs' sum, else maximum
  bool per_output = false;  // the report's value per output alone
  bool stats = false;       // statistics of d per unit and output
  int replicates = 0;       // bootstrap replicates B; 0: none
  std::uint64_t seed = 0;   // key of the replicate weights
};

// Sums over the records whose derivative d of one unit and output is not
// NaN, with the weighted running mean and sum of squared deviations.
struct UnitStat {
  std::int64_t count = 0;  // records with d not NaN
  double weight = 0;       // sum of their weights w
  double sum = 0;          // sum of w d
  double sum_abs = 0;      // sum of w |d|
  double sum_sq = 0;       // sum of w d^2
  double mean = 0;         // weighted running mean of d
  double m2 = 0;           // sum of w (d - mean)^2, updated stably
};

// What one share of a block's additions works in, not merged.
struct QtyScratch {
  std::vector<double> folded;        // f(|d|) of a block's records
  std::vector<unsigned char> draws;  // replicate weights of a block's records
  std::vector<double> scaled;        // k w per record of a block
};

// The mergeable record. Per unit and output arrays are indexed o * U + u
// (the layout of a record's derivatives); replicate arrays b * U + u and
// (b * M + o) * U + u.
struct SensQuantities {
  QuantityShape shape;                 // fixed by qty_init
  std::vector<double> per_output;      // sum of w f(|d|), per_output only
  std::vector<UnitStat> stats;         // stats only
  std::vector<double> rep_weight;      // per replicate: sum of k w
  std::vector<double> rep_sums;        // sum of k w v (v: the combined value)
  std::vector<double> rep_per_output;  // sum of k w f(|d|), with per_output
  QtyScratch scratch;                  // not merged: qty_add_block's
  std::vector<double> columns;         // scratch: the statistics by field
  std::vector<std::int64_t> counts;    // scratch: their counts
};

// Sizes and zeroes the record for `shape`. False when memory runs out.
[[nodiscard]] bool qty_init(SensQuantities& q, const QuantityShape& shape);

// Adds record number `record` (1 for the table's first) with weight w: its
// signed derivatives d[o * U + u] and combined values v[u].
void qty_add(SensQuantities& q, std::uint64_t record, double w, const double* d,
             const double* v);
// Adds `count` consecutive records from number `first` on, record p with
// weight w[p], derivatives d[p * U * M ...] and values v[p * U ...]: the
// same sums, bit for bit, as qty_add record after record.
void qty_add_block(SensQuantities& q, std::uint64_t first, int count,
                   const double* w, const double* d, const double* v);

// The most shares worth splitting the additions of `shape` into: one per
// about a thousand additions a record, at least two, but no more than one
// per 8 bootstrap replicates or 8 cells of per-output sums and statistics,
// whichever are more (at least 1).
[[nodiscard]] int qty_max_shares(const QuantityShape& shape);
// Sizes `s` for share `part` of `parts` of `shape`. False when memory runs
// out.
[[nodiscard]] bool qty_scratch_init(QtyScratch& s, const QuantityShape& shape,
                                    int part, int parts);
// Adds share `part` of `parts` (0 <= part < parts) of a block as
// qty_add_block does: the per-output sums and statistics of its share of
// the cells and the sums of its share of the replicates. The shares of a
// block touch apart parts of `q` and may run at once, each with its own
// scratch from qty_scratch_init; together they add what qty_add_block
// adds, bit for bit.
void qty_add_share(SensQuantities& q, QtyScratch& s, int part, int parts,
                   std::uint64_t first, int count, const double* w,
                   const double* d, const double* v);

// Adds `later`, whose records follow those of `into`, of the same shape.
void qty_merge(SensQuantities& into, const SensQuantities& later);

// The fold of one output's absolute derivative a as the report folds the
// outputs: with SENS_SUM_OUT a NaN stays NaN, otherwise it counts 0.
inline double qty_one_output(int flags, double a) {
  return (flags & 1) ? 0 + a : (a > 0 ? a : 0);
}

// The statistics of one unit and output: the weighted means of d, |d| and
// the root of that of d^2, the population standard deviation; NaN without a
// record of positive weight.
struct StatValues {
  double mean, mean_abs, rms, sd;
};
[[nodiscard]] StatValues qty_stat_values(const UnitStat& s);
