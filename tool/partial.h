// Partial results: what a run over a part of a table adds up, written as
// JSON (--partial) so that the parts of a table, worked on anywhere, can be
// added up (nsens-merge) into the report of the whole table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "num/exactsum.h"
#include "tool/quantities.h"
#include "tool/report.h"

struct Session;

// The version of the partial-result format; partials of other versions are
// not merged.
inline constexpr int kPartialFormatVersion = 1;

// One partial result: the report's source with its own copy of the
// quantities, and what two partials must share to be added.
struct Partial {
  ReportSource source;          // sums, layout and settings (no quantities)
  SensQuantities quantities;    // with derivatives (source.quantities)
  bool has_quantities = false;  // the run gathered quantities
  std::string fingerprint;      // of the network (and domains and map)
  std::string tool_version;     // of the tool that wrote it
  int format_version = 0;       // of the format it was written in
  std::uint64_t shard = 0;      // --shard: key of its bootstrap draws
  std::vector<ExactSum> exact;  // --exact: the unit sums exactly, or empty
};

// The fingerprint of the session's network: a hash of its description
// (weights, scaling, ranges, activations), of the raw weights and ranges,
// and in attribute mode of the domain descriptions and the map. Call before
// the table is read (reading adds values to the domains).
[[nodiscard]] std::string partial_fingerprint(Session& session);

// Whether partial results can be written and read (the JSON library was
// there when nsens was configured).
[[nodiscard]] bool partial_available();

// Writes the session's finished pass as a partial result to `out`: one JSON
// object on one line, so that the partials of many runs can follow each
// other in one stream (JSON Lines). False when memory ran out or the stream
// failed.
[[nodiscard]] bool partial_write(const Session& session, std::FILE* out);

// Writes a partial as read (partial_read) in the same form, so that it reads
// back the same; its tool version becomes this tool's. False when memory ran
// out or the stream failed.
[[nodiscard]] bool partial_write_back(const Partial& partial, std::FILE* out);

// Reads the partial result in `text` (one JSON object). Returns 0,
// ERR_NO_MEMORY, or 1 when the text is no partial result. A partial of
// another format version is read as far as its version.
[[nodiscard]] int partial_read(std::string_view text, Partial& partial);

// What makes `b` unfit to be added to `a` ("another network", ...), or
// empty when they fit.
[[nodiscard]] std::string partial_mismatch(const Partial& a, const Partial& b);

// Adds `later` (whose records follow those of `into`) to `into`.
void partial_add(Partial& into, const Partial& later);
