/*
 * Describes edits as variants whose deletions can be joined into runs. DeleteSpan packs a run into
 * a position and a signed length, and DeleteSpanWithId ties that run to an id. Ask
 * DeleteSpanWithId::can_merge before merge, because its merge does not compare peers or counters
 * itself. InnerListOp keeps text as a slice of shared bytes while ListOp owns its string, so
 * SharedArena::inner_convert_op has to store the text to get from one to the other.
 */
#pragma once
// The list-op family shared by lists, movable lists and text, in arena form
// (InnerListOp) and remote form (ListOp).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/container/richtext/text_style_info_flag.h"
#include "mavo_internal/op/value_slice.h"
#include "mavo_internal/utils/variant_holder.h"

namespace mavo_internal::container::list::list_op {

using mavo_common::ID;
using mavo_common::IdLp;
using mavo_common::InternalString;
using mavo_common::MavoValue;
using richtext::TextStyleInfoFlag;

// Deletions in a run: positive lengths delete forward at one position (the
// Delete key), negative ones backward (Backspace).
struct DeleteSpan {
  std::int64_t pos = 0;
  std::int64_t signed_len = 0;

  static DeleteSpan new_(std::int64_t pos, std::int64_t signed_len) { return {pos, signed_len}; }
  std::uint64_t atom_len() const {
    return signed_len < 0 ? static_cast<std::uint64_t>(-signed_len)
                          : static_cast<std::uint64_t>(signed_len);
  }
  // A length of 1 or -1 is neither forward nor backward, so a single delete can begin a run in
  // either direction. A zero length counts as backward.
  bool is_single() const { return signed_len == 1 || signed_len == -1; }
  bool is_forward() const { return signed_len > 1; }
  bool is_backward() const { return signed_len < -1 || signed_len == 0; }
  // Where a delete continuing this run would act. After a forward delete the following elements
  // slide into pos, so it stays; pos 5 with length -3 removes 5, 4 and 3, so the next is 2, and
  // prev_pos() gives 6.
  std::int64_t next_pos() const { return signed_len > 0 ? pos : pos + signed_len; }
  std::int64_t prev_pos() const { return signed_len > 0 ? pos : pos + 1; }
  // First and last affected positions.
  std::int64_t start() const { return signed_len > 0 ? pos : pos + signed_len + 1; }
  std::int64_t last() const { return signed_len > 0 ? pos + signed_len - 1 : pos; }

  // Two adjacent single deletes, the keystroke case, merge in line.
  void merge(const DeleteSpan& b) {
    // The signs of two singles are ignored, as only their positions tell the direction: 5 then 5
    // gives length 2, 5 then 4 gives -2. In both cases pos stays that of the first delete.
    if (is_single() && b.is_single() && (pos == b.pos || pos == b.pos + 1)) {
      signed_len = pos == b.pos ? 2 : -2;
      return;
    }
    merge_runs(b);
  }
  void merge_runs(const DeleteSpan& b);
  DeleteSpan slice(std::size_t from, std::size_t to) const;
  std::string debug_string() const;
  friend bool operator==(const DeleteSpan&, const DeleteSpan&) = default;
};

// A counter moved on by `n`, saturating at the counter's top.
inline std::int32_t add_counter(std::int32_t c, std::int64_t n) {
  // The sum is taken in 64 bits so that it cannot wrap before it is clamped: the largest counter
  // plus 1 stays the largest.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(), std::int64_t{c} + n));
}

struct DeleteSpanWithId {
  ID id_start;
  DeleteSpan span;

  std::uint64_t atom_len() const { return span.atom_len(); }
  // Two single deletes, the keystroke case, are decided in line.
  bool can_merge(const DeleteSpanWithId& b) const {
    if (id_start.peer != b.id_start.peer) return false;
    if (span.is_single() && b.span.is_single()) {
      // Counters must rise with position. At an equal position b follows with the next counter;
      // one position lower, b must hold the counter just below this one.
      if (b.span.pos == span.pos) return b.id_start.counter == add_counter(id_start.counter, 1);
      if (b.span.pos == span.pos - 1) return id_start.counter == add_counter(b.id_start.counter, 1);
      return false;
    }
    return can_merge_runs(b);
  }
  bool can_merge_runs(const DeleteSpanWithId& b) const;
  void merge(const DeleteSpanWithId& b) {
    // A backward run takes its id from its lowest position, not its first delete: counter 10 at
    // pos 5 merged with counter 9 at pos 4 gives counter 9, pos 5, length -2.
    if (b.id_start.counter < id_start.counter) id_start.counter = b.id_start.counter;
    span.merge(b.span);
  }
  DeleteSpanWithId slice(std::size_t from, std::size_t to) const;
  std::string debug_string() const;
  friend bool operator==(const DeleteSpanWithId&, const DeleteSpanWithId&) = default;

};

struct Insert {
  op::ValueSlice slice;
  std::size_t pos = 0;
};
// The slice holds UTF-8, so its byte size may exceed unicode_len: "é" is two bytes but one scalar.
// Change::op_len takes unicode_len as the op's length in counters, so the two must agree.
struct InsertText {
  base::BytesSlice slice;
  std::uint32_t unicode_len = 0;
  std::uint32_t pos = 0;
};
struct Delete {
  DeleteSpanWithId span;
};
struct Move {
  std::uint32_t from = 0;
  IdLp elem_id;
  std::uint32_t to = 0;
};
struct Set {
  IdLp elem_id;
  MavoValue value;
};
struct StyleStart {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  InternalString key;
  MavoValue value;
  TextStyleInfoFlag info;
};
struct StyleEnd {};

// The largest position an op may carry.
inline constexpr std::uint64_t kMaxPosition = 1073741822;

using InnerListOpVariant = std::variant<Insert, InsertText, Delete, Move, Set, StyleStart, StyleEnd>;

class InnerListOp : public utils::VariantHolder<InnerListOpVariant> {
 public:
  using Variant = InnerListOpVariant;
  using VariantHolder::VariantHolder;
  // StyleEnd has no fields, so an op made by default carries no slice, id or value.
  InnerListOp() : VariantHolder(StyleEnd{}) {}
  std::size_t atom_len() const;
  InnerListOp slice(std::size_t from, std::size_t to) const;
  bool can_merge(const InnerListOp& b) const;
  void merge(const InnerListOp& b);
  base::Result<void, mavo_common::error::MavoError> check_positions() const;
  std::string debug_string() const;
  friend bool operator==(const InnerListOp& a, const InnerListOp& b);
};

// Remote form of an insertion: text or values.
struct ListInsertSlice {
  struct Text {
    std::string text;
    std::uint32_t unicode_len = 0;
  };
  std::variant<Text, std::vector<MavoValue>> v;

  std::size_t atom_len() const;
};

struct RemoteInsert {
  ListInsertSlice slice;
  std::size_t pos = 0;
};

using ListOpVariant = std::variant<RemoteInsert, Delete, Move, Set, StyleStart, StyleEnd>;

class ListOp : public utils::VariantHolder<ListOpVariant> {
 public:
  using Variant = ListOpVariant;
  using VariantHolder::VariantHolder;
  ListOp() : VariantHolder(StyleEnd{}) {}
  std::size_t atom_len() const;
};

}  // namespace mavo_internal::container::list::list_op

namespace mavo_internal::container::list {
using list_op::DeleteSpan;
using list_op::DeleteSpanWithId;
using list_op::InnerListOp;
using list_op::ListOp;
}
