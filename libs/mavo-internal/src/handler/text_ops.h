#pragma once
// The text handler's work on one text state, shared by its attached form
// (the container's state inside the document, reached under the state lock)
// and its detached form (a private state under the handle's own mutex).
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/location.h"
#include "base/panic.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/internal_string.h"
#include "mavo_common/value.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/text_delta.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler::text_ops {

using cursor::PosType;
using mavo_common::InternalString;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_common::value::MavoMap;
using InnerText = container::richtext::richtext_state::InnerRichtextState;

template <class T>
using Result = base::Result<T, MavoError>;

// Styles to mark over inserted text so that it carries exactly the asked
// attributes.
using Overrides = std::vector<std::pair<InternalString, MavoValue>>;

// ---- one built state ----
std::size_t len_of(const InnerText& s, PosType unit);
std::optional<std::size_t> convert_on(const InnerText& s, std::size_t i, PosType from, PosType to);
Result<void> validate_on(const InnerText& s, std::size_t pos, PosType unit);
// The runs of the text with their styles, empty runs left out; `merge`
// joins neighbours with equal attributes.
std::vector<TextDelta> delta_of(const InnerText& s, bool merge);

// ---- the attached text ----
using Attached = BasicHandler;

// Runs `f` on the built state of the text under the document-state lock.
template <class F>
auto with_text_state(const Attached& at, F&& f) -> Result<decltype(f(std::declval<InnerText&>()))> {
  using R = decltype(f(std::declval<InnerText&>()));
  return at.with_state([&](state::State& s) -> Result<R> {
    state::RichtextState* text = s.as_richtext();
    if (!text) base::panic("internal error: a text handler reached a state of another kind");
    if constexpr (std::is_void_v<R>) {
      f(text->inner());
      return {};
    } else {
      return f(text->inner());
    }
  });
}

// The built state of the text under a local edit's locks; null with the
// error put into `err` when it cannot be built (no result to build on
// success).
InnerText* text_state_in(const txn::LocalEdit& edit, const Attached& at, Result<void>& err);

// The store's read path: no state is built.
Result<std::size_t> attached_len(const Attached& at, PosType unit);

// The position tests of an insert, for an empty text that records nothing.
Result<void> check_insert_pos(const Attached& at, std::size_t pos, PosType unit);
Result<Overrides> insert(txn::Transaction& txn, const Attached& at, std::size_t pos, std::string_view text,
                         const MavoMap* attrs, PosType unit);
// The same without attributes, which leaves no styles to mark. `watch`, made
// by the caller before any of the edit's locks, serves them all. A failure
// is put into `out`, which a success leaves alone: the handler's one result
// is then the only one built.
void insert_text(Result<void>& out, txn::Transaction& txn, const Attached& at, std::size_t pos,
                 std::string_view text, PosType unit, base::UnwindWatch watch);
void delete_into(Result<void>& out, txn::Transaction& txn, const Attached& at, std::size_t pos, std::size_t len,
                 PosType unit, base::UnwindWatch watch);
Result<void> delete_(txn::Transaction& txn, const Attached& at, std::size_t pos, std::size_t len, PosType unit,
                     base::UnwindWatch watch = base::UnwindWatch());
Result<void> mark(txn::Transaction& txn, const Attached& at, std::size_t start, std::size_t end,
                  const InternalString& key, const MavoValue& value, PosType unit);
Result<void> apply_delta(txn::Transaction& txn, const Attached& at, const std::vector<TextDelta>& delta);

// ---- the detached text ----
Result<void> insert_detached(InnerText& s, std::size_t pos, std::string_view text, PosType unit);
Result<void> delete_detached(InnerText& s, std::size_t pos, std::size_t len, PosType unit);
Result<void> mark_detached(InnerText& s, std::size_t start, std::size_t end, const InternalString& key,
                           const MavoValue& value, PosType unit);

}  // namespace mavo_internal::handler::text_ops
