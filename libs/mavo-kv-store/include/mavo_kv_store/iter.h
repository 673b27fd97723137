#pragma once
// Merges the scans of several tables; on equal keys the iterator listed
// first wins and the others' entries are dropped.
#include <optional>
#include <vector>

#include "base/result.h"
#include "mavo_kv_store/sstable.h"

namespace mavo_kv_store::iter {

class MergeIterator {
 public:
  MergeIterator() = default;
  explicit MergeIterator(std::vector<sstable::SsTableIter> iters) : iters_(std::move(iters)) {}

  base::Result<std::optional<KvEntry>, Error> next();
  base::Result<std::optional<KvEntry>, Error> next_back();

 private:
  std::vector<sstable::SsTableIter> iters_;
};

}  // namespace mavo_kv_store::iter
