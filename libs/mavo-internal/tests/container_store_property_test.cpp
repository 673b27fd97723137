// Random edits over many containers with flushes between them: every table
// read back lazily or eagerly gives the same values, and a flush with
// nothing changed writes nothing.
#include <random>

#include <gtest/gtest.h>

#include "container_store_fixture.h"

namespace container_store_test {
namespace {

// The seed in the trace is enough to repeat a failing run of the same build. One document lives
// through all four rounds of a seed, so later flushes mix changed containers with untouched ones.
TEST(ContainerStoreProperty, ReloadLazilyAndEagerlyGivesTheSameValues) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    Doc d;
    std::vector<ContainerID> ids;
    std::vector<ContainerIdx> idxs;
    const ContainerType kinds[] = {ContainerType::Map, ContainerType::List, ContainerType::Text,
                                   ContainerType::Counter, ContainerType::Tree};
    // Gives five roots of each of the five kinds, named c0 to c24.
    for (int i = 0; i < 25; ++i) {
      ids.push_back(ContainerID::new_root("c" + std::to_string(i), kinds[i % 5]));
      idxs.push_back(*d.arena.register_container(ids.back()));
    }
    // Shared by all five trees and never reset between rounds, so no node id is used twice.
    mavo_common::Counter tree_counter = 0;
    auto table_after = [&](Doc& doc) {
      EXPECT_TRUE(doc.store.flush());
      return to_vec(*doc.store.inner().kv().clone().export_());
    };
    std::optional<Doc> reloaded;
    for (int round = 0; round < 4; ++round) {
      for (int op = 0; op < 60; ++op) {
        const ContainerIdx idx = idxs[rng() % idxs.size()];
        switch (idx.get_type().kind()) {
          case ContainerType::Kind::Map:
            // The lamport is round * 100 + op with op below 60, so it grows with every edit: the
            // last of round 0 is 59 and the first of round 1 is 100. A later write to a key is
            // therefore also the newer one.
            d.map_set(idx, "k" + std::to_string(rng() % 6), MavoValue::from(static_cast<std::int64_t>(rng() % 100)),
                      static_cast<mavo_common::Lamport>(round * 100 + op));
            break;
          case ContainerType::Kind::List:
            d.list_push(idx, {MavoValue::from(static_cast<double>(rng() % 10))});
            break;
          case ContainerType::Kind::Text:
            // Each text has at most two characters and the counter moves by two per op: op 3 owns
            // 6 and 7, op 4 starts at 8. The second text is one character in two bytes, so byte
            // and character lengths differ.
            d.text_push(idx, rng() % 2 ? "ab" : "\xC3\xA9", static_cast<mavo_common::Counter>(round * 1000 + op * 2));
            break;
          case ContainerType::Kind::Counter: {
            auto* c = d.state_mut(idx).as_counter();
            *c = state::CounterState(idx, *(*c->get_value()).as_double() + 1.0);
            break;
          }
          default:
            d.tree_node(idx, mavo_common::TreeID(8, tree_counter), tree_counter);
            ++tree_counter;
            break;
        }
      }
      const Bytes table = table_after(d);
      // Nothing changed since: the same bytes.
      EXPECT_EQ(table_after(d), table);

      // Registering the ids in the source's order makes the indexes in idxs valid in both new
      // documents.
      Doc lazy, eager;
      for (const ContainerID& id : ids) {
        (void)*lazy.arena.register_container(id);
        (void)*eager.arena.register_container(id);
      }
      ASSERT_TRUE(lazy.store.decode(slice(table)));
      ASSERT_TRUE(eager.store.decode_state_by_two_bytes(slice(table), base::BytesSlice()));
      // A root the random picks have not touched yet has no value in any store, so both sides
      // compare as empty.
      for (ContainerIdx idx : idxs) {
        auto expected = d.store.get_value(idx);
        ASSERT_TRUE(expected);
        EXPECT_EQ(*lazy.store.get_value(idx), *expected);
        EXPECT_EQ(*eager.store.get_value(idx), *expected);
        auto ephemeral = lazy.store.inner().try_get_value_ephemeral(idx, lazy.store.ctx());
        EXPECT_EQ(*ephemeral, *expected);
      }
      // Read back, the lazy store writes the table it came from.
      EXPECT_EQ(table_after(lazy), table);
      // States decoded from it write the same values again.
      ASSERT_TRUE(eager.store.iter_all_containers_mut([](ContainerIdx, State&) -> state::Result<void> { return {}; }));
      Doc again;
      for (const ContainerID& id : ids) (void)*again.arena.register_container(id);
      ASSERT_TRUE(again.store.decode(slice(table_after(eager))));
      // Compared by value and not by bytes, since a state decoded and encoded again need not give
      // identical bytes.
      for (ContainerIdx idx : idxs) EXPECT_EQ(*again.store.get_value(idx), *d.store.get_value(idx));
    }
  }
}

}  // namespace
}  // namespace container_store_test
