/*
 * Indexes map and movable-list ops so that the winner at a given version can be found without
 * replaying history. Inserts file each op under its container and key, or under its element,
 * followed by lamport and peer; queries walk that order downward until an entry visible in the
 * version vector turns up. Entries made from ops hold just a counter, so their values are read
 * back from the StoredHistory passed to the query, while values seeded from a shallow root travel
 * with their entry. Lookup failures go back to the caller as errors, but an op of the wrong
 * content kind panics.
 */
#include "mavo_internal/history_cache/checkout_cache.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"

namespace mavo_internal::history_cache {

namespace {

namespace lo = container::list::list_op;
using container::list::InnerListOp;
using container::map::MapSet;

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }

// Counters of a peer absent from the version count as 0.
bool visible(const VersionVector& vv, PeerID peer, Counter counter) {
  // The vector stores exclusive ends: with an end of 5, counter 4 is visible and counter 5 is not.
  const Counter* end = vv.get(peer);
  return counter < (end ? *end : 0);
}

MavoError missing_history(const std::string& what) {
  return MavoError::DecodeError(fmt::format("history of {} is not stored", what));
}

// Turns an absent op into an error, so callers holding an id from an index entry can use the
// result directly. An error from the lookup itself is passed on unchanged.
base::Result<StoredHistory::StoredOp, MavoError> must_have_op(const StoredHistory& h, ID id) {
  auto op = h.op_at(id);
  if (!op) return base::Err(std::move(op).error());
  if (!*op) return base::Err(missing_history(id.to_string()));
  return std::move(**op);
}

}  // namespace

// An index is the key's position in key_table_, given out in order of first sight. Entries store
// this number instead of the string, so the table may be appended to but not reordered while
// entries exist.
std::uint32_t MapHistoryCache::register_key(const InternalString& key) {
  auto it = key_index_.find(std::string(key.as_str()));
  if (it != key_index_.end()) return it->second;
  const auto idx = static_cast<std::uint32_t>(key_table_.size());
  key_table_.push_back(key);
  key_index_.emplace(std::string(key.as_str()), idx);
  return idx;
}

std::optional<std::uint32_t> MapHistoryCache::key_index(std::string_view key) const {
  auto it = key_index_.find(std::string(key));
  if (it == key_index_.end()) return std::nullopt;
  return it->second;
}

void MapHistoryCache::insert(const op::RichOp& rich) {
  const op::Op& raw = rich.raw_op();
  const MapSet* set = raw.content.get_if<MapSet>();
  if (set == nullptr) unreachable();
  const std::uint32_t key = register_key(set->key);
  // The rich op may begin partway into the raw op, so lamport and counter shift by the same
  // distance: raw counter 10 with a start of 2 is filed as counter 12.
  entries_.insert(MapHistoryCacheEntry{raw.container, key,
                                       rich.lamport() + static_cast<Lamport>(rich.start()), rich.peer(),
                                       FromOp{raw.counter + static_cast<Counter>(rich.start())}});
}

void MapHistoryCache::record_shallow_root_state_entry(ContainerIdx container,
                                                      const InternalString& key,
                                                      const MapValue& value) {
  const std::uint32_t k = register_key(key);
  // Filed with the lamport and peer of the root value, so it competes with op entries for the same
  // key in the one ordering.
  entries_.insert(MapHistoryCacheEntry{
      container, k, value.lamp, value.peer,
      FromShallowRootMap{std::make_shared<const std::optional<MavoValue>>(value.value)}});
}

const MapHistoryCacheEntry* MapHistoryCache::latest_entry_at_vv(ContainerIdx container,
                                                                std::uint32_t key,
                                                                const VersionVector& vv) const {
  // The two bounds enclose the entries of a single container and key, whatever their lamport and
  // peer.
  const Key lo_key(container.raw(), key, 0, 0);
  const Key hi_key(container.raw(), key, UINT32_MAX, UINT64_MAX);
  auto first = entries_.lower_bound(lo_key);
  auto it = entries_.upper_bound(hi_key);
  // Going down from the greatest lamport and peer makes the first accepted entry the winner. With
  // lamports 3, 7 and 9, where 9 is not in the version, the entry at 7 is returned.
  while (it != first) {
    --it;
    // A root entry has no counter to test against the version, so it is accepted as soon as the
    // walk reaches it.
    if (std::holds_alternative<FromShallowRootMap>(it->source)) return &*it;
    if (visible(vv, it->peer, std::get<FromOp>(it->source).counter)) return &*it;
  }
  return nullptr;
}

base::Result<GroupedMapOpInfo, MavoError> MapHistoryCache::entry_info(
    const MapHistoryCacheEntry& entry, const StoredHistory& history) const {
  if (auto* root = std::get_if<FromShallowRootMap>(&entry.source)) {
    return GroupedMapOpInfo{*root->value, entry.peer, entry.lamport};
  }
  BASE_TRY(stored, must_have_op(history, ID(entry.peer, std::get<FromOp>(entry.source).counter)));
  const MapSet* set = stored.op.content.get_if<MapSet>();
  if (set == nullptr) unreachable();
  return GroupedMapOpInfo{set->value, entry.peer, entry.lamport};
}

// Reports the keys whose winning entry differs between the two versions. A key paired with nullopt
// had a winner in `from` and has none in `to`; keys never registered, or without a winner on
// either side, are left out.
base::Result<std::vector<std::pair<InternalString, std::optional<GroupedMapOpInfo>>>, MavoError>
MapHistoryCache::changed_winners_for_keys(ContainerIdx container, const VersionVector& from,
                                          const VersionVector& to, std::vector<InternalString> keys,
                                          const StoredHistory& history) const {
  std::vector<std::pair<InternalString, std::optional<GroupedMapOpInfo>>> out;
  if (key_table_.empty()) return out;
  for (InternalString& key : keys) {
    const auto idx = key_index(key.as_str());
    if (!idx) continue;
    const MapHistoryCacheEntry* a = latest_entry_at_vv(container, *idx, from);
    const MapHistoryCacheEntry* b = latest_entry_at_vv(container, *idx, to);
    if (!a && !b) continue;
    if (a && !b) {
      out.emplace_back(std::move(key), std::nullopt);
      continue;
    }
    // From here on `b` is not null. Lamport and peer together identify a map entry's op, so equal
    // pairs mean the same winner and no change.
    if (a && a->lamport == b->lamport && a->peer == b->peer) continue;
    BASE_TRY(info, entry_info(*b, history));
    out.emplace_back(std::move(key), std::move(info));
  }
  return out;
}

void MovableListHistoryCache::insert(const op::RichOp& rich) {
  const Counter counter = rich.raw_op().counter + static_cast<Counter>(rich.start());
  const Lamport lamport = rich.lamport() + static_cast<Lamport>(rich.start());
  const op::Op op = rich.op();
  const InnerListOp* list = op.content.get_if<InnerListOp>();
  if (list == nullptr) unreachable();
  // Other list ops leave no entry. An element that was never moved or set is resolved through its
  // insert op by last_pos and last_value.
  if (auto* mv = list->get_if<lo::Move>()) {
    moves_.insert(MovableListInnerDeltaEntry{mv->elem_id, lamport, rich.peer(), counter});
  } else if (auto* set = list->get_if<lo::Set>()) {
    sets_.insert(MovableListSetDeltaEntry{set->elem_id, lamport, rich.peer(), FromOp{counter}});
  }
}

void MovableListHistoryCache::record_shallow_root_element(IdLp element, IdFull placed_by,
                                                          MavoValue value) {
  // The element gets an entry in both sets, so value and position can each be answered without its
  // insert op. The set entry has no counter and passes any version, while the move entry is still
  // checked by its counter.
  sets_.insert(MovableListSetDeltaEntry{element, placed_by.lamport, placed_by.peer,
                                        FromShallowRootValue{std::make_shared<const MavoValue>(std::move(value))}});
  moves_.insert(MovableListInnerDeltaEntry{element, placed_by.lamport, placed_by.peer, placed_by.counter});
}

namespace {

using ElemKey = std::tuple<Lamport, PeerID, Lamport, PeerID>;

// The entries of one element below the lamport bound, greatest first.
template <class Set, class Visit>
auto scan_down(const Set& set, IdLp element, Lamport bound, Visit visit) -> decltype(&*set.begin()) {
  auto first = set.lower_bound(ElemKey(element.lamport, element.peer, 0, 0));
  // With a bound of 10, the walk can reach lamport 10 from peer 3, but not lamport 11.
  auto it = set.lower_bound(ElemKey(element.lamport, element.peer, bound, UINT64_MAX));
  // The upper bound is excluded except for the greatest peer at the bound itself.
  while (it != first) {
    --it;
    if (visit(*it)) return &*it;
  }
  return nullptr;
}

}  // namespace

base::Result<std::optional<IdFull>, MavoError> MovableListHistoryCache::last_pos(
    IdLp element, const VersionVector& vv, Lamport bound, const StoredHistory& history) const {
  const MovableListInnerDeltaEntry* e = scan_down(
      moves_, element, bound, [&](const MovableListInnerDeltaEntry& m) { return visible(vv, m.peer, m.counter); });
  if (e != nullptr) {
    const auto lamport = history.get_lamport_at(ID(e->peer, e->counter));
    return std::optional<IdFull>(IdFull(e->peer, lamport ? *lamport : e->lamport, e->counter));
  }
  // Without a visible move the element still sits where its insert put it. The element id is the
  // insert's peer and lamport, which the history resolves to a counter.
  const auto insert_id = history.idlp_to_id(element);
  if (!insert_id) return base::Err(missing_history(element.to_string()));
  // An insert outside the version means the element does not exist there, which is an empty result
  // and not an error.
  if (!visible(vv, insert_id->peer, insert_id->counter)) return std::optional<IdFull>();
  return std::optional<IdFull>(IdFull(insert_id->peer, element.lamport, insert_id->counter));
}

base::Result<std::optional<std::pair<MavoValue, IdLp>>, MavoError> MovableListHistoryCache::last_value(
    IdLp element, const VersionVector& vv, Lamport bound, const StoredHistory& history) const {
  using Out = std::optional<std::pair<MavoValue, IdLp>>;
  const MovableListSetDeltaEntry* e = scan_down(sets_, element, bound, [&](const MovableListSetDeltaEntry& s) {
    if (std::holds_alternative<FromShallowRootValue>(s.source)) return true;
    return visible(vv, s.peer, std::get<FromOp>(s.source).counter);
  });
  if (e != nullptr) {
    if (auto* root = std::get_if<FromShallowRootValue>(&e->source)) {
      return Out(std::make_pair(*root->value, IdLp(e->peer, e->lamport)));
    }
    const Counter counter = std::get<FromOp>(e->source).counter;
    BASE_TRY(stored, must_have_op(history, ID(e->peer, counter)));
    const auto* list = stored.op.content.get_if<InnerListOp>();
    const auto* set = list ? list->get_if<lo::Set>() : nullptr;
    if (set == nullptr) unreachable();
    // The stored lamport belongs to the op's first counter, so the distance is added: an op at
    // counter 20 with lamport 50 gives 52 for counter 22.
    return Out(std::make_pair(set->value, IdLp(e->peer, stored.op_lamport + static_cast<Lamport>(counter - stored.op.counter))));
  }
  const auto insert_id = history.idlp_to_id(element);
  if (!insert_id) return base::Err(missing_history(element.to_string()));
  if (!visible(vv, insert_id->peer, insert_id->counter)) return Out();
  BASE_TRY(stored, must_have_op(history, *insert_id));
  const auto* list = stored.op.content.get_if<InnerListOp>();
  const auto* ins = list ? list->get_if<lo::Insert>() : nullptr;
  if (ins == nullptr) unreachable();
  // One insert can create several elements with consecutive counters. If the op starts at 20 and
  // the element's insert id is 22, its value is item 2 of the slice.
  const auto offset = static_cast<std::size_t>(insert_id->counter - stored.op.counter);
  if (offset >= ins->slice.len()) unreachable();
  return Out(std::make_pair(ins->slice.at(offset), IdLp(insert_id->peer, element.lamport)));
}

}  // namespace mavo_internal::history_cache
