// Backslash escape sequences in option texts: decoding one character or a
// whole text, and encoding a text for output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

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
// Writes `text` (which may hold null bytes) for a message on a terminal into
// `out` (`size` > 0 bytes with the terminator): control characters (below
// 0x20, and 0x7f) in their esc_encstr form, with `high` set also bytes from
// 0x80 up as "\xhh"; everything else unchanged. A form that would not fit is
// left out with all after it. Returns the length written.
std::size_t esc_msgstr(char* out, std::size_t size, std::string_view text,
                       bool high);
// The whole of `text` in esc_msgstr's form without `high`: how messages show
// a name or an option value from the command line. A text without control
// characters comes back unchanged.
std::string esc_shown(std::string_view text);
// True if `text` holds no control character, so that esc_shown gives it
// back unchanged.
bool esc_plain(std::string_view text);
// Writes esc_shown(`text`) to `out` without allocating.
void esc_fputs(std::string_view text, std::FILE* out);
