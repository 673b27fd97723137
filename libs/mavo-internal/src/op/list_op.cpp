/*
 * Does the arithmetic that lets runs of list edits be measured, cut and joined as single ops. An
 * InnerListOp picks its rule by the kind of edit it holds: inserts, text and deletes can cover
 * many atoms, other kinds exactly one. Deletes hand over to spans whose sign gives the direction,
 * and DeleteSpanWithId keeps element ids in step with that direction. Ask can_merge before merge,
 * since merge changes the left op in place and treats a mismatch as a programming error. Text
 * positions and lengths count Unicode scalars, while text slices are cut in bytes.
 */
#include "mavo_internal/container/list/list_op.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/utf8.h"

namespace mavo_internal::container::list::list_op {

using mavo_common::error::MavoError;

namespace {

// Byte offset of scalar number `n` in `bytes` (which holds `count` scalars).
std::size_t byte_offset(const std::uint8_t* bytes, std::size_t len, std::size_t n) {
  // Walks from the front, adding each scalar's width, so the cost grows with n. For "aé" (bytes 61
  // C3 A9) and n = 2, off goes 0, 1, 3.
  std::size_t off = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Checked before the read below, so an n beyond the text panics instead of reading past the
    // buffer.
    if (off >= len) base::panic("unicode index should be valid");
    off += base::utf8_scalar_width(bytes[off]);
  }
  // An offset equal to len is valid and means the end of the text; a last scalar whose width
  // overruns the buffer is caught here.
  if (off > len) base::panic("unicode index should be valid");
  return off;
}

std::string debug_str(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Quotes and backslashes alone are escaped; control characters pass through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// ---- DeleteSpan -------------------------------------------------------------

void DeleteSpan::merge_runs(const DeleteSpan& b) {
  const DeleteSpan& a = *this;
  // Adjacent single deletes merge in line: any other pair of them cannot.
  if (a.is_single() && b.is_single()) base::panic("delete spans cannot be merged");
  if (a.is_single()) {
    BASE_ASSERT(a.pos == b.prev_pos(), "delete spans cannot be merged");
    // A single delete has no direction of its own, so the result takes the sign of b: joined with
    // a run of -3 it becomes -4. pos stays that of the left span.
    signed_len = b.signed_len > 0 ? b.signed_len + 1 : b.signed_len - 1;
    return;
  }
  if (b.is_single()) {
    BASE_ASSERT(a.next_pos() == b.pos, "delete spans cannot be merged");
    signed_len = a.signed_len > 0 ? a.signed_len + 1 : a.signed_len - 1;
    return;
  }
  // Two longer runs have to point the same way; adding lengths of opposite sign would cancel atoms
  // out instead of counting them.
  BASE_ASSERT(a.next_pos() == b.pos && ((a.signed_len > 0) == (b.signed_len > 0)),
              "delete spans cannot be merged");
  signed_len = a.signed_len + b.signed_len;
}

DeleteSpan DeleteSpan::slice(std::size_t from, std::size_t to) const {
  auto f = static_cast<std::int64_t>(from);
  auto t = static_cast<std::int64_t>(to);
  // A forward run deletes repeatedly at one position because later elements close the gap, so pos
  // stays put: {5, 4} cut to 1..3 gives {5, 2}. A backward run steps down by one per atom, so {9,
  // -4} cut to 1..3 gives {8, -2}.
  if (signed_len > 0) return DeleteSpan{pos, t - f};
  return DeleteSpan{pos - f, f - t};
}

std::string DeleteSpan::debug_string() const {
  return fmt::format("DeleteSpan {{ pos: {}, signed_len: {} }}", pos, signed_len);
}

// ---- DeleteSpanWithId ------------------------------------------------------

bool DeleteSpanWithId::can_merge_runs(const DeleteSpanWithId& b) const {
  const DeleteSpanWithId& a = *this;
  if (a.id_start.peer != b.id_start.peer) return false;
  // A single delete fits either direction, so it qualifies as both forward and backward here.
  bool a_fwd = a.span.is_forward() || a.span.is_single();
  bool b_fwd = b.span.is_forward() || b.span.is_single();
  bool a_bwd = a.span.is_backward() || a.span.is_single();
  bool b_bwd = b.span.is_backward() || b.span.is_single();
  // Forward runs share one position and their ids rise: a at pos 5 with 2 atoms from counter 10 is
  // followed by b at pos 5 from counter 12.
  auto forward = [&] {
    return a_fwd && b_fwd && b.span.pos == a.span.pos &&
           b.id_start.counter ==
               add_counter(a.id_start.counter, static_cast<std::int64_t>(a.span.atom_len()));
  };
  // Backward runs remove the highest id first, so b's ids lie directly below a's. If a starts at
  // counter 20 and b has 3 atoms, b has to start at 17.
  auto backward = [&] {
    // The step down is spelled out for a single delete, whose sign need not say that the run goes
    // backward.
    std::int64_t next = a.span.is_single() ? a.span.pos - 1 : a.span.next_pos();
    return a_bwd && b_bwd && b.span.pos == next &&
           a.id_start.counter ==
               add_counter(b.id_start.counter, static_cast<std::int64_t>(b.span.atom_len()));
  };
  // Two single deletes were decided in line.
  return forward() || backward();
}

DeleteSpanWithId DeleteSpanWithId::slice(std::size_t from, std::size_t to) const {
  DeleteSpanWithId out = *this;
  auto len = static_cast<std::int64_t>(span.atom_len());
  if (span.signed_len > 0) {
    out.id_start.counter = add_counter(id_start.counter, static_cast<std::int64_t>(from));
  } else {
    // id_start is the lowest id of the span, but a backward run reaches it last, so the offset is
    // counted from the far end. With id_start 20 and span {9, -4}, cutting 1..3 keeps positions 8
    // and 7, whose ids are 22 and 21, and the new start is 20 + 4 - 3 = 21.
    out.id_start.counter = add_counter(id_start.counter, len - static_cast<std::int64_t>(to));
  }
  out.span = span.slice(from, to);
  return out;
}

std::string DeleteSpanWithId::debug_string() const {
  return fmt::format("DeleteSpanWithId {{ id_start: {}, span: {} }}", id_start.debug_string(),
                     span.debug_string());
}

// ---- InnerListOp -----------------------------------------------------------

std::size_t InnerListOp::atom_len() const {
  return std::visit(
      [](const auto& k) -> std::size_t {
        using T = std::decay_t<decltype(k)>;
        // Text is measured by its stored scalar count, not by the byte size of its slice.
        if constexpr (std::is_same_v<T, Insert>) return k.slice.len();
        else if constexpr (std::is_same_v<T, InsertText>) return k.unicode_len;
        else if constexpr (std::is_same_v<T, Delete>) return k.span.atom_len();
        else return 1;
      },
      v_);
}

InnerListOp InnerListOp::slice(std::size_t from, std::size_t to) const {
  return std::visit(
      [&](const auto& k) -> InnerListOp {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, Insert>) {
          BASE_ASSERT(from <= to && to <= k.slice.len(), "list op slice out of range");
          // The remaining values land after the ones cut off in front, so the position moves up by
          // from.
          return Insert{k.slice.slice(from, to), k.pos + from};
        } else if constexpr (std::is_same_v<T, InsertText>) {
          const auto& s = k.slice;
          BASE_ASSERT(s.start() <= s.end() && s.end() <= s.chunk()->len(),
                      "text slice out of range");
          std::size_t bfrom;
          std::size_t bto;
          // As many bytes as scalars means every scalar is one byte wide, so scalar indexes serve
          // as byte offsets and no walk is needed.
          if (s.size() == k.unicode_len) {
            bfrom = from;
            bto = to;
          } else {
            // The two ends of the text are known without a walk. For "héy" (4 bytes, 3 scalars) at
            // pos 10, cutting 2..3 gives bytes 3..4, length 1 and pos 12.
            bfrom = from == 0 ? 0 : byte_offset(s.data(), s.size(), from);
            bto = to == k.unicode_len ? s.size() : byte_offset(s.data(), s.size(), to);
          }
          return InsertText{s.slice(bfrom, bto), static_cast<std::uint32_t>(to - from),
                            static_cast<std::uint32_t>(k.pos + from)};
        } else if constexpr (std::is_same_v<T, Delete>) {
          return Delete{k.span.slice(from, to)};
        } else {
          BASE_ASSERT(from == 0 && to == 1, "list op slice out of range");
          return k;
        }
      },
      v_);
}

bool InnerListOp::can_merge(const InnerListOp& b) const {
  if (auto* a = get_if<Insert>()) {
    auto* bi = b.get_if<Insert>();
    // Both the list positions and the backing slices have to be adjacent: an insert of 2 values at
    // 3 can take only one at 5.
    return bi && a->pos + a->slice.len() == bi->pos && a->slice.can_merge(bi->slice);
  }
  if (auto* a = get_if<InsertText>()) {
    auto* bt = b.get_if<InsertText>();
    // Widened to size_t before adding, so that on 64-bit targets the sum cannot wrap at 32 bits.
    return bt && std::size_t{a->pos} + a->unicode_len == bt->pos && a->slice.can_join(bt->slice);
  }
  if (auto* a = get_if<Delete>()) {
    auto* bd = b.get_if<Delete>();
    return bd && a->span.can_merge(bd->span);
  }
  // Moves, sets and style marks stay separate ops.
  return false;
}

void InnerListOp::merge(const InnerListOp& b) {
  if (auto* a = get_if<Insert>()) {
    auto* bi = b.get_if<Insert>();
    BASE_ASSERT(bi, "list ops cannot be merged");
    // Positions are not compared again here; that is left to can_merge.
    a->slice.merge(bi->slice);
    return;
  }
  if (auto* a = get_if<InsertText>()) {
    auto* bt = b.get_if<InsertText>();
    BASE_ASSERT(bt && a->slice.try_join(bt->slice), "list ops cannot be merged");
    // The count has to grow with the bytes, because slice compares the two to decide whether the
    // text is one byte per scalar.
    a->unicode_len += bt->unicode_len;
    return;
  }
  if (auto* a = get_if<Delete>()) {
    auto* bd = b.get_if<Delete>();
    BASE_ASSERT(bd, "list ops cannot be merged");
    a->span.merge(bd->span);
    return;
  }
  base::panic("list ops cannot be merged");
}

base::Result<void, MavoError> InnerListOp::check_positions() const {
  // The cast folds two tests into one: a negative position such as -1 becomes 18446744073709551615
  // and fails the upper bound.
  auto ok = [](std::int64_t p) { return static_cast<std::uint64_t>(p) <= kMaxPosition; };
  bool good = std::visit(
      [&](const auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, Insert>) return k.pos <= kMaxPosition;
        else if constexpr (std::is_same_v<T, InsertText>) return k.pos <= kMaxPosition;
        else if constexpr (std::is_same_v<T, Delete>) return ok(k.span.span.start()) && ok(k.span.span.last());
        else if constexpr (std::is_same_v<T, Move>) return k.from <= kMaxPosition && k.to <= kMaxPosition;
        else if constexpr (std::is_same_v<T, StyleStart>) return k.start <= kMaxPosition && k.end <= kMaxPosition;
        else return true;
      },
      v_);
  if (good) return {};
  return base::Err(MavoError::DecodeError("Sequence op position is out of range: " + debug_string()));
}

std::string InnerListOp::debug_string() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, Insert>) {
          return fmt::format("Insert {{ slice: {}, pos: {} }}", k.slice.debug_string(), k.pos);
        } else if constexpr (std::is_same_v<T, InsertText>) {
          // Prints the slice's bounds, not the text itself.
          return fmt::format("InsertText {{ slice: {}..{}, unicode_len: {}, pos: {} }}",
                             k.slice.start(), k.slice.end(), k.unicode_len, k.pos);
        } else if constexpr (std::is_same_v<T, Delete>) {
          return "Delete(" + k.span.debug_string() + ")";
        } else if constexpr (std::is_same_v<T, Move>) {
          return fmt::format("Move {{ from: {}, elem_id: {}, to: {} }}", k.from,
                             k.elem_id.debug_string(), k.to);
        } else if constexpr (std::is_same_v<T, Set>) {
          return fmt::format("Set {{ elem_id: {}, value: {} }}", k.elem_id.debug_string(),
                             k.value.debug_string());
        } else if constexpr (std::is_same_v<T, StyleStart>) {
          return fmt::format("StyleStart {{ start: {}, end: {}, key: {}, value: {}, info: {} }}",
                             k.start, k.end, debug_str(k.key.as_str()), k.value.debug_string(),
                             k.info.to_byte());
        } else {
          return "StyleEnd";
        }
      },
      v_);
}

bool operator==(const InnerListOp& a, const InnerListOp& b) {
  // Has to come first: the std::get below asks b for the alternative that a holds and would throw
  // if they differed.
  if (a.v_.index() != b.v_.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v_);
        if constexpr (std::is_same_v<T, Insert>) return x.pos == y.pos && x.slice == y.slice;
        else if constexpr (std::is_same_v<T, InsertText>)
          return x.pos == y.pos && x.unicode_len == y.unicode_len && x.slice == y.slice;
        else if constexpr (std::is_same_v<T, Delete>) return x.span == y.span;
        else if constexpr (std::is_same_v<T, Move>)
          return x.from == y.from && x.to == y.to && x.elem_id == y.elem_id;
        else if constexpr (std::is_same_v<T, Set>) return x.elem_id == y.elem_id && x.value == y.value;
        else if constexpr (std::is_same_v<T, StyleStart>)
          return x.start == y.start && x.end == y.end && x.key == y.key && x.value == y.value &&
                 x.info == y.info;
        else return true;
      },
      a.v_);
}

// ---- remote forms ----------------------------------------------------------

std::size_t ListInsertSlice::atom_len() const {
  // Remote text carries its scalar count with it, so nothing is decoded here; any other slice is a
  // vector with one atom per value.
  if (auto* t = std::get_if<Text>(&v)) return t->unicode_len;
  return std::get<std::vector<MavoValue>>(v).size();
}

std::size_t ListOp::atom_len() const {
  return std::visit(
      [](const auto& k) -> std::size_t {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, RemoteInsert>) return k.slice.atom_len();
        else if constexpr (std::is_same_v<T, Delete>) return k.span.atom_len();
        else return 1;
      },
      v_);
}

}  // namespace mavo_internal::container::list::list_op
