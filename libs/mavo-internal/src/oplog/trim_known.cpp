// Checking re-sent history against what the op log holds, then cutting the
// known part away. Known text in blocks that were never parsed is compared
// straight from their bytes; anything else goes through the parsed changes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/oplog/known_history.h"
#include "mavo_internal/oplog/preflight.h"
#include "mavo_internal/oplog/trim.h"

namespace mavo_internal::oplog {

namespace {

namespace be = change_store::block_encode;
namespace lo = container::list::list_op;

// The deps in force at counter `at` of a change.
Frontiers deps_at(const Change& c, PeerID peer, Counter at) {
  if (at == c.id.counter) return c.deps;
  return Frontiers(ID(peer, at - 1));
}

// The bytes of the scalar that starts at `pos`.
std::string_view scalar_at(std::string_view s, std::size_t pos) {
  std::size_t end = pos + 1;
  while (end < s.size() && base::is_utf8_continuation(static_cast<unsigned char>(s[end]))) ++end;
  return s.substr(pos, end - pos);
}

// Compares the stored text inserts of one encoded block with the incoming
// change over [from, to); remembers the first differing counter.
class KnownTextVisitor final : public be::TextInsertVisitor {
 public:
  KnownTextVisitor(const SharedArena& arena, const Change& incoming, Counter from, Counter to)
      : arena_(arena), incoming_(incoming), from_(from), to_(to) {}

  bool has_mismatch() const override { return mismatch_.has_value(); }
  std::optional<Counter> mismatch() const { return mismatch_; }

  void visit(const be::TextInsertVisit& v) override {
    const std::int64_t v_end = static_cast<std::int64_t>(v.counter) + v.len;
    const Counter a = std::max(v.counter, from_);
    const Counter b = static_cast<Counter>(std::min<std::int64_t>(v_end, to_));
    if (a >= b) return;
    const PeerID peer = incoming_.id.peer;
    const Frontiers stored_deps = a == v.counter ? v.pred : Frontiers(ID(peer, a - 1));
    if (deps_at(incoming_, peer, a) != stored_deps) {
      mismatch_ = a;
      return;
    }
    auto stored_pos = base::utf8_scalar_offset(v.text, static_cast<std::size_t>(a - v.counter));
    if (!stored_pos) {
      mismatch_ = a;
      return;
    }
    std::size_t stored_byte = *stored_pos;
    std::size_t i = known_history::OpCursor::new_(incoming_, a).index;
    Counter x = a;
    while (x < b) {
      if (i >= incoming_.ops.size() || incoming_.ops[i].counter > x) {
        mismatch_ = x;
        return;
      }
      const op::Op& o = incoming_.ops[i];
      const Counter y = std::min(o.ctr_end(), b);
      if (auto at = compare_piece(o, v, x, y, stored_byte)) {
        mismatch_ = *at;
        return;
      }
      x = y;
      ++i;
    }
  }

 private:
  // The first differing counter of the incoming op `o` and the stored insert
  // over [x, y); `stored_byte` is the byte offset of counter x in the stored
  // text and moves along.
  std::optional<Counter> compare_piece(const op::Op& o, const be::TextInsertVisit& v, Counter x,
                                       Counter y, std::size_t& stored_byte) const {
    const auto* list = o.content.get_if<container::list::InnerListOp>();
    const auto* ins = list ? list->get_if<lo::InsertText>() : nullptr;
    if (ins == nullptr) return x;
    const auto cid = arena_.get_container_id(o.container);
    if (!cid || *cid != *v.cid) return x;
    const std::int64_t incoming_pos = static_cast<std::int64_t>(ins->pos) + (x - o.counter);
    const std::int64_t stored_pos = static_cast<std::int64_t>(v.prop) + (x - v.counter);
    if (incoming_pos != stored_pos) return x;
    const std::string_view text = ins->slice.as_string_view();
    auto pos = base::utf8_scalar_offset(text, static_cast<std::size_t>(x - o.counter));
    if (!pos) return x;
    std::size_t incoming_byte = *pos;
    for (Counter k = x; k < y; ++k) {
      if (incoming_byte >= text.size() || stored_byte >= v.text.size()) return k;
      const std::string_view a = scalar_at(text, incoming_byte);
      const std::string_view b = scalar_at(v.text, stored_byte);
      if (a != b) return k;
      incoming_byte += a.size();
      stored_byte += b.size();
    }
    return std::nullopt;
  }

  const SharedArena& arena_;
  const Change& incoming_;
  Counter from_;
  Counter to_;
  std::optional<Counter> mismatch_;
};

struct ColdBlock {
  base::BytesSlice bytes;
  be::BlockRange range;
};

// The encoded bytes and counter range of the stored block that holds `id`
// when that block was never parsed; none when it is parsed, no block holds
// the id, or its range cannot be read.
std::optional<ColdBlock> cold_block_bytes(const ChangeStore& store, ID id) {
  auto kv = store.external_kv()->lock();
  auto inner = store.inner().lock();
  if (inner->discarded) return std::nullopt;
  auto with_range = [](base::BytesSlice bytes) -> std::optional<ColdBlock> {
    auto range = be::decode_block_range(bytes.bytes());
    if (!range) return std::nullopt;
    return ColdBlock{std::move(bytes), *range};
  };
  auto& blocks = inner->mem_parsed_kv;
  auto it = blocks.upper_bound(id);
  if (it != blocks.begin()) {
    const auto& block = *std::prev(it)->second;
    if (block.peer == id.peer && block.counter_range.second > id.counter) {
      if (block.content.tag == change_store::ChangesBlockContent::Tag::Bytes) {
        return with_range(block.content.bytes->bytes());
      }
      return std::nullopt;
    }
  }
  // A store that cannot be scanned is left to the parsed check.
  auto entry = change_store::last_block_entry_at_or_before(**kv, id);
  if (!entry || !*entry) return std::nullopt;
  const auto key = ID::try_from_bytes((*entry)->key.bytes());
  if (!key || key->peer != id.peer) return std::nullopt;
  auto block = with_range((*entry)->value);
  if (!block || block->range.counter_end <= id.counter) return std::nullopt;
  return block;
}

}  // namespace

base::Result<std::vector<Change>, MavoError> OpLog::check_and_trim_known_part_in_arena(
    std::vector<Change> changes, bool lenient, const SharedArena& arena) const {
  const VersionVector& known = dag_->vv();
  const auto& shallow = dag_->shallow_root_vv();
  // Both questions in one walk: nothing below changes what is known.
  bool all_known = true;
  // Changes that all start past what is known are kept as they are.
  bool none_known = true;
  for (const Change& c : changes) {
    const Counter k = known.clamped(c.id.peer);
    all_known = all_known && preflight::change_end(c) <= k;
    none_known = none_known && k <= c.id.counter;
  }
  // Only changes that start inside what is known have a part to check.
  if (!all_known && !none_known) {
    for (const Change& c : changes) {
      const PeerID p = c.id.peer;
      const Counter start = c.id.counter;
      const Counter known_p = known.clamped(p);
      if (start >= known_p) continue;
      const Counter lo_end = std::max(start, shallow.clamped(p));
      const Counter hi_end = static_cast<Counter>(std::min<std::int64_t>(preflight::change_end(c), known_p));
      Counter cursor = lo_end;
      while (cursor < hi_end) {
        if (auto block = cold_block_bytes(change_store_, ID(p, cursor))) {
          const be::BlockRange& range = block->range;
          // Only a block lying wholly inside the range is checked cold, so
          // the cursor moves to its end with every atom on the way compared.
          if (range.counter_start <= cursor && range.counter_end > cursor && range.counter_end <= hi_end) {
            KnownTextVisitor visitor(arena, c, cursor, hi_end);
            auto handled = be::visit_text_insert_block(block->bytes.bytes(), visitor);
            if (handled && *handled) {
              if (auto k = visitor.mismatch()) return base::Err(MavoError::UsedOpID(ID(p, *k)));
              cursor = range.counter_end;
              continue;
            }
          }
        }
        auto stored = change_store_.get_change(ID(p, cursor));
        if (!stored) break;
        const Counter stop = std::min((*stored)->ctr_end(), hi_end);
        if (stop <= cursor) break;
        if (deps_at(c, p, cursor) != deps_at(**stored, p, cursor)) {
          return base::Err(MavoError::UsedOpID(ID(p, cursor)));
        }
        if (auto k = known_history::first_mismatch(arena, arena_, lenient, c, **stored, cursor, stop)) {
          return base::Err(MavoError::UsedOpID(ID(p, *k)));
        }
        cursor = stop;
      }
    }
  }
  if (!none_known) {
    std::vector<Change> kept;
    kept.reserve(changes.size());
    for (Change& c : changes) {
      if (auto rest = known_history::trim_known_part(std::move(c), known)) kept.push_back(std::move(*rest));
    }
    changes = std::move(kept);
  }
  BASE_TRY_VOID(trim::check_changes_continue_counters(std::span<const Change>(changes), known, *dag_));
  return changes;
}

}  // namespace mavo_internal::oplog
