/*
 * Ties container handles to their document and sends each call to the right container kind. A
 * BasicHandler pairs a container's index and id with a strong or weak hold on the document; strong
 * holds are counted in the document's `handles`, and letting go of the last one goes through a
 * MavoDoc. Reads lock the document state, while edits run inside the open transaction, which is
 * started on demand when the document allows editing. Handler wraps one variant per kind and
 * forwards to it, and ValueOrHandler lets plain values and child containers sit side by side.
 */
#include "mavo_internal/handler/handler.h"

#include <limits>

#include "base/panic.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/state/doc_state.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler {

namespace {

const std::shared_ptr<MavoDocInner>& doc_of(const std::shared_ptr<MavoDocInner>& doc) {
  if (!doc) base::panic("a handler without a document was used on a document");
  return doc;
}

// A weak handle whose document is gone is as unusable as one without.
std::shared_ptr<MavoDocInner> live_doc(const BasicHandler& h) {
  // The local shared pointer turns a weak hold into a strong one, so the check and the returned
  // value refer to the same live document.
  std::shared_ptr<MavoDocInner> doc = h.doc_inner();
  if (!doc) base::panic("a handler without a live document was used on a document");
  return doc;
}

void add_handle(const std::shared_ptr<MavoDocInner>& doc) {
  // Weak handlers and handlers without a document pass null here and are not counted.
  if (doc) doc->handles.fetch_add(1);
}

// Dropping the last public handle commits: hand it back to a MavoDoc, whose
// drop does that and never throws.
void drop_handle(std::shared_ptr<MavoDocInner>& doc) noexcept {
  if (!doc) return;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last handle. From
  // 2 the count falls to 1 and the pointer is simply released.
  if (doc->handles.fetch_sub(1) == 1) {
    MavoDoc last(std::move(doc));
  }
  doc.reset();
}

state::DocState& real_state(txn::TxnState& s) {
  state::DocState* ds = s.real_state();
  if (ds == nullptr) base::panic("handlers need the document state");
  return *ds;
}

}  // namespace

ContainerID detached_container_id(ContainerType kind) {
  // The id depends on the kind alone: two detached containers of one kind get equal ids, so it
  // must not be used to tell them apart.
  return ContainerID::new_normal(mavo_common::ID(std::numeric_limits<mavo_common::PeerID>::max(), 0),
                                 kind);
}

// ---- BasicHandler ----

BasicHandler::BasicHandler(ContainerIdx idx, ContainerID id, std::shared_ptr<MavoDocInner> doc)
    : idx_(idx), id_(std::move(id)), doc_(std::move(doc)), raw_(doc_.get()),
      plain_root_(id_.is_root() && !id_.is_mergeable()) {
  // `raw_` and `plain_root_` are computed from `doc_` and `id_`, which therefore have to be
  // declared before them in the class, as members are initialised in declaration order.
  add_handle(doc_);
}

// Passing null to the constructor keeps this handler out of the handle count. The document is
// filled in afterwards as a weak reference and a raw pointer, neither of which keeps it alive.
BasicHandler BasicHandler::weak(ContainerIdx idx, ContainerID id, const std::shared_ptr<MavoDocInner>& doc) {
  BasicHandler b(idx, std::move(id), nullptr);
  b.weak_ = doc;
  b.raw_ = doc.get();
  return b;
}

BasicHandler::BasicHandler(const BasicHandler& o)
    : idx_(o.idx_), id_(o.id_), doc_(o.doc_), weak_(o.weak_), raw_(o.raw_), plain_root_(o.plain_root_) {
  add_handle(doc_);
}

// The count moves along with `doc_`. The source is left with a null pointer, so its destructor
// gives nothing back and no new handle is added.
BasicHandler::BasicHandler(BasicHandler&& o) noexcept
    : idx_(o.idx_),
      id_(std::move(o.id_)),
      doc_(std::move(o.doc_)),
      weak_(std::move(o.weak_)),
      raw_(o.raw_),
      plain_root_(o.plain_root_) {}

BasicHandler& BasicHandler::operator=(const BasicHandler& o) {
  if (this == &o) return *this;
  // The new document is counted before the old one is let go. With both handlers on one document
  // at a count of 2, the steps go 2, 3, 2.
  add_handle(o.doc_);
  drop_handle(doc_);
  idx_ = o.idx_;
  id_ = o.id_;
  doc_ = o.doc_;
  weak_ = o.weak_;
  raw_ = o.raw_;
  plain_root_ = o.plain_root_;
  return *this;
}

BasicHandler& BasicHandler::operator=(BasicHandler&& o) noexcept {
  // Without this test a self-move would release the document first and then move an empty pointer
  // onto itself.
  if (this == &o) return *this;
  drop_handle(doc_);
  idx_ = o.idx_;
  id_ = std::move(o.id_);
  doc_ = std::move(o.doc_);
  weak_ = std::move(o.weak_);
  raw_ = o.raw_;
  plain_root_ = o.plain_root_;
  return *this;
}

BasicHandler::~BasicHandler() { drop_handle(doc_); }

MavoDoc BasicHandler::doc() const { return MavoDoc(live_doc(*this)); }

Result<MavoValue> BasicHandler::get_value() const {
  auto g = live_doc(*this)->state->lock();
  auto v = real_state(**g).store.get_value(idx_);
  if (!v) return base::Err(std::move(v).error());
  // The store answers with an optional inside a result. An empty optional means it has no value
  // for this container, and the reader then gets the default for the kind held in the index.
  if (*v) return std::move(**v);
  return mavo_common::value::default_value(idx_.get_type());
}

Result<MavoValue> BasicHandler::get_deep_value() const {
  auto g = live_doc(*this)->state->lock();
  return real_state(**g).get_container_deep_value(idx_);
}

bool BasicHandler::has_decoded_state() const {
  auto g = live_doc(*this)->state->lock();
  const state::container_store::ContainerWrapper* w = real_state(**g).store.inner().held(idx_);
  // A container the store does not hold counts as not decoded, and asking does not create it,
  // unlike with_state_raw.
  return w != nullptr && w->is_state_decoded();
}

// The body runs under the state lock, and only once the container's state was found or created. It
// returns nothing itself, so results have to leave through what it captures.
Result<void> BasicHandler::with_state_raw(FnRef<void(state::State&)> body) const {
  auto g = live_doc(*this)->state->lock();
  auto s = real_state(**g).store.get_or_create_mut(idx_);
  if (!s) return base::Err(std::move(s).error());
  body(**s);
  return {};
}

Result<void> BasicHandler::with_doc_state_raw(FnRef<void(state::DocState&)> body) const {
  auto g = live_doc(*this)->state->lock();
  body(real_state(**g));
  return {};
}

Result<void> BasicHandler::with_txn_raw(FnRef<void(txn::Transaction&)> body) const {
  // The error here only says that no transaction could be had. A failure inside the body has to be
  // carried out by the body's own captures.
  if (!with_txn_run(body, base::UnwindWatch())) return auto_commit_not_started();
  return {};
}

Result<void> BasicHandler::auto_commit_not_started() { return base::Err(MavoError::AutoCommitNotStarted()); }

// Runs the body exactly once and returns true, or returns false without running it when the
// document cannot be edited.
bool BasicHandler::with_txn_run(FnRef<void(txn::Transaction&)> body, base::UnwindWatch watch) const {
  // A strong handle keeps its document alive through the body; a weak one
  // needs a hold of its own.
  std::shared_ptr<MavoDocInner> held;
  if (!doc_) held = live_doc(*this);
  const std::shared_ptr<MavoDocInner>& doc = doc_ ? doc_ : held;
  for (;;) {
    {
      // The inner scope ends the lock on the transaction slot when it is found empty, so the slot
      // is not held while auto commit is started below.
      auto slot = doc->txn->lock(watch);
      if (slot->has_value()) {
        body(**slot);
        // Reached without unwinding: the explicit release skips the check
        // that the guard's own release makes (a failing body still poisons).
        slot.unlock();
        return true;
      }
    }
    MavoDoc d(doc);
    if (!d.can_edit()) return false;
    // The loop then locks and looks again instead of assuming the slot is filled, because the lock
    // was free in between.
    d.start_auto_commit();
  }
}

// ---- Handler ----

namespace {
// The variant of the id's kind around an attached record.
Handler of_kind(BasicHandler b) {
  // The kind in the id decides the variant, so a handler's type and its id agree. Unknown kinds
  // leave the switch and get the UnknownHandler below.
  switch (b.id().container_type().kind()) {
    case ContainerType::Kind::Text: return Handler(TextHandler(std::move(b)));
    case ContainerType::Kind::Map: return Handler(MapHandler(std::move(b)));
    case ContainerType::Kind::List: return Handler(ListHandler(std::move(b)));
    case ContainerType::Kind::MovableList: return Handler(MovableListHandler(std::move(b)));
    case ContainerType::Kind::Tree: return Handler(TreeHandler(std::move(b)));
    case ContainerType::Kind::Counter: return Handler(CounterHandler(std::move(b)));
    case ContainerType::Kind::Unknown: break;
  }
  return Handler(UnknownHandler(std::move(b)));
}
}  // namespace

Result<Handler> Handler::new_attached(ContainerID id, std::shared_ptr<MavoDocInner> doc) {
  // Registration needs the id while it is still intact; it is moved into the handler only
  // afterwards. A null document panics before that.
  auto idx = doc_of(doc)->arena.register_container(id);
  if (!idx) return base::Err(std::move(idx).error());
  return of_kind(BasicHandler(*idx, std::move(id), std::move(doc)));
}

// Same steps as new_attached, but the handler neither counts as a handle nor keeps the document
// alive.
Result<Handler> Handler::new_attached_weak(ContainerID id, const std::shared_ptr<MavoDocInner>& doc) {
  auto idx = doc_of(doc)->arena.register_container(id);
  if (!idx) return base::Err(std::move(idx).error());
  return of_kind(BasicHandler::weak(*idx, std::move(id), doc));
}

Handler Handler::without_doc(ContainerID id, ContainerIdx idx) { return of_kind(BasicHandler(idx, std::move(id), nullptr)); }

Handler Handler::without_doc(ContainerID id) {
  // Worked out in its own statement: in a single call the id might be moved away before its type
  // is read. The index is fixed at 0, so only the type part tells anything.
  ContainerIdx idx = ContainerIdx::from_index_and_type(0, id.container_type());
  return without_doc(std::move(id), idx);
}

Result<Handler> Handler::new_unattached(ContainerType kind) {
  switch (kind.kind()) {
    case ContainerType::Kind::Text: return Handler(TextHandler::new_detached());
    case ContainerType::Kind::Map: return Handler(MapHandler::new_detached());
    case ContainerType::Kind::List: return Handler(ListHandler::new_detached());
    case ContainerType::Kind::MovableList: return Handler(MovableListHandler::new_detached());
    case ContainerType::Kind::Tree: return Handler(TreeHandler::new_detached());
    case ContainerType::Kind::Counter: return Handler(CounterHandler::new_detached());
    case ContainerType::Kind::Unknown: break;
  }
  return base::Err(MavoError::ArgErr("Cannot create a container of type " + kind.to_string() +
                                     ": the type is unknown to this version of Mavo"));
}

// Taken from the index and not from the id, which works for attached and detached handlers alike.
ContainerType Handler::kind() const { return container_idx().get_type(); }

ContainerIdx Handler::container_idx() const {
  return std::visit([](const auto& h) { return h.container_idx(); }, v_);
}

ContainerID Handler::id() const {
  return std::visit([](const auto& h) { return h.id(); }, v_);
}

bool Handler::is_attached() const {
  return std::visit([](const auto& h) { return h.is_attached(); }, v_);
}

const BasicHandler* Handler::attached() const {
  return std::visit(
      [](const auto& h) -> const BasicHandler* {
        // An UnknownHandler has no detached form, so it gives its record directly. The other kinds
        // return null while detached.
        if constexpr (std::is_same_v<std::decay_t<decltype(h)>, UnknownHandler>) {
          return &h.basic();
        } else {
          return h.storage().attached();
        }
      },
      v_);
}

const MavoDocInner* Handler::doc_ptr() const {
  const BasicHandler* b = attached();
  return b == nullptr ? nullptr : b->doc_inner().get();
}

Result<Handler> Handler::attach(txn::Transaction& txn, const Handler& parent,
                                const ContainerID& child) const {
  return std::visit(
      [&](const auto& h) -> Result<Handler> {
        // Each kind returns its own handler type, which is wrapped again so that callers see one
        // result type.
        auto r = h.attach(txn, parent, child);
        if (!r) return base::Err(std::move(r).error());
        return Handler(std::move(*r));
      },
      v_);
}

Result<void> Handler::clear() const {
  return std::visit([](const auto& h) { return h.clear(); }, v_);
}

Result<MavoValue> Handler::get_value() const {
  return std::visit([](const auto& h) { return h.get_value(); }, v_);
}

Result<MavoValue> Handler::get_deep_value() const {
  return std::visit([](const auto& h) { return h.get_deep_value(); }, v_);
}

std::string Handler::debug() const {
  // The names are picked by variant index, so their order must follow the order of the
  // alternatives in the variant.
  static constexpr const char* kNames[] = {"Text", "Map", "List", "MovableList", "Tree", "Counter", "Unknown"};
  return std::string(kNames[v_.index()]) + "(" +
         std::visit([](const auto& h) { return h.debug(); }, v_) + ")";
}

// ---- UnknownHandler ----

Handler UnknownHandler::to_handler() const { return Handler(*this); }

// Makes a handler for `child` in this handler's own document, using neither the transaction nor
// the parent and copying no content. An id of a known kind ends in the panic.
Result<UnknownHandler> UnknownHandler::attach(txn::Transaction&, const Handler&,
                                              const ContainerID& child) const {
  auto h = Handler::new_attached(child, inner_.doc_inner());
  if (!h) return base::Err(std::move(h).error());
  if (const UnknownHandler* u = h->as_unknown()) return *u;
  base::panic("attaching an unknown container gave a handler of another kind: " + h->debug());
}

// ---- ValueOrHandler ----

MavoValue ValueOrHandler::to_value() const {
  if (const auto* v = as_value()) return *v;
  // A child container appears as its id, not as its content; to_deep_value gives the content.
  return MavoValue::from(as_handler()->id());
}

Result<MavoValue> ValueOrHandler::to_deep_value() const {
  if (const auto* v = as_value()) return *v;
  const Handler& h = *as_handler();
  // An unknown container has no content to show, so a default-constructed value takes its place
  // and the surrounding deep value can still be built.
  if (h.as_unknown() == nullptr) return h.get_deep_value();
  static const MavoValue kNull;
  return kNull;
}

std::string ValueOrHandler::debug() const {
  if (const auto* v = as_value()) return "Value(" + v->debug_string() + ")";
  return "Handler(" + as_handler()->debug() + ")";
}

}  // namespace mavo_internal::handler
