/*
 * Looks up an op by id in the op log, giving an empty result when its change or the op itself is
 * absent.
 */
#include "mavo_internal/history_cache/oplog_history.h"

namespace mavo_internal::history_cache {

base::Result<std::optional<StoredHistory::StoredOp>, MavoError> OpLogStoredHistory::op_at(ID id) const {
  auto change = log_->try_get_change_at(id);
  if (!change) return base::Err(std::move(change).error());
  if (!*change) return std::optional<StoredOp>();
  std::optional<oplog::change_store::BlockOpPosition> pos = (*change)->get_op_with_counter(id.counter);
  if (!pos) return std::optional<StoredOp>();
  const change::Change& c = ***change;
  const op::Op& o = pos->op();
  // This is the lamport of the op's first counter, which may lie before id.counter; with change
  // counter 10, lamport 30 and op counter 14 it is 34.
  const auto lamport = static_cast<Lamport>(static_cast<std::int64_t>(c.lamport) +
                                            (static_cast<std::int64_t>(o.counter) - c.id.counter));
  return std::optional<StoredOp>(StoredOp{o, lamport});
}

}  // namespace mavo_internal::history_cache
