#pragma once
// The sequence delta: an ordered run of `Retain` and `Replace` items in a
// balanced tree, with appending that merges into the last item and in-place
// composition with a later delta.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "mavo_delta/array_vec.h"
#include "mavo_delta/delta_item.h"
#include "mavo_delta/delta_rope/rle_tree.h"
#include "mavo_delta/delta_trait.h"

namespace mavo_delta {

template <DeltaRopeValue V, DeltaAttr Attr = EmptyAttr>
class DeltaRope {
 public:
  using Item = DeltaItem<V, Attr>;
  using Tree = delta_rope::rle_tree::Tree<Item>;
  using Len = delta_rope::rle_tree::Len;
  using LeafPos = delta_rope::rle_tree::LeafPos;

  DeltaRope() = default;

  // A list delta inserting `elements`, one pure insertion per full group.
  template <class Range>
    requires array_vec::is_array_vec<V>::value
  static DeltaRope from_many(Range&& elements) {
    DeltaRope rope;
    V group;
    for (auto&& e : elements) {
      if (group.size() == V::capacity) {
        rope.tree_.push_back(Item::replace(std::move(group), Attr(), 0));
        group = V();
      }
      group.push(e);
    }
    if (!group.empty()) rope.tree_.push_back(Item::replace(std::move(group), Attr(), 0));
    return rope;
  }

  // Length of the result of applying the delta up to its last item.
  std::size_t len() const { return static_cast<std::size_t>(tree_.total().data_len); }
  Len total_len() const { return tree_.total(); }
  bool is_empty() const { return tree_.empty(); }
  std::size_t item_count() const { return tree_.size(); }
  const Item& item(std::size_t k) const { return tree_.get(k); }
  const Tree& tree() const { return tree_; }

  // ---- appending ----

  DeltaRope& push_retain(std::uint64_t n, Attr attr) {
    if (n == 0) return *this;
    bool merged = tree_.update_last([&](Item& last) {
      if (!last.is_retain() || !(last.as_retain().attr == attr)) return false;
      last.as_retain().len += n;
      return true;
    });
    if (!merged) tree_.push_back(Item::retain(n, std::move(attr)));
    return *this;
  }

  DeltaRope& push_delete(std::uint64_t n) {
    if (n == 0) return *this;
    bool merged = tree_.update_last([&](Item& last) {
      if (!last.is_replace()) return false;
      last.as_replace().delete_ += n;
      return true;
    });
    if (!merged) tree_.push_back(Item::pure_delete(n));
    return *this;
  }

  DeltaRope& push_insert(V value, Attr attr = Attr()) {
    if (value.rle_len() == 0) return *this;
    return push_replace(std::move(value), std::move(attr), 0);
  }

  DeltaRope& push_replace(V value, Attr attr, std::uint64_t del) {
    if (value.rle_len() == 0 && del == 0) return *this;
    bool merged = tree_.update_last([&](Item& last) {
      if (!last.is_replace()) return false;
      auto& r = last.as_replace();
      if (!(r.attr == attr) || !r.value.can_merge(value)) return false;
      r.value.merge_right(value);
      r.delete_ += del;
      return true;
    });
    if (!merged) tree_.push_back(Item::replace(std::move(value), std::move(attr), del));
    return *this;
  }

  DeltaRope& push(Item item) {
    if (item.is_retain()) {
      auto& r = item.as_retain();
      return push_retain(r.len, std::move(r.attr));
    }
    auto& r = item.as_replace();
    return push_replace(std::move(r.value), std::move(r.attr), r.delete_);
  }

  // Drops trailing plain retains; they change nothing.
  DeltaRope& chop() {
    while (!tree_.empty()) {
      const Item& last = tree_.last();
      if (!last.is_retain() || !last.as_retain().attr.is_empty()) break;
      tree_.pop_back();
    }
    return *this;
  }

  // The tree's append: joined onto the last item when the merge rule allows.
  void append_item(Item item) {
    if (item.can_remove()) return;
    bool merged = tree_.update_last([&](Item& last) {
      if (!last.can_merge(item)) return false;
      last.merge_right(item);
      return true;
    });
    if (!merged) tree_.push_back(std::move(item));
  }

  // ---- composition ----

  // Rewrites this delta A so that applying it equals applying A, then `b`.
  void compose(const DeltaRope& b) {
    if (&b == this) {
      // B is read while A changes, so composing with itself needs a copy.
      const DeltaRope copy = b;
      compose(copy);
      return;
    }
    if (tree_.empty()) {
      *this = b;
      return;
    }
    std::size_t index = 0;
    std::vector<const Item*> items;
    items.reserve(b.tree_.size());
    b.tree_.for_each([&](const Item& it) { items.push_back(&it); });
    const std::size_t count = items.size();
    for (std::size_t k = 0; k < count; ++k) {
      const Item& it = *items[k];
      const std::size_t len = this->len();
      if (index >= len) {
        // A is used up: the rest of b is appended as it is.
        if (index > len) push_retain(index - len, Attr());
        for (std::size_t j = k; j < count; ++j) push(*items[j]);
        return;
      }
      if (it.is_retain()) {
        const auto& r = it.as_retain();
        if (index + r.len > len) push_retain(index + r.len - len, Attr());
        if (!r.attr.is_empty() && r.len != 0) update_attr_in_range(index, index + r.len, r.attr);
        index += r.len;
      } else {
        const auto& r = it.as_replace();
        _compose_replace(index, r.value, r.attr, r.delete_);
      }
    }
  }

  // Applies one replacement of b at result position `index` and advances it
  // past the inserted value.
  void _compose_replace(std::size_t& index, const V& value, const Attr& attr,
                        std::size_t del) {
    const std::size_t start = index;
    std::size_t len = this->len();
    if (index > len) {
      push_retain(index - len, Attr());
      len = index;
    }
    const std::size_t vlen = value.rle_len();
    std::size_t left_del_len = del;
    bool placed = false;
    if (del != 0 && index != len) {
      const std::size_t end = std::min(len, index + del);
      LeafPos from = locate_or_die(index);
      LeafPos to = locate_or_die(end);
      if (from.index == to.index) {
        replace_on_single_leaf(from, from.offset, to.offset, del, value, attr);
        placed = true;
        left_del_len = 0;
      } else {
        replace_batch_leaves(from, to, left_del_len);
      }
    }
    if (!placed && (vlen != 0 || left_del_len != 0)) {
      Item item = vlen != 0 ? Item::replace(value, attr, left_del_len)
                            : Item::pure_delete(left_del_len);
      insert_at(index, std::move(item));
    }
    index = start + vlen;
  }

  // Positional edits used by the rich-text diff calculator.
  void delete_(std::size_t pos, std::size_t len) {
    std::size_t index = pos;
    _compose_replace(index, V::empty_value(), Attr(), len);
  }

  void insert_value(std::size_t pos, V value) {
    std::size_t len = this->len();
    if (pos > len) {
      push_retain(pos - len, Attr());
      len = pos;
    }
    if (pos == len) {
      append_item(Item::replace(std::move(value), Attr(), 0));
      return;
    }
    insert_at(pos, Item::replace(std::move(value), Attr(), 0));
  }

  bool operator==(const DeltaRope& o) const {
    if (tree_.size() != o.tree_.size()) return false;
    for (std::size_t k = 0; k < tree_.size(); ++k)
      if (!(tree_.get(k) == o.tree_.get(k))) return false;
    return true;
  }

  std::string debug() const {
    std::string out = "[";
    bool first = true;
    tree_.for_each([&](const Item& it) {
      if (!first) out += ", ";
      first = false;
      out += it.debug();
    });
    out += "]";
    return out;
  }

 private:
  LeafPos locate_or_die(std::size_t pos) const {
    auto p = tree_.locate(pos);
    if (!p) base::panic("position lookup in an empty delta rope");
    return *p;
  }

  static void keep_pieces(std::vector<Item>& out, Item item) {
    if (!item.can_remove()) out.push_back(std::move(item));
  }

  // The deleted range [s, e) lies inside the one item at `at`.
  void replace_on_single_leaf(const LeafPos& at, std::size_t s, std::size_t e, std::size_t del,
                              const V& value, const Attr& attr) {
    tree_.edit_at(at, [&](Item& x) {
      std::pair<std::optional<Item>, std::optional<Item>> pieces;
      if (x.is_retain()) {
        pieces = x.update_with_split(s, e, [&](Item& piece) {
          piece = Item::replace(value, attr, del);
        });
      } else {
        const std::size_t vlen = x.as_replace().value.rle_len();
        const std::size_t s2 = std::min(s, vlen), e2 = std::min(e, vlen);
        // B's deletion past A's end stays a deletion at this point.
        if (del > e2 - s2) x.as_replace().delete_ += del - (e2 - s2);
        // B deleting what A inserted cancels it: the piece deletes nothing.
        pieces = x.update_with_split(s2, e2, [&](Item& piece) {
          piece = Item::replace(value, attr, 0);
        });
      }
      return following(std::move(pieces));
    });
  }

  static std::vector<Item> following(std::pair<std::optional<Item>, std::optional<Item>> pieces) {
    std::vector<Item> out;
    if (pieces.first) keep_pieces(out, std::move(*pieces.first));
    if (pieces.second) keep_pieces(out, std::move(*pieces.second));
    return out;
  }

  // Splits the items at both ends of [from, to) and returns the parts before,
  // inside and after the range; `first` is the index of the first taken item.
  struct Cut {
    std::size_t first = 0;
    std::vector<Item> before, inside, after;
  };
  Cut cut_range(LeafPos from, LeafPos to) {
    if (from.index >= to.index) base::panic("range cut inside one delta item");
    Cut cut;
    cut.first = from.index;
    std::vector<Item> items = tree_.take(from.index, to.index + 1);
    Item& head = items.front();
    if (from.offset > 0) {
      Item right = head.split(from.offset);
      cut.before.push_back(std::move(head));
      cut.inside.push_back(std::move(right));
    } else {
      cut.inside.push_back(std::move(head));
    }
    for (std::size_t i = 1; i + 1 < items.size(); ++i) cut.inside.push_back(std::move(items[i]));
    Item& tail = items.back();
    if (to.offset == 0) {
      cut.after.push_back(std::move(tail));
    } else if (to.offset < tail.data_len()) {
      Item right = tail.split(to.offset);
      cut.inside.push_back(std::move(tail));
      cut.after.push_back(std::move(right));
    } else {
      cut.inside.push_back(std::move(tail));
    }
    return cut;
  }

  void put_cut(Cut cut) {
    std::vector<Item> out;
    out.reserve(cut.before.size() + cut.inside.size() + cut.after.size());
    for (auto* part : {&cut.before, &cut.inside, &cut.after})
      for (Item& it : *part) keep_pieces(out, std::move(it));
    tree_.put(cut.first, std::move(out));
  }

  // The deletion spans several items: retains become pure deletions and
  // inserted values vanish.
  void replace_batch_leaves(LeafPos from, LeafPos to, std::size_t& left_del_len) {
    Cut cut = cut_range(from, to);
    for (Item& it : cut.inside) {
      if (left_del_len == 0) continue;
      if (it.is_retain()) {
        std::uint64_t n = it.as_retain().len;
        if (n > left_del_len) base::panic("retain inside a deletion range exceeds the deletion");
        left_del_len -= n;
        it = Item::pure_delete(n);
      } else {
        auto& r = it.as_replace();
        std::size_t l = r.value.rle_len();
        if (l > left_del_len) base::panic("insertion inside a deletion range exceeds the deletion");
        left_del_len -= l;
        r.value = V::empty_value();
        r.attr = Attr();
      }
    }
    put_cut(std::move(cut));
  }

  void update_attr_in_range(std::size_t from, std::size_t to, const Attr& attr) {
    if (tree_.empty() || from >= to) return;
    LeafPos a = locate_or_die(from);
    LeafPos b = locate_or_die(to);
    if (a.index == b.index) {
      tree_.edit_at(a, [&](Item& x) {
        return following(x.update_with_split(a.offset, b.offset, [&](Item& piece) {
          piece.attr_mut().compose(attr);
        }));
      });
      return;
    }
    Cut cut = cut_range(a, b);
    for (Item& it : cut.inside) it.attr_mut().compose(attr);
    put_cut(std::move(cut));
  }

  // The tree's positional insertion: offered to the item found at `pos`
  // first, else placed there, splitting that item.
  void insert_at(std::size_t pos, Item item) {
    if (tree_.empty()) {
      tree_.push_back(std::move(item));
      return;
    }
    LeafPos p = locate_or_die(pos);
    tree_.edit_at(p, [&](Item& x) {
      std::vector<Item> out;
      if (x.try_insert(p.offset, item)) return out;
      std::vector<Item> pieces;
      if (p.offset == 0) {
        pieces.push_back(std::move(item));
        pieces.push_back(std::move(x));
      } else if (p.offset >= x.rle_len()) {
        pieces.push_back(std::move(x));
        pieces.push_back(std::move(item));
      } else {
        Item right = x.split(p.offset);
        pieces.push_back(std::move(x));
        pieces.push_back(std::move(item));
        pieces.push_back(std::move(right));
      }
      for (Item& it : pieces) {
        if (it.can_remove()) continue;
        if (!out.empty() && out.back().can_merge(it)) {
          out.back().merge_right(it);
        } else {
          out.push_back(std::move(it));
        }
      }
      // The first piece takes the found item's place.
      x = std::move(out.front());
      out.erase(out.begin());
      return out;
    });
  }

  Tree tree_;
};

}  // namespace mavo_delta
