// The nsens-merge executable: the whole run is merge_main's, and its
// status is the process's exit status.
#include "tool/merge.h"

int main(int argc, char** argv) { return merge_main(argc, argv); }
