// Whole-Jacobian input sensitivity: the values of mlp_sens for every input
// of a whole block of patterns at once, by reverse mode (one backward sweep
// per output) when the network has fewer outputs than inputs and by forward
// mode (one tangent sweep per input) otherwise.
#pragma once

#include <cstddef>
#include <memory>

struct Mlp;

// Kernel sets of a workspace (mlp_sblk_kernels).
enum MlpSensKernels : int {
  MLP_SK_PORTABLE = 0,  // the baseline instruction set
  MLP_SK_AVX2 = 1,      // AVX2 vectors (x86-64 processors that have them)
};

// Workspace for blocks of patterns of one network (opaque; the kernel set
// and the mode can be read and chosen through the functions below).
struct MlpSensBlock;

// A workspace for blocks of up to `block_size` patterns of `mlp`, which must
// be set up (mlp_setup) and must outlive it. Null when memory runs out or
// `block_size` is below 1.
[[nodiscard]] MlpSensBlock* mlp_sblk_create(const Mlp* mlp, int block_size);
// The bytes mlp_sblk_create allocates for that workspace; 0 where it asks
// for none (`block_size` below 1, or more than memory can address).
[[nodiscard]] std::size_t mlp_sblk_size(const Mlp* mlp, int block_size);
// Releases the workspace (a null one is ignored).
void mlp_sblk_delete(MlpSensBlock* blk);
// Owns a workspace.
struct SensBlockDeleter {
  void operator()(MlpSensBlock* blk) const noexcept { mlp_sblk_delete(blk); }
};
using SensBlockPtr = std::unique_ptr<MlpSensBlock, SensBlockDeleter>;

// The kernel set in use: create picks the best the processor runs.
[[nodiscard]] int mlp_sblk_kernels(const MlpSensBlock* blk);
// Chooses the kernel set: MLP_SK_PORTABLE, or one that mlp_sblk_kernels
// reported for a workspace on this processor.
void mlp_sblk_setkernels(MlpSensBlock* blk, int kernels);
// 1: a sweep per output (reverse mode), 0: one per input (forward mode);
// create picks the cheaper.
[[nodiscard]] int mlp_sblk_reverse(const MlpSensBlock* blk);
// Chooses the mode; both give the same values up to rounding.
void mlp_sblk_setreverse(MlpSensBlock* blk, int reverse);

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

// The same values in the block's own order, for up to the workspace's
// block size of patterns (more are not looked at): that of pattern p and
// input j at values[j * mlp_sblk_ld(blk) + p]; columns from count on are
// scratch. The block's own value rows are not touched.
void mlp_sblk_columns(MlpSensBlock* blk, const double* patterns, int count,
                      std::size_t stride, int flags, double* values);
// The doubles per input of mlp_sblk_columns' values: the block size
// rounded up to a multiple of 8.
[[nodiscard]] std::size_t mlp_sblk_ld(const MlpSensBlock* blk);
// Adds to sums[j], for j < inputs, the `rows` values of column j (at
// columns[j * ld]) in row order: the additions mlp_sblk_add makes, so any
// caller gets its bits.
void mlp_add_columns(const double* columns, std::size_t ld, int rows,
                     int inputs, double* sums);

// The signed derivatives themselves: for pattern p, output o and input j,
// the derivative of output o (in the units of its range) with respect to
// the scaled input j at jac[(p * output_count + o) * input_count + j]. The
// absolute values combined over the outputs from the last to the first give
// mlp_sblk_eval's values bit for bit; forward mode (reverse = 0) gives
// mlp_sens's own derivatives.
void mlp_sblk_jacobian(MlpSensBlock* blk, const double* patterns, int count,
                       std::size_t stride, double* jac);
