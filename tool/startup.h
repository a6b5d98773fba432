// What every executable of the project does before anything else.
#pragma once

// Puts /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file the run opens takes its place: standard input write-only, output and
// error read-only, so that using them fails as on a closed descriptor.
// Returns 0, or after the message the exit status when /dev/null cannot be
// opened. Call it first in main, with argv[0].
[[nodiscard]] int startup_standard_fds(const char* program);
