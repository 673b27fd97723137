/*
 * Decides when the hint of a new local edit can be folded into the one before it, and does the
 * folding, so a run of typing or deleting becomes one hint. A caller asks can_merge on the last
 * hint and, on true, calls merge_right; otherwise it appends the new hint. Both delete kinds share
 * one adjacency test. Debug text is built for every kind and also names the kind in a panic.
 */
#include "mavo_internal/txn/event_hint.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"

namespace mavo_internal::txn {

namespace {

// Brings the call operators of several lambdas into one overload set, so std::visit picks a branch
// by the alternative's type.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string styles_debug(const delta::text::StyleMeta& s) {
  std::vector<std::string> entries;
  for (const auto& [key, item] : s.map) {
    entries.push_back(fmt::format("{}: StyleMetaItem {{ lamport: {}, peer: {}, value: {} }}",
                                  key.debug_string(), item.lamport, item.peer,
                                  item.value.debug_string()));
  }
  // Sorted so that the text does not depend on the map's iteration order.
  std::sort(entries.begin(), entries.end());
  std::string out = "StyleMeta { map: {";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += i == 0 ? "" : ", ";
    out += entries[i];
  }
  return out + "} }";
}

}  // namespace

// With no meta_ set, hands out one shared empty StyleMeta, so callers get a valid reference
// without a null test.
const delta::text::StyleMeta& InsertStyles::get() const {
  static const delta::text::StyleMeta kNone;
  return meta_ ? *meta_ : kNone;
}

// Order matters: a is the earlier delete, and b's position is read after a has taken effect. After
// a single delete at 5, another at 5 continues forward and one at 4 continues backward.
bool delete_spans_adjacent(const DeleteSpan& a, const DeleteSpan& b) {
  if (a.is_single() && b.is_single()) return a.pos == b.pos || a.pos == b.pos + 1;
  if (a.is_single()) {
    if (b.signed_len > 0) return a.pos == b.pos;
    return a.pos == b.pos + 1;
  }
  // A longer a already has a direction, so a single b must sit exactly where a would delete next.
  if (b.is_single()) return a.next_pos() == b.pos;
  // Forward deletes stay at one position because the following content moves up to it.
  if (a.signed_len > 0 && b.signed_len > 0) return a.pos == b.pos;
  // Backward, signed_len is negative: pos 9 with length -3 is continued at 6. Longer spans of
  // opposite direction never join.
  if (a.signed_len < 0 && b.signed_len < 0) return a.pos + a.signed_len == b.pos;
  return false;
}

// Kinds without a branch of their own fall to the generic lambda and count as 1, so a new kind
// that covers more needs its own branch.
std::size_t EventHint::atom_len() const {
  return std::visit(Overloaded{
                        [](const hint::InsertText& h) -> std::size_t { return h.unicode_len; },
                        [](const hint::DeleteText& h) -> std::size_t { return h.unicode_len; },
                        [](const hint::InsertList& h) -> std::size_t { return h.len; },
                        [](const hint::DeleteList& h) -> std::size_t {
                          return static_cast<std::size_t>(h.span.atom_len());
                        },
                        [](const auto&) -> std::size_t { return 1; },
                    },
                    v_);
}

// The transaction's add_insert_hint_with and add_delete_hint repeat the text rules without calling
// this, so a change to them must be made there too.
bool EventHint::can_merge(const EventHint& next) const {
  if (kind() != next.kind()) return false;
  switch (kind()) {
    case Kind::InsertText: {
      const auto& a = std::get<hint::InsertText>(v_);
      const auto& b = std::get<hint::InsertText>(next.v_);
      // Adjacency is measured in event_len, not unicode_len: an insert at 3 with event_len 2 is
      // continued at 5. The sum is widened so that it cannot wrap round to a matching position.
      // Differing styles keep the hints apart.
      return std::uint64_t{a.pos} + a.event_len == b.pos && a.styles == b.styles;
    }
    case Kind::InsertList: {
      const auto& a = std::get<hint::InsertList>(v_);
      const auto& b = std::get<hint::InsertList>(next.v_);
      return a.pos + a.len == b.pos;
    }
    case Kind::DeleteText:
      return delete_spans_adjacent(std::get<hint::DeleteText>(v_).span,
                                   std::get<hint::DeleteText>(next.v_).span);
    case Kind::DeleteList:
      return delete_spans_adjacent(std::get<hint::DeleteList>(v_).span,
                                   std::get<hint::DeleteList>(next.v_).span);
    default:
      return false;
  }
}

// Checks only the kinds, not adjacency: call it after can_merge returned true, or the merged hint
// covers the wrong range. This hint keeps its own position and styles.
void EventHint::merge_right(const EventHint& next) {
  if (kind() != next.kind()) base::panic("cannot merge event hints of different kinds");
  switch (kind()) {
    case Kind::InsertText: {
      auto& a = std::get<hint::InsertText>(v_);
      const auto& b = std::get<hint::InsertText>(next.v_);
      a.event_len += b.event_len;  // unsigned: wraps
      a.unicode_len += b.unicode_len;
      return;
    }
    case Kind::InsertList:
      std::get<hint::InsertList>(v_).len += std::get<hint::InsertList>(next.v_).len;
      return;
    case Kind::DeleteText: {
      auto& a = std::get<hint::DeleteText>(v_);
      const auto& b = std::get<hint::DeleteText>(next.v_);
      // Kept beside the span and returned by atom_len, so it must grow along with it.
      a.unicode_len += b.unicode_len;
      a.span.merge(b.span);
      return;
    }
    // No separate count to update: atom_len reads this kind's length from the span.
    case Kind::DeleteList:
      std::get<hint::DeleteList>(v_).span.merge(std::get<hint::DeleteList>(next.v_).span);
      return;
    default:
      base::panic("cannot merge event hints of kind " + debug_string());
  }
}

// Has no generic branch, unlike atom_len: a kind added to the variant does not compile until it is
// given its text here.
std::string EventHint::debug_string() const {
  return std::visit(
      Overloaded{
          [](const hint::Mark& h) {
            return fmt::format("Mark {{ start: {}, end: {}, style: Style {{ key: {}, data: {} }} }}",
                               h.start, h.end, h.style.key.debug_string(),
                               h.style.value.debug_string());
          },
          [](const hint::InsertText& h) {
            return fmt::format(
                "InsertText {{ pos: {}, event_len: {}, unicode_len: {}, styles: {} }}", h.pos,
                h.event_len, h.unicode_len, styles_debug(h.styles.get()));
          },
          [](const hint::DeleteText& h) {
            return fmt::format("DeleteText {{ span: {}, unicode_len: {} }}", h.span.debug_string(),
                               h.unicode_len);
          },
          [](const hint::InsertList& h) {
            return fmt::format("InsertList {{ len: {}, pos: {} }}", h.len, h.pos);
          },
          [](const hint::SetList& h) {
            return fmt::format("SetList {{ index: {}, value: {} }}", h.index,
                               h.value.debug_string());
          },
          [](const hint::Move& h) {
            return fmt::format("Move {{ value: {}, from: {}, to: {} }}", h.value.debug_string(),
                               h.from, h.to);
          },
          [](const hint::DeleteList& h) {
            return fmt::format("DeleteList({})", h.span.debug_string());
          },
          [](const hint::Map& h) {
            return fmt::format("Map {{ key: {}, value: {} }}", h.key.debug_string(),
                               h.value ? "Some(" + h.value->debug_string() + ")" : "None");
          },
          [](const hint::Tree& h) {
            std::string out = "Tree([";
            for (std::size_t i = 0; i < h.items.size(); ++i) {
              out += i == 0 ? "" : ", ";
              out += h.items[i].debug_string();
            }
            return out + "])";
          },
          [](const hint::MarkEnd&) { return std::string("MarkEnd"); },
          [](const hint::Counter& h) { return fmt::format("Counter({})", h.amount); },
      },
      v_);
}

}  // namespace mavo_internal::txn
