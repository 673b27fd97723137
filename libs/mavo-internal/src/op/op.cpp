/*
 * Cuts, joins, sizes and walks ops, where an op covers a run of consecutive counters, one per
 * atom. Slicing and merging keep the op's counter in step with its content, so an atom keeps its
 * counter however the ops are split. RichOpBlockIter walks one change of a parsed block and yields
 * each op overlapping a counter range, with the overlap as atom offsets that RichOp::op() later
 * turns into a real slice. SliceWithId does the same kind of split for list values, moving its id
 * forward as values leave the front.
 */
#include "mavo_internal/op.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/panic.h"
#include "mavo_internal/change.h"

namespace mavo_internal::op {

using container::list::InnerListOp;
using namespace container::list::list_op;
using mavo_common::ContainerType;

// Offsets are atoms relative to this op, not counters. For an op at counter 10, slice(2, 5) gives
// three atoms starting at counter 12. An empty range panics.
Op Op::slice(std::size_t from, std::size_t to) const {
  if (!(to > from)) base::panic(fmt::format("{} should be greater than {}", to, from));
  BASE_ASSERT(to <= atom_len(), "op slice out of range");
  return Op(counter + static_cast<Counter>(from), container, content.slice(from, to));
}

bool Op::can_merge(const Op& b) const {
  // Summed in 64 bits so an op ending near the largest Counter cannot overflow. An op at 10 with 3
  // atoms accepts only a b that starts at 13.
  if (static_cast<std::int64_t>(counter) + static_cast<std::int64_t>(atom_len()) != b.counter) {
    return false;
  }
  if (container != b.container) return false;
  auto* a = content.get_if<InnerListOp>();
  auto* bl = b.content.get_if<InnerListOp>();
  return a && bl && a->can_merge(*bl);
}

// Checks only that both contents are list ops; call can_merge first, since counters and containers
// are not compared here. The counter stays, as b's atoms follow this op's.
void Op::merge(const Op& b) {
  auto* a = content.get_if<InnerListOp>();
  auto* bl = b.content.get_if<InnerListOp>();
  BASE_ASSERT(a && bl, "ops cannot be merged");
  a->merge(*bl);
}

std::size_t Op::estimate_other_storage_size() const {
  if (auto* l = content.get_if<InnerListOp>()) {
    if (auto* t = l->get_if<InsertText>()) return t->slice.size();
    if (auto* ins = l->get_if<Insert>()) {
      ContainerType t = container.get_type();
      if (t == ContainerType::List || t == ContainerType::MovableList) return 4 * ins->slice.len();
      if (t == ContainerType::Text) return ins->slice.len();
      base::panic("a list insert into a container that is not a list");
    }
    if (l->get_if<Delete>() || l->get_if<Move>()) return 8;
    if (l->get_if<Set>()) return 7;
    if (l->get_if<StyleStart>()) return 10;
    return 1;
  }
  if (content.get_if<container::map::MapSet>()) return 3;
  if (content.get_if<container::tree::SharedTreeOp>()) return 8;
  // The content must be one of the kinds tested above or this one, else std::get throws.
  const auto& f = std::get<content::FutureInnerContent>(content.v());
  return std::holds_alternative<content::CounterDelta>(f.v) ? 4 : 6;
}

std::string Op::debug_string() const {
  return fmt::format("Op {{ counter: {}, container: {}, content: {} }}", counter,
                     container.debug_string(), content.debug_string());
}

// ---- SliceWithId ------------------------------------------------------------

SliceWithId SliceWithId::take(std::size_t n) {
  auto* slice = std::get_if<ValueSlice>(&values);
  BASE_ASSERT(slice, "a plain value cannot be split");
  BASE_ASSERT(n <= slice->len(), "take beyond the end of a value slice");
  SliceWithId taken;
  taken.id = id;
  // An inline slice holds exactly one value, so n is 0 or 1 here, and one of the two sides ends up
  // empty.
  if (slice->is_inline()) {
    if (n == 1) {
      taken.values = *slice;
      *slice = ValueSlice::new_({});
    } else {
      taken.values = ValueSlice::new_({});
    }
  } else {
    taken.values = slice->slice(0, n);
    *slice = slice->slice(n, slice->len());
  }
  // The rest starts n atoms later: taking 2 of 5 values at counter 10 leaves 3 at counter 12, with
  // the lamport also moved by 2.
  id.counter += static_cast<Counter>(n);
  id.lamport += static_cast<mavo_common::Lamport>(n);
  return taken;
}

std::string SliceWithId::debug_string() const {
  std::string v = values.index() == 0 ? std::get<0>(values).debug_string()
                                      : std::get<1>(values).debug_string();
  return fmt::format("SliceWithId {{ values: {}, elem_id: {}, id: {} }}", v,
                     elem_id ? "Some(" + elem_id->to_id_lp().debug_string() + ")" : std::string("None"),
                     id.debug_string());
}

// ---- RichOp -----------------------------------------------------------------

Op RichOp::op() const {
  // A range over the whole op needs no slicing and returns the op as it is.
  if (start_ == 0 && end_ == op_.atom_len()) return op_;
  return op_.slice(start_, end_);
}

RichOpBlockIter::RichOpBlockIter(std::shared_ptr<const ParsedChangesBlock> block,
                                 std::size_t change_index, Counter start_counter,
                                 Counter end_counter)
    : block_(std::move(block)),
      change_index_(change_index),
      start_counter_(start_counter),
      end_counter_(end_counter) {
  const auto* changes = block_ ? block_->parsed_changes() : nullptr;
  BASE_ASSERT(changes != nullptr, "iterating the ops of a block that is not parsed");
  BASE_ASSERT(change_index_ < changes->size(), "change index beyond the block");
  const auto& ops = (*changes)[change_index_].ops;
  // Ops are sorted by counter: skip those that end at or before the start.
  auto it = std::partition_point(ops.begin(), ops.end(),
                                 [&](const Op& o) { return o.ctr_end() <= start_counter_; });
  op_index_ = static_cast<std::size_t>(it - ops.begin());
}

std::optional<RichOp> RichOpBlockIter::next() {
  const auto& change = (*block_->parsed_changes())[change_index_];
  while (op_index_ < change.ops.size()) {
    const Op& o = change.ops[op_index_];
    auto len = static_cast<std::int64_t>(o.atom_len());
    // Clips the range to this op's atoms. For an op at 10 with 5 atoms and the range 12 to 14, s
    // is 2 and e is 4; an op outside the range gets s equal to e and is skipped.
    std::int64_t s = std::clamp<std::int64_t>(std::int64_t{start_counter_} - o.counter, 0, len);
    std::int64_t e = std::clamp<std::int64_t>(std::int64_t{end_counter_} - o.counter, 0, len);
    ++op_index_;
    if (s == e) continue;
    // Lamports advance with counters inside a change: with the change at counter 10 and lamport
    // 100, an op at 13 has 103. This belongs to the op's first atom, not to the one at s.
    auto lamport = static_cast<mavo_common::Lamport>(
        change.lamport + static_cast<mavo_common::Lamport>(o.counter - change.id.counter));
    return RichOp(o, change.id.peer, lamport, change.timestamp, static_cast<std::size_t>(s),
                  static_cast<std::size_t>(e));
  }
  return std::nullopt;
}

}  // namespace mavo_internal::op
