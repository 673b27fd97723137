/*
 * Writes a movable list as a compact column-based snapshot and rebuilds it from one. The visible
 * values come first, followed by a table of peers and four column tables: item rows, position ids,
 * element ids and value ids. An element id or value id is stored just where it differs from the id
 * it would otherwise default to, so flags in the item rows say when to read one. Decoding walks
 * the item rows and draws from the other tables in step, which makes row order part of the format.
 * Rows or values left unused at the end are errors.
 */
#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/encoding/columns.h"
#include "mavo_internal/encoding/value_register.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/state/snapshot_columns.h"
#include "mavo_internal/state/snapshot_helpers.h"
#include "mavo_internal/state/value_decode.h"

namespace mavo_internal::state::movable_list_state {

namespace {

constexpr std::string_view kContext = "Decode movable list state failed";

// Prefixes the problem with the shared context, so that the errors raised here name the container
// kind.
MavoError fail(std::string_view problem) {
  return state_decode_error(std::string(kContext) + ": " + std::string(problem));
}
MavoError fail(std::string_view problem, const ColumnarError& e) {
  return state_decode_error(std::string(kContext) + ": " + std::string(problem) + ": " +
                            columnar_error_text(e));
}

using base::columnar::DeltaRleEncoder;
using encoding::columns::DeltaRleReader;

// Rows of (peer index, counter, lamport - counter).
class IdFullRows {
 public:
  struct Row {
    std::uint64_t peer_idx;
    std::int32_t counter;
    std::int32_t lamport_delta;
  };
  // Columns are taken by index in the order the encoder writes them: peer, counter, lamport
  // difference. max_rows is the row limit handed to each column reader.
  IdFullRows(const std::vector<Column>& cols, std::size_t max_rows)
      : peer_(cols[0], max_rows), counter_(cols[1], max_rows), lamport_(cols[2], max_rows) {}
  // None once any column ends.
  base::Result<std::optional<Row>, ColumnarError> next() {
    auto p = peer_.next();
    if (!p) return base::Err(std::move(p).error());
    if (!*p) return std::optional<Row>();
    auto c = counter_.next();
    if (!c) return base::Err(std::move(c).error());
    if (!*c) return std::optional<Row>();
    auto l = lamport_.next();
    if (!l) return base::Err(std::move(l).error());
    if (!*l) return std::optional<Row>();
    return std::optional<Row>(Row{**p, **c, **l});
  }

 private:
  DeltaRleReader<std::uint64_t> peer_;
  DeltaRleReader<std::int32_t> counter_;
  DeltaRleReader<std::int32_t> lamport_;
};

// Rows of (peer index, lamport).
class IdRows {
 public:
  struct Row {
    std::uint64_t peer_idx;
    std::uint32_t lamport;
  };
  IdRows(const std::vector<Column>& cols, std::size_t max_rows)
      : peer_(cols[0], max_rows), lamport_(cols[1], max_rows) {}
  // As with the rows above, a row is returned just when both columns supply a cell, and a shorter
  // column ends the table.
  base::Result<std::optional<Row>, ColumnarError> next() {
    auto p = peer_.next();
    if (!p) return base::Err(std::move(p).error());
    if (!*p) return std::optional<Row>();
    auto l = lamport_.next();
    if (!l) return base::Err(std::move(l).error());
    if (!*l) return std::optional<Row>();
    return std::optional<Row>(Row{**p, **l});
  }

 private:
  DeltaRleReader<std::uint64_t> peer_;
  DeltaRleReader<std::uint32_t> lamport_;
};

}  // namespace

// Makes one pass over the positions, emitting values directly and gathering the ids in columns
// that are written afterwards. For dead, A, dead, dead, B the result is two values, five position
// ids and invisible_after = 1, 2, 0.
void MovableListState::encode_snapshot_fast(std::vector<std::uint8_t>& out) const {
  base::compact::Writer w(out);
  // Counts the visible items, matching the number of values written in the loop.
  w.write_len(len());
  encoding::ValueRegister<PeerID> peers;
  // The first row of these three columns is a sentinel that stands for no element. It gives the
  // dead positions before the first visible item a row to be counted in; its two flags are filler.
  std::vector<std::uint64_t> invisible_after = {0};
  std::vector<bool> elem_is_pos = {true};
  std::vector<bool> set_is_elem = {true};
  DeltaRleEncoder<std::uint64_t> item_peer;
  DeltaRleEncoder<std::int32_t> item_counter;
  DeltaRleEncoder<std::int32_t> item_lamport;
  DeltaRleEncoder<std::uint64_t> elem_peer;
  DeltaRleEncoder<std::uint32_t> elem_lamport;
  DeltaRleEncoder<std::uint64_t> set_peer;
  DeltaRleEncoder<std::uint32_t> set_lamport;
  for (const auto& item : inner_.item_tree().iter()) {
    const auto& id = item.id;
    if (!item.pointed_by) {
      // A dead position is counted against the latest visible item, or against the sentinel, and
      // contributes nothing but its id.
      ++invisible_after.back();
      item_peer.push(peers.register_(id.peer));
      item_counter.push(id.counter);
      // The subtraction wraps in 32 bits and the cast makes it signed, so a counter above the
      // lamport works too: lamport 5 with counter 7 is stored as -2.
      item_lamport.push(static_cast<std::int32_t>(id.lamport - static_cast<std::uint32_t>(id.counter)));
      continue;
    }
    const CompactIdLp e = *item.pointed_by;
    auto it = inner_.elements().find(e);
    BASE_ASSERT(it != inner_.elements().end(), "internal error: entered unreachable code");
    const Element& el = it->second;
    value_decode::encode_value(out, el.value);
    const IdLp pos = id.idlp();
    const IdLp eid = e.to_id_lp();
    // Opens the row of this item, so the dead positions that follow are counted here.
    invisible_after.push_back(0);
    // The flags spare the common defaults. An element at position lamport 9 with element id and
    // value id both at lamport 3, all from one peer, stores false and true: one row in the element
    // table and none in the value id table.
    elem_is_pos.push_back(eid == pos);
    set_is_elem.push_back(el.value_id == eid);
    item_peer.push(peers.register_(id.peer));
    item_counter.push(id.counter);
    item_lamport.push(static_cast<std::int32_t>(id.lamport - static_cast<std::uint32_t>(id.counter)));
    if (eid != pos) {
      elem_peer.push(peers.register_(eid.peer));
      elem_lamport.push(eid.lamport);
    }
    if (el.value_id != eid) {
      set_peer.push(peers.register_(el.value_id.peer));
      set_lamport.push(el.value_id.lamport);
    }
  }
  // Written after the loop because the table is complete only once the last id has been
  // registered; the columns refer to peers by their index in it.
  encode_peer_table(out, peers.values());
  // Four tables follow, and the decoder expects them in this order with 3, 3, 2 and 2 columns.
  base::columnar::write_record_header(w, 4);
  const std::vector<std::uint8_t> items[] = {
      base::columnar::encode_delta_rle<std::uint64_t>(invisible_after),
      base::columnar::encode_bool_rle(elem_is_pos), base::columnar::encode_bool_rle(set_is_elem)};
  base::columnar::write_row_table(w, items);
  const std::vector<std::uint8_t> ids[] = {item_peer.finish(), item_counter.finish(), item_lamport.finish()};
  base::columnar::write_row_table(w, ids);
  const std::vector<std::uint8_t> elems[] = {elem_peer.finish(), elem_lamport.finish()};
  base::columnar::write_row_table(w, elems);
  const std::vector<std::uint8_t> sets[] = {set_peer.finish(), set_lamport.finish()};
  base::columnar::write_row_table(w, sets);
}

// Separates the leading list of values from the peer table and columns, which
// decode_snapshot_fast() reads.
Result<ValueAndRest> MovableListState::decode_value(std::span<const std::uint8_t> bytes) {
  return value_decode::decode_collection(bytes, false);
}

// Builds the list in a local state, so a failure returns an error and no half-filled list. Unlike
// the map decoder, it also reports a value of the wrong kind as an error.
Result<MovableListState> MovableListState::decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                                               const StateSnapshotDecodeContext&) {
  ByteCursor cursor = value.second;
  // Measured before the cursor advances, so that the limit on position rows reflects the whole
  // payload after the values.
  const std::size_t payload_rest = cursor.size();
  auto peers = decode_peer_table(cursor, kContext);
  if (!peers) return base::Err(std::move(peers).error());
  auto tables = read_table_columns(cursor, {3, 3, 2, 2});
  if (!tables) return base::Err(fail("invalid metadata", tables.error()));
  const auto* list = value.first.as_list();
  if (!list) return base::Err(fail("value is not a list"));
  const auto& values = (*list)->items();
  const std::size_t n = values.size();

  // Rows an owner can expect: one item row per value and the sentinel, at
  // most one element and value id per value; dead positions compress
  // without bound, so the payload's size bounds them.
  auto invisible = decode_delta_rle_column<std::uint64_t>((*tables)[0][0], n + 1);
  if (!invisible) return base::Err(fail("invalid item", invisible.error()));
  auto elem_is_pos = base::columnar::decode_bool_rle((*tables)[0][1], n + 1);
  if (!elem_is_pos) return base::Err(fail("invalid item", elem_is_pos.error()));
  auto set_is_elem = base::columnar::decode_bool_rle((*tables)[0][2], n + 1);
  if (!set_is_elem) return base::Err(fail("invalid item", set_is_elem.error()));
  // An item row needs a cell in all three columns, so the shortest one sets the number of rows.
  const std::size_t rows = std::min({invisible->size(), elem_is_pos->size(), set_is_elem->size()});
  IdFullRows item_ids((*tables)[1], n + max_run_rows(payload_rest));
  IdRows elem_ids((*tables)[2], n);
  IdRows set_ids((*tables)[3], n);
  // The sentinel row is read without a further check below, so it must exist.
  if (rows == 0) return base::Err(fail("missing sentinel item"));

  MovableListState state(idx);
  inner::InnerState& in = state.inner_;
  // Turns a raw row into a full id: the peer comes from the table, and the lamport is restored
  // from the counter and the stored difference. An id that is empty or already used by a position
  // is refused.
  auto position = [&](const IdFullRows::Row& row) -> Result<IdFull> {
    auto peer = decode_peer_from_table(*peers, row.peer_idx, kContext);
    if (!peer) return base::Err(std::move(peer).error());
    auto lamport = decode_lamport_from_delta(row.counter, row.lamport_delta, kContext);
    if (!lamport) return base::Err(std::move(lamport).error());
    const IdFull id(*peer, *lamport, row.counter);
    // Positions name items one to one.
    if (id.idlp() == kEmptyIdLp) return base::Err(fail("empty position id"));
    if (in.has_position(id.idlp())) return base::Err(fail("repeated position id"));
    return id;
  };
  // Appends the next count positions without an element. Each takes one row, so a count larger
  // than the table ends in an error once the rows run out.
  auto dead_positions = [&](std::uint64_t count) -> Result<void> {
    for (std::uint64_t k = 0; k < count; ++k) {
      auto row = item_ids.next();
      if (!row) return base::Err(fail("invalid invisible list item id", row.error()));
      if (!*row) return base::Err(fail("missing invisible list item id"));
      auto id = position(**row);
      if (!id) return base::Err(std::move(id).error());
      in.push_inner(*id, std::nullopt);
    }
    return {};
  };
  // Reads one id from the element or value id table. Each call consumes a row, so it may be made
  // just when the item's flag says that a row was written.
  auto id_of = [&](IdRows& rows_in, std::string_view missing,
                   std::string_view invalid) -> Result<IdLp> {
    auto row = rows_in.next();
    if (!row) return base::Err(fail(invalid, row.error()));
    if (!*row) return base::Err(fail(missing));
    auto peer = decode_peer_from_table(*peers, (*row)->peer_idx, kContext);
    if (!peer) return base::Err(std::move(peer).error());
    return IdLp(*peer, (*row)->lamport);
  };

  // The sentinel's count covers the dead positions in front of the first visible item.
  if (auto ok = dead_positions((*invisible)[0]); !ok) return base::Err(std::move(ok).error());
  std::size_t next_value = 0;
  for (std::size_t r = 1; r < rows; ++r) {
    auto row = item_ids.next();
    if (!row) return base::Err(fail("invalid list item id", row.error()));
    if (!*row) return base::Err(fail("missing list item id"));
    auto pos = position(**row);
    if (!pos) return base::Err(std::move(pos).error());
    // Without a row of its own, the element id is the id of its position.
    IdLp eid = pos->idlp();
    if (!(*elem_is_pos)[r]) {
      auto e = id_of(elem_ids, "missing element id", "invalid element id");
      if (!e) return base::Err(std::move(e).error());
      eid = *e;
    }
    // Defaults to the element id after any override above, not to the position id, mirroring the
    // comparison in the encoder.
    IdLp value_id = eid;
    if (!(*set_is_elem)[r]) {
      auto v = id_of(set_ids, "missing last set id", "invalid last set id");
      if (!v) return base::Err(std::move(v).error());
      value_id = *v;
    }
    // Checked before indexing values. Together with the final check, this requires exactly one
    // item row per value besides the sentinel, so 2 values need 3 rows.
    if (next_value >= n) return base::Err(fail("missing list value"));
    auto elem = CompactIdLp::try_from(eid);
    if (!elem) return base::Err(fail("element id without a compact form"));
    // An element may sit at one position only, so a second row with the same element id is
    // refused.
    if (in.elements().find(*elem) != in.elements().end()) return base::Err(fail("repeated element id"));
    in.push_inner(*pos, std::make_pair(*elem, Element{values[next_value++], value_id, pos->idlp()}));
    // The dead positions counted in this row come directly after the item, so they are appended
    // before the next row is read.
    if (auto ok = dead_positions((*invisible)[r]); !ok) return base::Err(std::move(ok).error());
  }
  // Asking for one more row from each id table shows whether the flags and counts used up what was
  // stored. A read error and a surplus row are reported separately.
  if (auto extra = elem_ids.next(); !extra) {
    return base::Err(fail("invalid extra element id", extra.error()));
  } else if (*extra) {
    return base::Err(fail("unused element id"));
  }
  if (auto extra = item_ids.next(); !extra) {
    return base::Err(fail("invalid extra list item id", extra.error()));
  } else if (*extra) {
    return base::Err(fail("unused list item id"));
  }
  if (auto extra = set_ids.next(); !extra) {
    return base::Err(fail("invalid extra last set id", extra.error()));
  } else if (*extra) {
    return base::Err(fail("unused last set id"));
  }
  // Too few item rows would otherwise silently drop the values at the end.
  if (next_value < n) return base::Err(fail("unused list value"));
  return state;
}

}  // namespace mavo_internal::state::movable_list_state
