// Damaged stored history that a snapshot load accepts, since it reads only
// each peer's last block, and that edits come upon later: they end in a
// result or an error, never a stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "doc_fixture.h"
#include "history_store_edit.h"

namespace {

using namespace doc_fixture;

// Peer 7 types three runs of 3000 letters, one commit each: the first run
// fills a stored block, the other two the next, so the first block is not
// read at load.
Bytes three_blocks() {
  MavoDoc d = started(7);
  std::size_t pos = 0;
  for (char c : {'a', 'b', 'c'}) {
    type(d, pos, std::string(3000, c));
    pos += 3000;
    d.commit_then_renew();
  }
  return snapshot(d);
}

TEST(DamagedOlderBlock, EditingWithDetachedEditingOnCommits) {
  const Bytes good = three_blocks();
  const auto table = history_store_edit::SnapshotTable::of(good);
  ASSERT_EQ(table.entries.size(), 4u);  // two blocks, "fr", "vv"
  // Bytes of the first block's header: its peer table, its lamports, its
  // dependencies.
  for (const std::size_t at : {0, 1, 17}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    auto e = table.entries;
    e[0].second[at] ^= 0x01;
    MavoDoc doc = started(7);
    ASSERT_TRUE(doc.import(table.with(e)));
    // The check that a detached edit continues the peer's own counters
    // reads the version at the heads; attached, that is the latest one,
    // known without the older blocks.
    doc.set_detached_editing(true);
    try {
      type(doc, 0, "z");
      doc.commit_then_renew();
    } catch (const base::Panic& p) {
      FAIL() << "stopped: " << p.what();
    }
    EXPECT_EQ(doc.oplog_vv().clamped(7), 9001);
    const std::string text = deep(doc, "t", ContainerType::Text);
    EXPECT_NE(text.find("zaaa"), std::string::npos) << text.substr(0, 40);
  }
}

// Heads that damage left short of the stored history: a local edit of a
// peer with history would step back below its own last change, and the
// block holding both would no longer encode. Such heads are refused.
TEST(DamagedHeads, ShortOfTheHistoryAreRefused) {
  using mavo_common::ID;
  using mavo_internal::version::frontiers::Frontiers;
  MavoDoc a = started(7);
  type(a, 0, "abc");
  a.commit_then_renew();
  MavoDoc b = started(8);
  ASSERT_TRUE(b.import(updates(a)));
  type(b, 3, "xyz");
  b.commit_then_renew();
  const auto table = history_store_edit::SnapshotTable::of(snapshot(b));
  const std::vector<std::uint8_t> fr_key{'f', 'r'};
  auto with_heads = [&](const Frontiers& heads) {
    auto e = table.entries;
    for (auto& [k, v] : e) {
      if (k == fr_key) v = heads.encode();
    }
    return table.with(e);
  };
  struct Case {
    const char* name;
    Frontiers heads;
    bool loads;
  };
  const Case cases[] = {
      {"the true heads", Frontiers(ID(8, 2)), true},
      {"none", Frontiers(), false},
      {"an older id of the last peer", Frontiers(ID(8, 0)), false},
      {"the other peer left out", Frontiers(ID(7, 2)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavoDoc doc = started(8);
    auto r = doc.import(with_heads(c.heads));
    ASSERT_EQ(r.has_value(), c.loads) << (r ? std::string() : r.error().to_string());
    if (!c.loads) {
      EXPECT_EQ(r.error().to_string(), MavoError::DecodeDataCorruptionError().to_string());
      EXPECT_TRUE(doc.oplog_vv().is_empty());
      continue;
    }
    // Both peers edit on and export without a stop.
    for (mavo_common::PeerID peer : {8, 7}) {
      ASSERT_TRUE(doc.set_peer_id(peer));
      try {
        type(doc, 0, "q");
        doc.commit_then_renew();
        EXPECT_FALSE(snapshot(doc).empty());
      } catch (const base::Panic& p) {
        FAIL() << "stopped: " << p.what();
      }
    }
    EXPECT_NE(deep(doc, "t", ContainerType::Text).find("\"qqabcxyz\""), std::string::npos);
  }
}

}  // namespace
