#include "mavo_internal/oplog/change_store/block_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <boost/container/small_vector.hpp>

#include "base/columnar.h"
#include "base/compact.h"
#include "base/leb128.h"
#include "base/reuse.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/success.h"
#include "base/utf8.h"
#include "mavo_fractional_index/fractional_index.h"
#include "mavo_internal/encoding/arena.h"
#include "mavo_internal/encoding/columns.h"
#include "mavo_internal/encoding/outdated_encode_reordered.h"
#include "mavo_internal/encoding/value.h"
#include "mavo_internal/oplog/change_store/block_meta_encode.h"

namespace mavo_internal::oplog::change_store::block_encode {

using encoding::ValueRegister;
using encoding::arena::EncodedContainer;
using encoding::arena::PositionArena;
using encoding::outdated_encode_reordered::EncodedDeleteStartId;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::InternalString;
using mavo_common::Lamport;
using mavo_fractional_index::FractionalIndex;
namespace ev = encoding::value;
namespace lo = container::list::list_op;

namespace {

MavoError corrupt() { return MavoError::DecodeDataCorruptionError(); }

constexpr std::uint64_t kDeletedRootPeer = std::numeric_limits<std::uint64_t>::max();
constexpr Counter kDeletedRootCounter = std::numeric_limits<Counter>::max();

struct EncodedOpRow {
  std::uint32_t container;
  std::int32_t prop;
  std::uint8_t kind;
  std::uint32_t len;
};

}  // namespace

// ---- Encoding ----

namespace {

// The registers, rows and buffers of one encoding. One set per thread is
// kept between calls, so that encoding a small block (the common case: a
// commit's update) allocates nothing once they have grown.
struct EncodeScratch {
  ValueRegister<std::uint64_t> peers;
  ValueRegister<InternalString> keys;
  // Containers by their arena index, which names one id; their ids are
  // read in place, in the same order.
  ValueRegister<std::uint32_t> cids;
  std::vector<const ContainerID*> cid_ids;
  ValueRegister<FractionalIndex> positions;
  std::vector<FractionalIndex> sorted_positions;
  std::vector<EncodedOpRow> rows;
  std::vector<EncodedDeleteStartId> deletes;
  std::vector<EncodedContainer> containers;
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> fields;  // change_meta to delete_id_starts, each with its length
  std::vector<std::uint8_t> header;
  base::columnar::DeltaRleEncoder<std::uint32_t> container_col;
  base::columnar::DeltaRleEncoder<std::int32_t> prop_col;
  base::columnar::RleEncoder<std::uint8_t> kind_col;
  base::columnar::RleEncoder<std::uint32_t> len_col;
  base::columnar::DeltaRleEncoder<std::uint64_t> del_peer_col;
  base::columnar::DeltaRleEncoder<std::int32_t> del_counter_col;
  base::columnar::DeltaRleEncoder<std::int64_t> del_len_col;
  block_meta_encode::ChangesMetaWriter meta;

  void clear() {
    // An empty register has an empty index too: most blocks use no keys or
    // positions, and clearing an unused index still walks its parts.
    if (!peers.empty()) peers.clear();
    if (!keys.empty()) keys.clear();
    if (!cids.empty()) cids.clear();
    cid_ids.clear();
    if (!positions.empty()) positions.clear();
    sorted_positions.clear();
    rows.clear();
    deletes.clear();
    containers.clear();
    values.clear();
    fields.clear();
    header.clear();
  }
  // A block far above the usual size leaves no large buffers behind.
  bool oversized() const {
    constexpr std::size_t kKeep = std::size_t{1} << 16;
    return values.capacity() > kKeep || fields.capacity() > kKeep || header.capacity() > kKeep ||
           rows.capacity() > kKeep / 8 || peers.size() > 256 ||
           keys.size() > 256 || cids.size() > 256 || positions.size() > 256;
  }
};

// The thread's scratch, or a fresh one while it is in use (or was left
// half-written by a stop).
class ScratchLease {
 public:
  [[gnu::always_inline]] ScratchLease() {
    thread_local Slot slot;
    if (slot.busy) {
      own_ = std::make_unique<EncodeScratch>();
      s_ = own_.get();
      return;
    }
    slot_ = &slot;
    slot.busy = true;
    if (!slot.clean || !slot.scratch) slot.scratch = std::make_unique<EncodeScratch>();
    slot.clean = false;
    s_ = slot.scratch.get();
    s_->clear();
  }
  ~ScratchLease() {
    if (!slot_) return;
    if (clean_ && s_->oversized()) slot_->scratch.reset();
    slot_->clean = clean_;
    slot_->busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  EncodeScratch& operator*() const { return *s_; }
  void done() { clean_ = true; }

 private:
  struct Slot {
    std::unique_ptr<EncodeScratch> scratch;
    bool busy = false;
    bool clean = false;
  };
  Slot* slot_ = nullptr;
  std::unique_ptr<EncodeScratch> own_;
  EncodeScratch* s_ = nullptr;
  bool clean_ = false;
};

// A byte appended with the growth out of line: inlined whole, push_back's
// reallocation made GCC call a copy that saves every register each time.
[[gnu::noinline, gnu::cold]] void push_grown(std::vector<std::uint8_t>& out, std::uint8_t b) { out.push_back(b); }
void push_byte(std::vector<std::uint8_t>& out, std::uint8_t b) {
  if (out.size() == out.capacity()) return push_grown(out, b);
  out.push_back(b);
}

// Appends a LEB128 byte length and the bytes `fill` appends after it.
template <class F>
void put_field(std::vector<std::uint8_t>& out, F&& fill) {
  const std::size_t at = out.size();
  push_byte(out, 0);
  fill(out);
  std::uint64_t n = out.size() - at - 1;
  if (n < 0x80) {
    out[at] = static_cast<std::uint8_t>(n);
    return;
  }
  std::uint8_t leb[10];
  const auto k = static_cast<std::size_t>(base::write_uleb128_at(leb, n) - leb);
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at + 1), leb + 1, leb + k);
  std::copy(leb, leb + k, out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The byte count of v's LEB128.
std::size_t uleb128_len(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// The same at p: the bytes `fill(q)` writes at q = p + 1, returning their
// end. Room: the bytes and nine more; they move only when their length
// takes more than a byte.
template <class F>
std::uint8_t* put_field_at(std::uint8_t* p, F&& fill) {
  std::uint8_t* const end = fill(p + 1);
  const auto n = static_cast<std::uint64_t>(end - p - 1);
  if (n < 0x80) {
    *p = static_cast<std::uint8_t>(n);
    return end;
  }
  std::memmove(p + uleb128_len(n), p + 1, n);
  return base::write_uleb128_at(p, n) + n;
}

// A columnar table record: one field, the column count, then each column
// with its length.
template <class... Cols>
void put_columns(std::vector<std::uint8_t>& out, Cols&... cols) {
  push_byte(out, 1);
  push_byte(out, static_cast<std::uint8_t>(sizeof...(Cols)));
  (put_field(out, [&](std::vector<std::uint8_t>& c) { cols.finish_into(c); }), ...);
}

// A columnar table field of one row, as the column encoders write it: each
// column one literal group (header zigzag(-1) = 1) of its one value, which
// `put(p)` writes at p in at most ten bytes. Every length in it is below
// 0x80, so each takes one byte. Written at p, in at most kOneRowTableBound
// bytes; returns the end.
constexpr std::size_t kOneRowTableBound = 64;
template <class... Put>
std::uint8_t* put_one_row_table_at(std::uint8_t* p, const Put&... put) {
  static_assert(sizeof...(Put) <= 4, "the bound holds four columns");
  std::uint8_t* const start = p++;
  *p++ = 1;
  *p++ = static_cast<std::uint8_t>(sizeof...(Put));
  const auto column = [&](const auto& value) {
    std::uint8_t* len = p++;
    *p++ = 1;
    p = value(p);
    *len = static_cast<std::uint8_t>(p - len - 1);
  };
  (column(put), ...);
  *start = static_cast<std::uint8_t>(p - start - 1);
  return p;
}

// Appends what `write(p)` writes at p in at most kOneRowTableBound bytes, in
// one append.
template <class W>
void append_row_table(std::vector<std::uint8_t>& out, const W& write) {
  std::uint8_t buf[kOneRowTableBound];
  out.insert(out.end(), buf, write(buf));
}

// A delta column's one value: the value itself as a zigzag i128, which for
// a 64-bit value has the varint of its 64-bit zigzag.
auto one_delta(std::int64_t v) {
  return [z = base::zigzag_encode(v)](std::uint8_t* q) { return base::write_uleb128_at(q, z); };
}

// The op field of a block with one op.
std::uint8_t* put_op_row_at(std::uint8_t* p, const EncodedOpRow& r) {
  return put_one_row_table_at(
      p, one_delta(r.container), one_delta(r.prop),
      [&](std::uint8_t* q) {
        *q = r.kind;
        return q + 1;
      },
      [&](std::uint8_t* q) { return base::write_uleb128_at(q, r.len); });
}

// The delete field of a block with one delete.
std::uint8_t* put_delete_row_at(std::uint8_t* p, const EncodedDeleteStartId& d) {
  // A register's index is far below 2^63: signed, it is the same value.
  return put_one_row_table_at(p, one_delta(static_cast<std::int64_t>(d.peer_idx)), one_delta(d.counter),
                              one_delta(d.len));
}

std::uint8_t* put_bytes_at(std::uint8_t* p, std::span<const std::uint8_t> bytes) {
  p = base::write_uleb128_at(p, bytes.size());
  return std::copy(bytes.begin(), bytes.end(), p);
}

void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  // Mostly short: a length of one byte.
  if (bytes.size() < 0x80) {
    push_byte(out, static_cast<std::uint8_t>(bytes.size()));
  } else {
    base::write_uleb128(out, bytes.size());
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The ops of a block's changes, a tail's from its cut on: the op the cut
// falls in is sliced once, the ops after it are read where they are. A
// text insert, the usual op to cut, is read in place too: it is passed
// with the scalars it leaves out.
class BlockOps {
 public:
  explicit BlockOps(ChangeSeq changes) : changes_(changes) {
    if (changes.cut() == 0) return;
    const Change& c = changes.front();
    const Counter from = c.id.counter + static_cast<Counter>(changes.cut());
    // The cut usually falls in the last op: search from the back.
    std::size_t k = c.ops.size();
    while (k > 0 && c.ops[k - 1].counter > from) --k;
    BASE_ASSERT(k > 0 && c.ops.front().counter == c.id.counter &&
                    std::int64_t{c.ops[k - 1].counter} + Change::op_len(c.ops[k - 1]) > from,
                "change slice does not cover its range");
    first_ = k - 1;
    const op::Op& o = c.ops[first_];
    if (o.counter >= from) return;
    const auto at = static_cast<std::size_t>(from - o.counter);
    const auto* l = o.content.get_if<container::list::InnerListOp>();
    if (l && l->get_if<lo::InsertText>()) {
      text_cut_ = at;
    } else {
      cut_op_.emplace(SliceOf{o, at});
    }
  }

  // f(op, scalars of a text insert left out, 0 for every other op).
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      const auto& ops = changes_[i].ops;
      std::size_t k = i == 0 ? first_ : 0;
      if (i == 0 && cut_op_) {
        f(*cut_op_, 0);
        ++k;
      }
      for (; k < ops.size(); ++k) f(ops[k], i == 0 && k == first_ ? text_cut_ : 0);
    }
  }

 private:
  // The op's atoms from `from` on, converted where they are stored: the
  // emplace builds the op in place, without moving a temporary in.
  struct SliceOf {
    const op::Op& o;
    std::size_t from;
    operator op::Op() const { return o.slice(from, static_cast<std::size_t>(Change::op_len(o))); }
  };

  ChangeSeq changes_;
  std::size_t first_ = 0;
  std::optional<op::Op> cut_op_;
  std::size_t text_cut_ = 0;
};

// The tables after the keys: positions, ops and deletes, each with its
// length. A block of one op without positions, the usual update, has
// tables of one row or none, of a known bound.
constexpr std::size_t kOneRowTablesBound = 1 + 2 * kOneRowTableBound;
bool has_one_row_tables(const EncodeScratch& s) { return s.rows.size() == 1 && s.positions.empty(); }
std::uint8_t* put_one_row_tables_at(std::uint8_t* p, const EncodeScratch& s) {
  *p++ = 0;
  p = put_op_row_at(p, s.rows.front());
  if (s.deletes.empty()) {
    *p++ = 0;
    return p;
  }
  return put_delete_row_at(p, s.deletes.front());
}

void put_tables(EncodeScratch& s, std::vector<std::uint8_t>& f) {
  if (has_one_row_tables(s)) {
    std::uint8_t buf[kOneRowTablesBound];
    f.insert(f.end(), buf, put_one_row_tables_at(buf, s));
    return;
  }
  // An empty field is its zero length alone.
  if (s.positions.empty()) {
    push_byte(f, 0);
  } else {
    put_field(f, [&](std::vector<std::uint8_t>& into) {
      std::vector<std::span<const std::uint8_t>> spans;
      for (const auto& p : s.positions.values()) spans.emplace_back(p.as_bytes());
      const auto bytes = PositionArena::from_positions(spans).encode();
      into.insert(into.end(), bytes.begin(), bytes.end());
    });
  }
  if (s.rows.size() == 1) {
    append_row_table(f, [&](std::uint8_t* p) { return put_op_row_at(p, s.rows.front()); });
  } else {
    put_field(f, [&](std::vector<std::uint8_t>& into) {
      for (const auto& r : s.rows) {
        s.container_col.push(r.container);
        s.prop_col.push(r.prop);
        s.kind_col.push(r.kind);
        s.len_col.push(r.len);
      }
      put_columns(into, s.container_col, s.prop_col, s.kind_col, s.len_col);
    });
  }
  if (s.deletes.size() == 1) {
    append_row_table(f, [&](std::uint8_t* p) { return put_delete_row_at(p, s.deletes.front()); });
  } else if (s.deletes.empty()) {
    push_byte(f, 0);
  } else {
    put_field(f, [&](std::vector<std::uint8_t>& into) {
      for (const auto& d : s.deletes) {
        s.del_peer_col.push(d.peer_idx);
        s.del_counter_col.push(d.counter);
        s.del_len_col.push(d.len);
      }
      put_columns(into, s.del_peer_col, s.del_counter_col, s.del_len_col);
    });
  }
}

std::span<const std::uint8_t> bytes_of(const InternalString& k) {
  return {reinterpret_cast<const std::uint8_t*>(k.as_str().data()), k.size()};
}

// The block's first five numbers: its counter and lamport ranges and its
// number of changes.
struct BlockCounts {
  std::uint32_t counter_start;
  std::uint32_t counter_len;
  std::uint32_t lamport_start;
  std::uint32_t lamport_len;
  std::size_t n_changes;

  // At most kBound bytes.
  static constexpr std::size_t kBound = 4 * 5 + 10;
  std::uint8_t* write_at(std::uint8_t* p) const {
    p = base::write_uleb128_at(p, counter_start);
    p = base::write_uleb128_at(p, counter_len);
    p = base::write_uleb128_at(p, lamport_start);
    p = base::write_uleb128_at(p, lamport_len);
    return base::write_uleb128_at(p, n_changes);
  }
};

BlockCounts block_counts(ChangeSeq changes) {
  const Change& first = changes.front();
  const Change& last = changes.back();
  const auto cut = static_cast<std::uint32_t>(changes.cut());
  const auto last_len = static_cast<std::uint32_t>(last.atom_len());
  BASE_ASSERT(last_len - (changes.size() == 1 ? cut : 0) <=
                  static_cast<std::uint32_t>(std::numeric_limits<Counter>::max()),
              "the last op of a block is longer than 2147483647 atoms");
  BlockCounts c;
  c.counter_start = static_cast<std::uint32_t>(first.id.counter) + cut;
  c.counter_len = static_cast<std::uint32_t>(last.id.counter) + last_len - c.counter_start;
  c.lamport_start = first.lamport + cut;
  c.lamport_len = last.lamport + last_len - c.lamport_start;
  c.n_changes = changes.size();
  return c;
}

// A block of one change whose header has the one fixed shape, its ops
// walked: every part has a bound, so the block is written in place in
// `out`, with room made once, instead of part by part in the scratch
// buffers and copied. The same bytes: tests compare the two.
void write_one_change_block(ChangeSeq changes, const block_meta_encode::OneChangeDeps& deps, EncodeScratch& s,
                            std::vector<std::uint8_t>& out, bool prefixed) {
  const Change& c = changes.front();
  // All that can stop comes before `out` grows.
  const BlockCounts counts = block_counts(changes);
  const std::size_t other_idx = deps.other ? s.peers.register_(deps.other->peer) : 0;
  const bool one_row = has_one_row_tables(s);
  if (!one_row) put_tables(s, s.fields);
  // Each length-prefixed part with ten bytes for its length.
  namespace meta = block_meta_encode;
  std::size_t bound = BlockCounts::kBound + 10 + meta::one_change_header_bound(s.peers.size()) + 10 +
                      meta::one_change_meta_bound(c) + 10 + 10 + EncodedContainer::kMaxBytes * s.containers.size() +
                      10 + (one_row ? kOneRowTablesBound : s.fields.size()) + 10 + s.values.size();
  for (const auto& k : s.keys.values()) bound += 10 + k.size();
  // A prefixed block goes after one byte of its length, the usual length's
  // size, and moves only where its length takes more.
  const std::size_t at = out.size();
  out.resize(at + (prefixed ? 10 : 0) + bound);
  std::uint8_t* const body = out.data() + at + (prefixed ? 1 : 0);
  std::uint8_t* w = counts.write_at(body);
  w = put_field_at(w, [&](std::uint8_t* p) {
    return meta::write_one_change_header_at(p, s.peers.values(), deps, other_idx);
  });
  w = put_field_at(w, [&](std::uint8_t* p) { return meta::write_one_change_meta_at(p, c); });
  w = put_field_at(w, [&](std::uint8_t* p) { return encoding::arena::write_encoded_containers_at(p, s.containers); });
  w = put_field_at(w, [&](std::uint8_t* p) {
    for (const auto& k : s.keys.values()) p = put_bytes_at(p, bytes_of(k));
    return p;
  });
  w = one_row ? put_one_row_tables_at(w, s) : std::copy(s.fields.begin(), s.fields.end(), w);
  w = put_bytes_at(w, s.values);
  const auto size = static_cast<std::size_t>(w - body);
  std::size_t prefix = 0;
  if (prefixed) {
    prefix = uleb128_len(size);
    if (prefix > 1) std::memmove(out.data() + at + prefix, body, size);
    base::write_uleb128_at(out.data() + at, size);
  }
  out.resize(at + prefix + size);
}

// With `prefixed`, the block's byte length goes before it. Nothing is
// written to `out` before the block is whole. A block of one change is
// written in place unless `one_change_in_place` is false.
void encode_into(ChangeSeq changes, const SharedArena& arena, EncodeScratch& s, std::vector<std::uint8_t>& out,
                 bool prefixed, bool one_change_in_place = true) {
  if (changes.empty()) base::panic("Empty block");
  const mavo_common::PeerID peer = changes.front().id.peer;
  s.peers.register_(peer);
  const BlockOps block_ops(changes);

  // The block's tree positions are registered sorted, before the first op
  // that indexes one: most blocks have none, and skip the walk.
  bool positions_registered = false;
  const auto register_positions = [&] {
    positions_registered = true;
    block_ops.for_each([&](const op::Op& o, std::size_t) {
      if (auto* t = o.content.get_if<container::tree::SharedTreeOp>()) {
        if ((*t)->kind != container::tree::TreeOp::Kind::Delete) s.sorted_positions.push_back((*t)->position);
      }
    });
    std::sort(s.sorted_positions.begin(), s.sorted_positions.end());
    s.sorted_positions.erase(std::unique(s.sorted_positions.begin(), s.sorted_positions.end()),
                             s.sorted_positions.end());
    for (const auto& p : s.sorted_positions) s.positions.register_(p);
  };

  // Runs of ops on one container look it up once.
  std::optional<ContainerIdx> last_idx;
  std::uint32_t cidx = 0;
  ContainerType type = ContainerType::Map;
  block_ops.for_each([&](const op::Op& o, std::size_t text_cut) {
    if (!last_idx || !(*last_idx == o.container)) {
      const ContainerID* cid = arena.find_container_id(o.container);
      if (!cid) base::panic("an op of the block names a container the arena does not know");
      type = cid->container_type();
      cidx = static_cast<std::uint32_t>(s.cids.register_(o.container.to_index()));
      if (cidx == s.cid_ids.size()) s.cid_ids.push_back(cid);
      last_idx = o.container;
    }
    std::int32_t prop = 0;
    std::uint32_t len = 1;
    std::uint8_t kind = 0;
    // An op's value is encoded as it is read, after the registrations it
    // names: nothing holds a copy of it.
    const auto put_value = [&](const ev::OwnedValue& v) { kind = ev::encode(v, s.values, s.keys).to_u8(); };
    if (auto* l = o.content.get_if<container::list::InnerListOp>()) {
      if (auto* ins = l->get_if<lo::Insert>()) {
        BASE_ASSERT(type == ContainerType::List || type == ContainerType::MovableList,
                    "assertion failed: a list insert into a list or movable list");
        prop = static_cast<std::int32_t>(ins->pos);
        put_value(ev::OwnedValue{ev::Nested{mavo_common::MavoValue::from(
            mavo_common::MavoListValue::from(ins->slice.values()))}});
        len = static_cast<std::uint32_t>(ins->slice.len());
      } else if (auto* t = l->get_if<lo::InsertText>()) {
        auto text = t->slice.as_string_view();
        if (text_cut != 0) {
          // Plain ASCII, the usual text, has a scalar a byte.
          std::optional<std::size_t> at = text_cut;
          if (text.size() != t->unicode_len) at = base::utf8_scalar_offset(text, text_cut);
          if (!at) base::panic("unicode index should be valid");
          text.remove_prefix(*at);
        }
        BASE_ASSERT(base::is_valid_utf8(text), "inserted text is not UTF-8");
        prop = static_cast<std::int32_t>(t->pos + static_cast<std::uint32_t>(text_cut));
        // A Str value: its bytes with their length.
        put_bytes(s.values, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        kind = static_cast<std::uint8_t>(ev::ValueKind::Str);
        len = t->unicode_len - static_cast<std::uint32_t>(text_cut);
      } else if (auto* d = l->get_if<lo::Delete>()) {
        prop = static_cast<std::int32_t>(static_cast<std::uint32_t>(d->span.span.pos));
        kind = static_cast<std::uint8_t>(ev::ValueKind::DeleteSeq);
        len = static_cast<std::uint32_t>(d->span.span.atom_len());
        s.deletes.push_back({s.peers.register_(d->span.id_start.peer), d->span.id_start.counter,
                             d->span.span.signed_len});
      } else if (auto* m = l->get_if<lo::Move>()) {
        prop = static_cast<std::int32_t>(m->to);
        put_value(ev::OwnedValue{ev::ListMove{m->from, s.peers.register_(m->elem_id.peer), m->elem_id.lamport}});
      } else if (auto* st = l->get_if<lo::Set>()) {
        put_value(ev::OwnedValue{ev::ListSet{s.peers.register_(st->elem_id.peer), st->elem_id.lamport, st->value}});
      } else if (auto* st = l->get_if<lo::StyleStart>()) {
        prop = static_cast<std::int32_t>(st->start);
        put_value(ev::OwnedValue{ev::MarkStart{st->key, st->value, st->end - st->start, st->info.to_byte()}});
      } else {
        kind = static_cast<std::uint8_t>(ev::ValueKind::Null);
      }
    } else if (auto* ms = o.content.get_if<container::map::MapSet>()) {
      BASE_ASSERT(type == ContainerType::Map, "assertion failed: a map op in a map");
      prop = static_cast<std::int32_t>(s.keys.register_(ms->key));
      if (ms->value) {
        put_value(ev::OwnedValue{ev::Nested{*ms->value}});
      } else {
        kind = static_cast<std::uint8_t>(ev::ValueKind::DeleteOnce);
      }
    } else if (auto* t = o.content.get_if<container::tree::SharedTreeOp>()) {
      BASE_ASSERT(type == ContainerType::Tree, "assertion failed: a tree op in a tree");
      const auto& op = **t;
      ev::RawTreeMove m;
      m.subject_peer_idx = s.peers.register_(op.target.peer);
      m.subject_cnt = op.target.counter;
      if (op.kind == container::tree::TreeOp::Kind::Delete) {
        m.parent_peer_idx = s.peers.register_(kDeletedRootPeer);
        m.parent_cnt = kDeletedRootCounter;
        m.position_idx = 0;
        m.is_parent_null = false;
      } else {
        if (op.parent) {
          m.parent_peer_idx = s.peers.register_(op.parent->peer);
          m.parent_cnt = op.parent->counter;
        } else {
          m.is_parent_null = true;
        }
        if (!positions_registered) register_positions();
        m.position_idx = s.positions.register_(op.position);
      }
      put_value(ev::OwnedValue{m});
    } else {
      const auto& f = std::get<op::content::FutureInnerContent>(o.content.v());
      if (auto* cd = std::get_if<op::content::CounterDelta>(&f.v)) {
        const double x = cd->v;
        if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 134217728.0) {
          put_value(ev::OwnedValue{ev::I64{static_cast<std::int64_t>(x)}});
        } else {
          put_value(ev::OwnedValue{ev::F64{x}});
        }
      } else {
        const auto& u = std::get<op::content::UnknownContent>(f.v);
        prop = u.prop;
        put_value(u.value);
      }
    }
    s.rows.push_back({cidx, prop, kind, len});
  });

  s.containers.reserve(s.cid_ids.size());
  for (const ContainerID* cid : s.cid_ids) {
    const ContainerID& id = *cid;
    EncodedContainer e;
    e.is_root = id.is_root();
    e.kind = id.container_type().type_code();
    if (id.is_root()) {
      e.counter_or_key_idx = static_cast<std::int32_t>(s.keys.register_(id.root_name()));
    } else {
      e.peer_idx = s.peers.register_(id.peer());
      e.counter_or_key_idx = id.counter();
    }
    s.containers.push_back(e);
  }
  if (one_change_in_place) {
    if (const auto deps = block_meta_encode::one_change_deps(changes)) {
      write_one_change_block(changes, *deps, s, out, prefixed);
      return;
    }
  }
  // The change fields come first: they register the last peers, which
  // nothing after them indexes.
  put_field(s.fields,
            [&](std::vector<std::uint8_t>& meta) { s.meta.write(changes, s.peers, s.header, meta); });
  put_field(s.fields, [&](std::vector<std::uint8_t>& f) {
    base::compact::Writer w(f);
    encoding::arena::write_encoded_containers(w, s.containers);
  });
  put_field(s.fields, [&](std::vector<std::uint8_t>& f) {
    for (const auto& k : s.keys.values()) put_bytes(f, bytes_of(k));
  });
  put_tables(s, s.fields);

  // The counts and the header's length, then each part with one copy into
  // room made at once: a small block's parts are a few bytes each.
  const BlockCounts counts = block_counts(changes);
  std::uint8_t head[60];
  std::uint8_t* p = counts.write_at(head);
  p = base::write_uleb128_at(p, s.header.size());
  const std::size_t size = static_cast<std::size_t>(p - head) + s.header.size() + s.fields.size() +
                           uleb128_len(s.values.size()) + s.values.size();
  const std::size_t at = out.size();
  out.resize(at + (prefixed ? uleb128_len(size) : 0) + size);
  std::uint8_t* w = out.data() + at;
  const auto put = [&w](const std::uint8_t* from, const std::uint8_t* to) { w = std::copy(from, to, w); };
  if (prefixed) w = base::write_uleb128_at(w, size);
  put(head, p);
  put(s.header.data(), s.header.data() + s.header.size());
  put(s.fields.data(), s.fields.data() + s.fields.size());
  w = base::write_uleb128_at(w, s.values.size());
  put(s.values.data(), s.values.data() + s.values.size());
}

}  // namespace

std::vector<std::uint8_t> encode_block(ChangeSeq changes, const SharedArena& arena) {
  std::vector<std::uint8_t> out;
  encode_block_to(changes, arena, out);
  return out;
}

void encode_block_to(ChangeSeq changes, const SharedArena& arena, std::vector<std::uint8_t>& out) {
  ScratchLease s;
  encode_into(changes, arena, *s, out, false);
  s.done();
}

std::vector<std::uint8_t> encode_block_general(ChangeSeq changes, const SharedArena& arena) {
  std::vector<std::uint8_t> out;
  ScratchLease s;
  encode_into(changes, arena, *s, out, false, false);
  s.done();
  return out;
}

void encode_update_block(ChangeSeq changes, const SharedArena& arena, std::vector<std::uint8_t>& out) {
  ScratchLease s;
  // A stop leaves the output as it was: the block goes out whole.
  encode_into(changes, arena, *s, out, true);
  s.done();
}

// ---- The record ----

namespace {

MavoError record_error(bool truncated) {
  return MavoError::DecodeError(
      truncated ? "Decode block error Hit the end of buffer, expected more data"
                : "Decode block error Found a varint that didn't terminate. Is the usize too big for this platform?");
}

// Up to max_bytes LEB128 bytes; the last may carry only the bits left.
base::Result<std::uint64_t, bool> read_varint(std::span<const std::uint8_t> in, std::size_t& pos,
                                              unsigned bits) {
  const unsigned max_bytes = (bits + 6) / 7;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < max_bytes; ++i) {
    if (pos >= in.size()) return base::Err(true);
    const std::uint8_t b = in[pos++];
    if (i == max_bytes - 1 && (b >> (bits - 7 * i)) != 0) return base::Err(false);
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  return base::Err(false);
}

// The record's numbers and fields in order. Most of a small block's numbers
// take one byte: those are read in place. On a fault, `truncated` tells
// which error it is.
struct RecordReader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  bool truncated = false;

  [[gnu::always_inline]] bool read(unsigned bits, std::uint64_t& out) {
    if (pos < bytes.size() && bytes[pos] < 0x80) {
      out = bytes[pos++];
      return true;
    }
    // Two bytes (a block's usual counter and lamport starts) fit any width.
    if (bytes.size() - pos >= 2 && bytes[pos + 1] < 0x80) {
      out = (bytes[pos] & 0x7fu) | (std::uint64_t{bytes[pos + 1]} << 7);
      pos += 2;
      return true;
    }
    // Through a copy: the reader's own position then stays in a register.
    std::size_t at = pos;
    auto v = read_varint(bytes, at, bits);
    pos = at;
    if (!v) {
      truncated = v.error();
      return false;
    }
    out = *v;
    return true;
  }
  [[gnu::always_inline]] bool number(std::uint32_t& x) {
    std::uint64_t n = 0;
    if (!read(32, n)) return false;
    x = static_cast<std::uint32_t>(n);
    return true;
  }
  [[gnu::always_inline]] bool field(std::span<const std::uint8_t>& f) {
    std::uint64_t n = 0;
    if (!read(64, n)) return false;
    if (n > bytes.size() - pos) {
      truncated = true;
      return false;
    }
    f = bytes.subspan(pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
    return true;
  }
};

}  // namespace

base::Result<EncodedBlock, MavoError> read_encoded_block(std::span<const std::uint8_t> bytes) {
  // Filled where it is returned, in one straight pass: every update block
  // passes here.
  base::Result<EncodedBlock, MavoError> out(tl::in_place);
  EncodedBlock& b = *out;
  RecordReader r{bytes};
  // In record order: the first fault is the one reported.
  const bool ok = r.number(b.counter_start) && r.number(b.counter_len) && r.number(b.lamport_start) &&
                  r.number(b.lamport_len) && r.number(b.n_changes) && r.field(b.header) &&
                  r.field(b.change_meta) && r.field(b.cids) && r.field(b.keys) && r.field(b.positions) &&
                  r.field(b.ops) && r.field(b.delete_id_starts) && r.field(b.values);
  if (!ok) out = base::Err(record_error(r.truncated));
  return out;
}

base::Result<BlockRange, MavoError> decode_block_range(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  const char* names[] = {"Failed to read counter start: ", "Failed to read counter length: ",
                         "Failed to read lamport start: ", "Failed to read lamport length: "};
  std::uint64_t v[4];
  for (int i = 0; i < 4; ++i) {
    std::uint64_t x = 0;
    bool done = false;
    for (unsigned k = 0; k < 10 && !done; ++k) {
      if (pos >= bytes.size()) {
        return base::Err(MavoError::DecodeError(std::string(names[i]) + "failed to fill whole buffer"));
      }
      const std::uint8_t b = bytes[pos++];
      if (k == 9 && b > 1) break;
      x |= static_cast<std::uint64_t>(b & 0x7f) << (7 * k);
      done = (b & 0x80) == 0;
    }
    if (!done) {
      return base::Err(MavoError::DecodeError(std::string(names[i]) +
                                              "The number being read is larger than can be represented"));
    }
    const std::uint64_t limit = i < 2 ? 2147483647u : 4294967295u;
    if (x > limit) return base::Err(corrupt());
    v[i] = x;
  }
  if (v[0] + v[1] > 2147483647u || v[2] + v[3] > 4294967295u) return base::Err(corrupt());
  return BlockRange{static_cast<Counter>(v[0]), static_cast<Counter>(v[0] + v[1]),
                    static_cast<Lamport>(v[2]), static_cast<Lamport>(v[2] + v[3])};
}

namespace {

base::Result<SharedHeader, MavoError> header_of(const EncodedBlock& b) {
  return block_meta_encode::decode_changes_header(b.header, b.n_changes,
                                                  static_cast<Counter>(b.counter_start), b.counter_len,
                                                  b.lamport_start, b.lamport_len);
}

base::Result<const std::vector<InternalString>*, MavoError> fill_keys(const ChangesBlockHeader& h,
                                                                      const EncodedBlock& b) {
  return h.keys.get_or_try_init<MavoError>([&] { return decode_keys(b.keys); });
}

// All records are read before any is resolved, so a damaged record
// reports its read fault first. A block names few containers: they stay on
// the stack.
base::Result<void, MavoError> read_cids_into(const ChangesBlockHeader& h, const std::vector<InternalString>& keys,
                                             std::span<const std::uint8_t> bytes, std::vector<ContainerID>& out) {
  base::compact::Reader r(bytes);
  const auto read_fault = [](const base::compact::Error& e) {
    return MavoError::from_columnar_error(base::columnar::ColumnarError::SerializeError(e));
  };
  auto n = r.read_len(5);
  if (!n) return base::Err(read_fault(n.error()));
  boost::container::small_vector<EncodedContainer, 4> records;
  records.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto e = EncodedContainer::deserialize(r);
    if (!e) return base::Err(read_fault(e.error()));
    records.push_back(*e);
  }
  out.clear();
  out.reserve(records.size());
  for (const auto& e : records) {
    auto id = e.as_container_id(h.peers, keys);
    if (!id) return base::Err(id.error());
    out.push_back(std::move(*id));
  }
  return {};
}

base::Result<const std::vector<ContainerID>*, MavoError> fill_cids(const ChangesBlockHeader& h,
                                                                   const EncodedBlock& b) {
  auto keys = fill_keys(h, b);
  if (!keys) return base::Err(keys.error());
  return h.cids.get_or_try_init<MavoError>([&]() -> base::Result<std::vector<ContainerID>, MavoError> {
    std::vector<ContainerID> out;
    auto ok = read_cids_into(h, **keys, b.cids, out);
    if (!ok) return base::Err(std::move(ok).error());
    return out;
  });
}

class ValueDecodeArena final : public ev::ValueDecodedArenasTrait {
 public:
  ValueDecodeArena(const std::vector<InternalString>& keys, const std::vector<std::uint64_t>& peers)
      : keys_(keys), peers_(peers) {}
  const std::vector<InternalString>& keys() const override { return keys_; }
  const std::vector<std::uint64_t>& peers() const override { return peers_; }

 private:
  const std::vector<InternalString>& keys_;
  const std::vector<std::uint64_t>& peers_;
};

// The op rows, read lazily.
class OpRows {
 public:
  static base::Result<OpRows, MavoError> open(std::span<const std::uint8_t> bytes, std::size_t max_rows) {
    base::compact::Reader r(bytes);
    std::span<const std::uint8_t> cols[4];
    auto ok = base::columnar::read_table_record_into(r, cols);
    if (!ok) return base::Err(MavoError::from_columnar_error(ok.error()));
    return OpRows(cols[0], cols[1], cols[2], cols[3], max_rows);
  }
  base::Result<std::optional<EncodedOpRow>, MavoError> next() {
    auto c = container_.next();
    if (!c) return base::Err(MavoError::from_columnar_error(c.error()));
    auto p = prop_.next();
    if (!p) return base::Err(MavoError::from_columnar_error(p.error()));
    auto k = kind_.next();
    if (!k) return base::Err(MavoError::from_columnar_error(k.error()));
    auto l = len_.next();
    if (!l) return base::Err(MavoError::from_columnar_error(l.error()));
    if (!*c || !*p || !*k || !*l) return std::optional<EncodedOpRow>();
    return std::optional<EncodedOpRow>(EncodedOpRow{**c, **p, **k, **l});
  }

 private:
  OpRows(std::span<const std::uint8_t> c, std::span<const std::uint8_t> p, std::span<const std::uint8_t> k,
         std::span<const std::uint8_t> l, std::size_t max_rows)
      : container_(c, max_rows), prop_(p, max_rows), kind_(k, max_rows), len_(l, max_rows) {}
  encoding::columns::DeltaRleReader<std::uint32_t> container_;
  encoding::columns::DeltaRleReader<std::int32_t> prop_;
  encoding::columns::RleReader<std::uint8_t> kind_;
  encoding::columns::RleReader<std::uint32_t> len_;
};

// A LEB128 value of at most `bits` bits that fills [p, end) exactly, into
// `out`. A flag and an out value: an optional made the unrolled columns
// store and reload each value.
[[gnu::always_inline]] inline bool leb_filling(const std::uint8_t* p, const std::uint8_t* end, unsigned bits,
                                               std::uint64_t& out) {
  if (p >= end) return false;
  if (end - p == 1) {
    out = *p;
    return *p < 0x80;
  }
  // Up to five bytes (a text position past 63, or past 16383), short of the
  // width's last byte whose spare bits the reader checks, read here as the
  // reader reads them, overlong forms too.
  const std::ptrdiff_t n = end - p;
  if (n <= 5 && n < static_cast<std::ptrdiff_t>((bits + 6) / 7)) {
    std::uint64_t x = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      // Every byte but the last continues.
      if ((p[i] >= 0x80) != (i + 1 < n)) return false;
      x |= std::uint64_t{p[i] & 0x7fu} << (7 * i);
    }
    out = x;
    return true;
  }
  const std::span<const std::uint8_t> in(p, static_cast<std::size_t>(end - p));
  std::size_t pos = 0;
  const auto v = base::read_uleb128(in, pos, bits);
  if (!v || pos != in.size()) return false;
  out = *v;
  return true;
}

// A table of one row, as put_one_row_table writes it: each column one
// literal group of one value, with one-byte column lengths and headers.
// `Bits` gives each column's value: 0 for one raw byte, else a LEB128 of at
// most that many bits. Any other shape (or anything the column readers would
// refuse) is left to them, so what is accepted and every error stay theirs.
template <unsigned... Bits>
[[gnu::always_inline]] inline bool one_row_columns(std::span<const std::uint8_t> bytes, std::size_t max_rows,
                                                   std::uint64_t (&v)[sizeof...(Bits)]) {
  constexpr std::size_t kCols = sizeof...(Bits);
  constexpr unsigned kBits[] = {Bits...};
  if (max_rows == 0 || bytes.size() < 2 || bytes[0] != 1 || bytes[1] != kCols) return false;
  const std::uint8_t* p = bytes.data() + 2;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  // Each column: its length, a literal group header for one value (zigzag
  // of -1), then the value filling the rest. Delta columns hold i128s; one
  // below 2^64 reads the same as 64 bits.
  // Unrolled: each column's reading is then fixed.
#pragma GCC unroll 4
  for (std::size_t i = 0; i < kCols; ++i) {
    if (end - p < 2 || p[0] >= 0x80 || p[1] != 1 || p[0] > end - p - 1) return false;
    const std::uint8_t* const col_end = p + 1 + p[0];
    p += 2;
    if (kBits[i] == 0) {
      if (col_end - p != 1) return false;
      v[i] = *p;
    } else {
      if (!leb_filling(p, col_end, kBits[i], v[i])) return false;
    }
    p = col_end;
  }
  return p == end;
}

// The usual update block holds one op: its four columns read in place.
std::optional<EncodedOpRow> single_op_row(std::span<const std::uint8_t> bytes, std::size_t max_rows) {
  std::uint64_t v[4];
  // The kind is one raw byte.
  if (!one_row_columns<64, 64, 0, 32>(bytes, max_rows, v)) return std::nullopt;
  const std::int64_t container = base::zigzag_decode(v[0]);
  const std::int64_t prop = base::zigzag_decode(v[1]);
  if (container < 0 || container > std::numeric_limits<std::uint32_t>::max() ||
      prop < std::numeric_limits<std::int32_t>::min() || prop > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return EncodedOpRow{static_cast<std::uint32_t>(container), static_cast<std::int32_t>(prop),
                      static_cast<std::uint8_t>(v[2]), static_cast<std::uint32_t>(v[3])};
}

// A block that deletes once has one delete row: its three delta columns
// read in place, in the ranges the column readers check.
std::optional<EncodedDeleteStartId> single_delete_row(std::span<const std::uint8_t> bytes, std::size_t max_rows) {
  std::uint64_t v[3];
  if (!one_row_columns<64, 64, 64>(bytes, max_rows, v)) return std::nullopt;
  const std::int64_t peer = base::zigzag_decode(v[0]);
  const std::int64_t counter = base::zigzag_decode(v[1]);
  if (peer < 0 || counter < std::numeric_limits<std::int32_t>::min() ||
      counter > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return EncodedDeleteStartId{static_cast<std::uint64_t>(peer), static_cast<std::int32_t>(counter),
                              base::zigzag_decode(v[2])};
}

// Each op covers at least one counter; a block whose rows could stand for
// far more ops than its bytes plausibly carry is refused before decoding.
std::size_t max_op_rows(const EncodedBlock& b, std::size_t total_bytes) {
  return std::min<std::size_t>(b.counter_len, 64 * total_bytes + 1024);
}

}  // namespace

base::Result<SharedHeader, MavoError> decode_header(std::span<const std::uint8_t> bytes) {
  auto b = read_encoded_block(bytes);
  if (!b) return base::Err(b.error());
  return header_of(*b);
}

base::Result<SharedHeader, MavoError> decode_header(const EncodedBlock& record) { return header_of(record); }

namespace {

base::Result<void, MavoError> decode_keys_into(std::span<const std::uint8_t> bytes, std::vector<InternalString>& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto n = base::read_uleb128(bytes, pos, 64);
    if (!n || *n > bytes.size() - pos) return base::Err(corrupt());
    std::string_view s(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<std::size_t>(*n));
    if (!base::is_valid_utf8(s)) return base::Err(corrupt());
    out.emplace_back(s);
    pos += static_cast<std::size_t>(*n);
  }
  return {};
}

}  // namespace

base::Result<std::vector<InternalString>, MavoError> decode_keys(std::span<const std::uint8_t> bytes) {
  std::vector<InternalString> out;
  auto ok = decode_keys_into(bytes, out);
  if (!ok) return base::Err(std::move(ok).error());
  return out;
}

base::Result<SharedHeader, MavoError> decode_cids(std::span<const std::uint8_t> bytes, SharedHeader header) {
  auto b = read_encoded_block(bytes);
  if (!b) return base::Err(b.error());
  if (!header) {
    auto h = header_of(*b);
    if (!h) return base::Err(h.error());
    header = std::move(*h);
  }
  auto cids = fill_cids(*header, *b);
  if (!cids) return base::Err(cids.error());
  return header;
}

base::Result<std::vector<Change>, MavoError> decode_block(std::span<const std::uint8_t> bytes,
                                                          const SharedArena& arena, SharedHeader header) {
  auto rec = read_encoded_block(bytes);
  if (!rec) return base::Err(rec.error());
  if (!header) {
    auto h = header_of(*rec);
    if (!h) return base::Err(h.error());
    header = std::move(*h);
  }
  return decode_block(*rec, bytes.size(), arena, header);
}

namespace {

// The buffers kept per thread keep up to this many values.
constexpr std::size_t kKeepReused = 1024;

// What a block without positions reads from.
const std::vector<std::vector<std::uint8_t>> kNoPositions;

template <class... V>
[[gnu::cold, gnu::noinline]] void release_over_keep(V&... v) {
  (base::release_if_over(v, kKeepReused), ...);
}

// Releases the buffers kept past kKeepReused; true when one was. The test
// is in line, each capacity on its own: it runs on every block.
template <class... V>
[[gnu::always_inline]] inline bool trim_over_keep(V&... v) {
  if (!((v.capacity() > kKeepReused) || ...)) return false;
  release_over_keep(v...);
  return true;
}

// `tables.keys()` and `tables.cids()` give the block's key and container
// tables, read at the points where a fault in them is reported. In line in
// each of its two callers, one for each kind of tables.
template <class Tables>
[[gnu::always_inline]] inline base::Result<std::vector<Change>, MavoError> decode_block_with(
    const EncodedBlock& b, std::size_t total_bytes, const SharedArena& arena, const ChangesBlockHeader& h,
    Tables& tables) {
  const std::size_t n = b.n_changes;
  if (h.change_count != n || h.counters.size() != n + 1 || h.lamports.size() != n || h.deps.size() != n) {
    return base::Err(corrupt());
  }
  // Kept per thread: nothing below decodes another block.
  thread_local block_meta_encode::DecodedChangesMeta meta_buffers;
  {
    auto ok = block_meta_encode::decode_changes_meta_into(b.change_meta, n, meta_buffers);
    if (!ok) return base::Err(ok.error());
  }
  struct TrimMeta {
    block_meta_encode::DecodedChangesMeta& m;
    ~TrimMeta() { trim_over_keep(m.timestamps, m.message_lens); }
  } trim_meta{meta_buffers};
  const auto* meta = &meta_buffers;
  auto keys = tables.keys();
  if (!keys) return base::Err(keys.error());
  // Most blocks carry no positions: an empty list would still be freed by
  // a call of its own.
  std::optional<std::vector<std::vector<std::uint8_t>>> positions;
  if (!b.positions.empty()) {
    auto arena_rows = PositionArena::deserialize(b.positions);
    if (!arena_rows) return base::Err(arena_rows.error());
    auto parsed = std::move(*arena_rows).try_parse_to_positions();
    if (!parsed) return base::Err(parsed.error());
    positions = std::move(*parsed);
  }
  auto cids = tables.cids();
  if (!cids) return base::Err(cids.error());
  const std::size_t max_rows = max_op_rows(b, total_bytes);
  std::optional<EncodedOpRow> one_row = single_op_row(b.ops, max_rows);
  // On the heap, and only for blocks of several rows: an optional of the
  // readers is zeroed on every call.
  std::unique_ptr<OpRows> rows;
  if (!one_row) {
    auto opened = OpRows::open(b.ops, max_rows);
    if (!opened) return base::Err(opened.error());
    rows = std::make_unique<OpRows>(std::move(*opened));
  }
  // Most blocks delete nothing: empty bytes open no rows, so none are opened.
  encoding::outdated_encode_reordered::DeleteStartIdRows deletes;
  if (!b.delete_id_starts.empty()) {
    if (const auto one = single_delete_row(b.delete_id_starts, max_rows)) {
      deletes = encoding::outdated_encode_reordered::DeleteStartIdRows::one(*one);
    } else {
      auto opened = encoding::outdated_encode_reordered::DeleteStartIdRows::open(b.delete_id_starts, max_rows);
      if (!opened) return base::Err(opened.error());
      deletes = std::move(*opened);
    }
  }
  ev::ValueReader values(b.values);

  // Filled where they stay, in the result: a change is costly to move, and
  // so is the list on the way out.
  base::Result<std::vector<Change>, MavoError> out(tl::in_place, n);
  std::vector<Change>& changes = *out;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Change& c = changes[i];
    const std::uint32_t mlen = meta->message_lens[i];
    if (mlen > 0) {
      if (mlen > meta->messages.size() - std::min(offset, meta->messages.size())) return base::Err(corrupt());
      std::string_view s(reinterpret_cast<const char*>(meta->messages.data() + offset), mlen);
      if (!base::is_valid_utf8(s)) {
        base::log::error("mavo_internal::oplog::change_store", "Invalid UTF8 String");
        return base::Err(corrupt());
      }
      c.commit_msg = std::make_shared<const std::string>(s);
      offset += mlen;
    }
    c.id = ID(h.peer, h.counters[i]);
    c.lamport = h.lamports[i];
    c.deps = h.deps[i];
    c.timestamp = meta->timestamps[i];
  }

  const ValueDecodeArena value_arena(**keys, h.peers);
  encoding::outdated_encode_reordered::DecodedBlockBuffers buffers(b.values.size(), tables.kept_text);
  // Most blocks carry a single op.
  boost::container::small_vector<op::Op, 2> ops;
  boost::container::small_vector<std::size_t, 2> owners;
  change::OpVec* lone_ops = nullptr;
  Counter counter = static_cast<Counter>(b.counter_start);
  std::size_t c = 0;
  bool one_row_taken = false;
  while (true) {
    EncodedOpRow r;
    if (one_row) {
      if (one_row_taken) break;
      one_row_taken = true;
      r = *one_row;
    } else {
      auto row = rows->next();
      if (!row) return base::Err(row.error());
      if (!*row) break;
      r = **row;
    }
    // The op of content `len` atoms long, built in place from `content`.
    const auto place = [&](std::size_t len, auto&&... content) -> base::Result<void, MavoError> {
      const ContainerID& cid = (**cids)[r.container];
      // The row's length must be what the content covers.
      if (r.len == 0 || len != r.len) return base::Err(corrupt());
      auto idx = tables.register_cid(arena, r.container, cid);
      if (!idx) return base::Err(idx.error());
      // Changes without ops take none.
      while (c < n && h.counters[c + 1] <= counter) ++c;
      if (c >= n) return base::Err(corrupt());
      if (one_row) {
        // The lone op goes straight to its change: there is nothing to merge.
        lone_ops = &changes[c].ops;
        lone_ops->emplace_back(counter, *idx, std::in_place, std::forward<decltype(content)>(content)...);
      } else {
        ops.emplace_back(counter, *idx, std::in_place, std::forward<decltype(content)>(content)...);
        owners.push_back(c);
      }
      if (__builtin_add_overflow(counter, static_cast<Counter>(r.len), &counter) ||
          r.len > static_cast<std::uint32_t>(std::numeric_limits<Counter>::max())) {
        return base::Err(corrupt());
      }
      if (counter > h.counters[c + 1]) return base::Err(corrupt());
      BASE_RETURN_OK(base::Result<void, MavoError>);
    };
    const ev::ValueKindTag kind = ev::ValueKindTag::from_u8(r.kind);
    if (kind.kind == ev::ValueKind::Str && r.container < (*cids)->size() &&
        (**cids)[r.container].container_type() == ContainerType::Text) {
      // Text goes straight into the block's buffer, as decode_op would
      // store it, without a string value in between; same checks, same
      // order. The insert is put in its op as itself, not moved through a
      // content of its own.
      auto text = values.read_str();
      if (!text) return base::Err(text.error());
      auto ins = encoding::outdated_encode_reordered::decode_text_insert_op(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
          buffers, r.prop);
      if (!ins) return base::Err(ins.error());
      auto placed = place(ins->unicode_len, std::in_place_type<container::list::InnerListOp>,
                          std::in_place_type<lo::InsertText>, std::move(*ins));
      if (!placed) return base::Err(std::move(placed).error());
      continue;
    }
    auto v = ev::decode(kind, values, value_arena, ID(h.peer, counter));
    if (!v) return base::Err(v.error());
    if (r.container >= (*cids)->size()) return base::Err(corrupt());
    auto content = encoding::outdated_encode_reordered::decode_op((**cids)[r.container], std::move(*v), deletes,
                                                                  buffers, value_arena, positions ? *positions : kNoPositions, r.prop,
                                                                  ID(h.peer, counter));
    if (!content) return base::Err(content.error());
    auto placed = place(content->atom_len(), std::move(*content));
    if (!placed) return base::Err(std::move(placed).error());
  }
  if (lone_ops) {
    buffers.finish(*lone_ops);
  } else {
    buffers.finish(ops);
    for (std::size_t i = 0; i < ops.size(); ++i) changes[owners[i]].push_op(std::move(ops[i]));
  }
  // Every change's ops cover exactly the counters its header gives. The ops
  // follow one another from the first change's start, each inside its own
  // change: they cover every change once they reach the last one's end.
  if (counter != h.counters[n]) return base::Err(corrupt());
  return out;
}

// The tables of a shared header, filled once for every holder.
struct SharedTables {
  const ChangesBlockHeader& h;
  const EncodedBlock& b;
  std::shared_ptr<base::BytesChunk>* kept_text = nullptr;
  base::Result<const std::vector<InternalString>*, MavoError> keys() { return fill_keys(h, b); }
  base::Result<const std::vector<ContainerID>*, MavoError> cids() { return fill_cids(h, b); }
  base::Result<ContainerIdx, MavoError> register_cid(const SharedArena& arena, std::size_t, const ContainerID& cid) {
    return arena.register_container(cid);
  }
};

// The header and tables of decode_reused_header, kept per thread. The
// tables are read from bytes alone (the containers also from the header's
// peers): the blocks of an update stream mostly repeat them, so the bytes
// of the last tables read whole are kept to spare reading them again.
struct ReusedBlock {
  ChangesBlockHeader header;
  std::vector<InternalString> keys;
  std::vector<ContainerID> cids;
  // Per container, where the last arena that registered it holds it.
  std::vector<std::uint32_t> cid_slots;
  // Per container, the token of the arena that registered it at its slot
  // since these tables were read (0: none); that arena's index needs no check.
  std::vector<std::uint64_t> cid_slot_arenas;
  std::vector<std::uint8_t> keys_from;
  std::vector<std::uint8_t> cids_from;
  std::vector<std::uint64_t> cids_peers;
  bool keys_read = false;
  bool cids_read = false;
  // Whether a table was read since the last trim: only a read grows one.
  bool tables_grown = false;
  // Whether the header was trimmed since it was last read: a block decoded
  // whole trims it after, one skipped or refused leaves that to the next.
  bool header_trimmed = true;
  // Only normal containers name peers: roots read the same under any table.
  bool cids_name_peers = false;
};

// Kept tables are mostly a few bytes long: those are compared in line, by
// two words that may overlap, rather than through a call.
bool same_bytes(const std::vector<std::uint8_t>& kept, std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (kept.size() != n) return false;
  const std::uint8_t* a = kept.data();
  const std::uint8_t* b = bytes.data();
  if (n >= 4 && n <= 8) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return a0 == b0 && a1 == b1;
  }
  return std::equal(b, b + n, a);
}

ReusedBlock& reused_block() {
  thread_local ReusedBlock r;
  return r;
}

// A very large header leaves no large buffers behind.
[[gnu::always_inline]] inline void trim_header(ChangesBlockHeader& h) {
  trim_over_keep(h.peers, h.counters, h.deps, h.lamports);
}

// A very large block leaves no large buffers behind.
void trim_reused(ReusedBlock& r) {
  trim_header(r.header);
  r.header_trimmed = true;
  if (!r.tables_grown) return;
  r.tables_grown = false;
  if (trim_over_keep(r.keys, r.cids, r.cid_slots, r.cid_slot_arenas, r.keys_from, r.cids_from, r.cids_peers)) {
    // Some table is dropped: none is taken for read.
    r.keys_read = false;
    r.cids_read = false;
  }
}

struct ReusedTables {
  ReusedBlock& r;
  const EncodedBlock& b;
  std::shared_ptr<base::BytesChunk>* kept_text;
  base::Result<const std::vector<InternalString>*, MavoError> keys() {
    if (r.keys_read && same_bytes(r.keys_from, b.keys)) return &r.keys;
    // The containers were read with the keys being replaced.
    r.keys_read = false;
    r.cids_read = false;
    r.tables_grown = true;
    auto ok = decode_keys_into(b.keys, r.keys);
    if (!ok) return base::Err(std::move(ok).error());
    r.keys_from.assign(b.keys.begin(), b.keys.end());
    r.keys_read = true;
    return &r.keys;
  }
  // Called after keys(), with the keys of this block.
  base::Result<const std::vector<ContainerID>*, MavoError> cids() {
    if (r.cids_read && (!r.cids_name_peers || r.cids_peers == r.header.peers) && same_bytes(r.cids_from, b.cids)) {
      return &r.cids;
    }
    r.cids_read = false;
    r.tables_grown = true;
    auto ok = read_cids_into(r.header, r.keys, b.cids, r.cids);
    if (!ok) return base::Err(std::move(ok).error());
    r.cids_name_peers = std::any_of(r.cids.begin(), r.cids.end(), [](const ContainerID& id) { return id.is_normal(); });
    // Slots left from other tables stay: each is checked before it is taken.
    r.cid_slots.resize(r.cids.size(), std::numeric_limits<std::uint32_t>::max());
    r.cid_slot_arenas.assign(r.cids.size(), 0);
    r.cids_from.assign(b.cids.begin(), b.cids.end());
    r.cids_peers = r.header.peers;
    r.cids_read = true;
    return &r.cids;
  }
  // `i` indexes the containers cids() gave.
  base::Result<ContainerIdx, MavoError> register_cid(const SharedArena& arena, std::size_t i, const ContainerID& cid) {
    // Most blocks repeat the tables and the arena of the last: no lock then.
    const std::uint64_t token = arena.token();
    if (r.cid_slot_arenas[i] == token) return ContainerIdx::from_index_and_type(r.cid_slots[i], cid.container_type());
    auto idx = arena.register_container(cid, r.cid_slots[i]);
    if (idx) r.cid_slot_arenas[i] = token;
    return idx;
  }
};

}  // namespace

base::Result<std::vector<Change>, MavoError> decode_block(const EncodedBlock& b, std::size_t total_bytes,
                                                          const SharedArena& arena, const SharedHeader& header) {
  SharedTables tables{*header, b};
  return decode_block_with(b, total_bytes, arena, *header, tables);
}

base::Result<const ChangesBlockHeader*, MavoError> decode_reused_header(const EncodedBlock& b) {
  ReusedBlock& r = reused_block();
  // What a block skipped or refused after its header left. The tables
  // change only in decode_block_reused, which trims them after.
  if (!r.header_trimmed) trim_header(r.header);
  r.header_trimmed = false;
  auto ok = block_meta_encode::decode_changes_header_into(r.header, b.header, b.n_changes,
                                                          static_cast<Counter>(b.counter_start), b.counter_len,
                                                          b.lamport_start, b.lamport_len);
  if (!ok) return base::Err(std::move(ok).error());
  return &r.header;
}

base::Result<std::vector<Change>, MavoError> decode_block_reused(const EncodedBlock& b, std::size_t total_bytes,
                                                                 const SharedArena& arena,
                                                                 const ChangesBlockHeader& header,
                                                                 std::shared_ptr<base::BytesChunk>* kept_text) {
  ReusedBlock& r = reused_block();
  BASE_ASSERT(&header == &r.header, "decode_block_reused takes the header decode_reused_header gave");
  ReusedTables tables{r, b, kept_text};
  auto changes = decode_block_with(b, total_bytes, arena, r.header, tables);
  trim_reused(r);
  return changes;
}

base::Result<bool, MavoError> visit_text_insert_block(std::span<const std::uint8_t> bytes,
                                                      TextInsertVisitor& visitor) {
  auto rec = read_encoded_block(bytes);
  if (!rec) return base::Err(corrupt());
  const EncodedBlock& b = *rec;
  auto header = decode_cids(bytes, nullptr);
  if (!header) return base::Err(header.error());
  const ChangesBlockHeader& h = **header;
  const auto& cids = *h.cids.get();
  auto rows = OpRows::open(b.ops, max_op_rows(b, bytes.size()));
  if (!rows) return base::Err(rows.error());
  ev::ValueReader values(b.values);
  Counter counter = static_cast<Counter>(b.counter_start);
  std::size_t c = 0;
  while (true) {
    auto row = rows->next();
    if (!row) return base::Err(row.error());
    if (!*row) break;
    const EncodedOpRow r = **row;
    if (r.container >= cids.size()) return base::Err(corrupt());
    const ContainerID& cid = cids[r.container];
    if (cid.container_type() != ContainerType::Text || r.kind != 5) return false;
    auto text = values.read_len_bytes();
    if (!text) return base::Err(corrupt());
    std::string_view s(reinterpret_cast<const char*>(text->data()), text->size());
    if (!base::is_valid_utf8(s)) return base::Err(corrupt());
    if (base::count_utf8_scalars(s) != r.len) return base::Err(corrupt());
    version::frontiers::Frontiers pred;
    if (c < h.counters.size() && h.counters[c] == counter) {
      if (c >= h.deps.size()) return base::Err(corrupt());
      pred = h.deps[c];
    } else {
      if (counter == std::numeric_limits<Counter>::min()) return base::Err(corrupt());
      pred = version::frontiers::Frontiers(ID(h.peer, counter - 1));
    }
    if (!visitor.has_mismatch()) visitor.visit(TextInsertVisit{counter, r.len, r.prop, s, &cid, pred});
    if (__builtin_add_overflow(counter, static_cast<Counter>(r.len), &counter) ||
        r.len > static_cast<std::uint32_t>(std::numeric_limits<Counter>::max())) {
      return base::Err(corrupt());
    }
    if (c + 1 >= h.counters.size()) return base::Err(corrupt());
    if (counter == h.counters[c + 1]) {
      ++c;
    } else if (counter > h.counters[c + 1]) {
      return base::Err(corrupt());
    }
  }
  if (h.counters.empty() || h.counters.back() != counter) return base::Err(corrupt());
  return true;
}

}  // namespace mavo_internal::oplog::change_store::block_encode
