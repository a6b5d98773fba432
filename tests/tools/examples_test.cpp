// The trained examples in examples/: the tool's reports on them rank the
// inputs as the data were made. pattern.tab holds y = 2 x1^2 + 0.3 x2 plus
// noise, x3 unused; attribute.tab holds grows = yes with a probability that
// rises steeply with temperature, less with hours, depends on the soil and
// not on the pot's colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/attset.h"
#include "data/attset_desc.h"
#include "io/scanner.h"
#include "net/mlp.h"
#include "support/harness.h"

namespace {

using Report = std::vector<std::pair<std::string, double>>;

// The lines after the heading "input sensitivity" (padded in attribute
// mode), each a name and a value.
Report parse_report(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  std::istringstream heading(line);
  std::string first, second;
  heading >> first >> second;
  EXPECT_EQ(first + " " + second, "input sensitivity");
  Report report;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    double value = -1;
    fields >> name >> value;
    EXPECT_TRUE(fields && fields.eof()) << "report line: " << line;
    report.emplace_back(name, value);
  }
  return report;
}

harness::ToolRun run_example(const std::string& name) {
  return harness::run_nsens(
      {"examples/" + name + ".mlp", "examples/" + name + ".tab"},
      {.cwd = NSENS_SOURCE_DIR});
}

TEST(Examples, PatternReportRanksInputsByTheirEffect) {
  const harness::ToolRun run = run_example("pattern");
  ASSERT_EQ(run.status, 0) << run.err;
  const Report report = parse_report(run.out);
  ASSERT_EQ(report.size(), 3u) << run.out;
  for (int j = 0; j < 3; ++j) EXPECT_EQ(report[j].first, std::to_string(j));
  const double x1 = report[0].second, x2 = report[1].second,
               x3 = report[2].second;
  // Mean |dy/dx| per standard deviation: about 0.59 for x1, 0.087 for x2.
  EXPECT_GT(x1, 4 * x2);
  EXPECT_GT(x2, 10 * x3);
  EXPECT_GE(x3, 0);
}

TEST(Examples, AttributeReportRanksAttributesByTheirEffect) {
  const harness::ToolRun run = run_example("attribute");
  ASSERT_EQ(run.status, 0) << run.err;
  // Every tuple was read, and the names are padded to the widest one.
  EXPECT_NE(run.err.find("reading examples/attribute.tab ... [5 attribute(s), "
                         "1000 tuple(s)] done"),
            std::string::npos)
      << run.err;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.find_first_not_of(' ', line.find(' ')), 12u) << line;
  const Report report = parse_report(run.out);
  ASSERT_EQ(report.size(), 4u) << run.out;
  const char* names[] = {"temperature", "hours", "soil", "pot"};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(report[k].first, names[k]);
  const double temperature = report[0].second, hours = report[1].second,
               soil = report[2].second, pot = report[3].second;
  EXPECT_GT(temperature, 2 * hours);
  EXPECT_GT(temperature, 2 * soil);
  EXPECT_GT(hours, 10 * pot);
  EXPECT_GT(soil, 10 * pot);
  EXPECT_GE(pot, 0);
}

// The attribute example as the tool reads it: domain descriptions, then a
// network whose sizes the attributes' units fix, then the end of the file.
TEST(Examples, AttributeNetworkFitsItsDomains) {
  ScannerPtr scan(scn_create());
  ASSERT_TRUE(scan);
  const std::string path =
      std::string(NSENS_SOURCE_DIR) + "/examples/attribute.mlp";
  ASSERT_EQ(scn_open(scan.get(), nullptr, path.c_str()), 0);
  AttSetPtr set(as_create("domains", att_delete));
  ASSERT_TRUE(set);
  ASSERT_EQ(as_parse(set.get(), scan.get(), 15, 1), 0);
  const int target = as_target(set.get(), nullptr, -1);
  ASSERT_EQ(target, 4);
  // One unit per numeric attribute, one per value of a nominal one, or a
  // single unit for two values.
  int inputs = 0, outputs = 0;
  for (int k = 0; k < set->count; ++k) {
    const Attribute* att = set->attributes[k];
    const int units = att->type == ATT_NOMINAL && att->value_count != 2
                          ? att->value_count
                          : 1;
    (k == target ? outputs : inputs) += units;
  }
  EXPECT_EQ(inputs, 6);
  EXPECT_EQ(outputs, 1);
  MlpPtr mlp(mlp_parse(scan.get(), inputs, outputs, MLP_ENCLOSED));
  ASSERT_TRUE(mlp);
  EXPECT_EQ(scn_eof(scan.get(), 1), 1);
}

// Both example networks, read as the tool reads them and written again with
// their title, give their files' text byte for byte.
TEST(Examples, NetworksReadAndWriteBackByteForByte) {
  for (const char* name : {"pattern", "attribute"}) {
    const std::string path =
        std::string(NSENS_SOURCE_DIR) + "/examples/" + name + ".mlp";
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const std::size_t start =
        text.rfind("/*", text.find("\n  multilayer perceptron"));
    ASSERT_NE(start, std::string::npos) << name;

    ScannerPtr scan(scn_create());
    ASSERT_TRUE(scan);
    ASSERT_EQ(scn_open(scan.get(), nullptr, path.c_str()), 0);
    AttSetPtr set(as_create("domains", att_delete));
    ASSERT_TRUE(set);
    if (start > 0) {
      ASSERT_EQ(as_parse(set.get(), scan.get(), 15, 1), 0);
    }
    MlpPtr mlp(mlp_parse(scan.get(), MLP_ANY_SIZE, MLP_ANY_SIZE, MLP_ENCLOSED));
    ASSERT_TRUE(mlp) << name;

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(mlp_desc(mlp.get(), out, MLP_TITLE, 72), 0);
    std::string again(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(again.data(), 1, again.size(), out), again.size());
    std::fclose(out);
    EXPECT_EQ(again, text.substr(start)) << name;
  }
}

}  // namespace
