// A network read from a description file in one call, for programs that
// use the library: open, parse, check the end of the file, set up.
#pragma once

#include "net/mlp.h"

// Reads the network description (`mlp = { ... };`, no domain descriptions)
// from the file `file_name` (empty or null: standard input) and sets the
// network up for execution. Null on failure, with *code (if given) set to
// ERR_NO_MEMORY, ERR_FILE_OPEN, or 1 when the description does not parse
// (the scanner has printed its positioned messages on standard error).
[[nodiscard]] MlpPtr mlp_load(const char* file_name, int* code = nullptr);
