// A file's reads (ReadAt) served from a string, for the tests of the
// sources that cut files into byte ranges.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tool/parallel.h"

namespace support {

// The bytes of `data`, read at most `piece` bytes at a time; reading at or
// past `fail_at` (where it is within the data) is a read error. `data` must
// outlive the reads.
inline ReadAt reader_of(const std::string& data, std::size_t piece,
                        std::size_t fail_at = std::string::npos) {
  return [&data, piece, fail_at](unsigned char* to, std::size_t size,
                                 std::uint64_t offset) -> std::ptrdiff_t {
    if (offset >= fail_at) return -1;
    if (offset >= data.size()) return 0;
    std::size_t n = std::min({size, piece, data.size() - offset});
    if (fail_at != std::string::npos) n = std::min(n, fail_at - offset);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, to);
    return static_cast<std::ptrdiff_t>(n);
  };
}

}  // namespace support
