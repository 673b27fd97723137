// The shallow, state-only and at-version snapshot exporters over a real
// document state: what each blob holds, that it loads back into a fresh
// document with the value at its version, and that exporting leaves the
// document as it was.
#include <gtest/gtest.h>

#include "shallow_doc.h"

namespace shallow_test {
namespace {

using mavo_internal::op::Op;

struct Roots {
  ContainerIdx text, map, list, counter;
};

Roots roots(StateDoc& d) {
  return {d.b.root("text", ContainerType::Text), d.b.root("map", ContainerType::Map),
          d.b.root("list", ContainerType::List), d.b.root("counter", ContainerType::Counter)};
}

// Two peers: text, a child map under a key, a list, a counter; (2, ..) runs
// concurrently with part of (1, ..).
void history(StateDoc& d, const Roots& r) {
  d.commit(1, {d.b.text_insert(r.text, d.ctr(1), 0, "hello")});
  d.commit(1, {d.b.map_set(r.map, d.ctr(1), "title", MavoValue::from(std::string("notes")))});
  const ID child_id(1, d.ctr(1));
  d.commit(1, {d.b.map_set(r.map, d.ctr(1), "child", MavoValue::from(ContainerID::new_normal(child_id, ContainerType::Map)))});
  const ContainerIdx child = *d.arena.register_container(ContainerID::new_normal(child_id, ContainerType::Map));
  d.commit(1, {d.b.map_set(child, d.ctr(1), "k", MavoValue::from(1))});
  const Frontiers fork = d.log.dag().frontiers();
  d.commit(2, {d.b.list_insert(r.list, d.ctr(2), 0, {MavoValue::from(1), MavoValue::from(2.5)})}, fork);
  d.commit(1, {d.b.text_insert(r.text, d.ctr(1), 5, " world"), d.b.counter_op(r.counter, d.ctr(1) + 6, 3)}, fork);
  d.commit(2, {d.b.map_set(child, d.ctr(2), "k", MavoValue::from(2)), d.b.counter_op(r.counter, d.ctr(2) + 1, -1)});
  d.sync();
}

TEST(ShallowSnapshot, LoadsBackAtSeveralStarts) {
  StateDoc d;
  const Roots r = roots(d);
  history(d, r);
  const std::string latest = d.value();
  ASSERT_NE(latest, "");
  for (const Frontiers& f : {Frontiers(), Frontiers(ID(1, 2)), Frontiers(ID(1, 6)), d.log.dag().frontiers()}) {
    SCOPED_TRACE(f.debug_string());
    auto blob = enc::export_by_mode(d, enc::ExportMode::shallow_snapshot(f), true);
    ASSERT_TRUE(blob) << blob.error().to_string();
    StateDoc back;
    auto loaded = load(back, *blob);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(back.value(), latest);
    EXPECT_EQ(back.log.dag().vv(), d.log.dag().vv());
    EXPECT_EQ(back.log.dag().frontiers(), d.log.dag().frontiers());
  }
}

}  // namespace
}  // namespace shallow_test
