/*
 * Serves lookups, reads and changes of container states on top of an InnerStore, which loads
 * stored entries into wrappers on demand. State lookups try an already decoded state first, then
 * load or create the wrapper and hand it to decoded_state, which decodes it and, for the mutable
 * lookups, clears its flushed mark so that the next flush writes it. Reads of a single value or
 * length go through read and leave it to the wrapper how much to decode. A shallow root, once set
 * by decode_gc, lives beside the main store in a GcStore behind its own mutex.
 */
#include "mavo_internal/state/container_store/container_store.h"

#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/tree_state.h"

namespace mavo_internal::state::container_store {

namespace {

constexpr std::string_view kTarget = "mavo_internal::state::container_store";

using history_cache::ShallowRootState;

// Counter and Unknown have no shallow view of their own and fall through to ShallowOtherState.
// Text has none to hand out either, so its chunks are copied one by one.
ShallowRootState shallow_view_of(const State& s) {
  switch (s.kind()) {
    case StateKind::List: return s.as_list()->shallow_view();
    case StateKind::MovableList: return s.as_movable_list()->shallow_view();
    case StateKind::Map: return s.as_map()->shallow_view();
    case StateKind::Tree: return s.as_tree()->shallow_view();
    case StateKind::Richtext: {
      history_cache::ShallowRichtextState out;
      s.as_richtext()->for_each_elem([&](const auto& chunk) { out.chunks.push_back(chunk); });
      return out;
    }
    case StateKind::Counter:
    case StateKind::Unknown: break;
  }
  return history_cache::ShallowOtherState{};
}

// Folds two levels of absence into one: a missing container and a missing key or position both
// come back as nullopt, so callers cannot tell them apart. An error stays an error.
template <class T>
Result<std::optional<T>> flatten(Result<std::optional<std::optional<T>>> r) {
  if (!r) return base::Err(std::move(r).error());
  if (!*r) return std::optional<T>();
  return std::move(**r);
}

}  // namespace

// ---- GcStore -------------------------------------------------------------------

GcStore::GcStore(Frontiers frontiers, base::BytesSlice bytes, InnerStore store)
    : frontiers_(std::move(frontiers)), bytes_(std::move(bytes)), store_(std::move(store)) {}

namespace {

// Holds the store's mutex for as long as the object lives, so several calls in a row see the store
// without another thread's changes between them.
class GcLocked final : public history_cache::ShallowRootStore::Locked {
 public:
  using Hold = decltype(std::declval<sync::Mutex<InnerStore>&>().lock());
  explicit GcLocked(Hold hold) : hold_(std::move(hold)) {}

  base::Result<std::vector<ContainerIdx>, MavoError> tree_and_movable_list_idxs() override {
    return hold_->tree_and_movable_list_idxs();
  }

  base::Result<std::optional<ShallowRootState>, MavoError> decode_state(ContainerIdx idx,
                                                                        bool take_for_change) override {
    InnerStore& store = *hold_;
    // Asked before get_mut, which puts a freshly loaded wrapper into its slot. Only a wrapper that
    // this call brought in is discarded when decoding fails; one held before stays.
    const bool was_held = store.held(idx) != nullptr;
    BASE_TRY(w, store.get_mut(idx));
    if (!w) return std::optional<ShallowRootState>();
    const StateSnapshotDecodeContext ctx{store.conf(), 0};
    if (auto r = w->decode_state(idx, ctx); !r) {
      if (!was_held) store.discard(idx);
      return base::Err(std::move(r).error());
    }
    // A state taken for change no longer matches its stored entry; with the mark cleared, flush
    // encodes it again.
    if (take_for_change) w->flushed = false;
    return std::optional<ShallowRootState>(shallow_view_of(*w->state()));
  }

 private:
  Hold hold_;
};

}  // namespace

std::unique_ptr<history_cache::ShallowRootStore::Locked> GcStore::lock() {
  return std::make_unique<GcLocked>(store_.lock());
}

// Runs prune at most once. The lock is held while it runs, so a second caller waits for the result
// instead of computing it too. A failure also counts as filled: it is logged once and not tried
// again. The reference outlives the lock, which works because pruned_ is not written here after
// the first fill.
const std::optional<PrunedRootState>& GcStore::pruned_root(const Prune& prune) {
  auto filled = pruned_filled_.lock();
  if (!*filled) {
    auto r = prune();
    if (r) {
      pruned_ = std::move(*r);
    } else {
      base::log::emit(base::log::Level::Warn, kTarget, "cached shallow root cannot be checked; exporting it verbatim",
                      {{"message", "cached shallow root cannot be checked; exporting it verbatim"},
                       {"err", r.error().to_string()}});
    }
    *filled = true;
  }
  return pruned_;
}

// ---- ContainerStore -----------------------------------------------------------

namespace {

// A held state already decoded: the reads' common case, answered with no
// decode context built.
State* decoded_held(InnerStore& inner, ContainerIdx idx) {
  ContainerWrapper* w = inner.held(idx);
  return w != nullptr ? w->state() : nullptr;
}

}  // namespace

// inner_ copies arena and conf, so it has to be built before arena_ and conf_ move from them. C++
// follows the order of declaration in the class for this, not the order of this list.
ContainerStore::ContainerStore(SharedArena arena, configure::Configure conf, SharedPeer peer)
    : inner_(arena, conf), arena_(std::move(arena)), conf_(std::move(conf)), peer_(std::move(peer)) {}

StateMaker ContainerStore::state_maker() const {
  // The maker captures this and must not outlive the store. The peer is loaded when the maker
  // runs, not when it is built.
  return [this](ContainerIdx idx) -> Result<ContainerWrapper> {
    return ContainerWrapper::new_(create_state_(idx, conf_.text_style_config, peer_->load()), arena_);
  };
}

// Shared tail of the four state lookups. A null wrapper means there is no such container and gives
// a null state, not an error. was_held must be read before the wrapper is fetched, because
// fetching fills the slot and would make the answer true every time.
Result<State*> ContainerStore::decoded_state(Result<ContainerWrapper*> got, ContainerIdx idx,
                                             bool was_held, bool mark_changed) {
  if (!got) return base::Err(std::move(got).error());
  ContainerWrapper* w = *got;
  if (!w) return static_cast<State*>(nullptr);
  if (auto r = w->decode_state(idx, ctx()); !r) {
    // A failed load keeps nothing.
    if (!was_held) inner_.discard(idx);
    return base::Err(std::move(r).error());
  }
  // Marked only after decoding has succeeded: encode panics on a wrapper that is still lazy but
  // not flushed.
  if (mark_changed) w->flushed = false;
  State* s = w->state();
  if (!s) base::panic("internal error: entered unreachable code: ContainerWrapper state should be decoded");
  return s;
}

// Never creates: an idx with neither a wrapper nor a stored entry gives null. The get_or_create
// lookups build an empty state with state_maker instead.
Result<State*> ContainerStore::get_container(ContainerIdx idx) {
  if (State* s = decoded_held(inner_, idx)) return s;
  const bool was_held = inner_.held(idx) != nullptr;
  return decoded_state(inner_.get_mut(idx), idx, was_held, false);
}

Result<State*> ContainerStore::get_container_mut(ContainerIdx idx) {
  if (State* s = decoded_mut(idx)) return s;
  const bool was_held = inner_.held(idx) != nullptr;
  return decoded_state(inner_.get_mut(idx), idx, was_held, true);
}

Result<State*> ContainerStore::get_or_create_imm(ContainerIdx idx) {
  if (State* s = decoded_held(inner_, idx)) return s;
  const bool was_held = inner_.held(idx) != nullptr;
  return decoded_state(inner_.get_or_insert_with(idx, state_maker()), idx, was_held, false);
}

Result<State*> ContainerStore::get_or_create_mut(ContainerIdx idx) {
  if (State* s = decoded_mut(idx)) return s;
  const bool was_held = inner_.held(idx) != nullptr;
  return decoded_state(inner_.get_or_insert_with(idx, state_maker()), idx, was_held, true);
}

Result<ContainerWrapper*> ContainerStore::ensure_container(const ContainerID& id) {
  BASE_TRY(idx, arena_.register_container(id));
  return inner_.ensure_container(idx, state_maker());
}

// The context is built once, outside the callback, and passed by reference, so f must not keep it
// after it returns.
template <class R>
Result<std::optional<R>> ContainerStore::read(
    ContainerIdx idx, const std::function<Result<R>(ContainerWrapper&, const StateSnapshotDecodeContext&)>& f) {
  const StateSnapshotDecodeContext c = ctx();
  return inner_.with_container_for_read<R>(idx, [&](ContainerWrapper& w) { return f(w, c); });
}

Result<std::optional<MavoValue>> ContainerStore::map_get(ContainerIdx idx, std::string_view key) {
  return flatten(read<std::optional<MavoValue>>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.map_get(idx, c, key); }));
}

Result<std::optional<MavoValue>> ContainerStore::list_get(ContainerIdx idx, std::size_t pos) {
  return flatten(read<std::optional<MavoValue>>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.list_get(idx, c, pos); }));
}

Result<std::optional<std::size_t>> ContainerStore::text_utf8_len(ContainerIdx idx) {
  return flatten(read<std::optional<std::size_t>>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.text_utf8_len(idx, c); }));
}

Result<std::optional<std::size_t>> ContainerStore::text_utf16_len(ContainerIdx idx) {
  return flatten(read<std::optional<std::size_t>>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.text_utf16_len(idx, c); }));
}

Result<std::optional<std::size_t>> ContainerStore::text_unicode_len(ContainerIdx idx) {
  return flatten(read<std::optional<std::size_t>>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.text_unicode_len(idx, c); }));
}

Result<std::optional<MavoValue>> ContainerStore::get_value(ContainerIdx idx) {
  return read<MavoValue>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.try_get_value(idx, c); });
}

Result<std::optional<std::size_t>> ContainerStore::map_len(ContainerIdx idx) {
  return read<std::size_t>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.map_len(idx, c); });
}

Result<std::optional<std::size_t>> ContainerStore::list_len(ContainerIdx idx) {
  return read<std::size_t>(
      idx, [&](ContainerWrapper& w, const StateSnapshotDecodeContext& c) { return w.list_len(idx, c); });
}

void ContainerStore::set_decoded_value_cache_limit(std::uint64_t limit) {
  // The limit is stored before the trims, since trim_value_cache loads it from the settings and
  // takes no argument.
  conf_.decoded_value_cache_limit->store(limit);
  inner_.trim_value_cache();
  if (shallow_root_store_) {
    auto store = shallow_root_store_->store().lock();
    store->trim_value_cache();
  }
}

Result<void> ContainerStore::decode_state_by_two_bytes(const base::BytesSlice& base,
                                                       const base::BytesSlice& overlay) {
  return inner_.decode_twice(base, overlay);
}

// Returns the frontiers found in the bytes, which may differ from the ones passed in; the GcStore
// keeps the passed ones. The new store is decoded aside and assigned last, so a failed decode
// leaves no shallow root set.
Result<std::optional<Frontiers>> ContainerStore::decode_gc(const base::BytesSlice& bytes, Frontiers frontiers,
                                                           configure::Configure conf) {
  if (shallow_root_store_) base::panic("assertion failed: self.shallow_root_store.is_none()");
  InnerStore store(arena_, std::move(conf));
  BASE_TRY(found, store.decode(bytes));
  base::BytesSlice kept = bytes;
  // The kept bytes must name the same frontiers as the GcStore. If they do already, the input is
  // kept unchanged; otherwise it is exported again with the right ones. The key goes into a clone
  // because the store's own scans read every key as a container ID.
  if (!found || !(*found == frontiers)) {
    KvWrapper copy = store.kv().clone();
    copy.insert(KeyView(inner_store::kFrontiersKey), base::BytesSlice::from_bytes(frontiers.encode()));
    BASE_TRY(exported, copy.export_());
    kept = std::move(exported);
  }
  shallow_root_store_ = std::make_shared<GcStore>(std::move(frontiers), std::move(kept), std::move(store));
  return found;
}

std::optional<std::pair<base::BytesSlice, KvWrapper>> ContainerStore::shallow_root_state_for_export() {
  if (!shallow_root_store_) return std::nullopt;
  // The bytes and the table are taken under one lock, so no other holder of the store can change
  // the table while it is cloned.
  auto store = shallow_root_store_->store().lock();
  return std::make_pair(shallow_root_store_->bytes(), store->kv().clone());
}

}  // namespace mavo_internal::state::container_store
