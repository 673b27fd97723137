/*
 * Hands out a dense index for each container id, records which container is the parent of which,
 * and derives nesting depths from those links. ArenaContainers does the bookkeeping without
 * locking; SharedArena puts it behind a read/write lock and keeps text storage under a lock of its
 * own. A parent is sought first in the recorded links and then through the resolvers, which
 * resolve_parent runs with no lock held because they may call back into the arena. Depths are
 * worked out on demand, with 0 meaning unknown, and are also cached in a table of atomics that is
 * cleared when links are replaced or forgotten.
 */
#include "mavo_internal/arena.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "base/limits.h"
#include "base/panic.h"

namespace mavo_internal::arena {

using mavo_common::ContainerType;

namespace {

using KnownParent = std::optional<std::optional<ContainerIdx>>;
// The outer optional tells whether the parent is known, the inner one is empty for a container
// without a parent. Returning std::nullopt directly would give "not known", so a known root has to
// go through here.
KnownParent known(std::optional<ContainerIdx> p) { return KnownParent(std::in_place, p); }

// A mergeable id counts as a root too, but its name carries a parent. Only the remaining roots can
// be given depth 1 from the id alone.
bool is_plain_root_id(const ContainerID& id) { return id.is_root() && !id.is_mergeable(); }

// The id is optional because callers pass the result of idx_to_id, which is empty for an index
// that has no id.
MavoError chain_error(const std::optional<ContainerID>& id) {
  std::string who = id ? "Some(" + id->debug_string() + ")" : "None";
  return MavoError::DecodeError(fmt::format(
      "the parent links of {} form a cycle or nest deeper than {} containers", who,
      base::kMaxNestingDepth));
}

}  // namespace

// Doubled braces print as single ones: 3 containers and 120 bytes give "ArenaExtent { containers:
// 3, str_bytes: 120 }".
std::string ArenaExtent::debug_string() const {
  return fmt::format("ArenaExtent {{ containers: {}, str_bytes: {} }}", containers, str_bytes);
}

// The first token is 1, so 0 can stand for no arena. Relaxed order is enough: only the uniqueness
// of the number matters, and no other data is published through it.
std::uint64_t next_arena_token() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- ArenaContainers --------------------------------------------------------

base::Result<ContainerIdx, MavoError> ArenaContainers::register_container(const ContainerID& id) {
  // At the limit a known id still resolves; only a new one is refused.
  if (ids.size() >= ContainerIdx::kMaxContainers) {
    if (auto it = index_of.find(id); it != index_of.end()) return it->second;
    return base::Err(MavoError::ArgErr(
        fmt::format("a document holds at most {} containers", ContainerIdx::kMaxContainers)));
  }
  // The index is the position the id is about to take, so ids and depths must grow together, one
  // entry each per registration.
  auto index = static_cast<std::uint32_t>(ids.size());
  ContainerIdx idx = ContainerIdx::from_index_and_type(index, id.container_type());
  // One hash for both the look-up and the insert.
  auto [it, added] = index_of.try_emplace(id, idx);
  if (!added) return it->second;
  try {
    ids.push_back(id);
  } catch (...) {
    // Without this the map would keep an index that ids has no entry for, and the next new
    // container would be given the same index.
    index_of.erase(id);
    throw;
  }
  if (id.is_normal()) {
    // The id of a normal container does not tell its parent, so no link is recorded and the depth
    // stays unknown until one is found.
    depths.push_back(0);
    return idx;
  }
  auto parts = id.parse_mergeable();
  if (!parts) {
    root_indexes.push_back(idx);
    plain_root_indexes.push_back(idx);
    parents[idx] = std::nullopt;
    depths.push_back(1);
    return idx;
  }
  root_indexes.push_back(idx);
  // The slot is filled before the recursion because the parent, if new, takes the next one. With
  // the child at 4 and a new parent at 5, depths[5] is pushed inside the call and depths[4] is set
  // afterwards by index, not through back().
  depths.push_back(0);
  // Mergeable parents nest through their names; each level is one more
  // registration, and names are bounded in length, so this ends.
  auto parent = register_container(parts->parent);
  if (!parent) return base::Err(parent.error());
  parents[idx] = *parent;
  depths[index] = depth_below(*parent);
  return idx;
}

// Depth of a child of `parent`: 1 without a parent, 4 under a parent at 3, and unknown (0) while
// the parent's own depth is unknown.
Depth ArenaContainers::depth_below(std::optional<ContainerIdx> parent) const {
  if (!parent) return 1;
  Depth d = depths[parent->to_index()];
  if (d == 0) return 0;
  return static_cast<Depth>(d + 1);  // past 65535 wraps to unknown
}

void ArenaContainers::set_parent(ContainerIdx child, std::optional<ContainerIdx> parent) {
  parents[child] = parent;
  depths[child.to_index()] = depth_below(parent);
}

// Climbs from `idx` to the nearest container of known depth, collecting the unknown ones, then
// numbers them on the way back down. For C in B in root A the chain is [C, B] and the base 1, so B
// gets 2 and C gets 3. An empty result means that some parent could not be found; an error means
// that the chain is too long. `idx` must have been handed out by this arena.
base::Result<std::optional<Depth>, MavoError> ArenaContainers::get_depth(ContainerIdx idx) {
  std::vector<ContainerIdx> chain;
  ContainerIdx cur = idx;
  Depth base_depth = 0;
  while (true) {
    std::uint32_t i = cur.to_index();
    BASE_ASSERT(i < depths.size(), "container index was never handed out");
    if (depths[i] != 0) {
      base_depth = depths[i];
      break;
    }
    if (auto it = parents.find(cur); it != parents.end()) {
      if (!it->second) {
        depths[i] = 1;
        base_depth = 1;
        break;
      }
      chain.push_back(cur);
      cur = *it->second;
    } else if (is_plain_root_id(ids[i])) {
      depths[i] = 1;
      base_depth = 1;
      break;
    } else {
      // Nothing is cached on this exit, so a later call can succeed once the parent is known.
      if (!parent_resolver) return std::optional<Depth>();
      auto parent_id = (*parent_resolver)(ids[i]);
      if (!parent_id) return std::optional<Depth>();
      ContainerIdx pidx;
      if (auto pit = index_of.find(*parent_id); pit != index_of.end()) {
        pidx = pit->second;
        // Depths of roots may have been reset to 0 along with all others; setting 1 here lets the
        // next round stop at this parent.
        if (is_plain_root_id(*parent_id)) {
          parents[pidx] = std::nullopt;
          depths[pidx.to_index()] = 1;
        }
      } else {
        auto r = register_container(*parent_id);
        if (!r) return base::Err(r.error());
        pidx = *r;
      }
      // The parent found by the resolver serves the depth only; no link is recorded for `cur`
      // here.
      chain.push_back(cur);
      cur = pidx;
    }
    // A cycle has no known depth to stop at, so this bound is what ends the loop.
    if (chain.size() > base::kMaxNestingDepth) return base::Err(chain_error(ids[idx.to_index()]));
  }
  Depth d = base_depth;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    d = static_cast<Depth>(d + 1);
    // The counter wrapped to 0, which is the mark for unknown, so the depth is reported as such
    // instead of being stored.
    if (d == 0) return std::optional<Depth>();
    depths[it->to_index()] = d;
  }
  return std::optional<Depth>(d);
}

// ---- SharedArena ------------------------------------------------------------

base::Result<ContainerIdx, MavoError> SharedArena::register_container(const ContainerID& id) const {
  auto w = inner_->containers.write();
  auto idx = w->register_container(id);
  w.unlock();
  return idx;
}

// `slot` is the caller's remembered index for this id. When it still names the same id the hash
// look-up is skipped; otherwise it is updated after a successful registration and left alone on
// failure.
base::Result<ContainerIdx, MavoError> SharedArena::register_container(const ContainerID& id,
                                                                      std::uint32_t& slot) const {
  auto w = inner_->containers.write();
  if (slot < w->ids.size() && w->ids[slot] == id) {
    w.unlock();
    return ContainerIdx::from_index_and_type(slot, id.container_type());
  }
  auto idx = w->register_container(id);
  w.unlock();
  if (idx) slot = idx->to_index();
  return idx;
}

std::optional<ContainerIdx> SharedArena::id_to_idx(const ContainerID& id) const {
  auto r = inner_->containers.read();
  if (r->index_of.empty()) return std::nullopt;
  auto it = r->index_of.find(id);
  if (it == r->index_of.end()) return std::nullopt;
  return it->second;
}

std::optional<ContainerID> SharedArena::idx_to_id(ContainerIdx idx) const {
  // One named result: the id is copied once.
  std::optional<ContainerID> id;
  if (const ContainerID* found = find_container_id(idx)) id.emplace(*found);
  return id;
}

// Takes no containers lock, unlike id_to_idx. Gives null when the index has no id.
const ContainerID* SharedArena::find_container_id(ContainerIdx idx) const {
  expect_containers_healthy();
  return inner_->ids.find(idx.to_index());
}

bool SharedArena::is_plain_root(ContainerIdx idx) const {
  const ContainerID* found = find_container_id(idx);
  return found != nullptr && is_plain_root_id(*found);
}

// Looks at recorded links only and runs no resolver. An empty outer value means no link is
// recorded; an empty inner one means the container has no parent.
std::optional<std::optional<ContainerIdx>> SharedArena::get_registered_parent(
    ContainerIdx idx) const {
  auto r = inner_->containers.read();
  auto it = r->parents.find(idx);
  if (it == r->parents.end()) return std::nullopt;
  return known(it->second);
}

void SharedArena::set_parent(ContainerIdx child, std::optional<ContainerIdx> parent) const {
  auto w = inner_->containers.write();
  w->set_parent(child, parent);
  // Done while the write lock is still held: get_unknown_depth fills the cache under the read
  // lock, so no depth from before the change can be stored after this.
  forget_known_depths();
}

// Tries, in order, the id itself, the recorded link, the parent resolver and, for normal
// containers, the creator resolver. A parent from the parent resolver is registered and recorded,
// so the next call finds it without a resolver.
std::optional<std::optional<ContainerIdx>> SharedArena::resolve_parent(ContainerIdx idx) const {
  ContainerID id;
  std::shared_ptr<const ParentResolver> parent_resolver;
  std::shared_ptr<const CreatorResolver> creator_resolver;
  {
    auto r = inner_->containers.read();
    BASE_ASSERT(idx.to_index() < r->ids.size(), "container index was never handed out");
    id = r->ids[idx.to_index()];
    if (is_plain_root_id(id)) return known(std::nullopt);
    if (auto it = r->parents.find(idx); it != r->parents.end()) {
      return known(it->second);
    }
    // Shared copies keep the resolvers alive while they run, even if another thread replaces or
    // clears them meanwhile.
    parent_resolver = r->parent_resolver;
    creator_resolver = r->creator_resolver;
  }
  // Resolvers call back into the arena: no lock is held while they run.
  if (parent_resolver) {
    if (auto parent_id = (*parent_resolver)(id)) {
      auto pidx = register_container(*parent_id);
      if (pidx) {
        auto w = inner_->containers.write();
        w->set_parent(idx, *pidx);
        forget_known_depths();
        return known(*pidx);
      }
      // A parent that cannot be registered is reported as unknown; the error itself is not passed
      // on, and the creator resolver is not tried.
      return std::nullopt;
    }
  }
  if (creator_resolver && id.is_normal()) {
    CreatorOp found = (*creator_resolver)(*this, id.id());
    // After a load only the recorded links are read again, so the result is still empty if loading
    // recorded none.
    if (found == CreatorOp::Loaded) return get_registered_parent(idx);
  }
  return std::nullopt;
}

// Empty both for a container without a parent and, when a creator resolver is set, for one whose
// parent could not be found. Without a creator resolver an unknown parent is a fatal stop.
std::optional<ContainerIdx> SharedArena::get_parent(ContainerIdx idx) const {
  auto p = resolve_parent(idx);
  if (p) return *p;
  bool has_creator;
  {
    auto r = inner_->containers.read();
    has_creator = r->creator_resolver != nullptr;
  }
  if (has_creator) return std::nullopt;
  base::panic("InternalError: Parent is not registered");
}

void SharedArena::forget_known_depths() const {
  for (auto& k : inner_->known_depths) k.store(0, std::memory_order_relaxed);
}

base::Result<std::optional<Depth>, MavoError> SharedArena::get_unknown_depth(ContainerIdx idx) const {
  const std::uint32_t index = idx.to_index();
  std::atomic<std::uint64_t>& slot = inner_->known_depths[index % inner_->known_depths.size()];
  {
    auto r = inner_->containers.read();
    BASE_ASSERT(index < r->depths.size(), "container index was never handed out");
    Depth d = r->depths[index];
    if (d != 0) {
      // Index and depth share one word, so a reader can tell which container an entry is for when
      // several map to the same slot. Index 5 at depth 3 is stored as 5 * 65536 + 3 = 327683. A
      // stored depth is at least 1, so no entry equals the cleared value 0.
      slot.store(std::uint64_t{index} << 16 | d, std::memory_order_relaxed);
      return std::optional<Depth>(d);
    }
  }
  // Make the chain's parents known first; resolving may call back into us.
  ContainerIdx cur = idx;
  std::size_t links = 0;
  // Each round takes the lock only to look at one link and releases it before resolve_parent,
  // which takes locks itself. The walk ends at a known depth, at a container without a parent or
  // at a parent that cannot be found.
  while (true) {
    std::optional<ContainerIdx> next;
    bool resolve = false;
    {
      auto r = inner_->containers.read();
      if (r->depths[cur.to_index()] != 0) break;
      auto it = r->parents.find(cur);
      if (it != r->parents.end()) {
        if (!it->second) break;
        next = it->second;
      } else {
        resolve = true;
      }
    }
    if (resolve) {
      auto p = resolve_parent(cur);
      if (!p || !*p) break;
      next = *p;
    }
    if (++links > base::kMaxNestingDepth) return base::Err(chain_error(idx_to_id(idx)));
    cur = *next;
  }
  auto w = inner_->containers.write();
  forget_known_depths();
  // Links recorded by the walk above are now found in the map, so get_depth can follow them under
  // the write lock without calling a resolver for them.
  return w->get_depth(idx);
}

// Visits `idx` itself first, then each parent up to the root, with no lock held during `visit`.
// The length is checked as the walk goes, so on an error the earlier containers have already been
// visited.
base::Result<void, MavoError> SharedArena::with_ancestors(
    ContainerIdx idx, const std::function<void(ContainerIdx)>& visit) const {
  ContainerIdx cur = idx;
  for (std::size_t links = 0;; ++links) {
    if (links > base::kMaxNestingDepth) return base::Err(chain_error(idx_to_id(idx)));
    visit(cur);
    auto p = resolve_parent(cur);
    if (p) {
      if (!*p) return {};
      cur = **p;
      continue;
    }
    bool has_creator;
    {
      auto r = inner_->containers.read();
      has_creator = r->creator_resolver != nullptr;
    }
    // With a creator resolver, an unknown parent just ends the walk and still counts as success.
    if (has_creator) return {};
    base::panic("InternalError: Parent is not registered");
  }
}

void SharedArena::set_creator_resolver(CreatorResolver resolver) const {
  auto w = inner_->containers.write();
  w->creator_resolver = std::make_shared<const CreatorResolver>(std::move(resolver));
}

void SharedArena::set_parent_resolver(ParentResolver resolver) const {
  auto w = inner_->containers.write();
  w->parent_resolver = std::make_shared<const ParentResolver>(std::move(resolver));
}

void SharedArena::clear_parent_resolver() const {
  auto w = inner_->containers.write();
  w->parent_resolver.reset();
}

std::optional<CreatorOp> SharedArena::call_creator_resolver(mavo_common::ID id) const {
  std::shared_ptr<const CreatorResolver> creator;
  {
    auto r = inner_->containers.read();
    creator = r->creator_resolver;
  }
  if (!creator) return std::nullopt;
  // The resolver registers containers: no lock is held while it runs.
  return (*creator)(*this, id);
}

void SharedArena::forget_parents_of_normal_containers() const {
  auto w = inner_->containers.write();
  // Gathered first and erased afterwards, as erasing during the loop could invalidate its
  // iterators. Links of roots stay, since they follow from the ids alone.
  std::vector<ContainerIdx> drop;
  for (const auto& [child, parent] : w->parents) {
    if (w->ids[child.to_index()].is_normal()) drop.push_back(child);
  }
  for (auto c : drop) w->parents.erase(c);
  // Any depth may have been counted through a dropped link, so all are reset and worked out again
  // on demand.
  std::fill(w->depths.begin(), w->depths.end(), Depth{0});
  forget_known_depths();
}

std::pair<base::BytesSlice, std::pair<std::uint32_t, std::uint32_t>>
SharedArena::alloc_str_with_slice(std::string_view text) const {
  auto s = inner_->strings->lock();
  return s->alloc_str_with_slice(text);
}

std::pair<base::BytesSlice, std::pair<std::uint32_t, std::uint32_t>>
SharedArena::alloc_str_with_slice(std::string_view text, base::UnwindWatch watch) const {
  auto s = inner_->strings->lock_with_kind("mutex", watch);
  auto out = s->alloc_str_with_slice(text);
  // Reached without unwinding; a failing allocation above still poisons.
  s.unlock();
  return out;
}

base::BytesSlice SharedArena::alloc_valid_str(std::string_view text, std::uint32_t unicode_len,
                                              base::UnwindWatch watch) const {
  auto s = inner_->strings->lock_with_kind("mutex", watch);
  base::BytesSlice out = s->alloc_valid_str(text, unicode_len);
  s.unlock();
  return out;
}

// Both locks are held at once so that the two numbers belong to the same moment. Code that needs
// both must take them in this order, containers before strings, or it could deadlock with this.
ArenaExtent SharedArena::extent() const {
  auto r = inner_->containers.read();
  auto s = inner_->strings->lock();
  return ArenaExtent{r->ids.size(), s->buffer_len()};
}

ArenaCheckpoint SharedArena::checkpoint_for_rollback() const {
  ArenaCheckpoint cp;
  const base::UnwindWatch watch;
  // A count read without the lock: ids are only appended, so it is the
  // count at some moment, as under the lock.
  expect_containers_healthy();
  cp.containers = inner_->ids.size();
  auto s = inner_->strings->lock_with_kind("mutex", watch);
  cp.strings = s->checkpoint();
  s.unlock();
  return cp;
}

// Container ids registered since the checkpoint keep their indexes; only links that touch them are
// dropped. With 5 containers at the checkpoint, 3 in 6 and 6 in 2 are forgotten while 3 in 2
// stays. The text storage goes back to its own checkpoint.
void SharedArena::rollback(const ArenaCheckpoint& cp) const {
  {
    auto w = inner_->containers.write();
    if (w->ids.size() > cp.containers) {
      std::vector<ContainerIdx> drop;
      for (const auto& [child, parent] : w->parents) {
        bool child_new = child.to_index() >= cp.containers;
        bool parent_new = parent && parent->to_index() >= cp.containers;
        // The parent of a mergeable root is fixed by its name, so that link holds whatever is
        // rolled back.
        if ((child_new || parent_new) && !w->ids[child.to_index()].is_root()) drop.push_back(child);
      }
      for (auto c : drop) w->parents.erase(c);
      std::fill(w->depths.begin(), w->depths.end(), Depth{0});
      forget_known_depths();
    }
  }
  auto s = inner_->strings->lock();
  s->rollback(cp.strings);
}

// Covers containers created by `peer` at `counter` or later: with counter 10, the container made
// by operation 10 loses its link and the one made by operation 9 keeps it. The ids stay
// registered, and every id is scanned, so the cost grows with the whole arena.
void SharedArena::forget_parents_of_discarded_ops(mavo_common::PeerID peer,
                                                  mavo_common::Counter counter) const {
  auto w = inner_->containers.write();
  for (std::size_t i = 0; i < w->ids.size(); ++i) {
    const ContainerID& id = w->ids[i];
    if (!id.is_normal() || id.peer() != peer || id.counter() < counter) continue;
    ContainerIdx idx = ContainerIdx::from_index_and_type(static_cast<std::uint32_t>(i),
                                                         id.container_type());
    w->parents.erase(idx);
    w->depths[i] = 0;
  }
  forget_known_depths();
}

std::size_t SharedArena::container_count() const {
  expect_containers_healthy();
  return inner_->ids.size();
}

// Includes mergeable containers, in order of registration; plain_root_containers leaves them out.
std::vector<ContainerIdx> SharedArena::root_containers() const {
  auto r = inner_->containers.read();
  return r->root_indexes;
}

std::vector<ContainerIdx> SharedArena::plain_root_containers() const {
  auto r = inner_->containers.read();
  return r->plain_root_indexes;
}

// The arena argument is not used: a root id is made of its name and type alone, and nothing is
// registered here.
ContainerID SharedArena::into_container_id(std::string_view name, const SharedArena&,
                                           ContainerType type) {
  return ContainerID::new_root(mavo_common::InternalString(name), type);
}

}  // namespace mavo_internal::arena
