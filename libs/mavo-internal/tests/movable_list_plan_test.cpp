// Which deletions of a list delta the movable list turns into moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavo_internal/handler/movable_list_apply_delta.h"

namespace {

using namespace mavo_internal;
using namespace mavo_internal::handler::movable_list_apply_delta;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;

// Equal numbers give equal ids, so a child named in the list, in the delta and in the remap is one
// and the same container.
ContainerID child(int n) { return ContainerID::new_normal(ID(5, n), ContainerType::Map); }

// "C<n>" is child n (as a handler; "V<n>" as a container value), else a string.
handler::ValueOrHandler element(const std::string& s) {
  // The length check makes a lone "C" or "V" an ordinary string. Longer strings with these first
  // letters must go on with a number, or std::stoi throws.
  if (s.size() > 1 && s[0] == 'C') return handler::Handler::without_doc(child(std::stoi(s.substr(1))));
  if (s.size() > 1 && s[0] == 'V') return MavoValue::from(child(std::stoi(s.substr(1))));
  return MavoValue::from(s);
}

// Retain n (n > 0), or delete `del` and insert `ins`.
struct Step {
  // A positive retain takes precedence, and del and ins are then ignored.
  long retain;
  std::size_t del;
  std::vector<std::string> ins;
};

delta::ListDeltaRope delta_of(const std::vector<Step>& steps) {
  delta::ListDeltaRope d;
  for (const auto& s : steps) {
    if (s.retain > 0) {
      d.push_retain(static_cast<std::uint64_t>(s.retain), {});
      continue;
    }
    delta::ListDeltaValue v;
    for (const auto& e : s.ins) v.push(element(e));
    // Deletion and insertion go into one replace item, so a step can delete a child and insert it
    // again in the same place.
    d.push(delta::ListDeltaItem::replace(std::move(v), {}, s.del));
  }
  return d;
}

struct Case {
  const char* name;
  std::vector<std::string> list;
  std::vector<Step> delta;
  // Pairs of old and new child number. Chains are followed, so 1 to 2 and 2 to 3 makes an inserted
  // C1 look for C2 first and then C3, stopping at the first one that was deleted.
  std::vector<std::pair<int, int>> remap;
  // Half-open ranges over the old list: retaining 1 and then deleting 1 gives (1, 2).
  std::vector<std::pair<std::size_t, std::size_t>> deletions;
  // Old indexes of deleted children that are inserted again, in ascending order. Plain values
  // never appear here, even if the same value is inserted again.
  std::vector<std::size_t> moved_from;
  // (old index, child) per inserted child; -1: none.
  std::vector<std::pair<long, int>> child_moves;
};

TEST(PlanMoves, Table) {
  const std::vector<Case> cases = {
      {"empty delta", {"a"}, {}, {}, {}, {}, {}},
      {"retains only", {"a", "b"}, {{2, 0, {}}}, {}, {}, {}, {}},
      {"a deleted child inserted further on is moved", {"a", "C1", "b"},
       {{1, 0, {}}, {0, 1, {}}, {1, 0, {}}, {0, 0, {"C1"}}}, {}, {{1, 2}}, {1}, {{1, 1}}},
      {"a plain value is deleted and inserted", {"a", "x", "b"},
       {{1, 0, {}}, {0, 1, {}}, {1, 0, {}}, {0, 0, {"x"}}}, {}, {{1, 2}}, {}, {}},
      {"inserted twice, deleted once", {"C1", "a"}, {{0, 1, {}}, {1, 0, {}}, {0, 0, {"C1", "C1"}}},
       {}, {{0, 1}}, {0}, {{0, 1}, {-1, 0}}},
      {"a container value matches like a handler", {"a", "C2"}, {{0, 2, {"V2", "a"}}}, {}, {{0, 2}},
       {1}, {{1, 2}}},
      {"a child without a deletion", {"C2", "C3"}, {{0, 1, {"C1"}}}, {}, {{0, 1}}, {}, {{-1, 0}}},
      {"no deleted child: no child entries", {"a"}, {{0, 1, {"C1"}}}, {}, {{0, 1}}, {}, {}},
      {"moved_from ascends", {"C1", "x", "C2"}, {{0, 3, {"C2", "C1"}}}, {}, {{0, 3}}, {0, 2},
       {{2, 2}, {0, 1}}},
      {"deletions in delta order", {"a", "C1", "b", "c", "C2"},
       {{1, 0, {}}, {0, 1, {"x"}}, {1, 0, {}}, {0, 2, {}}, {0, 0, {"C1"}}}, {}, {{1, 2}, {3, 5}}, {1},
       {{1, 1}}},
      {"followed to the end of the remap chain", {"C3"}, {{0, 1, {"C1"}}}, {{1, 2}, {2, 3}}, {{0, 1}},
       {0}, {{0, 3}}},
      {"the chain stops at a deleted child", {"C2"}, {{0, 1, {"C1"}}}, {{1, 2}, {2, 3}}, {{0, 1}}, {0},
       {{0, 2}}},
      {"a looping remap ends", {"C9"}, {{0, 1, {"C1"}}}, {{1, 2}, {2, 1}}, {{0, 1}}, {}, {{-1, 0}}},
      {"a later index wins for a repeated child", {"C1", "a", "C1"}, {{0, 3, {"C1"}}}, {}, {{0, 3}},
       {2}, {{2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerRemap remap;
    for (const auto& [from, to] : c.remap) remap.insert_or_assign(child(from), child(to));
    std::vector<std::size_t> reads;
    // Records each index asked for, so the test can count the reads after planning. Plain values
    // give no id.
    const ChildAt child_at = [&](std::size_t i) -> std::optional<ContainerID> {
      reads.push_back(i);
      if (i >= c.list.size()) return std::nullopt;
      return child_id(element(c.list[i]));
    };
    const MovePlan plan = plan_moves(delta_of(c.delta), remap, child_at);
    EXPECT_EQ(plan.deletions, c.deletions);
    EXPECT_EQ(plan.moved_from, c.moved_from);
    std::vector<std::optional<ChildMove>> want;
    for (const auto& [i, n] : c.child_moves) {
      if (i < 0) {
        want.emplace_back(std::nullopt);
      } else {
        // The child here is the one found in the old list, after remapping, and not the one named
        // in the delta.
        want.emplace_back(ChildMove{static_cast<std::size_t>(i), child(n)});
      }
    }
    EXPECT_EQ(plan.child_moves, want);
    // Only deleted elements are read.
    std::size_t deleted = 0;
    // Adds up the range lengths: (1, 2) and (3, 5) give 1 + 2 = 3 expected reads. The number of
    // reads is compared, not their order.
    for (const auto& [s, e] : c.deletions) deleted += e - s;
    EXPECT_EQ(reads.size(), deleted);
  }
}

}  // namespace
