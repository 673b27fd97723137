/*
 * Routes text edits by the handler's form: a detached handler changes its own text under its lock,
 * where that edit is supported, and an attached one records ops in a transaction. Methods that
 * receive a transaction work in it; the others obtain one through the attached handler. The edits
 * themselves are done by text_ops, and attach joins the two forms by replaying a text as a delta
 * into a new attached handler.
 */
#include "base/panic.h"
#include "mavo_internal/container/richtext/richtext_state.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/text.h"
#include "mavo_internal/txn/transaction.h"
#include "text_ops.h"

namespace mavo_internal::handler {

using cursor::PosType;
using mavo_common::InternalString;

Result<void> TextHandler::insert(std::size_t pos, std::string_view text, PosType unit) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) return text_ops::insert_detached(storage_.lock_detached()->value, pos, text, unit);
  // Nothing to insert, so no edit is started, but a bad position still gives an error.
  if (text.empty()) return text_ops::check_insert_pos(*a, pos, unit);
  // One watch for the slot and the edit's locks, and one result, which
  // only a failure writes.
  const base::UnwindWatch watch;
  return a->with_txn_edit(watch, [&](Result<void>& out, txn::Transaction& t) {
    text_ops::insert_text(out, t, *a, pos, text, unit, watch);
  });
}

Result<std::vector<std::pair<InternalString, MavoValue>>> TextHandler::insert_with_txn_and_attr(
    txn::Transaction& txn, std::size_t pos, std::string_view text, const mavo_common::value::MavoMap* attrs,
    PosType unit) const {
  // Empty text returns before the handler's form or the position is looked at, unlike in insert.
  if (text.empty()) return text_ops::Overrides{};
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  // What comes back are the styles still to be marked over the new text for it to match attrs;
  // they are not applied here.
  return text_ops::insert(txn, **a, pos, text, attrs, unit);
}

Result<void> TextHandler::delete_with_txn_inline(txn::Transaction& txn, std::size_t pos, std::size_t len,
                                                 PosType unit) const {
  if (len == 0) return {};
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  return text_ops::delete_(txn, **a, pos, len, unit);
}

Result<void> TextHandler::delete_(std::size_t pos, std::size_t len, PosType unit) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) return text_ops::delete_detached(storage_.lock_detached()->value, pos, len, unit);
  // An empty delete on an attached text succeeds whatever the position.
  if (len == 0) return {};
  const base::UnwindWatch watch;
  return a->with_txn_edit(watch, [&](Result<void>& out, txn::Transaction& t) {
    text_ops::delete_into(out, t, *a, pos, len, unit, watch);
  });
}

Result<void> TextHandler::clear() const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) {
    // One hold of the lock covers both the length and the delete, so the range fits the text.
    auto held = storage_.lock_detached();
    Local& s = held->value;
    return text_ops::delete_detached(s, 0, s.len_unicode(), PosType::Unicode);
  }
  return a->with_txn([&](txn::Transaction& t) -> Result<void> {
    // Read once the transaction is open, right before the delete that depends on it.
    auto n = text_ops::with_text_state(*a, [](Local& s) { return s.len_unicode(); });
    if (!n) return base::Err(std::move(n).error());
    return text_ops::delete_(t, *a, 0, *n, PosType::Unicode);
  });
}

Result<void> TextHandler::mark(std::size_t start, std::size_t end, std::string_view key, const MavoValue& value,
                               PosType unit) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) {
    return text_ops::mark_detached(storage_.lock_detached()->value, start, end, InternalString(key), value, unit);
  }
  return a->with_txn(
      [&](txn::Transaction& t) { return text_ops::mark(t, *a, start, end, InternalString(key), value, unit); });
}

Result<void> TextHandler::apply_delta(const std::vector<TextDelta>& delta) const {
  const BasicHandler* a = storage_.attached();
  if (a == nullptr) {
    auto held = storage_.lock_detached();
    return base::Err(MavoError::NotImplemented("`apply_delta` on a detached text container"));
  }
  return a->with_txn([&](txn::Transaction& t) { return text_ops::apply_delta(t, *a, delta); });
}

Result<void> TextHandler::apply_delta_with_txn(txn::Transaction& txn, const std::vector<TextDelta>& delta) const {
  auto a = storage_.attached_or("inner_state");
  if (!a) return base::Err(std::move(a).error());
  return text_ops::apply_delta(txn, **a, delta);
}

// Makes a handler for child in the parent's document and replays this text into it. The parent
// must be attached, since it supplies the document. An error during the replay is returned as it
// is, and the transaction stays the caller's.
Result<TextHandler> TextHandler::attach(txn::Transaction& t, const Handler& parent, const ContainerID& child) const {
  const BasicHandler* p = parent.attached();
  if (p == nullptr) return base::Err(MavoError::MisuseDetachedContainer("inner_state"));
  auto made = Handler::new_attached(child, p->doc_inner());
  if (!made) return base::Err(std::move(made).error());
  const TextHandler* h = made->as_text();
  if (h == nullptr) base::panic("internal error: attaching a text made a handler of another kind");
  TextHandler out = *h;
  // An attached source is copied: its text is read as a delta, and this handler stays as it was.
  if (storage_.is_attached()) {
    auto delta = get_delta();
    if (!delta) return base::Err(std::move(delta).error());
    if (auto r = out.apply_delta_with_txn(t, *delta); !r) return base::Err(std::move(r).error());
    return out;
  }
  auto held = storage_.lock_detached();
  // One insert per run, unmerged, so each keeps its own styles.
  if (auto r = out.apply_delta_with_txn(t, text_ops::delta_of(held->value, false)); !r) {
    return base::Err(std::move(r).error());
  }
  // Set after the replay has succeeded, under the same lock the runs were read with, so the
  // detached text gets its attached handler only once that is filled.
  held->attached = *out.storage().attached();
  return out;
}

}  // namespace mavo_internal::handler
