#pragma once
// Walks the items of a rope in order and consumes them by lengths that need
// not fall on item boundaries. The rope is only read.
#include <cstddef>
#include <optional>
#include <utility>

#include "base/result.h"
#include "mavo_delta/delta_rope.h"

namespace mavo_delta::iter {

template <DeltaRopeValue V, DeltaAttr Attr = EmptyAttr>
class Iter {
 public:
  using Item = DeltaItem<V, Attr>;

  explicit Iter(const DeltaRope<V, Attr>& rope) : rope_(&rope) { load(); }

  // The current item, possibly shortened from its front; none at the end.
  const std::optional<Item>& peek() const { return current_; }

  std::optional<Item> next() {
    std::optional<Item> out = std::move(current_);
    current_.reset();
    if (out) {
      ++cursor_;
      load();
    }
    return out;
  }

  // Consumes `len` units of item length; fails with what is left over when
  // the rope ends first.
  base::Result<void, std::size_t> next_with(std::size_t len) {
    while (len != 0) {
      if (!current_) return base::Err(len);
      const std::size_t l = current_->rle_len();
      if (len < l) {
        if (current_->is_retain()) {
          current_->as_retain().len -= len;
        } else {
          auto& r = current_->as_replace();
          const std::size_t vlen = r.value.rle_len();
          if (len < vlen) {
            r.value = r.value._slice(len, vlen);
          } else {
            // The value is used up and part of the deletion behind it.
            r.delete_ -= len - vlen;
            r.value = V::empty_value();
          }
        }
        return {};
      }
      next();
      len -= l;
    }
    return {};
  }

 private:
  void load() {
    if (cursor_ < rope_->item_count()) current_ = rope_->item(cursor_);
  }

  const DeltaRope<V, Attr>* rope_;
  std::size_t cursor_ = 0;
  std::optional<Item> current_;
};

}  // namespace mavo_delta::iter
