#include "mavo_internal/oplog/change_store.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "base/leb128.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/parent.h"

namespace mavo_internal::oplog::change_store {

namespace {

constexpr const char* kLogTarget = "mavo_internal::oplog::change_store";
constexpr Counter kMaxCounter = std::numeric_limits<Counter>::max();
// The room a stored change's op list takes when an appended op first
// outgrows it.
constexpr std::size_t kOpsGrownTo = 4;

using KvGuard = sync::Mutex<std::unique_ptr<kv_store::KvStore>>::Hold;

std::array<std::uint8_t, 12> key_of(ID id) { return id.to_bytes(); }

// The part of a change's size estimate that is not its ops.
// The one-dep form, every local change's, is read without asking the length.
std::size_t estimate_deps_size(const Frontiers& deps) {
  return deps.as_single() != nullptr ? 4 : 4 * std::max<std::size_t>(1, deps.len());
}

// Appends to a stored change's ops. A change that takes ops this way
// usually takes a few more: the vector's own growth from one would
// reallocate for nearly each. Out of line: a commit per edit mostly merges.
[[gnu::noinline]] void append_op(change::OpVec& ops, op::Op&& o) {
  if (ops.size() < kOpsGrownTo && ops.size() == ops.capacity()) ops.reserve(kOpsGrownTo);
  ops.push_back(std::move(o));
}

// In line for the insertion's own use.
[[gnu::always_inline]] inline std::size_t change_size_estimate(const Change& c) {
  std::size_t s = estimate_deps_size(c.deps);
  for (const auto& o : c.ops) s += o.estimate_storage_size();
  return s;
}

void warn(const char* message, ID key, const MavoError& e) {
  base::log::emit(base::log::Level::Warn, kLogTarget, message,
                  {{"key", key.to_string()}, {"error", e.to_string()}});
}

std::optional<base::BytesSlice> kv_get(kv_store::KvStore& kv, std::string_view key) {
  auto v = kv.get({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  if (!v || !*v) return std::nullopt;
  return **v;
}

void kv_set(kv_store::KvStore& kv, std::string_view key, const std::vector<std::uint8_t>& value) {
  kv.set({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, base::BytesSlice::from_bytes(value));
}

enum class TextMerge : std::uint8_t { Merged, Unmergeable, Undecided };

// Op::can_merge and Op::merge in one pass for what a commit per keystroke
// brings: a text insert or delete that continues the block's last op.
// Where it refuses a pair, Op::can_merge refuses it too: only a last op of
// another list kind is left for the general check. An imported text insert
// is refused mostly, its bytes being in a buffer of its own.
TextMerge merge_text_op(op::Op& last, const op::Op& o) {
  namespace lo = container::list::list_op;
  auto* la = last.content.get_if<container::list::InnerListOp>();
  const auto* lb = o.content.get_if<container::list::InnerListOp>();
  if (la == nullptr || lb == nullptr || last.container != o.container) return TextMerge::Unmergeable;
  if (auto* a = la->get_if<lo::InsertText>()) {
    const auto* b = lb->get_if<lo::InsertText>();
    if (b == nullptr || std::int64_t{last.counter} + std::int64_t{a->unicode_len} != std::int64_t{o.counter} ||
        std::size_t{a->pos} + a->unicode_len != b->pos || !a->slice.try_join(b->slice)) {
      return TextMerge::Unmergeable;
    }
    a->unicode_len += b->unicode_len;
    return TextMerge::Merged;
  }
  if (auto* a = la->get_if<lo::Delete>()) {
    const auto* b = lb->get_if<lo::Delete>();
    if (b == nullptr ||
        std::int64_t{last.counter} + static_cast<std::int64_t>(a->span.atom_len()) != std::int64_t{o.counter} ||
        !a->span.can_merge(b->span)) {
      return TextMerge::Unmergeable;
    }
    a->span.merge(b->span);
    return TextMerge::Merged;
  }
  return TextMerge::Undecided;
}

// Out of line for the block builder, whose merges are not a commit's: in
// line here too, the test grew this file enough that the op's move, which
// the link takes from it, came out split and slower for every edit.
[[gnu::noinline]] bool builder_can_merge(const Change& last, const Change& piece) {
  return last.can_merge_right(piece, 0);
}

// The last block (key <= id) of mem_parsed_kv, if any.
std::map<ID, SharedChangesBlock>::iterator last_at_or_before(std::map<ID, SharedChangesBlock>& m, ID id) {
  // The greatest peer's latest ops are in the last block: no search.
  if (!m.empty() && !(id < m.rbegin()->first)) return std::prev(m.end());
  auto it = m.upper_bound(id);
  if (it == m.begin()) return m.end();
  return std::prev(it);
}

// The change holding `id` in a block already parsed in memory: the block
// and the change's index, or none. In line: both lookups are hot.
[[gnu::always_inline]] inline std::optional<std::pair<const SharedChangesBlock*, std::size_t>> find_parsed(
    std::map<ID, SharedChangesBlock>& m, ID id) {
  auto it = last_at_or_before(m, id);
  if (it == m.end() || !it->second->contains_id(id) || !it->second->content.has_changes()) return std::nullopt;
  const ChangeList& changes = *it->second->content.changes;
  // Mostly asked of a peer's latest op, which its block's last change holds.
  if (!changes.empty() && id.counter >= changes.back().id.counter) {
    if (id.counter >= changes.back().ctr_end()) return std::nullopt;
    return std::make_pair(&it->second, changes.size() - 1);
  }
  auto c = std::upper_bound(changes.begin(), changes.end(), id.counter,
                            [](Counter n, const Change& ch) { return n < ch.id.counter; });
  if (c == changes.begin() || id.counter >= std::prev(c)->ctr_end()) return std::nullopt;
  return std::make_pair(&it->second, static_cast<std::size_t>(std::prev(c) - changes.begin()));
}


}  // namespace

base::Result<SharedChangesBlock, MavoError> stored_block_from_bytes(ID key, const base::BytesSlice& value,
                                                                    const VersionVector& vv,
                                                                    const ImVersionVector& start) {
  BASE_TRY(block, ChangesBlock::from_bytes(value));
  if (block->peer != key.peer || block->counter_range.first != key.counter) {
    return base::Err(MavoError::DecodeDataCorruptionError());
  }
  const auto header = block->content.bytes->header();
  BASE_ASSERT(header != nullptr, "a loaded block has its header decoded");
  for (const Frontiers& deps : header->deps) {
    for (const ID d : deps) {
      const bool known = d.counter >= 0 && (d.counter < vv.clamped(d.peer) || d.counter < start.clamped(d.peer));
      if (!known) return base::Err(MavoError::DecodeDataCorruptionError());
    }
  }
  return block;
}

std::size_t estimate_change_size(const Change& c) { return change_size_estimate(c); }

ChangeStore ChangeStore::new_mem(SharedArena arena, std::shared_ptr<std::atomic<std::int64_t>> merge_interval) {
  ChangeStore s;
  s.inner_ = std::make_shared<InnerLock>();
  s.arena_ = std::move(arena);
  s.external_kv_ = kv_store::new_mem_kv_store(4096, kv_store::CompressionType::LZ4, false);
  s.external_vv_ = std::make_shared<sync::Mutex<VersionVector>>();
  s.merge_interval_ = std::move(merge_interval);
  s.root_history_names_ = std::make_shared<RootHistoryNames>();
  s.parse_failures_ = std::make_shared<ParseFailures>();
  return s;
}

// ---- Insertion ----

std::optional<std::int64_t> ChangeStore::insert_change_inner(Change&& change, bool split_if_large, bool is_local,
                                                             ChangeStoreRollback* rollback,
                                                             const base::UnwindWatch* watch, std::size_t known_len) {
  // Only known names need this change's: otherwise no lock, unless it is
  // poisoned, which stops this as taking it would.
  if (RootHistoryNames& kept = *root_history_names_; kept.known.load(std::memory_order_acquire) ||
                                                      kept.state.is_poisoned()) {
    auto names = kept.state.lock();
    if (names->kind == RootHistoryNamesState::Kind::Known) {
      for (const auto& o : change.ops) {
        auto id = arena_.get_container_id(o.container);
        if (!id) {
          *names = RootHistoryNamesState{RootHistoryNamesState::Kind::Untracked, 0, {}};
          break;
        }
        if (!id->is_root() || id->is_mergeable()) continue;
        std::string name(id->name());
        if (names->names.count(name)) continue;
        const std::uint64_t total = names->total_len + name.size();
        if (total > kRootNameBudget) {
          *names = RootHistoryNamesState{RootHistoryNamesState::Kind::Untracked, 0, {}};
          break;
        }
        names->names.insert(std::move(name));
        names->total_len = total;
      }
    }
    kept.mirror(*names);
    // Released here on purpose: the guard's own release would check
    // whether it unwinds.
    names.unlock();
  }

  const std::size_t estimate = change_size_estimate(change);
  if (estimate > MAX_BLOCK_SIZE && split_if_large) {
    const std::size_t whole_len = known_len != SIZE_MAX ? known_len : change.atom_len();
    Change piece;
    piece.id = change.id;
    piece.lamport = change.lamport;
    piece.deps = change.deps;
    piece.timestamp = change.timestamp;
    piece.commit_msg = change.commit_msg;
    std::size_t total = 0;
    std::size_t est = 4 * std::max<std::size_t>(1, change.deps.len());
    for (op::Op& whole_op : change.ops) {
      op::Op cur = std::move(whole_op);
      bool done = false;
      if (est < MAX_BLOCK_SIZE) {
        if (cur.estimate_storage_size() >= MAX_BLOCK_SIZE - est) {
          piece = _insert_splitted_change(std::move(piece), total, est, rollback);
        }
        while (cur.estimate_storage_size() > MAX_BLOCK_SIZE - est) {
          const std::size_t budget = MAX_BLOCK_SIZE - est;
          std::size_t fit = 0;
          const auto* l = cur.content.get_if<container::list::InnerListOp>();
          if (l && l->get_if<container::list::list_op::InsertText>()) {
            fit = std::min(cur.atom_len(), budget);
          } else if (l && l->get_if<container::list::list_op::Insert>()) {
            fit = cur.container.get_type() == mavo_common::ContainerType::Text
                      ? std::min(cur.atom_len(), budget)
                      : std::min(cur.atom_len(), budget / 4);
          } else {
            base::panic("internal error: entered unreachable code");
          }
          BASE_ASSERT(fit > 0, "a split piece holds at least one atom");
          const std::size_t len = cur.atom_len();
          piece.push_op(cur.slice(0, fit));
          piece = _insert_splitted_change(std::move(piece), total, est, rollback);
          if (fit == len) {
            done = true;
            break;
          }
          cur = cur.slice(fit, len);
        }
      }
      if (done) continue;
      est += cur.estimate_storage_size();
      if (est > MAX_BLOCK_SIZE && !piece.ops.empty()) {
        piece = _insert_splitted_change(std::move(piece), total, est, rollback);
        piece.push_op(std::move(cur));
      } else {
        piece.push_op(std::move(cur));
      }
    }
    if (!piece.ops.empty()) {
      total += piece.atom_len();
      insert_change_inner(std::move(piece), false, false, rollback);
    }
    if (total != whole_len) {
      base::panic(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", total, whole_len));
    }
    return std::nullopt;
  }

  auto inner = watch != nullptr ? inner_->lock_with_kind("mutex", *watch) : inner_->lock();
  auto& map = inner->mem_parsed_kv;
  // The block before the change. A local change usually comes after every
  // block: then it is the last one, found without a search.
  auto it = map.end();
  bool has_prev = false;
  if (!map.empty()) {
    it = std::prev(map.end());
    if (it->first < change.id) {
      has_prev = true;
    } else {
      it = map.lower_bound(change.id);
      has_prev = it != map.begin();
      if (has_prev) --it;
    }
  }
  if (has_prev && it->second->peer == change.id.peer) {
    SharedChangesBlock& block = it->second;
    if (block->counter_range.second != change.id.counter) base::panic("counter should be continuous");
    if (rollback) {
      const Counter before = rollback->vv_before ? rollback->vv_before->clamped(block->peer) : 0;
      if (block->counter_range.first < before && !rollback->touched_blocks.count(it->first)) {
        if (block->flushed) {
          rollback->touched_blocks.emplace(it->first, std::nullopt);
        } else {
          if (!block->content.has_changes()) base::panic("an unflushed block always holds parsed changes");
          // Filled where it stays: the shape holds an op, and every move of
          // one visits its content.
          BlockShape& shape = rollback->touched_blocks.try_emplace(it->first).first->second.emplace();
          shape.changes_len = block->content.changes->size();
          if (!block->content.changes->empty()) {
            const Change& last = block->content.changes->back();
            // From a value: clang does not count the nested type default-constructible here.
            BlockShape::LastChange& lc = shape.last_change.emplace(BlockShape::LastChange{});
            lc.last_change_ops_len = last.ops.size();
            if (!last.ops.empty()) lc.last_op.emplace(last.ops.back());
          }
          shape.estimated_size = block->estimated_size;
          shape.counter_end = block->counter_range.second;
          shape.lamport_end = block->lamport_range.second;
        }
      }
    }
    const std::int64_t interval = is_local ? merge_interval_->load() : 0;
    const std::size_t new_size = block->estimated_size + estimate;
    // A commit per keystroke finds the block and its list parsed and ours:
    // taken at once, without the general calls' copies and result.
    ChangesBlock& b = block.use_count() == 1 ? *block : ChangesBlock::make_mut(block);
    ChangeList* parsed = nullptr;
    if (b.content.tag == ChangesBlockContent::Tag::Changes && b.content.changes.use_count() == 1) {
      parsed = b.content.changes.get();
    } else if (auto list = b.content.changes_mut(arena_)) {
      parsed = *list;
    } else {
      // The peer's last block cannot be decoded: the change starts a block
      // of its own and the damage is on record.
      warn("failed to parse change block", it->first, list.error());
      parse_failures_->record(it->first, list.error());
    }
    if (parsed != nullptr) {
      // One walk over the ops for both ends.
      const std::size_t len = known_len != SIZE_MAX ? known_len : change.atom_len();
      const Counter ctr_end = change.id.counter + static_cast<Counter>(len);
      const Lamport lamport_end = change.lamport + static_cast<Lamport>(len);
      bool stored = false;
      std::int64_t stored_at = change.timestamp;
      ChangeList& changes = *parsed;
      if (!changes.empty()) {
        Change& last = changes.back();
        const bool mergeable =
            last.can_merge_right(change, interval) &&
            (new_size <= MAX_BLOCK_SIZE ||
             (change.ops.size() == 1 && !last.ops.empty() && last.ops.back().can_merge(change.ops[0])));
        if (mergeable) {
          stored_at = last.timestamp;
          // A commit per edit brings one op: its estimate is the change's
          // less the deps' part, without sizing it again.
          const bool single = change.ops.size() == 1;
          // Change::push_op's merge, without moving each op into a parameter.
          for (op::Op& o : change.ops) {
            if (!last.ops.empty()) {
              op::Op& back = last.ops.back();
              const TextMerge m = merge_text_op(back, o);
              if (m == TextMerge::Merged) continue;
              if (m == TextMerge::Undecided && back.can_merge(o)) {
                back.merge(o);
                continue;
              }
            }
            b.estimated_size += single ? estimate - estimate_deps_size(change.deps) : o.estimate_storage_size();
            append_op(last.ops, std::move(o));
          }
          stored = true;
        }
      }
      if (!stored && new_size <= MAX_BLOCK_SIZE) {
        changes.push_back(std::move(change));
        b.estimated_size += estimate;
        stored = true;
      }
      if (stored) {
        b.flushed = false;
        b.counter_range.second = ctr_end;
        b.lamport_range.second = lamport_end;
        inner.unlock();
        return stored_at;
      }
    }
  }
  const ID id = change.id;
  const std::int64_t timestamp = change.timestamp;
  map.insert_or_assign(id, ChangesBlock::new_(std::move(change), estimate));
  return timestamp;
}

Change ChangeStore::_insert_splitted_change(Change piece, std::size_t& total_len, std::size_t& estimate,
                                            ChangeStoreRollback* rollback) {
  if (piece.ops.empty() || piece.atom_len() == 0) return piece;
  const std::size_t len = piece.atom_len();
  total_len += len;
  Change next;
  next.deps = Frontiers(ID(piece.id.peer, piece.id.counter + static_cast<Counter>(len) - 1));
  next.id = ID(piece.id.peer, piece.id.counter + static_cast<Counter>(len));
  next.lamport = piece.lamport + static_cast<Lamport>(len);
  next.timestamp = piece.timestamp;
  next.commit_msg = piece.commit_msg;
  insert_change_inner(std::move(piece), false, false, rollback);
  estimate = 4;
  return next;
}

// ---- Lookups ----

base::Result<std::optional<SharedChangesBlock>, std::pair<ID, MavoError>> ChangeStore::load_parsed_block(
    InnerLock& inner_lock, sync::Mutex<std::unique_ptr<kv_store::KvStore>>& kv_lock,
    sync::Mutex<VersionVector>& vv_lock, const SharedArena& arena, ID id) {
  using Out = base::Result<std::optional<SharedChangesBlock>, std::pair<ID, MavoError>>;
  auto from_memory = [&](ChangeStoreInner& inner) -> std::optional<Out> {
    auto it = last_at_or_before(inner.mem_parsed_kv, id);
    if (it == inner.mem_parsed_kv.end() || !it->second->contains_id(id)) return std::nullopt;
    auto ok = ChangesBlock::ensure_changes(it->second, arena);
    if (!ok) return Out(base::Err(std::make_pair(it->first, ok.error())));
    return Out(std::optional<SharedChangesBlock>(it->second));
  };
  {
    auto inner = inner_lock.lock();
    if (inner->discarded) return std::optional<SharedChangesBlock>();
    if (auto r = from_memory(*inner)) return std::move(*r);
  }
  auto kv = kv_lock.lock();
  auto inner = inner_lock.lock();
  if (inner->discarded) return std::optional<SharedChangesBlock>();
  if (auto r = from_memory(*inner)) return std::move(*r);
  auto entry = last_block_entry_at_or_before(**kv, id);
  if (!entry) return base::Err(std::make_pair(id, entry.error()));
  if (!*entry) return std::optional<SharedChangesBlock>();
  const auto key = ID::try_from_bytes((*entry)->key.bytes());
  if (!key || key->peer != id.peer) return std::optional<SharedChangesBlock>();
  auto block = stored_block_from_bytes(*key, (*entry)->value, *vv_lock.lock(), inner->start_vv);
  if (!block) return base::Err(std::make_pair(*key, block.error()));
  if (id.counter >= (*block)->counter_range.second) return std::optional<SharedChangesBlock>();
  SharedChangesBlock b = std::move(*block);
  auto ok = ChangesBlock::ensure_changes(b, arena);
  if (!ok) return base::Err(std::make_pair(*key, ok.error()));
  inner->mem_parsed_kv.insert_or_assign(*key, b);
  return std::optional<SharedChangesBlock>(b);
}

std::optional<BlockChangeRef> ChangeStore::get_change(ID id) const {
  // Most lookups land in a block already parsed in memory: answered under
  // one hold, without carrying the block through a result.
  {
    auto inner = inner_->lock();
    if (inner->discarded) return std::nullopt;
    if (auto f = find_parsed(inner->mem_parsed_kv, id)) return BlockChangeRef(*f->first, f->second);
  }
  auto r = load_parsed_block(*inner_, *external_kv_, *external_vv_, arena_, id);
  if (!r) {
    warn("failed to parse change block", r.error().first, r.error().second);
    parse_failures_->record(r.error().first, r.error().second);
    return std::nullopt;
  }
  if (!*r) return std::nullopt;
  std::shared_ptr<const ChangesBlock> block = std::move(**r);
  const auto& changes = *block->parsed_changes();
  auto it = std::upper_bound(changes.begin(), changes.end(), id.counter,
                             [](Counter c, const Change& ch) { return c < ch.id.counter; });
  if (it != changes.begin()) {
    --it;
    if (id.counter < it->ctr_end()) {
      const auto at = static_cast<std::size_t>(it - changes.begin());
      return BlockChangeRef(std::move(block), at);
    }
  }
  // The block claims the id but its changes do not cover it: damaged body.
  parse_failures_->record(block->id(), MavoError::DecodeDataCorruptionError());
  return std::nullopt;
}

namespace {

// The lamport of `id` from a block parsed in memory, with `known` set when
// that answers (the store discarded answers none). Every call in it is in
// line: it is the lamport check's usual way for each imported change.
[[gnu::flatten]] std::optional<Lamport> lamport_in_memory(ChangeStore::InnerLock& lock, ID id, bool& known) {
  auto inner = lock.lock();
  std::optional<Lamport> l;
  known = inner->discarded;
  if (!known) {
    if (auto f = find_parsed(inner->mem_parsed_kv, id)) {
      const Change& ch = (*(*f->first)->content.changes)[f->second];
      l = ch.lamport + static_cast<Lamport>(id.counter - ch.id.counter);
      known = true;
    }
  }
  // Nothing above throws: the explicit release skips the guard's check for
  // unwinding.
  inner.unlock();
  return l;
}

}  // namespace

std::optional<Lamport> ChangeStore::lamport_at(ID id) const {
  bool known = false;
  if (auto l = lamport_in_memory(*inner_, id, known); known) return l;
  // Anything else (loading, damaged bodies) goes the way get_change goes.
  auto ch = get_change(id);
  if (!ch) return std::nullopt;
  return (*ch)->lamport + static_cast<Lamport>(id.counter - (*ch)->id.counter);
}

base::Result<void, MavoError> ChangeStore::try_ensure_id_lte(ID id) const {
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  auto entry = last_block_entry_at_or_before(**kv, id);
  if (!entry) return base::Err(entry.error());
  if (!*entry) BASE_RETURN_OK(base::Result<void, MavoError>);
  const auto key = ID::try_from_bytes((*entry)->key.bytes());
  if (!key || key->peer != id.peer) BASE_RETURN_OK(base::Result<void, MavoError>);
  if (inner->mem_parsed_kv.count(*key)) BASE_RETURN_OK(base::Result<void, MavoError>);
  auto block = stored_block_from_bytes(*key, (*entry)->value, *external_vv_->lock(), inner->start_vv);
  if (!block) {
    warn("failed to decode external change block", *key, block.error());
    parse_failures_->record(*key, block.error());
    auto e = parse_failures_->corrupt_block_error();
    if (!e) base::panic("called `Result::unwrap_err()` on an `Ok` value");
    return base::Err(*e);
  }
  inner->mem_parsed_kv.emplace(*key, std::move(*block));
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

namespace {

// The change of a parsed block with the greatest lamport at or below `l`.
std::optional<std::size_t> search_by_lamport(const ChangesBlock& b, Lamport l) {
  const auto& changes = *b.parsed_changes();
  auto it = std::upper_bound(changes.begin(), changes.end(), l,
                             [](Lamport x, const Change& c) { return x < c.lamport; });
  if (it == changes.begin()) return std::nullopt;
  return static_cast<std::size_t>(it - changes.begin()) - 1;
}

}  // namespace

std::optional<BlockChangeRef> ChangeStore::get_change_by_lamport_lte(IdLp idlp) const {
  const PeerID p = idlp.peer;
  const Lamport l = idlp.lamport;
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  auto& map = inner->mem_parsed_kv;
  // Memory candidate: P's block with the greatest key whose lamports start
  // at or below l; hi is the first counter of the block after it.
  Counter hi = kMaxCounter;
  std::optional<ID> mem_key;
  for (auto it = map.lower_bound(ID(p, kMaxCounter)); it != map.begin();) {
    --it;
    if (it->first.peer != p) break;
    if (it->second->lamport_range.first <= l) {
      mem_key = it->first;
      break;
    }
    hi = it->first.counter;
  }
  // Stored candidate: only one that starts after the memory candidate can
  // be closer; the scan stops at the first block starting at or below l.
  std::optional<kv_store::KvEntry> stored;
  std::optional<ID> stored_key;
  {
    const auto lo_key = key_of(ID(p, mem_key ? mem_key->counter : 0));
    const auto hi_key = key_of(ID(p, hi));
    auto scan = (*kv)->scan(kv_store::Bound::included(lo_key),
                            hi == kMaxCounter ? kv_store::Bound::included(hi_key) : kv_store::Bound::excluded(hi_key));
    if (scan) {
      while (true) {
        auto e = (*scan)->next_back();
        if (!e || !*e) break;
        if ((*e)->key.size() != 12) continue;
        const auto key = ID::try_from_bytes((*e)->key.bytes());
        if (!key) continue;
        if (mem_key && key->counter <= mem_key->counter) break;
        auto range = block_encode::decode_block_range((*e)->value.bytes());
        if (!range) {
          warn("failed to decode external change block range", *key, range.error());
          parse_failures_->record(*key, range.error());
          continue;
        }
        if (range->lamport_start <= l) {
          stored = **e;
          stored_key = *key;
          break;
        }
      }
    }
  }
  SharedChangesBlock chosen;
  ID chosen_key;
  if (stored) {
    auto block = stored_block_from_bytes(*stored_key, stored->value, *external_vv_->lock(), inner->start_vv);
    if (!block) {
      warn("failed to decode external change block", *stored_key, block.error());
      parse_failures_->record(*stored_key, block.error());
      return std::nullopt;
    }
    SharedChangesBlock b = std::move(*block);
    auto ok = ChangesBlock::ensure_changes(b, arena_);
    if (!ok) {
      warn("failed to parse external change block", *stored_key, ok.error());
      parse_failures_->record(*stored_key, ok.error());
      return std::nullopt;
    }
    map.insert_or_assign(*stored_key, b);
    chosen = b;
    chosen_key = *stored_key;
  } else if (mem_key) {
    auto& b = map.at(*mem_key);
    auto ok = ChangesBlock::ensure_changes(b, arena_);
    if (!ok) {
      warn("failed to parse change block", *mem_key, ok.error());
      parse_failures_->record(*mem_key, ok.error());
      return std::nullopt;
    }
    chosen = b;
    chosen_key = *mem_key;
  } else {
    return std::nullopt;
  }
  auto idx = search_by_lamport(*chosen, l);
  if (!idx) return std::nullopt;
  return BlockChangeRef(chosen, *idx);
}

arena::CreatorResolver ChangeStore::creator_resolver() const {
  std::weak_ptr<InnerLock> weak_inner = inner_;
  std::weak_ptr<sync::Mutex<std::unique_ptr<kv_store::KvStore>>> weak_kv = external_kv_;
  std::weak_ptr<sync::Mutex<VersionVector>> weak_vv = external_vv_;
  auto failures = parse_failures_;
  return [weak_inner, weak_kv, weak_vv, failures](const SharedArena& arena, ID id) -> arena::CreatorOp {
    auto inner = weak_inner.lock();
    auto kv = weak_kv.lock();
    auto vv = weak_vv.lock();
    if (!inner || !kv || !vv) return arena::CreatorOp::Missing;
    auto r = load_parsed_block(*inner, *kv, *vv, arena, id);
    if (!r) {
      base::log::emit(base::log::Level::Error, kLogTarget,
                      "cannot parse change block; the document's history is corrupt",
                      {{"key", r.error().first.to_string()}, {"id", id.to_string()},
                       {"error", r.error().second.to_string()}});
      failures->record(r.error().first, r.error().second);
      return arena::CreatorOp::LoadFailed;
    }
    return *r ? arena::CreatorOp::Loaded : arena::CreatorOp::Missing;
  };
}

// ---- Import and lazy loading ----

base::Result<ImportAllResult, MavoError> ChangeStore::import_all(const base::BytesSlice& bytes) {
  {
    auto kv = external_kv_->lock();
    // Entries, not bytes: a store holding only an empty history's "vv" and
    // "fr" may take an import.
    auto entries = (*kv)->len();
    if (!entries) return base::Err(entries.error());
    if (*entries >= 3) base::panic("kv store should be empty when using decode_all");
    inner_->lock()->stored_blocks_in_memory = false;
    auto ok = (*kv)->import_all(bytes);
    if (!ok) return base::Err(MavoError::DecodeError(ok.error()));
  }
  {
    auto names = root_history_names_->state.lock();
    *names = RootHistoryNamesState{};
    root_history_names_->mirror(*names);
  }
  auto read = [&](std::string_view key) {
    auto kv = external_kv_->lock();
    return kv_get(**kv, key);
  };
  auto vv_bytes = read("vv");
  auto vv = VersionVector::decode(vv_bytes ? vv_bytes->bytes() : std::span<const std::uint8_t>());
  if (!vv) return base::Err(MavoError::DecodeDataCorruptionError());
  VersionVector start_vv;
  if (auto sv = read("sv"); sv && !sv->empty()) {
    auto d = VersionVector::decode(sv->bytes());
    if (!d) return base::Err(MavoError::DecodeDataCorruptionError());
    start_vv = std::move(*d);
  }
  // The greatest lamport any stored change reaches: the heads must reach it
  // too, or a local edit would open below its own peer's last change.
  Lamport stored_lamport_end = 0;
  // Each peer's last block, whose header gives its heads' lamports without
  // decoding the block's changes: a page opened to be read never needs them.
  std::vector<std::pair<PeerID, SharedChangesBlock>> last_blocks;
  // Every peer of the version must end exactly where its last stored block
  // ends, a block that is that peer's own; a promise no block keeps would
  // stop later insertions. A peer whose history lies wholly before a
  // shallow start has no block.
  {
    const ImVersionVector start = ImVersionVector::from_vv(start_vv);
    auto kv = external_kv_->lock();
    for (const auto& [peer, end] : *vv) {
      // A negative end would skip the check below and leave the version
      // behind the stored blocks.
      if (end < 0) return base::Err(MavoError::DecodeDataCorruptionError());
      if (end == 0 || end <= start_vv.clamped(peer)) continue;
      auto entry = last_block_entry_at_or_before(**kv, ID(peer, kMaxCounter));
      if (!entry || !*entry) return base::Err(MavoError::DecodeDataCorruptionError());
      auto key = ID::try_from_bytes((*entry)->key.bytes());
      if (!key || key->peer != peer) return base::Err(MavoError::DecodeDataCorruptionError());
      auto block = stored_block_from_bytes(*key, (*entry)->value, *vv, start);
      if (!block || (*block)->counter_range.second != end) {
        if (!block) {
          warn("failed to decode external change block", *key, block.error());
          parse_failures_->record(*key, block.error());
        }
        return base::Err(MavoError::DecodeDataCorruptionError());
      }
      stored_lamport_end = std::max(stored_lamport_end, (*block)->lamport_range.second);
      last_blocks.emplace_back(peer, std::move(*block));
    }
  }
  {
    auto inner = inner_->lock();
    inner->may_have_unparsed_bodies = !vv->is_empty();
  }
  {
    auto ev = external_vv_->lock();
    *ev = *vv;
  }
  auto fr_bytes = read("fr");
  if (!fr_bytes || fr_bytes->empty()) return base::Err(MavoError::DecodeDataCorruptionError());
  auto fr = Frontiers::decode(fr_bytes->bytes());
  if (!fr) return base::Err(MavoError::DecodeDataCorruptionError());
  Frontiers start_fr;
  if (auto sf = read("sf"); sf && !sf->empty()) {
    auto d = Frontiers::decode(sf->bytes());
    if (!d) return base::Err(MavoError::DecodeDataCorruptionError());
    start_fr = std::move(*d);
  }
  // Every change lies below some head, so the heads' next lamport is past
  // every stored one; damaged heads that fall short (none at all, an older
  // id, a peer left out) would make the next local change step back.
  Lamport heads_lamport_end = 0;
  // The lamport after a head: from its block's header when the head lies in
  // a peer's last block (the usual case), else from the decoded change.
  const auto head_lamport_end = [&](ID id) -> std::optional<Lamport> {
    for (const auto& [peer, block] : last_blocks) {
      if (peer != id.peer || id.counter < block->counter_range.first || id.counter >= block->counter_range.second) {
        continue;
      }
      const auto header = block->content.bytes ? block->content.bytes->header() : nullptr;
      if (!header || header->change_count == 0 || header->counters.size() != header->change_count + 1 ||
          header->lamports.size() != header->change_count) {
        break;
      }
      const auto first = header->counters.begin();
      const auto last = first + static_cast<std::ptrdiff_t>(header->change_count);
      auto at = std::upper_bound(first, last, id.counter);
      if (at == first) break;
      const std::size_t i = static_cast<std::size_t>(at - first) - 1;
      return header->lamports[i] + static_cast<Lamport>(id.counter - header->counters[i]) + 1;
    }
    auto change = get_change(id);
    if (!change) return std::nullopt;
    return (*change)->lamport + static_cast<Lamport>(id.counter - (*change)->id.counter) + 1;
  };
  for (const ID id : *fr) {
    // A head the version does not cover is one the graph cannot find.
    if (id.counter < 0 || id.counter >= vv->clamped(id.peer)) {
      return base::Err(MavoError::DecodeDataCorruptionError());
    }
    const std::optional<Lamport> next = head_lamport_end(id);
    if (!next) return base::Err(MavoError::DecodeDataCorruptionError());
    heads_lamport_end = std::max(heads_lamport_end, *next);
  }
  if (heads_lamport_end < stored_lamport_end) return base::Err(MavoError::DecodeDataCorruptionError());
  ImportAllResult result;
  if (!start_vv.is_empty()) {
    auto inner = inner_->lock();
    inner->start_frontiers = start_fr;
    inner->start_vv = ImVersionVector::from_vv(start_vv);
    result.start = std::make_pair(start_vv, start_fr);
  }
  result.vv = std::move(*vv);
  result.frontiers = std::move(*fr);
  return result;
}

base::Result<void, MavoError> ChangeStore::load_blocks_in_range(IdBound start, IdBound end, bool strict) const {
  auto to_bound = [](const IdBound& b) {
    const auto k = key_of(b.id);
    switch (b.kind) {
      case IdBound::Kind::Included: return kv_store::Bound::included(k);
      case IdBound::Kind::Excluded: return kv_store::Bound::excluded(k);
      case IdBound::Kind::Unbounded: break;
    }
    return kv_store::Bound::unbounded();
  };
  std::optional<ID> start_id;
  if (start.kind == IdBound::Kind::Included) start_id = start.id;
  if (start.kind == IdBound::Kind::Excluded) {
    start_id = ID(start.id.peer, start.id.counter == kMaxCounter ? kMaxCounter : start.id.counter + 1);
  }
  // Lazy loading after a snapshot import; an in-memory history skips the scan.
  if (inner_->lock()->stored_blocks_in_memory) BASE_RETURN_OK(base::Result<void, MavoError>);
  const bool whole = start.kind == IdBound::Kind::Unbounded && end.kind == IdBound::Kind::Unbounded;
  bool failed = false;
  bool start_missing = start_id.has_value();
  {
    auto kv = external_kv_->lock();
    auto inner = inner_->lock();
    const auto lo = to_bound(start);
    const auto hi = to_bound(end);
    if (mavo_kv_store::range_can_hold_keys(lo, hi)) {
      BASE_TRY_VOID(for_each_stored_block(
          **kv, lo, hi, [&](ID key, const kv_store::KvEntry& e) -> base::Result<bool, MavoError> {
            if (start_id && key == *start_id) start_missing = false;
            if (inner->mem_parsed_kv.count(key)) return true;
            auto block = stored_block_from_bytes(key, e.value, *external_vv_->lock(), inner->start_vv);
            if (block) {
              inner->mem_parsed_kv.emplace(key, std::move(*block));
              return true;
            }
            warn("failed to decode external change block", key, block.error());
            parse_failures_->record(key, block.error());
            failed = true;
            if (strict) return base::Err(*parse_failures_->corrupt_block_error());
            return true;
          }));
    }
    if (whole && !failed) inner->stored_blocks_in_memory = true;
  }
  if (start_missing) {
    auto r = try_ensure_id_lte(*start_id);
    if (!r && strict) return r;
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

base::Result<std::vector<BlockTriple>, MavoError> ChangeStore::iter_blocks_inner(IdSpan span, bool strict) const {
  boost::container::small_vector<BlockTriple, 2> found;
  BASE_TRY_VOID(iter_blocks_into(span, strict, found));
  return std::vector<BlockTriple>(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

base::Result<void, MavoError> ChangeStore::iter_blocks_into(IdSpan span, bool strict,
                                                            boost::container::small_vector_base<BlockTriple>& out,
                                                            Counter* peer_start) const {
  out.clear();
  const PeerID p = span.peer;
  const Counter s = span.counter.start;
  const Counter e = span.counter.end;
  if (s == e) {
    if (peer_start) *peer_start = inner_->lock()->start_vv.clamped(p);
    BASE_RETURN_OK(base::Result<void, MavoError>);
  }
  if (s > e) base::panic("assertion failed: id_span.counter.start < id_span.counter.end");
  // An in-memory history has nothing to load: keep the lock its check takes.
  InnerLock::Hold inner = inner_->lock();
  if (!inner->stored_blocks_in_memory) {
    // Released for the load, which takes it itself.
    { const InnerLock::Hold released = std::move(inner); }
    auto loaded = load_blocks_in_range(IdBound::included(ID(p, s)), IdBound::excluded(ID(p, e)), strict);
    if (!loaded && strict) return base::Err(loaded.error());
    inner = inner_->lock();
  }
  // A history with no start, the usual one, needs no look-up.
  if (peer_start) *peer_start = inner->start_vv.is_empty() ? 0 : inner->start_vv.clamped(p);
  auto& map = inner->mem_parsed_kv;
  // One descent: the block at or before the start, if it is the peer's, is
  // where the scan begins; otherwise the next key is, the first past it.
  auto start = map.upper_bound(ID(p, s));
  if (start != map.begin()) {
    const auto before = std::prev(start);
    if (before->first.peer == p) start = before;
  }
  for (auto it = start; it != map.end() && it->first < ID(p, e); ++it) {
    SharedChangesBlock& b = it->second;
    if (b->counter_range.second < s) continue;
    // A block already parsed, the usual one, needs no call.
    if (!b->content.has_changes()) {
      auto ok = ChangesBlock::ensure_changes(b, arena_);
      if (!ok) {
        warn("failed to parse change block", it->first, ok.error());
        parse_failures_->record(it->first, ok.error());
        if (strict) return base::Err(*parse_failures_->corrupt_block_error());
        continue;
      }
    }
    const auto& changes = *b->parsed_changes();
    std::size_t start_idx = 0;
    std::size_t end_idx = changes.size();
    if (!(b->counter_range.first >= s && b->counter_range.second <= e) && !changes.empty()) {
      // The counters are sorted: a span that starts in the last change or
      // before the first, or ends past the last one's start (an export of
      // a peer's tail), has its bound without a search.
      std::size_t at;
      if (changes.back().id.counter <= s) {
        at = changes.size();
      } else if (changes.front().id.counter > s) {
        at = 0;
      } else {
        at = static_cast<std::size_t>(
            std::upper_bound(changes.begin(), changes.end(), s,
                             [](Counter x, const Change& c) { return x < c.id.counter; }) -
            changes.begin());
      }
      if (at == 0) {
        start_idx = 0;
      } else {
        start_idx = at - 1;
        if (changes[start_idx].ctr_end() <= s) ++start_idx;
      }
      if (changes.back().id.counter >= e) {
        end_idx = static_cast<std::size_t>(
            std::lower_bound(changes.begin(), changes.end(), e,
                             [](const Change& c, Counter x) { return c.id.counter < x; }) -
            changes.begin());
      }
    }
    if (start_idx < end_idx) out.push_back({b, start_idx, end_idx});
  }
  inner.unlock();
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

std::vector<BlockChangeRef> ChangeStore::iter_changes(IdSpan span) const {
  auto r = try_iter_changes(span);
  return r ? std::move(*r) : std::vector<BlockChangeRef>();
}

base::Result<std::vector<BlockChangeRef>, MavoError> ChangeStore::try_iter_changes(IdSpan span) const {
  auto triples = iter_blocks_inner(span, false);
  if (!triples) return base::Err(triples.error());
  std::vector<BlockChangeRef> out;
  for (const auto& t : *triples) {
    for (std::size_t i = t.start; i < t.end; ++i) out.emplace_back(t.block, i);
  }
  return out;
}

std::optional<std::vector<AppDagNode>> ChangeStore::get_dag_nodes_that_contains(ID id) const {
  (void)load_blocks_in_range(IdBound::included(id), IdBound::included(id), false);
  SharedChangesBlock b;
  {
    auto inner = inner_->lock();
    auto it = last_at_or_before(inner->mem_parsed_kv, id);
    if (it == inner->mem_parsed_kv.end() || !it->second->contains_id(id)) return std::nullopt;
    b = it->second;
  }
  return b->content.iter_dag_nodes();
}

std::optional<std::vector<AppDagNode>> ChangeStore::get_last_dag_nodes_for_peer(PeerID peer) const {
  (void)try_ensure_id_lte(ID(peer, kMaxCounter));
  SharedChangesBlock b;
  {
    auto inner = inner_->lock();
    auto it = last_at_or_before(inner->mem_parsed_kv, ID(peer, kMaxCounter));
    if (it == inner->mem_parsed_kv.end() || it->second->peer != peer) return std::nullopt;
    b = it->second;
  }
  return b->content.iter_dag_nodes();
}

bool ChangeStore::contains_encoded_block(ID key, std::span<const std::uint8_t> bytes) const {
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  auto it = inner->mem_parsed_kv.find(key);
  if (it != inner->mem_parsed_kv.end()) {
    const auto& c = it->second->content;
    if (c.tag == ChangesBlockContent::Tag::Changes) return false;
    const auto stored = c.bytes->bytes().bytes();
    return stored.size() == bytes.size() && std::equal(stored.begin(), stored.end(), bytes.begin());
  }
  const auto k = key_of(key);
  auto v = (*kv)->get(k);
  if (!v || !*v) return false;
  const auto stored = (*v)->bytes();
  return stored.size() == bytes.size() && std::equal(stored.begin(), stored.end(), bytes.begin());
}

bool ChangeStore::may_have_unparsed_bodies() const { return inner_->lock()->may_have_unparsed_bodies; }

std::size_t ChangeStore::change_num() const {
  (void)load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded(), false);
  auto inner = inner_->lock();
  std::size_t n = 0;
  for (const auto& [k, b] : inner->mem_parsed_kv) n += b->len_changes();
  return n;
}

base::Result<ChangeList, MavoError> ChangeStore::decode_update_block(std::span<const std::uint8_t> bytes,
                                                                     const VersionVector& vv,
                                                                     std::shared_ptr<base::BytesChunk>& kept_text) const {
  // Every return below gives `out`, and every one in the reading gives what
  // it makes: the list is built where the caller takes it, never moved.
  auto out = [&]() -> base::Result<ChangeList, MavoError> {
    // The record is read once, for its header and then for its changes.
    auto record = block_encode::read_encoded_block(bytes);
    if (!record) return base::Err(record.error());
    // The block is dropped once read: its header needs no sharing.
    auto h = block_encode::decode_reused_header(*record);
    if (!h) return base::Err(h.error());
    const auto& header = **h;
    const Counter end = header.counters.empty() ? 0 : header.counters.back();
    if (end <= vv.clamped(header.peer) &&
        contains_encoded_block(ID(header.peer, header.counter_start), bytes)) {
      return ChangeList();
    }
    return block_encode::decode_block_reused(*record, bytes.size(), arena_, header, &kept_text);
  }();
  // Text inserts and deletes, what updates mostly carry, place no child:
  // a block of only those needs no linking call. A plain walk: the usual
  // block has one change of one op, short of any_of's unrolled steps.
  const auto places_children = [](const ChangeList& changes) {
    for (const Change& c : changes) {
      for (const op::Op& o : c.ops) {
        if (parent::may_place_children(o)) return true;
      }
    }
    return false;
  };
  if (out && places_children(*out)) {
    auto linked = link_parents(arena_, *out);
    if (!linked) out = base::Err(std::move(linked).error());
  }
  return out;
}

// ---- Export ----

void ChangeStore::flush_and_compact(const VersionVector& vv, const Frontiers& frontiers) {
  auto kv = external_kv_->lock();
  auto inner = inner_->lock();
  auto evv = external_vv_->lock();
  for (auto& [id, block] : inner->mem_parsed_kv) {
    if (block->flushed) continue;
    const auto key = key_of(id);
    const Counter c = evv->clamped(block->peer);
    if (c >= block->counter_range.second) {
      base::panic(fmt::format("Peer={} Block Counter Range=({}, {}), counter_start={}", block->peer,
                              block->counter_range.first, block->counter_range.second, c));
    }
    if (c > block->counter_range.first) {
      auto has = (*kv)->contains_key(key);
      if (!has || !*has) base::panic("assertion failed: store.get(&id_bytes).is_some()");
    }
    evv->insert(block->peer, block->counter_range.second);
    auto bytes = ChangesBlock::to_bytes(block, arena_);
    (*kv)->set(key, bytes.bytes());
    ChangesBlock::make_mut(block).flushed = true;
  }
  if (inner->start_vv.is_empty() && !(*evv == vv)) {
    base::panic("assertion `left == right` failed: the stored version differs from the op log's");
  }
  kv_set(**kv, "vv", vv.encode());
  kv_set(**kv, "fr", frontiers.encode());
}

base::BytesSlice ChangeStore::encode_all(const VersionVector& vv, const Frontiers& frontiers) {
  flush_and_compact(vv, frontiers);
  auto kv = external_kv_->lock();
  auto bytes = (*kv)->export_all();
  if (!bytes) base::panic("export of the memory store failed: " + bytes.error().to_string());
  return *bytes;
}

namespace {

// Atoms [from, to) of a stored change of `len` atoms.
struct Piece {
  const Change* change;
  std::size_t from;
  std::size_t to;
  std::size_t len;
};

// What an export takes of one peer: its pieces in counter order, and the
// blocks that hold them, kept so that the pieces stay valid.
struct PeerPieces {
  // Not value-initialized: an emplace would zero the inline storage first.
  PeerPieces() {}  // NOLINT(modernize-use-equals-default)
  PeerID peer = 0;
  boost::container::small_vector<BlockTriple, 2> blocks;
  boost::container::small_vector<Piece, 4> pieces;
};

// Collects the part of each change that lies in [from, to) of its peer. The
// pieces must be the peer's own and follow one another; with `whole` they
// must also cover the range from where the stored history begins up to
// `to`. Stored blocks that say otherwise are damaged, and exporting them
// would break the invariants of the blocks written from them.
base::Result<void, MavoError> collect_range(const ChangeStore& src, PeerPieces& out, PeerID peer, Counter s,
                                            Counter e, Counter from, Counter to, bool require_ops, bool whole) {
  out.peer = peer;
  Counter stored_from = 0;
  BASE_TRY_VOID(src.iter_blocks_into(IdSpan(peer, s, e), true, out.blocks, &stored_from));
  const std::int64_t begin = std::max<std::int64_t>({s, from, static_cast<std::int64_t>(stored_from)});
  std::optional<std::int64_t> next;
  for (const auto& t : out.blocks) {
    for (std::size_t i = t.start; i < t.end; ++i) {
      const Change& c = (*t.block->parsed_changes())[i];
      if (c.id.peer != peer) return base::Err(MavoError::DecodeDataCorruptionError());
      const std::int64_t len = static_cast<std::int64_t>(c.atom_len());
      const std::int64_t a = std::clamp<std::int64_t>(static_cast<std::int64_t>(from) - c.id.counter, 0, len);
      const std::int64_t b = std::clamp<std::int64_t>(static_cast<std::int64_t>(to) - c.id.counter, 0, len);
      if (a == b) {
        if (require_ops) return base::Err(MavoError::DecodeDataCorruptionError());
        continue;
      }
      const std::int64_t piece_start = c.id.counter + a;
      if (next ? piece_start != *next : whole && piece_start > begin) {
        return base::Err(MavoError::DecodeDataCorruptionError());
      }
      next = c.id.counter + b;
      out.pieces.push_back(
          {&c, static_cast<std::size_t>(a), static_cast<std::size_t>(b), static_cast<std::size_t>(len)});
    }
  }
  // The pieces hold the peer's history up to `to`, or the stored version
  // promised more than the blocks hold.
  if (whole && begin < to && next != static_cast<std::int64_t>(to)) {
    return base::Err(MavoError::DecodeDataCorruptionError());
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

// Writes one peer's pieces as length-prefixed blocks, grouped exactly as a
// fresh store's insertion (`insert_change_inner`, not local, not split)
// would group them: a piece joins the change before it where that change
// can take it, or the block while it stays within its size bound, or
// starts a block. Pieces that are whole changes are encoded in place, and
// so is a block that is one tail piece.
// A piece's slice, converted where it is stored: an emplace builds the
// change in place from it, without moving a temporary in.
struct SliceOf {
  const Piece& p;
  operator Change() const { return p.change->slice(p.from, p.to); }
};

class UpdateBlockWriter {
 public:
  UpdateBlockWriter(const SharedArena& arena, std::vector<std::uint8_t>& out) : arena_(arena), out_(out) {}

  void write_peer(std::span<const Piece> pieces) {
    for (const Piece& p : pieces) add(p);
    flush();
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // A change of the pending block: a stored change, or one of `owned_`.
  struct Slot {
    const Change* stored;
    std::size_t owned;
  };

  const Change& at(const Slot& s) const { return s.owned == kNone ? *s.stored : owned_[s.owned]; }

  void add(const Piece& p) {
    const Change& c = *p.change;
    // A block's first piece always starts it. A tail (an update since a
    // commit is usually one) is sliced only once a second piece needs it.
    if (slots_.empty()) {
      if (p.to == p.len) {
        slots_.push_back({&c, kNone});
        tail_ = p;
      } else {
        owned_.emplace_back(SliceOf{p});
        slots_.push_back({nullptr, owned_.size() - 1});
      }
      // Sized once a second piece needs it: an update is usually one piece.
      estimated_ = kNone;
      return;
    }
    if (tail_.from != 0) {
      owned_.emplace_back(SliceOf{tail_});
      slots_.front() = {nullptr, owned_.size() - 1};
      tail_.from = 0;
    }
    const bool whole = p.from == 0 && p.to == p.len;
    if (estimated_ == kNone) estimated_ = estimate_change_size(at(slots_.front()));
    std::optional<Change> sliced;
    if (!whole) sliced.emplace(SliceOf{p});
    const Change& piece = sliced ? *sliced : c;
    const std::size_t estimate = estimate_change_size(piece);
    const Change& last = at(slots_.back());
    const std::size_t new_size = estimated_ + estimate;
    const bool mergeable =
        builder_can_merge(last, piece) &&
        (new_size <= MAX_BLOCK_SIZE ||
         (piece.ops.size() == 1 && !last.ops.empty() && last.ops.back().can_merge(piece.ops[0])));
    if (mergeable) {
      Change& into = owned_last();
      for (const op::Op& o : piece.ops) {
        const std::size_t e = o.estimate_storage_size();
        const std::size_t before = into.ops.size();
        into.push_op(o);
        if (into.ops.size() != before) estimated_ += e;
      }
      return;
    }
    if (new_size <= MAX_BLOCK_SIZE) {
      push(c, sliced);
      estimated_ += estimate;
      return;
    }
    flush();
    push(c, sliced);
    estimated_ = estimate;
  }

  void push(const Change& stored, std::optional<Change>& sliced) {
    if (!sliced) {
      slots_.push_back({&stored, kNone});
      return;
    }
    owned_.push_back(std::move(*sliced));
    slots_.push_back({nullptr, owned_.size() - 1});
  }

  // The pending block's last change, copied out of the store first when the
  // block takes it from there.
  Change& owned_last() {
    Slot& s = slots_.back();
    if (s.owned == kNone) {
      owned_.push_back(*s.stored);
      s = {nullptr, owned_.size() - 1};
    }
    return owned_[s.owned];
  }

  void flush() {
    if (slots_.empty()) return;
    if (tail_.from != 0) {
      block_encode::encode_update_block(ChangeSeq::tail(*tail_.change, tail_.from), arena_, out_);
    } else {
      refs_.clear();
      for (const Slot& s : slots_) refs_.push_back(&at(s));
      block_encode::encode_update_block(ChangeSeq(std::span<const Change* const>(refs_.data(), refs_.size())),
                                        arena_, out_);
    }
    slots_.clear();
    owned_.clear();
    estimated_ = 0;
    tail_.from = 0;
  }

  const SharedArena& arena_;
  std::vector<std::uint8_t>& out_;
  boost::container::small_vector<Slot, 4> slots_;
  boost::container::small_vector<Change, 1> owned_;
  boost::container::small_vector<const Change*, 4> refs_;
  std::size_t estimated_ = 0;
  // The block's one piece while it is a tail of the first slot's stored
  // change; from 0 otherwise.
  Piece tail_{nullptr, 0, 0, 0};
};

// Writes the peers' pieces in peer order. One piece that runs to its
// change's end, an update since a commit, is a block of its own: no
// grouping to decide.
void write_peers(const SharedArena& arena, std::span<const PeerPieces> peers, std::vector<std::uint8_t>& out) {
  if (peers.size() == 1 && peers.front().pieces.size() == 1 &&
      peers.front().pieces.front().to == peers.front().pieces.front().len) {
    const Piece& p = peers.front().pieces.front();
    const ChangeSeq block =
        p.from == 0 ? ChangeSeq(std::span<const Change>(p.change, 1)) : ChangeSeq::tail(*p.change, p.from);
    block_encode::encode_update_block(block, arena, out);
    return;
  }
  UpdateBlockWriter writer(arena, out);
  for (const PeerPieces& p : peers) writer.write_peer({p.pieces.data(), p.pieces.size()});
}

// A failed lookup's error: the store's corrupt-block error where it has one.
// Asked only on failure, which an export rarely meets.
base::Unexpected<MavoError> as_store_error(const ChangeStore& store, MavoError e) {
  if (auto c = store.corrupt_block_error()) return base::Err(*c);
  return base::Err(std::move(e));
}

}  // namespace

base::Result<base::BytesSlice, MavoError> ChangeStore::export_from(const VersionVector& start_vv,
                                                                    const Frontiers& start_frontiers,
                                                                    const VersionVector& latest_vv,
                                                                    const Frontiers& latest_frontiers) const {
  base::log::emit(base::log::Level::Debug, kLogTarget, "export_from",
                  {{"start_vv", fmt::format("{}", start_vv.len())},
                   {"start_frontiers", start_frontiers.debug_string()},
                   {"latest_vv", fmt::format("{}", latest_vv.len())},
                   {"latest_frontiers", latest_frontiers.debug_string()}});
  ChangeStore tmp = new_mem(arena_, merge_interval_);
  for (const auto& [peer, e] : latest_vv) {
    const Counter s = std::max<Counter>(start_vv.clamped(peer), 0);
    if (s >= e) continue;
    PeerPieces taken;
    auto ok = collect_range(*this, taken, peer, s, e, start_vv.clamped(peer), e, false, true);
    if (!ok) return as_store_error(*this, std::move(ok).error());
    for (const Piece& p : taken.pieces) {
      tmp.insert_change_inner(p.change->slice(p.from, p.to), false, false, nullptr);
    }
  }
  {
    auto kv = tmp.external_kv_->lock();
    kv_set(**kv, "sv", start_vv.encode());
    kv_set(**kv, "sf", start_frontiers.encode());
    auto inner = tmp.inner_->lock();
    inner->start_frontiers = start_frontiers;
    inner->start_vv = ImVersionVector::from_vv(start_vv);
    // The flush stops on a version its blocks do not make up; here that
    // can only come from damaged blocks, so it is an error.
    if (start_vv.is_empty()) {
      VersionVector copied;
      for (const auto& [id, block] : inner->mem_parsed_kv) {
        if (copied.clamped(block->peer) < block->counter_range.second) {
          copied.insert(block->peer, block->counter_range.second);
        }
      }
      if (!(copied == latest_vv)) {
        return base::Err(corrupt_block_error().value_or(MavoError::DecodeDataCorruptionError()));
      }
    }
  }
  tmp.flush_and_compact(latest_vv, latest_frontiers);
  auto kv = tmp.external_kv_->lock();
  auto bytes = (*kv)->export_all();
  if (!bytes) return base::Err(bytes.error());
  return *bytes;
}

base::Result<void, MavoError> ChangeStore::export_blocks_from(const VersionVector& start_vv,
                                                              const ImVersionVector& shallow_start,
                                                              const VersionVector& latest_vv,
                                                              std::vector<std::uint8_t>& out) const {
  // Looked up in the version vector's order, as before: which damaged block
  // is met first decides the error. Written in key order. An update since
  // a commit usually holds one peer.
  boost::container::small_vector<PeerPieces, 1> peers;
  for (const auto& [peer, e] : latest_vv) {
    const Counter from = start_vv.clamped(peer);
    Counter s = std::max<Counter>(from, 0);
    if (s >= e) continue;
    s = std::max(s, shallow_start.clamped(peer));
    if (s >= e) continue;
    peers.emplace_back();
    auto ok = collect_range(*this, peers.back(), peer, s, e, from, e, true, true);
    if (!ok) return as_store_error(*this, std::move(ok).error());
  }
  if (peers.size() > 1) {
    std::sort(peers.begin(), peers.end(),
              [](const PeerPieces& a, const PeerPieces& b) { return a.peer < b.peer; });
  }
  write_peers(arena_, {peers.data(), peers.size()}, out);
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

base::Result<void, MavoError> ChangeStore::export_blocks_in_range(const std::vector<IdSpan>& spans,
                                                                  std::vector<std::uint8_t>& out) const {
  using Range = std::pair<Counter, Counter>;
  using Batch = std::vector<std::pair<PeerID, Range>>;
  auto kept = [](const IdSpan& sp) -> std::optional<Range> {
    std::int64_t s = sp.counter.start;
    std::int64_t e = sp.counter.end;
    if (e < s) {
      const std::int64_t ns = e + 1;
      e = s + 1;
      s = ns;
    }
    if (s < 0) s = 0;
    if (s >= e) return std::nullopt;
    if (e < 0) e = 0;
    return Range(static_cast<Counter>(s), static_cast<Counter>(std::min<std::int64_t>(e, kMaxCounter)));
  };
  auto collect = [&](PeerPieces& into, PeerID peer, const Range& range) -> base::Result<void, MavoError> {
    auto ok = collect_range(*this, into, peer, range.first, range.second, range.first, range.second, false, false);
    if (!ok) return as_store_error(*this, std::move(ok).error());
    return {};
  };
  // A commit's own span, the common case, is its only batch: one peer's
  // pieces, held where they are collected.
  if (spans.size() == 1) {
    const auto range = kept(spans.front());
    if (!range) return {};
    PeerPieces one;
    BASE_TRY_VOID(collect(one, spans.front().peer, *range));
    write_peers(arena_, {&one, 1}, out);
    return {};
  }
  // A batch holds one range per peer, in ascending peer order; it is
  // written only once all of its lookups succeeded.
  boost::container::small_vector<PeerPieces, 1> peers;
  auto write_batch = [&](std::span<const std::pair<PeerID, Range>> batch) -> base::Result<void, MavoError> {
    peers.clear();
    for (const auto& [peer, range] : batch) {
      peers.emplace_back();
      BASE_TRY_VOID(collect(peers.back(), peer, range));
    }
    write_peers(arena_, {peers.data(), peers.size()}, out);
    return {};
  };
  std::map<PeerID, std::vector<Range>> by_peer;
  for (const IdSpan& sp : spans) {
    if (const auto range = kept(sp)) by_peer[sp.peer].push_back(*range);
  }
  std::vector<Batch> batches;
  for (auto& [peer, pairs] : by_peer) {
    std::sort(pairs.begin(), pairs.end());
    std::vector<Range> merged;
    for (const auto& p : pairs) {
      if (!merged.empty() && p.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, p.second);
      } else {
        merged.push_back(p);
      }
    }
    for (std::size_t k = 0; k < merged.size(); ++k) {
      if (batches.size() <= k) batches.emplace_back();
      batches[k].emplace_back(peer, merged[k]);
    }
  }
  for (const Batch& batch : batches) {
    if (auto ok = write_batch(batch); !ok) return ok;
  }
  return {};
}

void encode_blocks_in_store(ChangeStore store, const SharedArena& arena, std::vector<std::uint8_t>& out) {
  auto inner = store.inner().lock();
  for (auto& [id, block] : inner->mem_parsed_kv) {
    auto bytes = ChangesBlock::to_bytes(block, arena);
    base::write_uleb128(out, bytes.bytes().size());
    const auto b = bytes.bytes().bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
}

// ---- Rollback and scans ----

void ChangeStore::rollback_changes_in(const SharedArena& arena, ChangeStoreInner& inner,
                                      ChangeStoreRollback rollback) {
  std::set<PeerID> touched;
  auto& map = inner.mem_parsed_kv;
  // A flushed block taken out of memory is still stored.
  inner.stored_blocks_in_memory = false;
  for (auto it = map.begin(); it != map.end();) {
    const Counter keep = rollback.vv_before ? rollback.vv_before->clamped(it->first.peer) : 0;
    if (it->first.counter >= keep) {
      touched.insert(it->first.peer);
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, shape] : rollback.touched_blocks) {
    touched.insert(key.peer);
    if (!shape) {
      map.erase(key);
      continue;
    }
    auto it = map.find(key);
    if (it == map.end()) base::panic("a block appended to during the scope stays cached");
    ChangesBlock& b = ChangesBlock::make_mut(it->second);
    auto list = b.content.changes_mut(arena);
    if (!list) base::panic("an unflushed block always holds parsed changes");
    ChangeList& changes = **list;
    if (changes.size() >= shape->changes_len) changes.resize(shape->changes_len);
    if (shape->last_change) {
      BASE_ASSERT(!changes.empty(), "the recorded block shape's last change is gone");
      Change& last = changes.back();
      BASE_ASSERT(last.ops.size() >= shape->last_change->last_change_ops_len,
                  "the recorded block shape's last ops are gone");
      last.ops.resize(shape->last_change->last_change_ops_len);
      if (shape->last_change->last_op) {
        BASE_ASSERT(!last.ops.empty(), "the recorded block shape's last op is gone");
        last.ops.back() = *shape->last_change->last_op;
      }
    }
    b.counter_range.second = shape->counter_end;
    b.lamport_range.second = shape->lamport_end;
    b.estimated_size = shape->estimated_size;
  }
  if (!touched.empty()) {
    for (auto it = map.begin(); it != map.end();) {
      if (it->second->flushed && touched.count(it->second->peer)) {
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void ChangeStore::rollback_arena_in(ChangeStoreInner& inner, const arena::ArenaCheckpoint& checkpoint) const {
  bool dropped = false;
  for (auto& [key, block] : inner.mem_parsed_kv) {
    if (block->content.tag != ChangesBlockContent::Tag::Both) continue;
    if (block->parsed_extent.containers > checkpoint.containers ||
        block->parsed_extent.str_bytes > checkpoint.strings.buffer_len) {
      ChangesBlock& b = ChangesBlock::make_mut(block);
      b.content.tag = ChangesBlockContent::Tag::Bytes;
      b.content.changes.reset();
      dropped = true;
    }
  }
  if (dropped) inner.may_have_unparsed_bodies = true;
  arena_.rollback(checkpoint);
}

void ChangeStore::visit_all_changes(const std::function<void(const Change&)>& visitor) const {
  (void)load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded(), false);
  auto inner = inner_->lock();
  for (auto& [key, block] : inner->mem_parsed_kv) {
    auto ok = ChangesBlock::ensure_changes(block, arena_);
    if (!ok) {
      warn("failed to parse change block", key, ok.error());
      parse_failures_->record(key, ok.error());
      continue;
    }
    for (const Change& c : *block->parsed_changes()) visitor(c);
  }
  if (!parse_failures_->corrupt_block_error()) inner->may_have_unparsed_bodies = false;
}

bool ChangeStore::old_history_may_touch_root_names(const std::vector<mavo_common::InternalString>& query) const {
  if (query.empty()) return false;
  auto names = root_history_names_->state.lock();
  if (names->kind == RootHistoryNamesState::Kind::NotComputed) {
    RootHistoryNamesState built{RootHistoryNamesState::Kind::Known, 0, {}};
    bool give_up = false;
    auto add = [&](const mavo_common::ContainerID& id) {
      if (give_up || !id.is_root() || id.is_mergeable()) return;
      std::string name(id.name());
      if (built.names.count(name)) return;
      built.total_len += name.size();
      if (built.total_len > kRootNameBudget) {
        give_up = true;
        return;
      }
      built.names.insert(std::move(name));
    };
    {
      auto kv = external_kv_->lock();
      auto scan = (*kv)->scan(kv_store::Bound::unbounded(), kv_store::Bound::unbounded());
      if (!scan) give_up = true;
      while (!give_up) {
        auto e = (*scan)->next();
        if (!e) {
          give_up = true;
          break;
        }
        if (!*e) break;
        if ((*e)->key.size() != 12) continue;
        auto h = block_encode::decode_cids((*e)->value.bytes(), nullptr);
        if (!h) {
          give_up = true;
          break;
        }
        for (const auto& id : *(*h)->cids.get()) add(id);
      }
    }
    if (!give_up) {
      auto inner = inner_->lock();
      for (const auto& [key, block] : inner->mem_parsed_kv) {
        if (give_up) break;
        if (!block->content.has_changes()) {
          auto h = block_encode::decode_cids(block->content.bytes->bytes().bytes(), block->content.bytes->header());
          if (!h) {
            give_up = true;
            break;
          }
          for (const auto& id : *(*h)->cids.get()) add(id);
          continue;
        }
        for (const Change& c : *block->content.changes) {
          for (const auto& o : c.ops) {
            auto id = arena_.get_container_id(o.container);
            if (!id) {
              give_up = true;
              break;
            }
            add(*id);
          }
        }
      }
    }
    *names = give_up ? RootHistoryNamesState{RootHistoryNamesState::Kind::Untracked, 0, {}} : std::move(built);
    root_history_names_->mirror(*names);
  }
  if (names->kind == RootHistoryNamesState::Kind::Untracked) return true;
  for (const auto& q : query) {
    if (names->names.count(q.to_string())) return true;
  }
  return false;
}

base::Result<std::optional<kv_store::KvEntry>, MavoError> last_block_entry_at_or_before(
    kv_store::KvStore& kv, ID id) {
  const auto key = key_of(id);
  auto it = kv.scan(kv_store::Bound::unbounded(), kv_store::Bound::included(key));
  if (!it) return base::Err(it.error());
  while (true) {
    auto e = (*it)->next_back();
    if (!e) return base::Err(e.error());
    if (!*e) return std::optional<kv_store::KvEntry>();
    if ((*e)->key.size() == 12) return *e;
  }
}

base::Result<void, MavoError> for_each_stored_block(
    const kv_store::KvStore& kv, const kv_store::Bound& lo, const kv_store::Bound& hi,
    const std::function<base::Result<bool, MavoError>(ID key, const kv_store::KvEntry& e)>& visit) {
  auto scan = kv.scan(lo, hi);
  if (!scan) return base::Err(scan.error());
  while (true) {
    auto e = (*scan)->next();
    if (!e) return base::Err(e.error());
    if (!*e) return {};
    if ((*e)->key.size() != 12) continue;
    const auto key = ID::try_from_bytes((*e)->key.bytes());
    if (!key) continue;
    BASE_TRY(go_on, visit(*key, **e));
    if (!go_on) return {};
  }
}

}  // namespace mavo_internal::oplog::change_store
