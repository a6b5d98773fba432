// Character counts take every byte but the continuation bytes 0x80..0xbf of
// UTF-8; bytes of other encodings count as they fall, never below zero.
#include "tool/padding.h"

int utf8_length(std::string_view text) {
  int n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

int char_width(std::string_view name, int byte_width) {
  const int extra = static_cast<int>(name.size()) - utf8_length(name);
  return byte_width > extra ? byte_width - extra : 0;
}

void write_padded(std::FILE* out, std::string_view name, int width) {
  std::fwrite(name.data(), 1, name.size(), out);
  for (int n = utf8_length(name); n < width; ++n) std::fputc(' ', out);
}
