// The shallow, state-only and at-version snapshot exporters over a real
// document state: what each blob holds, that it loads back into a fresh
// document with the value at its version, and that exporting leaves the
// document as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mavo_internal/state/richtext_state/snapshot.h"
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

TEST(StateOnlySnapshot, HoldsTheStateAtItsVersion) {
  StateDoc d;
  const Roots r = roots(d);
  history(d, r);
  const Frontiers latest = d.log.dag().frontiers();
  for (const Frontiers& f : {Frontiers(ID(1, 6)), Frontiers(ID(2, 1)), latest}) {
    SCOPED_TRACE(f.debug_string());
    const Bytes blob = exported(d, enc::ExportMode::state_only(f));
    const fs::Snapshot s = sections_of(blob);
    EXPECT_TRUE(s.state_bytes.has_value());
    StateDoc back;
    auto loaded = load(back, blob);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(back.value(), value_at(d, f));
    EXPECT_EQ(back.log.dag().frontiers(), f);
    EXPECT_EQ(d.st->frontiers, latest);
    EXPECT_FALSE(d.detached);
  }
  // Absent frontiers: the latest version.
  StateDoc back;
  ASSERT_TRUE(load(back, exported(d, enc::ExportMode::state_only(std::nullopt))));
  EXPECT_EQ(back.value(), d.value());
}

// The same changes into a second document, up to `upto` ops of each peer.
void replay_into(StateDoc& src, StateDoc& dst, const VersionVector& upto) {
  for (ContainerIdx idx : src.arena.root_containers()) ASSERT_TRUE(dst.arena.register_container(*src.arena.get_container_id(idx)));
  auto blob = enc::export_fast_updates(src.log, VersionVector());
  ASSERT_TRUE(blob);
  auto parsed = enc::parse_header_and_body(*blob, true);
  auto changes = enc::decode_oplog_changes(dst.log, *parsed, false);
  ASSERT_TRUE(changes);
  std::vector<Change> kept;
  for (Change& c : *changes) {
    const Counter end = upto.clamped(c.id.peer);
    if (c.id.counter >= end) continue;
    if (c.ctr_end() > end) c = c.slice(0, static_cast<std::size_t>(end - c.id.counter));
    kept.push_back(std::move(c));
  }
  ASSERT_TRUE(enc::apply_decoded_changes_to_oplog(dst.log, std::move(kept)));
  dst.sync();
}

TEST(SnapshotAt, EqualsTheSnapshotOfADocumentThatStoppedThere) {
  StateDoc d;
  const Roots r = roots(d);
  history(d, r);
  for (const Frontiers& v : {Frontiers(ID(1, 6)), Frontiers(ID(2, 1)), d.log.dag().frontiers()}) {
    SCOPED_TRACE(v.debug_string());
    const Bytes at = exported(d, enc::ExportMode::snapshot_at(v));
    StateDoc stopped;
    replay_into(d, stopped, **d.log.dag().try_frontiers_to_vv(v));
    EXPECT_EQ(stopped.log.dag().frontiers(), v);
    StateDoc back;
    ASSERT_TRUE(load(back, at));
    EXPECT_EQ(back.value(), stopped.value());
    EXPECT_EQ(back.log.dag().vv(), stopped.log.dag().vv());
    EXPECT_TRUE(sections_of(at).shallow_root_state_bytes.empty());
    EXPECT_EQ(sections_of(at).oplog_bytes, sections_of(exported(stopped, enc::ExportMode::snapshot())).oplog_bytes);
    EXPECT_EQ(d.st->frontiers, d.log.dag().frontiers());
    EXPECT_FALSE(d.detached);
  }
}

TEST(ShallowSnapshot, AShallowDocumentExportsAgain) {
  StateDoc d;
  const Roots r = roots(d);
  kept_history(d, r, 300);
  const Bytes first = exported(d, enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 1))));
  StateDoc shallow;
  ASSERT_TRUE(load(shallow, first));
  ASSERT_TRUE(shallow.has_shallow_root_store());
  // Its full snapshot is the shallow snapshot at its own root, made from the
  // stored root without a checkout.
  const std::size_t checkouts = shallow.checkouts;
  const Bytes again = exported(shallow, enc::ExportMode::snapshot());
  EXPECT_EQ(shallow.checkouts, checkouts);
  EXPECT_EQ(sections_of(again).shallow_root_state_bytes, sections_of(first).shallow_root_state_bytes);
  StateDoc twice;
  ASSERT_TRUE(load(twice, again));
  EXPECT_EQ(twice.value(), d.value());
  EXPECT_EQ(twice.log.dag().shallow_root_frontiers(), Frontiers(ID(1, 1)));
  // Before the root: refused. Later: a new, later root.
  auto before = enc::export_by_mode(shallow, enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 0))), true);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), MavoEncodeError::Kind::FrontiersNotFound);
  const Bytes later = exported(shallow, enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 3))));
  StateDoc l;
  ASSERT_TRUE(load(l, later));
  EXPECT_EQ(l.log.dag().shallow_root_frontiers(), Frontiers(ID(1, 3)));
  EXPECT_EQ(l.value(), d.value());
  EXPECT_EQ(value_at(l, Frontiers(ID(1, 3))), value_at(d, Frontiers(ID(1, 3))));
  EXPECT_EQ(shallow.st->frontiers, shallow.log.dag().frontiers());
}

TEST(ShallowExports, Refusals) {
  StateDoc d;
  const Roots r = roots(d);
  history(d, r);
  const Frontiers unknown(ID(9, 0));
  const std::string text = MavoEncodeError::FrontiersNotFound(unknown.debug_string()).to_string();
  for (const enc::ExportMode& mode : {enc::ExportMode::shallow_snapshot(unknown), enc::ExportMode::state_only(unknown),
                                      enc::ExportMode::snapshot_at(unknown),
                                      enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 99)))}) {
    auto blob = enc::export_by_mode(d, mode, true);
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error().kind(), MavoEncodeError::Kind::FrontiersNotFound);
  }
  // Called directly, past the dispatch's check.
  Bytes out;
  auto state_only = ss::export_state_only_snapshot(d, unknown, out);
  ASSERT_FALSE(state_only);
  EXPECT_EQ(state_only.error().kind(), MavoEncodeError::Kind::FrontiersNotFound);
  auto at = ss::encode_snapshot_at(d, unknown, out);
  ASSERT_FALSE(at);
  EXPECT_EQ(d.st->frontiers, d.log.dag().frontiers());

  // At a version of a shallow document: not built for shallow documents;
  // the document stays where it was, detached flag included.
  StateDoc shallow;
  ASSERT_TRUE(load(shallow, exported(d, enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 2))))));
  ASSERT_TRUE(shallow.checkout(Frontiers(ID(1, 6))));
  ASSERT_TRUE(shallow.detached);
  auto refused = enc::export_by_mode(shallow, enc::ExportMode::snapshot_at(Frontiers(ID(1, 8))), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Export failed: Not implemented: fork_at on shallow docs");
  EXPECT_EQ(shallow.st->frontiers, Frontiers(ID(1, 6)));
  EXPECT_TRUE(shallow.detached);
}

TEST(ShallowExports, ADetachedDocumentStaysDetached) {
  StateDoc d;
  const Roots r = roots(d);
  history(d, r);
  const Frontiers earlier(ID(1, 6));
  ASSERT_TRUE(d.checkout(earlier));
  const std::string value = d.value();
  for (const enc::ExportMode& mode : {enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 2))),
                                      enc::ExportMode::state_only(Frontiers(ID(2, 1))),
                                      enc::ExportMode::snapshot_at(Frontiers(ID(1, 3)))}) {
    const Bytes blob = exported(d, mode);
    EXPECT_EQ(d.st->frontiers, earlier);
    EXPECT_TRUE(d.detached);
    EXPECT_EQ(d.value(), value);
    StateDoc back;
    EXPECT_TRUE(load(back, blob));
  }
  // The shallow one still carries the latest state.
  StateDoc back;
  ASSERT_TRUE(load(back, exported(d, enc::ExportMode::shallow_snapshot(Frontiers(ID(1, 2))))));
  ASSERT_TRUE(d.checkout(d.log.dag().frontiers()));
  EXPECT_EQ(back.value(), d.value());
}

TEST(ShallowSnapshot, HistoryRebuildWritesTheCheckoutsBytes) {
  StateDoc d;
  const Roots r = roots(d);
  kept_history(d, r, 300);
  d.commit(2, {d.b.counter_op(r.counter, d.ctr(2), 5)});
  d.commit(1, {d.b.text_insert(r.text, d.ctr(1), 3, "yz")});
  d.sync();
  for (const Frontiers& f : {Frontiers(ID(1, 1)), Frontiers(ID(1, 4)), Frontiers(ID(2, 0))}) {
    SCOPED_TRACE(f.debug_string());
    const Bytes by_checkout = exported(d, enc::ExportMode::shallow_snapshot(f));
    const std::size_t checkouts = d.checkouts;
    d.thresholds = ss::RebuildThresholds{1, 1000000, 1000, ss::kRebuildContentBudget};
    const Bytes rebuilt = exported(d, enc::ExportMode::shallow_snapshot(f));
    d.thresholds.reset();
    EXPECT_EQ(d.checkouts, checkouts);  // the scratch document did the work
    // The same history and the same states; a text checked out back past an
    // insertion may keep its chunks split, so the root's bytes can differ.
    const fs::Snapshot a = sections_of(by_checkout);
    const fs::Snapshot b = sections_of(rebuilt);
    EXPECT_EQ(a.oplog_bytes, b.oplog_bytes);
    EXPECT_EQ(keys_of(a.shallow_root_state_bytes), keys_of(b.shallow_root_state_bytes));
    StateDoc la;
    StateDoc lb;
    ASSERT_TRUE(load(la, by_checkout));
    ASSERT_TRUE(load(lb, rebuilt));
    EXPECT_EQ(lb.value(), d.value());
    EXPECT_EQ(la.value(), d.value());
    const Frontiers root = la.log.dag().shallow_root_frontiers();
    EXPECT_EQ(value_at(lb, root), value_at(la, root));
    EXPECT_EQ(value_at(lb, root), value_at(d, root));
  }
}

Bytes blob_of(const fs::Snapshot& s) {
  auto blob = enc::encode_with_capacity(enc::EncodeMode::FastSnapshot, enc::kHeaderLen, [&](Bytes& out) {
    fs::_encode_snapshot(s, out);
    return base::Result<void, MavoEncodeError>();
  });
  EXPECT_TRUE(blob);
  return *blob;
}

TEST(ShallowSnapshot, AStoredRootLosesWhatItsRootsNoLongerReach) {
  StateDoc d;
  const Roots r = roots(d);
  history(d, r);
  const Frontiers start(ID(1, 8));
  fs::Snapshot s = sections_of(exported(d, enc::ExportMode::shallow_snapshot(start)));
  // A stray copy of the child map that nothing refers to.
  auto root = table(s.shallow_root_state_bytes);
  const auto child = ContainerID::new_normal(ID(1, 6), ContainerType::Map).to_bytes();
  const auto stray = ContainerID::new_normal(ID(1, 0), ContainerType::Map).to_bytes();
  auto entry = root.get(child);
  ASSERT_TRUE(entry && *entry);
  root.insert(stray, **entry);
  s.shallow_root_state_bytes = *root.export_();
  const VersionVector root_vv = **d.log.dag().try_frontiers_to_vv(start);

  auto pruned = ss::prune_cached_root(s.shallow_root_state_bytes, table(s.shallow_root_state_bytes), start, root_vv,
                                      d.config);
  ASSERT_TRUE(pruned) << pruned.error().to_string();
  ASSERT_TRUE(pruned->has_value());
  EXPECT_EQ((*pruned)->removed_keys, std::vector<std::vector<std::uint8_t>>{stray});
  EXPECT_FALSE(*table((*pruned)->bytes).get(stray));
  EXPECT_TRUE(*table((*pruned)->bytes).get(kFr));
  // Nothing stray: nothing to prune.
  auto clean = sections_of(exported(d, enc::ExportMode::shallow_snapshot(start))).shallow_root_state_bytes;
  auto none = ss::prune_cached_root(clean, table(clean), start, root_vv, d.config);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  StateDoc shallow;
  ASSERT_TRUE(load(shallow, blob_of(s)));
  EXPECT_EQ(shallow.value(), d.value());
  const Bytes again = exported(shallow, enc::ExportMode::snapshot());
  EXPECT_FALSE(keys_of(sections_of(again).shallow_root_state_bytes).count(
      ContainerID::new_normal(ID(1, 0), ContainerType::Map).debug_string()));
  EXPECT_EQ(exported(shallow, enc::ExportMode::snapshot()), again);
  // Without pruning the stored root goes out as it is.
  auto verbatim = ss::export_shallow_snapshot_inner(shallow, start, true);
  ASSERT_TRUE(verbatim);
  EXPECT_EQ(verbatim->first.shallow_root_state_bytes, s.shallow_root_state_bytes);
  StateDoc twice;
  ASSERT_TRUE(load(twice, again));
  EXPECT_EQ(twice.value(), d.value());
}

TEST(ShallowSnapshot, DeadStyleValuesAreRedacted) {
  StateDoc d;
  const Roots r = roots(d);
  d.commit(1, {d.b.text_insert(r.text, 0, 0, "hello")});
  d.commit(1, {Op(5, r.text,
                  mavo_internal::container::list::InnerListOp(lo::StyleStart{
                      1, 4, "bold", MavoValue::from(true), mavo_internal::container::richtext::TextStyleInfoFlag(0x84)})),
               Op(6, r.text, mavo_internal::container::list::InnerListOp(lo::StyleEnd{}))});
  // Entity positions count the style anchors: "h<ell>o", the text at 2..5.
  d.commit(1, {d.b.text_delete(r.text, 7, 2, 3, ID(1, 1))});
  d.sync();
  const auto key = ContainerID::new_root("text", ContainerType::Text).to_bytes();
  auto payload_of = [&](const base::BytesSlice& table_bytes) {
    auto e = table(table_bytes).get(key);
    EXPECT_TRUE(e && *e);
    const auto all = (*e)->bytes();
    const std::size_t off = *mavo_internal::state::container_store::ContainerWrapper::payload_offset(all);
    return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(off), all.end());
  };
  namespace rs = mavo_internal::state::richtext_state::snapshot;
  // The document's own entry keeps the value of the style over nothing.
  const auto own = payload_of(d.flush_and_export_state());
  auto own_redacted = rs::redact_dead_style_values(own, nullptr);
  ASSERT_TRUE(own_redacted);
  ASSERT_TRUE(own_redacted->has_value());
  const fs::Snapshot s = sections_of(exported(d, enc::ExportMode::shallow_snapshot(d.log.dag().frontiers())));
  const auto root = payload_of(s.shallow_root_state_bytes);
  EXPECT_EQ(root, (*own_redacted)->payload);
  EXPECT_FALSE(rs::redact_dead_style_values(root, nullptr)->has_value());
  StateDoc back;
  ASSERT_TRUE(load(back, blob_of(s)));
  EXPECT_EQ(back.value(), d.value());
}

}  // namespace
}  // namespace shallow_test
