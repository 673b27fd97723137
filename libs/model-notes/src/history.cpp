#include "model_notes/history.h"

#include <algorithm>
#include <limits>

namespace model_notes::history {

namespace {

using mavo_internal::change_meta::ChangeMeta;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > 0 ? (b > 0 ? a > kI64Max / b : b < kI64Min / a) : (b > 0 ? a < kI64Min / b : a < kI64Max / b)) {
    return (a > 0) == (b > 0) ? kI64Max : kI64Min;
  }
  return a * b;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  if (b < 0 && a > kI64Max + b) return kI64Max;
  if (b > 0 && a < kI64Min + b) return kI64Min;
  return a - b;
}

}  // namespace

std::vector<std::string> frontiers_to_strings(const mavo::Frontiers& f) {
  std::vector<std::string> out;
  for (mavo::ID id : f) out.push_back(id.to_string());
  return out;
}

NotesResult<mavo::Frontiers> frontiers_from_strings(const std::vector<std::string>& texts) {
  std::vector<mavo::ID> ids;
  ids.reserve(texts.size());
  for (const std::string& t : texts) {
    auto id = mavo::ID::try_from(t);
    if (!id) return base::Err(NotesError::InvalidContent("bad op id " + t));
    ids.push_back(*id);
  }
  return mavo::Frontiers::from(ids);
}

std::vector<ChangeGroup> change_groups(mavo::MavoDoc& doc, std::uint64_t window_s) {
  std::vector<ChangeGroup> groups;
  std::vector<mavo::ID> heads;
  for (mavo::ID id : doc.oplog_frontiers()) heads.push_back(id);
  std::vector<ChangeMeta> changes;
  (void)doc.travel_change_ancestors(heads, [&](const ChangeMeta& m) {
    changes.push_back(m);
    return true;
  });
  std::stable_sort(changes.begin(), changes.end(), [](const ChangeMeta& a, const ChangeMeta& b) {
    if (a.lamport != b.lamport) return a.lamport < b.lamport;
    return a.id.peer < b.id.peer;
  });
  const std::int64_t window_ms =
      window_s > static_cast<std::uint64_t>(kI64Max / 1000) ? kI64Max : static_cast<std::int64_t>(window_s) * 1000;
  // The changes come in causal order, so the heads after each one follow
  // from the heads before it and its deps, as the op log keeps its own: no
  // version-vector conversion (an ancestor walk per group) is needed. A
  // group's texts are those of the heads after its last change; later
  // changes that merge replace them, so each group writes them once, when
  // it is complete.
  mavo::Frontiers heads_now;
  mavo::Frontiers group_heads;
  std::uint64_t group_peer = 0;
  bool open = false;
  auto close_group = [&] {
    if (!open) return;
    open = false;
    groups.back().frontiers = frontiers_to_strings(group_heads);
  };
  for (const ChangeMeta& c : changes) {
    // Counters are i32 in the engine; the last id is computed in 64 bits and
    // kept within the counter range.
    std::int64_t len = static_cast<std::int64_t>(std::min<std::size_t>(c.len, 2147483647));
    std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(c.id.counter) + std::max<std::int64_t>(len, 1) - 1,
                                               2147483646);
    heads_now.update_frontiers_on_new_change(mavo::ID(c.id.peer, static_cast<mavo_common::Counter>(last)), c.deps);
    if (c.id.peer == 0) continue;
    std::int64_t t = sat_mul(c.timestamp, 1000);
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.len, 4294967295u));
    if (open && group_peer == c.id.peer) {
      std::int64_t gap = sat_sub(t, groups.back().end);
      if (gap >= 0 && gap <= window_ms) {
        ChangeGroup& g = groups.back();
        g.end = t;
        g.ops = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{g.ops} + n, 4294967295u));
        group_heads = heads_now;
        continue;
      }
    }
    close_group();
    groups.push_back(ChangeGroup{std::to_string(c.id.peer), t, t, n, {}});
    group_peer = c.id.peer;
    group_heads = heads_now;
    open = true;
  }
  close_group();
  return groups;
}

}  // namespace model_notes::history
