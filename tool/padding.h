// Names in reports: columns are padded by characters, so that UTF-8 names
// line up; for ASCII names a character is a byte.
#pragma once

#include <cstdio>
#include <string_view>

// The number of characters of the UTF-8 text `text` (bytes that do not
// continue a character).
[[nodiscard]] int utf8_length(std::string_view text);
// The width in characters of a column entry whose width in bytes is
// `byte_width` and which shows `name` as it is, with what it adds around.
[[nodiscard]] int char_width(std::string_view name, int byte_width);
// Writes `name` and blanks up to `width` characters (nothing is cut), like
// "%-*s" in bytes for ASCII names.
void write_padded(std::FILE* out, std::string_view name, int width);
