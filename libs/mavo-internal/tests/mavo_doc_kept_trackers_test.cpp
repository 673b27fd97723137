// Documents keep their text trackers between imports. Each case runs twin
// documents through the same steps, one of them importing with a fresh
// calculator every time: after every step both show the same results,
// events, values, versions and export bytes.
//
// MAVO_KEPT_TRACKERS_SEEDS=<k> runs k seeds per case instead of the table's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "doc_fixture.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/encoding/blob.h"
#include "mavo_internal/handler/handler.h"

namespace {

using namespace doc_fixture;
using mavo_internal::handler::TextHandler;
using PosType = mavo_internal::cursor::PosType;
namespace enc = mavo_internal::encoding;

struct Rng {
  std::mt19937_64 g;
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(g() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
};

void full_events(std::vector<std::string>& out, const event::DiffEvent& e) {
  std::string s = e.doc_diff->origin.to_string() + " " + std::string(event::debug_name(e.doc_diff->trigger));
  for (const auto* d : e.diffs) s += " " + d->id.to_string() + "=" + d->diff.debug_string();
  out.push_back(std::move(s));
}

struct Twin {
  MavoDoc kept;
  MavoDoc fresh;
  std::vector<std::string> kept_events, fresh_events;
  Subscription kept_sub, fresh_sub;

  explicit Twin(mavo_common::PeerID peer) : kept(started(peer)), fresh(started(peer)) {
    fresh.inner()->import_trackers.reset();
    kept_sub = watch(kept, kept_events);
    fresh_sub = watch(fresh, fresh_events);
  }
  static Subscription watch(MavoDoc& d, std::vector<std::string>& out) {
    return d.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
        [&out](const event::DiffEvent& e) { full_events(out, e); }));
  }
};

std::string text_of(MavoDoc& d, const char* name) { return deep(d, name, ContainerType::Text); }

std::string state_of(MavoDoc& d) { return text_of(d, "t") + " | " + deep(d, "m", ContainerType::Map); }


void expect_same(Twin& t, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(t.kept_events, t.fresh_events);
  t.kept_events.clear();
  t.fresh_events.clear();
  EXPECT_EQ(state_of(t.kept), state_of(t.fresh));
  EXPECT_EQ(t.kept.oplog_vv(), t.fresh.oplog_vv());
  EXPECT_EQ(t.kept.is_detached(), t.fresh.is_detached());
  EXPECT_EQ(snapshot(t.kept), snapshot(t.fresh));
}

std::string outcome(const base::Result<ImportStatus, MavoError>& r) {
  if (!r) return "error: " + r.error().to_string();
  return "applied " + range_text(r->applied) + (r->pending ? " pending " + range_text(*r->pending) : "");
}

const char* kWords[] = {"a", "bc", "def", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x99\x82!", "xyz "};
const char* kStyles[] = {"bold", "italic"};

// One random edit, the same on both twins.
void edit_text(Twin& t, Rng& r, const char* name) {
  const std::size_t len = t.kept.try_get_text(name)->len_unicode();
  const std::size_t what = len == 0 ? 0 : r.below(5);
  for (MavoDoc* d : {&t.kept, &t.fresh}) {
    TextHandler h = *d->try_get_text(name);
    Rng same = r;
    if (what <= 1) {
      ASSERT_TRUE(h.insert(same.below(len + 1), kWords[same.below(std::size(kWords))], PosType::Unicode));
    } else if (what <= 3) {
      const std::size_t at = same.below(len);
      ASSERT_TRUE(h.delete_(at, 1 + same.below(std::min<std::size_t>(4, len - at)), PosType::Unicode));
    } else {
      const std::size_t a = same.below(len);
      const std::size_t b = a + 1 + same.below(len - a);
      ASSERT_TRUE(h.mark(a, b, kStyles[same.below(2)], MavoValue::from(true), PosType::Unicode));
    }
  }
  r.below(len + 1);
  r.below(std::size(kWords));
}

// A text under the map's key "inner" (made when missing): one level below
// the root text, so both may change in one import.
void edit_nested(Twin& t, Rng& r) {
  for (MavoDoc* d : {&t.kept, &t.fresh}) {
    Rng same = r;
    auto m = *d->try_get_map("m");
    auto got = m.get_("inner");
    ASSERT_TRUE(got);
    const mavo_internal::handler::Handler* h = *got ? (*got)->as_handler() : nullptr;
    std::optional<TextHandler> child;
    if (h && h->as_text()) {
      child = *h->as_text();
    } else {
      auto made = m.insert_container("inner", TextHandler::new_detached().to_handler());
      ASSERT_TRUE(made);
      child = *made->as_text();
    }
    const std::size_t len = child->len_unicode();
    ASSERT_TRUE(child->insert(same.below(len + 1), kWords[same.below(std::size(kWords))], PosType::Unicode));
  }
  r.below(1);
  r.below(std::size(kWords));
}

// Text ops that a tracker refuses (an insert past the end), recorded over a
// stand-in state: every import of them fails and is rolled back.
Bytes refused_blob(mavo_common::PeerID peer) {
  MavoDoc bad = txn_fixture::new_doc();
  (void)bad.set_peer_id(peer);
  bad.start_auto_commit();
  const ContainerIdx t = root(bad, "t", ContainerType::Text);
  {
    auto slot = bad.inner()->txn->lock();
    (void)(*slot)->apply_local_op(t, text_insert("zz", 100000), insert_text_hint(100000, 2), bad.inner());
  }
  bad.commit_then_renew();
  auto g = bad.inner()->oplog->lock();
  return *enc::export_fast_updates(**g, {});
}

struct Case {
  const char* name;
  std::size_t peers;
  int steps;
  int sync_percent;      // of steps that import
  int stale_percent;     // of imports that repeat what the receiver has
  int older_percent;     // of imports from a version the sender had (may wait)
  int refused_percent;   // of imports that fail and roll back
  int checkout_percent;  // of steps that check out an older version first
  int map_percent;       // of edits that touch a map and a nested text
};

const Case kCases[] = {
    {"two_peers_text_only", 2, 120, 45, 0, 0, 0, 0, 0},
    {"four_peers_duplicates_and_waiting", 4, 160, 50, 25, 25, 0, 0, 0},
    {"failed_imports_roll_back", 3, 140, 50, 10, 10, 15, 0, 0},
    {"checkouts_between_imports", 3, 140, 45, 10, 10, 5, 12, 0},
    {"nested_texts_and_maps", 3, 140, 45, 10, 10, 5, 5, 30},
};

class KeptTrackers : public ::testing::TestWithParam<Case> {};

void run(const Case& c, std::uint64_t seed) {
  Rng r{std::mt19937_64(seed)};
  std::vector<std::unique_ptr<Twin>> peers;
  for (std::size_t i = 0; i < c.peers; ++i) peers.push_back(std::make_unique<Twin>(i + 1));
  // Versions each peer went through, for stale and older blobs.
  std::vector<std::vector<VersionVector>> history(c.peers);
  for (int step = 0; step < c.steps; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const std::size_t pi = r.below(c.peers);
    Twin& p = *peers[pi];
    if (r.chance(c.checkout_percent)) {
      const auto f = p.kept.oplog_frontiers();
      if (!f.is_empty()) {
        // Back by one change of some peer, or to the start.
        auto vv = p.kept.oplog_vv();
        std::vector<std::pair<mavo_common::PeerID, mavo_common::Counter>> entries(vv.begin(), vv.end());
        std::sort(entries.begin(), entries.end());
        const auto [peer, end] = entries[r.below(entries.size())];
        vv.insert(peer, static_cast<mavo_common::Counter>(r.below(static_cast<std::size_t>(end))));
        base::Result<Frontiers, MavoError> target = base::Err(MavoError::Unknown(""));
        {
          auto g = p.kept.inner()->oplog->lock();
          target = (*g)->dag().try_vv_to_frontiers(vv);
        }
        if (target) {
          ASSERT_EQ(p.kept.checkout(*target).has_value(), p.fresh.checkout(*target).has_value());
          expect_same(p, where + " checkout");
        }
      }
    }
    if (r.chance(c.sync_percent)) {
      const std::size_t qi = r.below(c.peers);
      if (qi == pi) continue;
      Twin& q = *peers[qi];
      Bytes blob;
      if (r.chance(c.refused_percent)) {
        blob = refused_blob(50 + r.below(4));
      } else {
        VersionVector from = p.kept.oplog_vv();
        auto& h = history[qi];
        if (!h.empty() && r.chance(c.older_percent)) {
          const std::size_t k = r.below(h.size());
          from = h[k];
        } else if (!h.empty() && r.chance(c.stale_percent)) {
          from = h[r.below(h.size())];
          from.intersect_with(p.kept.oplog_vv());
        }
        blob = updates(q.kept, from);
        ASSERT_EQ(blob, updates(q.fresh, from)) << where;
      }
      const std::string a = outcome(p.kept.import(blob));
      const std::string b = outcome(p.fresh.import(blob));
      ASSERT_EQ(a, b) << where;
      expect_same(p, where + " import");
    } else {
      if (p.kept.is_detached()) {
        ASSERT_TRUE(p.kept.checkout_to_latest());
        ASSERT_TRUE(p.fresh.checkout_to_latest());
        expect_same(p, where + " back to latest");
      }
      history[pi].push_back(p.kept.oplog_vv());
      const int n = 1 + static_cast<int>(r.below(3));
      for (int k = 0; k < n; ++k) {
        if (r.chance(c.map_percent)) {
          if (r.chance(50)) {
            edit_nested(p, r);
            if (::testing::Test::HasFatalFailure()) return;
            continue;
          }
          for (MavoDoc* d : {&p.kept, &p.fresh}) {
            auto m = *d->try_get_map("m");
            Rng same = r;
            const std::string key = "k" + std::to_string(same.below(3));
            ASSERT_TRUE(m.insert(key, MavoValue::from(static_cast<std::int64_t>(step))));
          }
          r.below(3);
        } else {
          edit_text(p, r, "t");
        }
      }
      p.kept.commit_then_renew();
      p.fresh.commit_then_renew();
      expect_same(p, where + " edit");
    }
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
  }
  // Heal: everyone gets everything, and all show one text.
  for (auto& p : peers) {
    if (p->kept.is_detached()) {
      ASSERT_TRUE(p->kept.checkout_to_latest());
      ASSERT_TRUE(p->fresh.checkout_to_latest());
    }
  }
  for (int round = 0; round < 2; ++round) {
    for (auto& p : peers) {
      for (auto& q : peers) {
        if (p == q) continue;
        const Bytes blob = updates(q->kept, p->kept.oplog_vv());
        ASSERT_EQ(outcome(p->kept.import(blob)), outcome(p->fresh.import(blob)));
        expect_same(*p, "seed " + std::to_string(seed) + " heal");
      }
    }
  }
  std::uint64_t served = 0;
  for (auto& p : peers) {
    EXPECT_EQ(state_of(p->kept), state_of(peers[0]->kept));
    served += p->kept.inner()->import_trackers->ops_integrated();
  }
  // Else the twins compared nothing but two fresh calculations.
  EXPECT_GT(served, 0u);
}

TEST_P(KeptTrackers, SameAsAFreshCalculatorEveryTime) {
  const Case& c = GetParam();
  std::size_t seeds = 3;
  if (const char* e = std::getenv("MAVO_KEPT_TRACKERS_SEEDS")) seeds = std::strtoull(e, nullptr, 10);
  for (std::uint64_t s = 1; s <= seeds; ++s) {
    std::uint64_t k = 0;
    while (std::string(kCases[k].name) != c.name) ++k;
    run(c, s * 7919 + k);
    if (HasFailure()) return;
  }
}

// An import whose state application fails after the kept trackers took its
// ops in is rolled back; they must forget those ops, since other changes may
// come later under the same ids.
TEST(KeptTrackersRollback, OpsOfARolledBackImportAreForgotten) {
  Twin a(1);
  MavoDoc b = started(2);
  ASSERT_TRUE(b.try_get_text("t")->insert(0, "hello", PosType::Unicode));
  b.commit_then_renew();
  for (MavoDoc* d : {&a.kept, &a.fresh}) {
    ASSERT_TRUE(d->try_get_text("t")->insert(0, "world", PosType::Unicode));
    d->commit_then_renew();
    ASSERT_TRUE(d->import(updates(b)));
  }
  expect_same(a, "first import");
  MavoDoc lost = started(3);
  ASSERT_TRUE(lost.try_get_text("t")->insert(0, "abc", PosType::Unicode));
  lost.commit_then_renew();
  const Bytes lost_blob = updates(lost);
  {
    auto g = a.kept.inner()->oplog->lock();
    mavo_internal::oplog::OpLog& log = **g;
    auto parsed = enc::parse_header_and_body(lost_blob, true);
    ASSERT_TRUE(parsed);
    auto changes = enc::decode_oplog_changes(log, *parsed, false);
    ASSERT_TRUE(changes);
    const VersionVector old_vv = log.dag().vv();
    const auto old_f = log.dag().frontiers();
    log.begin_import_rollback();
    ASSERT_TRUE(enc::apply_decoded_changes_to_oplog(log, std::move(*changes)));
    auto& kept = *a.kept.inner()->import_trackers;
    const auto integrated = kept.ops_integrated();
    mavo_internal::diff_calc::DiffCalculator calc(false);
    ASSERT_TRUE(calc.try_calc_diff_internal(log, old_vv, old_f, log.dag().vv(), log.dag().frontiers(), nullptr, &kept));
    EXPECT_GT(kept.ops_integrated(), integrated);
    // As when the state refuses the diff.
    log.rollback_import(real(a.kept));
  }
  // The same ids again, after "hello" this time; b, which saw neither,
  // types after "hello" too.
  MavoDoc again = started(3);
  ASSERT_TRUE(again.import(updates(b)));
  ASSERT_TRUE(again.try_get_text("t")->insert(5, "xyz", PosType::Unicode));
  again.commit_then_renew();
  ASSERT_TRUE(b.try_get_text("t")->insert(5, "!", PosType::Unicode));
  b.commit_then_renew();
  for (MavoDoc* d : {&a.kept, &a.fresh}) {
    // The ids come back without an import diff, then an import that uses
    // the trackers again.
    ASSERT_TRUE(d->checkout(d->oplog_frontiers()));
    ASSERT_TRUE(d->import(updates(again, d->oplog_vv())));
    ASSERT_TRUE(d->checkout_to_latest());
    ASSERT_TRUE(d->import(updates(b, d->oplog_vv())));
  }
  expect_same(a, "after the rollback");
  EXPECT_EQ(text_of(a.kept, "t").find("abc"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptTrackers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
