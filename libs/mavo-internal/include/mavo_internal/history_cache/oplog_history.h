#pragma once
// The stored history the checkout caches read, served by an op log.
#include "mavo_internal/history_cache/checkout_cache.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::history_cache {

class OpLogStoredHistory final : public StoredHistory {
 public:
  explicit OpLogStoredHistory(const oplog::OpLog& log) : log_(&log) {}

  base::Result<std::optional<StoredOp>, MavoError> op_at(ID id) const override;
  std::optional<Lamport> get_lamport_at(ID id) const override { return log_->get_lamport_at(id); }
  std::optional<ID> idlp_to_id(IdLp id) const override { return log_->idlp_to_id(id); }

 private:
  const oplog::OpLog* log_;
};

}  // namespace mavo_internal::history_cache
