// The tool's whole run, callable without ending the process.
#pragma once

// Runs the tool on the command line argv[0..argc-1] and returns the exit
// status: 0 after a successful run or the usage text, else the status of the
// error exit (whose message has been written to standard error).
[[nodiscard]] int tool_main(int argc, char** argv);
