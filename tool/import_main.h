// nsens-import's whole run, callable without ending the process (built
// with the ONNX library only, outside the tool's library).
#pragma once

// Runs nsens-import on argv[0..argc-1] and returns the exit status: 0 after
// the description, the usage, the help or the version, else that of the
// message written to standard error.
[[nodiscard]] int import_main(int argc, char** argv);
