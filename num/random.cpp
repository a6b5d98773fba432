// One generator step shifts the five words down and forms a new last word
// from the old first and last; the raw output is the new last word times an
// odd number made of the new second word, all modulo 2^32. Seeding spreads
// a seed over the words through the sequence x' = 69069 x + 362437. A NaN in
// a normal-deviate cache means that no deviate is cached.
#include "num/random.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

constexpr double kNoDeviate = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPow32 = 4294967296.0;
constexpr double kInvTwoPow32 = 1.0 / kTwoPow32;
constexpr double kInvTwoPow64 = kInvTwoPow32 * kInvTwoPow32;

// The process-wide generator words; the start words let it run unseeded.
uint32_t rng[5] = {123456789u, 362436069u, 521288629u, 88675123u, 886756453u};
// The cache of randn, shared by all its callers.
double randn_cache = kNoDeviate;

uint32_t step(uint32_t* s) {
  const uint32_t t = s[0] ^ (s[0] >> 7);
  s[0] = s[1];
  s[1] = s[2];
  s[2] = s[3];
  s[3] = s[4];
  s[4] = (s[4] ^ (s[4] << 6)) ^ (t ^ (t << 13));
  return (2 * s[1] + 1) * s[4];
}

void seed_words(uint32_t* s, uint32_t seed) {
  uint32_t x[5];
  x[0] = seed;
  for (int i = 1; i < 5; ++i) x[i] = 69069u * x[i - 1] + 362437u;
  for (int i = 0; i < 5; ++i) {
    const uint32_t u = x[i] ^ (x[i] >> 7);
    const uint32_t p = (i == 0) ? x[4] : s[i - 1];
    s[i] = (u ^ (u << 13)) ^ p ^ (p << 6);
  }
}

double uniform(uint32_t* s) { return step(s) * kInvTwoPow32; }

double uniform_fine(uint32_t* s) {
  double x;
  do {
    const uint32_t o1 = step(s);
    const uint32_t o2 = step(s);
    x = o1 * kInvTwoPow32 + o2 * kInvTwoPow64;
  } while (x >= 1);
  return x;
}

// The polar method with its second deviate kept in `cache`; `next` yields
// uniform numbers in [0, 1).
template <typename Uniform>
double polar(double& cache, Uniform next) {
  if (!std::isnan(cache)) {
    const double d = cache;
    cache = kNoDeviate;
    return d;
  }
  double u, v, s;
  do {
    u = 2 * next() - 1;
    v = 2 * next() - 1;
    s = u * u + v * v;
  } while (s > 1 || s == 0);
  const double f = std::sqrt(std::log(s) * (-2) / s);
  cache = u * f;
  return v * f;
}

}  // namespace

void rseed(uint32_t seed) { seed_words(rng, seed); }
uint32_t urand() { return step(rng); }
double drand() { return uniform(rng); }
double xrand() { return uniform_fine(rng); }
int brand() { return static_cast<int>(step(rng) >> 31); }

double randn(double (*uniform_fn)()) { return polar(randn_cache, uniform_fn); }

Rng* rng_create(uint32_t seed) { return rng_createx(seed, RNG_RECT, 1.0); }

Rng* rng_createx(uint32_t seed, int32_t dist, double param) {
  void* block = std::malloc(sizeof(Rng));
  if (!block) return nullptr;
  Rng* r = new (block) Rng{};
  rng_seed(r, seed);
  r->dist = (static_cast<uint32_t>(dist) < 4) ? dist : 0;
  r->param = (param <= 0) ? 0 : param;
  return r;
}

void rng_seed(Rng* r, uint32_t seed) {
  seed_words(r->state, seed);
  r->cached_normal = kNoDeviate;
}

void rng_seedx(Rng* r, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3,
               uint32_t s4) {
  r->state[0] = s0;
  r->state[1] = s1;
  r->state[2] = s2;
  r->state[3] = s3;
  r->state[4] = s4;
  r->cached_normal = kNoDeviate;
}

uint32_t rng_uint(Rng* r) { return step(r->state); }
double rng_dbl(Rng* r) { return uniform(r->state); }
double rng_dblx(Rng* r) { return uniform_fine(r->state); }
int rng_bit(Rng* r) { return static_cast<int>(step(r->state) >> 31); }

double rng_norm(Rng* r) {
  return polar(r->cached_normal, [r] { return uniform(r->state); });
}

double rng_rect(Rng* r) {
  if (!(r->param > 0)) return 0;
  return (rng_dbl(r) - 0.5) * 2 * r->param;
}

double rng_triang(Rng* r) {
  if (!(r->param > 0)) return 0;
  const double u = rng_dbl(r);
  if (u < 0.5) return (std::sqrt(2 * u) - 1) * r->param;
  return (1 - std::sqrt(2 * (1 - u))) * r->param;
}

double rng_normal(Rng* r) {
  if (!(r->param > 0)) return 0;
  return rng_norm(r) * r->param;
}

const RngFn rng_tab[3] = {rng_rect, rng_triang, rng_normal};
