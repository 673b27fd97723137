/*
 * Turns decoded operation values into in-memory ops and takes decoded changes into an op log.
 * Delete ops keep their target ids in a separate table, so decode_op pulls one row from a shared
 * cursor for each delete, and ops must be decoded in the order the rows were written. Text and
 * list values are gathered in block-wide buffers; multi-value lists point at a placeholder until
 * finish_one swaps in the real list. Indexes read from the input are checked against the peer, key
 * and position tables before use. The import half then skips, sets aside, trims or inserts each
 * change.
 */
#include "mavo_internal/encoding/outdated_encode_reordered.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/compact.h"
#include "base/panic.h"
#include "base/success.h"
#include "base/utf8.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::encoding::outdated_encode_reordered {

using container::list::InnerListOp;
using mavo_common::ContainerType;
namespace lo = container::list::list_op;

namespace {
MavoError corrupt() { return MavoError::DecodeDataCorruptionError(); }
}  // namespace

// Writes the rows column by column. The column order peer, counter, len is part of the format:
// open() hands cols[0], cols[1] and cols[2] to readers of exactly these types.
std::vector<std::uint8_t> encode_delete_start_ids(const std::vector<EncodedDeleteStartId>& rows) {
  base::columnar::DeltaRleEncoder<std::uint64_t> peer;
  base::columnar::DeltaRleEncoder<std::int32_t> counter;
  base::columnar::DeltaRleEncoder<std::int64_t> len;
  for (const auto& r : rows) {
    peer.push(r.peer_idx);
    counter.push(r.counter);
    len.push(r.len);
  }
  std::vector<std::vector<std::uint8_t>> cols;
  cols.push_back(peer.finish());
  cols.push_back(counter.finish());
  cols.push_back(len.finish());
  return base::columnar::encode_table_record(cols);
}

base::Result<DeleteStartIdRows, MavoError> DeleteStartIdRows::open(
    std::span<const std::uint8_t> bytes, std::size_t max_rows) {
  DeleteStartIdRows rows;
  // No bytes means no deletes. cols_ stays null, and next() then reports the end at once instead
  // of an error.
  if (bytes.empty()) return rows;
  base::compact::Reader r(bytes);
  std::span<const std::uint8_t> cols[3];
  auto ok = base::columnar::read_table_record_into(r, cols);
  if (!ok) return base::Err(MavoError::from_columnar_error(ok.error()));
  // The readers are stateful and sit behind a shared pointer, so copies of this object advance the
  // same cursor. max_rows is handed to each column's reader.
  rows.cols_ = std::make_shared<Cols>(Cols{columns::DeltaRleReader<std::uint64_t>(cols[0], max_rows),
                                           columns::DeltaRleReader<std::int32_t>(cols[1], max_rows),
                                           columns::DeltaRleReader<std::int64_t>(cols[2], max_rows)});
  return rows;
}

base::Result<std::optional<EncodedDeleteStartId>, MavoError> DeleteStartIdRows::next() {
  // A single row held inline is given out once and cleared, so the call after it falls through to
  // the columns, or to the end when there are none.
  if (one_) {
    const EncodedDeleteStartId row = *one_;
    one_.reset();
    return std::optional<EncodedDeleteStartId>(row);
  }
  if (!cols_) return std::optional<EncodedDeleteStartId>();
  auto p = cols_->peer.next();
  if (!p) return base::Err(MavoError::from_columnar_error(p.error()));
  auto c = cols_->counter.next();
  if (!c) return base::Err(MavoError::from_columnar_error(c.error()));
  auto l = cols_->len.next();
  if (!l) return base::Err(MavoError::from_columnar_error(l.error()));
  // The end is an empty optional, not an error. A row needs a value from all three columns, so the
  // rows stop as soon as one column runs out.
  if (!*p || !*c || !*l) return std::optional<EncodedDeleteStartId>();
  return std::optional<EncodedDeleteStartId>(EncodedDeleteStartId{**p, **c, **l});
}

namespace {
// A block whose text may exceed this takes a chunk of its own.
constexpr std::size_t kKeptTextPerBlock = 256;
constexpr std::size_t kKeptTextChunk = 4096;
}  // namespace

// Picks the chunk that the block's text starts in. A block expected to be small shares a kept
// chunk with earlier blocks; a larger one, or one decoded without a kept chunk, gets a chunk of
// exactly the wanted size.
void DecodedBlockBuffers::begin_text(std::size_t first) {
  const std::size_t want = std::max(first, text_capacity_);
  if (kept_text_ == nullptr || want > kKeptTextPerBlock) {
    text_ = std::make_shared<base::BytesChunk>(want);
    text_start_ = 0;
    text_len_ = 0;
    return;
  }
  std::shared_ptr<base::BytesChunk>& kept = *kept_text_;
  // The comparison is <= because one byte goes to the separator. With 4096 bytes of capacity and
  // 4000 used, 96 are free: a want of 95 starts at 4001 and ends exactly at 4096, while a want of
  // 96 needs a new chunk.
  if (!kept || kept->capacity() - kept->len() <= want) {
    kept = std::make_shared<base::BytesChunk>(kKeptTextChunk);
    text_start_ = 0;
  } else {
    // The byte between this block's text and the texts before it.
    kept->data()[kept->len()] = 0;
    text_start_ = kept->len() + 1;
  }
  text_len_ = text_start_;
  text_ = kept;
}

// Appends one text to the block's run and returns a slice over just that text. Consecutive calls
// lay their texts side by side as long as the chunk does not have to grow.
base::BytesSlice DecodedBlockBuffers::push_text(std::span<const std::uint8_t> s) {
  if (!text_) begin_text(s.size());
  if (text_len_ + s.size() > text_->capacity()) {
    // The block's text moves to a chunk of its own.
    const std::size_t used = text_len_ - text_start_;
    // Only the room from text_start_ on belonged to this block, so growth is based on that. A
    // block that starts at 4001 of 4096 has 95 bytes and moves to a chunk of 190, doubled further
    // if the new text still does not fit. Slices already handed out stay on the old chunk.
    std::size_t cap = std::max<std::size_t>((text_->capacity() - text_start_) * 2, 32);
    while (cap < used + s.size()) cap *= 2;
    auto grown = std::make_shared<base::BytesChunk>(cap);
    if (used > 0) std::memcpy(grown->data(), text_->data() + text_start_, used);
    grown->set_len(used);
    text_ = std::move(grown);
    text_start_ = 0;
    text_len_ = used;
  }
  // An empty span may have a null data pointer, which memcpy does not allow even for zero bytes.
  if (!s.empty()) std::memcpy(text_->data() + text_len_, s.data(), s.size());
  const std::size_t start = text_len_;
  text_len_ += s.size();
  // The chunk's length is kept in step with the block's text, because begin_text reads it to find
  // where the next block may start in a kept chunk.
  text_->set_len(text_len_);
  return base::BytesSlice(text_, static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(text_len_));
}

// A single value gets a slice of its own. Otherwise the values join values_ and the slice records
// only their range: lists of two and then three values become 0..2 and 2..5.
op::ValueSlice DecodedBlockBuffers::push_values(std::vector<mavo_common::MavoValue> values) {
  if (values.size() == 1) return op::ValueSlice::new_(std::move(values));
  const std::size_t start = values_.size();
  for (auto& v : values) values_.push_back(std::move(v));
  const std::size_t end = values_.size();
  // Ranges are stored as 32-bit offsets, so a larger total would be cut short by the casts below.
  if (end > std::numeric_limits<std::uint32_t>::max()) {
    base::panic("too many values in one change block");
  }
  // The final list does not exist while the block is still being decoded. The placeholder stands
  // in for it, and its address is what finish_one recognises.
  if (!placeholder_) placeholder_ = std::make_shared<std::vector<mavo_common::MavoValue>>();
  return op::ValueSlice::shared(placeholder_, static_cast<std::uint32_t>(start),
                                static_cast<std::uint32_t>(end));
}

// Points a list insert at the finished list. The stored start and end are reused unchanged, so the
// list must hold the pushed values in the same order and from the same offset zero.
void DecodedBlockBuffers::finish_one(op::Op& o,
                                     const std::shared_ptr<std::vector<mavo_common::MavoValue>>& list) {
  auto* l = o.content.get_if<InnerListOp>();
  if (!l) return;
  auto* ins = l->get_if<lo::Insert>();
  if (!ins) return;
  auto* shared = std::get_if<op::ValueSlice::Shared>(&ins->slice.repr());
  // Slices that own their single value, or share some other list, did not come from the
  // placeholder and are left alone.
  if (!shared || shared->values != placeholder_) return;
  ins->slice = op::ValueSlice::shared(list, shared->start, shared->end);
}

namespace {

// Runs the position check before the op is wrapped, so list and text ops built from raw input go
// through one common gate.
base::Result<op::InnerContent, MavoError> checked(InnerListOp op) {
  auto ok = op.check_positions();
  if (!ok) return base::Err(ok.error());
  return op::InnerContent(std::move(op));
}

// Takes the next row and builds the delete from it: the row gives the id of the first deleted op
// and the signed length, prop gives the position. Each call uses up a row, so calling it for
// anything but a delete would shift all later deletes.
base::Result<lo::Delete, MavoError> next_delete(DeleteStartIdRows& rows,
                                                const value::ValueDecodedArenasTrait& arenas,
                                                std::int32_t prop) {
  auto row = rows.next();
  if (!row) return base::Err(row.error());
  // Having more delete ops than rows is corruption, not a normal end.
  if (!*row) return base::Err(corrupt());
  const auto& peers = arenas.peers();
  if ((*row)->peer_idx >= peers.size()) return base::Err(corrupt());
  lo::Delete d;
  d.span.id_start = mavo_common::ID(peers[static_cast<std::size_t>((*row)->peer_idx)], (*row)->counter);
  d.span.span = lo::DeleteSpan::new_(static_cast<std::int64_t>(prop), (*row)->len);
  return d;
}

std::size_t count_scalars(std::span<const std::uint8_t> s) {
  return base::count_utf8_scalars(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

}  // namespace

base::Result<lo::InsertText, MavoError> decode_text_insert_op(std::span<const std::uint8_t> text,
                                                              DecodedBlockBuffers& buffers, std::int32_t prop) {
  // Built whole: a default slice would allocate an empty buffer of its own.
  lo::InsertText ins{buffers.push_text(text), static_cast<std::uint32_t>(count_scalars(text)),
                     static_cast<std::uint32_t>(prop)};
  // A position out of range takes the check's error.
  if (ins.pos > lo::kMaxPosition) {
    auto ok = InnerListOp(ins).check_positions();
    if (!ok) return base::Err(std::move(ok).error());
  }
  return ins;
}

// Same as decode_text_insert_op, but the op is constructed directly inside the nested result
// rather than moved through each layer.
base::Result<op::InnerContent, MavoError> decode_text_insert(std::span<const std::uint8_t> text,
                                                             DecodedBlockBuffers& buffers, std::int32_t prop) {
  auto ins = decode_text_insert_op(text, buffers, prop);
  if (!ins) return base::Err(std::move(ins).error());
  return base::Result<op::InnerContent, MavoError>(
      tl::in_place, std::in_place_type<InnerListOp>, std::in_place_type<lo::InsertText>, std::move(*ins));
}

// The container's kind decides which value types are legal and what prop means: a position for
// text and lists, a key index for maps, nothing for trees and counters. A pairing not listed is
// reported as corruption.
base::Result<op::InnerContent, MavoError> decode_op(
    const ContainerID& cid, value::OwnedValue value, DeleteStartIdRows& delete_rows,
    DecodedBlockBuffers& buffers, const value::ValueDecodedArenasTrait& arenas,
    const std::vector<std::vector<std::uint8_t>>& positions, std::int32_t prop,
    mavo_common::ID op_id) {
  using namespace value;
  const ContainerType type = cid.container_type();
  auto& v = value.v;
  switch (type.kind()) {
    case ContainerType::Kind::Text: {
      if (std::holds_alternative<Null>(v)) return checked(lo::StyleEnd{});
      if (auto* s = std::get_if<Str>(&v)) {
        // A null string pointer is read as empty text. The bytes are copied by push_text, so this
        // local need not outlive the call.
        const std::string& text = s->v ? *s->v : std::string();
        return decode_text_insert(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            buffers, prop);
      }
      if (std::holds_alternative<DeleteSeq>(v)) {
        auto d = next_delete(delete_rows, arenas, prop);
        if (!d) return base::Err(d.error());
        return checked(std::move(*d));
      }
      if (auto* m = std::get_if<MarkStart>(&v)) {
        lo::StyleStart st;
        st.start = static_cast<std::uint32_t>(prop);
        // The value holds a length, the op an end: prop 5 with len 3 covers 5..8.
        st.end = static_cast<std::uint32_t>(prop) + m->len;
        st.key = m->key;
        st.value = m->value;
        st.info = container::richtext::TextStyleInfoFlag::from_byte(m->info);
        return checked(std::move(st));
      }
      return base::Err(corrupt());
    }
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList: {
      if (auto* n = std::get_if<Nested>(&v)) {
        const auto* list = n->v.as_list();
        if (!list) return base::Err(corrupt());
        std::vector<mavo_common::MavoValue> items((*list)->begin(), (*list)->end());
        lo::Insert ins;
        ins.slice = buffers.push_values(std::move(items));
        // Widening through int64 keeps the sign, so a negative prop becomes a huge unsigned
        // position for the check to judge.
        ins.pos = static_cast<std::size_t>(static_cast<std::int64_t>(prop));
        return checked(std::move(ins));
      }
      if (std::holds_alternative<DeleteSeq>(v)) {
        auto d = next_delete(delete_rows, arenas, prop);
        if (!d) return base::Err(d.error());
        return checked(std::move(*d));
      }
      if (type.kind() == ContainerType::Kind::MovableList) {
        const auto& peers = arenas.peers();
        // Here prop is the destination, while the source index travels in the value. The element
        // itself is named by peer and lamport.
        if (auto* mv = std::get_if<ListMove>(&v)) {
          if (mv->from_idx >= peers.size()) return base::Err(corrupt());
          lo::Move m;
          m.from = static_cast<std::uint32_t>(mv->from);
          m.elem_id = mavo_common::IdLp(peers[static_cast<std::size_t>(mv->from_idx)],
                                        static_cast<std::uint32_t>(mv->lamport));
          m.to = static_cast<std::uint32_t>(prop);
          return checked(std::move(m));
        }
        // prop plays no part in a set, since the element is found by its id and not by its
        // position.
        if (auto* set = std::get_if<ListSet>(&v)) {
          if (set->peer_idx >= peers.size()) return base::Err(corrupt());
          lo::Set s;
          s.elem_id = mavo_common::IdLp(peers[static_cast<std::size_t>(set->peer_idx)],
                                        static_cast<std::uint32_t>(set->lamport));
          s.value = set->value;
          return checked(std::move(s));
        }
      }
      return base::Err(corrupt());
    }
    case ContainerType::Kind::Map: {
      const auto& keys = arenas.keys();
      // The sign is tested first, as a negative prop would turn into a large index once cast.
      if (prop < 0 || static_cast<std::size_t>(prop) >= keys.size()) return base::Err(corrupt());
      container::map::MapSet set;
      set.key = keys[static_cast<std::size_t>(prop)];
      // A delete is a MapSet whose value is left at its default.
      if (std::holds_alternative<DeleteOnce>(v)) return op::InnerContent(std::move(set));
      if (auto* n = std::get_if<Nested>(&v)) {
        set.value = n->v;
        return op::InnerContent(std::move(set));
      }
      return base::Err(corrupt());
    }
    case ContainerType::Kind::Tree: {
      // Blocks carry tree ops in raw form only.
      if (std::holds_alternative<EncodedTreeMove>(v)) return base::Err(corrupt());
      auto* m = std::get_if<RawTreeMove>(&v);
      if (!m) return base::Err(corrupt());
      const auto& peers = arenas.peers();
      if (m->subject_peer_idx >= peers.size()) return base::Err(corrupt());
      const mavo_common::TreeID target(peers[static_cast<std::size_t>(m->subject_peer_idx)],
                                       m->subject_cnt);
      std::optional<mavo_common::TreeID> parent;
      if (!m->is_parent_null) {
        if (m->parent_peer_idx >= peers.size()) return base::Err(corrupt());
        parent = mavo_common::TreeID(peers[static_cast<std::size_t>(m->parent_peer_idx)],
                                     m->parent_cnt);
        // A parent with both peer and counter at their maximum marks a deletion. It returns before
        // position_idx is looked at, so a deletion needs no valid position.
        if (parent->peer == std::numeric_limits<std::uint64_t>::max() &&
            parent->counter == std::numeric_limits<std::int32_t>::max()) {
          return op::InnerContent(
              std::make_shared<const container::tree::TreeOp>(container::tree::TreeOp::delete_(target)));
        }
      }
      if (m->position_idx >= positions.size()) return base::Err(corrupt());
      const auto& p = positions[static_cast<std::size_t>(m->position_idx)];
      auto position = mavo_fractional_index::FractionalIndex::from_bytes(
          mavo_fractional_index::Bytes(p.begin(), p.end()));
      // A tree node takes the id of the op that created it. Op 7 of peer 3 with target 7 of peer 3
      // is a create; any other target is a move.
      const bool create = target.peer == op_id.peer && target.counter == op_id.counter;
      auto op = create ? container::tree::TreeOp::create(target, parent, std::move(position))
                       : container::tree::TreeOp::move(target, parent, std::move(position));
      return op::InnerContent(std::make_shared<const container::tree::TreeOp>(std::move(op)));
    }
    case ContainerType::Kind::Counter: {
      if (auto* i = std::get_if<I64>(&v)) {
        return op::InnerContent(op::content::FutureInnerContent{op::content::CounterDelta{static_cast<double>(i->v)}});
      }
      if (auto* f = std::get_if<F64>(&v)) {
        return op::InnerContent(op::content::FutureInnerContent{op::content::CounterDelta{f->v}});
      }
      return base::Err(corrupt());
    }
    // Nothing is interpreted for an unknown kind: prop and the whole value are kept as they came.
    case ContainerType::Kind::Unknown:
      return op::InnerContent(op::content::FutureInnerContent{
          op::content::UnknownContent{prop, std::move(value)}});
  }
  return base::Err(corrupt());
}

}  // namespace mavo_internal::encoding::outdated_encode_reordered

namespace mavo_internal::encoding::outdated_encode_reordered {

namespace {

// Clamps in 64 bits before narrowing, so an end past the counter range becomes the largest counter
// instead of wrapping to a negative one.
mavo_common::Counter saturating_end(std::int64_t v) {
  return static_cast<mavo_common::Counter>(
      std::min<std::int64_t>(v, std::numeric_limits<mavo_common::Counter>::max()));
}

}  // namespace

base::Result<ImportChangesResult, MavoError> import_changes_to_oplog(std::vector<change::Change> changes,
                                                                    oplog::OpLog& oplog,
                                                                    const oplog::preflight::KnownLamports* known) {
  ImportChangesResult out;
  BASE_TRY_VOID(import_changes_into(changes, oplog, known, out));
  return out;
}

// Changes are handled in order and are moved out of the span, so the caller must not read them
// afterwards. An error stops the loop, but changes inserted before it stay in the op log and in
// out.
base::Result<void, MavoError> import_changes_into(std::span<change::Change> changes, oplog::OpLog& oplog,
                                                  const oplog::preflight::KnownLamports* known,
                                                  ImportChangesResult& out) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    change::Change& c = changes[i];
    const std::int64_t end = oplog::preflight::change_end(c);
    // One lookup for both questions below: nothing in between writes the
    // version.
    const mavo_common::Counter* known_end = oplog.dag().vv().get(c.id.peer);
    // A missing or negative known end counts as 0. A change that ends at or before it brings
    // nothing new and is left out of all result lists.
    if (end <= (known_end != nullptr && *known_end > 0 ? *known_end : 0)) continue;
    BASE_TRY(before_root, oplog.dag().try_import_deps_before_shallow_root(c.deps));
    if (before_root) {
      out.changes_before_shallow_root.push_back(std::move(c));
      continue;
    }
    // The id of the change's last op: start 10 and length 5 give end 15 and id 14. It is recorded
    // before the pending check, so pending changes are included.
    if (out.with_latest_ids) out.latest_ids.push_back(mavo_common::ID(c.id.peer, saturating_end(end - 1)));
    // Deps known at the preflight stay known, with the same lamports; the
    // others may have arrived earlier in this batch.
    std::optional<mavo_common::Lamport> lamport;
    // known runs parallel to changes, so entry i belongs to change i. A missing entry falls back
    // to the lookup.
    if (known && i < known->size() && (*known)[i]) {
      lamport = (*known)[i];
    } else {
      BASE_TRY(l, oplog.dag().try_get_change_lamport_from_deps(c.deps));
      lamport = l;
    }
    // Some dep is still missing, so the change is set aside whole and untrimmed.
    if (!lamport) {
      out.pending_changes.push_back(std::move(c));
      continue;
    }
    // Set on the whole change, before any trimming; the derived lamport belongs to its first op.
    c.lamport = *lamport;
    const mavo_common::ID start = c.id;
    // A change the history does not reach yet is taken as it is: only a
    // known part needs trimming (and the moves that come with it).
    if (known_end != nullptr && c.id.counter < *known_end) {
      auto trimmed = oplog.trim_the_known_part_of_change(std::move(c));
      if (!trimmed) continue;
      c = std::move(*trimmed);
    }
    // (peer, lamport) names list elements and tree positions: a peer's
    // lamports must keep growing past the op before this change. A whole
    // change that depends on that op took a lamport past it from its deps.
    const bool past_own_dep = c.id == start && start.counter > 0 &&
                              c.deps.contains(mavo_common::ID(start.peer, start.counter - 1));
    // Counter 0 has no op before it. Otherwise the lamport must be strictly greater than the
    // previous op's: after 20, 20 is refused and 21 accepted.
    if (c.id.counter > 0 && !past_own_dep) {
      if (auto prev = oplog.get_lamport_at(mavo_common::ID(c.id.peer, c.id.counter - 1));
          prev && *prev >= c.lamport) {
        return base::Err(MavoError::DecodeError(fmt::format(
            "Invalid change {}: its lamport {} does not step past {} of its peer's op before it",
            c.id.to_string(), c.lamport, *prev)));
      }
    }
    const mavo_common::Counter s = c.id.counter;
    // Measured once, for the range and for the insertion.
    const std::size_t len = c.atom_len();
    const mavo_common::Counter e = saturating_end(static_cast<std::int64_t>(s) + static_cast<std::int64_t>(len));
    // One lookup: a batch of one change always adds its peer.
    if (auto [it, added] = out.imported.try_emplace(c.id.peer, s, e); !added) {
      // The entry is one range per peer, widened to cover both: 10..15 and then 15..18 give
      // 10..18.
      it.value().first = std::min(it->second.first, s);
      it.value().second = std::max(it->second.second, e);
    }
    oplog.insert_new_change(std::move(c), false, false, nullptr, len);
  }
  BASE_RETURN_OK(base::Result<void, MavoError>);
}

}  // namespace mavo_internal::encoding::outdated_encode_reordered
