#include "mavo_kv_store/iter.h"

#include <algorithm>

namespace mavo_kv_store::iter {

using sstable::SsTableIter;

namespace {

// One step of the merge from the front or the back: the nearest key wins, and
// an equal key in a later table is hidden by the earlier one.
template <bool Back>
base::Result<std::optional<KvEntry>, Error> merge_step(std::vector<SsTableIter>& iters) {
  auto has = [](const SsTableIter& it) { return Back ? it.has_next_back() : it.has_next(); };
  auto key = [](const SsTableIter& it) -> const Key& {
    return Back ? it.next_back_key() : it.next_key();
  };
  std::optional<std::size_t> best;
  bool finished = false;
  for (std::size_t i = 0; i < iters.size(); ++i) {
    SsTableIter& it = iters[i];
    if (!has(it)) {
      finished = true;
      continue;
    }
    if (!best) {
      best = i;
      continue;
    }
    const int c = compare_keys(key(it), key(iters[*best]));
    if (Back ? c > 0 : c < 0) {
      best = i;
    } else if (c == 0) {
      BASE_TRY_VOID(Back ? it.step_back() : it.step_front());
    }
  }
  std::optional<KvEntry> out;
  if (best) {
    BASE_TRY(e, Back ? iters[*best].next_back() : iters[*best].next());
    out = std::move(e);
  }
  if (finished) {
    std::erase_if(iters, [&](const SsTableIter& it) {
      return !has(it) && it.next_block_idx() >= it.back_block_idx();
    });
  }
  return out;
}

}  // namespace

base::Result<std::optional<KvEntry>, Error> MergeIterator::next() {
  return merge_step<false>(iters_);
}

base::Result<std::optional<KvEntry>, Error> MergeIterator::next_back() {
  return merge_step<true>(iters_);
}

}  // namespace mavo_kv_store::iter
