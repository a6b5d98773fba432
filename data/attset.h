// Attributes (named table columns with a type, a domain, a direction and a
// current value) and attribute sets (ordered attributes with lookup by name
// and the state of reading a table column by column).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

struct TableReader;
struct AttributeSet;

// Attribute types; the codes are bits so that a set of types is their or.
enum AttType : int32_t {
  ATT_NOMINAL = 1,  // list of named values, identified 0, 1, 2, ...
  ATT_INTEGER = 4,  // 32-bit ints in [range_min, range_max]
  ATT_REAL = 8,     // 32-bit floats in [range_min, range_max]
};

// Every attribute type as a set of types (as_parse's `types`).
inline constexpr int ATT_ALL_TYPES = ATT_NOMINAL | ATT_INTEGER | ATT_REAL;

// Attribute directions; kDirectionNames holds their names by code.
enum AttDirection : int32_t {
  DIR_NONE = 0,  // not used
  DIR_ID = 1,    // identifier column
  DIR_IN = 2,    // input (the default)
  DIR_OUT = 4,   // output / target
};
inline constexpr const char* kDirectionNames[5] = {"none", "id", "in", nullptr,
                                                   "out"};

// Null (unknown) current values by type.
inline constexpr int32_t NULL_NOMINAL = -1;
inline constexpr int32_t NULL_INTEGER = INT32_MIN;
inline constexpr float NULL_REAL = std::bit_cast<float>(0x7fc00000u);

inline constexpr int32_t kMaxInteger = 2147483647;         // also -kMax
inline constexpr float kMaxReal = 3.4028234663852886e38f;  // also -kMax
inline constexpr std::size_t kMaxNameLength = 1024;        // characters

// A number of an attribute: an int for integer (and nominal) attributes,
// a float for real ones.
union AttScalar {
  int32_t i;  // ATT_NOMINAL (value identifier), ATT_INTEGER
  float f;    // ATT_REAL
};

// One nominal value. Its name (at most 1024 characters) follows the record
// in the same allocation.
struct AttributeValue {
  int32_t id = 0;                  // identifier = index in `values`
  uint64_t hash = 0;               // name_bucket_hash of the name
  AttributeValue* next = nullptr;  // next value in the same bucket
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
};

// One attribute: its name, type, domain (nominal values or numeric range),
// current value and the set that holds it.
struct Attribute {
  char* name = nullptr;                      // owned, at most 1024 chars
  int32_t type = ATT_NOMINAL;                // an AttType
  int32_t direction = DIR_IN;                // an AttDirection
  float weight = 1.0f;                       // attribute weight
  int32_t mark = 0;                          // negative: deselected
  int32_t seen = 0;                          // -1: matched to a column
  int32_t precision = 6;                     // digits of written reals
  std::size_t value_table_size = 0;          // slots = buckets
  int32_t value_count = 0;                   // nominal values
  AttributeValue** values = nullptr;         // values by identifier
  AttributeValue** value_buckets = nullptr;  // bucket heads, after values
  AttScalar range_min{};                     // smallest value seen
  AttScalar range_max{};                     // largest value seen
  int32_t name_width = 0;                    // scanner-readable name width
  int32_t name_length = 0;                   // name length
  int32_t value_width = 1;                   // <= 0: widths to recompute
  int32_t value_length = 1;                  // largest raw value length
  AttScalar current{};                       // value of the last tuple
  int32_t id = -1;                           // position in owner, or -1
  uint64_t hash = 0;                         // name_bucket_hash of the name
  AttributeSet* owner = nullptr;             // set holding the attribute
  Attribute* next = nullptr;                 // next in the owner's bucket
};

// What a set hands the attributes it drops to (null: they are only detached).
using AttDeleteFn = void (*)(Attribute*);

// A named set of attributes by id and by name, with the weight of the last
// tuple, the column map of the last header and the result of the last read.
struct AttributeSet {
  char* name = nullptr;                    // owned, at most 1024 chars
  std::size_t table_size = 0;              // slots = buckets
  int32_t count = 0;                       // attributes
  Attribute** attributes = nullptr;        // attributes by id
  Attribute** buckets = nullptr;           // bucket heads, after attributes
  AttDeleteFn delete_attribute = nullptr;  // disposes of dropped attributes
  float weight = 1.0f;                     // weight of the last tuple
  int32_t precision = 6;                   // digits of the written weight
  int32_t column_map_size = 0;             // allocated column_map entries
  int32_t column_count = 0;                // columns of the last header
  int32_t* column_map = nullptr;           // owned; column -> id, < 0 ignored
  int32_t last_error = 0;                  // result of the last table read
  const char* missing_name = nullptr;      // not owned; missing attribute
  TableReader* reader = nullptr;           // not owned; last table reader
};

// h = h * 251 + byte over the unsigned bytes of at most the first 1024
// characters, wrapping in 64 bits. Unkeyed, so names can be made to share a
// value: the hash tables use name_bucket_hash instead.
[[nodiscard]] uint64_t name_hash(const char* name);
// The bucket hash of the tables: SipHash-1-3 of at most the first 1024 bytes
// under the process's key (sip_process_key), so that no one can choose names
// that share a bucket. It differs between runs; nothing shown depends on it.
[[nodiscard]] uint64_t name_bucket_hash(const char* name);

// A detached attribute named by (the first 1024 characters of) `name`; type
// 4 is integer, 8 real, anything else nominal. Null when memory runs out.
[[nodiscard]] Attribute* att_create(const char* name, int type);
// Removes the attribute from its set, if any, and frees it with its values.
void att_delete(Attribute* att);
// Owns an attribute that is in no set.
struct AttDeleter {
  void operator()(Attribute* att) const noexcept { att_delete(att); }
};
using AttPtr = std::unique_ptr<Attribute, AttDeleter>;
// Results of att_valadd besides 0 (added) and ERR_NO_MEMORY. -2 and -3 are
// the function's own here, not the file codes of io/errors.h.
enum AttValueResult : int {
  ATT_VALUE_KNOWN = 1,         // a known nominal value, made current
  ATT_ERR_INVALID_VALUE = -2,  // not a valid number, or a nominal without text
  ATT_ERR_FIXED_DOMAIN = -3,   // a nominal value unknown to a fixed domain
};
// Adds a value and makes it current. Numeric: `text`, else the int32/float
// `*value`; neither widens the range to the widest. Nominal: non-null
// `value` fixes the domain. 0 added, 1 known nominal value, -1 no memory,
// -2 invalid number (errno set for texts), -3 unknown in a fixed domain.
[[nodiscard]] int att_valadd(Attribute* att, const char* text,
                             const AttScalar* value);
// att_valadd(att, text, null) for a text of `length` characters before its
// terminator, none of them a null byte (a table reader's field).
[[nodiscard]] int att_valaddn(Attribute* att, const char* text,
                              std::size_t length);
// Identifier of the nominal value `text` (first 1024 characters), or -1.
[[nodiscard]] int att_valid(const Attribute* att, const char* text);
// att_valid for a text of `length` characters before its terminator, none
// of them a null byte (a table reader's field), without measuring it.
[[nodiscard]] int att_validn(const Attribute* att, const char* text,
                             std::size_t length);
// value_width (raw 0) or value_length (raw nonzero), both recomputed over
// the nominal values first when value_width <= 0.
[[nodiscard]] int att_valwd(Attribute* att, int raw);
// Makes room for `target` values (target > 0) or shrinks the value table to
// fit (target <= 0). 0, or -1 with the table unchanged.
[[nodiscard]] int att_resize(Attribute* att, long target);

// Whole-text base-10 conversion; NULL_INTEGER with errno set (ERANGE for
// empty text, trailing characters or a value beyond +-2147483647).
[[nodiscard]] int32_t asu_str2int(const char* text);
// Whole-text decimal conversion rounded to float; NaN with errno set (ERANGE
// for empty text, trailing characters or a value beyond the float range).
// A text "nan" gives NaN with errno 0: callers reject NaN as well.
[[nodiscard]] float asu_str2flt(const char* text);
// asu_str2flt for tuple and attribute weights.
[[nodiscard]] float asu_str2wgt(const char* text);
// NULL_INTEGER becomes NaN, any other int its float.
[[nodiscard]] float asu_int2flt(int32_t i);
// NaN becomes NULL_INTEGER; other values are clamped to +-2147483647 and
// rounded half away from zero.
[[nodiscard]] int32_t asu_flt2int(float x);

// An empty set named `name` whose dropped attributes go to
// `delete_attribute` (without one they are only detached). Null when memory
// runs out.
[[nodiscard]] AttributeSet* as_create(const char* name,
                                      AttDeleteFn delete_attribute);
// Disposes of all attributes, last first, then frees the set.
void as_delete(AttributeSet* set);
// Owns a set with its attributes.
struct AttSetDeleter {
  void operator()(AttributeSet* set) const noexcept { as_delete(set); }
};
using AttSetPtr = std::unique_ptr<AttributeSet, AttSetDeleter>;
// Appends `att` (taking it out of another set). 0 added, 1 the name is taken
// (nothing changed, the caller keeps `att`), -1 no memory.
[[nodiscard]] int as_attadd(AttributeSet* set, Attribute* att);
// id >= 0: detaches and returns that attribute, renumbering the later ones
// (null for an id beyond the set). id < 0: disposes of all, returns null.
Attribute* as_attrem(AttributeSet* set, int id);
// Id of the attribute named `name` (first 1024 characters), or -1.
[[nodiscard]] int as_attid(const AttributeSet* set, const char* name);
// Chooses the target (by `name`; else mode != 0: the one "out" attribute,
// mode > 0 falls back to the last one) and drops every attribute that is
// neither an input nor the target. The target's new id, or without target
// the number kept; -1 (nothing changed) for an unknown name, an empty set or
// two "out" attributes.
[[nodiscard]] int as_target(AttributeSet* set, const char* name, int mode);
// as_target's modes.
enum AsTargetMode : int {
  AS_TARGET_NAMED = 0,        // only the attribute called `name`
  AS_TARGET_OUT = -1,         // else the one "out" attribute
  AS_TARGET_OUT_OR_LAST = 1,  // else the one "out" attribute or the last one
};
// Sets the direction of every attribute.
void as_setdir(AttributeSet* set, int dir);
// Sets the mark of every attribute.
void as_setmark(AttributeSet* set, int mark);
// Copies every attribute's mark to marks[id] (`count` entries).
void as_save(const AttributeSet* set, int32_t* marks);
// Copies marks[id] back into every attribute's mark.
void as_restore(AttributeSet* set, const int32_t* marks);
// Makes room for `target` attributes (target > 0) or shrinks the table to
// fit (target <= 0). 0, or -1 with the table unchanged.
[[nodiscard]] int as_resize(AttributeSet* set, long target);
