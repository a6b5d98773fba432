// Benchmark driver: one pass of the tool over a table, by a method chosen
// on the command line, so that the methods can be timed against each other
// in one binary.
//
//   nsens_bench METHOD [tool options] mlpfile [-d|-h hdrfile] tabfile [outfile]
//
// METHOD is one of
//   tool   the tool's own run (tool_main), messages and report as the tool's
//   loop   the tool's run with the per-input loop: mlp_exec, then mlp_sens
//          for every input
//   block  the tool's run with the block sensitivity path at any precision
//   exec   reading, coding and the forward run, without sensitivities
//   read   reading and converting the table with the tool's reader (in
//          attribute mode: reading the tuples and coding them) only
// exec and read read the network file (pattern or attribute mode) and set up
// the reader as the tool does; they write no progress lines, only the
// pattern count and a checksum of what they computed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "data/attmap.h"
#include "data/attset.h"
#include "data/attset_desc.h"
#include "data/attset_read.h"
#include "io/freeptr.h"
#include "io/scanner.h"
#include "io/tabread.h"
#include "io/vecread.h"
#include "net/mlp.h"
#include "tool/options.h"
#include "tool/run.h"

namespace {

// The unit value of a nominal attribute's value that is present, as the
// tool codes it.
constexpr double kActiveValue = 1.0;

enum class Method { kTool, kLoop, kBlock, kExec, kRead };

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "nsens_bench: %s\n", what.c_str());
  std::exit(1);
}

using Doubles = FreePtr<double[]>;

Doubles doubles(std::size_t n) {
  Doubles d(static_cast<double*>(std::calloc(n > 0 ? n : 1, sizeof(double))));
  if (!d) fail("not enough memory");
  return d;
}

// The network and, in attribute mode, the attribute map (on its set) that
// codes a tuple into the network's inputs.
struct Model {
  MlpPtr mlp;
  AttSetPtr set;  // null in pattern mode
  AttMapPtr map;  // null in pattern mode; released before the set
};

// The network file read as the tool reads it: domain descriptions, target,
// map and network in attribute mode, the network alone in pattern mode.
Model read_model(const char* name) {
  ScannerPtr scan(scn_create());
  if (!scan) fail("not enough memory");
  if (scn_open(scan.get(), nullptr, name) != 0)
    fail(std::string("cannot open file ") + name);
  Model m;
  int token = scn_first(scan.get());
  std::string_view text = scan->token_text;
  int inputs = 0, outputs = 0;
  if (token != TOKEN_ID || text == "dom" || text == "domain") {
    m.set.reset(as_create("domains", att_delete));
    AttributeSet* set = m.set.get();
    if (!set) fail("not enough memory");
    if (as_parse(set, scan.get(), ATT_ALL_TYPES, AS_PARSE_REQUIRED) != 0)
      fail(std::string("parse error(s) on file ") + name);
    int t = as_target(set, nullptr, AS_TARGET_OUT);
    const int count = set->count;
    int target = t < 0 ? 0 : t < count ? t : count - 1;
    m.map.reset(am_create(set, AM_ALL, kActiveValue));
    if (!m.map) fail("not enough memory");
    am_target(m.map.get(), target);
    inputs = m.map->input_count;
    outputs = m.map->output_count;
  }
  m.mlp.reset(mlp_parse(scan.get(), inputs, outputs, MLP_ENCLOSED));
  if (!m.mlp || !scn_eof(scan.get(), 1))
    fail(std::string("parse error(s) on file ") + name);
  mlp_setup(m.mlp.get());
  return m;
}

// The patterns of the table, one after the other: the records of a pattern
// table, or the coded tuples of an attribute table.
class Source {
 public:
  Source(const Model& model, const Options& o) : model_(model) {
    reader_.reset(trd_create());
    if (!reader_) fail("not enough memory");
    trd_allchs(reader_.get(), o.record_seps, o.field_seps, o.blanks,
               kTrdNoChars, o.comments);
    if (model.map) {
      open_attribute_table(o);
    } else {
      open_pattern_table(o);
    }
  }

  // Doubles per pattern; the first input_count are the network's inputs.
  int size() const { return size_; }

  // Reads the next pattern into row (size() doubles): 0, or 1 at the end.
  int next(double* row) {
    int r;
    if (first_) {
      std::copy(first_.get(), first_.get() + size_, row);
      first_.reset();
      r = 0;
    } else if (model_.map) {
      r = as_read(model_.map->set, reader_.get(), HEADER_NONE);
      if (r == 0) am_exec(model_.map.get(), AM_INPUTS, row);
    } else {
      r = vec_read(row, size_, reader_.get());
    }
    if (r < 0)
      fail(std::string(reader_->file_name) + ": record " +
           std::to_string(reader_->record) + ", code " + std::to_string(r));
    return r;
  }

 private:
  void open(const char* name) {
    if (trd_open(reader_.get(), nullptr, name) != 0)
      fail(std::string("cannot open file ") + reader_->file_name);
  }

  void open_pattern_table(const Options& o) {
    open(o.table_file);
    double* raw = nullptr;
    size_ = -1;
    int r = vec_readx(&raw, &size_, reader_.get());
    if (r != 0) fail("no pattern read, code " + std::to_string(r));
    first_.reset(raw);
    const Mlp* mlp = model_.mlp.get();
    if (size_ != mlp->input_count &&
        size_ != mlp->input_count + mlp->output_count)
      fail("invalid pattern size " + std::to_string(size_));
  }

  void open_attribute_table(const Options& o) {
    AttributeSet* set = model_.map->set;
    int mode = o.header_mode;
    if (o.header_file) {
      open(o.header_file);
      if (as_read(set, reader_.get(), HEADER_IN_TABLE) < 0)
        fail(as_errmsg(set, nullptr, 0));
      trd_close(reader_.get());
      mode = HEADER_NONE;
    }
    open(o.table_file);
    int r = as_read(set, reader_.get(), mode);
    if (r < 0) fail(as_errmsg(set, nullptr, 0));
    size_ = model_.map->input_count;
    if (mode == HEADER_IN_TABLE) return;  // the first tuple comes by next()
    // The header record was a tuple (default header) or none was read.
    if (r == 0) {
      first_ = doubles(static_cast<std::size_t>(size_));
      am_exec(model_.map.get(), AM_INPUTS, first_.get());
    }
  }

  const Model& model_;
  ReaderPtr reader_;
  int size_ = 0;
  Doubles first_;  // a pattern read ahead, handed out by the next next()
};

struct Totals {
  int patterns = 0;  // patterns processed
  double check = 0;  // sum of what was computed
};

// The tool's table pass with the per-pattern work of the method.
Totals run_pass(Method method, Source& source, Mlp* mlp) {
  Totals t;
  const int size = source.size();
  Doubles row = doubles(static_cast<std::size_t>(size));
  while (source.next(row.get()) == 0) {
    if (method == Method::kExec) {
      mlp_exec(mlp, row.get(), nullptr);
      for (int i = 0; i < mlp->output_count; ++i) t.check += mlp->outputs[i];
    } else {
      for (int j = 0; j < size; ++j) t.check += row.get()[j];
    }
    ++t.patterns;
  }
  return t;
}

int drive(Method method, int argc, char** argv) {
  Options options;
  if (opt_parse(argc, argv, options).code != 0) fail("invalid command line");
  Model model = read_model(options.network_file);
  Source source(model, options);
  Totals t = run_pass(method, source, model.mlp.get());
  std::FILE* out =
      options.output_file ? std::fopen(options.output_file, "w") : stdout;
  if (!out) fail(std::string("cannot open file ") + options.output_file);
  std::fprintf(out, "%d pattern(s), checksum %.17g\n", t.patterns, t.check);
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
                  {"block", Method::kBlock},
                  {"exec", Method::kExec},
                  {"read", Method::kRead}};
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: nsens_bench tool|loop|block|exec|read [options] "
                 "mlpfile [-d|-h hdrfile] tabfile [outfile]\n");
    return 2;
  }
  for (const auto& m : kMethods) {
    if (std::string_view(argv[1]) != m.name) continue;
    // The method's word stands where the tool expects its program name.
    switch (m.method) {
      case Method::kTool:
        return tool_main(argc - 1, argv + 1);
      case Method::kLoop:
        return tool_main_path(argc - 1, argv + 1, SENS_PATH_LOOP);
      case Method::kBlock:
        return tool_main_path(argc - 1, argv + 1, SENS_PATH_BLOCK);
      default:
        return drive(m.method, argc - 1, argv + 1);
    }
  }
  fail(std::string("unknown method ") + argv[1]);
}
