/*
 * Gives a counter one interface over two kinds of storage: attached to a document, where a change
 * becomes a delta operation in a transaction, and detached, where a double is changed in place
 * under a lock. Increment, decrement and clear each ask the storage for an attached handler first
 * and fall back to the local value. Attaching records the current value as a single delta on a
 * freshly made container.
 */
#include "mavo_internal/handler/counter.h"

#include "base/panic.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/txn/transaction.h"

namespace mavo_internal::handler::counter {

namespace {

// Panics instead of returning an error, so callers can use the number without a check.
double as_counter_value(const MavoValue& v) {
  std::optional<double> d = v.as_double();
  if (!d) base::panic("a counter's value is not a double: " + v.debug_string());
  return *d;
}

Result<void> record(txn::Transaction& t, const BasicHandler& a, double amount) {
  return t.apply_local_op(a.container_idx(), op::content::CounterDelta{amount}, txn::hint::Counter{amount},
                          a.doc_inner());
}

}  // namespace

bool operator==(const CounterHandler& a, const CounterHandler& b) { return a.storage_ == b.storage_; }

CounterHandler CounterHandler::new_detached() { return CounterHandler(MaybeDetached<Local>::new_detached(0.0)); }

Handler CounterHandler::to_handler() const { return Handler(*this); }

ContainerID CounterHandler::id() const { return storage_.id_or_detached(ContainerType::Counter); }

ContainerIdx CounterHandler::container_idx() const { return storage_.idx_or_detached(ContainerType::Counter); }

Result<void> CounterHandler::increment(double n) const {
  if (const BasicHandler* a = storage_.attached()) {
    return a->with_txn([&](txn::Transaction& t) { return record(t, *a, n); });
  }
  storage_.lock_detached()->value += n;
  return {};
}

Result<void> CounterHandler::decrement(double n) const {
  if (const BasicHandler* a = storage_.attached()) {
    // A decrement is the same delta with its sign turned: decrement(3) records -3.
    return a->with_txn([&](txn::Transaction& t) { return record(t, *a, -n); });
  }
  storage_.lock_detached()->value -= n;
  return {};
}

// Clearing subtracts what the counter reads now, so an attached value of 7 records a delta of -7
// and not a zero. A failed read is returned before anything is recorded.
Result<void> CounterHandler::clear() const {
  if (const BasicHandler* a = storage_.attached()) {
    auto v = a->get_value();
    if (!v) return base::Err(std::move(v).error());
    return decrement(as_counter_value(*v));
  }
  const double v = storage_.lock_detached()->value;
  storage_.lock_detached()->value -= v;
  return {};
}

Result<MavoValue> CounterHandler::get_value() const { return get_deep_value(); }

Result<MavoValue> CounterHandler::get_deep_value() const {
  if (const BasicHandler* a = storage_.attached()) return a->get_value();
  return MavoValue::from(storage_.lock_detached()->value);
}

Result<CounterHandler> CounterHandler::attach(txn::Transaction& t, const Handler& parent,
                                              const ContainerID& child) const {
  const BasicHandler* p = parent.attached();
  if (p == nullptr) return base::Err(MavoError::MisuseDetachedContainer("inner_state"));
  auto made = Handler::new_attached(child, p->doc_inner());
  if (!made) return base::Err(std::move(made).error());
  const CounterHandler* h = made->as_counter();
  if (h == nullptr) base::panic("attaching a counter made a handler of another kind: " + made->debug());
  const BasicHandler& fresh = *h->storage().attached();
  // An attached source is copied: it keeps its own container, and the returned handler stands for
  // the new one.
  if (const BasicHandler* a = storage_.attached()) {
    auto v = a->get_value();
    if (!v) return base::Err(std::move(v).error());
    auto ok = record(t, fresh, as_counter_value(*v));
    if (!ok) return base::Err(std::move(ok).error());
    return *h;
  }
  // Held until the return, so no change to the local value can fall between reading it and setting
  // the link.
  auto local = storage_.lock_detached();
  auto ok = record(t, fresh, local->value);
  if (!ok) return base::Err(std::move(ok).error());
  // Linked only once the delta is recorded; a failure above leaves the local state without this
  // link.
  local->attached = fresh;
  return *h;
}

std::string CounterHandler::debug() const {
  if (const BasicHandler* a = storage_.attached()) return "CounterHandler " + a->id().to_string();
  return "CounterHandler Detached";
}

}  // namespace mavo_internal::handler::counter
