// Writes an attribute-mode case whose nominal values collide under the
// polynomial hash: a network on the domains x = {v0, v1} and the target
// class = {yes, no}, and a table of RECORDS tuples whose x is each time a
// new name of 16 blocks (320 bytes, tests/support/collide.h), all beyond
// the domain, so that reading adds every one to x's value table. With
// "plain" the names are as long but collide with nothing.
//
//   make_flood RECORDS PREFIX [plain]   writes PREFIX.mlp and PREFIX.tab
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/collide.h"

namespace {

constexpr unsigned kBlocks = 16;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_flood: %s\n", what.c_str());
  std::exit(1);
}

void write(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) fail("cannot open file " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  if (std::ferror(f) || std::fclose(f) != 0)
    fail("write error on file " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "plain")))
    fail("usage: make_flood RECORDS PREFIX [plain]");
  const long records = std::atol(argv[1]);
  if (records < 1 || records > (1L << kBlocks)) fail("RECORDS: 1 to 65536");
  auto make = argc == 4 ? collide::plain : collide::name;
  const std::string prefix = argv[2];
  write(prefix + ".mlp",
        "dom(x) = {v0, v1};\n"
        "dom(class) = {yes, no} : out;\n"
        "mlp = {\n"
        "  units = 1, 2, 1;\n"
        "  weights = {{ 0.5, -0.25 }, { 0.75, 0.1 }}, {{ 1.2, -0.8, 0.3 }};\n"
        "};\n");
  std::string table = "x class\n";
  for (long r = 0; r < records; ++r) {
    table += make(kBlocks, static_cast<uint64_t>(r));
    table += r % 2 ? " no\n" : " yes\n";
  }
  write(prefix + ".tab", table);
  return 0;
}
