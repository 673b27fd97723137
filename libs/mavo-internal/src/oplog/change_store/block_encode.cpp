#include "mavo_internal/oplog/change_store/block_encode.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "base/columnar.h"
#include "base/compact.h"
#include "base/leb128.h"
#include "base/log.h"
#include "base/panic.h"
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

std::vector<std::uint8_t> encode_block(ChangeSeq changes, const SharedArena& arena) {
  if (changes.empty()) base::panic("Empty block");
  const mavo_common::PeerID peer = changes.front().id.peer;
  ValueRegister<std::uint64_t> peers;
  ValueRegister<InternalString> keys;
  ValueRegister<ContainerID> cids;
  ValueRegister<FractionalIndex> positions;
  peers.register_(peer);

  std::set<FractionalIndex> sorted_positions;
  for (const Change& c : changes) {
    for (const op::Op& o : c.ops) {
      if (auto* t = o.content.get_if<container::tree::SharedTreeOp>()) {
        if ((*t)->kind != container::tree::TreeOp::Kind::Delete) sorted_positions.insert((*t)->position);
      }
    }
  }
  for (const auto& p : sorted_positions) positions.register_(p);

  std::vector<EncodedOpRow> rows;
  std::vector<EncodedDeleteStartId> deletes;
  std::vector<std::uint8_t> values;
  for (const Change& c : changes) {
    for (const op::Op& o : c.ops) {
      auto cid = arena.get_container_id(o.container);
      if (!cid) base::panic("an op of the block names a container the arena does not know");
      const ContainerType type = cid->container_type();
      const auto cidx = static_cast<std::uint32_t>(cids.register_(*cid));
      std::int32_t prop = 0;
      std::uint32_t len = 1;
      ev::OwnedValue value{ev::Null{}};
      if (auto* l = o.content.get_if<container::list::InnerListOp>()) {
        if (auto* ins = l->get_if<lo::Insert>()) {
          BASE_ASSERT(type == ContainerType::List || type == ContainerType::MovableList,
                      "assertion failed: a list insert into a list or movable list");
          prop = static_cast<std::int32_t>(ins->pos);
          value = ev::OwnedValue{ev::Nested{mavo_common::MavoValue::from(
              mavo_common::MavoListValue::from(ins->slice.values()))}};
          len = static_cast<std::uint32_t>(ins->slice.len());
        } else if (auto* t = l->get_if<lo::InsertText>()) {
          auto text = t->slice.as_string_view();
          BASE_ASSERT(base::is_valid_utf8(text), "inserted text is not UTF-8");
          prop = static_cast<std::int32_t>(t->pos);
          value = ev::OwnedValue{ev::Str{std::make_shared<const std::string>(text)}};
          len = t->unicode_len;
        } else if (auto* d = l->get_if<lo::Delete>()) {
          prop = static_cast<std::int32_t>(static_cast<std::uint32_t>(d->span.span.pos));
          value = ev::OwnedValue{ev::DeleteSeq{}};
          len = static_cast<std::uint32_t>(d->span.span.atom_len());
          deletes.push_back({peers.register_(d->span.id_start.peer), d->span.id_start.counter,
                             d->span.span.signed_len});
        } else if (auto* m = l->get_if<lo::Move>()) {
          prop = static_cast<std::int32_t>(m->to);
          value = ev::OwnedValue{ev::ListMove{m->from, peers.register_(m->elem_id.peer), m->elem_id.lamport}};
        } else if (auto* s = l->get_if<lo::Set>()) {
          value = ev::OwnedValue{ev::ListSet{peers.register_(s->elem_id.peer), s->elem_id.lamport, s->value}};
        } else if (auto* st = l->get_if<lo::StyleStart>()) {
          prop = static_cast<std::int32_t>(st->start);
          value = ev::OwnedValue{ev::MarkStart{st->key, st->value, st->end - st->start, st->info.to_byte()}};
        } else {
          value = ev::OwnedValue{ev::Null{}};
        }
      } else if (auto* ms = o.content.get_if<container::map::MapSet>()) {
        BASE_ASSERT(type == ContainerType::Map, "assertion failed: a map op in a map");
        prop = static_cast<std::int32_t>(keys.register_(ms->key));
        value = ms->value ? ev::OwnedValue{ev::Nested{*ms->value}} : ev::OwnedValue{ev::DeleteOnce{}};
      } else if (auto* t = o.content.get_if<container::tree::SharedTreeOp>()) {
        BASE_ASSERT(type == ContainerType::Tree, "assertion failed: a tree op in a tree");
        const auto& op = **t;
        ev::RawTreeMove m;
        m.subject_peer_idx = peers.register_(op.target.peer);
        m.subject_cnt = op.target.counter;
        if (op.kind == container::tree::TreeOp::Kind::Delete) {
          m.parent_peer_idx = peers.register_(kDeletedRootPeer);
          m.parent_cnt = kDeletedRootCounter;
          m.position_idx = 0;
          m.is_parent_null = false;
        } else {
          if (op.parent) {
            m.parent_peer_idx = peers.register_(op.parent->peer);
            m.parent_cnt = op.parent->counter;
          } else {
            m.is_parent_null = true;
          }
          m.position_idx = positions.register_(op.position);
        }
        value = ev::OwnedValue{m};
      } else {
        const auto& f = std::get<op::content::FutureInnerContent>(o.content.v());
        if (auto* cd = std::get_if<op::content::CounterDelta>(&f.v)) {
          const double x = cd->v;
          if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 134217728.0) {
            value = ev::OwnedValue{ev::I64{static_cast<std::int64_t>(x)}};
          } else {
            value = ev::OwnedValue{ev::F64{x}};
          }
        } else {
          const auto& u = std::get<op::content::UnknownContent>(f.v);
          prop = u.prop;
          value = u.value;
        }
      }
      const std::uint8_t kind = ev::encode(value, values, keys).to_u8();
      rows.push_back({cidx, prop, kind, len});
    }
  }

  std::vector<EncodedContainer> containers;
  containers.reserve(cids.size());
  for (const ContainerID& id : cids.values()) {
    EncodedContainer e;
    e.is_root = id.is_root();
    e.kind = id.container_type().type_code();
    if (id.is_root()) {
      e.counter_or_key_idx = static_cast<std::int32_t>(keys.register_(InternalString(id.name())));
    } else {
      e.peer_idx = peers.register_(id.peer());
      e.counter_or_key_idx = id.counter();
    }
    containers.push_back(e);
  }
  std::vector<std::uint8_t> cids_bytes;
  {
    base::compact::Writer w(cids_bytes);
    encoding::arena::write_encoded_containers(w, containers);
  }
  std::vector<std::uint8_t> keys_bytes;
  for (const auto& k : keys.values()) {
    base::write_uleb128(keys_bytes, k.size());
    keys_bytes.insert(keys_bytes.end(), k.as_str().begin(), k.as_str().end());
  }
  std::vector<std::uint8_t> positions_bytes;
  if (!positions.empty()) {
    std::vector<std::span<const std::uint8_t>> spans;
    for (const auto& p : positions.values()) spans.emplace_back(p.as_bytes());
    positions_bytes = PositionArena::from_positions(spans).encode();
  }
  std::vector<std::uint8_t> ops_bytes;
  {
    base::columnar::DeltaRleEncoder<std::uint32_t> container;
    base::columnar::DeltaRleEncoder<std::int32_t> prop;
    base::columnar::RleEncoder<std::uint8_t> kind;
    base::columnar::RleEncoder<std::uint32_t> len;
    for (const auto& r : rows) {
      container.push(r.container);
      prop.push(r.prop);
      kind.push(r.kind);
      len.push(r.len);
    }
    std::vector<std::vector<std::uint8_t>> cols;
    cols.push_back(container.finish());
    cols.push_back(prop.finish());
    cols.push_back(kind.finish());
    cols.push_back(len.finish());
    ops_bytes = base::columnar::encode_table_record(cols);
  }
  std::vector<std::uint8_t> delete_bytes;
  if (!deletes.empty()) delete_bytes = encoding::outdated_encode_reordered::encode_delete_start_ids(deletes);

  auto meta = block_meta_encode::encode_changes(changes, peers);

  const Change& first = changes.front();
  const Change& last = changes.back();
  const auto last_len = static_cast<std::uint32_t>(last.atom_len());
  BASE_ASSERT(last_len <= static_cast<std::uint32_t>(std::numeric_limits<Counter>::max()),
              "the last op of a block is longer than 2147483647 atoms");
  const std::uint32_t counter_start = static_cast<std::uint32_t>(first.id.counter);
  const std::uint32_t counter_len =
      static_cast<std::uint32_t>(last.id.counter) + last_len - counter_start;
  const std::uint32_t lamport_start = first.lamport;
  const std::uint32_t lamport_len = last.lamport + last_len - lamport_start;

  std::vector<std::uint8_t> out;
  out.reserve(32 + meta.header.size() + meta.change_meta.size() + cids_bytes.size() + keys_bytes.size() +
              positions_bytes.size() + ops_bytes.size() + delete_bytes.size() + values.size());
  base::write_uleb128(out, counter_start);
  base::write_uleb128(out, counter_len);
  base::write_uleb128(out, lamport_start);
  base::write_uleb128(out, lamport_len);
  base::write_uleb128(out, changes.size());
  for (const auto* field : {&meta.header, &meta.change_meta, &cids_bytes, &keys_bytes,
                            &positions_bytes, &ops_bytes, &delete_bytes, &values}) {
    base::write_uleb128(out, field->size());
    out.insert(out.end(), field->begin(), field->end());
  }
  return out;
}

void encode_block_to(ChangeSeq changes, const SharedArena& arena, std::vector<std::uint8_t>& out) {
  const auto bytes = encode_block(changes, arena);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void encode_update_block(ChangeSeq changes, const SharedArena& arena, std::vector<std::uint8_t>& out) {
  const auto bytes = encode_block(changes, arena);
  base::write_uleb128(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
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

}  // namespace

base::Result<EncodedBlock, MavoError> read_encoded_block(std::span<const std::uint8_t> bytes) {
  EncodedBlock b;
  std::size_t pos = 0;
  std::uint32_t* ints[] = {&b.counter_start, &b.counter_len, &b.lamport_start, &b.lamport_len,
                           &b.n_changes};
  for (auto* x : ints) {
    auto v = read_varint(bytes, pos, 32);
    if (!v) return base::Err(record_error(v.error()));
    *x = static_cast<std::uint32_t>(*v);
  }
  std::span<const std::uint8_t>* fields[] = {&b.header, &b.change_meta, &b.cids, &b.keys,
                                             &b.positions, &b.ops, &b.delete_id_starts, &b.values};
  for (auto* f : fields) {
    auto n = read_varint(bytes, pos, 64);
    if (!n) return base::Err(record_error(n.error()));
    if (*n > bytes.size() - pos) return base::Err(record_error(true));
    *f = bytes.subspan(pos, static_cast<std::size_t>(*n));
    pos += static_cast<std::size_t>(*n);
  }
  return b;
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

base::Result<const std::vector<ContainerID>*, MavoError> fill_cids(const ChangesBlockHeader& h,
                                                                   const EncodedBlock& b) {
  auto keys = fill_keys(h, b);
  if (!keys) return base::Err(keys.error());
  return h.cids.get_or_try_init<MavoError>([&]() -> base::Result<std::vector<ContainerID>, MavoError> {
    base::compact::Reader r(b.cids);
    auto records = encoding::arena::read_encoded_containers(r);
    if (!records) {
      return base::Err(MavoError::from_columnar_error(base::columnar::ColumnarError::SerializeError(records.error())));
    }
    std::vector<ContainerID> out;
    out.reserve(records->size());
    for (const auto& e : *records) {
      auto id = e.as_container_id(h.peers, **keys);
      if (!id) return base::Err(id.error());
      out.push_back(std::move(*id));
    }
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
    auto cols = base::columnar::read_table_record(r, 4);
    if (!cols) return base::Err(MavoError::from_columnar_error(cols.error()));
    return OpRows((*cols)[0], (*cols)[1], (*cols)[2], (*cols)[3], max_rows);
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

base::Result<std::vector<InternalString>, MavoError> decode_keys(std::span<const std::uint8_t> bytes) {
  std::vector<InternalString> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto n = base::read_uleb128(bytes, pos, 64);
    if (!n || *n > bytes.size() - pos) return base::Err(corrupt());
    std::string_view s(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<std::size_t>(*n));
    if (!base::is_valid_utf8(s)) return base::Err(corrupt());
    out.emplace_back(s);
    pos += static_cast<std::size_t>(*n);
  }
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
  const EncodedBlock& b = *rec;
  if (!header) {
    auto h = header_of(b);
    if (!h) return base::Err(h.error());
    header = std::move(*h);
  }
  const ChangesBlockHeader& h = *header;
  const std::size_t n = b.n_changes;
  if (h.change_count != n || h.counters.size() != n + 1 || h.lamports.size() != n || h.deps.size() != n) {
    return base::Err(corrupt());
  }
  auto meta = block_meta_encode::decode_changes_meta(b.change_meta, n);
  if (!meta) return base::Err(meta.error());
  auto keys = fill_keys(h, b);
  if (!keys) return base::Err(keys.error());
  std::vector<std::vector<std::uint8_t>> positions;
  if (!b.positions.empty()) {
    auto arena_rows = PositionArena::deserialize(b.positions);
    if (!arena_rows) return base::Err(arena_rows.error());
    auto parsed = std::move(*arena_rows).try_parse_to_positions();
    if (!parsed) return base::Err(parsed.error());
    positions = std::move(*parsed);
  }
  auto cids = fill_cids(h, b);
  if (!cids) return base::Err(cids.error());
  const std::size_t max_rows = max_op_rows(b, bytes.size());
  auto rows = OpRows::open(b.ops, max_rows);
  if (!rows) return base::Err(rows.error());
  auto deletes = encoding::outdated_encode_reordered::DeleteStartIdRows::open(b.delete_id_starts, max_rows);
  if (!deletes) return base::Err(deletes.error());
  ev::ValueReader values(b.values);

  std::vector<Change> changes;
  changes.reserve(n);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Change c;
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
    changes.push_back(std::move(c));
  }

  const ValueDecodeArena value_arena(**keys, h.peers);
  encoding::outdated_encode_reordered::DecodedBlockBuffers buffers(b.values.size());
  std::vector<op::Op> ops;
  std::vector<std::size_t> owners;
  Counter counter = static_cast<Counter>(b.counter_start);
  std::size_t c = 0;
  while (true) {
    auto row = rows->next();
    if (!row) return base::Err(row.error());
    if (!*row) break;
    const EncodedOpRow r = **row;
    auto v = ev::decode(ev::ValueKindTag::from_u8(r.kind), values, value_arena, ID(h.peer, counter));
    if (!v) return base::Err(v.error());
    if (r.container >= (*cids)->size()) return base::Err(corrupt());
    const ContainerID& cid = (**cids)[r.container];
    auto content = encoding::outdated_encode_reordered::decode_op(cid, std::move(*v), *deletes, buffers,
                                                                  value_arena, positions, r.prop,
                                                                  ID(h.peer, counter));
    if (!content) return base::Err(content.error());
    // The row's length must be what the content covers.
    if (r.len == 0 || content->atom_len() != r.len) return base::Err(corrupt());
    auto idx = arena.register_container(cid);
    if (!idx) return base::Err(idx.error());
    // Changes without ops take none.
    while (c < n && h.counters[c + 1] <= counter) ++c;
    if (c >= n) return base::Err(corrupt());
    ops.emplace_back(counter, *idx, std::move(*content));
    owners.push_back(c);
    if (__builtin_add_overflow(counter, static_cast<Counter>(r.len), &counter) ||
        r.len > static_cast<std::uint32_t>(std::numeric_limits<Counter>::max())) {
      return base::Err(corrupt());
    }
    if (counter > h.counters[c + 1]) return base::Err(corrupt());
  }
  buffers.finish(ops);
  for (std::size_t i = 0; i < ops.size(); ++i) changes[owners[i]].push_op(std::move(ops[i]));
  // Every change's ops cover exactly the counters its header gives.
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<std::int64_t>(changes[i].atom_len()) !=
        static_cast<std::int64_t>(h.counters[i + 1]) - h.counters[i]) {
      return base::Err(corrupt());
    }
  }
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
