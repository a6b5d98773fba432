// The allocation-failure sweep over whole runs of nsens and nsens-merge:
// every allocation of each scenario fails once alone and once with all
// that follow it, and each run must end as the clean run does or with a
// clean message (see sweep.h).
#include "allocfail/sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool/merge.h"
#include "tool/run.h"
#if NSENS_HAVE_IMPORT
#include "tool/import_main.h"
#endif

namespace {

// The wrappers give both entry points the exact MainFn signature, so a Scenario can hold either
// one as a plain function pointer.
int nsens_main(int argc, char** argv) { return tool_main(argc, argv); }
int merge_only(int argc, char** argv) { return merge_main(argc, argv); }

// Reads a whole file below the source folder through its stream buffer. A file that cannot be
// opened yields an empty string rather than an error here.
std::string source(const std::string& name) {
  std::ifstream in(std::string(NSENS_SOURCE_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh temporary folder, removed with its files.
class Folder {
 public:
  Folder() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name already exists, so the loop draws another
    // number until it has made a folder of its own; other errors throw.
    do {
      path_ = (base / ("nsens-allocfail-" + std::to_string(rd()))).string();
    } while (!std::filesystem::create_directory(path_));
  }
  ~Folder() {
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Two copies would hold the same path, and the first one destroyed would delete the other's
  // files.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a run opens it. Binary mode keeps the newlines as they are.
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

const std::string kPatNet = "{src}/examples/pattern.mlp";
const std::string kPatTab = "{src}/examples/pattern.tab";
const std::string kAttNet = "{src}/examples/attribute.mlp";
const std::string kAttTab = "{src}/examples/attribute.tab";

// The attribute example's header line and its tuples, apart.
std::pair<std::string, std::string> split_header(const std::string& table) {
  // The newline stays with the header. Without a newline, npos + 1 wraps to 0, which leaves the
  // header empty and puts the whole text in the second part.
  const std::size_t end = table.find('\n') + 1;
  return {table.substr(0, end), table.substr(end)};
}

// The attribute example's network with its columns named by number.
std::string numbered_network() {
  std::string net = source("examples/attribute.mlp");
  const char* names[] = {"temperature", "hours", "soil", "pot", "grows"};
  for (int i = 0; i < 5; ++i) {
    // The search includes "dom(" and ")", so the same word elsewhere in the network is not
    // touched: "dom(soil)" becomes "dom(3)". A name that is not found makes replace throw, since
    // npos lies beyond the string.
    const std::string from = "dom(" + std::string(names[i]) + ")";
    net.replace(net.find(from), from.size(),
                "dom(" + std::to_string(i + 1) + ")");
  }
  return net;
}

// The first `n` records of the pattern example, then one field that is no
// number, then the rest.
std::string failing_patterns(int n) {
  std::istringstream in(source("examples/pattern.tab"));
  std::string line, text;
  for (int i = 0; std::getline(in, line); ++i) {
    text += line + "\n";
    // Lines count from 0 and the bad one goes in after line n, so n = 150 puts it behind 151
    // lines. A file with fewer lines gets none.
    if (i == n) text += "0.5 0.25 oops\n";
  }
  return text;
}

// Runs nsens on `args` (argv[1]...) in this process, its messages left out.
void run_nsens(std::vector<std::string> args, const std::string& tmp) {
  // Output and messages keep their empty defaults. Only the status is checked; the text that
  // run_clean captured is dropped.
  const sweep::Scenario s{"partial", nsens_main, "nsens", std::move(args)};
  EXPECT_EQ(sweep::run_clean(s, tmp).status, 0);
}

// Writes the files the scenarios read into `f`: copies and cuts of the
// examples, and the partial results of the pattern example's two halves.
void write_inputs(const Folder& f) {
  const auto [header, tuples] = split_header(source("examples/attribute.tab"));
  f.write("header.txt", header);
  f.write("tuples.tab", tuples);
  f.write("numbered.mlp", numbered_network());
  f.write("forms.dom", "dom(a) = R;\ndom(b) = R;\ndom(c) = {no, yes} : out;\n");
  f.write("failing.tab", failing_patterns(150));
  // The two added records sit between the header and the example's own tuples, so a run meets them
  // before any of those.
  f.write("failing_att.tab",
          header + "16.6 18 sand red no\n17.9 8 peat red no\n" + tuples);
  const std::string patterns = source("examples/pattern.tab");
  // The cut falls right before the first "0.1644", so the two parts joined give the example again.
  // If the text were absent, the second substr would throw.
  const std::size_t half = patterns.find("0.1644");
  f.write("part1.tab", patterns.substr(0, half));
  f.write("part2.tab", patterns.substr(half));
  // Both partial runs read the tables written just above, and the merge scenarios need the JSON
  // files they leave. They use the same options but for --shard=2 on the second half.
  run_nsens({"--quiet", "--partial", "--ci", "--bootstrap=10", kPatNet,
             "{tmp}/part1.tab", "{tmp}/part1.json"},
            f.path());
  run_nsens({"--quiet", "--partial", "--ci", "--bootstrap=10", "--shard=2",
             kPatNet, "{tmp}/part2.tab", "{tmp}/part2.json"},
            f.path());
}

// Gives each scenario a new folder with the full set of inputs, so no file left by one scenario
// can affect another. The folder is removed when the function returns.
void sweep_one(const sweep::Scenario& s) {
  Folder f;
  write_inputs(f);
  const sweep::Figures fig = sweep::run_sweep(s, f.path());
  // The casts match %llu, as std::uint64_t may be a different type of the same width.
  std::printf("%s: %llu allocations, %llu failing runs, %llu recovered\n",
              s.name, static_cast<unsigned long long>(fig.allocations),
              static_cast<unsigned long long>(fig.runs),
              static_cast<unsigned long long>(fig.recovered));
  // With no allocation counted there would be nothing to make fail, and the sweep would pass
  // without testing anything.
  EXPECT_GT(fig.allocations, 0u);
}

TEST(AllocfailSweep, PatternExample) {
  sweep_one({"pattern", nsens_main, "nsens", {kPatNet, kPatTab}});
}

TEST(AllocfailSweep, AttributeExample) {
  sweep_one({"attribute", nsens_main, "nsens", {kAttNet, kAttTab}});
}

TEST(AllocfailSweep, HeaderFile) {
  // The table has no header line here; the line cut from it is passed as a file of its own.
  sweep_one({"header file",
             nsens_main,
             "nsens",
             {"-h", "{tmp}/header.txt", kAttNet, "{tmp}/tuples.tab"}});
}

TEST(AllocfailSweep, DefaultHeader) {
  // Neither file holds column names: the table lacks its header, and the network refers to the
  // columns as 1 to 5.
  sweep_one({"default header",
             nsens_main,
             "nsens",
             {"-d", "{tmp}/numbered.mlp", "{tmp}/tuples.tab"}});
}

TEST(AllocfailSweep, OutputFile) {
  // The report's name appears twice: as the argument the program writes to, and as the scenario's
  // output, which makes the file part of the outcome.
  sweep_one({"output file",
             nsens_main,
             "nsens",
             {"-s", kPatNet, kPatTab, "{tmp}/report.txt"},
             "report.txt"});
}

TEST(AllocfailSweep, FailingPatternTable) {
  // The bad field comes far into the table, so allocations made while reading good records come
  // first.
  sweep_one({"failing pattern table",
             nsens_main,
             "nsens",
             {"--quiet", kPatNet, "{tmp}/failing.tab"}});
}

TEST(AllocfailSweep, FailingAttributeTable) {
  sweep_one({"failing attribute table",
             nsens_main,
             "nsens",
             {"--strict", kAttNet, "{tmp}/failing_att.tab"}});
}

TEST(AllocfailSweep, OneThread) {
  sweep_one({"-j 1", nsens_main, "nsens", {"-j", "1", kAttNet, kAttTab}});
}

TEST(AllocfailSweep, TwoThreads) {
  // The two scenarios also cover both spellings of the option, "-j 2" as two arguments and "-j2"
  // as one.
  sweep_one({"-j 2 pattern",
             nsens_main,
             "nsens",
             {"-j", "2", "--chunk-size=2000", kPatNet, kPatTab}});
  sweep_one({"-j 2 attribute",
             nsens_main,
             "nsens",
             {"-j2", "--chunk-size=4000", kAttNet, kAttTab}});
}

TEST(AllocfailSweep, FullReport) {
  sweep_one({"full report",
             nsens_main,
             "nsens",
             {"--quiet", "--stats", "--per-output", "--ci", "--bootstrap=20",
              "--format=csv", "--chart={tmp}/chart.svg", kAttNet, kAttTab},
             "chart.svg"});
}

TEST(AllocfailSweep, Partial) {
  sweep_one({"partial",
             nsens_main,
             "nsens",
             {"--partial", "--stats", kAttNet, kAttTab, "{tmp}/out.json"},
             "out.json"});
}

TEST(AllocfailSweep, MergeOfTwoPartials) {
  // Both scenarios merge the partial results that write_inputs made in the same folder, first
  // through merge_main, then through tool_main with --merge.
  sweep_one({"nsens-merge",
             merge_only,
             "nsens-merge",
             {"--format=json", "--chart={tmp}/chart.svg", "{tmp}/part1.json",
              "{tmp}/part2.json"},
             "chart.svg"});
  sweep_one({"nsens --merge",
             nsens_main,
             "nsens",
             {"--merge", "-o3", "--output={tmp}/merged.txt", "{tmp}/part1.json",
              "{tmp}/part2.json"},
             "merged.txt"});
}

#if NSENS_HAVE_IMPORT
TEST(AllocfailSweep, ImportOfAnOnnxModel) {
  const std::string model = "{src}/tests/tool/onnx/forms.onnx";
  // The first import names no output file, so its outcome is the text alone; the second also has
  // forms.mlp compared.
  sweep_one({"nsens-import", import_main, "nsens-import", {model}});
  sweep_one({"nsens-import --domains",
             import_main,
             "nsens-import",
             {"--domains={tmp}/forms.dom", model, "{tmp}/forms.mlp"},
             "forms.mlp"});
}
#endif

}  // namespace
