// Writes blobs of every export mode, and hand-made blobs of the two outdated
// modes, as fuzz seeds of the targets that decode them; run by hand with
// --gtest_also_run_disabled_tests --gtest_filter=FuzzSeeds.*
#include <gtest/gtest.h>

// It writes into the source tree: native builds only.
#if !defined(__EMSCRIPTEN__)

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doc_fixture.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "primitives/md5.h"

namespace {

using namespace doc_fixture;
using mavo_internal::handler::Handler;
using mavo_internal::handler::TreeParentId;
using PosType = mavo_internal::cursor::PosType;
namespace ml = mavo_internal::handler::movable_list;

const MavoValue kYes = MavoValue::from(1);

// Into the target's seed folder at the top level, or else the library's.
void put(const std::string& target, const std::string& name, const Bytes& b) {
  const std::string top = std::string(VELKORA_SOURCE_DIR) + "/fuzz/seeds/mavo-internal-" + target;
  const std::string dir = std::filesystem::is_directory(top)
                              ? top
                              : std::string(VELKORA_SOURCE_DIR) + "/libs/mavo-internal/fuzz/seeds/mavo-internal-" + target;
  std::ofstream out(dir + "/" + name, std::ios::binary);
  ASSERT_TRUE(out) << dir;
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every container kind, edited by two peers: a text with marks, a map with
// a child text, a list, a movable list with a move and a set, a tree with a
// move and a delete, a counter.
void edit_all(MavoDoc& doc, int round) {
  auto text = *doc.try_get_text("t");
  ASSERT_TRUE(text.insert(0, round == 0 ? "hello world" : "hi ", PosType::Unicode));
  ASSERT_TRUE(text.mark(0, 2, "bold", kYes, PosType::Unicode));
  if (round > 0) {
    const MavoValue none;
    ASSERT_TRUE(text.mark(1, 4, "bold", none, PosType::Unicode));
  }
  auto map = *doc.try_get_map("m");
  ASSERT_TRUE(map.insert("k" + std::to_string(round), MavoValue::from(round)));
  if (round == 0) {
    auto child = Handler::new_unattached(ContainerType::Text);
    auto sub = map.insert_container("sub", *child);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(sub->as_text()->insert(0, "note", PosType::Unicode));
  }
  auto list = *doc.try_get_list("l");
  ASSERT_TRUE(list.insert(0, MavoValue::from(2.5 + round)));
  auto mlist = *doc.try_get_movable_list("ml");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(mlist.storage().attached()->with_txn([&](mavo_internal::txn::Transaction& t) {
      return ml::insert_with_txn(mlist, t, 0, MavoValue::from(i + 10 * round));
    }));
  }
  ASSERT_TRUE(ml::mov(mlist, 0, 1));
  ASSERT_TRUE(mlist.storage().attached()->with_txn(
      [&](mavo_internal::txn::Transaction& t) { return ml::set_with_txn(mlist, t, 0, MavoValue::from("set")); }));
  auto tree = *doc.try_get_tree("tr");
  auto a = tree.create_at(TreeParentId::Root(), 0);
  ASSERT_TRUE(a);
  auto b = tree.create_at(TreeParentId::Node(*a), 0);
  ASSERT_TRUE(b);
  ASSERT_TRUE(tree.get_meta(*b)->insert("title", MavoValue::from("b")));
  ASSERT_TRUE(tree.move_to(*b, TreeParentId::Root(), 0));
  if (round > 0) {
    ASSERT_TRUE(tree.delete_(*a));
  }
  ASSERT_TRUE(doc.try_get_counter("c")->increment(3 - round));
  doc.commit_then_renew();
}

Bytes exported(MavoDoc& doc, const ExportMode& mode) {
  auto b = doc.export_(mode);
  if (!b) ADD_FAILURE() << b.error().to_string();
  return b ? *b : Bytes{};
}

// The header of the outdated modes: all 16 checksum bytes are the MD5 of
// the mode and the body.
Bytes outdated(std::uint8_t mode, const Bytes& body) {
  Bytes b = {'m', 'a', 'v', 'o'};
  b.resize(20, 0);
  b.push_back(0);
  b.push_back(mode);
  b.insert(b.end(), body.begin(), body.end());
  const auto sum = primitives::md5(b.data() + 20, b.size() - 20);
  std::copy(sum.begin(), sum.end(), b.begin() + 4);
  return b;
}

TEST(FuzzSeeds, DISABLED_Write) {
  MavoDoc one = started(1);
  MavoDoc two = started(2);
  edit_all(one, 0);
  ASSERT_TRUE(two.import(updates(one)));
  const VersionVector mid_vv = two.oplog_vv();
  const Frontiers mid = two.oplog_frontiers();
  edit_all(two, 1);
  ASSERT_TRUE(one.import(updates(two, mid_vv)));
  edit_all(one, 2);

  const Bytes snap = exported(one, ExportMode::snapshot());
  const Bytes all = exported(one, ExportMode::updates({}));
  const Bytes since = exported(one, ExportMode::updates(mid_vv));
  const Bytes range = exported(one, ExportMode::updates_in_range(one.oplog_vv().sub_iter(mid_vv)));
  const Bytes shallow = exported(one, ExportMode::shallow_snapshot(mid));
  const Bytes state_only = exported(one, ExportMode::state_only(std::nullopt));
  const Bytes state_mid = exported(one, ExportMode::state_only(mid));
  const Bytes at = exported(one, ExportMode::snapshot_at(mid));
  // The outdated modes: their bodies are refused, their headers are not.
  const Bytes rle = outdated(1, Bytes(since.begin() + 22, since.end()));
  const Bytes old_snapshot = outdated(2, Bytes(snap.begin() + 22, snap.end()));

  struct Seed {
    const char* name;
    const Bytes& bytes;
  };
  const Seed updates_kinds[] = {{"kinds_updates", all}, {"kinds_updates_since", since}, {"kinds_updates_in_range", range}};
  const Seed snapshot_kinds[] = {{"kinds_snapshot", snap},
                                 {"kinds_shallow", shallow},
                                 {"kinds_state_only", state_only},
                                 {"kinds_state_only_mid", state_mid},
                                 {"kinds_snapshot_at", at}};
  const Seed outdated_kinds[] = {{"outdated_rle", rle}, {"outdated_snapshot", old_snapshot}};
  for (const char* target : {"doc_import", "blob_import", "blob_meta"}) {
    for (const Seed& s : updates_kinds) put(target, s.name, s.bytes);
    for (const Seed& s : snapshot_kinds) put(target, s.name, s.bytes);
    for (const Seed& s : outdated_kinds) put(target, s.name, s.bytes);
  }
  for (const Seed& s : snapshot_kinds) put("snapshot_load", s.name, s.bytes);
  put("snapshot_load", "outdated_snapshot", old_snapshot);
  for (const Seed& s : {Seed{"kinds_shallow", shallow}, Seed{"kinds_state_only_mid", state_mid}}) {
    put("shallow_snapshot_load", s.name, s.bytes);
  }
  // Two headers make the document target import a batch.
  Bytes batch = shallow;
  batch.insert(batch.end(), since.begin(), since.end());
  put("doc_import", "kinds_batch_shallow_since", batch);

  // Every written blob imports into an empty document, or is refused as
  // outdated.
  for (const Bytes* b : {&snap, &all, &shallow, &state_only, &state_mid, &at}) {
    MavoDoc fresh = started(9);
    auto st = fresh.import(*b);
    EXPECT_TRUE(st) << st.error().to_string();
  }
  MavoDoc fresh = started(9);
  EXPECT_EQ(fresh.import(rle).error().to_string(), "Import failed: Deprecated encoding mode");
  EXPECT_EQ(fresh.import(old_snapshot).error().to_string(), "Import failed: Deprecated encoding mode");
}

}  // namespace

#endif
