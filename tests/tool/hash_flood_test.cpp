// A whole attribute-mode run on names that collide under the polynomial
// hash (tests/support/collide.h): attribute names, the values of a domain
// and the values a table adds beyond it. Its report, progress lines and
// warnings are those of the same run on plain names of the same lengths,
// with the names swapped back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/collide.h"
#include "support/harness.h"

namespace {

constexpr unsigned kAttBlocks = 3;    // 8 attribute names of 60 bytes
constexpr unsigned kValueBlocks = 6;  // 64 domain values of 120 bytes
constexpr unsigned kExtraBlocks = 7;  // table values beyond it, 140 bytes
constexpr int kReals = 6;             // real inputs after the nominal one
constexpr int kValues = 1 << kValueBlocks;
constexpr int kHidden = 3;
constexpr int kRecords = 300;

using Make = std::string (*)(unsigned, uint64_t);

std::string number(double x) {
  char s[32];
  std::snprintf(s, sizeof s, "%.4f", x);
  return s;
}

// The domains (attribute 0 nominal, 1 .. kReals real, the target "class"),
// then a network with one unit per value and per real attribute.
std::string network(Make make) {
  std::string text = "dom(" + make(kAttBlocks, 0) + ") = {";
  for (int v = 0; v < kValues; ++v) {
    if (v) text += ", ";
    text += make(kValueBlocks, static_cast<uint64_t>(v));
  }
  text += "};\n";
  for (int a = 1; a <= kReals; ++a)
    text += "dom(" + make(kAttBlocks, static_cast<uint64_t>(a)) + ") = R;\n";
  text += "dom(class) = {yes, no} : out;\n";
  const int inputs = kValues + kReals;
  text += "mlp = {\n  units = " + std::to_string(inputs) + ", " +
          std::to_string(kHidden) + ", 1;\n  weights = {";
  for (int u = 0; u < kHidden; ++u) {
    text += u ? ",\n    {" : "{";
    for (int i = 0; i <= inputs; ++i) {
      text += i ? ", " : " ";
      text += number(std::sin(0.7 * i + 1.3 * u));
    }
    text += " }";
  }
  text += "},\n    {{";
  for (int u = 0; u <= kHidden; ++u) {
    text += u ? ", " : " ";
    text += number(std::cos(0.9 * u));
  }
  return text + " }};\n};\n";
}

// A header and kRecords tuples; every fifth nominal value lies beyond the
// domain.
std::string table(Make make) {
  std::string text;
  for (int a = 0; a <= kReals; ++a)
    text += make(kAttBlocks, static_cast<uint64_t>(a)) + " ";
  text += "class\n";
  for (int r = 0; r < kRecords; ++r) {
    text += r % 5 == 4
                ? make(kExtraBlocks, static_cast<uint64_t>(r / 5))
                : make(kValueBlocks, static_cast<uint64_t>(r * 37 % kValues));
    for (int a = 1; a <= kReals; ++a) {
      text += " ";
      text += number(std::sin(0.37 * r + a) * a);
    }
    text += r % 3 ? " yes\n" : " no\n";
  }
  return text;
}

// `text` with every plain name of the run swapped for its colliding name.
std::string colliding(std::string text) {
  for (unsigned k : {kAttBlocks, kValueBlocks, kExtraBlocks})
    for (uint64_t i = 0; i < uint64_t{1} << k; ++i) {
      const std::string from = collide::plain(k, i);
      const std::string to = collide::name(k, i);
      for (auto at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
  return text;
}

TEST(HashFloodRun, CollidingNamesGiveThePlainNamesRun) {
  auto run = [](Make make) {
    harness::TempDir dir;
    dir.write("net", network(make));
    dir.write("data", table(make));
    return harness::run_nsens({"net", "data"}, {.cwd = dir.path().string()});
  };
  const harness::ToolRun plain = run(collide::plain);
  const harness::ToolRun flood = run(collide::name);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The plain run reads every tuple and warns of the values beyond the
  // domain: what the colliding run must repeat.
  EXPECT_NE(plain.err.find("[8 attribute(s), 300 tuple(s)]"), std::string::npos)
      << plain.err;
  EXPECT_NE(plain.err.find("is not in the domain of"), std::string::npos)
      << plain.err;
  EXPECT_EQ(flood.status, plain.status);
  EXPECT_EQ(flood.out, colliding(plain.out));
  EXPECT_EQ(harness::progress(flood.err),
            colliding(harness::progress(plain.err)));
}

}  // namespace
