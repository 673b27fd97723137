/*
 * Exercises SharedArena and StrArena: container ids are registered for indexes handed out in
 * order, parent links are set directly or come from resolvers, depths are counted along those
 * links, and text is appended to a growing buffer. Each test builds its own arena, so literal
 * indexes can be worked out from the order of registration. register_container and get_depth
 * return results that can hold an error, hence the `*` and `.value()`. A depth inside that result
 * is itself optional, and is empty when the chain of known links does not reach a root. Rollback
 * tests take a checkpoint, change the arena, then go back to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/op.h"
#include "mavo_internal/parent.h"

namespace {

using namespace mavo_internal;
using arena::CreatorOp;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;

// The type is part of the id: a Text root and a List root of one name are two containers.
ContainerID root(const char* name, ContainerType t = ContainerType::Map) {
  return ContainerID::new_root(name, t);
}
// Id of a container made by an op, named by the peer and counter of that op.
ContainerID normal(std::uint64_t peer, std::int32_t ctr, ContainerType t = ContainerType::Map) {
  return ContainerID::new_normal(ID(peer, ctr), t);
}

// The index and the kind share one packed value, so both must come back out of it.
TEST(ContainerIdx, PacksTypeAndIndex) {
  auto idx = ContainerIdx::from_index_and_type(5, ContainerType::Text);
  EXPECT_EQ(idx.debug_string(), "ContainerIdx(Text 5)");
  EXPECT_EQ(idx.to_index(), 5u);
  // An unknown kind too large for its packed field loses its high bits: 17 reads back as 1, while
  // 7 fits and comes back unchanged.
  EXPECT_EQ(ContainerIdx::from_index_and_type(1, ContainerType::Unknown(17)).get_type(),
            ContainerType::Unknown(1));
  EXPECT_EQ(ContainerIdx::from_index_and_type(1, ContainerType::Unknown(7)).get_type(),
            ContainerType::Unknown(7));
}

TEST(Arena, RegistrationIsIdempotentAndRootsHaveDepthOne) {
  SharedArena a;
  auto r = *a.register_container(root("r"));
  EXPECT_EQ(r.to_index(), 0u);
  EXPECT_EQ(*a.register_container(root("r")), r);
  EXPECT_EQ(a.container_count(), 1u);
  // The result holds an optional: an error and an unknown depth are different answers. A root
  // counts itself, so its depth is 1.
  EXPECT_EQ(a.get_depth(r).value(), std::optional<arena::Depth>(1));
  EXPECT_EQ(a.get_parent(r), std::nullopt);
  EXPECT_EQ(a.idx_to_id(r), root("r"));
  // A lookup reports an unregistered id with an empty optional.
  EXPECT_EQ(a.id_to_idx(root("other")), std::nullopt);
}

// A remembered slot is only a guess: it may come from another arena, hold
// another container (or the same name with another type) or lie past the
// end. Every case gives the index the plain registration gives.
TEST(Arena, RegistrationThroughASlotMatchesThePlainOne) {
  SharedArena a;
  const ContainerID text = root("t", ContainerType::Text);
  ASSERT_TRUE(a.register_container(root("m")));
  ASSERT_TRUE(a.register_container(root("t", ContainerType::List)));
  // Indexes follow the order of registration: m has 0, the List t has 1 and the Text t has 2. The
  // literal slots 0 and 1 in the cases depend on this.
  const ContainerIdx t = *a.register_container(text);
  const struct {
    std::uint32_t slot;
    const ContainerID id;
  } cases[] = {
      {t.to_index(), text},           // right
      {0, text},                      // another container there
      {1, text},                      // same name, other type
      {7, text},                      // past the end
      {UINT32_MAX, text},             // never set
      {t.to_index(), normal(3, 4)},   // right slot of another id: a new one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    // A copy, because the call writes the index it found back into the slot, and the cases are
    // const.
    std::uint32_t slot = c.slot;
    // The call with a slot comes before the plain one, so for the unregistered normal id it is
    // this path that makes the new entry.
    auto got = a.register_container(c.id, slot);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *a.register_container(c.id));
    EXPECT_EQ(slot, got->to_index());
  }
  // Nothing registered twice: the three above and the normal one.
  EXPECT_EQ(a.container_count(), 4u);
}

TEST(Arena, MergeableRootRegistersItsParentNext) {
  SharedArena a;
  auto parent = root("p");
  // The child's id is built from the parent's, so registering the child is enough to register the
  // parent and link the two; set_parent is not called here.
  auto child = ContainerID::new_mergeable(parent, "k", ContainerType::Text);
  auto c = *a.register_container(child);
  auto p = a.id_to_idx(parent);
  ASSERT_TRUE(p);
  // The child takes its index before its parent gets one, so a parent's index can be the higher of
  // the two.
  EXPECT_EQ(c.to_index(), 0u);
  EXPECT_EQ(p->to_index(), 1u);
  EXPECT_EQ(a.get_parent(c), p);
  EXPECT_EQ(a.get_depth(c).value(), std::optional<arena::Depth>(2));
}

TEST(Arena, UnknownParentWithCreatorResolverIsEmpty) {
  SharedArena a;
  auto n = *a.register_container(normal(1, 1));
  // With no resolver and no stored link there is nothing to answer from, and the call panics
  // instead of returning an empty parent.
  EXPECT_THROW((void)a.get_parent(n), base::Panic);
  int calls = 0;
  // Once a creator resolver is set, its answer Missing turns the same question into an empty
  // parent. The counter shows that one query asks it once.
  a.set_creator_resolver([&](const SharedArena&, ID) {
    ++calls;
    return CreatorOp::Missing;
  });
  EXPECT_EQ(a.get_parent(n), std::nullopt);
  EXPECT_EQ(calls, 1);
}

TEST(Arena, ParentResolverAndDepthChain) {
  SharedArena a;
  auto top = root("top");
  // Gives the chain 1@2, then 1@1, then the root. It captures `top` by reference, so `top` has to
  // live as long as the arena may ask.
  a.set_parent_resolver([&](const ContainerID& id) -> std::optional<ContainerID> {
    if (id == normal(1, 2)) return normal(1, 1);
    if (id == normal(1, 1)) return top;
    return std::nullopt;
  });
  // Registering the leaf is enough: its two ancestors enter the arena as the resolver names them
  // while the depth is counted.
  auto leaf = *a.register_container(normal(1, 2));
  EXPECT_EQ(a.get_depth(leaf).value(), std::optional<arena::Depth>(3));
  std::vector<ContainerIdx> seen;
  // The walk starts with the container itself and ends at the root, which makes three visits for a
  // depth of 3.
  ASSERT_TRUE(a.with_ancestors(leaf, [&](ContainerIdx i) { seen.push_back(i); }));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(a.idx_to_id(seen.back()), top);
}

TEST(Arena, CyclicOrTooDeepParentLinksAreAnError) {
  SharedArena a;
  // Stored states may claim a cycle.
  a.set_parent_resolver([&](const ContainerID& id) -> std::optional<ContainerID> {
    // Counter 1 names 2 as its parent and 2 names 1, so following the links would not end by
    // itself.
    return normal(1, id.counter() == 1 ? 2 : 1);
  });
  auto one = *a.register_container(normal(1, 1));
  // Tests the result itself, so an empty depth would not pass: the cycle has to come back as an
  // error from both walks.
  EXPECT_FALSE(a.get_depth(one));
  EXPECT_FALSE(a.with_ancestors(one, [](ContainerIdx) {}));

  // A chain of stored parent links: 1,000 below a root is the deepest allowed.
  struct Case { int links; bool ok; };
  for (auto c : {Case{1000, true}, Case{1001, false}}) {
    // A new arena for each chain, so that no link or depth of the other length is already known.
    SharedArena b;
    b.set_parent_resolver([](const ContainerID& id) -> std::optional<ContainerID> {
      // Counter 1 hangs under the root and counter n under n - 1, so counter n lies n links below
      // the root.
      if (id.counter() == 1) return root("r");
      return normal(2, id.counter() - 1);
    });
    auto deepest = *b.register_container(normal(2, c.links));
    auto depth = b.get_depth(deepest);
    EXPECT_EQ(static_cast<bool>(depth), c.ok) << c.links;
    if (c.ok) {
      // The depth also counts the root: 1000 links give 1001.
      EXPECT_EQ(*depth, std::optional<arena::Depth>(c.links + 1));
    }
  }
}

TEST(Arena, RollbackKeepsIndexesAndForgetsNewLinks) {
  SharedArena a;
  auto r = *a.register_container(root("r"));
  // Taken after the root is registered and before the child, its link and the text, so those three
  // are what the rollback has to deal with.
  auto cp = a.checkpoint_for_rollback();
  auto n = *a.register_container(normal(1, 1));
  a.set_parent(n, r);
  auto [before, range] = a.alloc_str_with_slice("hello");
  a.rollback(cp);
  // The index outlives the rollback, so an index already handed out keeps naming the same id. The
  // parent link and the text total do go back.
  EXPECT_EQ(a.id_to_idx(normal(1, 1)), n);
  EXPECT_EQ(a.get_registered_parent(n), std::nullopt);
  EXPECT_EQ(a.get_depth(r).value(), std::optional<arena::Depth>(1));
  EXPECT_EQ(a.extent().str_bytes, 0u);
  EXPECT_EQ(before.as_string_view(), "hello");  // old slices keep their bytes
}

// Native only: the WebAssembly build runs without threads.
#ifndef __EMSCRIPTEN__
// Ids and counts are read without the lock while another thread registers:
// every index below a count read, across the storage's chunk boundaries,
// gives its own id, and one past the end gives none.
TEST(Arena, IdsReadWhileAnotherThreadRegisters) {
  SharedArena a;
  constexpr std::int32_t kCount = 3000;
  std::atomic<bool> done{false};
  // A single writer registers counter i as entry i, so the reader can work out the id it expects
  // from the index alone.
  std::thread writer([&] {
    for (std::int32_t i = 0; i < kCount; ++i) EXPECT_TRUE(a.register_container(normal(1, i)));
    done.store(true);
  });
  auto idx = [](std::size_t i) {
    return ContainerIdx::from_index_and_type(static_cast<std::uint32_t>(i), ContainerType::Map);
  };
  std::size_t bad = 0;
  while (!done.load()) {
    // This count is read before the one below. Counts grow while the writer runs, so a smaller
    // second value means that a reader saw the count go backwards; in the other order a difference
    // would prove nothing.
    const std::size_t seen = a.checkpoint_for_rollback().containers;
    const std::size_t n = a.container_count();
    if (n < seen) ++bad;
    // With nothing registered yet, n - 1 would wrap around to a huge index.
    if (n == 0) continue;
    for (std::size_t i : {std::size_t{0}, n / 2, n - 1}) {
      if (a.idx_to_id(idx(i)) != normal(1, static_cast<std::int32_t>(i))) ++bad;
    }
  }
  // After the join the count is final and the complete range can be checked.
  writer.join();
  EXPECT_EQ(bad, 0u);
  ASSERT_EQ(a.container_count(), static_cast<std::size_t>(kCount));
  for (std::size_t i = 0; i < static_cast<std::size_t>(kCount); ++i) {
    ASSERT_EQ(a.idx_to_id(idx(i)), normal(1, static_cast<std::int32_t>(i))) << i;
  }
  // Index 3000 is the first one past the end: the answers are empty and false, not a panic.
  EXPECT_EQ(a.idx_to_id(idx(kCount)), std::nullopt);
  EXPECT_FALSE(a.is_plain_root(idx(kCount)));
}
#endif

// An id read in place stays where it is while later ones are registered
// across the storage's chunk boundaries: an encoder keeps it that long.
TEST(Arena, IdReadInPlaceStaysPut) {
  SharedArena a;
  auto idx = [](std::size_t i) {
    return ContainerIdx::from_index_and_type(static_cast<std::uint32_t>(i), ContainerType::Map);
  };
  EXPECT_EQ(a.find_container_id(idx(0)), nullptr);
  ASSERT_TRUE(a.register_container(normal(1, 0)));
  // Points into the arena's own storage, not at a copy.
  const ContainerID* first = a.find_container_id(idx(0));
  ASSERT_NE(first, nullptr);
  for (std::int32_t i = 1; i < 1000; ++i) ASSERT_TRUE(a.register_container(normal(1, i)));
  // Compares addresses, not ids: growing the storage must leave existing entries where they are,
  // which a plain vector would not do.
  EXPECT_EQ(a.find_container_id(idx(0)), first);
  EXPECT_EQ(*first, normal(1, 0));
  EXPECT_EQ(*a.find_container_id(idx(999)), normal(1, 999));
  EXPECT_EQ(a.find_container_id(idx(1000)), nullptr);
}

TEST(Arena, ShorteningRollbackKeepsOldSlicesReadable) {
  SharedArena a;
  (void)a.alloc_str_with_slice("abc");
  // Three bytes are in the buffer here, so the next text starts at 3 and "defgh" covers 3 to 8.
  auto cp = a.checkpoint_for_rollback();
  auto [s, range] = a.alloc_str_with_slice("defgh");
  EXPECT_EQ(range, std::make_pair(3u, 8u));
  a.rollback(cp);
  EXPECT_EQ(a.extent().str_bytes, 3u);
  EXPECT_EQ(s.as_string_view(), "defgh");
  // The offsets from 3 on are handed out a second time after the rollback, so a range describes
  // the buffer's present state, while a slice holds on to its own bytes.
  auto [t, range2] = a.alloc_str_with_slice("xy");
  EXPECT_EQ(t.as_string_view(), "xy");
  EXPECT_EQ(range2, std::make_pair(3u, 5u));
}

TEST(StrArena, IndexesEveryChunkOf129Bytes) {
  arena::str_arena::StrArena s;
  s.alloc(std::string(300, 'a'));
  using I = arena::str_arena::Index;
  // 300 bytes get rows at 0, 129 and 258; the next would be at 387, past the end. The three fields
  // are equal because each 'a' is one byte, one UTF-16 unit and one scalar.
  std::vector<I> want{{0, 0, 0}, {129, 129, 129}, {258, 258, 258}};
  EXPECT_EQ(s.index(), want);
  EXPECT_EQ(s.total_bytes(), 300u);
}

// The keystroke path must leave the arena as the general one does: the
// same slices, totals, index rows and chunk breaks, across the index step,
// non-ASCII text, a full chunk and a rollback.
TEST(StrArena, ValidInsertsMatchTheGeneralPath) {
  arena::str_arena::StrArena general;
  arena::str_arena::StrArena valid;
  struct Step {
    std::string text;
    // alloc_valid_str takes this count from its caller, so it must be the number of code points in
    // the text: the two-byte text has 1 and the seven-byte text has 2.
    std::uint32_t scalars;
  };
  std::vector<Step> steps{{"a", 1},
                          {"bc", 2},
                          {std::string(128, 'x'), 128},
                          {std::string(129, 'y'), 129},
                          {"\xC3\xA9", 1},
                          {"\xE6\x97\xA5\xF0\x9F\x98\x80", 2},
                          {"", 0},
                          {"z", 1}};
  // Adds 6,000 bytes in pieces of 100, enough to go past the end of a chunk.
  for (int i = 0; i < 60; ++i) steps.push_back({std::string(100, static_cast<char>('a' + i % 26)), 100});
  auto same = [&](const char* where) {
    EXPECT_EQ(valid.buffer_len(), general.buffer_len()) << where;
    EXPECT_EQ(valid.index(), general.index()) << where;
    EXPECT_EQ(valid.total_utf16(), general.total_utf16()) << where;
    EXPECT_EQ(valid.total_unicode(), general.total_unicode()) << where;
  };
  std::optional<arena::str_arena::StrCheckpoint> cp;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // One checkpoint serves both arenas, which works because they are equal at this point. The ten
    // texts before it come to 470 bytes, the length both go back to.
    if (i == 10) cp = general.checkpoint();
    const auto [want, range] = general.alloc_str_with_slice(steps[i].text);
    const base::BytesSlice got = valid.alloc_valid_str(steps[i].text, steps[i].scalars);
    EXPECT_EQ(got.as_string_view(), want.as_string_view()) << "step " << i;
    EXPECT_EQ(got.as_string_view(), steps[i].text) << "step " << i;
    same("after an insert");
  }
  general.rollback(*cp);
  valid.rollback(*cp);
  same("after the rollback");
  // An insert after the rollback shows that both were left with the same place to write, not just
  // the same totals.
  EXPECT_EQ(valid.alloc_valid_str("q", 1).as_string_view(), general.alloc_str_with_slice("q").first.as_string_view());
  same("after the rollback and an insert");
}

TEST(Arena, ForgetParentsOfDiscardedOps) {
  SharedArena a;
  auto r = *a.register_container(root("r"));
  auto keep_low = *a.register_container(normal(1, 4));
  auto other = *a.register_container(normal(2, 9));
  auto gone = *a.register_container(normal(1, 5));
  for (auto c : {keep_low, other, gone}) a.set_parent(c, r);
  // Drops the links of peer 1's containers from counter 5 on. 1@4 lies below that, and 2@9 belongs
  // to another peer although its counter is higher.
  a.forget_parents_of_discarded_ops(1, 5);
  EXPECT_TRUE(a.get_registered_parent(keep_low));
  EXPECT_TRUE(a.get_registered_parent(other));
  EXPECT_FALSE(a.get_registered_parent(gone));
  // A root has an entry that says it has no parent, which is not the same as having no entry, as
  // for a forgotten link.
  EXPECT_TRUE(a.get_registered_parent(r));
}

// A depth read once is read again without the lock: every way a known depth
// changes must show on the next read, and containers sharing a slot of the
// kept depths must not read each other's.
TEST(Arena, DepthReadAgainFollowsEveryChange) {
  struct Case {
    const char* name;
    // Takes the arena and the chain r, m, n, whose depths are 1, 2 and 3 before the change.
    std::function<void(SharedArena&, ContainerIdx, ContainerIdx, ContainerIdx)> change;
    // Depth of n after the change. It is empty where a link was dropped: with no resolver,
    // get_depth gives an empty depth where get_parent would panic.
    std::optional<arena::Depth> after;
  };
  const Case cases[] = {
      {"new parent", [](SharedArena& a, ContainerIdx r, ContainerIdx, ContainerIdx n) { a.set_parent(n, r); }, 2},
      {"rollback drops a new parent",
       [](SharedArena& a, ContainerIdx, ContainerIdx m, ContainerIdx n) {
         // The new container sits under m at depth 3, which moves n to 4. The rollback drops n's
         // new link without bringing back the one to m, so the depth ends up empty, not 3.
         auto cp = a.checkpoint_for_rollback();
         auto p = *a.register_container(normal(5, 5));
         a.set_parent(p, m);
         a.set_parent(n, p);
         EXPECT_EQ(a.get_depth(n).value(), std::optional<arena::Depth>(4));
         a.rollback(cp);
       },
       std::nullopt},
      {"failed load", [](SharedArena& a, ContainerIdx, ContainerIdx, ContainerIdx) {
         a.forget_parents_of_normal_containers();
       }, std::nullopt},
      {"discarded ops", [](SharedArena& a, ContainerIdx, ContainerIdx, ContainerIdx) {
         a.forget_parents_of_discarded_ops(1, 2);
       }, std::nullopt},
  };
  for (const Case& c : cases) {
    SharedArena a;
    auto r = *a.register_container(root("r"));
    auto m = *a.register_container(normal(1, 1));
    auto n = *a.register_container(normal(1, 2));
    a.set_parent(m, r);
    a.set_parent(n, m);
    // This read comes before the change on purpose: it leaves a known depth behind that could be
    // wrong afterwards.
    EXPECT_EQ(a.get_depth(n).value(), std::optional<arena::Depth>(3)) << c.name;
    c.change(a, r, m, n);
    EXPECT_EQ(a.get_depth(n).value(), c.after) << c.name;
    EXPECT_EQ(a.get_depth(r).value(), std::optional<arena::Depth>(1)) << c.name;
  }

  // A chain of 20: each container one deeper than the one before it.
  SharedArena a;
  std::vector<ContainerIdx> chain{*a.register_container(root("r"))};
  for (std::int32_t i = 1; i < 20; ++i) {
    chain.push_back(*a.register_container(normal(1, i)));
    a.set_parent(chain.back(), chain[chain.size() - 2]);
  }
  // The first round works the depths out, starting from the deepest, and the second reads them
  // again. Element i has i containers above it, so its depth is i + 1.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = chain.size(); i-- > 0;) {
      EXPECT_EQ(a.get_depth(chain[i]).value(), std::optional<arena::Depth>(i + 1)) << i;
    }
  }
}

TEST(Arena, ConvertAndLinkCreatedChildren) {
  SharedArena a;
  auto map = *a.register_container(root("m"));
  using op::content::RawOpContent;
  auto child = normal(3, 7, ContainerType::List);
  // Conversion alone does not link the child. That happens in the call below, which finds the new
  // container in the map's value and puts it under the op's own container.
  auto op = a.inner_convert_op(
      RawOpContent(container::map::MapSet{"k", mavo_common::MavoValue::from(child)}), 7, map);
  ASSERT_TRUE(parent::register_container_and_parent_link(a, op));
  auto ci = a.id_to_idx(child);
  ASSERT_TRUE(ci);
  EXPECT_EQ(a.get_parent(*ci), map);
  EXPECT_EQ(a.get_depth(*ci).value(), std::optional<arena::Depth>(2));
  // Linking an op that creates nothing changes nothing.
  auto plain = a.inner_convert_op(RawOpContent(container::map::MapSet{"k", std::nullopt}), 8, map);
  // Counted after the conversion, so that the comparison covers the linking step alone.
  auto before = a.container_count();
  ASSERT_TRUE(parent::register_container_and_parent_link(a, plain));
  EXPECT_EQ(a.container_count(), before);
}

}  // namespace
