// Internals shared by the files of the attribute module: the steps on the
// two id-indexed hash tables (a set's attributes, a nominal attribute's
// values) — bucket links, lookup by name, block moves with renumbering, the
// range of a cut or copy — and the small record chores that creation and
// editing have in common. Not part of the module's interface.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/attset_edit.h"

namespace attset_table {

// A malloc'd copy of the first 1024 characters of `name`, or null.
char* copy_name(const char* name);
// A value record holding (the first 1024 characters of) `name` under
// `hash`, with id 0 and no bucket link; null when memory runs out.
AttributeValue* new_value(const char* name, uint64_t hash);
// The width of `name` as the scanner writes it; its raw length goes to
// `length`.
int32_t fmt_width(const char* name, int32_t* length);
// Sets the empty range and the null current value of the attribute's type.
void make_empty(Attribute* att);
// Frees the column map of `set`; a header must be read again.
void drop_column_map(AttributeSet* set);
// Whether `set` holds an attribute named exactly as `att`.
bool has_name(const AttributeSet* set, const Attribute* att);
// Enters a detached attribute as the last one of `set`, which has room.
void append(AttributeSet* set, Attribute* att);

inline const char* name_of(const Attribute* att) { return att->name; }
inline const char* name_of(const AttributeValue* val) { return val->name(); }

// The entry named `name` (compared up to 1024 characters), whose
// name_bucket_hash is `hash`, or null.
template <class Entry>
Entry* find(Entry* const* buckets, std::size_t size, const char* name,
            uint64_t hash) {
  if (size == 0) return nullptr;
  for (Entry* e = buckets[hash % size]; e; e = e->next)
    if (e->hash == hash && std::strncmp(name_of(e), name, kMaxNameLength) == 0)
      return e;
  return nullptr;
}

// The entry named `name` (compared up to 1024 characters), or null.
template <class Entry>
Entry* find(Entry* const* buckets, std::size_t size, const char* name) {
  return size == 0 ? nullptr
                   : find(buckets, size, name, name_bucket_hash(name));
}

// Entries first .. end - 1 of a table.
struct Range {
  int32_t first = 0;
  int32_t end = 0;
  int32_t size() const { return end - first; }
};

// The entries offset .. offset + min(n, count - offset) - 1 that exist.
inline Range clip(long offset, long n, int32_t count) {
  long end = offset + std::min(n, count - offset);
  long first = std::clamp(offset, 0L, static_cast<long>(count));
  return {
      static_cast<int32_t>(first),
      static_cast<int32_t>(std::clamp(end, first, static_cast<long>(count)))};
}

// The range of a mode: two int arguments with AS_RANGE, else everything.
inline Range read_range(int mode, std::va_list args, int32_t count) {
  if (!(mode & AS_RANGE)) return {0, count};
  long offset = va_arg(args, int);
  long n = va_arg(args, int);
  return clip(offset, n, count);
}

// Puts `entry` at the front of its bucket chain.
template <class Entry>
void push(Entry** buckets, std::size_t size, Entry* entry) {
  Entry*& head = buckets[entry->hash % size];
  entry->next = head;
  head = entry;
}

// Takes `entry` out of its bucket chain.
template <class Entry>
void unlink(Entry** buckets, std::size_t size, Entry* entry) {
  Entry** link = &buckets[entry->hash % size];
  while (*link && *link != entry) link = &(*link)->next;
  if (*link) *link = entry->next;
  entry->next = nullptr;
}

// Clears the buckets and pushes every entry, in id order, into its bucket.
template <class Entry>
void rebuild(Entry** entries, Entry** buckets, std::size_t size,
             int32_t count) {
  std::fill(buckets, buckets + size, nullptr);
  for (int32_t i = 0; i < count; ++i) push(buckets, size, entries[i]);
}

// Moves the `n` entries from `off` to start at `pos` (pos before them) or to
// end just before `pos` (pos behind them), with off, pos limited to `count`
// and n to count - off, and renumbers the entries that changed place.
// Returns whether anything moved.
template <class Entry>
bool move_block(Entry** entries, int32_t count, int off, int n, int pos) {
  off = std::clamp(off, 0, count);
  n = std::clamp(n, 0, count - off);
  pos = std::clamp(pos, 0, count);
  if (n == 0) return false;
  int32_t lo, hi;
  if (pos < off) {
    std::rotate(entries + pos, entries + off, entries + off + n);
    lo = pos;
    hi = off + n;
  } else if (pos > off + n) {
    std::rotate(entries + off, entries + off + n, entries + pos);
    lo = off;
    hi = pos;
  } else {
    return false;
  }
  for (int32_t i = lo; i < hi; ++i) entries[i]->id = i;
  return true;
}

// Exchanges entries i and j with their ids; whether both exist and differ.
template <class Entry>
bool exchange(Entry** entries, int32_t count, int i, int j) {
  if (i < 0 || j < 0 || i >= count || j >= count || i == j) return false;
  std::swap(entries[i], entries[j]);
  entries[i]->id = i;
  entries[j]->id = j;
  return true;
}

}  // namespace attset_table
