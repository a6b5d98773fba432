// The road of a run: the command line is examined, then the network file is
// read and decides the mode, the table is processed and the report written.
// Every failure leaves through error(), which unwinds to tool_main.
#include "tool/run.h"

#include <cstdio>
#include <string>

#include "tool/errexit.h"
#include "tool/options.h"

namespace {

void examine_arguments(int argc, char** argv, Options& options) {
  int bad_letter = 0;
  const char* bad_value = nullptr;
  int code = opt_parse(argc, argv, options, &bad_letter, &bad_value);
  if (code == ERR_UNKNOWN_OPTION) error(code, bad_letter);
  if (code > 0) {
    std::string text = "invalid number of significant digits '";
    text += bad_value;
    text += "'";
    error(code, text.c_str());
  }
  if (code < 0) error(code);
}

void run(int argc, char** argv) {
  prgname = argv[0];
  if (argc <= 1) {
    print_usage(stdout, argv[0]);
    return;
  }
  std::fprintf(stderr, "%s - %s\n", argv[0], kDescription);
  print_version(stderr);
  Options options;
  examine_arguments(argc, argv, options);
  std::fputc('\n', stderr);
}

}  // namespace

int tool_main(int argc, char** argv) {
  try {
    run(argc, argv);
  } catch (const RunExit& exit) {
    return exit.status;
  }
  return 0;
}
