// The nsens executable: the whole run is tool_main's, and its status is
// the process's exit status.
#include "tool/run.h"

int main(int argc, char** argv) { return tool_main(argc, argv); }
