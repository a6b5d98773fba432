// Random numbers: one process-wide generator and independent generator
// objects, both a five-word xorshift generator with a multiplied output,
// delivering raw words, uniform doubles, bits and normal deviates; objects
// also deliver rectangular, triangular and normal deviates of a set scale.
#pragma once

#include <cstdint>
#include <limits>

#include "io/freeptr.h"

// Process-wide generator. It works without seeding, from fixed start words;
// its state and the cache of randn are shared and unprotected.

// Restarts the process-wide generator from `seed`.
void rseed(uint32_t seed);
// The next raw 32-bit output.
uint32_t urand();
// The next uniform double in [0, 1), at a resolution of 2^-32.
double drand();
// The next uniform double in [0, 1) made of two raw outputs (never 1).
double xrand();
// The next random bit, 0 or 1.
int brand();
// A standard normal deviate by the polar method, drawing uniform numbers in
// [0, 1) from `uniform`. The second deviate of a draw is cached for the
// next call, whatever function that call passes; seeding keeps the cache.
double randn(double (*uniform)());

// Distribution types of a generator object (indices of rng_tab).
enum RngDist : int32_t {
  RNG_RECT = 0,    // rectangular on [-param, param)
  RNG_TRIANG = 1,  // triangular on [-param, param], peak at 0
  RNG_NORMAL = 2,  // normal, mean 0, standard deviation param
};

// A generator object: one allocation, released with free().
struct Rng {
  uint32_t state[5] = {};  // generator words s0 ... s4
  double cached_normal =   // second deviate of the last polar draw; NaN: none
      std::numeric_limits<double>::quiet_NaN();
  int32_t dist = RNG_RECT;  // distribution type, 0 to 3
  double param = 1.0;       // scale of rng_rect, rng_triang, rng_normal
};

// A new object seeded with `seed`, dist 0, param 1; null when memory runs out.
[[nodiscard]] Rng* rng_create(uint32_t seed);
// A new object seeded with `seed`; dist is kept below 4 (as unsigned), else
// 0; param is kept unless it is <= 0, then 0 (NaN is kept). Null when memory
// runs out.
[[nodiscard]] Rng* rng_createx(uint32_t seed, int32_t dist, double param);
// Owns a generator object (released with free()).
using RngPtr = FreePtr<Rng>;
// Reseeds the object and drops a cached normal deviate.
void rng_seed(Rng* r, uint32_t seed);
// Sets the five generator words and drops a cached normal deviate.
void rng_seedx(Rng* r, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3,
               uint32_t s4);

// As urand, drand, xrand and brand, on the object's words.
uint32_t rng_uint(Rng* r);
double rng_dbl(Rng* r);
double rng_dblx(Rng* r);
int rng_bit(Rng* r);
// A standard normal deviate; the polar method's second deviate is cached in
// the object.
double rng_norm(Rng* r);
// A uniform deviate in [-param, param); 0, drawing nothing, unless param > 0.
double rng_rect(Rng* r);
// A triangular deviate on [-param, param] peaking at 0; 0, drawing nothing,
// unless param > 0.
double rng_triang(Rng* r);
// A normal deviate with standard deviation param, sharing rng_norm's cache;
// 0, drawing nothing, unless param > 0.
double rng_normal(Rng* r);

// The scaled-deviate functions indexed by distribution type.
using RngFn = double (*)(Rng*);
extern const RngFn rng_tab[3];
