#pragma once
// The raw sequence delta of list and movable-list diffs: retains, inserts and
// deletes in index order, applied left to right over the old sequence.
//
// A value type takes part through SeqValueTraits<V>: its length, how its
// first n elements are split off, and whether a following insert merges in.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "mavo_common/id.h"
#include "mavo_delta/delta_trait.h"
#include "mavo_internal/op.h"

namespace mavo_internal::delta::seq {

template <class V>
struct SeqValueTraits;

// A run of list elements with the id of its first element.
template <>
struct SeqValueTraits<op::SliceWithId> {
  static std::size_t len(const op::SliceWithId& v) { return v.len(); }
  static op::SliceWithId take(op::SliceWithId& v, std::size_t n) { return v.take(n); }
  // Adjacent ranges of one shared buffer with consecutive ids merge.
  static bool try_merge(op::SliceWithId& last, const op::SliceWithId& next);
  static std::string debug(const op::SliceWithId& v) { return v.debug_string(); }
};

// The ids of new positions of a movable list.
using IdFullVec = boost::container::small_vector<mavo_common::IdFull, 1>;

template <>
struct SeqValueTraits<IdFullVec> {
  static std::size_t len(const IdFullVec& v) { return v.size(); }
  static IdFullVec take(IdFullVec& v, std::size_t n) {
    IdFullVec head(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    return head;
  }
  static bool try_merge(IdFullVec& last, const IdFullVec& next) {
    last.insert(last.end(), next.begin(), next.end());
    return true;
  }
  static std::string debug(const IdFullVec& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) s += ", ";
      s += v[i].debug_string();
    }
    return s + "]";
  }
};

using Attr = mavo_delta::EmptyAttr;

template <class V>
struct Retain {
  std::size_t retain = 0;
  Attr attributes{};
};
template <class V>
struct Insert {
  V insert;
  Attr attributes{};
};
template <class V>
struct Delete {
  std::size_t delete_ = 0;
  Attr attributes{};
};

// Variant numbers: Retain 0, Insert 1, Delete 2.
template <class V>
class DeltaItem {
 public:
  using Variant = std::variant<Retain<V>, Insert<V>, Delete<V>>;

  DeltaItem(Retain<V> r) : v_(std::move(r)) {}  // NOLINT
  DeltaItem(Insert<V> i) : v_(std::move(i)) {}  // NOLINT
  DeltaItem(Delete<V> d) : v_(std::move(d)) {}  // NOLINT
  static DeltaItem retain(std::size_t n) { return DeltaItem(Retain<V>{n, {}}); }
  static DeltaItem insert(V v) { return DeltaItem(Insert<V>{std::move(v), {}}); }
  static DeltaItem delete_(std::size_t n) { return DeltaItem(Delete<V>{n, {}}); }

  const Variant& v() const { return v_; }
  Variant& v() { return v_; }
  bool is_retain() const { return v_.index() == 0; }
  bool is_insert() const { return v_.index() == 1; }
  bool is_delete() const { return v_.index() == 2; }
  Retain<V>* as_retain() { return std::get_if<0>(&v_); }
  Insert<V>* as_insert() { return std::get_if<1>(&v_); }
  Delete<V>* as_delete() { return std::get_if<2>(&v_); }
  const Retain<V>* as_retain() const { return std::get_if<0>(&v_); }
  const Insert<V>* as_insert() const { return std::get_if<1>(&v_); }
  const Delete<V>* as_delete() const { return std::get_if<2>(&v_); }

  std::size_t length() const {
    switch (v_.index()) {
      case 0: return std::get<0>(v_).retain;
      case 1: return SeqValueTraits<V>::len(std::get<1>(v_).insert);
      default: return std::get<2>(v_).delete_;
    }
  }
  // Splits off and returns the first n (< length) elements.
  DeltaItem take(std::size_t n) {
    switch (v_.index()) {
      case 0: std::get<0>(v_).retain -= n; return retain(n);
      case 1: return insert(SeqValueTraits<V>::take(std::get<1>(v_).insert, n));
      default: std::get<2>(v_).delete_ -= n; return delete_(n);
    }
  }
  std::string debug() const {
    switch (v_.index()) {
      case 0: return "Retain { retain: " + std::to_string(std::get<0>(v_).retain) + ", attributes: () }";
      case 1:
        return "Insert { insert: " + SeqValueTraits<V>::debug(std::get<1>(v_).insert) +
               ", attributes: () }";
      default:
        return "Delete { delete: " + std::to_string(std::get<2>(v_).delete_) + ", attributes: () }";
    }
  }

 private:
  Variant v_;
};

template <class V>
class Delta {
 public:
  using Item = DeltaItem<V>;

  std::vector<Item> vec;

  Delta() = default;
  bool is_empty() const { return vec.empty(); }
  // Builders; zero lengths add nothing.
  Delta& retain(std::size_t n) {
    if (n) push(Item::retain(n));
    return *this;
  }
  Delta& insert(V v) {
    if (SeqValueTraits<V>::len(v)) push(Item::insert(std::move(v)));
    return *this;
  }
  Delta& delete_(std::size_t n) {
    if (n) push(Item::delete_(n));
    return *this;
  }

  // Appends keeping the array canonical; false when it was empty before.
  bool push(Item item) {
    if (vec.empty()) {
      vec.push_back(std::move(item));
      return false;
    }
    if (vec.back().is_delete() && item.is_delete()) {
      vec.back().as_delete()->delete_ += item.as_delete()->delete_;
      return true;
    }
    if (vec.back().is_delete() && item.is_insert()) {
      // An insert goes before a delete at the same place.
      if (vec.size() == 1) {
        vec.insert(vec.begin(), std::move(item));
        return true;
      }
      Item del = std::move(vec.back());
      vec.pop_back();
      push_plain(std::move(item));
      vec.push_back(std::move(del));
      return true;
    }
    push_plain(std::move(item));
    return true;
  }

  // Removes trailing retains.
  void chop() {
    while (!vec.empty() && vec.back().is_retain()) vec.pop_back();
  }

  // The delta applying self, then other.
  Delta compose(Delta other) &&;

  // "Delta { vec: [...] }"
  std::string debug() const {
    std::string s = "Delta { vec: [";
    for (std::size_t i = 0; i < vec.size(); ++i) {
      if (i) s += ", ";
      s += vec[i].debug();
    }
    return s + "] }";
  }

 private:
  void push_plain(Item item) {
    if (!vec.empty()) {
      Item& last = vec.back();
      if (last.is_retain() && item.is_retain()) {
        last.as_retain()->retain += item.as_retain()->retain;
        return;
      }
      if (last.is_insert() && item.is_insert() &&
          SeqValueTraits<V>::try_merge(last.as_insert()->insert, item.as_insert()->insert)) {
        return;
      }
    }
    vec.push_back(std::move(item));
  }
};

// Walks the items of a delta, splitting them where the other side needs.
template <class V>
class DeltaIterator {
 public:
  using Item = DeltaItem<V>;
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit DeltaIterator(std::vector<Item> items) : items_(std::move(items)) {}

  bool has_next() const { return pos_ < items_.size(); }
  const Item* peek() const { return has_next() ? &items_[pos_] : nullptr; }
  Item* peek_mut() { return has_next() ? &items_[pos_] : nullptr; }
  // The remaining length of the current item; unbounded at the end.
  std::size_t peek_length() const { return has_next() ? items_[pos_].length() : kUnbounded; }
  Item next() { return std::move(items_[pos_++]); }
  // The next piece of at most n. Past the end a retain of n: callers pass
  // the other side's current length there.
  Item next_with_ref(std::size_t n) {
    if (!has_next()) return Item::retain(n);
    Item& cur = items_[pos_];
    if (cur.length() <= n) return std::move(items_[pos_++]);
    return cur.take(n);
  }
  // The items not yet taken.
  std::vector<Item> rest() && {
    std::vector<Item> out;
    for (std::size_t i = pos_; i < items_.size(); ++i) out.push_back(std::move(items_[i]));
    pos_ = items_.size();
    return out;
  }

 private:
  std::vector<Item> items_;
  std::size_t pos_ = 0;
};

template <class V>
Delta<V> Delta<V>::compose(Delta other) && {
  DeltaIterator<V> self_it(std::move(vec));
  DeltaIterator<V> other_it(std::move(other.vec));
  vec.clear();
  Delta out;
  // Inserts of self that other's leading retain keeps go over unchanged.
  if (Item* first = other_it.peek_mut(); first && first->is_retain()) {
    std::size_t n = first->as_retain()->retain;
    std::size_t total = 0;
    while (self_it.has_next() && self_it.peek()->is_insert() &&
           total + self_it.peek()->length() <= n) {
      total += self_it.peek()->length();
      out.vec.push_back(self_it.next());
    }
    if (total == n) {
      other_it.next();
    } else {
      first->as_retain()->retain -= total;
    }
  }
  while (self_it.has_next() || other_it.has_next()) {
    if (other_it.has_next() && other_it.peek()->is_insert()) {
      out.push(other_it.next());
      continue;
    }
    if (self_it.has_next() && self_it.peek()->is_delete()) {
      out.push(self_it.next());
      continue;
    }
    const std::size_t n = std::min(self_it.peek_length(), other_it.peek_length());
    Item self_piece = self_it.next_with_ref(n);
    Item other_piece = other_it.next_with_ref(n);
    if (other_piece.is_retain()) {
      const bool was_nonempty = out.push(std::move(self_piece));
      if (!other_it.has_next() && !was_nonempty) {
        for (auto& it : std::move(self_it).rest()) out.vec.push_back(std::move(it));
        break;
      }
    } else if (self_piece.is_retain()) {
      out.push(Item::delete_(other_piece.length()));
    }
    // A delete of self's insert leaves nothing.
  }
  out.chop();
  return out;
}

}  // namespace mavo_internal::delta::seq
