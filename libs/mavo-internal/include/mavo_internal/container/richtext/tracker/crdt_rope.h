#pragma once
// Every atom a sequence tracker ever saw, visible or not, in document order,
// with active-length caches for position queries and change counts that keep
// diff extraction proportional to what changed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "btree/btree.h"
#include "mavo_common/span.h"
#include "mavo_internal/container/richtext/fugue_span.h"

namespace mavo_internal::container::richtext::tracker::crdt_rope {

using btree::LeafHandle;
using fugue_span::FugueSpan;

struct Cache {
  // Activated atoms below the child.
  std::int32_t len = 0;
  // Leaves below the child whose span carries a diff status.
  std::uint32_t changed_num = 0;
  friend bool operator==(const Cache&, const Cache&) = default;
};

struct CrdtRopeTrait {
  using Elem = FugueSpan;
  using Cache = crdt_rope::Cache;
  // Both fields as differences modulo 2^32: adding one back is exact.
  struct CacheDiff {
    std::uint32_t len = 0;
    std::uint32_t changed_num = 0;
  };
  static CacheDiff cache_diff(const Cache& from, const Cache& to) {
    return CacheDiff{static_cast<std::uint32_t>(to.len) - static_cast<std::uint32_t>(from.len),
                     to.changed_num - from.changed_num};
  }
  static void apply_cache_diff(Cache& c, const CacheDiff& d) {
    c.len = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.len) + d.len);
    c.changed_num += d.changed_num;
  }
  static Cache leaf_cache(const Elem& e) {
    return Cache{e.is_activated() ? static_cast<std::int32_t>(e.rle_len()) : 0,
                 e.diff_status ? 1u : 0u};
  }
  static Cache calc_cache_internal(std::span<const Cache> children) {
    Cache c;
    for (const Cache& k : children) {
      c.len += k.len;
      c.changed_num += k.changed_num;
    }
    return c;
  }
  static btree::Offset rle_len(const Elem& e) { return e.rle_len(); }
  static Elem split(Elem& e, btree::Offset offset) {
    Elem right = e._slice(static_cast<std::size_t>(offset), e.rle_len());
    e = e._slice(0, static_cast<std::size_t>(offset));
    return right;
  }
  static bool can_merge(const Elem& l, const Elem& r) { return l.can_merge(r); }
  static void merge_right(Elem& l, Elem&& r) { l.merge(r); }
};

// The point right after the p-th activated atom (p = 0: the first leaf).
struct ActiveLenQueryPreferLeft {
  std::int64_t remaining = 0;
  // The active length of the node whose children come next (the sum of
  // their caches): a point in its right half is looked for from the right.
  std::int64_t total = 0;
  btree::FindResult find_node(std::span<const Cache> caches);
  btree::FindResult find_elem(const FugueSpan& e);
};

// The (p+1)-th activated atom itself.
struct ActiveLenQueryPreferRight {
  std::int64_t remaining = 0;
  btree::FindResult find_node(std::span<const Cache> caches);
  btree::FindResult find_elem(const FugueSpan& e);
};

// One status change for a run of atoms of one leaf, named by rope ids.
struct LeafUpdate {
  LeafHandle leaf;
  mavo_common::IdSpan id_span;
  std::int16_t delete_times_diff = 0;
  std::optional<bool> set_future;
};

struct CrdtRopeDelta {
  struct Retain {
    std::size_t len = 0;
    friend bool operator==(const Retain&, const Retain&) = default;
  };
  struct Insert {
    fugue_span::RichtextChunk chunk;
    mavo_common::ID id;
    std::optional<mavo_common::Lamport> lamport;
    friend bool operator==(const Insert&, const Insert&) = default;
  };
  struct Delete {
    std::size_t len = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  std::variant<Retain, Insert, Delete> v;
  friend bool operator==(const CrdtRopeDelta&, const CrdtRopeDelta&) = default;
};

class CrdtRope {
 public:
  using Tree = btree::BTree<CrdtRopeTrait>;

  const Tree& tree() const { return tree_; }
  bool empty() const { return tree_.empty(); }
  // Active length at the tracked version.
  std::int32_t len() const { return tree_.root_cache().len; }
  const FugueSpan& span(LeafHandle h) const { return tree_.elem(h); }

  LeafHandle push(FugueSpan span) { return tree_.push(std::move(span)); }
  btree::InsertResult insert_by_cursor(const btree::Cursor& c, FugueSpan span) {
    return tree_.insert_by_cursor(c, std::move(span));
  }
  std::optional<btree::QueryResult> query_prefer_left(std::int64_t pos) const;
  std::optional<btree::QueryResult> query_prefer_right(std::int64_t pos) const;

  using Notify = std::function<void(const FugueSpan&)>;
  // Deletes `len` activated atoms from `pos`, naming them (for spans without
  // a real id) from `target_start` on. Needs pos + len <= len().
  std::vector<LeafHandle> delete_(mavo_common::ID target_start, std::size_t pos, std::size_t len,
                                  bool reversed, const Notify& notify);
  // The leaves the cuts created, valid until the next update.
  const std::vector<LeafHandle>& update(const std::vector<LeafUpdate>& updates, bool on_diff_status);
  // Both updates in one pass: `status` first, then `diff` on the recorded
  // statuses, as two calls of update in that order would leave the spans.
  const std::vector<LeafHandle>& update_both(const std::vector<LeafUpdate>& status,
                                             const std::vector<LeafUpdate>& diff);
  void clear_diff_status();
  // Turns the sequence at `status` into the one at `diff_status`.
  std::vector<CrdtRopeDelta> get_diff() const;
  // get_diff, and the recorded statuses become the current ones. The records
  // stay until the next clear_diff_status: a span that holds one joins no
  // new span, so the leaves later checkouts cut stay as few.
  // The items are appended to `out`.
  void take_diff(std::vector<CrdtRopeDelta>& out);
  // update_both with no status changes and this one recorded change, then
  // take_diff, in one climb; false (and no change) when the change cuts its
  // leaf or another leaf holds a record.
  bool take_leaf_diff(const LeafUpdate& u, std::vector<CrdtRopeDelta>& out);

 private:
  struct UpdatePayload {
    std::int16_t delete_times_diff = 0;
    std::optional<bool> set_future;
    bool on_diff_status = false;
  };
  // The update's part of its leaf, clamped to the leaf.
  btree::RangeUpdate<UpdatePayload> range_of(const LeafUpdate& u, bool on_diff_status) const;
  static void apply_payload(FugueSpan& piece, const UpdatePayload& p);
  void push_ranges(const std::vector<LeafUpdate>& updates, bool on_diff_status);
  const std::vector<LeafHandle>& apply_ranges();
  // Whether recorded_ names every leaf that holds a record.
  bool records_known() const;

  Tree tree_;
  // Scratch lists of update, kept for their storage.
  std::vector<btree::RangeUpdate<UpdatePayload>> ranges_;
  std::vector<LeafHandle> created_;
  // Leaves that hold a record, set by update_both when they are few: the
  // diff and the next clear then visit them alone, not the tree. Trusted
  // only while they are all the leaves with one (cuts copy records).
  std::vector<LeafHandle> recorded_;
};

}  // namespace mavo_internal::container::richtext::tracker::crdt_rope
