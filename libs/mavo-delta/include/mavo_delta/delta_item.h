/*
 * Represents one step of a delta as a variant and gives the tree the lengths, splits and merges it
 * needs to store such steps. Positions inside a replace count the value's units first and the
 * deleted units after them, and the splitting code depends on that order. Merging expects
 * can_merge to have been asked first, while try_insert decides for itself. update_with_split
 * builds on split and merge to change a part of an item and rejoin whatever still fits.
 */
#pragma once
// One item of a delta rope: keep `len` base units (`Retain`), or insert a
// value and delete `delete_` base units at one point (`Replace`).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_delta/delta_rope/rle_tree.h"
#include "mavo_delta/delta_trait.h"

namespace mavo_delta {

template <DeltaRopeValue V, DeltaAttr Attr>
class DeltaItem {
 public:
  struct Retain {
    std::uint64_t len = 0;
    Attr attr;
    bool operator==(const Retain& o) const { return len == o.len && attr == o.attr; }
  };
  struct Replace {
    V value;
    Attr attr;
    std::uint64_t delete_ = 0;
    bool operator==(const Replace& o) const {
      return delete_ == o.delete_ && attr == o.attr && value == o.value;
    }
  };

  DeltaItem(Retain r) : inner_(std::move(r)) {}    // NOLINT: items convert freely
  DeltaItem(Replace r) : inner_(std::move(r)) {}   // NOLINT

  static DeltaItem retain(std::uint64_t len, Attr attr = Attr()) {
    return Retain{len, std::move(attr)};
  }
  static DeltaItem replace(V value, Attr attr, std::uint64_t del) {
    return Replace{std::move(value), std::move(attr), del};
  }
  // A pure deletion: the instance's empty value and the empty attribute.
  static DeltaItem pure_delete(std::uint64_t del) {
    return Replace{V::empty_value(), Attr(), del};
  }

  bool is_retain() const { return std::holds_alternative<Retain>(inner_); }
  bool is_replace() const { return std::holds_alternative<Replace>(inner_); }
  // std::get throws on the wrong alternative, so test is_retain or is_replace first.
  Retain& as_retain() { return std::get<Retain>(inner_); }
  const Retain& as_retain() const { return std::get<Retain>(inner_); }
  Replace& as_replace() { return std::get<Replace>(inner_); }
  const Replace& as_replace() const { return std::get<Replace>(inner_); }

  const Attr& attr() const {
    return is_retain() ? as_retain().attr : as_replace().attr;
  }
  Attr& attr_mut() { return is_retain() ? as_retain().attr : as_replace().attr; }

  // Result units the item covers: kept plus inserted.
  std::size_t data_len() const {
    return is_retain() ? as_retain().len : as_replace().value.rle_len();
  }
  // Every unit the item touches: kept, inserted and deleted.
  std::size_t rle_len() const {
    if (is_retain()) return as_retain().len;
    const Replace& r = as_replace();
    return r.value.rle_len() + r.delete_;
  }
  std::size_t delta_len() const { return rle_len(); }

  // Both lengths are cast to signed 64-bit values, so they must fit that range.
  delta_rope::rle_tree::Len cache_len() const {
    return {static_cast<std::int64_t>(data_len()), static_cast<std::int64_t>(rle_len())};
  }

  bool can_remove() const {
    if (is_retain()) return as_retain().len == 0;
    const Replace& r = as_replace();
    return r.value.rle_len() == 0 && r.delete_ == 0;
  }

  // The deletion counts play no part. A pure deletion has the empty attribute, so it does not
  // merge with an insertion that carries another one.
  bool can_merge(const DeltaItem& right) const {
    if (is_retain() != right.is_retain()) return false;
    if (!(attr() == right.attr())) return false;
    if (is_retain()) return true;
    return as_replace().value.can_merge(right.as_replace().value);
  }

  // Attributes are not checked here and this item's own is kept, so an unasked can_merge would
  // lose the right one. Values join in order and deletions add up: "ab" with delete 2 and "c" with
  // delete 1 become "abc" with delete 3.
  void merge_right(const DeltaItem& right) {
    if (is_retain() && right.is_retain()) {
      as_retain().len += right.as_retain().len;
    } else if (is_replace() && right.is_replace()) {
      as_replace().value.merge_right(right.as_replace().value);
      as_replace().delete_ += right.as_replace().delete_;
    } else {
      base::panic("cannot merge delta items of different variants");
    }
  }

  void merge_left(const DeltaItem& left) {
    if (is_retain() && left.is_retain()) {
      as_retain().len += left.as_retain().len;
    } else if (is_replace() && left.is_replace()) {
      as_replace().value.merge_left(left.as_replace().value);
      as_replace().delete_ += left.as_replace().delete_;
    } else {
      base::panic("cannot merge delta items of different variants");
    }
  }

  // Keeps [0, pos) and returns the rest. Inside a value the whole deletion goes
  // right; at or past the value's end the right piece is a pure deletion.
  DeltaItem split(std::size_t pos) {
    if (is_retain()) {
      Retain& r = as_retain();
      // `pos` must not exceed the item's length, or this unsigned subtraction wraps around.
      std::uint64_t rest = r.len - pos;
      r.len = pos;
      return Retain{rest, r.attr};
    }
    Replace& r = as_replace();
    std::size_t vlen = r.value.rle_len();
    if (pos < vlen) {
      // With a value of 3 and delete 2, split(1) leaves a value of 1 here and returns a value of 2
      // with delete 2.
      DeltaItem right = Replace{r.value.split(pos), r.attr, r.delete_};
      r.delete_ = 0;
      return right;
    }
    // For the same item, split(4) keeps the value with delete 1 and returns a pure deletion of 1.
    // split(3) keeps the value alone and returns delete 2.
    std::uint64_t rest = vlen + r.delete_ - pos;
    r.delete_ = pos - vlen;
    return pure_delete(rest);
  }

  // Folds `other` into this item at `pos`; false hands it back untouched.
  bool try_insert(std::size_t pos, DeltaItem& other) {
    if (is_retain() && other.is_retain()) {
      if (!(as_retain().attr == other.as_retain().attr)) return false;
      // Units of a retain are interchangeable, so `pos` does not matter.
      as_retain().len += other.as_retain().len;
      return true;
    }
    if (is_replace() && other.is_replace()) {
      Replace& a = as_replace();
      Replace& b = other.as_replace();
      // Without values there is nothing for an attribute to apply to, so two deletions join
      // whatever theirs are.
      if (a.value.rle_len() == 0 && b.value.rle_len() == 0) {
        a.delete_ += b.delete_;
        return true;
      }
      if (!(a.attr == b.attr)) return false;
      // The value refuses a `pos` past its own end, so an insertion among the deleted units fails
      // here, before the counts change.
      if (!a.value.try_insert(pos, b.value)) return false;
      a.delete_ += b.delete_;
      return true;
    }
    return false;
  }

  // Applies `f` to the part [s, e) (item-length units) of this item. Returns
  // up to two following pieces that could not be joined back.
  template <class F>
  std::pair<std::optional<DeltaItem>, std::optional<DeltaItem>> update_with_split(
      std::size_t s, std::size_t e, F&& f) {
    const std::size_t n = rle_len();
    if (s == 0 && e == n) {
      f(*this);
      return {};
    }
    if (s == 0) {
      // `f` must see only its own range, so the rest is cut off first. It is joined back if `f`
      // left the two mergeable, for instance with equal attributes.
      DeltaItem r = split(e);
      f(*this);
      if (can_merge(r)) {
        merge_right(r);
        return {};
      }
      return {std::move(r), std::nullopt};
    }
    if (e == n) {
      DeltaItem r = split(s);
      f(r);
      if (can_merge(r)) {
        merge_right(r);
        return {};
      }
      return {std::move(r), std::nullopt};
    }
    // Cutting at `e` first keeps `s` a valid offset. For a retain of 10 with s = 3 and e = 6 the
    // pieces are 3, 3 and 4; if `f` changes the middle attribute, the last two are returned, and
    // if it changes nothing, all rejoin into 10.
    DeltaItem r = split(e);
    DeltaItem m = split(s);
    f(m);
    // If `f` emptied the middle, it is dropped and its two neighbours may now join directly.
    if (m.can_remove()) {
      if (can_merge(r)) {
        merge_right(r);
        return {};
      }
      return {std::move(r), std::nullopt};
    }
    // The middle tries its right neighbour first, so that a joined piece can still merge into this
    // item and leave nothing to return.
    if (m.can_merge(r)) {
      m.merge_right(r);
      if (can_merge(m)) {
        merge_right(m);
        return {};
      }
      return {std::move(m), std::nullopt};
    }
    if (can_merge(m)) {
      merge_right(m);
      return {std::move(r), std::nullopt};
    }
    // The pieces are in order: the caller must place them right after this item, middle before
    // rest.
    return {std::move(m), std::move(r)};
  }

  bool operator==(const DeltaItem& o) const { return inner_ == o.inner_; }

  std::string debug() const {
    if (is_retain()) {
      return fmt::format("Retain {{ len: {}, attr: {} }}", as_retain().len,
                         as_retain().attr.debug());
    }
    const Replace& r = as_replace();
    return fmt::format("Replace {{ value: {}, attr: {}, delete: {} }}", r.value.debug(),
                       r.attr.debug(), r.delete_);
  }

 private:
  std::variant<Retain, Replace> inner_;
};

}  // namespace mavo_delta
