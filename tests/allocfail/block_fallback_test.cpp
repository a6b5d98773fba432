// Real allocation failures of the sensitivity block (every allocation of at
// least a size fails): a run takes the largest block that can be
// allocated, then the per-input computation, and its report in both modes,
// on one thread and on two (whose workers find no room and leave the table
// to the calling thread), is that of the per-input computation run without
// any failure (tool_main_path with SENS_PATH_LOOP).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/allocfail.h"
#include "tool/accumulate.h"
#include "tool/progress.h"
#include "tool/run.h"

namespace {

constexpr int kInputs = 2000;  // a block of 32 takes about 1.5 MB

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A kInputs-2-1 network: in pattern mode on numbered inputs, in attribute
// mode on one nominal attribute of kInputs values.
std::string network(bool attribute) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> w(-1, 1);
  std::string text;
  if (attribute) {
    text = "dom(a) = {";
    for (int v = 0; v < kInputs; ++v) {
      text += v ? ", v" : "v";
      text += std::to_string(v);
    }
    text += "};\ndom(c) = {yes, no} : out;\n";
  }
  text += "mlp = {\n units = " + std::to_string(kInputs) + ", 2, 1;\n";
  text += " weights = ";
  for (int h = 0; h < 2; ++h) {
    text += h ? ",\n {" : "{{";
    for (int j = 0; j <= kInputs; ++j) {
      text += j ? ", " : " ";
      text += std::to_string(w(gen));
    }
    text += " }";
  }
  text += "},\n {{ 0.5, -0.7, 0.2 }};\n};\n";
  return text;
}

std::string table(bool attribute) {
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> u(-2, 2);
  std::string text = attribute ? "a c\n" : "";
  for (int r = 0; r < 70; ++r) {
    if (attribute) {
      text += "v";
      text += std::to_string(gen() % kInputs);
      text += " yes\n";
      continue;
    }
    for (int j = 0; j < kInputs; ++j) {
      text += j ? " " : "";
      text += std::to_string(u(gen));
    }
    text += "\n";
  }
  return text;
}

// Runs nsens in this process, its messages silenced; the status and the
// report written to `out`.
std::pair<int, std::string> run_here(std::vector<std::string> args,
                                     const std::filesystem::path& out,
                                     SensPath path) {
  static char program[] = "nsens";
  std::string quiet = "--quiet";
  std::string out_name = out.string();
  std::vector<char*> argv = {program, quiet.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(out_name.data());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  std::filesystem::remove(out);
  const int status = tool_main_path(argc, argv.data(), path);
  progress_quiet(false);
  return {status, read_file(out)};
}

TEST(BlockAllocationFailure, ReportsEqualThePerInputComputation) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("nsens-blockfail-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directory(dir);
  // Allocations from these sizes up fail: the workspace of a block of 32
  // (about 1 MB), of 16 (512 KB), of 8 (256 KB); the rest of the run
  // allocates less.
  const std::size_t fail_from[] = {600000, 300000, 200000};
  for (bool attribute : {false, true}) {
    write_file(dir / "net", network(attribute));
    write_file(dir / "tab", table(attribute));
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-j1"},
                                               {"-j2", "--chunk-size=4096"}}) {
      std::vector<std::string> args = options;
      args.push_back((dir / "net").string());
      args.push_back((dir / "tab").string());
      const auto [ref_status, expected] =
          run_here(args, dir / "reference", SENS_PATH_LOOP);
      ASSERT_EQ(ref_status, 0);
      ASSERT_FALSE(expected.empty());
      for (std::size_t size : fail_from) {
        SCOPED_TRACE(std::string(attribute ? "attribute" : "pattern") +
                     " mode, " + options.front() + ", allocations from " +
                     std::to_string(size) + " bytes fail");
        std::pair<int, std::string> run;
        std::uint64_t fired = 0;
        {
          allocfail::Scope fail({.min_size = size});
          run = run_here(args, dir / "report", SENS_PATH_AUTO);
          fired = allocfail::fired();
        }
        EXPECT_GT(fired, 0u);
        EXPECT_EQ(run.first, 0);
        EXPECT_EQ(run.second, expected);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
