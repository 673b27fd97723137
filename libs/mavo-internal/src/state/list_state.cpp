/*
 * Holds a list's elements with the ids of the ops that made them, in a plain vector while short
 * and in a counted tree once it outgrows kTinyMax. Exactly one form is live at a time, and each
 * has its own index from child container id to place, kept in step by each insert and delete.
 * Remote diffs and local ops both end in insert_batch and delete_range. Diffs should pass
 * validate_diff first, because applying them does not report a bad position as an error. Snapshots
 * store the values first and the ids after them as columns, and decoding rebuilds the list by
 * appending.
 */
#include "mavo_internal/state/list_state.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/encoding/value_register.h"
#include "mavo_internal/state/child_handler.h"
#include "mavo_internal/state/snapshot_columns.h"
#include "mavo_internal/state/snapshot_helpers.h"
#include "mavo_internal/state/value_decode.h"

namespace mavo_internal::state::list_state {

namespace {

[[noreturn]] void unreachable() { base::panic("internal error: entered unreachable code"); }
constexpr std::string_view kContext = "Decode list state failed";

// The leaf at an element position.
struct ByCount {
  // Elements still to skip. Looking for position 7 under children that count 5 and 4 takes off 5
  // and enters the second child with k = 2.
  std::uint64_t k;
  btree::FindResult find_node(std::span<const std::uint64_t> kids) {
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (k < kids[i]) return {i, true};
      k -= kids[i];
    }
    return {kids.size(), false};
  }
  btree::FindResult find_elem(const Elem&) { return {0, true}; }
};

const ContainerID* child_of(const MavoValue& v) { return v.as_container(); }

}  // namespace

// The tree is copied in depth but the child handles as they are, which relies on a copied tree
// keeping its leaf handles.
ListState::ListState(const ListState& o)
    : tiny_(o.tiny_),
      tiny_child_(o.tiny_child_),
      tree_(o.tree_ ? std::make_unique<ListImpl>(*o.tree_) : nullptr),
      tree_child_(o.tree_child_),
      idx_(o.idx_) {}

ListState& ListState::operator=(const ListState& o) {
  // The copy is complete before this object is touched, and is then moved in.
  if (this != &o) *this = ListState(o);
  return *this;
}

std::size_t ListState::len() const {
  // The root's cache is the element count of the whole tree, so no walk is needed.
  return tree_ ? static_cast<std::size_t>(tree_->root_cache()) : tiny_.size();
}

btree::LeafHandle ListState::leaf_at(std::size_t pos) const {
  auto q = tree_->query(ByCount{pos});
  BASE_ASSERT(q && q->found, "list position out of range");
  return q->leaf();
}

void ListState::rebuild_tiny_child_index() {
  tiny_child_.clear();
  for (std::size_t i = 0; i < tiny_.size(); ++i) {
    // If the same child id stands at two positions, the later one wins.
    if (const auto* id = child_of(tiny_[i].v)) tiny_child_.insert_or_assign(*id, i);
  }
}

void ListState::upgrade_to_tree() {
  if (tree_) return;
  tree_ = std::make_unique<ListImpl>();
  tree_child_.clear();
  for (auto& e : tiny_) {
    const ContainerID* id = child_of(e.v);
    // Copied out because id points into the element that the push moves away.
    std::optional<ContainerID> cid = id ? std::optional<ContainerID>(*id) : std::nullopt;
    const auto h = tree_->push(std::move(e));
    if (cid) tree_child_.insert_or_assign(*cid, h);
  }
  tiny_.clear();
  tiny_child_.clear();
}

// Runs after tree deletes. A list back at kTinyMax elements returns to the vector, and the next
// insert beyond that builds the tree again.
void ListState::downgrade_tree_if_tiny() {
  if (!tree_ || len() > kTinyMax) return;
  tiny_.clear();
  for (const auto& e : tree_->iter()) tiny_.push_back(e);
  tree_.reset();
  tree_child_.clear();
  rebuild_tiny_child_index();
}

// pos may equal the length, which appends; anything beyond panics. id is stored with the value as
// given.
void ListState::insert(std::size_t pos, MavoValue value, IdFull id) {
  if (pos > len()) base::panicf("Index {} out of range. The length is {}", pos, len());
  if (!tree_) {
    if (tiny_.size() < kTinyMax) {
      tiny_.insert(tiny_.begin() + static_cast<std::ptrdiff_t>(pos), Elem{std::move(value), id});
      rebuild_tiny_child_index();
      return;
    }
    upgrade_to_tree();
  }
  const ContainerID* cid = child_of(value);
  // Taken before the value is moved into the tree, since cid points into it.
  std::optional<ContainerID> child = cid ? std::optional<ContainerID>(*cid) : std::nullopt;
  btree::LeafHandle h;
  // No leaf exists at the end position to insert before, so an append goes through push.
  if (pos == len()) {
    h = tree_->push(Elem{std::move(value), id});
  } else {
    h = tree_->insert_by_cursor(btree::Cursor{leaf_at(pos), 0}, Elem{std::move(value), id}).leaf;
  }
  if (child) tree_child_.insert_or_assign(*child, h);
}

// Each value takes the next id, and the caller's id is moved on past the batch: three values from
// counter 5 and lamport 9 get (5, 9), (6, 10) and (7, 11), and id ends at (8, 12).
void ListState::insert_batch(std::size_t pos, std::vector<MavoValue> values, IdFull& id) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    insert(pos + i, std::move(values[i]), id);
    ++id.counter;
    ++id.lamport;
  }
}

Elem ListState::delete_(std::size_t pos) {
  if (!tree_) {
    BASE_ASSERT(pos < tiny_.size(), "list delete out of range");
    Elem e = std::move(tiny_[pos]);
    tiny_.erase(tiny_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Everything behind pos has moved down by one, so the stored positions must be worked out
    // anew. Tree handles do not depend on position and need no such step.
    rebuild_tiny_child_index();
    return e;
  }
  BASE_ASSERT(pos < len(), "list delete out of range");
  Elem e = tree_->remove(leaf_at(pos));
  if (const auto* id = child_of(e.v)) tree_child_.erase(*id);
  downgrade_tree_if_tiny();
  return e;
}

// Deletes the positions from start up to but not including end. removed may be null; otherwise the
// ids of child containers in the range are appended in list order.
void ListState::delete_range(std::size_t start, std::size_t end, std::vector<ContainerID>* removed) {
  BASE_ASSERT(start <= end && end <= len(), "list delete range out of range");
  if (start == end) return;
  if (!tree_) {
    // Ids are gathered before the erase destroys the elements.
    for (std::size_t i = start; i < end; ++i) {
      if (const auto* id = child_of(tiny_[i].v); id && removed) removed->push_back(*id);
    }
    tiny_.erase(tiny_.begin() + static_cast<std::ptrdiff_t>(start),
                tiny_.begin() + static_cast<std::ptrdiff_t>(end));
    rebuild_tiny_child_index();
    return;
  }
  if (end - start == 1) {
    Elem e = delete_(start);
    if (const auto* id = child_of(e.v); id && removed) removed->push_back(*id);
    return;
  }
  const btree::Cursor from{leaf_at(start), 0};
  // The end is the offset just behind the last deleted element, not the start of the next one,
  // which may not exist. Deleting 2 to 5 runs from the front of leaf 2 to the back of leaf 4.
  const btree::Cursor to{leaf_at(end - 1), 1};
  for (auto& e : tree_->drain(from, to)) {
    if (const auto* id = child_of(e.v)) {
      tree_child_.erase(*id);
      if (removed) removed->push_back(*id);
    }
  }
  downgrade_tree_if_tiny();
}

// Returns null past the end. The pointer leads into the list's own storage, so it must not be kept
// across a change.
const MavoValue* ListState::get(std::size_t pos) const {
  if (pos >= len()) return nullptr;
  if (!tree_) return &tiny_[pos].v;
  return &tree_->elem(leaf_at(pos)).v;
}

std::optional<std::size_t> ListState::get_child_container_index(const ContainerID& id) const {
  if (!tree_) {
    auto it = tiny_child_.find(id);
    if (it == tiny_child_.end() || it->second >= tiny_.size()) return std::nullopt;
    return it->second;
  }
  auto it = tree_child_.find(id);
  if (it == tree_child_.end() || !tree_->contains(it->second)) return std::nullopt;
  std::uint64_t before = 0;
  // The tree form stores no positions: the index is the sum of the counts of everything before the
  // child's leaf.
  tree_->visit_previous_caches(it->second, [&](std::uint64_t c) { before += c; });
  return static_cast<std::size_t>(before);
}

bool ListState::contains_child_container(const ContainerID& id) const {
  if (!tree_) {
    auto it = tiny_child_.find(id);
    if (it == tiny_child_.end() || it->second >= tiny_.size()) return false;
    // The vector form also checks that the element at the stored position really holds this id.
    const auto* held = child_of(tiny_[it->second].v);
    return held && *held == id;
  }
  auto it = tree_child_.find(id);
  return it != tree_child_.end() && tree_->contains(it->second);
}

void ListState::for_each(const std::function<void(const Elem&)>& f) const {
  if (tree_) {
    for (const auto& e : tree_->iter()) f(e);
  } else {
    for (const auto& e : tiny_) f(e);
  }
}

std::vector<MavoValue> ListState::to_vec() const {
  std::vector<MavoValue> out;
  out.reserve(len());
  for_each([&](const Elem& e) { out.push_back(e.v); });
  return out;
}

std::vector<Elem> ListState::elems() const {
  std::vector<Elem> out;
  out.reserve(len());
  for_each([&](const Elem& e) { out.push_back(e); });
  return out;
}

namespace {

// The list's length once the diff applies to one of `length` items.
Result<std::size_t> length_after(const InternalDiff& diff, std::size_t length) {
  const auto* d = diff.as_list_raw();
  if (!d) unreachable();
  // A position in the list as changed so far. Starting with 5 items, retain 2 and insert 3 give
  // position 5 and length 8; a delete of 3 then just fits and leaves length 5.
  std::size_t pos = 0;
  auto fail = [](std::string text, base::Location loc) {
    return base::Err(MavoError::Unknown(mavo_common::format_internal_error_message(std::move(text), loc)));
  };
  for (const auto& item : d->vec) {
    if (const auto* r = item.as_retain()) {
      pos += r->retain;
      if (pos > length) {
        return fail(fmt::format("list diff retains {} items but state only has {}", pos, length), BASE_HERE());
      }
    } else if (const auto* ins = item.as_insert()) {
      if (pos > length) {
        return fail(fmt::format("list diff inserts at {} but state only has {}", pos, length), BASE_HERE());
      }
      pos += ins->insert.len();
      length += ins->insert.len();
    } else {
      const std::size_t n = item.as_delete()->delete_;
      if (pos + n > length) {
        return fail(fmt::format("list diff deletes {} at {} but state only has {}", n, pos, length),
                    BASE_HERE());
      }
      length -= n;
    }
  }
  return length;
}

}  // namespace

// Walks the diff on lengths alone and changes nothing, so a bad diff can be refused before any of
// it is applied.
Result<void> ListState::validate_diff(const InternalDiff& diff) const {
  if (auto n = length_after(diff, len()); !n) return base::Err(std::move(n).error());
  return {};
}

// Checks two diffs meant to run one after the other. The second is measured against the length the
// first leaves: a list of 3 with an insert of 2 lets the second reach up to 5.
Result<void> ListState::validate_diff_after(const InternalDiff& first, const InternalDiff& then) const {
  auto n = length_after(first, len());
  if (!n) return base::Err(std::move(n).error());
  if (auto m = length_after(then, *n); !m) return base::Err(std::move(m).error());
  return {};
}

namespace {

// The run's values; a range must lie inside its buffer.
std::vector<MavoValue> values_of(const op::SliceWithId& s) {
  if (const auto* v = std::get_if<MavoValue>(&s.values)) return {*v};
  return std::get<op::ValueSlice>(s.values).values();
}

}  // namespace

// Expects a diff that validate_diff has accepted for the current length, since an insert position
// out of range panics.
Result<void> ListState::apply_diff(InternalDiff&& diff, const DiffApplyContext&) {
  auto* d = diff.as_list_raw();
  if (!d) unreachable();
  std::size_t pos = 0;
  for (auto& item : d->vec) {
    if (const auto* r = item.as_retain()) {
      pos += r->retain;
    } else if (auto* ins = item.as_insert()) {
      auto values = values_of(ins->insert);
      const std::size_t n = values.size();
      // A copy, because insert_batch advances the id it is given.
      IdFull id = ins->insert.id;
      insert_batch(pos, std::move(values), id);
      pos += n;
    } else {
      // The position stays put, as the elements behind the deleted ones move up to it.
      delete_range(pos, pos + item.as_delete()->delete_, nullptr);
    }
  }
  BASE_RETURN_OK(Result<void>);
}

namespace {

// Inserts in items of at most eight values.
Result<void> push_values(const SharedArena& arena, const DocRef& doc, delta::ListDeltaRope& out,
                         const std::vector<MavoValue>& values) {
  delta::ListDeltaValue group;
  for (const auto& v : values) {
    // A full group is sent off before the next value is added, so 20 values become inserts of 8, 8
    // and 4. No values give no insert at all.
    if (group.size() == delta::ListDeltaValue::capacity) {
      out.push_insert(std::move(group), event::ListDeltaMeta{});
      group = delta::ListDeltaValue();
    }
    auto h = to_value_or_handler(arena, doc, v);
    if (!h) return base::Err(std::move(h).error());
    group.push(std::move(*h));
  }
  if (!group.empty()) out.push_insert(std::move(group), event::ListDeltaMeta{});
  return {};
}

}  // namespace

// Makes the same changes as apply_diff and builds the user-facing delta along the way. An error
// while converting values returns at once, with the diff's earlier items already applied.
Result<Diff> ListState::apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext& ctx) {
  auto* d = diff.as_list_raw();
  if (!d) unreachable();
  delta::ListDeltaRope out;
  std::size_t pos = 0;
  for (auto& item : d->vec) {
    if (const auto* r = item.as_retain()) {
      out.push_retain(r->retain, event::ListDeltaMeta{});
      pos += r->retain;
    } else if (auto* ins = item.as_insert()) {
      auto values = values_of(ins->insert);
      // Converted before the values are moved into the list below.
      auto ok = push_values(ctx.arena, ctx.doc, out, values);
      if (!ok) return base::Err(std::move(ok).error());
      const std::size_t n = values.size();
      IdFull id = ins->insert.id;
      insert_batch(pos, std::move(values), id);
      pos += n;
    } else {
      const std::size_t n = item.as_delete()->delete_;
      delete_range(pos, pos + n, nullptr);
      out.push_delete(n);
    }
  }
  return Diff::List(std::move(out));
}

// Returns the child containers that a delete took out; an insert returns an empty vector.
Result<std::vector<ContainerID>> ListState::apply_local_op(const op::RawOp& raw, const op::Op&) {
  const auto* list = raw.content.get_if<container::list::ListOp>();
  if (!list) unreachable();
  std::vector<ContainerID> removed;
  if (const auto* ins = list->get_if<container::list::list_op::RemoteInsert>()) {
    const auto* values = std::get_if<std::vector<MavoValue>>(&ins->slice.v);
    if (!values) unreachable();
    IdFull id(raw.id.peer, raw.lamport, raw.id.counter);
    insert_batch(ins->pos, *values, id);
  } else if (const auto* del = list->get_if<container::list::list_op::Delete>()) {
    const auto& span = del->span.span;
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (span.signed_len > 0) {
      start = span.pos;
      end = span.pos + span.signed_len;
    } else {
      // A span of negative length runs backwards from pos and includes it: pos 5 with length -3
      // gives 3 to 6, the same elements as pos 3 with length 3.
      start = span.pos + span.signed_len + 1;
      end = span.pos + 1;
    }
    BASE_ASSERT(start >= 0 && start <= end, "list delete range out of range");
    delete_range(static_cast<std::size_t>(start), static_cast<std::size_t>(end), &removed);
  } else {
    unreachable();
  }
  return removed;
}

// Describes the list as a change from empty: inserts only, in list order.
Result<Diff> ListState::to_diff(const SharedArena& arena, const DocRef& doc) {
  delta::ListDeltaRope out;
  auto ok = push_values(arena, doc, out, to_vec());
  if (!ok) return base::Err(std::move(ok).error());
  return Diff::List(std::move(out));
}

// Building the list value can fail, and that error goes to the caller.
Result<MavoValue> ListState::get_value() {
  auto l = mavo_common::value::MavoListValue::try_from(to_vec());
  if (!l) return base::Err(std::move(l).error());
  return MavoValue::from(std::move(*l));
}

std::optional<Index> ListState::get_child_index(const ContainerID& id) const {
  auto p = get_child_container_index(id);
  if (!p) return std::nullopt;
  return Index::Position(*p);
}

std::vector<ContainerID> ListState::get_child_containers() const {
  std::vector<ContainerID> out;
  for_each([&](const Elem& e) {
    if (const auto* id = child_of(e.v)) out.push_back(*id);
  });
  return out;
}

history_cache::ShallowListState ListState::shallow_view() const {
  history_cache::ShallowListState view;
  view.elements.reserve(len());
  for_each([&](const Elem& e) { view.elements.push_back({e.v, e.id}); });
  return view;
}

// ---- Payload ----

void ListState::encode_snapshot_fast(std::vector<std::uint8_t>& out) const {
  base::compact::Writer w(out);
  w.write_len(len());
  encoding::ValueRegister<PeerID> peers;
  base::columnar::DeltaRleEncoder<std::uint64_t> peer_col;
  base::columnar::DeltaRleEncoder<std::int32_t> counter_col;
  base::columnar::DeltaRleEncoder<std::int32_t> lamport_col;
  for_each([&](const Elem& e) {
    // Values go straight to the output while the ids gather in columns, so the layout is the
    // count, the values, the peer table and then the id columns. decode_snapshot_fast reads the
    // parts in this order.
    value_decode::encode_value(out, e.v);
    peer_col.push(peers.register_(e.id.peer));
    counter_col.push(e.id.counter);
    // The difference stays the same along a run of consecutive ids: counters 5, 6, 7 with lamports
    // 9, 10, 11 store 4 three times, which suits the delta run-length encoding. A lamport below
    // its counter wraps and comes out negative, so 3 and 5 give -2.
    lamport_col.push(static_cast<std::int32_t>(e.id.lamport - static_cast<std::uint32_t>(e.id.counter)));
  });
  // Must follow the loop, which is what fills the peer register.
  encode_peer_table(out, peers.values());
  const std::vector<std::vector<std::uint8_t>> columns = {peer_col.finish(), counter_col.finish(),
                                                          lamport_col.finish()};
  auto record = base::columnar::encode_table_record(columns);
  out.insert(out.end(), record.begin(), record.end());
}

// Reads the values only and hands back the bytes behind them, where decode_snapshot_fast finds the
// ids.
Result<ValueAndRest> ListState::decode_value(std::span<const std::uint8_t> bytes) {
  return value_decode::decode_collection(bytes, false);
}

Result<ListState> ListState::decode_snapshot_fast(ContainerIdx idx, ValueAndRest value,
                                                 const StateSnapshotDecodeContext&) {
  const auto* list = value.first.as_list();
  if (!list) unreachable();
  const std::size_t n = (*list)->size();
  ByteCursor cursor = value.second;
  auto peers = decode_peer_table(cursor, kContext);
  if (!peers) return base::Err(std::move(peers).error());
  auto table = read_table_columns(cursor, {3});
  auto id_table_error = [](const base::columnar::ColumnarError& e) {
    return base::Err(state_decode_error(std::string(kContext) + ": invalid id table: " + columnar_error_text(e)));
  };
  if (!table) return id_table_error(table.error());
  // Each column holds at most one row per value read before it.
  auto peer_idx = decode_delta_rle_column<std::uint64_t>((*table)[0][0], n);
  if (!peer_idx) return id_table_error(peer_idx.error());
  auto counters = decode_delta_rle_column<std::int32_t>((*table)[0][1], n);
  if (!counters) return id_table_error(counters.error());
  auto lamports = decode_delta_rle_column<std::int32_t>((*table)[0][2], n);
  if (!lamports) return id_table_error(lamports.error());
  // The shortest column sets the row count, so a single column with too few rows is enough to fail
  // the check below.
  const std::size_t rows = std::min({peer_idx->size(), counters->size(), lamports->size()});
  if (rows != n) return base::Err(state_decode_error(std::string(kContext) + ": id/value length mismatch"));
  ListState state(idx);
  for (std::size_t k = 0; k < rows; ++k) {
    auto peer = decode_peer_from_table(*peers, (*peer_idx)[k], kContext);
    if (!peer) return base::Err(std::move(peer).error());
    auto lamport = decode_lamport_from_delta((*counters)[k], (*lamports)[k], kContext);
    if (!lamport) return base::Err(std::move(lamport).error());
    // k is the current length each time, so this is an append, and a long list changes to the tree
    // form on the way.
    state.insert(k, (**list)[k], IdFull(*peer, *lamport, (*counters)[k]));
  }
  return state;
}

}  // namespace mavo_internal::state::list_state
