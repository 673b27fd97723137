/*
 * Fills an empty tracker with the text state at a shallow root, so that later ops have something
 * to apply to. Chunks arrive in document order, are cut to the seed version and become spans
 * without bytes or style anchors. They are then inserted in id order, with a Fenwick tree giving
 * each its document position, and finally the tracker is stamped with the seed version.
 */
#include "mavo_internal/diff_calc/richtext_seed.h"

#include <algorithm>
#include <compare>

#include "base/hash_map.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::diff_calc {

using container::richtext::AnchorType;
using container::richtext::RichtextChunk;
using container::richtext::richtext_state::RichtextStateChunk;
using container::richtext::tracker::Tracker;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::IdFull;
using mavo_common::MavoError;
using mavo_common::PeerID;
using version::VersionVector;

namespace {

// order is the item's index in document order, kept because sorting by id loses it.
struct SeedItem {
  IdFull id;
  std::size_t order = 0;
  RichtextChunk chunk;
};

// Fenwick tree of atom counts by document order.
class Fenwick {
 public:
  explicit Fenwick(std::size_t n) : t_(n + 1, 0) {}
  void add(std::size_t slot, std::uint64_t v) {
    // Adds the lowest set bit: slot 6 goes on to 8. Slots start at 1, since slot 0 would never
    // advance.
    for (; slot < t_.size(); slot += slot & (~slot + 1)) t_[slot] += v;
  }
  std::uint64_t prefix(std::size_t slot) const {
    std::uint64_t s = 0;
    for (; slot > 0; slot -= slot & (~slot + 1)) s += t_[slot];
    return s;
  }

 private:
  std::vector<std::uint64_t> t_;
};

bool id_less(const SeedItem& a, const SeedItem& b) {
  if (a.id.peer != b.id.peer) return a.id.peer < b.id.peer;
  return a.id.counter < b.id.counter;
}

}  // namespace

VersionVector seed_version(const VersionVector& vv, const VersionVector& root_vv) {
  // A version equal to, after or concurrent with the root gives the root.
  if (vv.partial_cmp(root_vv) == std::partial_ordering::less) return vv;
  return root_vv;
}

void seed_tracker_from_chunks(const std::vector<RichtextStateChunk>& chunks, const VersionVector& seed_vv,
                              Tracker& tracker, RichtextStyles& styles) {
  tracker = Tracker();
  styles.clear();
  std::vector<SeedItem> items;
  base::HashMap<ID, std::size_t> style_index;
  std::size_t position = 0;
  for (const RichtextStateChunk& c : chunks) {
    if (const auto* t = c.as_text()) {
      const std::int64_t v = seed_vv.clamped(t->id.peer);
      const std::int64_t counter = t->id.counter;
      const std::int64_t n = t->unicode_len;
      if (v <= counter || n <= 0) continue;
      // Keeps the atoms below v: counters 10..16 with v = 13 keep 3.
      const std::int64_t k = std::min(counter + n, v) - counter;
      items.push_back({t->id, items.size(), RichtextChunk::new_unknown(static_cast<std::uint32_t>(k))});
      position += static_cast<std::size_t>(k);
      continue;
    }
    const auto* s = c.as_style();
    if (!s || !s->style) continue;
    const auto& op = *s->style;
    const std::int64_t a64 = s->anchor_type == AnchorType::Start ? std::int64_t{op.cnt} : std::int64_t{op.cnt} + 1;
    const Counter a = static_cast<Counter>(std::min<std::int64_t>(a64, INT32_MAX));
    if (a < 0 || seed_vv.clamped(op.peer) <= a) continue;
    // Whichever anchor comes first creates the entry; the other reuses its index.
    auto [it, fresh] = style_index.try_emplace(ID(op.peer, op.cnt), styles.size());
    if (fresh) styles.emplace_back(op, position);
    // The end anchor is later placed at the stored end + 1, so one is taken off here.
    if (s->anchor_type == AnchorType::End) styles[it->second].second = position == 0 ? 0 : position - 1;
    const auto lamport = static_cast<mavo_common::Lamport>(std::int64_t{op.lamport} + a - op.cnt);
    items.push_back({IdFull(op.peer, lamport, a), items.size(),
                     RichtextChunk::new_style_anchor(static_cast<std::uint32_t>(it->second), s->anchor_type)});
    position += 1;
  }
  // Id order lets the next pass find duplicates with one running end per peer.
  if (items.size() < 21) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      for (std::size_t j = i; j > 0 && id_less(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
    }
  } else {
    std::sort(items.begin(), items.end(), id_less);
  }
  std::vector<SeedItem> kept;
  kept.reserve(items.size());
  base::HashMap<PeerID, std::int64_t> covered;
  std::size_t max_order = 0;
  for (SeedItem& item : items) {
    std::int64_t& cov = covered[item.id.peer];
    const std::int64_t start = item.id.counter;
    const std::int64_t end = start + static_cast<std::int64_t>(item.chunk.len());
    if (end <= cov) continue;
    // Partly covered: with cov 8, an item 5..12 loses 3 atoms and starts at counter 8, its lamport
    // raised by 3.
    if (cov > start) {
      const auto d = static_cast<std::size_t>(cov - start);
      item.id.lamport += static_cast<mavo_common::Lamport>(d);
      item.id.counter = static_cast<Counter>(cov);
      item.chunk = item.chunk._slice(d, item.chunk.len());
    }
    cov = end;
    max_order = std::max(max_order, item.order);
    kept.push_back(item);
  }
  Fenwick fw(kept.empty() ? 1 : max_order + 2);
  for (const SeedItem& item : kept) {
    // Counts the atoms already inserted that stand earlier in the document. If orders 1 (length 3)
    // and 0 (length 2) are in, order 2 goes to position 5.
    const std::uint64_t pos = fw.prefix(item.order);
    tracker._insert_inner(static_cast<std::size_t>(pos), item.chunk, item.id, false);
    fw.add(item.order + 1, item.chunk.len());
  }
  // Set last, so the seeded atoms count as both applied and current.
  tracker.set_versions(seed_vv, seed_vv);
}

base::Result<void, MavoError> seed_tracker_from_shallow_root(ContainerIdx idx, const oplog::OpLog& log, Tracker& tracker,
                                                             RichtextStyles& styles, const VersionVector& vv) {
  const oplog::AppDag& dag = log.dag();
  if (!dag.has_shallow_root()) return {};
  auto root = dag.try_frontiers_to_vv(dag.shallow_root_frontiers());
  if (!root) return base::Err(std::move(root).error());
  const VersionVector root_vv = *root ? std::move(**root) : VersionVector(dag.shallow_root_vv());
  const VersionVector seed_vv = seed_version(vv, root_vv);
  std::vector<RichtextStateChunk> chunks;
  {
    // The lock is released before seeding. Without the real cache chunks stays empty, and the
    // tracker is seeded empty at seed_vv.
    auto cache = log.history_cache().lock();
    if (auto* real = dynamic_cast<history_cache::OpLogHistoryCache*>(cache->get())) {
      chunks = real->cache().find_text_chunks_in_shallow_root_order(idx);
    }
  }
  seed_tracker_from_chunks(chunks, seed_vv, tracker, styles);
  return {};
}

}  // namespace mavo_internal::diff_calc
