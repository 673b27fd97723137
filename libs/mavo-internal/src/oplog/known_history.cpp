/*
 * Compares ops that arrive again with the ones already stored, and cuts a change down to the part
 * a version vector does not cover yet. first_mismatch walks two changes over one counter range
 * with a cursor into each, cuts pieces of equal length and hands them to op_eq, which compares
 * container, length and content down to single values. Both arenas travel along because a
 * container index has meaning only inside its own arena. The lenient flag is passed down unchanged
 * and chooses between plain value equality and lenient_eq.
 */
#include "mavo_internal/oplog/known_history.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mavo_common/container_id.h"

namespace mavo_internal::oplog::known_history {

namespace {

using container::list::InnerListOp;
using container::map::MapSet;
using mavo_common::value::ValueKind;
namespace lo = container::list::list_op;

constexpr double kTwo53 = 9007199254740992.0;

bool int_outside_exact_doubles(std::int64_t i) {
  const double d = static_cast<double>(i);
  return d < -kTwo53 || d > kTwo53;
}

// A list element standing for one byte.
bool element_is_byte(const MavoValue& v, std::uint8_t byte) {
  if (auto i = v.as_i64(); i && v.kind() == ValueKind::I64) return *i == byte;
  if (v.kind() == ValueKind::Double) return *v.as_double() == static_cast<double>(byte);
  return false;
}

bool binary_matches_list(const mavo_common::value::MavoBinaryValue& bin, const mavo_common::value::MavoListValue& list) {
  if (bin->size() != list->size()) return false;
  for (std::size_t i = 0; i < bin->size(); ++i) {
    if (!element_is_byte((*list)[i], (*bin)[i])) return false;
  }
  return true;
}

bool lenient_eq(const MavoValue& a, const MavoValue& b);

// One direction of the asymmetric pairs.
bool lenient_pair(const MavoValue& a, const MavoValue& b) {
  // Each rule is written for one order of the two kinds, so lenient_eq calls this twice with the
  // arguments swapped. Pairs of the same kind fall through to false here and are settled there.
  const ValueKind ka = a.kind(), kb = b.kind();
  // Null stands for a double that is NaN or infinite, never for a finite one.
  if (ka == ValueKind::Null && kb == ValueKind::Double) return !std::isfinite(*b.as_double());
  if (ka == ValueKind::Double && kb == ValueKind::I64) {
    return static_cast<double>(*b.as_i64()) == *a.as_double();
  }
  if (ka == ValueKind::Binary && kb == ValueKind::List) return binary_matches_list(*a.as_binary(), *b.as_list());
  // The string only has to parse as a container id; it is not compared with the id the other side
  // holds.
  if (ka == ValueKind::String && kb == ValueKind::Container) {
    return mavo_common::ContainerID::try_from_mavo_value_string(a.as_string()->as_str()).has_value();
  }
  return false;
}

bool lenient_eq(const MavoValue& a, const MavoValue& b) {
  if (lenient_pair(a, b) || lenient_pair(b, a)) return true;
  const ValueKind ka = a.kind(), kb = b.kind();
  if (ka == ValueKind::I64 && kb == ValueKind::I64) {
    const std::int64_t x = *a.as_i64(), y = *b.as_i64();
    if (x == y) return true;
    // Different integers still match when they round to the same double: 9007199254740995 and
    // 9007199254740996 both become 9007199254740996.0. Small integers such as 1 and 2 stop at the
    // range check.
    return (int_outside_exact_doubles(x) || int_outside_exact_doubles(y)) &&
           static_cast<double>(x) == static_cast<double>(y);
  }
  if (ka == ValueKind::List && kb == ValueKind::List) {
    const auto& x = **a.as_list();
    const auto& y = **b.as_list();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!lenient_eq(x[i], y[i])) return false;
    }
    return true;
  }
  if (ka == ValueKind::Map && kb == ValueKind::Map) {
    const auto& x = **a.as_map();
    const auto& y = **b.as_map();
    if (x.size() != y.size()) return false;
    for (const auto& [k, v] : x) {
      // With equal sizes, finding each key of x in y is enough: y has no room for an extra key.
      const MavoValue* w = y.get(k);
      if (w == nullptr || !lenient_eq(v, *w)) return false;
    }
    return true;
  }
  return a == b;
}

bool same_container(const SharedArena& aa, const SharedArena& ba, ContainerIdx a, ContainerIdx b) {
  // Within one arena the index identifies the container. Across arenas equal indices may name
  // different containers, so the ids are compared instead.
  if (aa.same(ba)) return a == b;
  auto ia = aa.idx_to_id(a);
  auto ib = ba.idx_to_id(b);
  // An index neither arena can name proves nothing about sameness.
  return ia && ib && *ia == *ib;
}

bool opt_values_eq(bool lenient, const std::optional<MavoValue>& a, const std::optional<MavoValue>& b) {
  if (!a || !b) return !a && !b;
  return ImportedValues::eq(lenient, *a, *b);
}

bool list_eq(bool lenient, const InnerListOp& a, const InnerListOp& b) {
  // The same alternative on both sides is what makes the unchecked dereferences of b.get_if below
  // valid.
  if (a.v().index() != b.v().index()) return false;
  if (auto x = a.get_if<lo::Insert>()) {
    const auto& y = *b.get_if<lo::Insert>();
    if (x->pos != y.pos || x->slice.len() != y.slice.len()) return false;
    for (std::size_t i = 0; i < x->slice.len(); ++i) {
      if (!ImportedValues::eq(lenient, x->slice.at(i), y.slice.at(i))) return false;
    }
    return true;
  }
  if (auto x = a.get_if<lo::InsertText>()) {
    const auto& y = *b.get_if<lo::InsertText>();
    if (x->pos != y.pos || x->unicode_len != y.unicode_len) return false;
    const auto xb = x->slice.bytes(), yb = y.slice.bytes();
    // The sizes are compared first because this form of std::equal takes its length from xb alone
    // and would read past a shorter yb.
    return xb.size() == yb.size() && std::equal(xb.begin(), xb.end(), yb.begin());
  }
  if (auto x = a.get_if<lo::Delete>()) {
    const auto& y = *b.get_if<lo::Delete>();
    const auto& xs = x->span.span;
    const auto& ys = y.span.span;
    // Two single spans match even if their signed_len differs; other spans must agree in sign as
    // well as size.
    const bool len_eq = xs.signed_len == ys.signed_len || (xs.is_single() && ys.is_single());
    return x->span.id_start == y.span.id_start && xs.pos == ys.pos && len_eq;
  }
  if (auto x = a.get_if<lo::Move>()) {
    const auto& y = *b.get_if<lo::Move>();
    return x->from == y.from && x->elem_id == y.elem_id && x->to == y.to;
  }
  if (auto x = a.get_if<lo::Set>()) {
    const auto& y = *b.get_if<lo::Set>();
    return x->elem_id == y.elem_id && ImportedValues::eq(lenient, x->value, y.value);
  }
  if (auto x = a.get_if<lo::StyleStart>()) {
    const auto& y = *b.get_if<lo::StyleStart>();
    return x->start == y.start && x->end == y.end && x->key == y.key &&
           ImportedValues::eq(lenient, x->value, y.value) && x->info == y.info;
  }
  return true;  // StyleEnd
}

bool content_eq(bool lenient, const op::InnerContent& a, const op::InnerContent& b) {
  if (a.v().index() != b.v().index()) return false;
  if (auto x = a.get_if<InnerListOp>()) return list_eq(lenient, *x, *b.get_if<InnerListOp>());
  if (auto x = a.get_if<MapSet>()) {
    const auto& y = *b.get_if<MapSet>();
    return x->key == y.key && opt_values_eq(lenient, x->value, y.value);
  }
  if (auto x = a.get_if<container::tree::SharedTreeOp>()) {
    const auto& y = *b.get_if<container::tree::SharedTreeOp>();
    // The handles are compared first, which also settles two nulls. After the null check below,
    // separately held ops are compared by what they point to.
    if (*x == y) return true;
    if (!*x || !y) return false;
    return **x == *y;
  }
  const auto& fx = *a.get_if<op::content::FutureInnerContent>();
  const auto& fy = *b.get_if<op::content::FutureInnerContent>();
  if (fx.v.index() != fy.v.index()) return false;
  if (auto cx = std::get_if<op::content::CounterDelta>(&fx.v)) {
    const double u = cx->v, w = std::get<op::content::CounterDelta>(fy.v).v;
    // NaN is unequal to itself, so without the second test a repeated NaN delta would count as a
    // mismatch.
    return u == w || (std::isnan(u) && std::isnan(w));
  }
  const auto& ux = std::get<op::content::UnknownContent>(fx.v);
  const auto& uy = std::get<op::content::UnknownContent>(fy.v);
  // In lenient mode the value of unknown content is ignored and prop alone decides.
  return ux.prop == uy.prop && (lenient || ux.value == uy.value);
}

// The op of `change` at or after `cursor` whose range holds `counter`.
const Op* op_holding(const Change& change, std::size_t& cursor, Counter counter) {
  while (cursor < change.ops.size() && change.ops[cursor].ctr_end() <= counter) ++cursor;
  // The cursor only moves forward, so calls sharing one must ask for counters that do not
  // decrease.
  if (cursor >= change.ops.size()) return nullptr;
  const Op& o = change.ops[cursor];
  return o.counter <= counter ? &o : nullptr;
}

// Turns counters into offsets within the op: for an op covering 10 to 15, cut(o, 12, 14) slices 2
// to 4. The range must lie inside the op.
Op cut(const Op& o, Counter from, Counter to) {
  if (o.counter == from && o.ctr_end() == to) return o;
  return o.slice(static_cast<std::size_t>(from - o.counter), static_cast<std::size_t>(to - o.counter));
}

}  // namespace

bool ImportedValues::eq(bool lenient, const MavoValue& a, const MavoValue& b) {
  return lenient ? lenient_eq(a, b) : a == b;
}

// The ops' own counters are not compared, so the caller must line the two up first, as
// first_mismatch does by cutting.
bool op_eq(const SharedArena& a_arena, const SharedArena& b_arena, bool lenient, const Op& a,
           const Op& b) {
  return same_container(a_arena, b_arena, a.container, b.container) && a.atom_len() == b.atom_len() &&
         content_eq(lenient, a.content, b.content);
}

// Needs ops sorted by counter. For ops ending at 3, 7 and 9, counter 7 gives index 2, since ends
// are exclusive; a counter past them all gives ops.size().
OpCursor OpCursor::new_(const Change& change, Counter counter) {
  auto it = std::partition_point(change.ops.begin(), change.ops.end(),
                                 [&](const Op& o) { return o.ctr_end() <= counter; });
  return OpCursor{static_cast<std::size_t>(it - change.ops.begin())};
}

// Returns the first counter in [start, end) where the changes differ, or nullopt if they agree
// throughout. A counter that either side lacks is a mismatch.
std::optional<Counter> first_mismatch(const SharedArena& incoming_arena,
                                      const SharedArena& stored_arena, bool lenient,
                                      const Change& incoming, const Change& stored, Counter start,
                                      Counter end) {
  if (start >= end) return std::nullopt;
  std::size_t ci = OpCursor::new_(incoming, start).index;
  std::size_t cs = OpCursor::new_(stored, start).index;
  Counter a = start;
  while (a < end) {
    const Op* oi = op_holding(incoming, ci, a);
    const Op* os = op_holding(stored, cs, a);
    if (oi == nullptr || os == nullptr) return a;
    // The two sides may split the same ops differently. One op over 0 to 10 against two over 0 to
    // 4 and 4 to 10 is compared as 0 to 4, then 4 to 10.
    const Counter k = std::min({oi->ctr_end() - a, os->ctr_end() - a, end - a});
    if (k <= 0) return a;
    if (op_eq(incoming_arena, stored_arena, lenient, cut(*oi, a, a + k), cut(*os, a, a + k))) {
      a += k;
      continue;
    }
    // The piece differs somewhere, so it is compared again one counter at a time to find the exact
    // place.
    for (Counter c = a; c < a + k; ++c) {
      if (!op_eq(incoming_arena, stored_arena, lenient, cut(*oi, c, c + 1), cut(*os, c, c + 1))) return c;
    }
    // Each counter matched alone though the whole piece did not; its start is reported.
    return a;
  }
  return std::nullopt;
}

std::optional<Change> trim_known_part(Change change, const version::VersionVector& known_vv) {
  const Counter known = known_vv.clamped(change.id.peer);
  const Counter start = change.id.counter;
  if (known <= start) return change;
  if (change.ops.empty()) return std::nullopt;
  const Op& first = change.ops.front();
  const Op& last = change.ops.back();
  // Widened to 64 bits before adding, so a change near the counter limit cannot overflow.
  const std::int64_t end = static_cast<std::int64_t>(start) + last.ctr_end() - first.counter;
  if (end <= known) return std::nullopt;
  // With start 5, end 12 and known 8 this is slice(3, 7), which keeps counters 8 to 11.
  return change.slice(static_cast<std::size_t>(known - start), static_cast<std::size_t>(end - start));
}

}  // namespace mavo_internal::oplog::known_history
