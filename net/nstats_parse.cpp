// Reading the "scales" section of a network description: one
// "[offset, factor]" pair per dimension. The reader collects the pairs in a
// growing buffer and builds the object only once the section has been read
// completely, so a faulty section leaves nothing behind; every fault is
// reported through the scanner, a token the scanner rejected with the scanner's
// own message.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "io/errors.h"
#include "io/freeptr.h"
#include "io/numconv.h"
#include "io/scanner.h"
#include "net/nstats.h"

namespace {

constexpr int kPairGrowth = 64;  // pairs added while the buffer is small

using PairBuffer = FreePtr<double[]>;

// Reports the current token: the scanner's own error if it rejected the
// token, else "'c' expected".
void report_char(Scanner* scan, int c) {
  if (scan->token < 0)
    scn_error(scan, scan->token);
  else
    scn_error(scan, ERR_CHAR_EXPECTED, c);
}

// Reads the next token; a lexical error is reported and gives false.
bool advance(Scanner* scan) {
  const int token = scn_next(scan);
  if (token >= 0) return true;
  scn_error(scan, token);
  return false;
}

// The current token must be the character `c`; then the next one is read.
bool take_char(Scanner* scan, int c) {
  if (scan->token != c) {
    report_char(scan, c);
    return false;
  }
  return advance(scan);
}

// The current token must be a number, stored in *value; then the next token
// is read.
bool take_number(Scanner* scan, double* value) {
  if (scan->token != TOKEN_NUMBER) {
    if (scan->token < 0)
      scn_error(scan, scan->token);
    else
      scn_error(scan, ERR_NUMBER_EXPECTED);
    return false;
  }
  *value = nc_token_value(scan->token_text,
                          static_cast<std::size_t>(scan->token_length));
  if (std::isinf(*value)) {  // written back as "inf", which reads as no number
    scn_error(scan, ERR_INVALID_NUMBER);
    return false;
  }
  return advance(scan);
}

// Capacity after `cap` pairs: 64 more while small, else half as many more.
std::size_t grown(std::size_t cap) {
  return (cap <= kPairGrowth) ? cap + kPairGrowth : cap + cap / 2;
}

}  // namespace

NormStats* nst_parse(Scanner* scan, int dim) {
  scn_first(scan);
  if (scan->token != TOKEN_ID ||
      std::string_view(scan->token_text, static_cast<std::size_t>(
                                             scan->token_length)) != "scales") {
    if (scan->token < 0)
      scn_error(scan, scan->token);
    else
      scn_error(scan, ERR_STRING_EXPECTED, "scales");
    return nullptr;
  }
  if (!advance(scan) || !take_char(scan, '=')) return nullptr;

  PairBuffer pairs;
  std::size_t cap = 0;
  if (dim > 0) {
    cap = static_cast<std::size_t>(dim);
    pairs.reset(static_cast<double*>(std::malloc(2 * cap * sizeof(double))));
    if (!pairs) {
      scn_error(scan, ERR_NO_MEMORY);
      return nullptr;
    }
  }
  std::size_t n = 0;  // pairs read
  for (;;) {
    if (n >= cap) {
      const std::size_t more = grown(cap);
      void* p = std::realloc(pairs.get(), 2 * more * sizeof(double));
      if (!p) {
        scn_error(scan, ERR_NO_MEMORY);
        return nullptr;
      }
      pairs.release();
      pairs.reset(static_cast<double*>(p));
      cap = more;
    }
    double* pair = pairs.get() + 2 * n;
    if (!take_char(scan, '[') || !take_number(scan, &pair[0]) ||
        !take_char(scan, ',') || !take_number(scan, &pair[1]) ||
        !take_char(scan, ']'))
      return nullptr;
    n++;
    if (dim > 0) {
      if (n == cap) break;
      if (!take_char(scan, ',')) return nullptr;
    } else {
      if (scan->token != ',') break;
      if (!advance(scan)) return nullptr;
    }
  }
  if (!take_char(scan, ';')) return nullptr;

  NormStats* nst = nst_create(static_cast<int>(n));
  if (!nst) {
    scn_error(scan, ERR_NO_MEMORY);
    return nullptr;
  }
  for (std::size_t i = 0; i < n; i++) {
    nst->offsets[i] = pairs[2 * i];
    nst->factors[i] = pairs[2 * i + 1];
  }
  return nst;
}
