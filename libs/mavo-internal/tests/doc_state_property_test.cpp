// Random local edits over maps, lists, texts, counters and trees; the
// flushed table reloaded lazily and eagerly gives the same deep values and
// whole-state diffs, and a second flush changes nothing.
#include <random>

#include "doc_state_fixture.h"

namespace {

using namespace doc_state_fixture;

TEST(DocStateProperty, ReloadsLazilyAndEagerlyToTheSameState) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    // The seed fixes the stream of random numbers, and the checks print it, so a failing run can
    // be repeated.
    std::mt19937 rng(seed);
    Doc a;
    std::vector<ContainerIdx> maps{a.root("m", ContainerType::Map)};
    std::vector<ContainerIdx> lists{a.root("l", ContainerType::List)};
    // This pool starts empty and has no root of its own; the others that pick() reads in steps 0
    // to 4 start with a root.
    std::vector<ContainerIdx> texts;
    std::vector<ContainerIdx> counters{a.root("c", ContainerType::Counter)};
    auto tree = a.root("t", ContainerType::Tree);
    std::vector<TreeID> nodes;
    // The vector must not be empty, since the remainder by a size of 0 is undefined; hence the
    // guards on texts and nodes below.
    auto pick = [&](auto& v) { return v[rng() % v.size()]; };
    for (int step = 0; step < 120; ++step) {
      // Six keys over 120 steps make overwrites common. A child whose key is overwritten stays in
      // its pool, so later steps also edit detached containers.
      const std::string key = "k" + std::to_string(rng() % 6);
      switch (rng() % 7) {
        case 0: a.set(pick(maps), key, MavoValue::from(static_cast<std::int64_t>(rng() % 100))); break;
        case 1: {
          const ContainerType kinds[] = {ContainerType::Map, ContainerType::List, ContainerType::Text,
                                         ContainerType::Counter};
          ContainerType k = kinds[rng() % 4];
          ContainerIdx c = a.set_child(pick(maps), key, k);
          if (k == ContainerType::Map) maps.push_back(c);
          if (k == ContainerType::List) lists.push_back(c);
          if (k == ContainerType::Text) texts.push_back(c);
          if (k == ContainerType::Counter) counters.push_back(c);
          break;
        }
        case 2: {
          ContainerIdx l = pick(lists);
          // The remainder by len + 1 allows the end as a position: a list of 2 takes 0, 1 or 2,
          // and an empty one takes 0.
          auto len = (*a.st.store.list_len(l)).value_or(0);
          a.insert(l, rng() % (len + 1), {MavoValue::from("v" + std::to_string(step))});
          break;
        }
        case 3:
          if (!texts.empty()) {
            ContainerIdx t = pick(texts);
            a.insert_text(t, rng() % (*a.st.get_text_len(t, cursor::PosType::Unicode) + 1), "ab");
          }
          break;
        case 4: a.increment(pick(counters), static_cast<double>(rng() % 5)); break;
        case 5: nodes.push_back(a.create_node(tree)); break;
        case 6:
          if (!nodes.empty()) {
            // The metadata map is not added to maps, so it is compared through the tree's deep
            // value and not in the full-diff loop.
            auto meta = a.idx_of(tree_state::meta_container_id(pick(nodes)));
            a.set(meta, key, MavoValue::from(step));
          }
          break;
      }
    }
    base::BytesSlice table = a.export_table();
    EXPECT_EQ(a.export_table(), table) << seed;  // a second flush writes nothing new

    Doc lazy;
    // The version plays no part in the comparisons, so empty frontiers do.
    lazy.load(table, version::Frontiers(), false);
    Doc eager;
    ASSERT_TRUE(eager.st.store.decode_state_by_two_bytes(table, base::BytesSlice()));
    // Text has no root here; texts are compared as they appear inside the maps and lists that hold
    // them.
    for (std::string_view name : {"m", "l", "c"}) {
      ContainerType type = name == "m" ? ContainerType::Map : name == "l" ? ContainerType::List : ContainerType::Counter;
      MavoValue want = a.deep(a.root(name, type));
      EXPECT_EQ(lazy.deep(lazy.root(name, type)), want) << seed << " " << name;
      EXPECT_EQ(eager.deep(eager.root(name, type)), want) << seed << " " << name;
    }
    MavoValue want_tree = a.deep(tree);
    EXPECT_EQ(lazy.deep(lazy.root("t", ContainerType::Tree)), want_tree) << seed;
    EXPECT_EQ(eager.deep(eager.root("t", ContainerType::Tree)), want_tree) << seed;
    // Detached maps are in this pool too, so the diffs cover stored states that no deep value
    // reaches.
    for (ContainerIdx idx : maps) {
      ContainerID id = *a.arena.get_container_id(idx);
      auto want = a.st.container_full_diff(idx);
      // Each Doc numbers containers in its own arena, so the map is found by its id and not by a's
      // index.
      auto got = lazy.st.container_full_diff(lazy.idx_of(id));
      ASSERT_TRUE(want && got);
      // Child handles of two documentless states differ in their arena
      // index; what they name is what must agree.
      EXPECT_EQ(got->debug_string(), want->debug_string()) << seed << " " << id.to_string();
    }
  }
}

}  // namespace
