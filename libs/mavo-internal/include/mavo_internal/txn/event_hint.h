#pragma once
// What one local edit, or a run of edits that continue each other, means for
// its container's events. The commit turns hints into diffs; typing and
// backspace runs merge into one hint as they are recorded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/delta/style_meta.h"
#include "mavo_internal/delta/tree_delta.h"

namespace mavo_internal::txn {

using container::list::DeleteSpan;
using mavo_common::InternalString;
using mavo_common::MavoValue;

// A style as a mark sets it.
struct Style {
  InternalString key;
  MavoValue value;
};

// The styles an insert carries. Most inserts carry none, and an empty
// style map still costs a table to build, move and free on every keystroke,
// so none is held then; an empty map given is stored as none.
class InsertStyles {
 public:
  // Provided, not defaulted: a hint built with its styles left out then
  // skips the zero fill of value-initialization.
  InsertStyles() noexcept {}
  InsertStyles(delta::text::StyleMeta s) {  // NOLINT: implicit from a style map
    if (!s.is_empty()) meta_.emplace(std::move(s));
  }

  bool is_empty() const { return !meta_; }
  const delta::text::StyleMeta& get() const;
  event::TextMeta to_text_meta() const { return meta_ ? meta_->to_text_meta() : event::TextMeta(); }
  friend bool operator==(const InsertStyles& a, const InsertStyles& b) { return a.meta_ == b.meta_; }

 private:
  std::optional<delta::text::StyleMeta> meta_;
};

namespace hint {
struct Mark {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  Style style;
};
struct InsertText {
  std::uint32_t pos = 0;
  std::uint32_t event_len = 0;
  std::uint32_t unicode_len = 0;
  InsertStyles styles;
};
struct DeleteText {
  DeleteSpan span;
  std::size_t unicode_len = 0;
};
struct InsertList {
  std::uint32_t len = 0;
  std::size_t pos = 0;
};
struct SetList {
  std::size_t index = 0;
  MavoValue value;
};
struct Move {
  MavoValue value;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
struct DeleteList {
  DeleteSpan span;
};
struct Map {
  InternalString key;
  std::optional<MavoValue> value;  // none: deleted
};
struct Tree {
  boost::container::small_vector<delta::TreeDiffItem, 1> items;
};
struct MarkEnd {};
struct Counter {
  double amount = 0;
};
}  // namespace hint

// Alternatives in tag order 0..10.
using EventHintVariant =
    std::variant<hint::Mark, hint::InsertText, hint::DeleteText, hint::InsertList, hint::SetList,
                 hint::Move, hint::DeleteList, hint::Map, hint::Tree, hint::MarkEnd, hint::Counter>;

class EventHint {
 public:
  enum class Kind : std::uint32_t {
    Mark = 0,
    InsertText = 1,
    DeleteText = 2,
    InsertList = 3,
    SetList = 4,
    Move = 5,
    DeleteList = 6,
    Map = 7,
    Tree = 8,
    MarkEnd = 9,
    Counter = 10,
  };

  EventHint(EventHintVariant v) : v_(std::move(v)) {}  // NOLINT: implicit from a kind
  template <class K, class = std::enable_if_t<std::is_constructible_v<EventHintVariant, K&&> &&
                                              !std::is_same_v<std::decay_t<K>, EventHint>>>
  EventHint(K&& k) : v_(std::forward<K>(k)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const EventHintVariant& v() const { return v_; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T>
  T* get_if_mut() { return std::get_if<T>(&v_); }

  // The number of op atoms the hint covers.
  std::size_t atom_len() const;
  // Whether `next` continues this hint.
  bool can_merge(const EventHint& next) const;
  // Absorbs `next`; only after can_merge said true (else a stop).
  void merge_right(const EventHint& next);
  // The kind name, with its fields in braces or its one value in parentheses.
  std::string debug_string() const;

 private:
  EventHintVariant v_;
};

// Whether two delete spans, a then b, continue each other.
bool delete_spans_adjacent(const DeleteSpan& a, const DeleteSpan& b);

}  // namespace mavo_internal::txn
