#pragma once
// Operational transformation of delta ropes: rewriting a delta so that it
// applies after a concurrent one, and moving a position through a delta.
// `left_prior` gives the transformed delta the ties: its inserts at a shared
// position stay first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "mavo_delta/delta_rope.h"

namespace mavo_delta {

namespace transform_detail {

// Walks a rope's items as inserts, deletes and retains: the insert part of a
// replacement comes before its deletion.
template <DeltaRopeValue V, DeltaAttr Attr>
class Pieces {
 public:
  using Item = DeltaItem<V, Attr>;
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit Pieces(const DeltaRope<V, Attr>& rope) : rope_(rope) { load(); }

  bool done() const { return !cur_; }
  // The number of values the next piece inserts, 0 when it inserts none.
  std::size_t insert_len() const {
    return cur_ && cur_->is_replace() ? cur_->as_replace().value.rle_len() : 0;
  }
  bool is_delete() const { return cur_ && cur_->is_replace() && insert_len() == 0; }
  bool is_retain() const { return cur_ && cur_->is_retain(); }
  const Attr& attr() const { return cur_->attr(); }
  // Length of the next retain or delete piece; unbounded at the end.
  std::size_t len() const {
    if (!cur_) return kUnbounded;
    return cur_->is_retain() ? cur_->as_retain().len : cur_->as_replace().delete_;
  }
  // Takes the insert part of the current replacement.
  std::pair<V, Attr> take_insert() {
    auto& r = cur_->as_replace();
    std::pair<V, Attr> out(std::move(r.value), r.attr);
    r.value = V::empty_value();
    if (r.delete_ == 0) advance();
    return out;
  }
  // Takes n of the current retain or delete piece.
  void take(std::size_t n) {
    if (!cur_) return;
    std::uint64_t& left = cur_->is_retain() ? cur_->as_retain().len : cur_->as_replace().delete_;
    left -= n;
    if (left == 0) advance();
  }

 private:
  void advance() {
    ++k_;
    load();
  }
  void load() {
    cur_.reset();
    // Empty items carry nothing to transform.
    while (k_ < rope_.item_count()) {
      cur_ = rope_.item(k_);
      if (!cur_->can_remove()) return;
      ++k_;
      cur_.reset();
    }
  }

  const DeltaRope<V, Attr>& rope_;
  std::size_t k_ = 0;
  std::optional<Item> cur_;
};

}  // namespace transform_detail

// `self` rewritten to apply after `other`.
template <DeltaRopeValue V, DeltaAttr Attr>
DeltaRope<V, Attr> transform(const DeltaRope<V, Attr>& self, const DeltaRope<V, Attr>& other,
                             bool left_prior) {
  transform_detail::Pieces<V, Attr> a(self);
  transform_detail::Pieces<V, Attr> b(other);
  DeltaRope<V, Attr> out;
  while (!a.done() || !b.done()) {
    if (a.insert_len() > 0 && (left_prior || b.insert_len() == 0)) {
      auto [value, attr] = a.take_insert();
      out.push_insert(std::move(value), std::move(attr));
      continue;
    }
    if (b.insert_len() > 0) {
      const std::size_t k = b.insert_len();
      b.take_insert();
      out.push_retain(k, Attr());
      continue;
    }
    const std::size_t n = std::min(a.len(), b.len());
    if (b.is_delete()) {
      // Already gone.
    } else if (a.done()) {
      out.push_retain(n, Attr());
    } else if (a.is_retain()) {
      out.push_retain(n, a.attr());
    } else {
      out.push_delete(n);
    }
    a.take(n);
    b.take(n);
  }
  out.chop();
  return out;
}

// Where a position of the old sequence stands after the delta.
template <DeltaRopeValue V, DeltaAttr Attr>
std::size_t transform_cursor(const DeltaRope<V, Attr>& delta, std::size_t pos, bool left_prior) {
  std::size_t a = pos;
  std::size_t o = 0;
  for (std::size_t k = 0; k < delta.item_count(); ++k) {
    const auto& item = delta.item(k);
    if (item.is_retain()) {
      o += item.as_retain().len;
      if (a < o || (a == o && !left_prior)) return a;
      continue;
    }
    const auto& r = item.as_replace();
    const std::size_t ins = r.value.rle_len();
    if (ins > 0) {
      if (!left_prior && a == o) return a;
      a += ins;
      o += ins;
    }
    if (r.delete_ > 0) {
      a = a > r.delete_ ? a - static_cast<std::size_t>(r.delete_) : 0;
      if (a < o) return o;
    }
  }
  return a;
}

}  // namespace mavo_delta
