/*
 * Turns a left-to-right series of retains, deletions and insertions into a compact item list, then
 * into a rope. Each call looks only at the last item and either extends it or adds a new one;
 * empty pieces are dropped. build moves the items into the rope in order and leaves the builder
 * empty for reuse.
 */
#pragma once
// Collects the items of a delta written left to right in a plain vector,
// merging each piece into the last item only, and builds the rope once.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mavo_delta/array_vec.h"
#include "mavo_delta/delta_rope.h"

namespace mavo_delta {

template <DeltaRopeValue V, DeltaAttr Attr = EmptyAttr>
class DeltaRopeBuilder {
 public:
  using Item = DeltaItem<V, Attr>;

  DeltaRopeBuilder& retain(std::uint64_t n, Attr attr) {
    if (n == 0) return *this;
    if (!items_.empty() && items_.back().is_retain() && items_.back().as_retain().attr == attr) {
      items_.back().as_retain().len += n;
    } else {
      items_.push_back(Item::retain(n, std::move(attr)));
    }
    return *this;
  }

  DeltaRopeBuilder& delete_(std::uint64_t n) {
    if (n == 0) return *this;
    // The attribute is not compared, because deleted units carry none: inserting [x] and then
    // deleting 3 gives one replace with value [x] and delete 3.
    if (!items_.empty() && items_.back().is_replace()) {
      items_.back().as_replace().delete_ += n;
    } else {
      items_.push_back(Item::pure_delete(n));
    }
    return *this;
  }

  DeltaRopeBuilder& insert(V value, Attr attr)
    requires array_vec::is_array_vec<V>::value
  {
    if (value.empty()) return *this;
    if (!items_.empty() && items_.back().is_replace()) {
      auto& last = items_.back().as_replace();
      // A preceding pure deletion can take the value too, if `attr` equals its empty attribute.
      if (last.attr == attr && last.value.can_merge(value)) {
        last.value.merge_right(value);
        return *this;
      }
    }
    items_.push_back(Item::replace(std::move(value), std::move(attr), 0));
    return *this;
  }

  // Groups of at most the value's capacity, each handed to `insert`.
  template <class Range>
  DeltaRopeBuilder& insert_many(Range&& elements, Attr attr)
    requires array_vec::is_array_vec<V>::value
  {
    // Groups are not repacked to fill earlier items: with capacity 4 and a last item of 2, seven
    // more elements leave items of 2, 4 and 3.
    V group;
    for (auto&& e : elements) {
      if (group.size() == V::capacity) {
        insert(std::move(group), attr);
        // The moved-from group needs a fresh value before it is pushed to again.
        group = V();
      }
      group.push(e);
    }
    if (!group.empty()) insert(std::move(group), attr);
    return *this;
  }

  DeltaRope<V, Attr> build() {
    DeltaRope<V, Attr> rope;
    for (Item& it : items_) rope.append_item(std::move(it));
    items_.clear();
    return rope;
  }

  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

}  // namespace mavo_delta
