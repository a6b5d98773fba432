// nsens-merge: adds partial results (nsens --partial) and writes the report
// of their sum in any of the tool's formats.
#pragma once

// How the merge was asked for: as the nsens-merge executable, or as
// `nsens --merge` (its usage names --merge, its version is nsens's).
enum MergeForm { MERGE_EXECUTABLE = 0, MERGE_OPTION = 1 };

// Runs nsens-merge on argv[0..argc-1] (argv[0] names the program in
// messages) and returns the exit status: 0 after the report, the usage or
// the version, else that of the message written to standard error.
[[nodiscard]] int merge_main(int argc, char** argv,
                             MergeForm form = MERGE_EXECUTABLE);
