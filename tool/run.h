// The tool's whole run, callable without ending the process.
#pragma once

#include <cstdint>

#include "tool/accumulate.h"

// Runs the tool on the command line argv[0..argc-1] and returns the exit
// status: 0 after a successful run or the usage text, else the status of the
// error exit (whose message has been written to standard error).
[[nodiscard]] int tool_main(int argc, char** argv);

// tool_main with the sensitivities computed along `path`, for benchmarks
// that time the paths against each other.
[[nodiscard]] int tool_main_path(int argc, char** argv, SensPath path);

// Test-only: tool_main as if `before` records (patterns or tuples of weight
// 1 and zero sensitivity) came ahead of the table's first, so that counts,
// record numbers and positions past 2^31 are shown without such a table.
[[nodiscard]] int tool_main_after(int argc, char** argv, std::uint64_t before);
