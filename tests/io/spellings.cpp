#include "io/spellings.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace spellings {

Reference by_strtod(const std::string& text) {
  errno = kSentinel;
  char* end;
  double v = std::strtod(text.c_str(), &end);
  Reference r;
  r.error = errno;
  r.whole = end != text.c_str() && *end == '\0';
  std::memcpy(&r.bits, &v, sizeof v);
  return r;
}

namespace {

// head, then n copies of c, then tail.
std::string spell(const char* head, std::size_t n, char c,
                  const char* tail = "") {
  std::string s = head;
  s.append(n, c);
  s.append(tail);
  return s;
}

// The exact decimal expansion of the midpoint between a double and its
// upper neighbour (a long double holds it exactly), possibly nudged by a
// trailing digit.
std::string midpoint(double x, int nudge) {
  double up = std::nextafter(x, INFINITY);
  long double mid = (static_cast<long double>(x) + up) / 2;
  char buf[1200];
  std::snprintf(buf, sizeof buf, "%.800Le", mid);
  std::string s = buf;
  if (nudge == 0) return s;
  std::size_t e = s.find('e');
  std::size_t last = s.find_last_not_of('0', e - 1);
  std::string head = s.substr(0, last + 1);
  if (head.back() == '.') return s;
  if (nudge > 0) return head + "000001" + s.substr(e);
  // just below the midpoint: lower the last nonzero digit by one, fill 9s
  head.back() = static_cast<char>(head.back() - 1);
  return head + "999999" + s.substr(e);
}

std::string digits(std::mt19937_64& rng, int n, bool leading_zeros) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    char d = static_cast<char>('0' + rng() % 10);
    if (i == 0 && !leading_zeros && d == '0') d = '1';
    s += d;
  }
  return s;
}

}  // namespace

std::vector<std::string> hand() {
  std::vector<std::string> s = {
      "",
      "0",
      "-0",
      "+0",
      "00012",
      "-00012",
      "000",
      "0.",
      "-0.",
      ".0",
      "-.0",
      "1",
      "+1",
      "--1",
      "-+1",
      "+-1",
      "1e",
      "1e+",
      "1e-",
      "1E",
      "1.",
      ".5",
      "-.5",
      "+.5",
      ".",
      "-",
      "+",
      "-.",
      "+.",
      ".e1",
      "1.e5",
      "1.E-5",
      "1e5",
      "1E5",
      "1e+05",
      "1e-05",
      "1e0",
      "1e-0",
      "1e+0",
      "1e5.5",
      "1..2",
      "0.0.0",
      "1e0x",
      "1e--1",
      "1e+-1",
      "e5",
      "E5",
      "0x1p3",
      "0X1P-3",
      "0x",
      "0x.8",
      "0x1.8p1",
      "-0x10",
      "+0x10",
      "0x10",
      "0xg",
      "0b101",
      "inf",
      "-inf",
      "+inf",
      "INF",
      "Inf",
      "infinity",
      "-Infinity",
      "infinit",
      "infx",
      "nan",
      "NaN",
      "-nan",
      "+nan",
      "nan(123)",
      "nan(",
      "nan()",
      "nan(abc_9)",
      "nanx",
      " 1",
      "\t1",
      "\v1",
      "\f1",
      "\r1",
      " -1",
      "1 ",
      "1\t",
      "1x",
      "1.5x",
      "x1",
      "1,5",
      "1_000",
      "1'000",
      "\xc2\xa0"
      "1",
      "1\xc2\xa0",
      "\xef\xbc\x91",
      "0e",
      "0e+",
      "00.00e00",
      "-0e-0",
      // overflow, the largest doubles, the rounding edge into infinity
      "1e400",
      "-1e400",
      "1e309",
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.79769313486231580793728971405301e308",
      "1.7976931348623159e308",
      "-1.7976931348623159e308",
      "179769313486231580793728971405301e276",
      "1e99999999999999999999",
      "-1e99999999999999999999",
      // underflow, subnormals and the smallest normal numbers
      "1e-400",
      "-1e-400",
      "1e-99999999999999999999",
      "4.9e-324",
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "2.5e-324",
      "2.4e-324",
      "1e-310",
      "-1e-310",
      "2.2250738585072009e-308",
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "2.2250738585072012e-308",
      "0.000000000000000000000000000000001e-290",
      // exact zeros with huge exponents
      "0e999999999",
      "0e-999999999",
      "-0e999999999",
      "0.000e99999",
      "000000000000000000000000000000e-99999999999999999999",
      // ties and near-ties
      "9007199254740993",
      "9007199254740993.000000000000000000001",
      "9007199254740992.999999999999999999999",
      "9007199254740995",
      "0.1",
      "0.2",
      "0.3",
      "0.7",
      "3.14159265358979323846264338327950288",
      "1.00000000000000011102230246251565404236316680908203125",
      "1.000000000000000111022302462515654042363166809082031250000001",
      "1.00000000000000011102230246251565404236316680908203124999999",
      "123456789012345678901234567890",
      "4294967296",
      "18446744073709551616",
  };
  // long mantissas, 1024-character texts
  s.push_back(spell("1", 800, '0'));
  s.push_back(spell("1", 308, '0'));
  s.push_back(spell("1", 309, '0'));
  s.push_back(spell("0.", 700, '0', "1"));
  s.push_back(spell("0.", 320, '0', "1"));
  s.push_back(spell("", 1024, '7'));
  s.push_back(spell("", 1024, '0'));
  s.push_back(spell("-", 1023, '0'));
  s.push_back(spell("0.", 1022, '9'));
  s.push_back(spell("", 1023, '1', "x"));
  s.push_back(spell("1.", 1000, '0', "1e-5"));
  s.push_back(spell("", 1000, '0', "1e-330"));
  s.push_back(spell("0.", 400, '0', "1e400"));
  return s;
}

std::vector<std::string> generated(std::size_t count) {
  std::mt19937_64 rng(20261221);
  std::vector<std::string> out;
  out.reserve(count);
  static const char* const signs[] = {"", "", "", "-", "+"};
  static const char alphabet[] = "0123456789.eE+-xXpPinfaINFA \t(";
  const std::size_t thirds = count / 3;
  while (out.size() < thirds) {
    std::string s = signs[rng() % 5];
    int int_digits = static_cast<int>(rng() % 22);
    if (rng() % 8 == 0) int_digits += static_cast<int>(rng() % 400);
    s += digits(rng, int_digits, rng() % 4 == 0);
    if (rng() % 3 != 0) {
      s += '.';
      int frac = static_cast<int>(rng() % 22);
      if (rng() % 8 == 0) frac += static_cast<int>(rng() % 400);
      s += digits(rng, frac, true);
    }
    if (rng() % 2 == 0) {
      s += (rng() % 2) ? 'e' : 'E';
      s += signs[rng() % 5];
      int width = static_cast<int>(rng() % 5);
      s += digits(rng, width, true);
      if (width == 3 && rng() % 2) s[s.size() - 3] = '3';  // near the edges
    }
    if (rng() % 6 == 0 && !s.empty()) {  // corrupt one character
      s[rng() % s.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    }
    if (rng() % 20 == 0)
      s.insert(rng() % (s.size() + 1), 1, alphabet[rng() % 10]);
    out.push_back(s);
  }
  static const char* const formats[] = {"%.17g", "%.16g", "%.15g",
                                        "%.3g",  "%a",    "%.25e"};
  while (out.size() < 2 * thirds) {
    uint64_t bits = rng();
    switch (rng() % 8) {
      case 0:  // subnormals
        bits &= 0x800fffffffffffffULL;
        break;
      case 1:  // about the smallest normal number and the largest number
        bits = (rng() % 2 ? 0x0010000000000000ULL : 0x7fefffffffffffffULL) +
               rng() % 64 - 32 + (bits & 0x8000000000000000ULL);
        break;
    }
    double x;
    std::memcpy(&x, &bits, sizeof x);
    char buf[64];
    if (rng() % 2) {
      std::snprintf(buf, sizeof buf, formats[rng() % 6], x);
    } else {  // every precision, also those that round across an edge
      std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(rng() % 18), x);
    }
    out.push_back(buf);
  }
  while (out.size() < count) {
    uint64_t bits = rng() & 0x7fffffffffffffffULL;
    switch (rng() % 8) {
      case 0:
      case 1:  // subnormals
        bits &= 0x000fffffffffffffULL;
        break;
      case 2:  // the midpoints below and above the smallest normal number
        bits = 0x0010000000000000ULL - 1 + rng() % 2;
        break;
    }
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x) || !std::isfinite(std::nextafter(x, INFINITY)))
      continue;
    out.push_back(midpoint(x, static_cast<int>(rng() % 3) - 1));
  }
  return out;
}

}  // namespace spellings
