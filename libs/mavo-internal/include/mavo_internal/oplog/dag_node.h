#pragma once
// A node of the causal graph: a run of one peer's ops that form a simple
// chain. Nodes are shared; a node that must change while shared is copied
// first, so a handle a caller holds never changes under it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavo_common/id.h"
#include "mavo_internal/version.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog::dag_node {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::PeerID;
using version::ImVersionVector;
using version::frontiers::Frontiers;

// Counter arithmetic of the graph: clamped to the i32 range.
inline Counter saturating_add(Counter a, std::int64_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) + b;
  if (s > INT32_MAX) return INT32_MAX;
  if (s < INT32_MIN) return INT32_MIN;
  return static_cast<Counter>(s);
}

// A cell written at most once, read without locking. Racing writers both
// compute the same vector; the first to publish wins.
class VvCell {
 public:
  VvCell() = default;
  VvCell(const VvCell& o) : ptr_(clone(o.ptr_.load(std::memory_order_acquire))) {}
  VvCell& operator=(const VvCell& o) {
    if (this != &o) reset(clone(o.ptr_.load(std::memory_order_acquire)));
    return *this;
  }
  ~VvCell() { delete ptr_.load(std::memory_order_relaxed); }

  const ImVersionVector* get() const { return ptr_.load(std::memory_order_acquire); }
  // True when this call set the value.
  bool set(ImVersionVector v) {
    auto* fresh = new ImVersionVector(std::move(v));
    const ImVersionVector* expected = nullptr;
    if (ptr_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }

 private:
  static const ImVersionVector* clone(const ImVersionVector* p) {
    return p ? new ImVersionVector(*p) : nullptr;
  }
  void reset(const ImVersionVector* p) { delete ptr_.exchange(p, std::memory_order_acq_rel); }

  std::atomic<const ImVersionVector*> ptr_{nullptr};
};

struct AppDagNodeInner {
  PeerID peer = 0;
  Counter cnt = 0;
  Lamport lamport = 0;
  Frontiers deps;
  VvCell vv;
  bool has_successor = false;
  std::size_t len = 0;
};

class AppDagNode {
 public:
  AppDagNode() : inner_(std::make_shared<AppDagNodeInner>()) {}
  explicit AppDagNode(AppDagNodeInner inner)
      : inner_(std::make_shared<AppDagNodeInner>(std::move(inner))) {}
  static AppDagNode make(PeerID peer, Counter cnt, Lamport lamport, Frontiers deps, std::size_t len,
                         bool has_successor = false) {
    AppDagNodeInner in;
    in.peer = peer;
    in.cnt = cnt;
    in.lamport = lamport;
    in.deps = std::move(deps);
    in.len = len;
    in.has_successor = has_successor;
    return AppDagNode(std::move(in));
  }

  const AppDagNodeInner& operator*() const { return *inner_; }
  const AppDagNodeInner* operator->() const { return inner_.get(); }
  // Copy on write: a private inner record to change. The unshared case,
  // every op of an open transaction, stays in line.
  AppDagNodeInner& make_mut() {
    if (inner_.use_count() != 1) [[unlikely]] return make_mut_shared();
    // Pairs with the release of the last other holder's drop.
    std::atomic_thread_fence(std::memory_order_acquire);
    return *inner_;
  }
  bool ptr_eq(const AppDagNode& o) const { return inner_ == o.inner_; }

  PeerID peer() const { return inner_->peer; }
  Counter cnt() const { return inner_->cnt; }
  Lamport lamport() const { return inner_->lamport; }
  const Frontiers& deps() const { return inner_->deps; }
  std::size_t len() const { return inner_->len; }
  std::size_t atom_len() const { return inner_->len; }
  bool has_successor() const { return inner_->has_successor; }
  const ImVersionVector* vv() const { return inner_->vv.get(); }
  bool set_vv(ImVersionVector v) const { return inner_->vv.set(std::move(v)); }

  ID id_start() const { return ID(peer(), cnt()); }
  // Exclusive end counter, clamped.
  Counter ctr_end() const { return saturating_add(cnt(), static_cast<std::int64_t>(len())); }
  ID id_last() const { return ID(peer(), saturating_add(cnt(), static_cast<std::int64_t>(len()) - 1)); }
  Lamport lamport_last() const { return lamport() + static_cast<Lamport>(len()) - 1; }
  Lamport lamport_end() const { return lamport() + static_cast<Lamport>(len()); }
  bool contains_id(const ID& id) const {
    return id.peer == peer() && cnt() <= id.counter &&
           static_cast<std::int64_t>(id.counter) < static_cast<std::int64_t>(cnt()) +
                                                        static_cast<std::int64_t>(len());
  }

  // A new, unshared node for the ops from .. to (0 <= from < to <= len).
  AppDagNode slice(std::size_t from, std::size_t to) const;

  // The merge rule for nodes built in counter order: whether `b` continues
  // this node (it then must depend on this node's last op).
  bool can_merge_right(const AppDagNode& b) const;
  // Appends `b`; stops the program when `b` depends on another op.
  void merge_right(const AppDagNode& b);

  // Field-by-field, the cached vector included when both are set.
  bool same_content(const AppDagNode& o) const;
  std::string debug_string() const;

 private:
  [[gnu::noinline]] AppDagNodeInner& make_mut_shared();

  std::shared_ptr<AppDagNodeInner> inner_;
};

// Pushes `node` onto `nodes`, merging it into the last one when the merge
// rule allows.
void push_merging(std::vector<AppDagNode>& nodes, AppDagNode node);

}  // namespace mavo_internal::oplog::dag_node

namespace mavo_internal::oplog {
using dag_node::AppDagNode;
using dag_node::AppDagNodeInner;
}  // namespace mavo_internal::oplog
