#pragma once
// Which style ops hold at each entity position of a text: runs of positions
// with equal style sets in a B-tree. Anchors stand wherever the sets of two
// neighbouring positions differ, so one text run never straddles a change.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "btree/btree.h"
#include "mavo_common/value.h"
#include "mavo_internal/container/richtext/style_op.h"

namespace mavo_internal::container::richtext::style_range_map {

using StyleOpRef = std::shared_ptr<const StyleOp>;

// The ops of one key, ordered by (lamport, peer); the last one wins.
class StyleValue {
 public:
  StyleValue() = default;
  explicit StyleValue(StyleOpRef op) { set_.push_back(std::move(op)); }

  // An op equal in (lamport, peer) to one already held is dropped.
  void insert(StyleOpRef op);
  // Removes the op with the same (lamport, peer); false when none.
  bool remove(const StyleOp& op);
  bool contains(const StyleOp& op) const;
  bool empty() const { return set_.empty(); }
  std::size_t size() const { return set_.size(); }
  const StyleOpRef& winner() const { return set_.back(); }
  const StyleOpRef* begin() const { return set_.data(); }
  const StyleOpRef* end() const { return set_.data() + set_.size(); }

  friend bool operator==(const StyleValue& a, const StyleValue& b);

 private:
  boost::container::small_vector<StyleOpRef, 1> set_;
};

struct StyleKeyHash {
  std::size_t operator()(const StyleKey& k) const { return static_cast<std::size_t>(k.hash_value()); }
};

class Styles {
 public:
  using Map = base::HashMap<StyleKey, StyleValue, StyleKeyHash>;
  Map styles;

  static Styles default_() { return Styles(); }
  bool empty() const { return styles.empty(); }
  // The key is there and its winning op has exactly this value.
  bool has_key_value(const StyleKey& key, const mavo_common::MavoValue& value) const;
  // For each key of both, the ops both hold; keys left with none are dropped.
  Styles intersection(const Styles& other) const;

  friend bool operator==(const Styles& a, const Styles& b);
};

// One process-wide empty set, for results that are references.
const Styles& EMPTY_STYLES();

struct Elem {
  Styles styles;
  std::uint64_t len = 0;
};

struct RangeNumMapTrait {
  using Elem = style_range_map::Elem;
  using Cache = std::uint64_t;
  static Cache leaf_cache(const Elem& e) { return e.len; }
  static Cache calc_cache_internal(std::span<const Cache> children) {
    Cache s = 0;
    for (Cache c : children) s += c;
    return s;
  }
  static btree::Offset rle_len(const Elem& e) { return e.len; }
  static Elem split(Elem& e, btree::Offset offset) {
    Elem right{e.styles, e.len - offset};
    e.len = offset;
    return right;
  }
  static bool can_merge(const Elem& l, const Elem& r) { return l.styles == r.styles; }
  static void merge_right(Elem& l, Elem&& r) { l.len += r.len; }
  static void merge_left(Elem& r, Elem&& l) { r.len += l.len; }
};

// Longer than any text, so positions past a text's end never fall off.
inline constexpr std::uint64_t kHugeLen = (std::uint64_t{1} << 62) - 1;

class StyleRangeMap {
 public:
  using Tree = btree::BTree<RangeNumMapTrait>;
  // One element of kHugeLen positions without styles.
  StyleRangeMap();

  bool has_style() const { return has_style_; }
  std::uint64_t len() const { return tree_.root_cache(); }

  // New positions [pos, pos + len); the styles they received (valid until the
  // map changes).
  const Styles& insert(std::uint64_t pos, std::uint64_t len);
  void delete_(std::uint64_t start, std::uint64_t end);
  // Adds the op over [start, end); the callback sees each element's styles
  // after the change and its length.
  void annotate(std::uint64_t start, std::uint64_t end, const StyleOpRef& op,
                const std::function<void(const Styles&, std::uint64_t)>& callback = nullptr);
  // What text inserted at pos inherits: styles held both before and at it.
  Styles get_styles_for_insert(std::uint64_t pos) const;

  struct Range {
    std::uint64_t start;
    std::uint64_t end;
    const Styles* styles;
  };
  // Elements with styles, in order.
  std::vector<Range> iter() const;

  // The element holding a position: its leaf and its start position.
  struct Found {
    btree::LeafHandle leaf;
    std::uint64_t start;
    std::uint64_t offset;
  };
  Found find(std::uint64_t pos) const;
  const Tree& tree() const { return tree_; }
  Tree& tree_mut() { return tree_; }

 private:
  btree::Cursor cursor_at(std::uint64_t pos) const;

  Tree tree_;
  bool has_style_ = false;
};

}  // namespace mavo_internal::container::richtext::style_range_map
