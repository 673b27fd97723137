/*
 * Pins down the behaviour of a set of version heads that holds at most one counter per peer. The
 * tests build sets by pushes, removals and vectors, then compare contents, iteration order, byte
 * form and debug text. Small sets keep their ids in place and larger ones use a map, so many cases
 * cross the border between two and three heads. Copies can share that map, which is why writes to
 * one copy are followed by checks on the other.
 */
#include "mavo_internal/version/frontiers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <span>
#include <vector>

#include "base/hash_map.h"

namespace {

using mavo_common::ID;
using mavo_internal::version::Frontiers;
using Bytes = std::vector<std::uint8_t>;

TEST(Frontiers, PushRemoveKeepTheFormOfTheirCount) {
  Frontiers f;
  f.push(ID(1, 4));
  // The second push names a peer already present with a lower counter, so the head stays at
  // counter 4 and the set still counts as one.
  f.push(ID(1, 2));
  ASSERT_NE(f.as_single(), nullptr);
  EXPECT_EQ(*f.as_single(), ID(1, 4));
  f.push(ID(2, 0));
  EXPECT_EQ(f.len(), 2u);
  EXPECT_EQ(f.as_single(), nullptr);
  EXPECT_TRUE(f.contains(ID(1, 4)));
  EXPECT_FALSE(f.contains(ID(1, 3)));
  // Removal needs the exact id: peer 1 is held at counter 4, so asking for counter 3 changes
  // nothing and the length stays 2.
  f.remove(ID(1, 3));
  EXPECT_EQ(f.len(), 2u);
  f.remove(ID(1, 4));
  ASSERT_NE(f.as_single(), nullptr);
  EXPECT_EQ(*f.as_single(), ID(2, 0));
  f.remove(ID(2, 0));
  EXPECT_TRUE(f.is_empty());
  EXPECT_EQ(f, Frontiers());
}

TEST(Frontiers, BuildingFromVectors) {
  const Frontiers a = Frontiers::from({ID(1, 5), ID(1, 7)});
  ASSERT_NE(a.as_single(), nullptr);
  EXPECT_EQ(*a.as_single(), ID(1, 7));
  Frontiers pushed;
  pushed.push(ID(1, 5));
  pushed.push(ID(1, 7));
  EXPECT_EQ(a, pushed);

  // Input order does not decide the winner: counter 3 arrives after counter 5 for peer 1 and is
  // absorbed, leaving two heads out of three ids.
  const Frontiers b = Frontiers::from({ID(1, 5), ID(2, 1), ID(1, 3)});
  EXPECT_EQ(b.len(), 2u);
  EXPECT_TRUE(b.contains(ID(1, 5)));
  EXPECT_TRUE(b.contains(ID(2, 1)));
  EXPECT_EQ(Frontiers::from({}), Frontiers());
  EXPECT_GE(b.to_vec().capacity(), 4u);
}

TEST(Frontiers, CopiesShareTheMapUntilWritten) {
  Frontiers a{ID(1, 1), ID(2, 2), ID(3, 3)};
  Frontiers b = a;
  EXPECT_EQ(a, b);
  b.push(ID(4, 4));
  b.remove(ID(1, 1));
  EXPECT_EQ(a.len(), 3u);
  EXPECT_TRUE(a.contains(ID(1, 1)));
  EXPECT_FALSE(a.contains(ID(4, 4)));
  EXPECT_NE(a, b);
  EXPECT_EQ(b, (Frontiers{ID(2, 2), ID(3, 3), ID(4, 4)}));
  EXPECT_NE(a, (Frontiers{ID(1, 1), ID(2, 2), ID(3, 4)}));
}

TEST(Frontiers, UpdateOnNewChange) {
  struct Case {
    std::vector<ID> heads, deps;
    ID id;
    std::vector<ID> expected;
  };
  // Nine heads, peers 0 to 8 at counter 1, one past the limit of 8. Dropping the dep of peer 0 and
  // adding peer 20 leaves the other eight plus the new id.
  std::vector<ID> nine;
  for (std::uint64_t p = 0; p < 9; ++p) nine.emplace_back(p, 1);
  std::vector<ID> nine_then;
  for (std::uint64_t p = 1; p < 9; ++p) nine_then.emplace_back(p, 1);
  nine_then.emplace_back(20, 0);
  // The deps are taken out of the heads, then the new id is pushed. Heads 4@1 and 2@2 with dep 4@1
  // and id 0@3 give 2@2 and 0@3. Against head 4@1, a dep 3@1 removes nothing, and a new id 3@1 is
  // absorbed.
  const Case cases[] = {
      {{ID(1, 4)}, {ID(1, 4)}, ID(1, 9), {ID(1, 9)}},
      {{ID(1, 4), ID(2, 2)}, {ID(1, 4)}, ID(3, 0), {ID(2, 2), ID(3, 0)}},
      {{ID(1, 4)}, {ID(1, 3)}, ID(2, 0), {ID(1, 4), ID(2, 0)}},
      {{}, {}, ID(5, 0), {ID(5, 0)}},
      // Past 8 heads the shortcut is skipped; equal deps are removed one by one.
      {nine, nine, ID(20, 0), {ID(20, 0)}},
      {nine, {ID(0, 1)}, ID(20, 0), nine_then},
      // At most one head outlives the deps.
      {{ID(1, 4), ID(2, 2)}, {ID(1, 4)}, ID(1, 5), {ID(2, 2), ID(1, 5)}},
      {{ID(1, 4), ID(2, 2)}, {ID(2, 2)}, ID(1, 3), {ID(1, 4)}},
      {{ID(1, 4), ID(2, 2)}, {ID(1, 4), ID(2, 2), ID(3, 0)}, ID(4, 0), {ID(4, 0)}},
      {{ID(1, 4), ID(2, 2), ID(3, 1)}, {ID(1, 4)}, ID(1, 5), {ID(2, 2), ID(3, 1), ID(1, 5)}},
  };
  for (const auto& c : cases) {
    Frontiers f = Frontiers::from(c.heads);
    // Holding a second copy during the update means a shared map has to be detached first; writing
    // in place would change this one too.
    const Frontiers shared = f;
    f.update_frontiers_on_new_change(c.id, Frontiers::from(c.deps));
    EXPECT_EQ(f, Frontiers::from(c.expected)) << f.debug_string();
    EXPECT_EQ(shared, Frontiers::from(c.heads)) << "a copy keeps its heads";
  }
}

TEST(Frontiers, ByteForm) {
  struct Case {
    Frontiers f;
    Bytes bytes;
  };
  // A count comes first, then peer and counter of each head in peer order, whatever order they
  // were given in. Counters are zigzag coded, so 3 becomes 0x06, 5 becomes 0x0A and -1 becomes
  // 0x01. Peer 300 takes two bytes: its low seven bits plus the continuation bit give 0xAC, the
  // rest is 0x02.
  const Case cases[] = {
      {Frontiers(), {0x00}},
      {Frontiers{ID(2, 5), ID(1, 3)}, {0x02, 0x01, 0x06, 0x02, 0x0A}},
      {Frontiers(ID(1, 0)), {0x01, 0x01, 0x00}},
      {Frontiers(ID(300, -1)), {0x01, 0xAC, 0x02, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.f.encode(), c.bytes) << c.f.debug_string();
    auto back = Frontiers::decode(c.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.f);
  }
  // Damaged input fails instead of allocating or reading past the end.
  const Bytes bad[] = {{}, {0x02, 0x01, 0x06}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {0x01, 0x80}};
  // The four inputs are: no count at all, a count of 2 with one id behind it, a count of
  // 4294967295 with nothing behind it, and a peer whose continuation bit promises a byte that is
  // not there.
  for (const auto& b : bad) EXPECT_FALSE(Frontiers::decode(b).has_value());
}

// Random pushes and removes on shared copies against a map model; the form
// always follows the count.
TEST(Frontiers, MatchesModelAndKeepsFormInvariant) {
  std::mt19937 rng(5);
  std::vector<std::pair<Frontiers, std::map<std::uint64_t, std::int32_t>>> versions(1);
  for (int i = 0; i < 3000; ++i) {
    // The binding copies the pair, so the chosen version stays in the vector while its copy is
    // changed and appended. Versions can share a map with earlier ones, and a write that leaked
    // through would show up in the final check of every version.
    auto [f, model] = versions[rng() % versions.size()];
    const ID id(rng() % 6, static_cast<std::int32_t>(rng() % 5));
    if (rng() % 3 == 0) {
      auto it = model.find(id.peer);
      if (it != model.end() && it->second == id.counter) model.erase(it);
      f.remove(id);
    } else {
      auto& c = model.try_emplace(id.peer, id.counter).first->second;
      c = std::max(c, id.counter);
      f.push(id);
    }
    versions.emplace_back(std::move(f), std::move(model));
  }
  for (const auto& [f, model] : versions) {
    ASSERT_EQ(f.len(), model.size());
    EXPECT_EQ(f.is_empty(), model.empty());
    EXPECT_EQ(f.as_single() != nullptr, model.size() == 1);
    std::map<std::uint64_t, std::int32_t> seen;
    for (ID id : f) seen[id.peer] = id.counter;
    ASSERT_EQ(seen, model);
  }
}

// Heads iterate as the map they were once pushed into did, whatever form
// holds them now: callers walk them in this order.
TEST(Frontiers, IterationFollowsTheMapOfThePushes) {
  using Map = base::HashMap<std::uint64_t, std::int32_t>;
  auto order = [](const auto& ids) {
    std::vector<ID> out;
    for (const auto& e : ids) out.emplace_back(e);
    return out;
  };
  auto map_order = [](const Map& m) {
    std::vector<ID> out;
    for (const auto& [peer, counter] : m) out.emplace_back(peer, counter);
    return out;
  };
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // Small peers collide in a bucket often; random ones rarely.
    auto peer = [&] { return i % 2 == 0 ? rng() % 16 : rng(); };
    const ID a(peer(), 1), b(peer(), 2), c(peer(), 3);
    // Pushing a peer twice would merge two heads into one, and the checks below need three
    // separate entries.
    if (a.peer == b.peer || a.peer == c.peer || b.peer == c.peer) continue;
    Map m;
    // Hash map order can depend on capacity as well as on insertion order, so the reference map
    // reserves room for two before its first entry.
    m.reserve(2);
    m.emplace(a.peer, a.counter);
    m.emplace(b.peer, b.counter);
    Frontiers f(a);
    f.push(b);
    ASSERT_EQ(order(f), map_order(m));
    ASSERT_EQ(order(Frontiers::from({a, b})), map_order(m));
    Frontiers grown = f;
    grown.push(c);
    m.emplace(c.peer, c.counter);
    ASSERT_EQ(order(grown), map_order(m));
    // A map that shrank to two keeps its own order and equals the pair.
    grown.remove(c);
    m.erase(c.peer);
    ASSERT_EQ(order(grown), map_order(m));
    ASSERT_EQ(grown, f);
    ASSERT_EQ(f, grown);
    Frontiers moved = f;
    moved.update_frontiers_on_new_change(c, Frontiers(b));
    Map after;
    after.reserve(2);
    after.emplace(a.peer, a.counter);
    after.emplace(c.peer, c.counter);
    ASSERT_EQ(order(moved), map_order(after));
  }
}

// The ids held in place are the heads in iteration order; a map, even one
// that shrank to two, holds none in place.
TEST(Frontiers, InlineIdsAreTheHeadsOfTheSmallForms) {
  // Reaching three heads switches to the map, and removing one leaves two heads still held in it.
  Frontiers shrunk{ID(1, 0), ID(2, 0), ID(3, 0)};
  shrunk.remove(ID(3, 0));
  const struct {
    Frontiers f;
    bool in_place;
  } cases[] = {
      {Frontiers(), true},
      {Frontiers(ID(4, 2)), true},
      {Frontiers{ID(4, 2), ID(9, 0)}, true},
      {Frontiers{ID(1, 0), ID(2, 0), ID(3, 0)}, false},
      {shrunk, false},
  };
  for (const auto& c : cases) {
    const std::span<const ID> ids = c.f.inline_ids();
    // An empty span is also right for an empty set, so the flag is what separates that case from a
    // map.
    if (!c.in_place) {
      EXPECT_TRUE(ids.empty()) << c.f.debug_string();
      continue;
    }
    EXPECT_EQ(std::vector<ID>(ids.begin(), ids.end()), std::vector<ID>(c.f.begin(), c.f.end()))
        << c.f.debug_string();
  }
}

TEST(Frontiers, DebugForm) {
  EXPECT_EQ(Frontiers().debug_string(), "Frontiers([])");
  EXPECT_EQ(Frontiers(ID(1, 3)).debug_string(), "Frontiers([3@1])");
  const std::string two = Frontiers{ID(1, 3), ID(7, 0)}.debug_string();
  EXPECT_TRUE(two == "Frontiers([3@1, 0@7])" || two == "Frontiers([0@7, 3@1])") << two;
}

TEST(Frontiers, MovedFromIsAnEmptyValue) {
  const std::vector<Frontiers> forms = {Frontiers(), Frontiers(ID(1, 3)), Frontiers{ID(1, 3), ID(7, 0)},
                                        Frontiers{ID(1, 3), ID(7, 0), ID(9, 2)}};
  for (const Frontiers& form : forms) {
    SCOPED_TRACE(form.debug_string());
    for (const bool by_assignment : {false, true}) {
      Frontiers src = form;
      Frontiers dst;
      if (by_assignment) {
        dst = std::move(src);
      } else {
        Frontiers built(std::move(src));
        dst = built;
      }
      EXPECT_EQ(dst, form);
      // NOLINTBEGIN(bugprone-use-after-move): the point is the moved-from value
      EXPECT_TRUE(src.is_empty());
      EXPECT_EQ(src.len(), 0u);
      EXPECT_EQ(src.debug_string(), "Frontiers([])");
      EXPECT_EQ(src, Frontiers());
      EXPECT_EQ(src.begin(), src.end());
      EXPECT_TRUE(src.to_vec().empty());
      EXPECT_FALSE(src.contains(ID(1, 3)));
      EXPECT_EQ(src.encode(), Frontiers().encode());
      src.push(ID(4, 1));
      EXPECT_EQ(src, Frontiers(ID(4, 1)));
      // NOLINTEND(bugprone-use-after-move)
    }
  }
  Frontiers self{ID(1, 3), ID(7, 0)};
  // Self-move has to keep both heads; emptying the source after taking its content would lose them
  // here.
  Frontiers& alias = self;
  self = std::move(alias);
  EXPECT_EQ(self, (Frontiers{ID(1, 3), ID(7, 0)}));
}

TEST(Frontiers, AssignmentOverEveryForm) {
  // Each form over each other one, the map form (shared or not) included.
  const std::vector<Frontiers> forms = {Frontiers(), Frontiers(ID(1, 3)), Frontiers{ID(1, 3), ID(7, 0)},
                                        Frontiers{ID(1, 3), ID(7, 0), ID(9, 2)},
                                        Frontiers{ID(2, 1), ID(5, 5), ID(8, 0), ID(6, 6)}};
  for (const Frontiers& from : forms) {
    for (const Frontiers& over : forms) {
      SCOPED_TRACE(from.debug_string() + " over " + over.debug_string());
      Frontiers copied = over;
      copied = from;
      EXPECT_EQ(copied, from);
      EXPECT_EQ(copied.len(), from.len());
      // src can share its map with from, so the move must empty src without touching the heads
      // that from still holds.
      Frontiers src = from;
      Frontiers moved = over;
      moved = std::move(src);
      EXPECT_EQ(moved, from);
      EXPECT_EQ(moved.encode(), from.encode());
      // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from value is empty
      EXPECT_TRUE(src.is_empty());
      // The copy's map is its own once written.
      copied.push(ID(42, 1));
      EXPECT_EQ(copied.len(), from.len() + 1);
      EXPECT_FALSE(from.contains(ID(42, 1)));
    }
  }
}

}  // namespace
