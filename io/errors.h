// Error codes shared by every module. Failures travel as negative ints;
// each module's message table is indexed by the negated code and holds
// these four entries at the same places.
#pragma once

enum ErrorCode : int {
  ERR_NO_MEMORY = -1,    // "not enough memory"
  ERR_FILE_OPEN = -2,    // "cannot open file %s"
  ERR_FILE_READ = -3,    // "read error on file %s"
  ERR_FILE_WRITE = -4,   // "write error on file %s"
  ERR_STDIN_TWICE = -5,  // "double assignment of standard input"
};
