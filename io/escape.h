// Backslash escape sequences in option texts: decoding one character or a
// whole text, and encoding a text for output.
#pragma once

#include <array>
#include <cstddef>

// Encoded form of each byte value (unsigned): "\a" ... "\r" for 7 to 13,
// "\xhh" for the other control characters and 127, the byte itself else.
extern const std::array<const char*, 256> esc_map;
// Length of each entry of esc_map: 2, 4 or 1.
extern const std::array<int, 256> esc_len;

// Value (0 to 255) of the character or escape sequence at the start of
// `text`, or -1 at its terminating null; the position after it goes to
// *after if `after` is not null.
int esc_decode(const char* text, const char** after);
// Decodes every escape sequence of `text` into `out` (which may be `text`
// itself) and null-terminates it; returns the characters written.
std::size_t esc_decstr(char* out, const char* text);
// Length of the encoded form of `text`.
std::size_t esc_enclen(const char* text);
// Writes the encoded form of `text` into `out` (esc_enclen(text) + 1 bytes)
// and null-terminates it; returns its length.
std::size_t esc_encstr(char* out, const char* text);
