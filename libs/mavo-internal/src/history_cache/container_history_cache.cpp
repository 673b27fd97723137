/*
 * Builds and feeds two lazily created caches, one for checkout and one for importing, and answers
 * queries on the shallow root state. A build visits the stored changes first and then seeds trees
 * and movable lists from the root; maps are seeded one container at a time on request. Later
 * changes arrive through insert_by_new_change, which does nothing until a cache exists. Errors in
 * the root state do not stop these calls: the first is kept in shallow_root_failure_, and the
 * affected data is left out of the result.
 */
#include "mavo_internal/history_cache.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/panic.h"

namespace mavo_internal::history_cache {

namespace {

using container::richtext::AnchorType;
using container::richtext::richtext_state::TextChunk;
using container::tree::TreeOp;
using diff_calc::tree::MoveLamportAndID;
using diff_calc::tree::TreeCacheForDiff;

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

// Raises the peer's end to cover `id`; the end saturates at the largest
// counter, and a negative counter covers nothing.
void include_saturating(VersionVector& vv, ID id) {
  if (id.counter < 0) return;
  const std::pair<PeerID, Counter> end[] = {{id.peer, id.counter == INT32_MAX ? INT32_MAX : id.counter + 1}};
  vv.extend_to_include_vv(end);
}

op::SliceWithId list_item(const MavoValue& value, std::optional<CompactIdLp> element, IdFull id) {
  op::SliceWithId out;
  out.values.emplace<MavoValue>(value);
  out.elem_id = element;
  out.id = id;
  return out;
}

}  // namespace

// Answers false both when no state is found for the container and when it is not a movable list. A
// decoding error goes to the caller, which decides whether to record it.
base::Result<bool, MavoError> ShallowRootStore::Locked::movable_list_has_element(ContainerIdx idx,
                                                                               CompactIdLp element) {
  auto state = decode_state(idx, true);
  if (!state) return base::Err(std::move(state).error());
  if (!*state) return false;
  const auto* list = std::get_if<ShallowMovableListState>(&**state);
  return list != nullptr && list->elements.find(element) != list->elements.end();
}

void ContainerHistoryCache::insert_by_new_change(const Change& change, bool for_checkout,
                                                 bool for_importing) {
  if ((!checkout_cache_ && !importing_cache_) || change.ops.empty()) return;
  for (const op::Op& o : change.ops) {
    // Lamports advance in step with counters inside a change: if it starts at counter 10 with
    // lamport 30, its op at counter 14 has lamport 34.
    const Lamport lamport = change.lamport + static_cast<Lamport>(o.counter - change.id.counter);
    const auto type = o.container.get_type();
    if (type.is_unknown()) continue;
    if (type == mavo_common::ContainerType::Map) {
      // Both the flag and the cache must be present. The flags let a build fill just the cache
      // that was missing, without feeding the changes to the other one again.
      if (for_checkout && checkout_cache_) {
        checkout_cache_->map.insert(op::RichOp(o, change.id.peer, lamport, change.timestamp, 0, o.atom_len()));
      }
    } else if (type == mavo_common::ContainerType::MovableList) {
      if (for_checkout && checkout_cache_) {
        checkout_cache_->movable_list.insert(
            op::RichOp(o, change.id.peer, lamport, change.timestamp, 0, o.atom_len()));
      }
    } else if (type == mavo_common::ContainerType::Tree) {
      if (for_importing && importing_cache_) {
        const auto* tree = o.content.get_if<container::tree::SharedTreeOp>();
        if (tree == nullptr) unreachable();
        (*importing_cache_)[o.container].tree_ops.insert_or_assign(IdLp(change.id.peer, lamport),
                                                                   GroupedTreeOpInfo{*tree, o.counter});
      }
    }
  }
}

// The caches selected by the flags must already be emplaced, because inserting skips an empty
// cache and seeding panics on one.
void ContainerHistoryCache::init_cache_by_visit_all_change_slow(bool for_checkout, bool for_importing) {
  if (!(for_checkout || for_importing) || !(checkout_cache_ || importing_cache_)) return;
  if (change_store_) {
    change_store_->visit_all_changes(
        [&](const Change& c) { insert_by_new_change(c, for_checkout, for_importing); });
  }
  // Seeding comes last, so a tree entry from the root replaces one recorded from a change under
  // the same peer and lamport.
  seed_from_shallow_root(for_checkout, for_importing);
}

void ContainerHistoryCache::build_missing_caches() {
  // What is missing has to be noted before the emplace calls, since afterwards both caches look
  // present and nothing would be filled.
  const bool checkout = !checkout_cache_;
  const bool importing = !importing_cache_;
  if (checkout) checkout_cache_.emplace();
  if (importing) importing_cache_.emplace();
  if (checkout || importing) init_cache_by_visit_all_change_slow(checkout, importing);
}

void ContainerHistoryCache::build_missing_importing_cache() {
  if (importing_cache_) return;
  importing_cache_.emplace();
  init_cache_by_visit_all_change_slow(false, true);
}

void ContainerHistoryCache::drop_caches() {
  checkout_cache_.reset();
  importing_cache_.reset();
  // The marks go together with the checkout cache. If they stayed, ensure_shallow_map_seeded would
  // take a map for done although its entries are gone.
  seeded_maps_.clear();
}

void ContainerHistoryCache::set_shallow_root_store(std::shared_ptr<ShallowRootStore> store) {
  shallow_root_store_ = std::move(store);
  // Clearing the marks lets each map be seeded again, from the new store.
  seeded_maps_.clear();
}

void ContainerHistoryCache::record_failure(MavoError e) {
  // The first failure is kept, and later ones do not overwrite it.
  if (!shallow_root_failure_) shallow_root_failure_ = std::move(e);
}

// An empty result means either that the store had no state for the container or that decoding
// failed; a failure is recorded only in the second case. The caller passes in the locked store, so
// no second lock is taken here.
std::optional<ShallowRootState> ContainerHistoryCache::decode_shallow_state(
    ShallowRootStore::Locked& store, ContainerIdx idx, bool take_for_change) {
  auto state = store.decode_state(idx, take_for_change);
  if (!state) {
    record_failure(std::move(state).error());
    return std::nullopt;
  }
  return std::move(*state);
}

// ---- The shallow-root part of the slow build ----

void ContainerHistoryCache::seed_from_shallow_root(bool for_checkout, bool for_importing) {
  if (!shallow_root_store_) return;
  auto store = shallow_root_store_->lock();
  auto idxs = store->tree_and_movable_list_idxs();
  if (!idxs) {
    record_failure(std::move(idxs).error());
    return;
  }
  for (const ContainerIdx idx : *idxs) {
    if (idx.get_type().is_unknown()) continue;
    const auto state = decode_shallow_state(*store, idx, true);
    // A container that cannot be decoded is passed over, and the remaining ones are still seeded.
    if (!state) continue;
    if (const auto* list = std::get_if<ShallowMovableListState>(&*state)) {
      if (!for_checkout) continue;
      if (!checkout_cache_) unreachable();
      seed_shallow_movable_list(*list);
    } else if (const auto* tree = std::get_if<ShallowTreeState>(&*state)) {
      if (!for_importing) continue;
      if (!importing_cache_) unreachable();
      seed_shallow_tree(idx, *tree);
    }
  }
}

// The value and the placement of each element are both attributed to the op
// that placed its item: the ops before the root are gone.
void ContainerHistoryCache::seed_shallow_movable_list(const ShallowMovableListState& list) {
  for (const auto& [element, e] : list.elements) {
    if (!e.placed_by) {
      // An element without a placing op has no lamport or peer to be filed under, so it is
      // recorded as corruption and skipped.
      record_failure(MavoError::DecodeDataCorruptionError());
      continue;
    }
    checkout_cache_->movable_list.record_shallow_root_element(element.to_id_lp(), *e.placed_by, e.value);
  }
}

// Stands in for the tree's history with one create or delete op per node, stamped with the node's
// last move. All ops are prepared first; then, under the diff cache's lock, they are entered in
// tree_ops and in the diff cache, which share the same op objects.
void ContainerHistoryCache::seed_shallow_tree(ContainerIdx idx, const ShallowTreeState& tree) {
  HistoryCacheForImporting& entry = (*importing_cache_)[idx];
  std::vector<MoveLamportAndID> moves;
  moves.reserve(tree.nodes.size());
  for (const ShallowTreeNode& node : tree.nodes) {
    TreeOp op;
    switch (node.parent) {
      case ShallowTreeNode::Parent::Root:
        op = TreeOp::create(node.id, std::nullopt, node.position);
        break;
      case ShallowTreeNode::Parent::Node:
        op = TreeOp::create(node.id, node.parent_node, node.position);
        break;
      case ShallowTreeNode::Parent::Deleted:
        op = TreeOp::delete_(node.id);
        break;
      default:
        // A node whose parent does not exist cannot be at the root.
        record_failure(MavoError::DecodeDataCorruptionError());
        // This continues the loop over the nodes, so no move is added for this one.
        continue;
    }
    moves.push_back(MoveLamportAndID{node.last_move.lamport, node.last_move.id(),
                                     std::make_shared<const TreeOp>(std::move(op)), true});
  }
  auto diff = entry.diff_cache->lock();
  for (const MoveLamportAndID& m : moves) {
    entry.tree_ops.insert_or_assign(IdLp(m.id.peer, m.lamport), GroupedTreeOpInfo{m.op, m.id.counter});
  }
  TreeCacheForDiff& d = *diff;
  for (const MoveLamportAndID& m : moves) {
    d.max_lamport = std::max(d.max_lamport, m.lamport);
    // The version must cover the node's own id as well as its last move. A node created as peer 1,
    // counter 4 and last moved by peer 2 at counter 9 raises the ends to 5 and 10.
    include_saturating(d.current_vv, m.id);
    include_saturating(d.current_vv, m.op->target.id());
    d.tree[m.op->target].insert(m);
  }
}

void ContainerHistoryCache::ensure_shallow_map_seeded(ContainerIdx map) {
  // This must come before the lock below: the build locks the root store itself, and the loop at
  // the end writes into checkout_cache_.
  build_missing_caches();
  // The map is marked before its state is read, so each map is tried once. One that fails to
  // decode is not tried again until the marks are cleared.
  if (!seeded_maps_.insert(map).second || !shallow_root_store_) return;
  auto store = shallow_root_store_->lock();
  const auto state = decode_shallow_state(*store, map, true);
  if (!state) return;
  const auto* m = std::get_if<ShallowMapState>(&*state);
  if (m == nullptr) return;
  for (const auto& [key, value] : m->entries) {
    checkout_cache_->map.record_shallow_root_state_entry(map, key, value);
  }
}

// ---- Queries ----

std::vector<op::SliceWithId> ContainerHistoryCache::find_list_chunks_in(ContainerIdx idx, IdSpan span) {
  // Gives one slice per matching element, ordered by counter and not by position in the list. With
  // no root store or no decoded state the result is empty.
  std::vector<op::SliceWithId> out;
  if (!shallow_root_store_) return out;
  auto store = shallow_root_store_->lock();
  const auto state = decode_shallow_state(*store, idx, false);
  if (!state) return out;
  auto in_span = [&](const IdFull& id) { return id.peer == span.peer && span.counter.contains(id.counter); };
  // The span comes from an op: room for at most what the state holds.
  if (const auto* list = std::get_if<ShallowListState>(&*state)) {
    out.reserve(std::min(span.atom_len(), list->elements.size()));
    for (const auto& e : list->elements) {
      if (in_span(e.id)) out.push_back(list_item(e.value, std::nullopt, e.id));
    }
  } else if (const auto* mlist = std::get_if<ShallowMovableListState>(&*state)) {
    out.reserve(std::min(span.atom_len(), mlist->items.size()));
    for (const auto& item : mlist->items) {
      if (!item.element) continue;
      // Items hold the position and the op id, while the value lives in the element table. An item
      // naming an unknown element is recorded as corruption even if it lies outside the span.
      auto it = mlist->elements.find(*item.element);
      if (it == mlist->elements.end()) {
        record_failure(MavoError::DecodeDataCorruptionError());
        continue;
      }
      if (in_span(item.id)) out.push_back(list_item(it->second.value, item.element, item.id));
    }
  } else {
    record_failure(MavoError::DecodeDataCorruptionError());
    return out;
  }
  // Stable, so that equal counters (inconsistent bytes) keep one order on
  // every platform.
  std::stable_sort(out.begin(), out.end(), [](const op::SliceWithId& a, const op::SliceWithId& b) {
    return a.id.counter < b.id.counter;
  });
  return out;
}

// Decodes the text state and moves it out to the caller; the store lock ends with this call. A
// container of another kind counts as corruption.
std::optional<ShallowRichtextState> ContainerHistoryCache::shallow_richtext(ContainerIdx idx) {
  if (!shallow_root_store_) return std::nullopt;
  auto store = shallow_root_store_->lock();
  auto state = decode_shallow_state(*store, idx, false);
  if (!state) return std::nullopt;
  auto* text = std::get_if<ShallowRichtextState>(&*state);
  if (text == nullptr) {
    record_failure(MavoError::DecodeDataCorruptionError());
    return std::nullopt;
  }
  return std::move(*text);
}

namespace {

// A collected piece of text or one anchor, with its first counter.
struct Piece {
  RichtextStateChunk chunk;
  // Counters are widened to 64 bits so that counter plus length cannot overflow near the largest
  // 32-bit counter.
  std::int64_t counter = 0;
  std::int64_t len = 0;
  // Equal to the counter, except that an end anchor sorts one later and so follows its start
  // anchor, with which it shares a counter.
  std::int64_t sort_key = 0;
};

}  // namespace

// Works in two passes: the first collects the peer's text and anchors cut to the span, and the
// second, after sorting, emits each counter at most once.
std::vector<RichtextStateChunk> ContainerHistoryCache::find_text_chunks_in(ContainerIdx idx, IdSpan span) {
  std::vector<RichtextStateChunk> out;
  const auto text = shallow_richtext(idx);
  // A span that is not forward covers nothing here.
  if (!text || !span.counter.is_forward()) return out;
  const std::int64_t s_start = span.counter.start;
  const std::int64_t s_end = span.counter.end;

  std::vector<Piece> pieces;
  for (const RichtextStateChunk& chunk : text->chunks) {
    if (const TextChunk* t = chunk.as_text()) {
      if (t->id.peer != span.peer) continue;
      const std::int64_t c = t->id.counter;
      const std::int64_t from = std::max(c, s_start);
      const std::int64_t to = std::min(c + t->unicode_len, s_end);
      if (from >= to) continue;
      // The slice is relative to the chunk. Text at counter 10 with length 5 and a span of 12 to
      // 20 gives from 12 and to 15, hence the slice from 2 to 5.
      pieces.push_back(Piece{RichtextStateChunk(t->_slice(static_cast<std::size_t>(from - c),
                                                          static_cast<std::size_t>(to - c))),
                             from, to - from, from});
    } else if (const auto* s = chunk.as_style()) {
      if (!s->style) {
        record_failure(MavoError::DecodeDataCorruptionError());
        continue;
      }
      const std::int64_t c = s->style->cnt;
      if (s->style->peer != span.peer || c < s_start || c >= s_end) continue;
      pieces.push_back(Piece{chunk, c, 1, c + (s->anchor_type == AnchorType::End ? 1 : 0)});
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.sort_key < b.sort_key; });

  // Both anchors of a style count at its start op, so a kept start anchor
  // covers its end anchor.
  std::int64_t covered = s_start;
  for (Piece& p : pieces) {
    // Overlapping pieces are trimmed to what has not been emitted yet: 10 to 14 followed by 12 to
    // 18 yields 10 to 14 and then 14 to 18, cutting 2 from the front of the second. A piece that
    // is fully covered is dropped.
    const std::int64_t from = std::max(p.counter, covered);
    const std::int64_t to = std::min(s_end, p.counter + p.len);
    if (from >= to) continue;
    if (const TextChunk* t = p.chunk.as_text()) {
      out.emplace_back(t->_slice(static_cast<std::size_t>(from - p.counter),
                                 static_cast<std::size_t>(to - p.counter)));
    } else {
      out.push_back(std::move(p.chunk));
    }
    covered = to;
  }
  return out;
}

std::vector<RichtextStateChunk> ContainerHistoryCache::find_text_chunks_in_shallow_root_order(
    ContainerIdx idx) {
  auto text = shallow_richtext(idx);
  if (!text) return {};
  // The chunks keep the order in which the root state holds them, with no filter by peer and no
  // sorting by counter.
  return std::move(text->chunks);
}

// Finds the end anchor of the style whose op id is `start` and returns the style with an offset.
// Text advances the offset by its unicode length and an anchor advances it by one.
std::optional<std::pair<StyleOp, std::size_t>> ContainerHistoryCache::find_text_style_end_in_shallow_root(
    ContainerIdx idx, ID start) {
  const auto text = shallow_richtext(idx);
  if (!text) return std::nullopt;
  std::size_t pos = 0;
  for (const RichtextStateChunk& chunk : text->chunks) {
    if (const auto* s = chunk.as_style()) {
      if (s->style && s->anchor_type == AnchorType::End && s->style->id() == start) {
        // One is taken off the running position: a start anchor, three characters and the end
        // anchor give pos 4 and a result of 3. An end anchor at the very front stays at 0, since
        // the unsigned value would wrap.
        return std::make_pair(*s->style, pos == 0 ? 0 : pos - 1);
      }
      pos += 1;
    } else if (const TextChunk* t = chunk.as_text()) {
      // A negative length counts as 0, because the cast would turn it into a huge offset.
      pos += static_cast<std::size_t>(std::max(t->unicode_len, 0));
    }
  }
  return std::nullopt;
}

bool ContainerHistoryCache::shallow_root_has_movable_list_elem(ContainerIdx idx, IdLp element) {
  if (!shallow_root_store_) return false;
  // The id comes from imported ops; the reserved lamport is never an element.
  const auto compact = element.try_compact();
  if (!compact) return false;
  auto store = shallow_root_store_->lock();
  auto has = store->movable_list_has_element(idx, *compact);
  // The caller sees false on a decoding error as well; the recorded failure is what tells the two
  // apart.
  if (!has) {
    record_failure(std::move(has).error());
    return false;
  }
  return *has;
}

}  // namespace mavo_internal::history_cache
