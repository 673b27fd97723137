/*
 * Keeps the styles of a text as consecutive elements in a B-tree, each with a length and the style
 * ops that cover it. The map starts as one unstyled element of kHugeLen, and text edits leave it
 * alone until annotate is first called. From then on insertions and deletions must be mirrored
 * here, or later ranges would drift from the text. Text inserted between two elements takes the
 * ops both sides share.
 */
#include "mavo_internal/container/richtext/style_range_map.h"

#include <algorithm>

namespace mavo_internal::container::richtext::style_range_map {

namespace {

// Lamport and peer together identify an op; its key and value are not compared.
bool same_slot(const StyleOp& a, const StyleOp& b) { return a.lamport == b.lamport && a.peer == b.peer; }

// Position finder: a position on a boundary goes to the element after it.
struct PosFinder {
  std::uint64_t left;
  btree::FindResult find_node(std::span<const std::uint64_t> caches) {
    for (std::size_t i = 0; i < caches.size(); ++i) {
      if (left < caches[i]) return {i, true};
      if (i + 1 == caches.size()) return {i, false};
      left -= caches[i];
    }
    return {0, false};
  }
  btree::FindResult find_elem(const Elem& e) { return {left, left < e.len}; }
};

}  // namespace

void StyleValue::insert(StyleOpRef op) {
  auto it = std::lower_bound(set_.begin(), set_.end(), op,
                             [](const StyleOpRef& a, const StyleOpRef& b) { return *a < *b; });
  // An op already held sits at the lower bound, so adding it again changes nothing and the set
  // stays sorted without duplicates.
  if (it != set_.end() && same_slot(**it, *op)) return;
  set_.insert(it, std::move(op));
}

bool StyleValue::remove(const StyleOp& op) {
  for (auto it = set_.begin(); it != set_.end(); ++it) {
    if (same_slot(**it, op)) {
      set_.erase(it);
      return true;
    }
  }
  return false;
}

bool StyleValue::contains(const StyleOp& op) const {
  return std::any_of(set_.begin(), set_.end(), [&](const StyleOpRef& o) { return same_slot(*o, op); });
}

bool operator==(const StyleValue& a, const StyleValue& b) {
  if (a.set_.size() != b.set_.size()) return false;
  for (std::size_t i = 0; i < a.set_.size(); ++i) {
    // Equal pointers settle the comparison first, so ops shared between elements are not compared
    // by content.
    if (a.set_[i] != b.set_[i] && !(*a.set_[i] == *b.set_[i])) return false;
  }
  return true;
}

bool Styles::has_key_value(const StyleKey& key, const mavo_common::MavoValue& value) const {
  auto it = styles.find(key);
  // Only the winning op's value counts; a value that lost to another op for the same key does not
  // match.
  return it != styles.end() && !it->second.empty() && it->second.winner()->value == value;
}

// Compares the ops under a key, not just the winners: {1, 2} and {2, 3} give {2}. Keys without a
// common op are left out, so they do not upset the size test in operator==.
Styles Styles::intersection(const Styles& other) const {
  Styles out;
  for (const auto& [key, set] : styles) {
    auto it = other.styles.find(key);
    if (it == other.styles.end()) continue;
    StyleValue both;
    for (const StyleOpRef& op : set) {
      if (it->second.contains(*op)) both.insert(op);
    }
    if (!both.empty()) out.styles.emplace(key, std::move(both));
  }
  return out;
}

bool operator==(const Styles& a, const Styles& b) {
  if (a.styles.size() != b.styles.size()) return false;
  for (const auto& [key, set] : a.styles) {
    auto it = b.styles.find(key);
    if (it == b.styles.end() || !(it->second == set)) return false;
  }
  return true;
}

const Styles& EMPTY_STYLES() {
  static const Styles empty;
  return empty;
}

StyleRangeMap::StyleRangeMap() { tree_.push(Elem{Styles(), kHugeLen}); }

btree::Cursor StyleRangeMap::cursor_at(std::uint64_t pos) const {
  PosFinder f{pos};
  return tree_.query(f)->cursor;
}

StyleRangeMap::Found StyleRangeMap::find(std::uint64_t pos) const {
  btree::Cursor c = cursor_at(pos);
  // Position 7 at offset 2 in its element means the element starts at 5.
  return Found{c.leaf, pos - c.offset, c.offset};
}

const Styles& StyleRangeMap::insert(std::uint64_t pos, std::uint64_t len) {
  // Without styles, the single unstyled element already answers for any length of text.
  if (!has_style_ || len == 0) return EMPTY_STYLES();
  // The start has no left neighbour to share styles with, and pos - 1 below would wrap around.
  if (pos == 0) {
    tree_.prepend(Elem{Styles(), len});
    return EMPTY_STYLES();
  }
  if (pos >= this->len()) {
    tree_.push(Elem{Styles(), len});
    return EMPTY_STYLES();
  }
  const Found right = find(pos);
  const Found left = find(pos - 1);
  // If the positions on both sides fall in one element, the insertion lies inside it and only
  // lengthens it. With a styled 0..3, inserting 2 at position 2 makes it 0..5, while at 3 it goes
  // between two elements.
  if (left.leaf == right.leaf) {
    tree_.update_leaf(right.leaf, [&](Elem& e) { e.len += len; });
    return tree_.elem(right.leaf).styles;
  }
  Styles both = tree_.elem(left.leaf).styles.intersection(tree_.elem(right.leaf).styles);
  btree::InsertResult r = tree_.insert_by_cursor(btree::Cursor{right.leaf, 0}, Elem{std::move(both), len});
  // The reference points into the tree, so use it before changing the map again.
  return tree_.elem(r.leaf).styles;
}

void StyleRangeMap::delete_(std::uint64_t start, std::uint64_t end) {
  if (!has_style_ || start >= end) return;
  const Found f = find(start);
  const std::uint64_t elem_len = tree_.elem(f.leaf).len;
  if (f.offset + (end - start) <= elem_len) {
    // The range fits in this element, so equal lengths mean offset 0 and the whole element goes;
    // otherwise it just gets shorter.
    if (elem_len == end - start) {
      tree_.remove(f.leaf);
    } else {
      tree_.update_leaf(f.leaf, [&](Elem& e) { e.len -= end - start; });
    }
  } else {
    tree_.drain(cursor_at(start), cursor_at(end));
  }
  // The two sides may now hold equal styles.
  if (start == 0 || start >= len()) return;
  const Found r = find(start);
  const Found l = find(start - 1);
  // Joining equal neighbours undoes a split that the deleted range had caused, keeping one element
  // where the styles no longer differ.
  if (l.leaf == r.leaf || !(tree_.elem(l.leaf).styles == tree_.elem(r.leaf).styles)) return;
  // The length is read before the right element is removed, then given to the left one so that the
  // total stays the same.
  const std::uint64_t add = tree_.elem(r.leaf).len;
  tree_.remove(r.leaf);
  tree_.update_leaf(l.leaf, [&](Elem& e) { e.len += add; });
}

void StyleRangeMap::annotate(std::uint64_t start, std::uint64_t end, const StyleOpRef& op,
                             const std::function<void(const Styles&, std::uint64_t)>& callback) {
  // Set even for an empty range, so insertions and deletions update the tree from here on.
  has_style_ = true;
  if (start >= end) return;
  tree_.update(cursor_at(start), cursor_at(end), [&](Elem& e) {
    auto it = e.styles.styles.find(op->key);
    if (it == e.styles.styles.end()) {
      e.styles.styles.emplace(op->key, StyleValue(op));
    } else {
      it.value().insert(op);
    }
    // Runs once the op is in, so the callback sees the element's new styles and its length.
    if (callback) callback(e.styles, e.len);
  });
}

// Applies the same neighbour rule as insert without changing the map, and returns a copy.
Styles StyleRangeMap::get_styles_for_insert(std::uint64_t pos) const {
  if (!has_style_ || pos == 0) return Styles();
  const Found left = find(pos - 1);
  const Found right = find(pos);
  if (left.leaf == right.leaf) return tree_.elem(left.leaf).styles;
  return tree_.elem(left.leaf).styles.intersection(tree_.elem(right.leaf).styles);
}

std::vector<StyleRangeMap::Range> StyleRangeMap::iter() const {
  std::vector<Range> out;
  std::uint64_t pos = 0;
  for (const Elem& e : tree_.iter()) {
    // Unstyled elements are left out but still advance pos: 3 unstyled and then 2 styled give the
    // single range 3..5. The style pointers refer to the tree's elements, so they must not be kept
    // across changes.
    if (!e.styles.empty()) out.push_back(Range{pos, pos + e.len, &e.styles});
    pos += e.len;
  }
  return out;
}

}  // namespace mavo_internal::container::richtext::style_range_map
