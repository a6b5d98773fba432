// Sizing a parallel pass. The chunk size only ever shrinks from the user's
// (never below 1 byte), so the memory of a pass stays bounded by the slots
// times the chunk size and their results. The memory probe allocates twice
// the estimate of every worker's chunks in flight (buffers grow by
// doubling) and the threads' reserve at once and gives it back at once:
// where that fails, fewer workers run.
#include "tool/pass_sizing.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "io/tabread.h"
#include "tool/datacheck.h"
#include "tool/errexit.h"
#include "tool/parallel.h"

namespace {

// The address space a thread takes besides its data: its stack and its
// allocator's arena (glibc reserves 64 MiB), which a limit of the address
// space (ulimit -v) counts.
constexpr std::size_t kThreadReserve = std::size_t{72} << 20;

}  // namespace

std::size_t sizing_chunk_bytes(const TableReader* reader,
                               std::size_t chunk_size, std::size_t row_bytes) {
  const unsigned char* held = reader->read_pos;
  const auto size = static_cast<std::size_t>(reader->read_end - held);
  // Counted per boundary byte (mostly the newline alone) in one pass each.
  std::size_t records = 0;
  for (int c = 0; c < 256; ++c)
    if (chunk_boundary(reader->classes[static_cast<std::size_t>(c)]))
      records += static_cast<std::size_t>(
          std::count(held, held + size, static_cast<unsigned char>(c)));
  const double values =
      static_cast<double>(records) * static_cast<double>(row_bytes);
  if (values <= static_cast<double>(size)) return chunk_size;
  const double scaled =
      static_cast<double>(chunk_size) * static_cast<double>(size) / values;
  return std::max<std::size_t>(1, static_cast<std::size_t>(scaled));
}

bool sizing_room(std::size_t workers, std::size_t chunk_size,
                 std::size_t fields, std::size_t values) {
  const std::size_t least = 2 * std::max<std::size_t>(fields, 1);
  const std::size_t bytes = std::max(chunk_size, least);
  const std::size_t records = bytes / least + 1;
  if (values > SIZE_MAX / 64 / records || bytes > SIZE_MAX / 64) return false;
  const std::size_t checks = 3 * fields * sizeof(CheckTally);
  const std::size_t need =
      2 * kSizingSlotsPerWorker *
          (bytes + records * (values * sizeof(double) + 4) + checks) +
      kThreadReserve;
  if (need > SIZE_MAX / workers) return false;
  void* room = std::malloc(workers * need);
  std::free(room);
  return room != nullptr;
}

std::unique_ptr<ChunkSource> sizing_rest_of(const TableReader* reader,
                                            const PassSetup& setup,
                                            std::size_t row_bytes) {
  std::unique_ptr<ChunkSource> source = chunk_source(
      reader, sizing_chunk_bytes(reader, setup.chunk_size, row_bytes),
      setup.threads);
  if (!source) exit_with_code(ERR_NO_MEMORY);
  return source;
}

PassSetup sizing_fitted(const PassSetup& setup, const ChunkSource& source) {
  PassSetup fit = setup;
  const std::uint64_t chunks = source.count();
  if (chunks > 0 && chunks < static_cast<std::uint64_t>(fit.threads))
    fit.threads = static_cast<int>(chunks);
  return fit;
}
