/*
 * Builds scanners over texts held in temporary files and streams whose reads and closes are
 * scripted, and collects the tokens read for comparison. scanner_over opens a text with the error
 * output off; Captured adds a temporary file for the messages and must detach it before closing
 * it. The scripted callbacks work on the caller's ScriptedStream through a pointer, so that object
 * has to outlive the stream. tokens_of reads with scn_next and copies each token through current,
 * because the scanner reuses its text buffers.
 */
#include "io/scanner_support.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "io/errors.h"

namespace scantest {

std::FILE* temp_file(std::string_view data) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

std::string contents(std::FILE* file) {
  // A stream may turn from writing to reading only after a flush or a repositioning. Reading on to
  // the end lets the next message be written straight after the old ones.
  std::fflush(file);
  std::rewind(file);
  std::string all;
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0)
    all.append(block, got);
  return all;
}

ScannerPtr scanner_over(std::string_view data, const char* name) {
  ScannerPtr scn(scn_create());
  if (scn == nullptr) return scn;
  std::FILE* f = temp_file(data);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(scn_open(scn.get(), f, name), 0);
  EXPECT_EQ(scn_erropen(scn.get(), nullptr, nullptr), 0);
  return scn;
}

Captured::Captured(std::string_view data, const char* name,
                   const char* err_name)
    : scn(scanner_over(data, name)), err(std::tmpfile()) {
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(scn_erropen(scn.get(), err, err_name), 0);
}

Captured::~Captured() {
  // The members are destroyed after this body, so without this step the scanner would still hold
  // err once it is closed.
  if (scn) (void)scn_erropen(scn.get(), nullptr, nullptr);
  std::fclose(err);
}

namespace {

ssize_t scripted_read(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<ScriptedStream*>(cookie);
  ++s->reads;
  if (s->pos == s->data.size()) {
    if (!s->fail) return 0;
    errno = EIO;
    return -1;
  }
  size_t n = std::min(size, s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<ssize_t>(n);
}

int scripted_close(void* cookie) {
  auto* s = static_cast<ScriptedStream*>(cookie);
  // Shared by all scripted streams, so that closed_at can be compared between two of them.
  static int closings = 0;
  ++s->closes;
  s->closed_at = ++closings;
  return s->close_result;
}

}  // namespace

std::FILE* open_scripted(ScriptedStream& script) {
  cookie_io_functions_t io{};
  io.read = scripted_read;
  io.close = scripted_close;
  return fopencookie(&script, "r", io);
}

void PrintTo(const Tok& t, std::ostream* os) {
  *os << "{" << t.code << ", \"";
  for (unsigned char c : t.text) {
    if (c >= 32 && c < 127)
      *os << c;
    else
      *os << "\\x" << std::hex << static_cast<int>(c) << std::dec;
  }
  *os << "\", line " << t.line << "}";
}

Tok current(const Scanner* scn) {
  Tok t{scn->token, "", scn->line};
  EXPECT_EQ(scn->token_text[scn->token_length], '\0');
  bool has_text = scn->token >= 0 || scn->token == ERR_FILE_READ ||
                  scn->token == ERR_INVALID_CHAR;
  if (has_text && scn->token != TOKEN_NONE)
    t.text.assign(scn->token_text, static_cast<std::size_t>(scn->token_length));
  return t;
}

std::vector<Tok> tokens_of(Scanner* scn, std::size_t limit) {
  std::vector<Tok> all;
  while (all.size() < limit) {
    int code = scn_next(scn);
    all.push_back(current(scn));
    if (code == TOKEN_EOF || code == ERR_FILE_READ) break;
  }
  return all;
}

std::vector<Tok> tokens_of(std::string_view data) {
  ScannerPtr scn = scanner_over(data);
  return tokens_of(scn.get());
}

}  // namespace scantest
