/*
 * Keeps the entries of a map container and turns incoming diffs into events, plain values and
 * snapshot bytes. An entry whose value is empty records a deleted key and stays stored, because
 * its lamport and peer still decide whether a later import wins. Small maps live in a vector
 * sorted by key and larger ones in a tree, and both are walked in key order, which the snapshot
 * format depends on. Writes from diffs, local ops and decoding go through one insert, which also
 * maintains the count of present values and the index from child container to key.
 */
#include "mavo_internal/state/map_state.h"

#include <algorithm>
#include <set>

#include "base/panic.h"
#include "base/success.h"
#include "mavo_common/mergeable.h"
#include "mavo_internal/encoding/value_register.h"
#include "mavo_internal/state/child_handler.h"
#include "mavo_internal/state/snapshot_helpers.h"
#include "mavo_internal/state/value_decode.h"

namespace mavo_internal::state::map_state {

using delta::ResolvedMapDelta;
using delta::ResolvedMapValue;
using mavo_common::IdLp;

namespace {
// Panics when a caller passes a diff, op or value of another container kind; this is treated as a
// programming error, not as a Result.
[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }
constexpr std::string_view kContext = "Decode map state failed";
}  // namespace

// ---- ChildContainers ----

std::optional<InternalString> ChildContainers::get(const ContainerID& id) const {
  // At most one of the two stores is in use: while hash_ is set, small_ is empty. The lookups
  // below rely on that and consult a single store.
  if (hash_) {
    auto it = hash_->find(id);
    if (it == hash_->end()) return std::nullopt;
    return it->second;
  }
  for (const auto& [cid, key] : small_) {
    if (cid == id) return key;
  }
  return std::nullopt;
}

// Binds a child id to its key, replacing the key if the id is already known. The scan for an
// existing id comes before the capacity check, so rebinding an id in a full vector does not
// trigger the switch to the hash map.
void ChildContainers::insert(const ContainerID& id, const InternalString& key) {
  if (hash_) {
    hash_->insert_or_assign(id, key);
    return;
  }
  for (auto& [cid, k] : small_) {
    if (cid == id) {
      k = key;
      return;
    }
  }
  if (small_.size() < kSmallMax) {
    small_.emplace_back(id, key);
    return;
  }
  // The vector is full and the id is new, so the pairs move to a hash map, which then holds
  // kSmallMax + 1 entries. Clearing small_ afterwards matters, since remove() appends to it when
  // it converts back.
  hash_ = std::make_unique<base::HashMap<ContainerID, InternalString>>();
  for (auto& [cid, k] : small_) hash_->emplace(std::move(cid), std::move(k));
  small_.clear();
  hash_->emplace(id, key);
}

// Returns the key the id was bound to, or nullopt if the id was not known.
std::optional<InternalString> ChildContainers::remove(const ContainerID& id) {
  if (hash_) {
    auto it = hash_->find(id);
    if (it == hash_->end()) return std::nullopt;
    // Copied out first, because erasing the node would destroy the key.
    InternalString key = it->second;
    hash_->erase(it);
    // Falls back to the vector as soon as the entries fit again. One removal from kSmallMax + 1
    // entries is enough to convert back.
    if (hash_->size() <= kSmallMax) {
      for (auto& [cid, k] : *hash_) small_.emplace_back(cid, k);
      hash_.reset();
    }
    return key;
  }
  for (std::size_t i = 0; i < small_.size(); ++i) {
    if (small_[i].first == id) {
      InternalString key = small_[i].second;
      // Swapping with the last pair avoids shifting the rest. The order of small_ carries no
      // meaning here, unlike the sorted small_ of MapState.
      std::swap(small_[i], small_.back());
      small_.pop_back();
      return key;
    }
  }
  return std::nullopt;
}

std::size_t ChildContainers::size() const { return hash_ ? hash_->size() : small_.size(); }

// ---- MapState ----

MapState::MapState(const MapState& o)
    : small_(o.small_),
      tree_(o.tree_ ? std::make_unique<Tree>(*o.tree_) : nullptr),
      size_(o.size_),
      idx_(o.idx_) {
  // child_ is not copied but rebuilt from the copied entries. Deleted entries hold no value and so
  // contribute nothing.
  for_each_entry([&](const InternalString& k, const MapValue& v) {
    if (v.value && v.value->as_container()) child_.insert(*v.value->as_container(), k);
  });
}

// Builds the full copy first and then move-assigns it, so the old contents stay in place until the
// copy has succeeded.
MapState& MapState::operator=(const MapState& o) {
  if (this != &o) *this = MapState(o);
  return *this;
}

// Counts stored entries including deleted keys, whereas size_ counts just those with a value.
std::size_t MapState::entry_count() const { return tree_ ? tree_->size() : small_.size(); }

// Returns null for a key with no entry, but a non-null entry with an empty value for a deleted
// key. The pointer refers into the live storage, so do not keep it across insert() or remove(),
// which may shift the vector or switch stores.
const MapValue* MapState::get_entry(std::string_view key) const {
  const InternalString k(key);
  if (tree_) {
    auto it = tree_->find(k);
    return it == tree_->end() ? nullptr : &it->second;
  }
  auto it = std::lower_bound(small_.begin(), small_.end(), k,
                             [](const auto& e, const InternalString& x) { return e.first < x; });
  return it != small_.end() && it->first == k ? &it->second : nullptr;
}

// Folds the two cases of get_entry() together: a key that was never written and a deleted key both
// give null.
const MavoValue* MapState::get(std::string_view key) const {
  const MapValue* e = get_entry(key);
  return e && e->value ? &*e->value : nullptr;
}

// Stores an entry unconditionally and returns the one it replaced, or nullopt if the key had none.
// Comparing write ids is left to the caller. An empty value records a deletion and keeps the
// entry; remove() is what drops an entry altogether.
std::optional<MapValue> MapState::insert(const InternalString& key, MapValue value) {
  const ContainerID* new_child = value.value ? value.value->as_container() : nullptr;
  // Done before value is moved into storage below.
  if (new_child) child_.insert(*new_child, key);
  const bool new_present = value.value.has_value();
  std::optional<MapValue> old;
  if (tree_) {
    // value is passed as a copy here, so it is still intact for the assignment below when the key
    // already exists.
    auto [it, fresh] = tree_->try_emplace(key, value);
    if (!fresh) {
      old = std::move(it->second);
      it->second = std::move(value);
    }
  } else {
    // The binary search gives both the match and the insertion point, so inserting at it keeps
    // small_ sorted, as get_entry() and remove() require.
    auto it = std::lower_bound(small_.begin(), small_.end(), key,
                               [](const auto& e, const InternalString& x) { return e.first < x; });
    if (it != small_.end() && it->first == key) {
      old = std::move(it->second);
      it->second = std::move(value);
    } else if (small_.size() < kSmallMax) {
      small_.insert(it, std::make_pair(key, std::move(value)));
    } else {
      // The vector is full and the key is new. The entries move to the tree and small_ is emptied,
      // so that remove() can later refill it from scratch.
      tree_ = std::make_unique<Tree>();
      for (auto& [k, v] : small_) tree_->emplace(std::move(k), std::move(v));
      small_.clear();
      tree_->emplace(key, std::move(value));
    }
  }
  if (old && old->value && old->value->as_container()) {
    const ContainerID& old_id = *old->value->as_container();
    if (!new_child || !(*new_child == old_id)) child_.remove(old_id);
  }
  // size_ follows changes of presence, not of entries. Writing a value over a deleted key adds
  // one, deleting a present key subtracts one, and replacing a value with another or a deletion
  // with another leaves it alone.
  const bool old_present = old && old->value.has_value();
  if (!old_present && new_present) ++size_;
  if (old_present && !new_present) --size_;
  return old;
}

// Erases the entry itself, so the key looks as if it had never been written. A key without an
// entry is ignored.
void MapState::remove(const InternalString& key) {
  std::optional<MapValue> removed;
  if (tree_) {
    auto it = tree_->find(key);
    if (it != tree_->end()) {
      removed = std::move(it->second);
      tree_->erase(it);
      if (tree_->size() <= kSmallMax) {
        // The tree yields its entries in key order, so appending them leaves small_ sorted without
        // another sort.
        for (auto& [k, v] : *tree_) small_.emplace_back(k, std::move(v));
        tree_.reset();
      }
    }
  } else {
    auto it = std::lower_bound(small_.begin(), small_.end(), key,
                               [](const auto& e, const InternalString& x) { return e.first < x; });
    if (it != small_.end() && it->first == key) {
      removed = std::move(it->second);
      small_.erase(it);
    }
  }
  // A deleted key was already left out of size_ and has no child to drop, so just an entry with a
  // value is accounted for here.
  if (removed && removed->value) {
    --size_;
    if (const auto* id = removed->value->as_container()) child_.remove(*id);
  }
}

// Visits present and deleted entries alike, in key order. The callback cannot stop the walk and
// must not insert or remove entries, since that would invalidate the iteration.
void MapState::for_each_entry(
    const std::function<void(const InternalString&, const MapValue&)>& f) const {
  if (tree_) {
    for (const auto& [k, v] : *tree_) f(k, v);
  } else {
    for (const auto& [k, v] : small_) f(k, v);
  }
}

namespace {

// The outgoing value: a mergeable child's marker becomes that child, and a
// container becomes its attached handle.
Result<handler::ValueOrHandler> convert_value(const SharedArena& arena, const DocRef& doc,
                                              const std::optional<ContainerID>& self_id,
                                              const InternalString& key, MavoValue value) {
  // Translation needs both this map's own id and the key. When the arena does not know the id, the
  // value goes on to the handler conversion untranslated.
  if (self_id) value = mavo_common::translate_mergeable_marker_value(*self_id, key.as_str(), std::move(value));
  return to_value_or_handler(arena, doc, std::move(value));
}

}  // namespace

// Applies each updated key to the state and collects the event from the same pass. What reaches
// the event depends on the mode: imports drop writes that lose to the stored one, and checkouts
// drop writes that leave the value as it was.
Result<Diff> MapState::apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) {
  auto* map = diff.as_map();
  if (!map) unreachable();
  const std::optional<ContainerID> self_id = ctx.arena.get_container_id(idx_);
  ResolvedMapDelta out;
  for (auto it = map->updated.begin(); it != map->updated.end(); ++it) {
    const InternalString& key = it->first;
    std::optional<MapValue>& entry = it.value();
    // No entry at all, as opposed to an entry with an empty value, means the key does not exist at
    // the target version. The state forgets it and the event reports it as having no value. This
    // is accepted in checkout alone.
    if (!entry) {
      BASE_ASSERT(ctx.mode == DiffMode::Checkout, "assertion failed: mode is Checkout");
      remove(key);
      out.updated.insert_or_assign(key, ResolvedMapValue{std::nullopt, IdLp(0, 0xFFFFFFFFu)});
      continue;
    }
    MapValue& v = *entry;
    if (ctx.mode == DiffMode::Import || ctx.mode == DiffMode::ImportGreaterUpdates) {
      const MapValue* cur = get_entry(key.as_str());
      // The stored write is later, so it wins and neither state nor event changes. With a stored
      // lamport of 7, an incoming write at lamport 5 is skipped. An equal id is applied again.
      if (cur && cur->idlp() > v.idlp()) continue;
    }
    // The id and a copy of the value are taken now because insert() consumes v.
    const IdLp idlp = v.idlp();
    std::optional<MavoValue> value = v.value;
    auto old = insert(key, std::move(v));
    if (ctx.mode == DiffMode::Checkout && old) {
      // The stored entry has already taken the new write id; just the event is suppressed, as the
      // visible value is the same or the key was deleted before and after.
      if ((!old->value && !value) || (old->value && value && *old->value == *value)) continue;
    }
    ResolvedMapValue rv{std::nullopt, idlp};
    if (value) {
      auto conv = convert_value(ctx.arena, ctx.doc, self_id, key, std::move(*value));
      if (!conv) return base::Err(std::move(conv).error());
      rv.value = std::move(*conv);
    }
    out.updated.insert_or_assign(key, std::move(rv));
  }
  return Diff::Map(std::move(out));
}

Result<void> MapState::apply_diff(InternalDiff&& diff, const DiffApplyContext& ctx) {
  auto r = apply_diff_and_convert(std::move(diff), ctx);
  if (!r) return base::Err(std::move(r).error());
  BASE_RETURN_OK(Result<void>);
}

// Applies a local write without comparing ids, since insert() replaces whatever is stored. The
// result lists the child container that the overwritten entry held, if it held one.
Result<std::vector<ContainerID>> MapState::apply_local_op(const op::RawOp& raw, const op::Op&) {
  const auto* set = raw.content.get_if<container::map::MapSet>();
  if (!set) unreachable();
  auto old = insert(set->key, MapValue{set->value, raw.lamport, raw.id.peer});
  std::vector<ContainerID> detached;
  if (old && old->value && old->value->as_container()) {
    detached.push_back(*old->value->as_container());
  }
  return detached;
}

// Describes the whole state as one delta, including deleted keys, which appear with no value but
// with their write id.
Result<Diff> MapState::to_diff(const SharedArena& arena, const DocRef& doc) {
  const std::optional<ContainerID> self_id = arena.get_container_id(idx_);
  ResolvedMapDelta out;
  std::optional<MavoError> failed;
  for_each_entry([&](const InternalString& key, const MapValue& v) {
    // The walk cannot be stopped early, so after a failure the remaining calls do nothing and the
    // first error is returned below.
    if (failed) return;
    ResolvedMapValue rv{std::nullopt, v.idlp()};
    if (v.value) {
      auto conv = convert_value(arena, doc, self_id, key, *v.value);
      if (!conv) {
        failed = std::move(conv).error();
        return;
      }
      rv.value = std::move(*conv);
    }
    out.updated.insert_or_assign(key, std::move(rv));
  });
  if (failed) return base::Err(std::move(*failed));
  return Diff::Map(std::move(out));
}

// Builds the plain map value, leaving deleted keys out. size_ is the exact number of entries
// inserted.
Result<MavoValue> MapState::get_value() {
  mavo_common::value::MavoMap map;
  map.reserve(size_);
  for_each_entry([&](const InternalString& key, const MapValue& v) {
    if (v.value) map.insert_or_assign(key.to_string(), *v.value);
  });
  auto m = mavo_common::value::MavoMapValue::try_from(std::move(map));
  if (!m) return base::Err(std::move(m).error());
  return MavoValue::from(std::move(*m));
}

std::optional<Index> MapState::get_child_index(const ContainerID& id) const {
  auto key = child_.get(id);
  if (!key) return std::nullopt;
  return Index::Key(std::move(*key));
}

bool MapState::contains_child(const ContainerID& id) const { return child_.get(id).has_value(); }

// Walks the entries instead of child_, so the children come out in key order.
std::vector<ContainerID> MapState::get_child_containers() const {
  std::vector<ContainerID> out;
  for_each_entry([&](const InternalString&, const MapValue& v) {
    if (v.value && v.value->as_container()) out.push_back(*v.value->as_container());
  });
  return out;
}

// Copies deleted entries as well as present ones.
history_cache::ShallowMapState MapState::shallow_view() const {
  history_cache::ShallowMapState view;
  for_each_entry([&](const InternalString& k, const MapValue& v) { view.entries.emplace_back(k, v); });
  return view;
}

// ---- Payload ----

void MapState::encode_snapshot_fast(std::vector<std::uint8_t>& out) const {
  // 1. Present entries, as the map value's own body.
  base::compact::Writer w(out);
  mavo_common::value::MavoMap present;
  present.reserve(size_);
  // Pointers to the keys stored in this state; they stay valid because nothing is modified while
  // encoding.
  std::vector<const InternalString*> deleted;
  encoding::ValueRegister<PeerID> peers;
  for_each_entry([&](const InternalString& k, const MapValue& v) {
    if (v.value) {
      present.insert_or_assign(k.to_string(), *v.value);
    } else {
      deleted.push_back(&k);
    }
    peers.register_(v.peer);
  });
  w.write_len(present.size());
  for (const auto& [k, v] : present) {
    // The writer and encode_value() append to the same vector, so the order of calls is the order
    // of bytes.
    w.write_str(k);
    value_decode::encode_value(out, v);
  }
  // 2. Deleted keys, in key order.
  w.write_len(deleted.size());
  for (const auto* k : deleted) w.write_str(k->as_str());
  // 3. Peers in the order first met.
  encode_peer_table(out, peers.values());
  // 4. One write record per entry, in key order.
  for_each_entry([&](const InternalString&, const MapValue& v) {
    // Every peer was registered in the first walk, so this looks up its index in the table already
    // written. The records carry no key, which is why their order has to be one the decoder can
    // rebuild.
    w.write_u64(peers.register_(v.peer));
    w.write_u64(v.lamp);
  });
}

Result<ValueAndRest> MapState::decode_value(std::span<const std::uint8_t> bytes) {
  // Splits the bytes into the leading map value and the rest, which decode_snapshot_fast() takes
  // as its input.
  return value_decode::decode_collection(bytes, true);
}

// Rebuilds the state from the map value and the remaining bytes, read in the order written:
// deleted keys, peer table, write records. A value that is not a map panics, while malformed bytes
// return an error.
Result<MapState> MapState::decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                                const StateSnapshotDecodeContext&) {
  const auto* map = value.first.as_map();
  if (!map) unreachable();
  ByteCursor cursor = value.second;
  base::compact::Reader r(cursor);
  std::set<std::string> deleted;
  {
    auto n = r.read_len(1);
    if (!n) return base::Err(state_decode_error("Decode map keys_with_none_value failed"));
    for (std::size_t i = 0; i < *n; ++i) {
      auto k = r.read_str();
      if (!k) return base::Err(state_decode_error("Decode map keys_with_none_value failed"));
      deleted.emplace(*k);
    }
  }
  // The reader worked on its own view, so the cursor is moved past what it consumed before the
  // peer table is read.
  cursor = cursor.subspan(r.position());
  auto peers = decode_peer_table(cursor, kContext);
  if (!peers) return base::Err(std::move(peers).error());
  // These views point into the map value and the deleted set, both of which outlive the loop
  // below.
  std::vector<std::string_view> keys;
  keys.reserve((*map)->size() + deleted.size());
  for (const auto& [k, v] : **map) keys.push_back(k);
  for (const auto& k : deleted) keys.push_back(k);
  // Sorting present and deleted keys together recovers the order of the write records. With a and
  // c present and b deleted, the three records belong to a, b and c in turn.
  std::sort(keys.begin(), keys.end());
  MapState state(idx);
  for (std::string_view key : keys) {
    auto peer_idx = read_state_leb_u64(cursor, kContext);
    if (!peer_idx) return base::Err(std::move(peer_idx).error());
    auto lamport = read_state_leb_u64(cursor, kContext);
    if (!lamport) return base::Err(std::move(lamport).error());
    // Read as 64 bits but stored as 32, so a larger number is rejected here and not truncated by
    // the cast below.
    if (*lamport > 0xFFFFFFFFu) return base::Err(state_decode_error(std::string(kContext) + ": lamport overflow"));
    auto peer = decode_peer_from_table(*peers, *peer_idx, kContext);
    if (!peer) return base::Err(std::move(peer).error());
    MapValue mv{std::nullopt, static_cast<mavo_common::Lamport>(*lamport), *peer};
    // The value stays empty for a deleted key; otherwise the key came from the map itself, so the
    // lookup finds it.
    if (deleted.count(std::string(key)) == 0) mv.value = *(*map)->get(key);
    state.insert(InternalString(key), std::move(mv));
  }
  // Leftover bytes mean that the records and the keys do not match in number, or that the payload
  // is malformed.
  if (!cursor.empty()) return base::Err(state_decode_error(std::string(kContext)));
  return state;
}

}  // namespace mavo_internal::state::map_state
