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

}  // namespace
