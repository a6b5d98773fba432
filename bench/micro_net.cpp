// Per-pattern cost of the network's sensitivity paths: the forward run
// (mlp_exec), the per-input mlp_sens loop after it, the two together (the
// reference path) and the block path with each kernel set and a few block
// sizes, for three network shapes, and a worker's block with the in-order
// addition of its values, in rows or in the block's column order. Weights,
// scaling and patterns come from a fixed seed. Each benchmark reports its time
// per pattern as "ns/pattern" (seconds per pattern with an SI prefix).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/mlp.h"
#include "net/mlp_jacobian.h"
#include "num/random.h"
#include "tool/accumulate.h"

namespace {

constexpr int kPool = 512;  // distinct patterns, cycled through

struct Shape {
  const char* name;
  std::vector<int> sizes;
};

const Shape kShapes[] = {
    {"typical", {32, 64, 32, 4}},
    {"wide", {1000, 16, 1}},
    {"many_outputs", {8, 32, 64}},
};

// A network of the shape with weights scaled to the fan-in, an input
// scaling and output ranges, and a pool of patterns in the inputs' range.
struct Setup {
  MlpPtr mlp;
  std::vector<double> patterns;  // kPool rows of input_count values
};

Setup make_setup(const Shape& shape) {
  RngPtr rng(rng_create(12345));
  auto uniform = [&rng](double lo, double hi) {
    return lo + (hi - lo) * rng_dbl(rng.get());
  };
  Setup s;
  s.mlp.reset(
      mlp_create(static_cast<int>(shape.sizes.size()), shape.sizes.data()));
  Mlp* mlp = s.mlp.get();
  for (int k = 0; k < mlp->layer_count - 1; k++) {
    const MlpLayer& layer = mlp->layers[k];
    const double band = 2.5 / std::sqrt(layer.input_count + 1.0);
    for (int i = 0; i < layer.unit_count; i++)
      for (int j = 0; j <= layer.input_count; j++)
        layer.weights[i][j] = uniform(-band, band);
  }
  for (int j = 0; j < mlp->input_count; j++)
    nst_scale(mlp->scaling, j, uniform(-5, 5), uniform(0.1, 2));
  for (int i = 0; i < mlp->output_count; i++) {
    mlp->range_lower[i] = uniform(-10, 0);
    mlp->range_upper[i] = uniform(1, 10);
  }
  mlp_setup(mlp);
  const auto inputs = static_cast<std::size_t>(mlp->input_count);
  s.patterns.resize(static_cast<std::size_t>(kPool) * inputs);
  for (int p = 0; p < kPool; p++)
    for (int j = 0; j < mlp->input_count; j++)
      s.patterns[static_cast<std::size_t>(p) * inputs +
                 static_cast<std::size_t>(j)] =
          mlp->scaling->offsets[j] + uniform(-2, 2) / mlp->scaling->factors[j];
  return s;
}

void per_pattern(benchmark::State& state, std::int64_t patterns) {
  state.SetItemsProcessed(patterns);
  state.counters["ns/pattern"] = benchmark::Counter(
      static_cast<double>(patterns),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bm_exec(benchmark::State& state, const Shape* shape) {
  Setup s = make_setup(*shape);
  Mlp* mlp = s.mlp.get();
  int p = 0;
  for (auto _ : state) {
    mlp_exec(mlp, &s.patterns[static_cast<std::size_t>(p * mlp->input_count)],
             nullptr);
    benchmark::DoNotOptimize(mlp->raw_outputs[0]);
    p = (p + 1) % kPool;
  }
  per_pattern(state, state.iterations());
}

// The mlp_sens loop alone, over every input after one forward run.
void bm_sens_loop(benchmark::State& state, const Shape* shape) {
  Setup s = make_setup(*shape);
  Mlp* mlp = s.mlp.get();
  std::vector<double> sens(static_cast<std::size_t>(mlp->input_count));
  mlp_exec(mlp, s.patterns.data(), nullptr);
  for (auto _ : state) {
    for (int j = 0; j < mlp->input_count; j++)
      sens[static_cast<std::size_t>(j)] += mlp_sens(mlp, j, 0);
    benchmark::DoNotOptimize(sens.data());
  }
  per_pattern(state, state.iterations());
}

// What the tool does per pattern today: mlp_exec, then the mlp_sens loop.
void bm_reference(benchmark::State& state, const Shape* shape) {
  Setup s = make_setup(*shape);
  Mlp* mlp = s.mlp.get();
  std::vector<double> sens(static_cast<std::size_t>(mlp->input_count));
  int p = 0;
  for (auto _ : state) {
    mlp_exec(mlp, &s.patterns[static_cast<std::size_t>(p * mlp->input_count)],
             nullptr);
    for (int j = 0; j < mlp->input_count; j++)
      sens[static_cast<std::size_t>(j)] += mlp_sens(mlp, j, 0);
    benchmark::DoNotOptimize(sens.data());
    p = (p + 1) % kPool;
  }
  per_pattern(state, state.iterations());
}

// The block path: state.range(0) patterns per block, kernel set
// state.range(1).
void bm_block(benchmark::State& state, const Shape* shape) {
  Setup s = make_setup(*shape);
  Mlp* mlp = s.mlp.get();
  const int size = static_cast<int>(state.range(0));
  SensBlockPtr blk(mlp_sblk_create(mlp, size));
  if (!blk) {
    state.SkipWithError("out of memory");
    return;
  }
  if (state.range(1) != MLP_SK_PORTABLE &&
      mlp_sblk_kernels(blk.get()) != state.range(1)) {
    state.SkipWithError("kernel set not supported by this processor");
    return;
  }
  mlp_sblk_setkernels(blk.get(), static_cast<int>(state.range(1)));
  std::vector<double> sens(static_cast<std::size_t>(mlp->input_count));
  const int n = mlp->input_count;
  int p = 0;
  for (auto _ : state) {
    mlp_sblk_add(blk.get(), &s.patterns[static_cast<std::size_t>(p * n)], size,
                 static_cast<std::size_t>(n), 0, sens.data());
    benchmark::DoNotOptimize(sens.data());
    p = (p + size) % (kPool - size + 1);
  }
  per_pattern(state, state.iterations() * size);
}

// A worker's block of 32 patterns and the in-order addition of its values:
// state.range(0) 0 writes them in rows (mlp_sblk_eval, sens_add_rows), 1
// in the block's column order (mlp_sblk_columns, sens_add_columns).
void bm_worker(benchmark::State& state, const Shape* shape) {
  Setup s = make_setup(*shape);
  Mlp* mlp = s.mlp.get();
  constexpr int kSize = 32;
  SensBlockPtr blk(mlp_sblk_create(mlp, kSize));
  if (!blk) {
    state.SkipWithError("out of memory");
    return;
  }
  const int n = mlp->input_count;
  const auto inputs = static_cast<std::size_t>(n);
  std::vector<double> sums(inputs), rows(inputs * kSize);
  SensColumns columns;
  const bool in_columns = state.range(0) != 0;
  int p = 0;
  for (auto _ : state) {
    const double* at = &s.patterns[static_cast<std::size_t>(p * n)];
    if (in_columns) {
      columns.clear();
      double* out = columns.append(kSize, n, mlp_sblk_ld(blk.get()));
      mlp_sblk_columns(blk.get(), at, kSize, inputs, 0, out);
      sens_add_columns(columns, sums.data());
    } else {
      mlp_sblk_eval(blk.get(), at, kSize, inputs, 0, rows.data());
      sens_add_rows(rows.data(), kSize, n, sums.data());
    }
    benchmark::DoNotOptimize(sums.data());
    p = (p + kSize) % (kPool - kSize + 1);
  }
  per_pattern(state, state.iterations() * kSize);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Shape& shape : kShapes) {
    const std::string name = shape.name;
    benchmark::RegisterBenchmark((name + "/exec").c_str(), bm_exec, &shape);
    benchmark::RegisterBenchmark((name + "/sens_loop").c_str(), bm_sens_loop,
                                 &shape);
    benchmark::RegisterBenchmark((name + "/reference").c_str(), bm_reference,
                                 &shape);
    benchmark::RegisterBenchmark((name + "/block").c_str(), bm_block, &shape)
        ->ArgNames({"size", "kernels"})
        ->ArgsProduct({{8, 16, 32, 64, 128}, {MLP_SK_PORTABLE, MLP_SK_AVX2}});
    benchmark::RegisterBenchmark((name + "/worker").c_str(), bm_worker, &shape)
        ->ArgName("columns")
        ->Arg(0)
        ->Arg(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
