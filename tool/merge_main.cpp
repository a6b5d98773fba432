// The nsens-merge executable: descriptors 0 to 2 held open, then the whole
// run is merge_main's, and its status is the process's exit status.
#include "tool/merge.h"
#include "tool/startup.h"

int main(int argc, char** argv) {
  if (int status = startup_standard_fds(argv[0])) return status;
  return merge_main(argc, argv);
}
