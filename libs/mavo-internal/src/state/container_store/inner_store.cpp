/*
 * Keeps container wrappers in slots numbered by arena index, in front of a key-value table of
 * encoded entries. A lookup tries the slot first, then the table, and may create a container if
 * both are empty. Changes stay in the wrappers until flush encodes them into the table, so a held
 * wrapper takes precedence over its entry. Wrappers that hold just a decoded value are queued in a
 * bounded cache and can be dropped, as the table can supply them again. The ephemeral reads and
 * WalkReader answer from the table without filling slots.
 */
#include "mavo_internal/state/container_store/inner_store.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/hash_map.h"
#include "base/panic.h"
#include "mavo_internal/state/richtext_state.h"

namespace mavo_internal::state::container_store::inner_store {

namespace {

using container_wrapper::header_error;
using kv_store::KeyView;

// The settings' default limit lets the value cache grow with the document,
// one value for each container the arena knows, up to kMaxDecodedValueCache;
// any other limit is kept exactly.
constexpr std::uint64_t kDefaultDecodedValueCacheLimit = 2048;
constexpr std::uint64_t kMaxDecodedValueCache = 32768;

[[noreturn]] void unwrap_none() { base::panic("called `Option::unwrap()` on a `None` value"); }

MavoError kv_error(const std::string& text) { return MavoError::DecodeError(text); }

// A slot number does not carry the kind, so a full index is rebuilt from the slot and the kind of
// the wrapper in it.
ContainerIdx idx_of_slot(std::size_t slot, ContainerType kind) {
  return ContainerIdx::from_index_and_type(static_cast<std::uint32_t>(slot), kind);
}

// The entry's kind must be the one its key names.
Result<ContainerWrapper> parse_entry(const ContainerID& id, base::BytesSlice bytes) {
  auto w = ContainerWrapper::try_new_from_bytes(std::move(bytes));
  // Without this check a wrapper could sit in the slot of an index that names another kind, and
  // idx_of_slot would then rebuild the wrong index.
  if (w && !(w->kind() == id.container_type())) return base::Err(header_error());
  return w;
}

bool is_empty_value(ContainerType kind, const MavoValue& v) {
  switch (kind.kind()) {
    case ContainerType::Kind::Text: {
      const auto* s = v.as_string();
      return s && s->as_str().empty();
    }
    case ContainerType::Kind::Map:
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList:
      // The value of a map or list container comes from decoded data and is tested by the type it
      // really has; for a type with no notion of empty the answer is false.
      if (const auto* b = v.as_binary()) return b->size() == 0;
      if (const auto* s = v.as_string()) return s->as_str().empty();
      if (const auto* l = v.as_list()) return (*l)->empty();
      if (const auto* m = v.as_map()) return (*m)->empty();
      return false;
    case ContainerType::Kind::Tree: {
      const auto* l = v.as_list();
      return l && (*l)->empty();
    }
    case ContainerType::Kind::Counter:
      // -0.0 compares equal; NaN does not.
      return v.kind() == mavo_common::value::ValueKind::Double && *v.as_double() == 0.0;
    case ContainerType::Kind::Unknown: return false;
  }
  return false;
}

// The frontiers share the table with the containers. They are removed on reading, because later
// scans parse every key as a container ID. A missing key is allowed and gives nullopt; one that
// does not decode is an error.
Result<std::optional<Frontiers>> take_frontiers(KvWrapper& kv) {
  BASE_TRY(fr, kv.remove(KeyView(kFrontiersKey)));
  if (!fr) return std::optional<Frontiers>();
  auto f = Frontiers::decode(fr->bytes());
  if (!f) return base::Err(MavoError::DecodeError("Decode Frontiers error"));
  return std::optional<Frontiers>(std::move(*f));
}

void assert_empty(const KvWrapper& kv) {
  // A table that cannot tell whether it is empty counts as not empty.
  auto empty = kv.is_empty();
  if (!empty || !*empty) base::panic("assertion failed: self.kv.is_empty()");
}

}  // namespace

InnerStore::InnerStore(SharedArena arena, configure::Configure conf)
    : kv_(KvWrapper::new_mem()), arena_(std::move(arena)), conf_(std::move(conf)) {}

// The index must come from this arena: one that it does not know panics.
ContainerID InnerStore::id_of(ContainerIdx idx) const {
  auto id = arena_.get_container_id(idx);
  if (!id) unwrap_none();
  return std::move(*id);
}

std::size_t InnerStore::held_count() const {
  std::size_t n = 0;
  for (const auto& w : wrappers_) n += w ? 1 : 0;
  return n;
}

// Parses the entry but does not put it into a slot; the caller decides whether to keep the
// wrapper.
Result<std::optional<ContainerWrapper>> InnerStore::load_entry(ContainerIdx idx) {
  const ContainerID id = id_of(idx);
  BASE_TRY(bytes, kv_.get(id.to_bytes()));
  if (!bytes) return std::optional<ContainerWrapper>();
  BASE_TRY(w, parse_entry(id, std::move(*bytes)));
  return std::optional<ContainerWrapper>(std::move(w));
}

// Replaces whatever the slot held, so pointers to an earlier wrapper there become invalid. Growing
// the vector is harmless to the others, since it moves the unique_ptrs and not the wrappers they
// own. Index 5 on a vector of three grows it to six and leaves slots 3 and 4 empty.
ContainerWrapper& InnerStore::insert_entry(ContainerIdx idx, ContainerWrapper w) {
  const std::size_t i = idx.to_index();
  if (i >= wrappers_.size()) wrappers_.resize(i + 1);
  wrappers_[i] = std::make_unique<ContainerWrapper>(std::move(w));
  return *wrappers_[i];
}

// The index may remain in value_cache_; trim_value_cache skips it when it finds the slot empty.
void InnerStore::discard(ContainerIdx idx) {
  const std::size_t i = idx.to_index();
  if (i < wrappers_.size()) wrappers_[i].reset();
}

// Never creates: null means that neither a slot nor the table has the container.
Result<ContainerWrapper*> InnerStore::get_mut(ContainerIdx idx) {
  if (ContainerWrapper* w = held(idx)) return w;
  BASE_TRY(loaded, load_entry(idx));
  if (!loaded) return static_cast<ContainerWrapper*>(nullptr);
  return &insert_entry(idx, std::move(*loaded));
}

Result<ContainerWrapper*> InnerStore::load_or_create(ContainerIdx idx, const StateMaker& make) {
  BASE_TRY(loaded, load_entry(idx));
  if (loaded) return &insert_entry(idx, std::move(*loaded));
  BASE_TRY(w, make(idx));
  // Only containers that were really created are recorded, not those loaded from the table, and
  // only once make has succeeded.
  if (created_in_scope_) created_in_scope_->push_back(idx);
  return &insert_entry(idx, std::move(w));
}

Result<ContainerWrapper*> InnerStore::get_or_insert_with(ContainerIdx idx, const StateMaker& make) {
  if (ContainerWrapper* w = held(idx)) return w;
  return load_or_create(idx, make);
}

Result<ContainerWrapper*> InnerStore::ensure_container(ContainerIdx idx, const StateMaker& make) {
  // A wrapper counts here only if its own kind matches idx. Otherwise the right entry is loaded or
  // created and takes over the slot, whereas get_or_insert_with accepts whatever is held.
  if (ContainerWrapper* w = held(idx); w && idx_of_slot(idx.to_index(), w->kind()) == idx) return w;
  return load_or_create(idx, make);
}

// ---- The value cache ---------------------------------------------------------

void InnerStore::touch(ContainerIdx idx) {
  // Wrappers with a state or a pending change never enter the cache, because dropping them could
  // lose data.
  ContainerWrapper* w = held(idx);
  if (!w || !w->is_value_only()) return;
  // The flag keeps an index from being queued again on each read of the same wrapper.
  if (!w->in_value_cache) {
    w->in_value_cache = true;
    value_cache_.push_back(idx);
  }
  w->recently_used = true;
  // This may drop the very wrapper just touched: with a limit of 0 its recent use only sends it
  // round the queue once. Pointers to it must not be used after touch.
  trim_value_cache();
}

// Second-chance eviction: a wrapper used since its last turn goes to the back with its mark
// cleared, and an unused one is dropped. With limit 2 and a queue of A (used), B (unused), C
// (used), A moves to the back, B is dropped and C, A remain. Nothing in the loop sets the mark
// again, so it ends.
void InnerStore::trim_value_cache() {
  std::uint64_t limit = conf_.decoded_value_cache_limit->load();
  // The raised limit below is never lower than this one, so the common case returns without asking
  // the arena for its size.
  if (value_cache_.size() <= limit) return;
  // A notebook reads the metadata of thousands of containers again and
  // again: the default cache holds one value per known container, bounded.
  if (limit == kDefaultDecodedValueCacheLimit) {
    // With the default limit, an arena of 100 containers keeps 2048, one of 10000 allows 10000,
    // and one of 50000 stops at 32768.
    limit = std::clamp<std::uint64_t>(arena_.extent().containers, limit, kMaxDecodedValueCache);
  }
  while (value_cache_.size() > limit) {
    const ContainerIdx idx = value_cache_.front();
    value_cache_.pop_front();
    ContainerWrapper* w = held(idx);
    // A slot refilled since, or a wrapper decoded or changed since, leaves the queue.
    if (!w || !w->in_value_cache) continue;
    if (!w->is_value_only()) {
      w->in_value_cache = false;
      continue;
    }
    if (w->recently_used) {
      w->recently_used = false;
      value_cache_.push_back(idx);
      continue;
    }
    discard(idx);
    // Tells load_all that not every container is held any more, even though the load level still
    // says so.
    evicted_ = true;
  }
}

// ---- Loading -------------------------------------------------------------------

Result<void> InnerStore::load_roots() {
  // Any higher level already covers the roots. Only their IDs are registered here; no entry is
  // parsed and no slot is filled.
  if (load_level_ != LoadLevel::LoadNone) return {};
  BASE_TRY(entries, kv_.scan_all_entries());
  for (const auto& e : entries) {
    BASE_TRY(id, ContainerID::try_from_bytes(e.key.bytes()));
    if (id.is_root()) BASE_TRY_VOID(arena_.register_container(id));
  }
  load_level_ = LoadLevel::LoadRoots;
  return {};
}

Result<void> InnerStore::load_all() {
  // After an eviction a full load has to scan again to bring back the dropped wrappers.
  if (load_level_ == LoadLevel::LoadAll && !evicted_) return {};
  BASE_TRY(entries, kv_.scan_all_entries());
  for (auto& e : entries) {
    BASE_TRY(id, ContainerID::try_from_bytes(e.key.bytes()));
    BASE_TRY(idx, arena_.register_container(id));
    // A held wrapper may carry changes that were not flushed, so the stored entry must not replace
    // it.
    if (const ContainerWrapper* w = held(idx); w && w->kind() == id.container_type()) continue;
    BASE_TRY(w, parse_entry(id, std::move(e.value)));
    insert_entry(idx, std::move(w));
  }
  load_level_ = LoadLevel::LoadAll;
  evicted_ = false;
  return {};
}

// Imports a table lazily: entries stay encoded until they are looked up. The table must be empty
// before the call, and the frontiers are returned if the bytes held them.
Result<std::optional<Frontiers>> InnerStore::decode(const base::BytesSlice& bytes) {
  assert_empty(kv_);
  if (auto r = kv_.import(bytes); !r) return base::Err(kv_error(r.error()));
  BASE_TRY(frontiers, take_frontiers(kv_));
  // Parents of containers not loaded yet come from their entries; an entry
  // that does not read names no parent.
  KvWrapper kv = kv_;
  // The resolver captures its own KvWrapper and not this store, so the arena may call it without
  // depending on the store's lifetime.
  arena_.set_parent_resolver([kv](const ContainerID& id) -> std::optional<ContainerID> {
    auto bytes = kv.get(id.to_bytes());
    if (!bytes || !*bytes) return std::nullopt;
    auto w = parse_entry(id, std::move(**bytes));
    if (!w) return std::nullopt;
    return w->parent();
  });
  // Lookups try the slots first, so wrappers left from before would hide the imported entries.
  wrappers_.clear();
  value_cache_.clear();
  load_level_ = LoadLevel::LoadNone;
  evicted_ = false;
  return frontiers;
}

// Imports base and then overlay into one table and loads every container at once, unlike decode.
// Stored frontiers are removed and not reported.
Result<void> InnerStore::decode_twice(const base::BytesSlice& base, const base::BytesSlice& overlay) {
  assert_empty(kv_);
  if (auto r = kv_.import(base); !r) return base::Err(kv_error(r.error()));
  if (auto r = kv_.import(overlay); !r) return base::Err(kv_error(r.error()));
  BASE_TRY_VOID(kv_.remove(KeyView(kFrontiersKey)));
  BASE_TRY(entries, kv_.scan_all_entries());
  // Every entry is read before anything is registered or held.
  std::vector<std::pair<ContainerID, ContainerWrapper>> parsed;
  parsed.reserve(entries.size());
  for (auto& e : entries) {
    BASE_TRY(id, ContainerID::try_from_bytes(e.key.bytes()));
    BASE_TRY(w, parse_entry(id, std::move(e.value)));
    parsed.emplace_back(std::move(id), std::move(w));
  }
  for (auto& [id, w] : parsed) {
    BASE_TRY(idx, arena_.register_container(id));
    std::optional<ContainerIdx> parent;
    if (w.parent()) {
      BASE_TRY(p, arena_.register_container(*w.parent()));
      parent = p;
    }
    // Parents are set here from the parsed entries, while decode leaves that to a resolver. A root
    // passes nullopt.
    arena_.set_parent(idx, parent);
    insert_entry(idx, std::move(w));
  }
  value_cache_.clear();
  // The queue was just emptied, so the flags must go too: touch would take a wrapper still flagged
  // as queued, never queue it again, and it could not be evicted.
  for (auto& w : wrappers_) {
    if (w) w->in_value_cache = false;
  }
  load_level_ = LoadLevel::LoadAll;
  evicted_ = false;
  return {};
}

// ---- Flush -----------------------------------------------------------------------

Result<void> InnerStore::flush() {
  // Removals and writes are collected first and applied afterwards. If a removal fails, the
  // function returns before any write or mark, so the next flush does the work again.
  std::vector<std::pair<std::vector<std::uint8_t>, std::size_t>> removals;
  std::vector<std::pair<std::vector<std::uint8_t>, base::BytesSlice>> writes;
  std::vector<std::size_t> written;
  {
    auto deleted_roots = conf_.container_id_set->lock();
    for (std::size_t i = 0; i < wrappers_.size(); ++i) {
      ContainerWrapper* w = wrappers_[i].get();
      if (!w) continue;
      const ContainerID id = id_of(idx_of_slot(i, w->kind()));
      // A root listed in container_id_set is taken out of the table once its value is empty. Only
      // a value that is already decoded is looked at, as flush does not decode just to find out.
      // The test comes before the flushed check, so an unchanged root can be removed too.
      if (id.is_root() && deleted_roots->contains(id) && (w->is_state_decoded() || w->has_decoded_value())) {
        auto value = w->current_value();
        // A value that cannot be built is kept as if not empty.
        if (value && *value && is_empty_value(w->kind(), **value)) {
          removals.emplace_back(id.to_bytes(), i);
          continue;
        }
      }
      // Besides saving work, this keeps entries that never changed from being written back.
      if (w->flushed) continue;
      writes.emplace_back(id.to_bytes(), w->encode());
      written.push_back(i);
    }
  }
  for (const auto& [key, slot] : removals) BASE_TRY_VOID(kv_.remove(key));
  {
    // One lock covers the whole batch, so no other user of the table sees half of the writes.
    auto store = kv_.store()->lock();
    for (auto& [key, value] : writes) (*store)->set(key, std::move(value));
  }
  // Marked only once the store holds what they say.
  for (const auto& [key, slot] : removals) wrappers_[slot]->flushed = true;
  for (std::size_t slot : written) wrappers_[slot]->flushed = true;
  return {};
}

Result<bool> InnerStore::contains_id(const ContainerID& id) {
  // The slots are asked first because a container created since the last flush is not in the table
  // yet. The kind is compared as well, since a slot number alone does not settle it.
  if (auto idx = arena_.id_to_idx(id)) {
    if (const ContainerWrapper* w = held(*idx); w && idx_of_slot(idx->to_index(), w->kind()) == *idx) {
      return true;
    }
  }
  auto store = kv_.store()->lock();
  return (*store)->contains_key(id.to_bytes());
}

// True only if the table is empty and every held container is empty too. Containers that were
// created but never filled therefore do not stand in the way of an import.
Result<bool> InnerStore::can_import_snapshot(const StateSnapshotDecodeContext& ctx) {
  BASE_TRY(empty, kv_.is_empty());
  if (!empty) return false;
  for (std::size_t i = 0; i < wrappers_.size(); ++i) {
    ContainerWrapper* w = wrappers_[i].get();
    if (!w) continue;
    if (const State* s = w->state()) {
      switch (s->kind()) {
        case StateKind::List:
        case StateKind::Map:
        case StateKind::MovableList:
        case StateKind::Tree:
          if (!s->is_state_empty()) return false;
          break;
        case StateKind::Richtext:
          if (!s->as_richtext()->is_empty()) return false;
          break;
        case StateKind::Counter:
        case StateKind::Unknown: return false;
      }
      continue;
    }
    // A lazy wrapper is judged by its value, read without keeping it.
    const ContainerType kind = w->kind();
    // Counters and unknown kinds refuse the import whatever their value, as the decoded case above
    // does.
    if (kind == ContainerType::Counter || kind.is_unknown()) return false;
    BASE_TRY(v, w->try_get_value_ephemeral(idx_of_slot(i, kind), ctx));
    if (!is_empty_value(kind, v)) return false;
  }
  return true;
}

std::vector<ContainerID> InnerStore::iter_all_container_ids() const {
  std::vector<ContainerID> out;
  for (std::size_t i = 0; i < wrappers_.size(); ++i) {
    if (const ContainerWrapper* w = wrappers_[i].get()) out.push_back(id_of(idx_of_slot(i, w->kind())));
  }
  return out;
}

// Visits held wrappers only; containers still in the table alone are passed over, so a caller that
// needs them all calls load_all first. Each visited state stays decoded.
Result<void> InnerStore::iter_all_containers_mut(
    const StateSnapshotDecodeContext& ctx, const std::function<Result<void>(ContainerIdx, State&)>& f) {
  for (std::size_t i = 0; i < wrappers_.size(); ++i) {
    ContainerWrapper* w = wrappers_[i].get();
    if (!w) continue;
    const ContainerIdx idx = idx_of_slot(i, w->kind());
    BASE_TRY_VOID(w->decode_state(idx, ctx));
    // Cleared before f runs, so that changes made by an f that then fails are still written by the
    // next flush.
    w->flushed = false;
    BASE_TRY_VOID(f(idx, *w->state()));
  }
  return {};
}

// ---- Ephemeral reads -----------------------------------------------------------

Result<std::optional<std::optional<ContainerID>>> InnerStore::get_parent_ephemeral(ContainerIdx idx) {
  using Out = std::optional<std::optional<ContainerID>>;
  // The outer optional says whether the container exists, the inner one whether it has a parent. A
  // root gives a filled outer and an empty inner one.
  if (const ContainerWrapper* w = held(idx)) return Out(w->parent());
  BASE_TRY(tmp, load_entry(idx));
  if (!tmp) return Out();
  return Out(tmp->parent());
}

Result<std::optional<MavoValue>> InnerStore::try_get_value_ephemeral(ContainerIdx idx,
                                                                    const StateSnapshotDecodeContext& ctx) {
  BASE_TRY(pv, try_get_parent_and_value_ephemeral(idx, ctx));
  if (!pv) return std::optional<MavoValue>();
  return std::optional<MavoValue>(std::move(pv->second));
}

Result<std::optional<std::pair<std::optional<ContainerID>, MavoValue>>>
InnerStore::try_get_parent_and_value_ephemeral(ContainerIdx idx, const StateSnapshotDecodeContext& ctx) {
  using Out = std::optional<std::pair<std::optional<ContainerID>, MavoValue>>;
  // A held wrapper may be newer than its entry, so it is asked first, through the read that leaves
  // it unchanged.
  if (const ContainerWrapper* w = held(idx)) {
    BASE_TRY(v, w->try_get_value_ephemeral(idx, ctx));
    return Out(std::in_place, w->parent(), std::move(v));
  }
  BASE_TRY(tmp, load_entry(idx));
  if (!tmp) return Out();
  // tmp is dropped on return, so neither the wrapper nor its value takes up a slot or a place in
  // the value cache.
  BASE_TRY(v, tmp->read_value_once(idx, ctx));
  return Out(std::in_place, tmp->parent(), std::move(v));
}

Result<std::optional<std::pair<std::optional<ContainerID>, std::vector<ContainerID>>>>
InnerStore::try_get_parent_and_tree_meta_ids_ephemeral(ContainerIdx idx,
                                                       const StateSnapshotDecodeContext& ctx) {
  using Out = std::optional<std::pair<std::optional<ContainerID>, std::vector<ContainerID>>>;
  if (const ContainerWrapper* w = held(idx)) {
    BASE_TRY(children, w->child_containers_ephemeral(idx, ctx));
    return Out(std::in_place, w->parent(), std::move(children));
  }
  BASE_TRY(tmp, load_entry(idx));
  if (!tmp) return Out();
  // Decoding in place is fine here, since tmp belongs to this call alone.
  BASE_TRY_VOID(tmp->decode_state(idx, ctx));
  return Out(std::in_place, tmp->parent(), tmp->state()->get_child_containers());
}

Result<std::vector<ContainerIdx>> InnerStore::tree_and_movable_list_idxs() {
  static constexpr std::uint8_t kRanges[4][2] = {{0x03, 0x04}, {0x83, 0x84}, {0x04, 0x05}, {0x84, 0x85}};
  std::vector<kv_store::Bytes> keys;
  for (const auto& r : kRanges) {
    BASE_TRY(entries, kv_.scan_range_entries(KeyView(&r[0], 1), KeyView(&r[1], 1)));
    for (auto& e : entries) keys.push_back(std::move(e.key));
  }
  std::vector<ContainerIdx> out;
  base::HashSet<ContainerIdx> seen;
  for (const auto& key : keys) {
    BASE_TRY(id, ContainerID::try_from_bytes(key.bytes()));
    BASE_TRY(idx, arena_.register_container(id));
    if (seen.insert(idx).second) out.push_back(idx);
  }
  // Containers created since the last flush have no key in the table and are found only in the
  // slots. seen filters out those that turned up in both.
  for (std::size_t i = 0; i < wrappers_.size(); ++i) {
    const ContainerWrapper* w = wrappers_[i].get();
    if (!w || !(w->kind() == ContainerType::Tree || w->kind() == ContainerType::MovableList)) continue;
    const ContainerIdx idx = idx_of_slot(i, w->kind());
    if (seen.insert(idx).second) out.push_back(idx);
  }
  return out;
}

}  // namespace mavo_internal::state::container_store::inner_store

namespace mavo_internal::state::container_store::inner_store {

namespace {

// One lookup costs about what reading this many bytes of the table in the
// pass does: the pass starts once the reads known of would pay for it.
constexpr std::size_t kPassBytesPerLookup = 128;

// Compares bytes in lexicographic order. The order check in maybe_pass and the search in stored
// must use this same comparison, or the search could miss keys.
bool key_less(const kv_store::KvEntry& e, std::span<const std::uint8_t> key) {
  const auto a = e.key.bytes();
  return std::lexicographical_compare(a.begin(), a.end(), key.begin(), key.end());
}

}  // namespace

// Decides whether to read the whole table once instead of looking up entry by entry. known_after
// is the number of reads that the caller already expects after this one. For a table of 10000
// bytes, 78 reads come to 9984 and stay with lookups, while 79 come to 10112 and start the pass.
void WalkReader::maybe_pass(std::size_t known_after) {
  if (tried_pass_) return;
  // A walk that reads one stored container looks it up.
  const std::size_t reads = lookups_ + known_after + 1;
  if (reads < 2) return;
  // The size is taken once per reader, so the lock is not needed for each read.
  if (!table_bytes_) {
    auto kv = store_.kv_.store()->lock();
    table_bytes_ = (*kv)->size();
  }
  if (reads * kPassBytesPerLookup < *table_bytes_) return;
  // Set before the scan, so a table that fails it is not scanned again on the next read.
  tried_pass_ = true;
  auto entries = store_.kv_.scan_all_entries();
  // A table that does not read whole, or out of order, is read one entry at a time
  // so that the walk answers what lookups alone would.
  if (!entries) return;
  for (std::size_t i = 1; i < entries->size(); ++i) {
    // Keys must rise strictly, so a duplicate also sends the walk back to single lookups.
    if (!key_less((*entries)[i - 1], (*entries)[i].key.bytes())) return;
  }
  entries_ = std::move(*entries);
}

Result<std::optional<base::BytesSlice>> WalkReader::stored(const ContainerID& id, std::size_t known_after) {
  maybe_pass(known_after);
  // One key buffer for every lookup.
  thread_local std::vector<std::uint8_t> key;
  key.clear();
  id.append_bytes(key);
  // Empty when no pass was made or it was given up, and also when the table itself is empty; a
  // lookup gives the right answer in each case.
  if (entries_.empty()) {
    ++lookups_;
    return store_.kv_.get(key);
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::span<const std::uint8_t>(key), key_less);
  // lower_bound stops at the first key that is not smaller, which may be a different one, so
  // equality is tested separately. After a pass, a key not found here is absent and the table is
  // not asked again.
  if (it == entries_.end() || !std::equal(key.begin(), key.end(), it->key.bytes().begin(), it->key.bytes().end())) {
    return std::optional<base::BytesSlice>();
  }
  return std::optional<base::BytesSlice>(it->value);
}

// Held wrappers are asked first, as they may have changes that the table lacks. nullopt means that
// there is no such container.
Result<std::optional<MavoValue>> WalkReader::value(ContainerIdx idx, const StateSnapshotDecodeContext& ctx,
                                                  std::size_t known_after) {
  if (const ContainerWrapper* w = store_.held(idx)) {
    BASE_TRY(v, w->try_get_value_ephemeral(idx, ctx));
    return std::optional<MavoValue>(std::move(v));
  }
  const ContainerID id = store_.id_of(idx);
  BASE_TRY(bytes, stored(id, known_after));
  if (!bytes) return std::optional<MavoValue>();
  // Read from the bytes and dropped after: nothing is kept. The header is
  // checked as a parsed entry's would be.
  BASE_TRY(h, ContainerWrapper::decode_header(bytes->bytes()));
  if (!(h.kind == id.container_type())) return base::Err(header_error());
  // Most kinds are decoded from the bytes with no wrapper built. A tree needs its state and goes
  // on to the wrapper below.
  if (h.kind != ContainerType::Tree) {
    BASE_TRY(v, ContainerWrapper::value_of_payload(h.kind, bytes->bytes().subspan(h.payload_offset)));
    if (v) return v;
  }
  auto w = parse_entry(id, std::move(*bytes));
  if (!w) return base::Err(std::move(w).error());
  BASE_TRY(v, w->read_value_once(idx, ctx));
  return std::optional<MavoValue>(std::move(v));
}

}  // namespace mavo_internal::state::container_store::inner_store
