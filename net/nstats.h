// Normalisation statistics: per-dimension offset and factor that map a raw
// vector to (x - offset) * factor, the statistics (minimum, maximum, weighted
// sums) from which they are derived, and the "scales" section of a network
// description that carries them as text.
#pragma once

#include <cstdio>
#include <memory>

struct Scanner;

// One allocation: this header followed by six runs of `dim` doubles in the
// memory order factors, offsets, min, max, sums, sqrs.
struct NormStats {
  int dim = 0;                // number of dimensions, fixed at creation
  double wsum = 0;            // total weight registered since the last clear
  double* min = nullptr;      // smallest registered value; +inf if none
  double* max = nullptr;      // largest registered value; -inf if none
  double* sums = nullptr;     // weighted sums of the registered values
  double* sqrs = nullptr;     // weighted sums of their squares
  double* offsets = nullptr;  // subtracted before scaling; 0 initially
  double* factors = nullptr;  // applied after the offset; 1 initially
};

// A cleared object of `dim` dimensions (identity scaling, no statistics);
// null when memory runs out or `dim` is negative.
[[nodiscard]] NormStats* nst_create(int dim);
// Releases the object (a single block).
void nst_delete(NormStats* nst);
// Owns a statistics object.
struct NstDeleter {
  void operator()(NormStats* nst) const noexcept { nst_delete(nst); }
};
using NstPtr = std::unique_ptr<NormStats, NstDeleter>;
// An independent copy with all fields equal; null when memory runs out.
[[nodiscard]] NormStats* nst_clone(const NormStats* nst);
// Resets statistics and scaling to the state of a new object.
void nst_clear(NormStats* nst);

// Registers `vec` (dim values) with `weight`; a weight that is not above 0
// is ignored. With a null `vec` the registration is finished: offsets become
// the weighted means, factors the reciprocal standard deviations.
void nst_reg(NormStats* nst, const double* vec, double weight);

// The range and scaling setters act on dimension `idx`, or on every
// dimension when `idx` is negative. Indices are not checked.
void nst_range(NormStats* nst, int idx, double min, double max);
// Widens (factor > 1) or narrows the range about its centre.
void nst_expand(NormStats* nst, int idx, double factor);
// Sets the offset and factor of input idx (every input when idx < 0).
void nst_scale(NormStats* nst, int idx, double offset, double factor);

// res[i] = (vec[i] - offsets[i]) * factors[i]; `res` may equal `vec`.
void nst_norm(const NormStats* nst, const double* vec, double* res);
// res[i] = vec[i] / factors[i] + offsets[i]; `res` may equal `vec`.
void nst_denorm(const NormStats* nst, const double* vec, double* res);
// res[i] = centre of the range of dimension i.
void nst_center(const NormStats* nst, double* res);
// res[i] = width of the range of dimension i.
void nst_spans(const NormStats* nst, double* res);

// Writes the "scales" section, each line starting with `indent` (null: ""),
// unless the scaling is the identity. Returns the stream's error indicator.
[[nodiscard]] int nst_desc(const NormStats* nst, std::FILE* file,
                           const char* indent);
// Reads a "scales" section from the scanner's current token on: exactly
// `dim` pairs when `dim` > 0, else one or more. Null after an error, which
// has been reported through the scanner; on success the scanner stands on
// the token after the ";".
[[nodiscard]] NormStats* nst_parse(Scanner* scan, int dim);
