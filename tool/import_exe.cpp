// The nsens-import executable: descriptors 0 to 2 held open, then the whole
// run is import_main's, and its status is the process's exit status.
#include "tool/import_main.h"
#include "tool/startup.h"

int main(int argc, char** argv) {
  if (int status = startup_standard_fds(argv[0])) return status;
  return import_main(argc, argv);
}
