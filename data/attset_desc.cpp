// Domain descriptions: parser and writer.
//
// The parser reads one description per loop turn; each error is reported
// through the scanner when it is found, the rest of the description is
// skipped up to and past its ";" and parsing goes on, so that one run reports
// every faulty description. Only running out of memory ends the parse at
// once. The writer produces text that the parser reads back into an equal
// set: names go through scn_format, reals carry the attribute's precision.
#include "data/attset_desc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "io/errors.h"

namespace {

// Message table installed into the scanner, indexed by the negated code;
// the scanner supplies the messages of the codes -1 to -15 itself.
constexpr std::array<const char*, 21> kMessages = [] {
  std::array<const char*, 21> table{};
  table[-ERR_ATT_EXPECTED] = "#attribute expected instead of '%s'";
  table[-ERR_DUPLICATE_ATT] = "#duplicate attribute '%s'";
  table[-ERR_VALUE_EXPECTED] = "#attribute value expected instead of '%s'";
  table[-ERR_DUPLICATE_VALUE] = "#duplicate attribute value '%s'";
  table[-ERR_INVALID_DOMAIN] = "#invalid attribute domain '%s'";
  return table;
}();

struct TypeName {
  std::string_view name;
  int type;
};
constexpr TypeName kTypeNames[] = {
    {"ZZ", ATT_INTEGER},      {"Z", ATT_INTEGER},  {"int", ATT_INTEGER},
    {"integer", ATT_INTEGER}, {"IR", ATT_REAL},    {"R", ATT_REAL},
    {"real", ATT_REAL},       {"float", ATT_REAL},
};

std::string_view text(const Scanner* scan) {
  return {scan->token_text, static_cast<std::size_t>(scan->token_length)};
}

bool at_dom(const Scanner* scan) {
  return scan->token == TOKEN_ID &&
         (text(scan) == "dom" || text(scan) == "domain");
}

bool is_name(int token) { return token == TOKEN_NUMBER || token == TOKEN_ID; }

// Reads the next token; a lexical error is reported and its code returned.
int advance(Scanner* scan) {
  int t = scn_next(scan);
  return t < 0 ? scn_error(scan, t) : t;
}

int expect_char(Scanner* scan, char c) {
  int t = advance(scan);
  if (t < 0) return t;
  return t == c ? 0 : scn_error(scan, ERR_CHAR_EXPECTED, int{c});
}

// Nominal domain, the current token being "{"; leaves the token after "}".
int nominal_domain(Scanner* scan, Attribute* att) {
  int t = advance(scan);
  if (t == '}') return advance(scan);
  for (;;) {
    if (t < 0) return t;
    if (!is_name(t))
      return scn_error(scan, ERR_VALUE_EXPECTED, scan->token_text);
    int r = att_valadd(att, scan->token_text, nullptr);
    if (r == ERR_NO_MEMORY) return scn_error(scan, ERR_NO_MEMORY);
    if (r == 1) return scn_error(scan, ERR_DUPLICATE_VALUE, scan->token_text);
    t = advance(scan);
    if (t < 0) return t;
    if (t == '}') return advance(scan);
    if (t != ',') return scn_error(scan, ERR_CHAR_EXPECTED, int{'}'});
    t = advance(scan);
  }
}

// One bound of an interval: the next token, a number of the attribute.
int bound(Scanner* scan, Attribute* att) {
  int t = advance(scan);
  if (t < 0) return t;
  if (t != TOKEN_NUMBER)
    return scn_error(scan, ERR_NUMBER_EXPECTED, scan->token_text);
  if (att_valadd(att, scan->token_text, nullptr) < 0)
    return scn_error(scan, ERR_INVALID_NUMBER, scan->token_text);
  return 0;
}

// Numeric domain named by the current identifier, with an optional
// interval; leaves the token after it.
int numeric_domain(Scanner* scan, Attribute* att, int types) {
  int type = 0;
  for (const TypeName& entry : kTypeNames)
    if (entry.name == text(scan)) type = entry.type;
  if (type == 0 || !(types & type))
    return scn_error(scan, ERR_INVALID_DOMAIN, scan->token_text);
  att->type = type;
  if (type == ATT_INTEGER) {
    att->range_min.i = kMaxInteger;
    att->range_max.i = -kMaxInteger;
    att->current.i = NULL_INTEGER;
  } else {
    att->range_min.f = kMaxReal;
    att->range_max.f = -kMaxReal;
    att->current.f = NULL_REAL;
  }
  int t = advance(scan);
  if (t != '[') return t;
  int r = bound(scan, att);
  if (r == 0) r = expect_char(scan, ',');
  if (r == 0) r = bound(scan, att);
  if (r == 0) r = expect_char(scan, ']');
  return r < 0 ? r : advance(scan);
}

// Direction, weight and the closing ";" of a description, starting at the
// current token; leaves the token after the ";".
int description_tail(Scanner* scan, Attribute* att) {
  int t = scan->token;
  if (t == ':') {
    t = advance(scan);
    if (t < 0) return t;
    int dir = -1;
    for (int code = 0; code < 5; ++code)
      if (t == TOKEN_ID && kDirectionNames[code] &&
          text(scan) == kDirectionNames[code])
        dir = code;
    if (dir < 0) return scn_error(scan, ERR_STRING_EXPECTED, "in");
    att->direction = dir;
    t = advance(scan);
  }
  if (t == ',') {
    t = advance(scan);
    if (t < 0) return t;
    if (t != TOKEN_NUMBER)
      return scn_error(scan, ERR_NUMBER_EXPECTED, scan->token_text);
    float w = asu_str2wgt(scan->token_text);
    if (errno != 0 || std::isnan(w))
      return scn_error(scan, ERR_INVALID_NUMBER, scan->token_text);
    att->weight = w;
    t = advance(scan);
  }
  if (t < 0) return t;
  if (t != ';') return scn_error(scan, ERR_CHAR_EXPECTED, int{';'});
  return advance(scan);
}

// One description, the current token being "dom" or "domain". 0, or the
// (reported) negative code of its first error.
int description(AttributeSet* set, Scanner* scan, int types) {
  int r = expect_char(scan, '(');
  if (r < 0) return r;
  int t = advance(scan);
  if (t < 0) return t;
  if (!is_name(t)) return scn_error(scan, ERR_ATT_EXPECTED, scan->token_text);
  Attribute* att = att_create(scan->token_text, ATT_NOMINAL);
  if (!att) return scn_error(scan, ERR_NO_MEMORY);
  r = as_attadd(set, att);
  if (r != 0) {
    att_delete(att);
    return r < 0 ? scn_error(scan, ERR_NO_MEMORY)
                 : scn_error(scan, ERR_DUPLICATE_ATT, scan->token_text);
  }
  r = expect_char(scan, ')');
  if (r == 0) r = expect_char(scan, '=');
  if (r < 0) return r;
  t = advance(scan);
  if (t < 0) return t;
  if (t == '{') {
    if (!(types & ATT_NOMINAL))
      return scn_error(scan, ERR_INVALID_DOMAIN, scan->token_text);
    r = nominal_domain(scan, att);
  } else if (t == TOKEN_ID) {
    r = numeric_domain(scan, att, types);
  } else {
    return scn_error(scan, ERR_INVALID_DOMAIN, scan->token_text);
  }
  return r < 0 ? r : description_tail(scan, att);
}

// Scanner-readable form of `name` in `out`; its length. A name of 1023
// characters is quoted: unquoted, a number of that length would not fit into
// a token.
using NameBuffer = std::array<char, 4 * kMaxNameLength + 4>;
std::size_t format_name(NameBuffer& out, const char* name) {
  int quote = strnlen(name, kMaxNameLength) >= 1023;
  return scn_format(out.data(), name, quote);
}

void write_values(const Attribute* att, std::FILE* stream, int maxlen) {
  NameBuffer buf;
  const long limit = (maxlen > 0 ? maxlen : INT_MAX) - 3L;
  long p = att->name_length + 10L;
  std::fputc('{', stream);
  for (int32_t i = 0; i < att->value_count; ++i) {
    auto w = static_cast<long>(format_name(buf, att->values[i]->name()));
    if (p + w < limit || p <= 2) {
      std::fputc(' ', stream);
      p += w + 1;
    } else {
      std::fputs("\n  ", stream);
      p = w + 2;
    }
    std::fputs(buf.data(), stream);
    if (i + 1 < att->value_count) {
      std::fputc(',', stream);
      ++p;
    }
  }
  std::fputs(" }", stream);
}

void write_description(const Attribute* att, std::FILE* stream, int flags,
                       int maxlen) {
  NameBuffer buf;
  format_name(buf, att->name);
  std::fprintf(stream, "dom(%s) = ", buf.data());
  bool interval = (flags & DESC_INTERVALS) != 0;
  if (att->type == ATT_INTEGER) {
    std::fputs("ZZ", stream);
    if (interval && att->range_min.i <= att->range_max.i)
      std::fprintf(stream, " [%d, %d]", att->range_min.i, att->range_max.i);
  } else if (att->type == ATT_REAL) {
    std::fputs("IR", stream);
    if (interval && att->range_min.f <= att->range_max.f)
      std::fprintf(stream, " [%.*g, %.*g]", att->precision,
                   double{att->range_min.f}, att->precision,
                   double{att->range_max.f});
  } else {
    write_values(att, stream, maxlen);
  }
  int dir = att->direction;
  if ((flags & DESC_DIRECTIONS) && dir >= 0 && dir < 5 && kDirectionNames[dir])
    std::fprintf(stream, " : %s", kDirectionNames[dir]);
  if (flags & DESC_WEIGHTS)
    std::fprintf(stream, ", %.*g", att->precision, double{att->weight});
  std::fputs(";\n", stream);
}

void write_dashes(std::FILE* stream, int n) {
  for (int i = 0; i < n; ++i) std::fputc('-', stream);
}

}  // namespace

int as_parse(AttributeSet* set, Scanner* scan, int types, int required) {
  scn_setmsgs(scan, kMessages.data(), static_cast<int>(kMessages.size()));
  const int32_t start = set->count;
  int t = scn_first(scan);
  if (t < 0) return scn_error(scan, t);
  bool failed = false;
  while (at_dom(scan)) {
    int r = description(set, scan, types);
    if (r == ERR_NO_MEMORY) return ERR_NO_MEMORY;
    if (r < 0) {
      failed = true;
      t = scn_recover(scan, ';', 0, 0, 0);
      if (t < 0) {
        scn_error(scan, t);
        break;
      }
    }
  }
  if (failed) return -1;
  if (required && set->count <= start) {
    scn_error(scan, ERR_STRING_EXPECTED, "dom");
    return -1;
  }
  return 0;
}

int as_desc(const AttributeSet* set, std::FILE* stream, int flags, int maxlen,
            ...) {
  va_list args;
  va_start(args, maxlen);
  int r = as_vdesc(set, stream, flags, maxlen, args);
  va_end(args);
  return r;
}

int as_vdesc(const AttributeSet* set, std::FILE* stream, int flags, int maxlen,
             va_list args) {
  long first = 0;
  long end = set->count;
  if (flags & DESC_RANGE) {
    long offset = va_arg(args, int);
    long n = va_arg(args, int);
    end = offset + std::min(n, end - offset);
    first = std::clamp(offset, 0L, static_cast<long>(set->count));
    end = std::clamp(end, first, static_cast<long>(set->count));
  }
  if (flags & DESC_TITLE) {
    int dashes = maxlen > 2 ? maxlen - 2 : 70;
    std::fputs("/*", stream);
    write_dashes(stream, dashes);
    std::fprintf(stream, "\n  %s\n", set->name);
    write_dashes(stream, dashes);
    std::fputs("*/\n", stream);
  }
  for (long i = first; i < end; ++i) {
    const Attribute* att = set->attributes[i];
    if ((flags & DESC_MARKED) && att->mark < 0) continue;
    write_description(att, stream, flags, maxlen);
  }
  return std::ferror(stream);
}
