/*
 * Builds tables of number texts and supplies the C library's own reading of a text as the result
 * to compare with. hand and far_exponents return fixed lists, while generated and far_generated
 * draw from a generator that each call seeds anew with a constant, so no state passes between
 * calls. Within a call each draw advances the generator, so adding, dropping or moving one changes
 * the texts that follow it. The helpers spell, digits, midpoint and exponent_word assemble the
 * pieces. The tables hold texts only, malformed ones included; by_strtod gives the expected
 * outcome for one text at a time.
 */
#include "io/spellings.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

namespace spellings {

Reference by_strtod(const std::string& text) {
  // strtod never resets errno on success, so the sentinel survives a plain conversion and a range
  // error shows as a change.
  errno = kSentinel;
  char* end;
  double v = std::strtod(text.c_str(), &end);
  Reference r;
  // Read errno straight after the conversion, before another library call could alter it.
  r.error = errno;
  // When no number is found, strtod sets end to the start of the text. Without the first test the
  // empty text would pass as whole, since its first character is already the terminator. Leading
  // white space is skipped by strtod, so " 1" is whole, but "1 " is not.
  r.whole = end != text.c_str() && *end == '\0';
  // Copying the bits keeps apart what == on doubles would not: 0 and -0 compare equal, and a NaN
  // is unequal even to itself.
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
  // The cast makes the addition happen in long double. A midpoint needs one more significant bit
  // than a double has, so a sum and halving done in double would round it away, or overflow near
  // the largest values.
  long double mid = (static_cast<long double>(x) + up) / 2;
  char buf[1200];
  // The longest midpoints, among the subnormals, have 768 significant digits, so 801 digits print
  // each one in full and leave zeros at the end. With fewer digits the text would be rounded and
  // no longer be a tie.
  std::snprintf(buf, sizeof buf, "%.800Le", mid);
  std::string s = buf;
  if (nudge == 0) return s;
  std::size_t e = s.find('e');
  // The search starts just before the 'e', so zeros in the exponent play no part. The digit found
  // is the last that counts, and a nudge has to go directly after it.
  std::size_t last = s.find_last_not_of('0', e - 1);
  std::string head = s.substr(0, last + 1);
  // A midpoint with a single significant digit leaves the point as the last character that is not
  // '0'. 1e23 is one: it equals 5^23 * 2^23, and 5^23 is an odd 54-bit number. There is no
  // fraction digit to change, so the exact tie is returned whatever the nudge.
  if (head.back() == '.') return s;
  // For the midpoint 9007199254740993 this gives 9.007199254740993000001e+15, and the branch below
  // gives 9.007199254740992999999e+15. The digit lowered there is never '0', so there is nothing
  // to borrow.
  if (nudge > 0) return head + "000001" + s.substr(e);
  // just below the midpoint: lower the last nonzero digit by one, fill 9s
  head.back() = static_cast<char>(head.back() - 1);
  return head + "999999" + s.substr(e);
}

// Returns n random decimal digits, or an empty string when n is 0. Without leading_zeros a first
// '0' becomes '1', which keeps the length at n and uses the same number of draws either way.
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

// The order runs from plain syntax to range edges, ties and long texts. The no-break space before
// a 1 is written as two adjacent literals because a hexadecimal escape takes in every hex digit
// after it, and would swallow the 1.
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
  // With 308 zeros this is 1e308, still finite; one more zero on the next line makes 1e309, which
  // overflows.
  s.push_back(spell("1", 308, '0'));
  s.push_back(spell("1", 309, '0'));
  s.push_back(spell("0.", 700, '0', "1"));
  // The 1 stands at place 321 after the point, so the value is 1e-321, a subnormal, whereas the
  // 700 zeros above give a value that underflows to zero.
  s.push_back(spell("0.", 320, '0', "1"));
  s.push_back(spell("", 1024, '7'));
  s.push_back(spell("", 1024, '0'));
  s.push_back(spell("-", 1023, '0'));
  // "0." and 1022 nines make 1024 characters, and the value rounds up to exactly 1.
  s.push_back(spell("0.", 1022, '9'));
  s.push_back(spell("", 1023, '1', "x"));
  s.push_back(spell("1.", 1000, '0', "1e-5"));
  s.push_back(spell("", 1000, '0', "1e-330"));
  // The digits alone are 1e-401, far below the smallest subnormal, yet the exponent brings the
  // value back to 0.1. Range can be judged only once point and exponent are combined.
  s.push_back(spell("0.", 400, '0', "1e400"));
  return s;
}

std::vector<std::string> generated(std::size_t count) {
  std::mt19937_64 rng(20261221);
  std::vector<std::string> out;
  out.reserve(count);
  static const char* const signs[] = {"", "", "", "-", "+"};
  static const char alphabet[] = "0123456789.eE+-xXpPinfaINFA \t(";
  // The division rounds down and the last loop runs up to count, so the midpoints take up the
  // remainder: 100 texts split into 33, 33 and 34.
  const std::size_t thirds = count / 3;
  while (out.size() < thirds) {
    std::string s = signs[rng() % 5];
    // Zero digits are possible here and in the fraction, so texts such as ".5", ".", "e5" and the
    // empty one arise too.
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
      // Three digits were just appended, so size() - 3 is the first of them. Setting it to '3'
      // gives exponents 300 to 399, around the limits near 1e308 and 1e-324.
      if (width == 3 && rng() % 2) s[s.size() - 3] = '3';  // near the edges
    }
    // The emptiness test also keeps the modulo below from dividing by zero. The - 1 on the
    // alphabet's size leaves out its terminator, so no NUL gets into a text.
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
        // Clears the exponent field and keeps the sign and the 52 fraction bits. The draws that
        // match no case keep their bits as they are, so infinities and NaNs get printed as well.
        bits &= 0x800fffffffffffffULL;
        break;
      case 1:  // about the smallest normal number and the largest number
        // The offset runs from -32 to 31 in units of the last place. Above the largest finite
        // pattern it reaches infinity at +1 and NaNs from +2. The sign bit comes from the original
        // draw.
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
      // Low precision can carry a value over an edge: the largest double printed with three digits
      // is 1.8e+308, which overflows when read back.
      std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(rng() % 18), x);
    }
    out.push_back(buf);
  }
  while (out.size() < count) {
    // Dropping the sign bit leaves only non-negative values, for which the upper neighbour is also
    // the one further from zero.
    uint64_t bits = rng() & 0x7fffffffffffffffULL;
    switch (rng() % 8) {
      case 0:
      case 1:  // subnormals
        bits &= 0x000fffffffffffffULL;
        break;
      case 2:  // the midpoints below and above the smallest normal number
        // Gives either the largest subnormal or the smallest normal number, whose upper midpoints
        // lie on either side of the smallest normal number.
        bits = 0x0010000000000000ULL - 1 + rng() % 2;
        break;
    }
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // The largest double is left out as well, since its upper neighbour is infinity and there is
    // no finite midpoint. A rejected draw adds no text, so the loop still ends with exactly count
    // of them.
    if (!std::isfinite(x) || !std::isfinite(std::nextafter(x, INFINITY)))
      continue;
    out.push_back(midpoint(x, static_cast<int>(rng() % 3) - 1));
  }
  return out;
}

namespace {

// Exponent words without sign: about the points where a 32- or 64-bit
// integer wraps (2^31, 2^32, 2^63, 2^64), the largest of 20 digits, one with
// leading zeros, and words about 10^5 and 10^6.
constexpr const char* kWrapWords[] = {"2147483646",
                                      "2147483647",
                                      "2147483648",
                                      "2147483649",
                                      "2147483650",
                                      "4294967274",
                                      "4294967275",
                                      "4294967295",
                                      "4294967296",
                                      "4294967297",
                                      "4294967298",
                                      "4294967317",
                                      "4294967318",
                                      "9223372036854775807",
                                      "9223372036854775808",
                                      "18446744073709551615",
                                      "18446744073709551616",
                                      "18446744073709551617",
                                      "99999999999999999999",
                                      "00000000004294967297",
                                      "99999",
                                      "100000",
                                      "100001",
                                      "1000009"};

// 2^64 - 64 + k as a decimal word, for k in [0, 128).
std::string near_two_to_64(uint64_t k) {
  // k = 63 gives 2^64 - 1, the last value that fits in uint64_t. From k = 64 on the number is put
  // together as text, where the final three digits run from 616 to 679 and never carry into the
  // prefix.
  if (k < 64) return std::to_string(UINT64_MAX - 63 + k);
  return "18446744073709551" + std::to_string(616 + (k - 64));
}

// An exponent word: small, up to 20 digits, about a wrap point, or offsetting
// `shift` (the power of ten the digits and their point stand for) up to the
// normal range's edges and past them.
std::string exponent_word(std::mt19937_64& rng, long long shift) {
  switch (rng() % 5) {
    case 0:
      return std::to_string(static_cast<long long>(rng() % 61) - 30);
    case 1:
      return digits(rng, 1 + static_cast<int>(rng() % 20), rng() % 4 == 0);
    case 2: {
      static constexpr uint64_t kBases[] = {
          uint64_t{1} << 31, uint64_t{1} << 32, uint64_t{1} << 63};
      const uint64_t k = rng() % 128;
      // The bases stop at 2^63 because 2^64 does not fit the type; a quarter of the words take the
      // text route instead. Both cover 64 below the wrap point to 63 above it.
      std::string word = rng() % 4 == 0
                             ? near_two_to_64(k)
                             : std::to_string(kBases[rng() % 3] - 64 + k);
      return rng() % 2 ? "-" + word : word;
    }
    case 3:
      return kWrapWords[rng() % std::size(kWrapWords)];
    default:
      // Adding -shift cancels the power of ten in the digits, so the first nonzero digit ends up
      // at a power from -350 to 350, which spans both edges of a double's range.
      return std::to_string(-shift + static_cast<long long>(rng() % 701) - 350);
  }
}

}  // namespace

std::vector<std::string> far_exponents() {
  static const char* const mantissas[] = {
      "1",  "-1", "1.1", "-1.1", "0",    "-0",     ".5",
      "5.", "9",  "0.0", "00",   "1e0x", "4.9e0-", "12345678901234567"};
  std::vector<std::string> s = {
      "1e4294967297",     "1e4294967296",   "1e-4294967295", "1.1e-2147483648",
      "-1.1e-2147483648", "1.1e2147483648", "1e2147483647",  "1e-2147483648",
      "1E+4294967297",    "-1e-4294967296"};
  // Crosses 14 mantissas, 24 words, three signs and two letters into 2016 texts. "1e0x" and
  // "4.9e0-" already carry an exponent and a stray character, so a conversion has to stop before
  // the appended part.
  for (const char* m : mantissas)
    for (const char* word : kWrapWords)
      for (const char* sign : {"", "+", "-"})
        for (const char* e : {"e", "E"})
          s.push_back(std::string(m) + e + sign + word);
  // a point far from the value's place, an exponent bringing it back (or
  // not), with and without a wrap
  s.push_back(spell("", 400, '0', "1e-400"));
  s.push_back(spell("0.", 400, '0', "1e+400"));
  s.push_back(spell("0.", 400, '0', "1e401"));
  // 4294967697 is 2^32 + 401. Cut to 32 bits it would turn this overflow into a plain 1, the value
  // of the line above.
  s.push_back(spell("0.", 400, '0', "1e+4294967697"));
  s.push_back(spell("0.", 400, '0', "1e4294967698"));
  s.push_back(spell("1", 400, '0', "e-400"));
  s.push_back(spell("1", 400, '0', "e-4294967296"));
  s.push_back(spell("1", 400, '0', "e-4294967696"));
  // The digits stand for 1e400, so this is 1e-308, just inside the subnormals; the next, 1e-324,
  // is less than half the smallest subnormal and rounds to zero.
  s.push_back(spell("1", 400, '0', "e-708"));
  s.push_back(spell("1", 400, '0', "e-724"));
  s.push_back(spell("-1.", 400, '0', "e-4294967296"));
  s.push_back(spell("0.", 1000, '0', "1e1001"));
  // After 1000 zeros the digits begin at 10^-1001, so e1309 makes 1.7976931348623157e308, the
  // largest double. The next line ends in 9 and overflows, and the one after is
  // 2.2250738585072014e-308, the smallest normal number.
  s.push_back(spell("0.", 1000, '0', "17976931348623157e1309"));
  s.push_back(spell("0.", 1000, '0', "17976931348623159e1309"));
  s.push_back(spell("0.", 1000, '0', "22250738585072014e693"));
  s.push_back(spell("", 1000, '0', "e4294967297"));
  return s;
}

std::vector<std::string> far_generated(std::size_t count) {
  std::mt19937_64 rng(4294967297);
  std::vector<std::string> out;
  out.reserve(count);
  static const char* const signs[] = {"", "", "", "-", "+"};
  while (out.size() < count) {
    const std::size_t leading = rng() % 4 == 0 ? rng() % 400 : 0;
    const std::size_t trailing = rng() % 4 == 0 ? rng() % 400 : 0;
    const int n = 1 + static_cast<int>(rng() % 3 == 0 ? rng() % 25 : rng() % 5);
    std::string body = std::string(leading, '0') + digits(rng, n, false) +
                       std::string(trailing, '0');
    // The point, or none; shift is the power of ten of the first digit
    // after the leading zeros, so that an exponent can offset it.
    const std::size_t point = rng() % (body.size() + 2);
    long long shift = static_cast<long long>(n + trailing) - 1;
    if (point <= body.size()) {
      body.insert(point, 1, '.');
      // body has already grown by the point, hence the - 1; what is subtracted is the number of
      // digits after it. "00012" with the point at 1 becomes "0.0012": shift goes from 1 to 1 - 4
      // = -3, matching 1.2e-3.
      shift -= static_cast<long long>(body.size() - 1 - point);
    }
    std::string s = signs[rng() % 5] + body;
    if (rng() % 8 != 0) {
      s += rng() % 2 ? 'e' : 'E';
      std::string word = exponent_word(rng, shift);
      // exponent_word never returns an empty string, so word[0] is a real character. The test
      // keeps a '+' from landing in front of a minus sign.
      if (word[0] != '-' && rng() % 4 == 0) s += '+';
      s += word;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace spellings
