// The tree digest against a walk through the engine, and replicas that
// exchange structure edits converging on the same reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "model_notes/notebook_doc.h"
#include "reference.h"

namespace model_notes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compares the notebook's tree, pages and recycle bin with the reference walk. A failed ASSERT
// leaves only this helper, so the calling test runs on with the failure recorded; `where` tells
// which step it was.
void expect_matches_engine(const NotebookDoc& nb, const std::string& where) {
  ASSERT_EQ(to_json_text(nb.tree()), reference::tree_json(nb)) << where;
  ASSERT_EQ(reference::pages_text(nb.pages()), reference::pages_text(reference::pages(nb))) << where;
  ASSERT_EQ(to_json_text(nb.recycle_bin()), reference::bin_json(nb)) << where;
}

// The callback returns true for every node, so the walk is not cut short and the ids come out in
// walk order.
std::vector<std::string> all_nodes(const NotebookDoc& nb) {
  std::vector<std::string> out;
  nb.walk(std::nullopt, [&](const TreeID& id) {
    out.push_back(id.to_string());
    return true;
  });
  return out;
}

// One random structure edit; failures (placement, cycles, not deleted) are
// part of the mix.
void random_edit(NotebookDoc& nb, std::mt19937& rng, std::int64_t now) {
  auto nodes = all_nodes(nb);
  // Gives nullopt when there are no nodes and otherwise about one time in eight. As a parent that
  // stands for the top level; as the node to edit it makes the step do nothing.
  auto pick = [&]() -> std::optional<std::string> {
    if (nodes.empty() || rng() % 8 == 0) return std::nullopt;
    return nodes[rng() % nodes.size()];
  };
  // Half the edits leave the position open. The rest use 0 to 3, which may lie beyond the end of a
  // short child list.
  std::optional<std::uint64_t> index;
  if (rng() % 2) index = rng() % 4;
  // Pages take two of the nine cases, which helps the tree grow faster than deletes and purges
  // shrink it.
  switch (rng() % 9) {
    case 0: (void)nb.create_group(pick(), index, "g", now); break;
    case 1: (void)nb.create_section(pick(), index, "s", now); break;
    case 2:
    case 3: (void)nb.create_page_with_doc(pick(), index, "p", std::nullopt, now); break;
    case 4:
      if (auto n = pick()) (void)nb.move_node(*n, pick(), rng() % 4, now);
      break;
    case 5:
      if (auto n = pick()) (void)nb.rename(*n, "r" + std::to_string(rng() % 100), now);
      break;
    case 6:
      if (auto n = pick()) (void)nb.delete_(*n, now);
      break;
    case 7:
      if (auto n = pick()) {
        if (rng() % 2) {
          (void)nb.restore(*n, now);
        } else if (auto t = pick()) {
          (void)nb.restore_to(*n, *t, now);
        }
      }
      break;
    case 8:
      if (auto n = pick()) (void)nb.purge_node(*n, now);
      break;
  }
}

// Loads a copy and gives it a peer id of its own before any edit, so that operations made on
// different replicas can be told apart when they are exchanged.
NotebookDoc replica(std::uint64_t peer, const Bytes& snapshot) {
  auto nb = NotebookDoc::from_bytes(snapshot, {});
  EXPECT_TRUE(nb);
  EXPECT_TRUE(nb->doc.set_peer_id(peer));
  return std::move(*nb);
}

// In each round the three replicas make six edits each without seeing the others' work. Every
// replica then imports all 18 updates, its own included, in an order shuffled for it alone. The
// fixed seeds make a failure repeatable.
TEST(NotebookConvergence, ThreeReplicasRandomOrder) {
  const char* env = std::getenv("VELKORA_LONG_TESTS");
  // Setting the variable to any value, even an empty one, selects the long run.
  const int rounds = env ? 40 : 4;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    mavo::MavoDoc base;
    base.start_auto_commit();
    ASSERT_TRUE(base.set_peer_id(100));
    NotebookDoc origin = NotebookDoc::create_in(std::move(base), "N", 0);
    (void)origin.create_section(std::nullopt, std::nullopt, "S", 0);
    auto snap = *origin.snapshot();
    std::vector<NotebookDoc> reps;
    for (std::uint64_t p = 1; p <= 3; ++p) reps.push_back(replica(p, snap));
    std::int64_t now = 1000;
    for (int round = 0; round < rounds; ++round) {
      std::vector<Bytes> blobs;
      for (auto& r : reps) {
        for (int i = 0; i < 6; ++i) {
          // The version is taken just before the edit, so the exported blob carries that one edit
          // and the shuffle can separate edits made by the same replica.
          auto before = r.doc.oplog_vv();
          // One clock runs across all replicas and moves on by a second for each edit, so no two
          // edits carry the same time.
          random_edit(r, rng, now += 1000);
          auto b = r.doc.export_(mavo::ExportMode::updates(before));
          ASSERT_TRUE(b);
          blobs.push_back(std::move(*b));
        }
      }
      for (auto& r : reps) {
        std::vector<Bytes> order = blobs;
        std::shuffle(order.begin(), order.end(), rng);
        for (const Bytes& b : order) ASSERT_TRUE(r.doc.import(b));
        expect_matches_engine(r, "seed " + std::to_string(seed));
      }
      // The check above shows that each replica reads its own document correctly; comparing with
      // the first replica shows that all of them arrived at the same state.
      std::string tree = to_json_text(reps[0].tree());
      std::string bin = to_json_text(reps[0].recycle_bin());
      std::string pages = reference::pages_text(reps[0].pages());
      for (std::size_t i = 1; i < reps.size(); ++i) {
        ASSERT_EQ(to_json_text(reps[i].tree()), tree) << "seed " << seed << " round " << round;
        ASSERT_EQ(to_json_text(reps[i].recycle_bin()), bin);
        ASSERT_EQ(reference::pages_text(reps[i].pages()), pages);
      }
    }
  }
}

// Mixes local edits, undo and redo, imports, reverts and refused writes at random, and compares
// with the engine after every step, so a digest that misses one kind of change shows up at the
// step where it happens.
TEST(NotebookDigest, FollowsUndoRedoRevertImportsAndFailures) {
  std::mt19937 rng(7);
  mavo::MavoDoc d;
  d.start_auto_commit();
  ASSERT_TRUE(d.set_peer_id(1));
  NotebookDoc nb = NotebookDoc::create_in(std::move(d), "N", 0);
  auto undo = nb.undo_manager();
  NotebookDoc other = replica(2, *nb.snapshot());
  std::vector<mavo::Frontiers> versions;
  std::int64_t now = 1;
  for (int step = 0; step < 60; ++step) {
    std::string where = "step " + std::to_string(step);
    switch (rng() % 7) {
      case 0:
      case 1:
      case 2:
        random_edit(nb, rng, now += 1000);
        ASSERT_TRUE(undo.record_new_checkpoint());
        break;
      case 3:
        ASSERT_TRUE(rng() % 2 ? undo.undo() : undo.redo()) << where;
        break;
      case 4: {
        // Edits on another replica arrive as updates.
        auto vv = other.doc.oplog_vv();
        random_edit(other, rng, now += 1000);
        auto b = other.doc.export_(mavo::ExportMode::updates(vv));
        ASSERT_TRUE(nb.doc.import(*b));
        // The exchange goes both ways: `other` receives what it lacks from `nb`, so its next edit
        // starts from the merged state.
        auto back = nb.doc.export_(mavo::ExportMode::updates(other.doc.oplog_vv()));
        ASSERT_TRUE(other.doc.import(*back));
        break;
      }
      case 5:
        if (!versions.empty()) {
          ASSERT_TRUE(nb.doc.inner().revert_to(versions[rng() % versions.size()])) << where;
          nb.doc.commit();
        }
        break;
      case 6: {
        // A mutator refused by the engine: the document is checked out at
        // an older version, so writes fail after the reads passed.
        auto nodes = all_nodes(nb);
        if (nodes.empty() || versions.empty()) break;
        ASSERT_TRUE(nb.doc.inner().checkout(versions[rng() % versions.size()]));
        auto r = nb.rename(nodes[rng() % nodes.size()], "x", now);
        // The chosen version may be the latest one, in which case the document is not detached and
        // the rename can succeed. Failure is expected only when it is detached.
        if (nb.doc.inner().is_detached()) {
          EXPECT_FALSE(r);
        }
        expect_matches_engine(nb, where + " detached");
        // Without the return to the latest version the edits of later steps would be refused as
        // well.
        ASSERT_TRUE(nb.doc.inner().checkout_to_latest());
        break;
      }
    }
    // A version is recorded after every step, whichever case ran, so the revert and checkout cases
    // lack a target only at step 0.
    versions.push_back(nb.doc.oplog_frontiers());
    expect_matches_engine(nb, where);
  }
  // Nodes made by create_node stay pending until the caller commits; reads
  // already show them.
  auto s = nb.create_node(NodeKind::Section, std::nullopt, std::nullopt, "pending", 5);
  ASSERT_TRUE(s);
  expect_matches_engine(nb, "pending");
  nb.doc.commit();
  expect_matches_engine(nb, "committed");
}

// A chain of nested pages far deeper than any stack allows, built by the
// engine's own tree operations and imported as updates.
TEST(NotebookDigest, DeepChain) {
  const char* env = std::getenv("VELKORA_LONG_TESTS");
  const std::size_t depth = env ? 100000 : 10000;
  mavo::MavoDoc src;
  src.start_auto_commit();
  ASSERT_TRUE(src.set_peer_id(5));
  {
    // This notebook works on the same inner document as `src`, so what is built through it can be
    // committed and exported from `src` afterwards.
    NotebookDoc nb = NotebookDoc::from_doc(mavo::MavoDoc(src.inner()));
    auto s = *nb.create_section(std::nullopt, std::nullopt, "S", 1);
    auto parent = *nb.parse_id(s);
    auto tree = nb.tree_c();
    const auto& th = tree.handler();
    for (std::size_t i = 0; i < depth; ++i) {
      // Each new node becomes the parent of the next, which gives one page per level. The engine
      // call creates a bare node, so its kind and page document are written by hand below.
      auto id = th.create_at(mavo_internal::state::TreeParentId::Node(parent), 0);
      ASSERT_TRUE(id);
      auto m = th.get_meta(*id);
      ASSERT_TRUE(m->insert("kind", mavo::MavoValue::from("page")));
      ASSERT_TRUE(m->insert("pageDoc", mavo::MavoValue::from("d" + std::to_string(i))));
      parent = *id;
    }
    src.commit();
  }
  auto updates = src.export_(mavo::ExportMode::updates(mavo::VersionVector()));
  ASSERT_TRUE(updates);
  auto nb = NotebookDoc::from_bytes({}, {*updates});
  ASSERT_TRUE(nb);
  auto tree = nb->tree();
  ASSERT_EQ(tree.size(), 1u);
  std::string json = to_json_text(tree);
  // The keys and fixed values of one page take more than 100 characters even without ids, so this
  // size shows that the writer got to the bottom of the chain.
  EXPECT_GT(json.size(), depth * 100);
  // Copying, comparing and later destroying a chain this deep would exhaust the stack if any of
  // them recursed once per level.
  TreeNode copy = tree[0];
  EXPECT_TRUE(copy == tree[0]);
  auto pages = nb->pages();
  // The section at the top is not a page, so the count is exactly `depth`, and the last page
  // listed is the deepest.
  ASSERT_EQ(pages.size(), depth);
  EXPECT_EQ(nb->node_of_page_doc("d" + std::to_string(depth - 1)), pages.back().node);
  auto top = tree[0].children[0].id;
  ASSERT_TRUE(nb->delete_(tree[0].id, 1));
  EXPECT_TRUE(nb->tree().empty());
  auto bin = nb->recycle_bin();
  // Only the section was deleted, so the bin shows one entry although the whole chain vanished
  // from the tree with it.
  ASSERT_EQ(bin.size(), 1u);
  auto docs = nb->purge_node(tree[0].id, 2);
  ASSERT_TRUE(docs);
  // The purge returns the document of every page below the section, outermost first, so the caller
  // can remove those as well.
  EXPECT_EQ(docs->size(), depth);
  EXPECT_EQ(docs->front(), "d0");
  EXPECT_TRUE(nb->pages().empty());
  // `top` is the first page under the section; after the purge its id must no longer resolve.
  EXPECT_FALSE(nb->parse_id(top));
}

}  // namespace
}  // namespace model_notes
