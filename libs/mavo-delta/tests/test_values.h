/*
 * Provides a string value, a map attribute and helpers that let the tests build ropes and check
 * them. TestStr has no size limit of its own, while the two ArrayVec aliases bring capacities of 3
 * and 8 into play. val() builds any of these from text, so the same test can run over several
 * value kinds. apply_delta() gives the effect of a rope on a base sequence, and shape() gives its
 * division into items; two ropes can agree in the first and differ in the second.
 */
#pragma once
// Small value and attribute kinds for exercising the generic rope.
#include <cstddef>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mavo_delta/array_vec.h"
#include "mavo_delta/builder.h"
#include "mavo_delta/delta_rope.h"
#include "mavo_delta/iter.h"

namespace delta_test {

// A string of chars that always merges.
struct TestStr {
  std::string s;
  static TestStr empty_value() { return {}; }
  std::size_t rle_len() const { return s.size(); }
  // Keeps [0, pos) and returns the rest; the tail must be copied before the string is cut.
  TestStr split(std::size_t pos) {
    TestStr r{s.substr(pos)};
    s.resize(pos);
    return r;
  }
  TestStr _slice(std::size_t a, std::size_t b) const { return {s.substr(a, b - a)}; }
  bool can_merge(const TestStr&) const { return true; }
  void merge_right(const TestStr& o) { s += o.s; }
  void merge_left(const TestStr& o) { s = o.s + s; }
  // pos may equal the size, which appends. Success empties o, since its text now lives here; a
  // refusal leaves o as it was.
  bool try_insert(std::size_t pos, TestStr& o) {
    if (pos > s.size()) return false;
    s.insert(pos, o.s);
    o.s.clear();
    return true;
  }
  std::string debug() const { return "\"" + s + "\""; }
  bool operator==(const TestStr& o) const { return s == o.s; }
};

// Style keys to values; a later attribute overrides keys it names.
struct TestAttr {
  std::map<char, int> m;
  void compose(const TestAttr& o) {
    // Values are replaced, not added: composing b:2 onto b:1 leaves b:2.
    for (const auto& [k, v] : o.m) m[k] = v;
  }
  bool is_empty() const { return m.empty(); }
  std::string debug() const {
    std::string out = "{";
    for (const auto& [k, v] : m) out += fmt::format("{}:{},", k, v);
    return out + "}";
  }
  bool operator==(const TestAttr& o) const { return m == o.m; }
};

inline TestAttr bold() { return TestAttr{{{'b', 1}}}; }
inline TestAttr italic() { return TestAttr{{{'i', 1}}}; }

using SmallVec = mavo_delta::ArrayVec<char, 3>;
using ListVec = mavo_delta::ArrayVec<char, 8>;

inline std::string chars_of(const TestStr& v) { return v.s; }
template <std::size_t N>
std::string chars_of(const mavo_delta::ArrayVec<char, N>& v) {
  return std::string(v.begin(), v.end());
}
// The unused pointer only picks the overload by type.
inline TestStr make_value(TestStr*, const std::string& s) { return {s}; }
template <std::size_t N>
mavo_delta::ArrayVec<char, N> make_value(mavo_delta::ArrayVec<char, N>*, const std::string& s) {
  return mavo_delta::ArrayVec<char, N>(s.begin(), s.end());
}
template <class V>
V val(const std::string& s) {
  return make_value(static_cast<V*>(nullptr), s);
}

// One unit of a sequence with its attribute.
struct Unit {
  char c;
  TestAttr attr;
  bool operator==(const Unit& o) const { return c == o.c && attr == o.attr; }
};
using Seq = std::vector<Unit>;
// GoogleTest finds this by argument-dependent lookup and uses it in failure messages.
inline void PrintTo(const Unit& u, std::ostream* os) { *os << u.c << u.attr.debug(); }

inline Seq seq_of(const std::string& s) {
  Seq out;
  for (char c : s) out.push_back({c, {}});
  return out;
}
inline std::string text_of(const Seq& s) {
  std::string out;
  for (const auto& u : s) out += u.c;
  return out;
}

// Applies a delta to a base; the base beyond the delta is kept as it is.
template <class V>
Seq apply_delta(const mavo_delta::DeltaRope<V, TestAttr>& rope, const Seq& base) {
  Seq out;
  // The next base unit to use. With base ABCD, R1 I(x)D2 copies A, adds x, skips B and C, and the
  // tail loop copies D, giving AxD.
  std::size_t pos = 0;
  for (std::size_t k = 0; k < rope.item_count(); ++k) {
    const auto& it = rope.item(k);
    if (it.is_retain()) {
      for (std::uint64_t i = 0; i < it.as_retain().len; ++i) {
        if (pos >= base.size()) throw std::runtime_error("retain past the base");
        Unit u = base[pos++];
        u.attr.compose(it.as_retain().attr);
        out.push_back(u);
      }
    } else {
      // Inserted units take the replace's own attribute and do not move pos.
      for (char c : chars_of(it.as_replace().value)) out.push_back({c, it.as_replace().attr});
      pos += it.as_replace().delete_;
      if (pos > base.size()) throw std::runtime_error("delete past the base");
    }
  }
  for (; pos < base.size(); ++pos) out.push_back(base[pos]);
  return out;
}

// Compact shape of a rope: R<len> for retains, I(<text>) and D<n> for the
// inserted and deleted parts of a replace, attributes appended when set.
template <class V>
std::string shape(const mavo_delta::DeltaRope<V, TestAttr>& rope) {
  std::string out;
  for (std::size_t k = 0; k < rope.item_count(); ++k) {
    const auto& it = rope.item(k);
    if (!out.empty()) out += ' ';
    if (it.is_retain()) {
      out += fmt::format("R{}", it.as_retain().len);
    } else {
      const auto& r = it.as_replace();
      if (r.value.rle_len() != 0) out += "I(" + chars_of(r.value) + ")";
      // An item with neither part prints as D0, so it cannot vanish from the output.
      if (r.delete_ != 0 || r.value.rle_len() == 0) out += fmt::format("D{}", r.delete_);
    }
    if (!it.attr().is_empty()) out += it.attr().debug();
  }
  return out;
}

}  // namespace delta_test
