// Mean input sensitivities of a network over a table of patterns, written
// as nsens writes its report: sensitivity NETWORK TABLE
#include <nsens/nsens.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s network table\n", argv[0]);
    return 2;
  }
  MlpPtr mlp = mlp_load(argv[1]);  // read and set up; null on failure
  ReaderPtr table(trd_create());
  if (!mlp || !table || trd_open(table.get(), nullptr, argv[2]) != 0) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  // The first record decides the size: the inputs, maybe the targets.
  double* first = nullptr;
  int size = -1;
  int result = vec_readx(&first, &size, table.get());
  FreePtr<double[]> pattern(first);
  const int inputs = mlp->input_count;
  if (result != 0 || size < inputs) {
    std::fprintf(stderr, "%s: no pattern of %d inputs\n", argv[2], inputs);
    return 1;
  }
  std::vector<double> sums(static_cast<std::size_t>(inputs), 0.0);
  int count = 0;
  for (; result == 0; result = vec_read(pattern.get(), size, table.get())) {
    mlp_exec(mlp.get(), pattern.get(), nullptr);
    for (int j = 0; j < inputs; ++j)  // flags 0: the largest over outputs
      sums[static_cast<std::size_t>(j)] += mlp_sens(mlp.get(), j, 0);
    ++count;
  }
  if (result < 0) {
    std::fprintf(stderr, "%s: bad record %zu\n", argv[2], table->record);
    return 1;
  }
  std::printf("input sensitivity\n");
  for (int j = 0; j < inputs; ++j)
    std::printf("%2d %g\n", j, sums[static_cast<std::size_t>(j)] / count);
  return 0;
}
