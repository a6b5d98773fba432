// The accumulator against the network module itself: for pattern counts
// around and across its blocks of 32, every path adds each pattern's
// sensitivities once, in pattern order. The reference loop gives mlp_sens's
// sums bit for bit, the block path agrees to rounding, a worker's evaluator
// with sens_add_columns gives the block path's sums bit for bit (and its
// values are mlp_sblk_eval's, added as sens_add_rows adds rows), and the
// derivative path hands every record to its sinks once, in order.
#include "tool/accumulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/mlp.h"
#include "net/mlp_jacobian.h"
#include "num/exactsum.h"

namespace {

// A value of any magnitude within 2^-60 .. 2^60.
double any_magnitude(std::mt19937& gen) {
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-60, 60);
  return std::ldexp(mantissa(gen), exponent(gen));
}

// The same, now and then a signed zero, an infinity, a NaN or 1e308.
double awkward_value(std::mt19937& gen) {
  std::uniform_int_distribution<int> odd(0, 49);
  const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1e308};
  return odd(gen) == 0 ? specials[odd(gen) % 6] : any_magnitude(gen);
}

MlpPtr random_network(std::mt19937& gen, std::vector<int> sizes) {
  std::uniform_real_distribution<double> weight(-2, 2), unit(0, 1);
  MlpPtr mlp(mlp_create(static_cast<int>(sizes.size()), sizes.data()));
  for (int i = 0; i < mlp->weight_count; ++i) mlp->weights[i] = weight(gen);
  for (int j = 0; j < mlp->input_count; ++j)
    nst_scale(mlp->scaling, j, weight(gen), 0.5 + unit(gen));
  mlp_setup(mlp.get());
  return mlp;
}

// `count` patterns of `stride` values, the inputs first.
std::vector<double> random_patterns(std::mt19937& gen, int count,
                                    std::size_t stride) {
  std::uniform_real_distribution<double> value(-3, 3);
  std::vector<double> rows(static_cast<std::size_t>(count) * stride);
  for (double& v : rows) v = value(gen);
  return rows;
}

// mlp_sens's sums over the patterns, pattern after pattern.
std::vector<double> reference_sums(Mlp* mlp, const std::vector<double>& rows,
                                   std::size_t stride, int flags) {
  std::vector<double> sums(static_cast<std::size_t>(mlp->input_count), 0.0);
  for (std::size_t p = 0; p * stride < rows.size(); ++p) {
    mlp_exec(mlp, rows.data() + p * stride, nullptr);
    for (int j = 0; j < mlp->input_count; ++j)
      sums[static_cast<std::size_t>(j)] += mlp_sens(mlp, j, flags);
  }
  return sums;
}

// Pushes every pattern (with weight 1 + p / 8) through an accumulator.
std::vector<double> accumulated(Mlp* mlp, const std::vector<double>& rows,
                                std::size_t stride, int flags, SensPath path,
                                const SensExtras& extras = {}) {
  std::vector<double> sums(static_cast<std::size_t>(mlp->input_count), 0.0);
  SensAccumulator acc(mlp, flags, path, stride, sums.data(), extras);
  EXPECT_TRUE(acc.ok());
  for (std::size_t p = 0; p * stride < rows.size(); ++p) {
    std::copy_n(rows.data() + p * stride, stride, acc.row());
    acc.push(1.0 + static_cast<double>(p) / 8);
  }
  acc.flush();
  return sums;
}

// Records what the derivative path hands on, block by block.
class Recorder : public RecordSink {
 public:
  explicit Recorder(int inputs) : inputs_(inputs) {}
  void add(const RecordBlock& block) override {
    for (int p = 0; p < block.count; ++p) {
      records.push_back(block.first + static_cast<std::uint64_t>(p));
      weights.push_back(block.weights[p]);
      values.push_back(block.v[static_cast<std::size_t>(p) *
                               static_cast<std::size_t>(inputs_)]);
    }
  }
  std::vector<std::uint64_t> records;
  std::vector<double> weights;
  std::vector<double> values;  // the first input's combined value

 private:
  int inputs_;
};

struct Shape {
  const char* name;
  std::vector<int> sizes;  // fewer outputs than inputs: reverse mode
};

const Shape kShapes[] = {{"reverse", {6, 5, 2}}, {"forward", {2, 4, 3, 7}}};
const int kCounts[] = {0, 1, 31, 32, 33, 64, 65, 100};

TEST(SensAccumulator, EveryPathAddsEveryPatternOnce) {
  std::mt19937 gen(20261221);
  for (const Shape& shape : kShapes) {
    MlpPtr mlp = random_network(gen, shape.sizes);
    const std::size_t stride = static_cast<std::size_t>(mlp->input_count) + 2;
    for (int count : kCounts) {
      for (int flags : {0, static_cast<int>(SENS_SUM_OUT)}) {
        SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(count) +
                     " patterns, flags " + std::to_string(flags));
        const std::vector<double> rows = random_patterns(gen, count, stride);
        const std::vector<double> want =
            reference_sums(mlp.get(), rows, stride, flags);
        EXPECT_EQ(accumulated(mlp.get(), rows, stride, flags, SENS_PATH_LOOP),
                  want);
        const std::vector<double> block =
            accumulated(mlp.get(), rows, stride, flags, SENS_PATH_BLOCK);
        for (std::size_t j = 0; j < want.size(); ++j)
          EXPECT_NEAR(block[j], want[j], 1e-12 * (1 + std::fabs(want[j])))
              << "input " << j;

        // A worker's values, added row after row, are the block path's.
        SensEvaluator eval(mlp.get(), flags, stride);
        ASSERT_TRUE(eval.ok());
        SensColumns values;
        for (std::size_t p = 0; p * stride < rows.size(); ++p) {
          std::copy_n(rows.data() + p * stride, stride, eval.row());
          eval.push(values);
        }
        eval.flush(values);
        ASSERT_EQ(values.rows(), static_cast<std::size_t>(count));
        std::vector<double> added(want.size(), 0.0);
        sens_add_columns(values, added.data());
        EXPECT_EQ(added, block);
      }
    }
  }
}

TEST(SensAccumulator, DerivativePathHandsOnEveryRecordInOrder) {
  std::mt19937 gen(1221);
  for (const Shape& shape : kShapes) {
    MlpPtr mlp = random_network(gen, shape.sizes);
    const std::size_t stride = static_cast<std::size_t>(mlp->input_count);
    for (int count : kCounts) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(count) +
                   " patterns");
      const std::vector<double> rows = random_patterns(gen, count, stride);
      Recorder recorder(mlp->input_count);
      RecordSink* sinks[] = {&recorder};
      const std::vector<double> sums = accumulated(
          mlp.get(), rows, stride, 0, SENS_PATH_BLOCK, {.sinks = sinks});
      ASSERT_EQ(recorder.records.size(), static_cast<std::size_t>(count));
      double weighted = 0;
      for (int p = 0; p < count; ++p) {
        const auto i = static_cast<std::size_t>(p);
        EXPECT_EQ(recorder.records[i], i + 1);
        EXPECT_EQ(recorder.weights[i], 1.0 + p / 8.0);
        mlp_exec(mlp.get(), rows.data() + i * stride, nullptr);
        EXPECT_NEAR(recorder.values[i], mlp_sens(mlp.get(), 0, 0), 1e-12);
        weighted += recorder.weights[i] * recorder.values[i];
      }
      // The sums weigh each record's value.
      EXPECT_EQ(sums[0], weighted);
    }
  }
}

// sens_add_rows against the row-after-row loop, bit for bit (signed zeros,
// infinities and NaNs among the values), at widths from 1 to 1000.
TEST(SensAccumulator, RowsAreAddedInRowOrderAtEveryWidth) {
  std::mt19937 gen(20261223);
  for (int inputs : {1, 2, 7, 8, 9, 15, 16, 17, 24, 33, 1000}) {
    for (std::size_t rows : {0u, 1u, 5u, 64u}) {
      SCOPED_TRACE(std::to_string(inputs) + " inputs, " + std::to_string(rows) +
                   " rows");
      const auto n = static_cast<std::size_t>(inputs);
      std::vector<double> values(rows * n), sums(n), want(n);
      for (double& v : values) v = awkward_value(gen);
      for (std::size_t j = 0; j < n; ++j)
        sums[j] = want[j] = any_magnitude(gen);
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t j = 0; j < n; ++j) want[j] += values[r * n + j];
      sens_add_rows(values.data(), rows, inputs, sums.data());
      for (std::size_t j = 0; j < n; ++j)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[j]),
                  std::bit_cast<std::uint64_t>(want[j]))
            << "input " << j << ": " << sums[j] << " against " << want[j];
    }
  }
}

// A worker's values, block by block in the block's column order, against
// the values that mlp_sblk_eval writes in rows, bit for bit: each record's
// values, and the sums added from random starting sums, for networks of
// either mode and counts across the blocks, with chunks reusing the memory
// of the last (clear()).
TEST(SensAccumulator, WorkerColumnsAreTheRowValuesBitForBit) {
  std::mt19937 gen(20261224);
  std::uniform_real_distribution<double> start(-1e3, 1e3);
  const std::vector<int> shapes[] = {{1, 3, 1},  {6, 5, 2},  {2, 4, 3, 7},
                                     {17, 9, 4}, {40, 6, 3}, {9, 2}};
  for (const std::vector<int>& shape : shapes) {
    MlpPtr mlp = random_network(gen, shape);
    const int inputs = mlp->input_count;
    const auto n = static_cast<std::size_t>(inputs);
    const std::size_t stride = n + 1;
    SensEvaluator eval(mlp.get(), 0, stride);
    ASSERT_TRUE(eval.ok());
    SensBlockPtr blk(mlp_sblk_create(mlp.get(), 32));
    SensColumns values;  // reused from chunk to chunk, as a slot's
    for (int count : {0, 1, 7, 8, 31, 32, 33, 64, 65, 100, 3}) {
      SCOPED_TRACE(std::to_string(inputs) + " inputs, " +
                   std::to_string(count) + " patterns");
      const std::vector<double> rows = random_patterns(gen, count, stride);
      values.clear();
      for (int p = 0; p < count; ++p) {
        std::copy_n(rows.data() + static_cast<std::size_t>(p) * stride, stride,
                    eval.row());
        eval.push(values);
      }
      eval.flush(values);
      ASSERT_EQ(values.rows(), static_cast<std::size_t>(count));
      std::vector<double> want(static_cast<std::size_t>(count) * n);
      mlp_sblk_eval(blk.get(), rows.data(), count, stride, 0, want.data());
      std::size_t record = 0;
      for (std::size_t b = 0; b < values.blocks(); ++b) {
        for (int p = 0; p < values.rows(b); ++p, ++record)
          for (std::size_t j = 0; j < n; ++j)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(values.data(
                          b)[j * values.ld(b) + static_cast<std::size_t>(p)]),
                      std::bit_cast<std::uint64_t>(want[record * n + j]))
                << "record " << record << ", input " << j;
      }
      EXPECT_EQ(record, static_cast<std::size_t>(count));
      std::vector<double> sums(n), added(n);
      for (std::size_t j = 0; j < n; ++j) sums[j] = added[j] = start(gen);
      sens_add_rows(want.data(), static_cast<std::size_t>(count), inputs,
                    sums.data());
      sens_add_columns(values, added.data());
      for (std::size_t j = 0; j < n; ++j)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(added[j]),
                  std::bit_cast<std::uint64_t>(sums[j]))
            << "input " << j;
    }
  }
}

// sens_add_columns against the row-after-row loop on blocks laid out by
// hand (rows of every block size up to 32, padding columns holding
// garbage, the memory of narrower blocks reused), bit for bit with signed
// zeros, infinities and NaNs, and sens_exact_columns against exact sums taken
// in row order.
TEST(SensAccumulator, ColumnsAreAddedInRecordOrderAtEveryWidth) {
  std::mt19937 gen(20261225);
  std::uniform_int_distribution<int> odd(0, 49), block_rows(1, 32);
  SensColumns columns;  // reused, its blocks regrown as the widths grow
  for (int inputs : {1, 2, 3, 4, 5, 7, 8, 9, 33, 1000}) {
    for (std::size_t rows : {0u, 1u, 5u, 32u, 64u, 97u}) {
      SCOPED_TRACE(std::to_string(inputs) + " inputs, " + std::to_string(rows) +
                   " rows");
      const auto n = static_cast<std::size_t>(inputs);
      std::vector<double> values(rows * n), sums(n), want(n);
      for (double& v : values) v = awkward_value(gen);
      for (std::size_t j = 0; j < n; ++j)
        sums[j] = want[j] = any_magnitude(gen);
      std::vector<ExactSum> exact(n), exact_want(n);
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t j = 0; j < n; ++j) {
          want[j] += values[r * n + j];
          exact_want[j].add(values[r * n + j]);
        }
      columns.clear();
      for (std::size_t r = 0; r < rows;) {
        const std::size_t take = std::min<std::size_t>(
            rows - r, static_cast<std::size_t>(block_rows(gen)));
        const std::size_t ld = (take + 7) / 8 * 8 + (odd(gen) % 2) * 8;
        double* block = columns.append(static_cast<int>(take), inputs, ld);
        for (std::size_t e = 0; e < n * ld; ++e) block[e] = NAN;  // padding
        for (std::size_t p = 0; p < take; ++p)
          for (std::size_t j = 0; j < n; ++j)
            block[j * ld + p] = values[(r + p) * n + j];
        r += take;
      }
      ASSERT_EQ(columns.rows(), rows);
      sens_add_columns(columns, sums.data());
      sens_exact_columns(columns, exact.data());
      for (std::size_t j = 0; j < n; ++j) {
        // Which NaN an addition of two gives is the compiler's choice of
        // operand order; any other sum is compared bit for bit.
        if (std::isnan(want[j]))
          EXPECT_TRUE(std::isnan(sums[j])) << "input " << j;
        else
          EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[j]),
                    std::bit_cast<std::uint64_t>(want[j]))
              << "input " << j << ": " << sums[j] << " against " << want[j];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(exact[j].value()),
                  std::bit_cast<std::uint64_t>(exact_want[j].value()))
            << "input " << j;
      }
    }
  }
}

// Slots sharing one room of slabs: over chunks of blocks of random widths
// appended to the slots in turn (clear() between chunks), every block keeps
// the values written into it until its slot's chunk ends, whether it came
// from the room, from a slab of its own once the room ran out, or, wider
// than the room's slabs, from one of its own size; the room's slabs are
// handed out once each, also to threads taking them at once.
TEST(SensColumns, SlotsSharingARoomKeepTheirOwnMemory) {
  std::mt19937 gen(20261221);
  std::uniform_int_distribution<int> width(1, 40), rows(1, 32), slot_of(0, 3);
  SlabRoom room(16, 4096);
  ASSERT_EQ(room.slab_bytes(), 4096u);
  std::vector<SensColumns> slots(4);
  for (SensColumns& s : slots) s.use_room(&room);
  // A block's every double: its slot, chunk, block and place.
  const auto tag = [](int slot, int chunk, std::size_t block, std::size_t e) {
    return static_cast<double>(((slot * 64 + chunk) * 4096 + block) * 4096 + e);
  };
  for (int chunk = 0; chunk < 8; ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    std::vector<std::size_t> sizes[4];  // doubles per block, per slot
    for (SensColumns& s : slots) s.clear();
    for (int b = 0; b < 40; ++b) {
      const int slot = slot_of(gen);
      const int n = slots[slot].blocks() ? slots[slot].inputs() : width(gen);
      const int r = rows(gen);
      const std::size_t ld = static_cast<std::size_t>(r + 7) / 8 * 8;
      const std::size_t block = slots[slot].blocks();
      double* v = slots[slot].append(r, n, ld);
      sizes[slot].push_back(static_cast<std::size_t>(n) * ld);
      for (std::size_t e = 0; e < sizes[slot].back(); ++e)
        v[e] = tag(slot, chunk, block, e);
    }
    std::vector<std::pair<const double*, const double*>> live;
    for (int slot = 0; slot < 4; ++slot)
      for (std::size_t b = 0; b < slots[slot].blocks(); ++b) {
        const double* v = slots[slot].data(b);
        live.emplace_back(v, v + sizes[slot][b]);
        for (std::size_t e = 0; e < sizes[slot][b]; ++e)
          ASSERT_EQ(v[e], tag(slot, chunk, b, e))
              << "slot " << slot << ", block " << b << ", double " << e;
      }
    std::sort(live.begin(), live.end());
    for (std::size_t k = 1; k < live.size(); ++k)
      ASSERT_LE(live[k - 1].second, live[k].first) << "blocks overlap";
  }
  EXPECT_EQ(room.take(), nullptr);  // all were taken

  SlabRoom shared(64, 256);
  std::vector<double*> taken[4];
  std::vector<std::thread> threads;
  for (auto& mine : taken)
    threads.emplace_back([&shared, &mine] {
      while (double* slab = shared.take()) mine.push_back(slab);
    });
  for (std::thread& t : threads) t.join();
  std::vector<double*> all;
  for (const auto& mine : taken)
    all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 64u);
  for (std::size_t k = 1; k < all.size(); ++k)
    EXPECT_EQ(all[k] - all[k - 1],
              256 / static_cast<std::ptrdiff_t>(sizeof(double)));
}

TEST(SensAccumulator, PathForTheDigits) {
  EXPECT_EQ(sens_path(SENS_PATH_AUTO, kBlockPathMaxDigits), SENS_PATH_BLOCK);
  EXPECT_EQ(sens_path(SENS_PATH_AUTO, kBlockPathMaxDigits + 1), SENS_PATH_LOOP);
  EXPECT_EQ(sens_path(SENS_PATH_BLOCK, 32), SENS_PATH_BLOCK);
  EXPECT_EQ(sens_path(SENS_PATH_LOOP, 1), SENS_PATH_LOOP);
}

// Where the budget of blocks leaves no room for a full block, the largest
// smaller one that fits is taken, and below the smallest the per-input path:
// the sums stay the full block's (each pattern's values are added in
// pattern order whatever the block) or mlp_sens's. A worker's evaluator and
// the derivative path have no per-input path; blocks alive at once share
// the budget and give their bytes back.
TEST(SensAccumulator,
     BlocksThatDoNotFitGiveWayToSmallerOnesThenThePerInputPath) {
  std::mt19937 gen(20261222);
  MlpPtr mlp = random_network(gen, {40, 6, 3});
  const std::size_t stride = 42;
  const std::vector<double> rows = random_patterns(gen, 77, stride);
  const std::size_t full = sens_block_bytes(mlp.get(), 32, stride);
  const std::size_t half = sens_block_bytes(mlp.get(), 16, stride);
  const std::size_t least = sens_block_bytes(mlp.get(), 8, stride);
  ASSERT_GT(least, 0u);
  ASSERT_GT(half, least);
  ASSERT_GT(full, half);
  const std::vector<double> whole =
      accumulated(mlp.get(), rows, stride, 0, SENS_PATH_BLOCK);
  const std::vector<double> loop = reference_sums(mlp.get(), rows, stride, 0);
  struct Case {
    std::size_t budget;
    int rows;  // of the block taken; 0: the per-input path
  };
  const Case cases[] = {{SIZE_MAX, 32}, {full, 32}, {full - 1, 16}, {half, 16},
                        {half - 1, 8},  {least, 8}, {least - 1, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    sens_block_budget(c.budget);
    std::vector<double> sums(40, 0.0);
    {
      SensAccumulator acc(mlp.get(), 0, SENS_PATH_BLOCK, stride, sums.data());
      ASSERT_TRUE(acc.ok());
      EXPECT_EQ(acc.block_rows(), c.rows);
      // A second block gets what the first left of the budget.
      SensEvaluator second(mlp.get(), 0, stride);
      const std::size_t taken =
          c.rows > 0 ? sens_block_bytes(mlp.get(), c.rows, stride) : 0;
      EXPECT_EQ(second.ok(), c.rows > 0 && c.budget - taken >= least);
    }
    EXPECT_EQ(accumulated(mlp.get(), rows, stride, 0, SENS_PATH_BLOCK),
              c.rows > 0 ? whole : loop);
    SensEvaluator eval(mlp.get(), 0, stride);
    EXPECT_EQ(eval.ok(), c.rows > 0);
    SensColumns values;
    if (eval.ok()) {
      for (std::size_t p = 0; p * stride < rows.size(); ++p) {
        std::copy_n(rows.data() + p * stride, stride, eval.row());
        eval.push(values);
      }
      eval.flush(values);
      ASSERT_EQ(values.rows(), 77u);
      std::vector<double> added(40, 0.0);
      sens_add_columns(values, added.data());
      EXPECT_EQ(added, whole);
    }
  }
  for (const Case& c : cases) {
    sens_block_budget(c.budget);
    Recorder recorder(mlp->input_count);
    RecordSink* sinks[] = {&recorder};
    std::vector<double> sums(40, 0.0);
    SensAccumulator acc(mlp.get(), 0, SENS_PATH_BLOCK, stride, sums.data(),
                        {.sinks = sinks});
    EXPECT_EQ(acc.ok(), c.rows > 0) << "budget " << c.budget;
  }
  sens_block_budget(SIZE_MAX);
}

}  // namespace
