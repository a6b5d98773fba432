// The installed umbrella header: every public header at once compiles, and
// the library's one-call network reader gives a network ready to run.
#include <gtest/gtest.h>
#include <nsens/nsens.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Library, LoadsANetworkInOneCall) {
  const std::string examples = std::string(NSENS_SOURCE_DIR) + "/examples/";
  int code = -100;
  MlpPtr mlp = mlp_load((examples + "pattern.mlp").c_str(), &code);
  ASSERT_TRUE(mlp);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(mlp->input_count, 3);
  EXPECT_EQ(mlp->output_count, 1);
  const double in[3] = {0.5, 0.5, 0.5};
  mlp_exec(mlp.get(), in, nullptr);
  EXPECT_GT(mlp_sens(mlp.get(), 0, 0), mlp_sens(mlp.get(), 2, 0));

  EXPECT_FALSE(mlp_load((examples + "missing.mlp").c_str(), &code));
  EXPECT_EQ(code, ERR_FILE_OPEN);
  // Domain descriptions first: not a network description file.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(mlp_load((examples + "attribute.mlp").c_str(), &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

std::string read_file(const std::string& name) {
  std::ifstream file(std::string(NSENS_SOURCE_DIR) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The README shows the library example as it is built and run in CI.
TEST(Library, ReadmeShowsTheExampleProgram) {
  const std::string program = read_file("examples/library/sensitivity.cpp");
  ASSERT_FALSE(program.empty());
  EXPECT_NE(read_file("README.md").find("```cpp\n" + program + "```\n"),
            std::string::npos);
}

}  // namespace
