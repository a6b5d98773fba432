// What a parallel pass keeps per slot: a chunk's result as its worker made
// it, and the slots' memory, reserved on the calling thread before the
// workers start and kept past the pass.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "io/tabread.h"
#include "tool/accumulate.h"
#include "tool/datacheck.h"
#include "tool/derivatives.h"
#include "tool/pass_parallel.h"

// What a worker made of one chunk; on cache lines of its own, as the slots
// beside it are written by other workers at the same time.
struct alignas(64) ChunkResult {
  SensColumns values;          // the records' values, block by block
  std::vector<float> weights;  // attribute mode: a weight per record
  std::size_t rows = 0;        // patterns or tuples read
  std::size_t records = 0;     // records the reader counted in the chunk
  std::size_t bytes = 0;       // the chunk's size
  int code = 0;                // 0, or the result of the failing read
  std::unique_ptr<TableReader> failed;  // the reader just after the failure
  std::string missing;    // attribute mode: the missing attribute's name
  CheckCounts counts{0};  // the chunk's data checks, records from 1
  DerivRows derived;      // the derivative path's records, in their place
};

// What a pass's slots keep: their results and the room their values' slabs
// were cut from.
struct SlotMemory {
  std::vector<ChunkResult> results;
  std::unique_ptr<SlabRoom> room;
};

// The doubles a record of the derivative path keeps: its weight, its
// combined values and, where kept, its derivatives and its row's text.
[[nodiscard]] std::size_t slots_derived_doubles(const PassSetup& setup);

// Reserves the derivative path's rows for a chunk of about the chunk size
// of them; where memory runs out they grow as they go.
void slots_reserve_rows(DerivRows& d, const PassSetup& setup) noexcept;

// The bytes of results a record of `values` values (and `weight` bytes of
// its weight) takes on the pass's path.
[[nodiscard]] std::size_t slots_row_bytes(const PassSetup& setup,
                                          std::size_t values,
                                          std::size_t weight);

// Takes the slots' memory of a pass that has ended and frees that of the
// pass before (the process's end gives the last back).
void slots_keep(SlotMemory& memory) noexcept;

// The room for the values of `slots` chunks of about `chunk_size` bytes,
// each record's `inputs` values; null where it cannot be had.
[[nodiscard]] std::unique_ptr<SlabRoom> slots_room(std::size_t slots,
                                                   std::size_t chunk_size,
                                                   std::size_t inputs);
