// Benchmark driver: one pass of the tool over a pattern table, by a method
// chosen on the command line, so that the methods can be timed against each
// other in one binary.
//
//   nsens_bench METHOD [tool options] mlpfile tabfile [outfile]
//
// METHOD is one of
//   tool  the tool's own run (tool_main), messages and report as the tool's
//   loop  the per-input loop: mlp_exec, then mlp_sens for every input
//   exec  reading, converting and the forward run, without sensitivities
//   read  reading and converting the table with the tool's reader only
// The other methods read the network and set up the reader as the tool does
// and write no progress lines; loop writes the tool's report, exec and read
// write the pattern count and a checksum of what they computed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "io/scanner.h"
#include "io/tabread.h"
#include "io/vecread.h"
#include "net/mlp.h"
#include "tool/options.h"
#include "tool/run.h"

namespace {

enum class Method { kTool, kLoop, kExec, kRead };

struct Pass {
  Method method;        // what is computed per pattern
  int flags;            // sensitivity flags of the command line
  Mlp* mlp;             // the network, set up
  TableReader* reader;  // opened on the table
  double* sens;         // per-input sums (loop)
  double check;         // sum of what exec and read computed
  int patterns;         // patterns read
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nsens_bench: %s\n", what.c_str());
  std::exit(1);
}

struct MlpDeleter {
  void operator()(Mlp* mlp) const { mlp_delete(mlp); }
};
struct ReaderDeleter {
  void operator()(TableReader* reader) const { trd_delete(reader, 1); }
};
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// The network file read as in pattern mode; attribute mode is not driven.
std::unique_ptr<Mlp, MlpDeleter> read_network(const char* name) {
  std::unique_ptr<Scanner, decltype([](Scanner* s) { scn_delete(s, 1); })> scan(
      scn_create());
  if (!scan) fail("not enough memory");
  if (scn_open(scan.get(), nullptr, name) != 0)
    fail(std::string("cannot open file ") + name);
  if (scn_first(scan.get()) != TOKEN_ID ||
      std::string_view(scan->token_text) == "dom" ||
      std::string_view(scan->token_text) == "domain")
    fail(std::string(name) + " is no pattern-mode network file");
  std::unique_ptr<Mlp, MlpDeleter> mlp(mlp_parse(scan.get(), 0, 0, 1));
  if (!mlp || !scn_eof(scan.get(), 1))
    fail(std::string("parse error(s) on file ") + name);
  mlp_setup(mlp.get());
  return mlp;
}

// The tool's table pass with the per-pattern work of the method.
void run_pass(Pass& p) {
  double* raw = nullptr;
  int size = -1;
  int result = vec_readx(&raw, &size, p.reader);
  if (result != 0) fail("no pattern read, code " + std::to_string(result));
  std::unique_ptr<double[], FreeDeleter> buffer(raw);
  const Mlp* mlp = p.mlp;
  if (size != mlp->input_count && size != mlp->input_count + mlp->output_count)
    fail("invalid pattern size " + std::to_string(size));
  const int inputs = mlp->input_count;
  while (result == 0) {
    switch (p.method) {
      case Method::kLoop:
        mlp_exec(p.mlp, buffer.get(), nullptr);
        for (int j = 0; j < inputs; ++j)
          p.sens[j] += mlp_sens(p.mlp, j, p.flags);
        break;
      case Method::kExec:
        mlp_exec(p.mlp, buffer.get(), nullptr);
        for (int i = 0; i < mlp->output_count; ++i) p.check += mlp->outputs[i];
        break;
      default:
        for (int j = 0; j < size; ++j) p.check += buffer[j];
    }
    ++p.patterns;
    result = vec_read(buffer.get(), size, p.reader);
  }
  if (result < 0)
    fail(std::string(p.reader->file_name) + ": record " +
         std::to_string(p.reader->record) + ", code " + std::to_string(result));
}

int drive(Method method, int argc, char** argv) {
  Options options;
  int bad_letter = 0;
  const char* bad_value = nullptr;
  if (opt_parse(argc, argv, options, &bad_letter, &bad_value) != 0)
    fail("invalid command line");
  auto mlp = read_network(options.network_file);
  std::unique_ptr<TableReader, ReaderDeleter> reader(trd_create());
  if (!reader) fail("not enough memory");
  trd_allchs(reader.get(), options.record_seps, options.field_seps,
             options.blanks, "", options.comments);
  if (trd_open(reader.get(), nullptr, options.table_file) != 0)
    fail(std::string("cannot open file ") + reader->file_name);
  const std::size_t inputs = static_cast<std::size_t>(mlp->input_count);
  std::unique_ptr<double[], FreeDeleter> sens(
      static_cast<double*>(std::calloc(inputs + 1, sizeof(double))));
  if (!sens) fail("not enough memory");

  Pass pass{method, options.flags, mlp.get(), reader.get(), sens.get(), 0, 0};
  run_pass(pass);

  std::FILE* out =
      options.output_file ? std::fopen(options.output_file, "w") : stdout;
  if (!out) fail(std::string("cannot open file ") + options.output_file);
  if (method == Method::kLoop) {
    double factor = 1.0;
    if (options.normalise && pass.patterns > 0) factor = 1.0 / pass.patterns;
    std::fputs("input sensitivity\n", out);
    for (std::size_t j = 0; j < inputs; ++j)
      std::fprintf(out, "%2zu %.*g\n", j, options.digits, factor * sens[j]);
  } else {
    std::fprintf(out, "%d pattern(s), checksum %.17g\n", pass.patterns,
                 pass.check);
  }
  if (std::ferror(out) || (out == stdout ? std::fflush(out) : std::fclose(out)))
    fail("write error");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    Method method;
  } kMethods[] = {{"tool", Method::kTool},
                  {"loop", Method::kLoop},
                  {"exec", Method::kExec},
                  {"read", Method::kRead}};
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: nsens_bench tool|loop|exec|read [options] mlpfile "
                 "tabfile [outfile]\n");
    return 2;
  }
  for (const auto& m : kMethods) {
    if (std::strcmp(argv[1], m.name) != 0) continue;
    // The method's word stands where the tool expects its program name.
    if (m.method == Method::kTool) return tool_main(argc - 1, argv + 1);
    return drive(m.method, argc - 1, argv + 1);
  }
  fail(std::string("unknown method ") + argv[1]);
}
