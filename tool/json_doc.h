// JSON documents of the JSON library (nlohmann-json) that are safe when
// memory runs out. The library's destructor of a non-empty array or object
// allocates (a stack of the elements), so a document destroyed after an
// allocation failed may end the process; a failed insertion into a null
// value leaves a value the destructor cannot read; a growing object of the
// ordered kind copies its members. Documents are therefore built from
// explicit objects with room for their members and freed here, innermost
// elements first, without allocating; documents read are of the map kind.
#pragma once

#if NSENS_HAVE_JSON
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

// Documents written (members in the order they were added) and read.
using Json = nlohmann::ordered_json;
using JsonRead = nlohmann::json;

// Nesting beyond which json_free leaves the rest to the library's own
// destructor (no document the tools write is nested this deeply).
inline constexpr int kJsonFreeDepth = 64;
// Members a document's top object has room for from the start: an object
// of Json copies its members when it grows, and frees the copied ones
// through the allocating destructor.
inline constexpr std::size_t kJsonMembers = 32;

// Empties `j` from its innermost elements outwards, so that destroying it
// allocates nothing.
template <typename J>
void json_free(J& j, int depth = 0) noexcept {
  if (depth >= kJsonFreeDepth) return;
  if (j.is_array()) {
    auto& items = j.template get_ref<typename J::array_t&>();
    while (!items.empty()) {
      json_free(items.back(), depth + 1);
      items.pop_back();
    }
  } else if (j.is_object()) {
    auto& members = j.template get_ref<typename J::object_t&>();
    while (!members.empty()) {
      auto last = std::prev(members.end());
      json_free(last->second, depth + 1);
      members.erase(last);
    }
  }
}

// A new object with room for `members` members (give the most it gets
// when any of them is an array or an object).
inline Json json_object(std::size_t members) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(members);
  return j;
}

// Owns a document: an empty object of room for kJsonMembers (or a given
// start), freed by json_free when the owner goes, also when an exception
// passes.
template <typename J = Json>
class JsonDoc {
 public:
  JsonDoc() : doc_(json_object(kJsonMembers)) {}
  explicit JsonDoc(J start) : doc_(std::move(start)) {}
  ~JsonDoc() { json_free(doc_); }
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;
  J& operator*() { return doc_; }
  J* operator->() { return &doc_; }

 private:
  J doc_;
};

#endif
