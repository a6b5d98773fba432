// Helpers for the tests of the table reader and of what reads through it:
// an owning pointer, a reader over a text, and a stream that fails.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include "io/scanner_support.h"
#include "io/tabread.h"

namespace readtest {

using ::ReaderPtr;

// A temporary file holding `text`, positioned at its start.
inline std::FILE* stream_of(std::string_view text) {
  return scantest::temp_file(text);
}

// A reader with the default classes over `text`, read under the name `name`.
ReaderPtr reader_on(std::string_view text, const char* name = "t");

// A stream that yields `data` and then fails every read with EIO.
using FailingSource = scantest::ScriptedStream;
inline std::FILE* failing_stream(FailingSource* src) {
  return scantest::open_scripted(*src);
}

}  // namespace readtest
