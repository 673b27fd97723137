#pragma once
// The document's concrete state, for the undo layer's journal, liveness and
// rollback work that the transaction's view of the state does not cover.
#include "base/panic.h"
#include "mavo_internal/mavo/doc_state_adapter.h"
#include "mavo_internal/txn/txn_state.h"

namespace mavo_internal::undo::detail {

inline state::DocState& real_state(txn::TxnState& s) {
  auto* adapter = dynamic_cast<mavo::DocStateAdapter*>(&s);
  if (adapter == nullptr) base::panic("the undo layer needs the document's own state");
  return adapter->doc_state();
}

}  // namespace mavo_internal::undo::detail
