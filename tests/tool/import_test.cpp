// nsens-import end to end: models made by PyTorch at test time, imported and
// analysed by nsens, against PyTorch autograd's derivatives; the committed
// models that it refuses, with their messages and statuses; the command
// line and the domain descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using harness::TempDir;
using harness::ToolRun;

// An absolute path, so that another Python found first on PATH, perhaps without torch and onnx, is
// not used.
constexpr const char* kPython = "/usr/bin/python3";

#ifdef NSENS_IMPORT_EXE
// The build defines this macro when the importer is built. Without it the pointer is null and
// every test here skips.
constexpr const char* kImportExe = NSENS_IMPORT_EXE;
#else
constexpr const char* kImportExe = nullptr;
#endif

// The callers must have checked kImportExe first, through REQUIRE_IMPORTER or the fixture's SetUp,
// because a null path would be passed on from here. Relative file names in args are resolved
// against cwd.
ToolRun run_import(const std::vector<std::string>& args,
                   const std::string& cwd) {
  harness::RunOptions options;
  options.cwd = cwd;
  return harness::run_program(kImportExe, "nsens-import", args, options);
}

// The result starts with the source folder and not with the test's working folder, so it can be
// passed to a run in a temporary folder.
std::string fixture(const std::string& name) {
  return std::string(NSENS_SOURCE_DIR) + "/tests/tool/onnx/" + name;
}

// Reads up to the end or to the first word that is not a number; what follows such a word is
// dropped, which the callers notice as a wrong count.
std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

// The values of a pattern-mode report, one per input.
std::vector<double> report_values(const std::string& report) {
  std::istringstream in(report);
  std::string line;
  // The heading has no index and value, so it is taken off before the loop.
  std::getline(in, line);  // "input sensitivity"
  std::vector<double> values;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int index;
    double value;
    // A line counts if it starts with an integer and a number. The rows of an attribute report
    // start with a name and would be left out.
    if (fields >> index >> value) values.push_back(value);
  }
  return values;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from within a
// helper it would leave just the helper while the test went on. The do-while makes it one
// statement that takes a semicolon.
#define REQUIRE_IMPORTER()                                             \
  do {                                                                 \
    if (!kImportExe)                                                   \
      GTEST_SKIP() << "nsens-import is not built: the ONNX library "   \
                      "(libonnx-dev) was not found at configure time"; \
  } while (0)

// The models of make_onnx_models.py, made once for the whole suite.
class ImportTorch : public ::testing::Test {
 protected:
  // The outcome is kept in two statics that SetUp reads before each test. A null dir_ means that
  // the tools are absent and the tests skip; a dir_ with made_ false means that the tools are
  // there but the script failed, which is an error.
  static void SetUpTestSuite() {
    if (!kImportExe) return;
    // Importing both modules is the test for their presence; the exit status is all that matters,
    // so the output is discarded.
    std::string probe =
        std::string(kPython) + " -c 'import torch, onnx' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return;
    dir_ = std::make_unique<TempDir>();
    // The folder name is in single quotes so that a blank in it does not split the shell's
    // argument.
    std::string make = std::string(kPython) + " " + NSENS_SOURCE_DIR +
                       "/tests/tool/make_onnx_models.py '" +
                       dir_->path().string() + "' >/dev/null 2>&1";
    made_ = std::system(make.c_str()) == 0;
  }
  // Releases the shared folder once the last test of the suite is done, without waiting for the
  // end of the program.
  static void TearDownTestSuite() { dir_.reset(); }

  // The order matters: the importer is checked first, because without it SetUpTestSuite returns
  // early and dir_ is null for a reason other than a lack of PyTorch. A skip or a fatal failure
  // here keeps the test body from running, so the bodies may use dir_ unchecked.
  void SetUp() override {
    REQUIRE_IMPORTER();
    if (!dir_)
      GTEST_SKIP() << "Debian's PyTorch is not installed (python3-torch and "
                      "python3-onnx for /usr/bin/python3)";
    ASSERT_TRUE(made_) << "make_onnx_models.py failed";
  }

  // Static, because each test gets a new fixture object while the models are made once. The tests
  // share this folder, so the files that they write must not replace those that another test
  // reads.
  static std::unique_ptr<TempDir> dir_;
  static bool made_;
};

std::unique_ptr<TempDir> ImportTorch::dir_;
bool ImportTorch::made_ = false;

TEST_F(ImportTorch, ReportsAgreeWithAutograd) {
  const std::string cwd = dir_->path().string();
  // The script lists the model names in this file, and each name stands for three more: .onnx for
  // the model, .tab for the table and .ref for the derivatives to compare with.
  std::istringstream cases(dir_->read("cases"));
  std::string name;
  int count = 0;
  while (cases >> name) {
    SCOPED_TRACE("model " + name);
    ++count;
    ToolRun imported = run_import({name + ".onnx", name + ".mlp"}, cwd);
    ASSERT_EQ(imported.status, 0) << imported.err;
    harness::RunOptions options;
    options.cwd = cwd;
    // The output option gives the values enough digits for the comparison below, whose tolerance
    // of 1e-9 the six digits of a usual report could not meet.
    ToolRun report =
        harness::run_nsens({"-o17", name + ".mlp", name + ".tab"}, options);
    ASSERT_EQ(report.status, 0) << report.err;
    std::vector<double> got = report_values(report.out);
    std::vector<double> want = numbers(dir_->read(name + ".ref"));
    // Fatal, because the loop below indexes both vectors up to the size of one.
    ASSERT_EQ(got.size(), want.size()) << report.out;
    for (std::size_t j = 0; j < want.size(); ++j) {
      // A reference of 0 would make the tolerance 0 as well, and a report of zeros would then
      // pass.
      EXPECT_GT(want[j], 0) << "input " << j;
      // The tolerance is relative: for a reference of 0.02 the report may differ by 2e-11.
      EXPECT_NEAR(got[j], want[j], 1e-9 * std::abs(want[j])) << "input " << j;
    }
  }
  // Without this count an empty or shortened list of cases would pass with few comparisons or
  // none.
  EXPECT_EQ(count, 11);
}

TEST_F(ImportTorch, WritesActivationsAndScales) {
  const std::string cwd = dir_->path().string();
  // With no output file the description goes to standard output and the progress lines to standard
  // error, so the two can be checked apart.
  ToolRun run = run_import({"standardised.onnx"}, cwd);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  units    = 3, 4, 2;\n"
                         "  activations = tanh, identity;\n"
                         "  scales   = [1, 0.5],\n"
                         "             [-2, 4],\n"
                         "             [0.5, 0.25];\n"),
            std::string::npos)
      << run.out;
  std::string progress = harness::after_banner(run.err);
  // The check stops at "done [" because a varying time follows. The 26 weights are those of the
  // layers 3, 4, 2 with biases: 4 * (3 + 1) + 2 * (4 + 1). The 9 units further down are 3 + 4 + 2.
  EXPECT_EQ(progress.rfind("reading standardised.onnx ... [3 layer(s), 26 "
                           "weight(s)] done [",
                           0),
            0u)
      << progress;
  EXPECT_NE(progress.find("\nwriting <stdout> ... [9 unit(s)] done ["),
            std::string::npos)
      << progress;
  // An all-logistic model is written without an activations section.
  run = run_import({"sigmoid.onnx"}, cwd);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("activations"), std::string::npos) << run.out;
}

TEST_F(ImportTorch, DomainsComeFirstAndMustFit) {
  const std::string cwd = dir_->path().string();
  // softmax.onnx: 4 inputs, 3 outputs.
  dir_->write("fit.dom",
              "dom(a) = R;\ndom(b) = {x, y, z};\ndom(c) = {p, q, r} : out;");
  dir_->write("wide.dom",
              "dom(a) = R;\ndom(b) = {x, y};\n"
              "dom(c) = {p, q, r} : out;\n");
  dir_->write("narrow.dom",
              "dom(a) = R;\ndom(b) = {x, y, z};\ndom(c) = {p, q};\n");
  // The second description lacks its closing brace, so this file fails in the parser, before any
  // units can be compared.
  dir_->write("broken.dom", "dom(a) = R;\ndom(b) = {x, y, z;\n");
  dir_->write("fit.tab", "a b c\n0.5 x p\n-1 z r\n2 y q\n");

  ToolRun run = run_import({"--domains=fit.dom", "softmax.onnx", "s.mlp"}, cwd);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string written = dir_->read("s.mlp");
  // rfind with position 0 can match at the start alone, so this asks whether the text begins with
  // the descriptions. fit.dom has no line break at its end, yet the network must start on a new
  // line.
  EXPECT_EQ(written.rfind("dom(a) = R;\ndom(b) = {x, y, z};\n"
                          "dom(c) = {p, q, r} : out;\nmlp = {\n",
                          0),
            0u)
      << written;
  harness::RunOptions options;
  options.cwd = cwd;
  // The written file must also be readable by nsens itself, together with a table that uses the
  // attribute names and values.
  ToolRun report = harness::run_nsens({"s.mlp", "fit.tab"}, options);
  EXPECT_EQ(report.status, 0) << report.err;
  // The first row starts with the attribute's name and not with an index, so nsens did take up the
  // descriptions.
  EXPECT_EQ(report.out.rfind("input sensitivity\na ", 0), 0u) << report.out;

  struct Case {
    std::string domains;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"wide.dom", 32,
       "\nnsens-import: wide.dom: the domain descriptions need 2 input units "
       "(a 1, b 1), the model has 4\n"},
      {"narrow.dom", 32,
       "\nnsens-import: narrow.dom: the domain descriptions need 1 output "
       "unit (c 1), the model has 3\n"},
      {"broken.dom", 9, "\nnsens-import: parse error(s) on file broken.dom\n"},
      {"none.dom", 2,
       "\nnsens-import: cannot open file none.dom\n"
       "nsens-import: note: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domains);
    ToolRun failed =
        run_import({"--domains", c.domains, "softmax.onnx", "f.mlp"}, cwd);
    EXPECT_EQ(failed.status, c.status) << failed.err;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
    // A refused run must not leave an output file. The name f.mlp is used by the failing runs
    // alone, so a file found here would come from one of them.
    EXPECT_FALSE(dir_->exists("f.mlp"));
  }
}

// The committed models that are refused, each with its whole message.
TEST(ImportRefused, NamesTheNodeAndOperator) {
  REQUIRE_IMPORTER();
  // The message starts with the bare model name, exactly as in `model`, because the loop replaces
  // that many characters with the full path.
  struct Case {
    const char* model;
    int status;
    const char* message;
    const char* option = nullptr;
  };
  // Status 30 is for input that cannot be read as a model at all, such as the Python script; 31 is
  // for a readable model whose graph or requested output is not accepted. two_outputs.onnx appears
  // three times: without a choice, with an output that depends on an unsuitable node, and with a
  // name that does not exist.
  const Case cases[] = {
      {"conv.onnx", 31,
       "conv.onnx: node 'conv1' (Conv): not a fully connected layer or "
       "activation"},
      {"residual.onnx", 31,
       "residual.onnx: node 'skip' (Add): joins two computed tensors; only a "
       "chain of layers is read"},
      {"input_weight.onnx", 31,
       "input_weight.onnx: node 'dense' (Gemm): weight 'W' is not a "
       "constant"},
      {"truncated.onnx", 30,
       "truncated.onnx: not an ONNX model (or a truncated or corrupt one)"},
      {"make_refused.py", 30,
       "make_refused.py: not an ONNX model (or a truncated or corrupt one)"},
      {"two_outputs.onnx", 31,
       "two_outputs.onnx: the model has 2 outputs ('label', 'p'); choose one "
       "with --output"},
      {"two_outputs.onnx", 31,
       "two_outputs.onnx: node 'argmax' (ArgMax): not a fully connected "
       "layer or activation",
       "--output=label"},
      {"two_outputs.onnx", 31, "two_outputs.onnx: no output 'q'", "--output=q"},
      {"act_after_act.onnx", 31,
       "act_after_act.onnx: node 'tanh' (Tanh): does not follow a fully "
       "connected layer"},
      {"softmax_axis.onnx", 31,
       "softmax_axis.onnx: node 'soft' (Softmax): softmax over axis 0; only "
       "over the last one"},
      {"softmax_hidden.onnx", 31,
       "softmax_hidden.onnx: node 'soft' (Softmax): softmax only on the "
       "output layer"},
      {"norm_between.onnx", 31,
       "norm_between.onnx: node 'scale' (Mul): normalisation between layers "
       "is not read"},
      {"divide_by_x.onnx", 31,
       "divide_by_x.onnx: node 'inverse' (Div): divides by the features; not "
       "an affine normalisation"},
      {"reshape_rows.onnx", 31,
       "reshape_rows.onnx: node 'one_row' (Reshape): changes the shape"},
      {"wrong_width.onnx", 31,
       "wrong_width.onnx: node 'fc' (MatMul): weight of shape [3, 1] does not "
       "fit 2 features"},
  };
  // One folder serves all cases, since none of them may create out.mlp; a file left by one would
  // also fail those after it.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<std::string> args{fixture(c.model), "out.mlp"};
    if (c.option) args.insert(args.begin(), c.option);
    ToolRun run = run_import(args, dir.path());
    EXPECT_EQ(run.status, c.status);
    std::string shown = fixture(c.model);
    std::string message = c.message;
    // The tool names the file as it was given on the command line, so "conv.onnx: node ..."
    // becomes the fixture's path followed by ": node ...".
    message.replace(0, std::string(c.model).size(), shown);
    EXPECT_EQ(harness::after_banner(run.err),
              "reading " + shown + " ... \nnsens-import: " + message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(dir.exists("out.mlp"));
    // With --quiet the banner, the progress line and the line break that ended it are gone; the
    // error message and the status stay the same.
    args.insert(args.begin(), "--quiet");
    ToolRun quiet = run_import(args, dir.path());
    EXPECT_EQ(quiet.status, c.status);
    EXPECT_EQ(quiet.err, "nsens-import: " + message + "\n");
  }
}

// Every form of a layer and of a no-op, and a normalisation with the
// constant first, in the description that they make.
TEST(ImportForms, WrittenAsTheNetworkTheyCompute) {
  REQUIRE_IMPORTER();
  TempDir dir;
  // With --quiet and no output file, standard error must be empty and standard output must hold
  // the description and nothing else.
  ToolRun run = run_import({"--quiet", fixture("forms.onnx")}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "mlp = {\n"
            "  units    = 2, 2, 1;\n"
            "  activations = relu, identity;\n"
            "  scales   = [1, -0.25],\n"
            "             [1, -0.25];\n"
            "  weights  = {{ +1, +3, +0.5 },\n"
            "              { +2, +4, -0.5 }},\n"
            "             {{ +3, -4, +1.5 }};\n"
            "  ranges   = [0, 1];\n"
            "};\n");
  // The same from standard input to standard output.
  harness::RunOptions piped;
  // The harness is called directly here because run_import cannot redirect standard input. Each
  // "-" stands for a standard stream, the first for input and the second for output.
  piped.cwd = dir.path().string();
  piped.stdin_file = fixture("forms.onnx");
  ToolRun streamed = harness::run_program(kImportExe, "nsens-import",
                                          {"--quiet", "-", "-"}, piped);
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  // Equal output also means that the description does not depend on the file name, which is
  // unknown when reading from standard input.
  EXPECT_EQ(streamed.out, run.out);
}

// A model of two outputs is read along the one that --output names, and the
// nodes that only the other needs are left out.
TEST(ImportRefused, OutputChoosesAmongSeveral) {
  REQUIRE_IMPORTER();
  TempDir dir;
  // The table of refused models shows this same file rejected without the option and with the
  // output 'label'. Here the option's value is a separate argument.
  ToolRun run =
      run_import({"--output", "p", fixture("two_outputs.onnx")}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("mlp = {\n  units    = 3, 2;\n", 0), 0u) << run.out;
}

TEST(ImportCommandLine, UsageOptionsAndFiles) {
  REQUIRE_IMPORTER();
  TempDir dir;
  const std::string cwd = dir.path().string();
  // A run without arguments prints the usage to standard output and counts as a success, not as a
  // wrong number of arguments.
  ToolRun run = run_import({}, cwd);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: nsens-import [options] model.onnx "
                          "[outfile]\n",
                          0),
            0u);
  ToolRun help = run_import({"--help"}, cwd);
  EXPECT_EQ(help.status, 0);
  // The usage text, then one line per long option.
  EXPECT_EQ(help.out.rfind(run.out, 0), 0u);
  // The option column has a fixed width, so the blanks before the description are part of what is
  // checked.
  EXPECT_NE(help.out.find("\n--domains=FILE          domain descriptions"),
            std::string::npos)
      << help.out;
  ToolRun version = run_import({"--version"}, cwd);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("nsens-import ", 0), 0u);
  // The version request prints no banner, unlike the failing runs below.
  EXPECT_EQ(version.err, "");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // m.onnx and a.onnx do not exist, so statuses 6, 7 and 8 instead of 2 show that the command line
  // is checked before a file is opened. After "--" even "--domains" is a file name. In the case
  // with no/such/dir the model is valid and it is the output that cannot be opened. The last case
  // asks for both the descriptions and the model from standard input, which can supply just one.
  const std::vector<Case> cases = {
      {{"--frobnicate=1", "m.onnx"}, 6, "unknown option --frobnicate"},
      {{"--quiet=yes", "m.onnx"}, 6, "option --quiet takes no value"},
      {{"-x", "m.onnx"}, 6, "unknown option -x"},
      {{"m.onnx", "--domains"}, 7, "missing option argument"},
      {{"a.onnx", "b", "c"}, 8, "wrong number of arguments"},
      {{"missing.onnx"},
       2,
       "cannot open file missing.onnx\n"
       "nsens-import: note: No such file or directory"},
      {{"--", "--domains"},
       2,
       "cannot open file --domains\n"
       "nsens-import: note: No such file or directory"},
      {{fixture("forms.onnx"), "no/such/dir/f.mlp"},
       2,
       "cannot open file no/such/dir/f.mlp\n"
       "nsens-import: note: No such file or directory"},
      {{"--domains=-", "-"}, 5, "double assignment of standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ToolRun failed = run_import(c.args, cwd);
    // The banner comes first even when the command line itself is at fault. The version number
    // after it is left out of the comparison.
    EXPECT_EQ(failed.err.rfind("nsens-import - ONNX model to network "
                               "description\nversion ",
                               0),
              0u);
    EXPECT_EQ(failed.status, c.status);
    // The line breaks around the message make it match whole lines, so extra text after it would
    // fail.
    EXPECT_NE(failed.err.find("\nnsens-import: " + c.message + "\n"),
              std::string::npos)
        << failed.err;
  }
}

}  // namespace
