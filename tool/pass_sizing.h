// The size of a parallel pass: the chunk size for the rest of a table, the
// memory probe that decides how many workers get room for their chunks, and
// the source of those chunks with no more workers than it has chunks.
#pragma once

#include <cstddef>
#include <memory>

#include "tool/pass_parallel.h"

class ChunkSource;
struct TableReader;

// Chunks per worker in flight: one being read or reduced, one worked on.
inline constexpr int kSizingSlotsPerWorker = 2;

// The chunk size for the rest of `reader`, whose records give `row_bytes`
// of values each: smaller than `chunk_size` by as much as the values of the
// records that `reader` holds would take more memory than their bytes.
[[nodiscard]] std::size_t sizing_chunk_bytes(const TableReader* reader,
                                             std::size_t chunk_size,
                                             std::size_t row_bytes);

// Whether memory is left for `workers` threads and their chunks in flight,
// records of at least `fields` fields of 2 bytes and `values` values each.
[[nodiscard]] bool sizing_room(std::size_t workers, std::size_t chunk_size,
                               std::size_t fields, std::size_t values);

// The rest of `reader`'s input as chunks of the setup's size scaled for
// records of `row_bytes` of values (a file's ranges spread over the
// setup's threads); ends the run when memory runs out.
[[nodiscard]] std::unique_ptr<ChunkSource> sizing_rest_of(
    const TableReader* reader, const PassSetup& setup, std::size_t row_bytes);

// The setup with no more workers than `source` has chunks, where that is
// known: a small table starts no idle threads.
[[nodiscard]] PassSetup sizing_fitted(const PassSetup& setup,
                                      const ChunkSource& source);
