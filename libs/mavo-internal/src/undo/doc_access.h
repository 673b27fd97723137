#pragma once
// The document's concrete state, for the undo layer's journal, liveness and
// rollback work that the transaction's view of the state does not cover.
#include "../mavo/doc_internal.h"

namespace mavo_internal::undo::detail {

inline state::DocState& real_state(txn::TxnState& s) { return mavo::doc_state_of(s); }

}  // namespace mavo_internal::undo::detail
