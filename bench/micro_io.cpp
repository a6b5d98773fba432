// Micro-benchmarks of table reading: splitting a table into fields
// (trd_read), converting fields to numbers (strtod, nc_strtod, the attribute
// conversions) and reading whole patterns (vec_read). Fields are spelled as
// data tables spell them: six significant digits, seventeen, or integers.
// Description texts: the scanner's tokens (scn_next) of a network's weights
// and of domain descriptions with strings, escapes and comments. CSV record
// starts (CsvCuts::scan) and a range's transition function (CsvCuts::ends)
// over a comma table without quotes, with every third field quoted, and
// with quoted fields holding newlines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/attset.h"
#include "io/csvcut.h"
#include "io/numconv.h"
#include "io/scanner.h"
#include "io/tabread.h"
#include "io/vecread.h"

namespace {

constexpr int kColumns = 32;
constexpr int kRows = 20000;

// Field spellings of the benchmark's argument: 0 "%.6g", 1 "%.17g",
// 2 integers, of normal deviates over several magnitudes.
std::vector<std::string> spellings(int kind, std::size_t count) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  std::vector<std::string> out;
  out.reserve(count);
  static const double scales[] = {0.01, 1, 30, 1000};
  for (std::size_t i = 0; i < count; ++i) {
    double x = normal(rng) * scales[i % 4];
    char buf[40];
    switch (kind) {
      case 0:
        std::snprintf(buf, sizeof buf, "%.6g", x);
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "%.17g", x);
        break;
      default:
        std::snprintf(buf, sizeof buf, "%ld", std::lround(x * 100));
    }
    out.push_back(buf);
  }
  return out;
}

// A table of kRows records of kColumns blank-separated fields.
std::string table_text(int kind) {
  std::vector<std::string> fields =
      spellings(kind, static_cast<std::size_t>(kRows) * kColumns);
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    text += fields[i];
    text += (i + 1) % kColumns == 0 ? '\n' : ' ';
  }
  return text;
}

// A reader on a memory stream over `text`, opened afresh.
ReaderPtr open_on(std::string& text) {
  std::FILE* f = fmemopen(text.data(), text.size(), "r");
  ReaderPtr trd(trd_create());
  if (!f || !trd || trd_open(trd.get(), f, "bench") != 0) std::abort();
  trd_allchs(trd.get(), nullptr, nullptr, nullptr, kTrdNoChars, nullptr);
  return trd;
}

void BM_TrdRead(benchmark::State& state) {
  std::string text = table_text(static_cast<int>(state.range(0)));
  std::size_t fields = 0;
  for (auto _ : state) {
    ReaderPtr trd = open_on(text);
    while (trd_read(trd.get()) >= 0) ++fields;
    benchmark::DoNotOptimize(trd->field_length);
  }
  state.SetItemsProcessed(static_cast<int64_t>(fields));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TrdRead)->Arg(0)->Arg(1)->Arg(2);

void BM_VecRead(benchmark::State& state) {
  std::string text = table_text(static_cast<int>(state.range(0)));
  std::vector<double> pattern(kColumns);
  for (auto _ : state) {
    ReaderPtr trd = open_on(text);
    while (vec_read(pattern.data(), kColumns, trd.get()) == 0)
      benchmark::DoNotOptimize(pattern.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_VecRead)->Arg(0)->Arg(1)->Arg(2);

// The table of six-digit fields with commas: 0 no quotes, 1 every third
// field in quotes, 2 every third field in quotes holding a newline.
std::string csv_text(int quoting) {
  std::string text = table_text(0);
  std::string out;
  int field = 0;
  bool start = true;
  for (char c : text) {
    if (start && quoting > 0 && field % 3 == 0) out += '"';
    start = false;
    if (c != ' ' && c != '\n') {
      out += c;
      continue;
    }
    if (quoting > 0 && field % 3 == 0) out += quoting == 2 ? "\n\"" : "\"";
    out += c == ' ' ? ',' : '\n';
    ++field;
    start = true;
  }
  return out;
}

// The CSV cuts of the tool's --csv classes.
CsvCuts tool_csv_cuts() {
  ReaderPtr csv(trd_create());
  if (!csv) std::abort();
  trd_allchs(csv.get(), "\\n", ",", " \\t\\r", kTrdNoChars, nullptr);
  return CsvCuts(csv->classes);
}

void BM_CsvCuts(benchmark::State& state) {
  const std::string text = csv_text(static_cast<int>(state.range(0)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  CsvCuts cuts = tool_csv_cuts();
  for (auto _ : state) {
    cuts.restart();
    for (std::size_t at = 0; at < text.size(); at += 262144)
      benchmark::DoNotOptimize(
          cuts.scan(bytes, at, std::min(text.size(), at + 262144)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CsvCuts)->Arg(0)->Arg(1)->Arg(2);

// A range's transition function over every starting state (CsvCuts::ends),
// in ranges of 64 KiB as a worker computes them.
void BM_CsvEnds(benchmark::State& state) {
  const std::string text = csv_text(static_cast<int>(state.range(0)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const CsvCuts cuts = tool_csv_cuts();
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += 65536)
      benchmark::DoNotOptimize(
          cuts.ends(bytes, at, std::min(text.size(), at + 65536)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CsvEnds)->Arg(0)->Arg(1)->Arg(2);

// One pass over the spellings per iteration with `convert`.
template <typename Convert>
void convert_all(benchmark::State& state, Convert convert) {
  const std::vector<std::string> fields =
      spellings(static_cast<int>(state.range(0)), 4096);
  for (auto _ : state) {
    for (const std::string& f : fields) benchmark::DoNotOptimize(convert(f));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(fields.size()));
}

void BM_Strtod(benchmark::State& state) {
  convert_all(state, [](const std::string& f) {
    char* end;
    double v = std::strtod(f.c_str(), &end);
    return *end == '\0' ? v : 0.0;
  });
}
BENCHMARK(BM_Strtod)->Arg(0)->Arg(1)->Arg(2);

void BM_NcStrtod(benchmark::State& state) {
  convert_all(state, [](const std::string& f) {
    double v;
    return nc_strtod(f.c_str(), f.size(), &v) ? v : 0.0;
  });
}
BENCHMARK(BM_NcStrtod)->Arg(0)->Arg(1)->Arg(2);

void BM_AsuStr2flt(benchmark::State& state) {
  convert_all(state,
              [](const std::string& f) { return asu_str2flt(f.c_str()); });
}
BENCHMARK(BM_AsuStr2flt)->Arg(0)->Arg(1)->Arg(2);

void BM_AsuStr2int(benchmark::State& state) {
  convert_all(state,
              [](const std::string& f) { return asu_str2int(f.c_str()); });
}
BENCHMARK(BM_AsuStr2int)->Arg(2);

// Description texts of the scanner benchmark's argument: 0 a network's
// weights (numbers of 17 digits between commas and brackets), 1 domain
// descriptions (names, quoted values with escapes, line and nested block
// comments).
std::string description_text(int kind) {
  std::string text;
  if (kind == 0) {
    const std::vector<std::string> numbers = spellings(1, 200000);
    text = "mlp = {\n  units = 32, 64, 32, 4;\n  weights =\n";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      text += i % 33 == 0 ? "  {" : ", ";
      text += numbers[i];
      if (i % 33 == 32) text += "},\n";
    }
    text += "};\n};\n";
    return text;
  }
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    text += "// attribute " + n + "\n";
    text += "dom(colour_" + n + ") = {red, green, \"dark\\tblue\", ";
    text += "'x\\x41\\101', -7, 3.25e-2} /* a /* nested */ note */ : out;\n";
  }
  return text;
}

void BM_ScnNext(benchmark::State& state) {
  std::string text = description_text(static_cast<int>(state.range(0)));
  std::size_t tokens = 0;
  for (auto _ : state) {
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    ScannerPtr scan(scn_create());
    if (!f || !scan || scn_open(scan.get(), f, "bench") != 0) std::abort();
    while (scn_next(scan.get()) != TOKEN_EOF) ++tokens;
    benchmark::DoNotOptimize(scan->token_length);
  }
  state.SetItemsProcessed(static_cast<int64_t>(tokens));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScnNext)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
