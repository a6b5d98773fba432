// The allocation-failure sweep: a whole in-process run of a program's main
// function, repeated with each of its allocations made to fail in turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

// A program's whole run, as the executable's main calls it.
using MainFn = int (*)(int argc, char** argv);

// One scenario: a program and its arguments (argv[1]...). In the
// arguments "{src}" stands for the source folder and "{tmp}" for the
// scenario's temporary folder.
struct Scenario {
  const char* name;
  MainFn main;
  const char* argv0;  // the program's name in its messages
  std::vector<std::string> args;
  std::string output;  // a file of {tmp} the run writes, or empty
  // Other finished messages (after "<argv0>: ") a failing step may end a
  // run with, besides "not enough memory".
  std::vector<std::string> messages;
};

// What one run left: its status, everything it wrote to standard output
// and standard error (one stream, in the order written, processor times
// masked), and the output file.
struct Outcome {
  int status = -1;
  std::string text;
  std::string file;
};

// The counts of a sweep, for its report.
struct Figures {
  std::uint64_t allocations = 0;  // of the clean run (the most of several)
  std::uint64_t runs = 0;         // failing runs made
  std::uint64_t recovered = 0;    // of those, runs with the clean outcome
};

// Runs `s` once without failures (the clean outcome), then for every N
// from 1 to its allocation count once with allocation N failing and once
// with N and every later one failing; checks each run with GoogleTest
// assertions: the clean outcome, or a failure that ends with its message
// (nothing written after it, the output before it a prefix of the clean
// run's), with every block and descriptor released.
Figures run_sweep(const Scenario& s, const std::string& tmp);

// Runs `s` once without failures in `tmp` and returns what it left.
Outcome run_clean(const Scenario& s, const std::string& tmp);

}  // namespace sweep
