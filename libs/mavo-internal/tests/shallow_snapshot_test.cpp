// The shallow, state-only and at-version snapshot exporters over a real
// document state: what each blob holds, that it loads back into a fresh
// document with the value at its version, and that exporting leaves the
// document as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shallow_doc.h"

namespace shallow_test {
namespace {

using mavo_internal::op::Op;

struct Roots {
  ContainerIdx text, map, list, counter;
};

const std::uint8_t kFrBytes[2] = {'f', 'r'};
const mavo_internal::kv_store::KeyView kFr(kFrBytes);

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

fs::Snapshot sections_of(const Bytes& blob) {
  auto parsed = enc::parse_header_and_body(blob, true);
  EXPECT_TRUE(parsed);
  auto s = fs::split_snapshot_body(base::BytesSlice::from_bytes(parsed->body));
  EXPECT_TRUE(s);
  return *s;
}

mavo_internal::utils::kv_wrapper::KvWrapper table(const base::BytesSlice& bytes) {
  auto kv = mavo_internal::utils::kv_wrapper::KvWrapper::new_mem();
  EXPECT_TRUE(kv.import(bytes));
  return kv;
}

std::set<std::string> keys_of(const base::BytesSlice& bytes) {
  std::set<std::string> out;
  const auto keys = table(bytes).keys();
  for (const auto& k : *keys) {
    auto id = ContainerID::try_from_bytes(k);
    out.insert(id ? id->debug_string() : std::string(k.begin(), k.end()));
  }
  return out;
}

std::string value_at(StateDoc& d, const Frontiers& f) {
  const Frontiers back = d.st->frontiers;
  EXPECT_TRUE(d.checkout(f));
  std::string v = d.value();
  EXPECT_TRUE(d.checkout(back));
  return v;
}

Bytes exported(StateDoc& d, const enc::ExportMode& mode) {
  auto blob = enc::export_by_mode(d, mode, true);
  EXPECT_TRUE(blob) << blob.error().to_string();
  return blob ? *blob : Bytes();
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
    // History from the start on: the root is the start, and the state there
    // is the source's.
    auto start = ss::calc_shallow_doc_start(d.log, f, d.log.dag().frontiers());
    ASSERT_TRUE(start);
    EXPECT_EQ(back.log.dag().shallow_root_frontiers(), *start);
    EXPECT_EQ(table(sections_of(*blob).shallow_root_state_bytes).get(kFr)->value().bytes().size(),
              start->encode().size());
    EXPECT_EQ(value_at(back, *start), value_at(d, *start));
    if (!start->is_empty()) {
      EXPECT_FALSE(back.log.change_store().get_change(ID(1, 0)));
      EXPECT_FALSE(back.checkout(Frontiers(ID(1, 0))));
    }
  }
  // The document is as it was, and the checkouts' events were dropped.
  EXPECT_EQ(d.st->frontiers, d.log.dag().frontiers());
  EXPECT_FALSE(d.detached);
  EXPECT_GT(d.dropped_event_calls, 0u);
  EXPECT_EQ(d.value(), latest);
}

// Ops (1, 0..extra]: a shallow export at (1, 1) keeps `extra` of them.
void kept_history(StateDoc& d, const Roots& r, std::size_t extra) {
  d.commit(1, {d.b.map_set(r.map, d.ctr(1), "before", MavoValue::from(1))});
  d.commit(1, {d.b.text_insert(r.text, d.ctr(1), 0, "a")});
  const ID child_id(1, d.ctr(1));
  d.commit(1, {d.b.map_set(r.map, d.ctr(1), "after",
                           MavoValue::from(ContainerID::new_normal(child_id, ContainerType::List)))});
  const ContainerIdx child = *d.arena.register_container(ContainerID::new_normal(child_id, ContainerType::List));
  d.commit(1, {d.b.list_insert(child, d.ctr(1), 0, {MavoValue::from(7)})});
  if (extra > 3) d.commit(1, {d.b.text_insert(r.text, d.ctr(1), 1, std::string(extra - 3, 'x'))});
  d.sync();
}

TEST(ShallowSnapshot, StateSectionOnlyPast256KeptOps) {
  for (const std::size_t extra : {std::size_t(256), std::size_t(257), std::size_t(400)}) {
    SCOPED_TRACE(extra);
    StateDoc d;
    const Roots r = roots(d);
    kept_history(d, r, extra);
    // Start on the text insert (1, 1): the map's "before" lies before it.
    const Bytes blob = exported(d, enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 1))));
    const fs::Snapshot s = sections_of(blob);
    const std::set<std::string> root_keys = keys_of(s.shallow_root_state_bytes);
    EXPECT_TRUE(root_keys.count("fr"));
    EXPECT_FALSE(root_keys.count(ContainerID::new_normal(ID(1, 2), ContainerType::List).debug_string()));
    if (extra <= 256) {
      EXPECT_FALSE(s.state_bytes.has_value());
    } else {
      ASSERT_TRUE(s.state_bytes.has_value());
      // Only what changed after the root, and the containers created after it.
      const std::set<std::string> state_keys = keys_of(*s.state_bytes);
      EXPECT_TRUE(state_keys.count(ContainerID::new_root("text", ContainerType::Text).debug_string()));
      EXPECT_TRUE(state_keys.count(ContainerID::new_normal(ID(1, 2), ContainerType::List).debug_string()));
      EXPECT_FALSE(state_keys.count(ContainerID::new_root("counter", ContainerType::Counter).debug_string()));
      EXPECT_FALSE(state_keys.count("fr"));
    }
    StateDoc back;
    ASSERT_TRUE(load(back, blob));
    EXPECT_EQ(back.value(), d.value());
  }
}

}  // namespace
}  // namespace shallow_test
