// A random sequence of edits of two attribute sets, checked after every
// step against a plain model of the sets and against the record invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/attset_check.h"
#include "data/attset_edit.h"

namespace {

using attcheck::as_double;
using attcheck::check_set;
using attcheck::current_of;
using attcheck::give_column_map;
using attcheck::has_column_map;
using attcheck::nominal;
using attcheck::numbered;
using attcheck::numeric;
using attcheck::SetPtr;
using attcheck::values_of;
using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------
// A random sequence of edits, checked against a model after every step

struct ModelAtt {
  std::string name;
  int type = ATT_NOMINAL;
  int mark = 0;
  Names values;               // nominal
  std::string current = "-";  // nominal: value name or "-"
  // An empty range has lo above hi. Nominal attributes keep these defaults, and describe leaves
  // them out.
  double lo = 0, hi = -1;     // numeric range
  // describe turns this into text before comparing, because NaN is unequal to itself and a direct
  // comparison would fail.
  double cur = NAN;           // numeric current; NaN null
};
using ModelSet = std::vector<ModelAtt>;

std::string describe(const ModelAtt& m) {
  char buf[128];
  std::string s =
      m.name + " t" + std::to_string(m.type) + " m" + std::to_string(m.mark);
  if (m.type == ATT_NOMINAL) {
    for (const std::string& v : m.values) s += " " + v;
    return s + " =" + m.current;
  }
  std::snprintf(buf, sizeof buf, " [%.9g, %.9g] =%.9g", m.lo, m.hi, m.cur);
  return s + buf;
}

ModelAtt snapshot(const Attribute* att) {
  ModelAtt m{att->name, att->type, att->mark};
  if (att->type == ATT_NOMINAL) {
    m.values = values_of(att);
    m.current = current_of(att);
  } else {
    m.lo = as_double(att, att->range_min);
    m.hi = as_double(att, att->range_max);
    // The null mark depends on the type: NaN for reals, NULL_INTEGER for integers. Both become
    // NaN, so the marker number is not mistaken for a value.
    bool null = att->type == ATT_REAL ? std::isnan(att->current.f)
                                      : att->current.i == NULL_INTEGER;
    m.cur = null ? NAN : as_double(att, att->current);
  }
  return m;
}

Names describe(const AttributeSet* set) {
  Names out;
  for (int i = 0; i < set->count; ++i)
    out.push_back(describe(snapshot(set->attributes[i])));
  return out;
}

Names describe(const ModelSet& set) {
  Names out;
  for (const ModelAtt& m : set) out.push_back(describe(m));
  return out;
}

// Block move of the model, written with erase and insert.
template <class T>
void model_move(std::vector<T>& v, int off, int n, int pos) {
  int count = static_cast<int>(v.size());
  off = std::clamp(off, 0, count);
  n = std::clamp(n, 0, count - off);
  pos = std::clamp(pos, 0, count);
  // A target inside the block or at either edge changes nothing. Past this test pos lies outside
  // the block, which the index calculation below relies on.
  if (pos >= off && pos <= off + n) return;
  std::vector<T> block(v.begin() + off, v.begin() + off + n);
  v.erase(v.begin() + off, v.begin() + off + n);
  // pos counts positions before the block is taken out. Moving 2 entries from offset 1 to 4 in a b
  // c d e first leaves a d e, so the block goes in at 4 - 2 = 2 and gives a d b c e.
  int at = pos < off ? pos : pos - n;
  v.insert(v.begin() + at, block.begin(), block.end());
}

// The entries of a cut or copy: offset .. offset + min(n, count - offset) - 1
// as far as they exist.
std::pair<int, int> model_range(int mode, int off, int n, int count) {
  if (!(mode & AS_RANGE)) return {0, count};
  // end comes from the unclamped offset, unlike in model_move: with off -1, n 2 and count 4 it is
  // -1 + 2 = 1, so just entry 0 is chosen.
  int end = off + std::min(n, count - off);
  int first = std::clamp(off, 0, count);
  return {first, std::clamp(end, first, count)};
}

bool model_has(const ModelSet& set, const std::string& name) {
  return std::any_of(set.begin(), set.end(),
                     [&](const ModelAtt& m) { return m.name == name; });
}

bool has_value(const ModelAtt& m, const std::string& v) {
  return std::find(m.values.begin(), m.values.end(), v) != m.values.end();
}

void model_forget_lost_current(ModelAtt& m) {
  if (!has_value(m, m.current)) m.current = "-";
}

bool model_int(const std::string& s, double* v) {
  long x = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  // The whole text must be used up: 07 gives 7, while 2.5 and 1e3 stop early and are refused. v is
  // written on success alone.
  if (ec != std::errc() || end != s.data() + s.size() || x < -kMaxInteger ||
      x > kMaxInteger)
    return false;
  *v = static_cast<double>(x);
  return true;
}

bool model_real(const std::string& s, double* v) {
  double x = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(x) ||
      std::fabs(x) > kMaxReal)
    return false;
  *v = static_cast<float>(x);
  return true;
}

// The limits are set the wrong way round so that the first min and max with a value fix both ends:
// after a 5 the range is [5, 5]. The type must be set before the call, as it picks the limits.
void model_empty(ModelAtt& m) {
  m.cur = NAN;
  if (m.type == ATT_REAL) {
    m.lo = kMaxReal;
    m.hi = -kMaxReal;
  } else {
    m.lo = kMaxInteger;
    m.hi = -kMaxInteger;
  }
}

// Halves round away from zero, 2.5 to 3 and -2.5 to -3. Clamping is symmetric, so -2147483648
// can't result, and NaN passes through as null.
double model_to_int(double x) {
  return std::isnan(x) ? NAN
                       : std::clamp(std::round(x), -2147483647.0, 2147483647.0);
}

double model_to_real(double x) { return static_cast<float>(x); }

// Whether the conversion is possible; then `m` is converted.
bool model_convert(ModelAtt& m, int type) {
  if (m.type == ATT_NOMINAL) {
    double v = 0;
    if (type == -1) {
      // all_of is true for no values at all, so without this test an empty attribute would turn
      // into an integer one. An explicit type does accept an empty list.
      if (m.values.empty()) return false;
      auto all = [&](auto conv) {
        return std::all_of(m.values.begin(), m.values.end(),
                           [&](const std::string& s) { return conv(s, &v); });
      };
      // Integer is tried first because its texts also pass as reals. The values 1 and 07 give
      // integer, 1 and 2.5 real, and 1 and a neither, which the next test refuses.
      type = all(model_int) ? ATT_INTEGER : all(model_real) ? ATT_REAL : 0;
    }
    if (type != ATT_INTEGER && type != ATT_REAL) return false;
    m.type = type;
    model_empty(m);
    // Under an explicit type unreadable values are skipped: 1, x y and 10 converted to integer
    // give [1, 10]. If x y was current, the current value stays null.
    for (const std::string& s : m.values) {
      if (!(type == ATT_INTEGER ? model_int(s, &v) : model_real(s, &v)))
        continue;
      m.lo = std::min(m.lo, v);
      m.hi = std::max(m.hi, v);
      if (s == m.current) m.cur = v;
    }
    m.values.clear();
    m.current = "-";
    return true;
  }
  if (type == ATT_NOMINAL) {
    m = ModelAtt{m.name, ATT_NOMINAL, m.mark};
    return true;
  }
  if (type == m.type || (type != ATT_INTEGER && type != ATT_REAL)) return false;
  bool empty = m.lo > m.hi;
  auto conv = type == ATT_INTEGER ? model_to_int : model_to_real;
  double lo = conv(m.lo), hi = conv(m.hi), cur = conv(m.cur);
  m.type = type;
  model_empty(m);
  // An empty range takes the new type's own limits instead of the converted old ones. The current
  // value is carried over in either case.
  if (!empty) {
    m.lo = lo;
    m.hi = hi;
  }
  m.cur = cur;
  return true;
}

// Widening of a numeric destination by a source of either numeric type.
void model_widen(ModelAtt& dst, const ModelAtt& src) {
  // Without this return an empty integer source would put its limits into an empty real
  // destination.
  if (src.lo > src.hi) return;
  auto conv = dst.type == ATT_INTEGER ? model_to_int : model_to_real;
  // Widening integer [0, 3] by real [-1.5, 2.5] converts the bounds to -2 and 3 and gives [-2, 3].
  // The current value of dst is left alone.
  dst.lo = std::min(dst.lo, conv(src.lo));
  dst.hi = std::max(dst.hi, conv(src.hi));
}

std::vector<Attribute*> members(const AttributeSet* set) {
  return {set->attributes, set->attributes + set->count};
}

struct Sequence {
  std::mt19937 rng;
  SetPtr sets[2];
  // models[s] mirrors sets[s] index by index, so a step must apply its edit to both.
  ModelSet models[2];
  Names pool;
  // A mix of integer, real and other texts, so that conversions can succeed or fail. The picks
  // from 0 to 12 depend on there being 13 entries.
  Names value_pool = {"a",  "b",   "c",   "d",   "1",   "2", "10",
                      "-3", "2.5", "0.5", "1e3", "x y", "07"};

  explicit Sequence(unsigned seed) : rng(seed) {
    for (int i = 0; i < 12; ++i) pool.push_back(numbered("n", i));
    for (int s = 0; s < 2; ++s) {
      sets[s] = SetPtr(as_create("s", att_delete));
      Names names = pool;
      std::shuffle(names.begin(), names.end(), rng);
      int n = pick(2, 6);
      for (int i = 0; i < n; ++i) {
        Attribute* att = random_att(names[i]);
        EXPECT_EQ(as_attadd(sets[s].get(), att), 0);
        models[s].push_back(snapshot(att));
      }
    }
  }

  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }

  Attribute* random_att(const std::string& name) {
    int type =
        std::array{ATT_NOMINAL, ATT_NOMINAL, ATT_INTEGER, ATT_REAL}[pick(0, 3)];
    Attribute* att = att_create(name.c_str(), type);
    att->mark = pick(-1, 1);
    for (int k = pick(0, 6); k > 0; --k) {
      std::string v = type == ATT_NOMINAL ? value_pool[pick(0, 12)]
                                          : std::to_string(pick(-50, 50));
      EXPECT_GE(att_valadd(att, v.c_str(), nullptr), 0);
    }
    return att;
  }

  // A random attribute of set s (its index), -1 when the set is empty.
  int random_index(int s) {
    return models[s].empty() ? -1
                             : pick(0, static_cast<int>(models[s].size()) - 1);
  }

  // Draws an edit, applies it to model and set, then compares both sets, since an edit may reach
  // the other one. Return codes are predicted from the model's state before the edit.
  void step() {
    int s = pick(0, 1);
    int t = 1 - s;
    AttributeSet* set = sets[s].get();
    ModelSet& model = models[s];
    int count = static_cast<int>(model.size());
    int i = random_index(s);
    Attribute* att = i >= 0 ? set->attributes[i] : nullptr;
    // Both sets get a column map before the edit, so that its presence afterwards tells whether
    // the edit kept it. order records the attributes it was made for.
    for (SetPtr& p : sets) give_column_map(p.get());
    std::vector<Attribute*> order[2] = {members(sets[0].get()),
                                        members(sets[1].get())};
    int op = pick(0, 17);
    SCOPED_TRACE(::testing::Message() << "op " << op);
    switch (op) {
      case 0: {  // rename
        if (!att) break;
        std::string name = pool[pick(0, 11)];
        int expected = 0;
        if (name != att->name && model_has(model, name))
          expected = -2;
        else
          model[i].name = name;
        EXPECT_EQ(att_rename(att, name.c_str()), expected);
        break;
      }
      case 1: {  // add a value
        if (!att) break;
        ModelAtt& m = model[i];
        if (m.type == ATT_NOMINAL) {
          std::string v = value_pool[pick(0, 12)];
          // A value that is already there is not added twice but still becomes the current one.
          if (!has_value(m, v)) m.values.push_back(v);
          m.current = v;
          EXPECT_GE(att_valadd(att, v.c_str(), nullptr), 0);
        } else {
          int v = pick(-99, 99);
          m.lo = std::min(m.lo, double{static_cast<float>(v)});
          m.hi = std::max(m.hi, double{static_cast<float>(v)});
          m.cur = v;
          EXPECT_EQ(att_valadd(att, std::to_string(v).c_str(), nullptr), 0);
        }
        break;
      }
      case 2: {  // remove values
        if (!att) break;
        ModelAtt& m = model[i];
        int n = static_cast<int>(m.values.size());
        // -1 removes all values, 0 to n - 1 one of them, and n or n + 1 none. A numeric attribute
        // must stay unchanged whatever the id.
        int id = pick(-1, n + 1);
        if (m.type == ATT_NOMINAL) {
          if (id < 0)
            m.values.clear();
          else if (id < n)
            m.values.erase(m.values.begin() + id);
          // With values a, b, c and c current, removing id 0 must leave c current although its id
          // drops to 1.
          model_forget_lost_current(m);
        }
        att_valrem(att, id);
        break;
      }
      case 3: {  // exchange values
        if (!att) break;
        ModelAtt& m = model[i];
        int n = static_cast<int>(m.values.size());
        int a = pick(-1, n), b = pick(-1, n);
        if (a >= 0 && b >= 0 && a < n && b < n)
          std::swap(m.values[a], m.values[b]);
        att_valexg(att, a, b);
        break;
      }
      case 4: {  // move values
        if (!att) break;
        int n = static_cast<int>(model[i].values.size());
        int off = pick(-1, n + 1), len = pick(-1, n + 1), pos = pick(-1, n + 2);
        model_move(model[i].values, off, len, pos);
        att_valmove(att, off, len, pos);
        break;
      }
      case 5: {  // sort values
        if (!att) break;
        int dir = pick(0, 1) ? 1 : -1;
        Names& v = model[i].values;
        std::sort(v.begin(), v.end());
        if (dir < 0) std::reverse(v.begin(), v.end());
        att_valsort(att, dir, std::strcmp, nullptr, 0);
        break;
      }
      case 6:
      case 7: {  // cut or copy values, maybe across the sets
        if (!att) break;
        int d = pick(0, 1) ? s : t;
        int j = random_index(d);
        bool cut = op == 6;
        bool none = cut && pick(0, 3) == 0;
        if (j < 0 && !none) break;
        Attribute* dst = none ? nullptr : sets[d]->attributes[j];
        ModelAtt* mdst = none ? nullptr : &models[d][j];
        ModelAtt& msrc = model[i];
        int mode = pick(0, 1) ? AS_RANGE : 0;
        int nv = static_cast<int>(msrc.values.size());
        int off = pick(-1, nv), len = pick(0, nv);
        int expected = 0;
        // Nominal and numeric attributes don't mix: the call fails and both stay as they were. An
        // integer and a real do mix.
        if (mdst && (mdst->type == ATT_NOMINAL) != (msrc.type == ATT_NOMINAL)) {
          expected = -1;
        } else if (dst != att) {
          if (msrc.type == ATT_NOMINAL) {
            auto [first, end] = model_range(mode, off, len, nv);
            // Values the destination already has are not doubled, yet a cut still takes them from
            // the source: cutting a b c into an attribute with b gives b a c and empties the
            // source.
            Names moved(msrc.values.begin() + first, msrc.values.begin() + end);
            if (mdst)
              for (const std::string& v : moved)
                if (!has_value(*mdst, v)) mdst->values.push_back(v);
            if (cut) {
              msrc.values.erase(msrc.values.begin() + first,
                                msrc.values.begin() + end);
              model_forget_lost_current(msrc);
            }
          } else {
            // For numeric attributes mode, off and len have no effect; the whole range is merged,
            // and a cut also resets the source's current value.
            if (mdst) model_widen(*mdst, msrc);
            if (cut) model_empty(msrc);
          }
        }
        int r = cut ? att_valcut(dst, att, mode, off, len)
                    : att_valcopy(dst, att, mode, off, len);
        EXPECT_EQ(r, expected);
        break;
      }
      case 8: {  // convert
        if (!att) break;
        int type = std::array<int, 6>{-1,          -1,       ATT_NOMINAL,
                                      ATT_INTEGER, ATT_REAL, 2}[pick(0, 5)];
        int expected = model_convert(model[i], type) ? 0 : -1;
        EXPECT_EQ(att_convert(att, type, nullptr), expected);
        break;
      }
      case 9: {  // exchange attributes
        int a = pick(-1, count), b = pick(-1, count);
        if (a >= 0 && b >= 0 && a < count && b < count)
          std::swap(model[a], model[b]);
        as_attexg(set, a, b);
        break;
      }
      case 10: {  // move attributes
        int off = pick(-1, count + 1), n = pick(-1, count + 1),
            pos = pick(-1, count + 2);
        model_move(model, off, n, pos);
        as_attmove(set, off, n, pos);
        break;
      }
      case 11: {  // permute
        std::vector<int32_t> perm(static_cast<std::size_t>(count));
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), rng);
        // Doubling an entry needs two of them, so shorter sets get a valid permutation. A refused
        // one must leave the order untouched.
        bool valid = count < 2 || pick(0, 4) > 0;
        if (!valid) perm[0] = perm[1];
        ModelSet next;
        for (int32_t p : perm) next.push_back(model[p]);
        if (valid) model = next;
        EXPECT_EQ(as_attperm(set, perm.data()), valid ? 0 : -1);
        break;
      }
      case 12:
      case 13: {  // cut or copy attributes
        bool cut = op == 12;
        bool none = cut && pick(0, 3) == 0;
        int mode = (pick(0, 1) ? AS_RANGE : 0) | (pick(0, 1) ? AS_MARKED : 0);
        int off = pick(-1, count), n = pick(0, count);
        auto [first, end] = model_range(mode, off, n, count);
        ModelSet kept;
        for (int k = 0; k < count; ++k) {
          bool chosen = k >= first && k < end &&
                        (!(mode & AS_MARKED) || model[k].mark >= 0);
          if (!chosen) {
            kept.push_back(model[k]);
            continue;
          }
          // A name the other set already has is not replaced. In a cut the attribute still leaves
          // the source.
          if (!none && !model_has(models[t], model[k].name))
            models[t].push_back(model[k]);
        }
        if (cut) model = kept;
        AttributeSet* dst = none ? nullptr : sets[t].get();
        int res = cut ? as_attcut(dst, set, mode, off, n)
                      : as_attcopy(dst, set, mode, off, n);
        EXPECT_EQ(res, 0);
        break;
      }
      case 14: {  // add several
        std::vector<Attribute*> batch;
        Names names;
        for (int k = pick(1, 3); k > 0; --k) {
          names.push_back(pool[pick(0, 11)]);
          batch.push_back(random_att(names.back()));
        }
        int from = -1;  // index in the other set of a moved attribute
        if (!models[t].empty() && pick(0, 1)) {
          from = random_index(t);
          batch.push_back(sets[t]->attributes[from]);
          names.push_back(models[t][from].name);
        }
        Names sorted = names;
        std::sort(sorted.begin(), sorted.end());
        // One name twice in the batch or already in the set refuses the whole batch.
        bool clash =
            std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
            std::any_of(names.begin(), names.end(), [&](const std::string& n) {
              return model_has(model, n);
            });
        if (!clash) {
          for (Attribute* a : batch) model.push_back(snapshot(a));
          if (from >= 0) models[t].erase(models[t].begin() + from);
        }
        EXPECT_EQ(as_attaddm(set, batch.data(), static_cast<int>(batch.size())),
                  clash ? -2 : 0);
        // After a refusal the new attributes still belong to the caller. The one from the other
        // set has an owner and must not be deleted here.
        if (clash)
          for (Attribute* a : batch)
            if (!a->owner) att_delete(a);
        break;
      }
      case 15: {  // clone one set into the place of the other
        SetPtr clone(as_clone(set));
        ASSERT_TRUE(clone);
        EXPECT_EQ(as_cmp(clone.get(), set), 0);
        // This frees the old set with its attributes, so the pointers in order[t] are dead and
        // must be taken anew; the clone brings a copy of the column map.
        sets[t] = std::move(clone);
        models[t] = model;
        order[t] = members(sets[t].get());
        break;
      }
      case 16: {  // marks
        if (!att) break;
        att->mark = model[i].mark = pick(-1, 1);
        break;
      }
      default: {  // a fresh attribute
        std::string name = pool[pick(0, 11)];
        Attribute* fresh = random_att(name);
        // as_attadd gives 1 for a name that is taken and leaves the attribute with the caller,
        // hence the delete below.
        int expected = model_has(model, name) ? 1 : 0;
        if (expected == 0) model.push_back(snapshot(fresh));
        EXPECT_EQ(as_attadd(set, fresh), expected);
        if (expected) att_delete(fresh);
        break;
      }
    }
    for (int k = 0; k < 2; ++k) {
      check_set(sets[k].get());
      EXPECT_EQ(describe(sets[k].get()), describe(models[k])) << "set " << k;
      // A column map outlives only edits that keep the ids of the attributes.
      std::vector<Attribute*> now = members(sets[k].get());
      // A map that was dropped without need goes unreported. A map that was kept needs the old
      // attributes, by address, as the first ones in order, so appending and renaming pass this
      // test.
      if (has_column_map(sets[k].get())) {
        EXPECT_TRUE(now.size() >= order[k].size() &&
                    std::equal(order[k].begin(), order[k].end(), now.begin()))
            << "set " << k;
      }
    }
  }
};

TEST(AttsetEdit, RandomEditsKeepTheInvariants) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Sequence seq(seed);
    // The first failure ends the steps, since a model that has gone out of line would be likely to
    // fail at later ones as well.
    for (int k = 0; k < 300 && !::testing::Test::HasFailure(); ++k) seq.step();
  }
}

}  // namespace
