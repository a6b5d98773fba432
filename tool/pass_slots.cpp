// The slots' memory. A slot's result is written by the worker of its chunk
// and read by the reduction; its buffers are kept from chunk to chunk. The
// value slabs of all slots come from one room and the derivative path's
// rows are reserved before the workers start, so that a worker's first
// chunk maps no memory while the others fault in their pages; the memory
// is freed when the next pass ends, on no worker's arena.
#include "tool/pass_slots.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "net/mlp.h"
#include "tool/extras.h"

std::size_t slots_derived_doubles(const PassSetup& setup) {
  const auto inputs =
      static_cast<std::size_t>(std::max(setup.mlp->input_count, 0));
  const auto outputs =
      static_cast<std::size_t>(std::max(setup.mlp->output_count, 0));
  // The records file's row text, counted in doubles.
  const std::size_t text =
      setup.records.lines
          ? setup.records.lines->row_bytes() / sizeof(double) + 2
          : 0;
  return 1 + inputs + (setup.records.keep ? inputs * outputs : 0) + text;
}

// Reserves the derivative path's rows for a chunk of about the chunk size
// of them (a fourth more), on the calling thread before the workers start:
// a worker's first chunk in the slot then neither maps memory nor copies
// its rows as they grow. Where memory runs out they grow as they go.
void slots_reserve_rows(DerivRows& d, const PassSetup& setup) noexcept {
  const std::size_t per_record = slots_derived_doubles(setup) * sizeof(double);
  const std::size_t records =
      (setup.chunk_size + setup.chunk_size / 4) / per_record + 32;
  const auto n = static_cast<std::size_t>(std::max(setup.mlp->input_count, 0));
  const auto m = static_cast<std::size_t>(std::max(setup.mlp->output_count, 0));
  try {
    d.weights.reserve(records);
    d.values.reserve(records * n);
    if (setup.records.keep) d.derivatives.reserve(records * n * m);
    if (setup.records.lines) {
      d.ends.reserve(records);
      d.text.reserve(records * setup.records.lines->row_bytes());
    }
  } catch (const std::exception&) {
    // bad_alloc or length_error: the rows grow from what they have.
  }
}

std::size_t slots_row_bytes(const PassSetup& setup, std::size_t values,
                            std::size_t weight) {
  if (!setup.records.any()) return values * sizeof(double) + weight;
  return slots_derived_doubles(setup) * sizeof(double) + weight;
}

// Takes the slots' memory of a pass that has ended and frees that of the
// pass before. It was touched on the workers: freed on this thread it
// would shrink each worker's arena in turn, while the process's end gives
// it back at once. Without room for the holder it is freed as usual.
void slots_keep(SlotMemory& memory) noexcept {
  static std::mutex mutex;
  static auto* const kept = new (std::nothrow) SlotMemory;
  if (!kept) return;
  const std::lock_guard<std::mutex> lock(mutex);
  *kept = std::move(memory);
}

// The room for the values of `slots` chunks of about `chunk_size` bytes,
// each record's `inputs` values in blocks of up to 32 records: slabs of
// 256 KiB (or one block) for a fourth more than the chunk size and a block.
std::unique_ptr<SlabRoom> slots_room(std::size_t slots, std::size_t chunk_size,
                                     std::size_t inputs) {
  constexpr std::size_t kLeast = std::size_t{256} << 10;
  constexpr std::size_t kBlockRows = 32;  // the evaluator's largest block
  if (inputs > (SIZE_MAX >> 20) || chunk_size > (SIZE_MAX >> 4)) return nullptr;
  const std::size_t block =
      (inputs * kBlockRows * sizeof(double) + 4095) / 4096 * 4096;
  const std::size_t slab = std::max(kLeast, block);
  const std::size_t per_slot = (chunk_size + chunk_size / 4 + block) / slab + 1;
  if (per_slot > SIZE_MAX / slab / std::max<std::size_t>(slots, 1))
    return nullptr;
  return std::unique_ptr<SlabRoom>(new (std::nothrow)
                                       SlabRoom(slots * per_slot, slab));
}
