// Whole-Jacobian input sensitivity: the values of mlp_sens for every input
// of a whole block of patterns at once, by reverse mode (one backward sweep
// per output) when the network has fewer outputs than inputs and by forward
// mode (one tangent sweep per input) otherwise.
#pragma once

#include <cstddef>
#include <memory>

struct Mlp;

// Kernel sets of a workspace, the value of MlpSensBlock::kernels.
enum MlpSensKernels : int {
  MLP_SK_PORTABLE = 0,  // the baseline instruction set
  MLP_SK_AVX2 = 1,      // AVX2 vectors (x86-64 processors that have them)
};

// Workspace for blocks of patterns of one network. Every per-unit quantity
// is a row of `stride` doubles with one column per pattern of the block.
// One allocation holds the record, the row table and all rows.
struct MlpSensBlock {
  const Mlp* mlp = nullptr;       // the network worked on, not owned
  int capacity = 0;               // patterns per block
  int reverse = 0;                // 1: a sweep per output, 0: one per input;
                                  // create picks the cheaper, both work
  int kernels = MLP_SK_PORTABLE;  // kernel set: create picks the best the
                                  // processor runs; may be set to portable
  std::size_t stride = 0;         // doubles per row: capacity, padded
  double* inputs = nullptr;       // scaled inputs, a row per input
  double** layers = nullptr;      // per processing layer its rows, one per
                                  // unit: activations, then derivatives
  double* sweep[2] = {};          // rows of tangents or adjoints, ping-pong
  double* seed = nullptr;         // one row: an output's adjoint
  double* values = nullptr;       // combined sensitivities, a row per input
};

// A workspace for blocks of up to `block_size` patterns of `mlp`, which must
// be set up (mlp_setup) and must outlive it. Null when memory runs out or
// `block_size` is below 1.
[[nodiscard]] MlpSensBlock* mlp_sblk_create(const Mlp* mlp, int block_size);
// Releases the workspace (a null one is ignored).
void mlp_sblk_delete(MlpSensBlock* blk);
// Owns a workspace.
struct SensBlockDeleter {
  void operator()(MlpSensBlock* blk) const noexcept { mlp_sblk_delete(blk); }
};
using SensBlockPtr = std::unique_ptr<MlpSensBlock, SensBlockDeleter>;

// For `count` patterns, pattern p at patterns + p * stride (its first
// input_count values are read), adds to sens[j] the value that
// mlp_sens(mlp, j, flags) gives after mlp_exec(mlp, pattern, null), one
// addition per pattern and input in pattern order. The network is not
// changed; only the SENS_SUM_OUT bit (1) of `flags` is looked at.
void mlp_sblk_add(MlpSensBlock* blk, const double* patterns, int count,
                  std::size_t stride, int flags, double* sens);
// The same values themselves: that of pattern p and input j is stored at
// values[p * input_count + j].
void mlp_sblk_eval(MlpSensBlock* blk, const double* patterns, int count,
                   std::size_t stride, int flags, double* values);

// The signed derivatives themselves: for pattern p, output o and input j,
// the derivative of output o (in the units of its range) with respect to
// the scaled input j at jac[(p * output_count + o) * input_count + j]. The
// absolute values combined over the outputs from the last to the first give
// mlp_sblk_eval's values bit for bit; forward mode (reverse = 0) gives
// mlp_sens's own derivatives.
void mlp_sblk_jacobian(MlpSensBlock* blk, const double* patterns, int count,
                       std::size_t stride, double* jac);
