#pragma once
// What every handler is built from: the record of an attached handler and
// the storage that is either that record or a detached local value.
//
// Kind headers include this file, never the document, the transaction or
// the state headers: the diff types hold handlers, so anything heavier
// would include itself.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/value.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/sync.h"

namespace mavo_internal {
struct MavoDocInner;
class MavoDoc;
}  // namespace mavo_internal
namespace mavo_internal::txn {
class Transaction;
}
namespace mavo_internal::state {
class State;
class DocState;
}

namespace mavo_internal::handler {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;

template <class T>
using Result = base::Result<T, MavoError>;

// A borrowed callable, so the document-side entry points need no template
// and no allocation per call.
template <class Sig>
class FnRef;
template <class R, class... Args>
class FnRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
  FnRef(F&& f)  // NOLINT
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(a)...);
        }) {}
  R operator()(Args... a) const { return call_(obj_, std::forward<Args>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

// The id all detached handlers of a kind report: peer 2^64 - 1, counter 0.
ContainerID detached_container_id(ContainerType kind);
// The kind's wire code above the low 27 bits, which are all ones.
constexpr ContainerIdx detached_container_idx(ContainerType kind) {
  return ContainerIdx::from_index_and_type(ContainerIdx::kIndexMask, kind);
}

// An attached handler's record. It counts as a public handle of its
// document, so the document's last-handle commit waits for it.
class BasicHandler {
 public:
  BasicHandler(ContainerIdx idx, ContainerID id, std::shared_ptr<MavoDocInner> doc);
  // A handle that does not keep its document alive: what the state puts
  // into the diffs it keeps, which the document itself holds.
  static BasicHandler weak(ContainerIdx idx, ContainerID id, const std::shared_ptr<MavoDocInner>& doc);
  BasicHandler(const BasicHandler& o);
  BasicHandler(BasicHandler&& o) noexcept;
  BasicHandler& operator=(const BasicHandler& o);
  BasicHandler& operator=(BasicHandler&& o) noexcept;
  ~BasicHandler();

  ContainerIdx container_idx() const { return idx_; }
  const ContainerID& id() const { return id_; }
  // Null only for handles that states make without a document (lower-layer
  // use); every document operation on such a handle stops.
  std::shared_ptr<MavoDocInner> doc_inner() const { return doc_ ? doc_ : weak_.lock(); }
  // The document this handle keeps alive itself; null for a weak handle.
  const std::shared_ptr<MavoDocInner>& strong_doc() const { return doc_; }
  // A root that is not mergeable: nothing deletes it, so its edits skip the
  // liveness check.
  bool is_plain_root() const { return plain_root_; }
  MavoDoc doc() const;
  bool same_doc(const MavoDocInner* doc) const { return raw_ == doc; }

  // The store's value, or the kind's default when the store has none.
  Result<MavoValue> get_value() const;
  Result<MavoValue> get_deep_value() const;
  bool has_decoded_state() const;

  // The body runs on the container's state with the document state locked.
  Result<void> with_state_raw(FnRef<void(state::State&)> body) const;
  // The body runs on the whole document state, locked: for the store's
  // reads that build no state.
  Result<void> with_doc_state_raw(FnRef<void(state::DocState&)> body) const;
  template <class F>
  auto with_doc_state(F&& body) const -> std::invoke_result_t<F&, state::DocState&>;
  // The body runs with the open transaction and the transaction slot locked;
  // the auto-commit transaction is started when none is open.
  Result<void> with_txn_raw(FnRef<void(txn::Transaction&)> body) const;
  // The same with the caller's watch (see base::PoisonMutex::lock), so that
  // one watch serves the slot and the edit's locks; false when no
  // transaction could be started, which leaves the error to the caller.
  bool with_txn_run(FnRef<void(txn::Transaction&)> body, base::UnwindWatch watch) const;
  // What with_txn_raw returns when no transaction could be started.
  static Result<void> auto_commit_not_started();

  template <class F>
  auto with_state(F&& body) const -> std::invoke_result_t<F&, state::State&>;
  template <class F>
  auto with_txn(F&& body) const -> std::invoke_result_t<F&, txn::Transaction&>;
  // An edit's form: `body(out, txn)` writes a failure into `out` and leaves
  // it alone on success, so the one result is the only one built; `watch`
  // was made by the caller, which may hand it on to the edit's locks.
  template <class F>
  Result<void> with_txn_edit(base::UnwindWatch watch, F&& body) const;

  friend bool operator==(const BasicHandler& a, const BasicHandler& b) {
    return a.idx_ == b.idx_ && a.id_ == b.id_ && a.raw_ == b.raw_;
  }

 private:
  ContainerIdx idx_;
  ContainerID id_;
  std::shared_ptr<MavoDocInner> doc_;
  std::weak_ptr<MavoDocInner> weak_;
  // The document's identity, also for a weak handle.
  const MavoDocInner* raw_ = nullptr;
  bool plain_root_ = false;
};

template <class F>
auto BasicHandler::with_state(F&& body) const -> std::invoke_result_t<F&, state::State&> {
  using R = std::invoke_result_t<F&, state::State&>;
  std::optional<R> out;
  auto ran = with_state_raw([&](state::State& s) { out.emplace(body(s)); });
  if (!ran) return base::Err(std::move(ran).error());
  return std::move(*out);
}

template <class F>
auto BasicHandler::with_doc_state(F&& body) const -> std::invoke_result_t<F&, state::DocState&> {
  using R = std::invoke_result_t<F&, state::DocState&>;
  std::optional<R> out;
  auto ran = with_doc_state_raw([&](state::DocState& s) { out.emplace(body(s)); });
  if (!ran) return base::Err(std::move(ran).error());
  return std::move(*out);
}

template <class F>
auto BasicHandler::with_txn(F&& body) const -> std::invoke_result_t<F&, txn::Transaction&> {
  using R = std::invoke_result_t<F&, txn::Transaction&>;
  if constexpr (std::is_same_v<R, Result<void>>) {
    // Every edit comes here: the body's result lands on a success, with no
    // optional around it, and one result serves every path, so it is
    // returned without a copy (each one built zero-fills its error storage).
    return with_txn_edit(base::UnwindWatch(), [&](Result<void>& out, txn::Transaction& t) { out = body(t); });
  } else {
    std::optional<R> out;
    auto ran = with_txn_raw([&](txn::Transaction& t) { out.emplace(body(t)); });
    if (!ran) return base::Err(std::move(ran).error());
    return std::move(*out);
  }
}

template <class F>
Result<void> BasicHandler::with_txn_edit(base::UnwindWatch watch, F&& body) const {
  // The success path builds no error: only the body's result is made.
  Result<void> out;
  if (!with_txn_run([&](txn::Transaction& t) { body(out, t); }, watch)) out = auto_commit_not_started();
  return out;
}

// A detached handler's shared local value and where it was last attached.
template <class T>
struct DetachedInner {
  T value{};
  std::optional<BasicHandler> attached;
};

// The storage holds the cell through this base, so naming a handler's type
// never needs its local value's type complete (the diff types hold
// handlers, and detached maps hold the diff element type).
class DetachedCellBase {
 public:
  virtual ~DetachedCellBase() = default;
};
template <class T>
class DetachedCell final : public DetachedCellBase, public sync::Mutex<DetachedInner<T>> {
 public:
  explicit DetachedCell(T value) : sync::Mutex<DetachedInner<T>>(DetachedInner<T>{std::move(value), {}}) {}
};

// Attached record or shared detached local value. Copies of a detached
// handle share the one value.
template <class T>
class MaybeDetached {
 public:
  explicit MaybeDetached(BasicHandler attached) : v_(std::move(attached)) {}
  static MaybeDetached new_detached(T value) {
    return MaybeDetached(std::shared_ptr<DetachedCellBase>(std::make_shared<DetachedCell<T>>(std::move(value))));
  }

  bool is_attached() const { return std::holds_alternative<BasicHandler>(v_); }
  const BasicHandler* attached() const { return std::get_if<BasicHandler>(&v_); }
  // The attached container's id and index, or the detached ones of `kind`.
  ContainerID id_or_detached(ContainerType kind) const {
    if (const BasicHandler* a = attached()) return a->id();
    return detached_container_id(kind);
  }
  ContainerIdx idx_or_detached(ContainerType kind) const {
    if (const BasicHandler* a = attached()) return a->container_idx();
    return detached_container_idx(kind);
  }
  // The shared local value; null when attached.
  DetachedCell<T>* detached() const {
    const auto* cell = std::get_if<std::shared_ptr<DetachedCellBase>>(&v_);
    return cell == nullptr ? nullptr : static_cast<DetachedCell<T>*>(cell->get());
  }
  // Locks the local value; only for a detached handle.
  auto lock_detached() const { return detached()->lock(); }
  // Whether both share one local value.
  bool same_local(const MaybeDetached& o) const {
    const DetachedCell<T>* a = detached();
    return a != nullptr && a == o.detached();
  }

  // The attached record, or MisuseDetachedContainer naming the method.
  Result<const BasicHandler*> attached_or(const char* method) const {
    if (const BasicHandler* a = attached()) return a;
    return base::Err(MavoError::MisuseDetachedContainer(method));
  }
  // The attached record, or for a detached handle the one it was last
  // attached as.
  std::optional<BasicHandler> attached_state() const {
    if (const BasicHandler* a = attached()) return *a;
    return detached()->lock()->attached;
  }

  template <class F>
  auto with_txn(F&& body) const -> std::invoke_result_t<F&, txn::Transaction&> {
    const BasicHandler* a = attached();
    if (a == nullptr) return base::Err(MavoError::MisuseDetachedContainer("inner_state"));
    return a->with_txn(std::forward<F>(body));
  }
  template <class F>
  auto with_state(F&& body) const -> std::invoke_result_t<F&, state::State&> {
    const BasicHandler* a = attached();
    if (a == nullptr) return base::Err(MavoError::MisuseDetachedContainer("with_state"));
    return a->with_state(std::forward<F>(body));
  }

  // Attached: the same container of the same document; detached: the same
  // shared value.
  friend bool operator==(const MaybeDetached& a, const MaybeDetached& b) { return a.v_ == b.v_; }

 private:
  explicit MaybeDetached(std::shared_ptr<DetachedCellBase> cell) : v_(std::move(cell)) {}
  std::variant<BasicHandler, std::shared_ptr<DetachedCellBase>> v_;
};

}  // namespace mavo_internal::handler
