// The scanner lives for the one call; the network is handed out only when
// the description parsed and nothing but the end of the file follows it.
#include "net/mlp_load.h"

#include "io/errors.h"
#include "io/scanner.h"

MlpPtr mlp_load(const char* file_name, int* code) {
  int ignored = 0;
  int& result = code ? *code : ignored;
  ScannerPtr scan(scn_create());
  if (!scan) {
    result = ERR_NO_MEMORY;
    return nullptr;
  }
  if (scn_open(scan.get(), nullptr, file_name) != 0) {
    result = ERR_FILE_OPEN;
    return nullptr;
  }
  scn_first(scan.get());
  MlpPtr mlp(mlp_parse(scan.get(), MLP_ANY_SIZE, MLP_ANY_SIZE, MLP_ENCLOSED));
  if (!mlp || !scn_eof(scan.get(), 1)) {
    result = 1;
    return nullptr;
  }
  mlp_setup(mlp.get());
  result = 0;
  return mlp;
}
