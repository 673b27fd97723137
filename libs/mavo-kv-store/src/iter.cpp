#include "mavo_kv_store/iter.h"

#include <algorithm>

namespace mavo_kv_store::iter {

using sstable::SsTableIter;

base::Result<std::optional<KvEntry>, Error> MergeIterator::next() {
  std::optional<std::size_t> best;
  bool finished = false;
  for (std::size_t i = 0; i < iters_.size(); ++i) {
    SsTableIter& it = iters_[i];
    if (!it.has_next()) {
      finished = true;
      continue;
    }
    if (!best) {
      best = i;
      continue;
    }
    const int c = compare_keys(it.next_key(), iters_[*best].next_key());
    if (c < 0) {
      best = i;
    } else if (c == 0) {
      BASE_TRY_VOID(it.step_front());  // hidden by an earlier table
    }
  }
  std::optional<KvEntry> out;
  if (best) {
    BASE_TRY(e, iters_[*best].next());
    out = std::move(e);
  }
  if (finished) {
    std::erase_if(iters_, [](const SsTableIter& it) {
      return !it.has_next() && it.next_block_idx() >= it.back_block_idx();
    });
  }
  return out;
}

base::Result<std::optional<KvEntry>, Error> MergeIterator::next_back() {
  std::optional<std::size_t> best;
  bool finished = false;
  for (std::size_t i = 0; i < iters_.size(); ++i) {
    SsTableIter& it = iters_[i];
    if (!it.has_next_back()) {
      finished = true;
      continue;
    }
    if (!best) {
      best = i;
      continue;
    }
    const int c = compare_keys(it.next_back_key(), iters_[*best].next_back_key());
    if (c > 0) {
      best = i;
    } else if (c == 0) {
      BASE_TRY_VOID(it.step_back());
    }
  }
  std::optional<KvEntry> out;
  if (best) {
    BASE_TRY(e, iters_[*best].next_back());
    out = std::move(e);
  }
  if (finished) {
    std::erase_if(iters_, [](const SsTableIter& it) {
      return !it.has_next_back() && it.back_block_idx() <= it.next_block_idx();
    });
  }
  return out;
}

}  // namespace mavo_kv_store::iter
