// CSV record starts. The table of states mirrors trd_read in CSV mode step
// by step: a record's start skips comment lines, empty records and blanks;
// a field whose first character (after blanks) is a quote runs to the next
// lone quote, anything after that up to a separator being text; a blank
// field separator takes the blanks after it and one separator more. Only a
// quote byte leads into quotes and, inside them, only a quote changes the
// state, so a scan jumps from quote to quote (memchr) where they are far
// apart. Outside quotes every boundary byte (a record separator that is
// neither a field separator nor a blank) leads to a record start whatever
// the state, so of a long run without quotes only the bytes after its last
// boundary byte are followed one by one.
#include "io/csvcut.h"

#include <algorithm>
#include <cstring>

#include "io/tabread.h"

namespace {

using S = CsvState;
constexpr int32_t kSep = CC_FIELD_SEP | CC_RECORD_SEP;
// Bytes followed one by one before a scan looks far ahead with memchr.
constexpr std::size_t kNear = 48;

// The state after the separator `k` that ends a field.
S after_separator(int32_t k) {
  if (!(k & CC_FIELD_SEP)) return S::kRecord;
  return (k & CC_BLANK) ? S::kSepBlanks : S::kField;
}

// The state after a field's first character `c` (no blank).
S field_body(int32_t k, unsigned char c) {
  if (k & kSep) return after_separator(k);  // an empty field
  return c == '"' ? S::kQuoted : S::kText;
}

// The state after the first byte `c` of a field.
S field_first(int32_t k, unsigned char c) {
  return (k & CC_BLANK) ? S::kFieldLead : field_body(k, c);
}

bool blank_only(int32_t k) { return (k & CC_BLANK) && !(k & CC_FIELD_SEP); }
bool empty_record(int32_t k) {
  return (k & CC_RECORD_SEP) && !(k & CC_FIELD_SEP);
}

S step(S s, int32_t k, unsigned char c) {
  switch (s) {
    case S::kRecord:
      if (k & CC_COMMENT) return (k & CC_RECORD_SEP) ? S::kRecord : S::kComment;
      if (empty_record(k)) return S::kRecord;
      if (blank_only(k)) return S::kBlanks;
      return field_first(k, c);
    case S::kComment:
      return (k & CC_RECORD_SEP) ? S::kRecord : S::kComment;
    case S::kBlanks:
      if (blank_only(k)) return S::kBlanks;
      if (empty_record(k)) return S::kRecord;
      return field_first(k, c);
    case S::kFieldLead:
      return (k & CC_BLANK) ? S::kFieldLead : field_body(k, c);
    case S::kField:
      return field_first(k, c);
    case S::kSepBlanks:
      if (k & CC_BLANK) return S::kSepBlanks;
      if (k & kSep) return (k & CC_FIELD_SEP) ? S::kField : S::kRecord;
      return field_body(k, c);
    case S::kText:
      return (k & kSep) ? after_separator(k) : S::kText;
    case S::kQuoted:
      return c == '"' ? S::kQuote : S::kQuoted;
    case S::kQuote:
      if (c == '"') return S::kQuoted;
      return (k & kSep) ? after_separator(k) : S::kText;
  }
  return S::kRecord;
}

}  // namespace

CsvCuts::CsvCuts(const std::array<int32_t, 256>& classes) {
  int boundaries = 0;
  for (int c = 0; c < 256; ++c) {
    const int32_t k = classes[static_cast<std::size_t>(c)];
    for (int s = 0; s < kCsvStates; ++s)
      next_[static_cast<std::size_t>(s)][static_cast<std::size_t>(c)] =
          step(static_cast<S>(s), k, static_cast<unsigned char>(c));
    const bool b = (k & CC_RECORD_SEP) && !(k & (CC_FIELD_SEP | CC_BLANK));
    boundary_[static_cast<std::size_t>(c)] = b;
    if (b) {
      ++boundaries;
      only_boundary_ = c;
    }
  }
  if (boundaries != 1) only_boundary_ = -1;
}

std::size_t CsvCuts::last_boundary(const unsigned char* bytes, std::size_t from,
                                   std::size_t to) const {
  if (only_boundary_ >= 0) {
    const void* p = memrchr(bytes + from, only_boundary_, to - from);
    return p ? static_cast<std::size_t>(static_cast<const unsigned char*>(p) -
                                        bytes)
             : kNone;
  }
  for (std::size_t i = to; i > from; --i)
    if (boundary_[bytes[i - 1]]) return i - 1;
  return kNone;
}

std::size_t CsvCuts::scan(const unsigned char* bytes, std::size_t from,
                          std::size_t to) {
  std::size_t cut = kNone;
  state_ = walk(state_, bytes, from, to, cut);
  return cut;
}

S CsvCuts::walk(S s, const unsigned char* bytes, std::size_t from,
                std::size_t to, std::size_t& cut) const {
  std::size_t i = from;
  while (i < to) {
    if (s == S::kQuoted) {
      // Short quoted fields are passed byte by byte, long ones by memchr.
      const std::size_t near = std::min(to, i + kNear);
      while (i < near && bytes[i] != '"') ++i;
      if (i == near) {
        const void* q = std::memchr(bytes + i, '"', to - i);
        if (!q) break;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(q) -
                                     bytes);
      }
      ++i;
      s = S::kQuote;
      continue;
    }
    // Outside quotes (or just after one): the states byte by byte while
    // quotes come soon, else the jump to the next one.
    const std::size_t near = std::min(to, i + kNear);
    for (; i < near && s != S::kQuoted; ++i) {
      s = next(s, bytes[i]);
      if (s == S::kRecord) cut = i + 1;
    }
    if (i == to || s == S::kQuoted || s == S::kQuote) continue;
    const void* q = std::memchr(bytes + i, '"', to - i);
    const std::size_t stop =
        q ? static_cast<std::size_t>(static_cast<const unsigned char*>(q) -
                                     bytes) +
                1
          : to;
    const std::size_t b = last_boundary(bytes, i, q ? stop - 1 : stop);
    if (b != kNone) {
      s = S::kRecord;
      i = b + 1;
      cut = i;
    }
    for (; i < stop; ++i) {
      s = next(s, bytes[i]);
      if (s == S::kRecord) cut = i + 1;
    }
  }
  return s;
}

std::array<S, kCsvStates> CsvCuts::ends(const unsigned char* bytes,
                                        std::size_t from,
                                        std::size_t to) const {
  // The states that have not met yet (`at`, `n` of them) go on side by side
  // block by block; `of[s]` is where the one started in state s went.
  std::array<S, kCsvStates> at{};
  std::array<std::uint8_t, kCsvStates> of{};
  std::size_t n = kCsvStates;
  for (std::size_t s = 0; s < n; ++s) {
    at[s] = static_cast<S>(s);
    of[s] = static_cast<std::uint8_t>(s);
  }
  std::size_t cut = kNone;
  for (std::size_t i = from, block = kNear; i < to; block *= 2) {
    const std::size_t stop = n == 1 ? to : std::min(to, i + block);
    for (std::size_t d = 0; d < n; ++d)
      at[d] = walk(at[d], bytes, i, stop, cut);
    i = stop;
    // States that met stay together from here on.
    std::array<S, kCsvStates> met{};
    std::array<std::uint8_t, kCsvStates> moved{};
    std::size_t m = 0;
    for (std::size_t d = 0; d < n; ++d) {
      std::size_t e = 0;
      while (e < m && met[e] != at[d]) ++e;
      if (e == m) met[m++] = at[d];
      moved[d] = static_cast<std::uint8_t>(e);
    }
    for (std::uint8_t& o : of) o = moved[o];
    at = met;
    n = m;
  }
  std::array<S, kCsvStates> out{};
  for (std::size_t s = 0; s < kCsvStates; ++s) out[s] = at[of[s]];
  return out;
}

std::size_t CsvCuts::first_start(S& state, const unsigned char* bytes,
                                 std::size_t from, std::size_t to) const {
  S s = state;
  std::size_t i = from;
  while (i < to) {
    if (s == S::kQuoted) {
      // Inside quotes only a quote changes the state.
      const void* q = std::memchr(bytes + i, '"', to - i);
      if (!q) {
        i = to;
        break;
      }
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(q) -
                                   bytes);
    }
    s = next(s, bytes[i++]);
    if (s == S::kRecord) {
      state = s;
      return i;
    }
  }
  state = s;
  return kNone;
}
