/*
 * Runs the richtext diff calculator over op logs and applies its deltas to a text state, comparing
 * renderings that show style anchors as well as text. Histories are kept as plans without
 * counters, so one history can be added to several logs in different orders. The usual path is
 * plan, log, calculator, delta, state. A state computed from the empty version by a fresh
 * calculator serves as the reference for incremental steps, for the diff modes and for a
 * calculator kept across many steps. Further tests cover malformed ops, a shallow root and random
 * concurrent edits.
 */
#include "mavo_internal/diff_calc/richtext.h"

#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "change_store_fixture.h"
#include "diff_calc_driver.h"
#include "history_cache_fake_store.h"
#include "mavo_internal/history_cache/oplog_hooks.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/richtext_state.h"
#include "vv_of.h"

namespace {

using change_store_test::Builder;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_internal::ContainerIdx;
using mavo_internal::configure::Configure;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::TextStyleInfoFlag;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::diff_calc::DiffCalcVersionInfo;
using mavo_internal::diff_calc::DiffMode;
using mavo_internal::diff_calc::RichtextDiffCalculator;
using mavo_internal::op::Op;
using mavo_internal::op::RichOp;
using mavo_internal::oplog::OpLog;
using mavo_internal::state::DiffApplyContext;
using mavo_internal::state::RichtextState;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
using test_support::drive;
using test_support::vv_of;
namespace lo = mavo_internal::container::list::list_op;

// One change as recorded, so that several op logs can take it in different orders.
struct OpPlan {
  enum Kind { Insert, Delete, Style } kind;
  // Positions count each style anchor as one place. In h[el]lo the "e" is at 2 and the end of the
  // text is at 7.
  std::int64_t pos = 0;       // insert or delete position, style start
  std::int64_t len = 0;       // signed delete length, style end
  std::string text{};         // inserted text; style key
  ID target{};                // delete target
};
// Holds no counter or lamport; Doc::add derives both from the log. The deps must therefore be in
// the log already, and a peer's own changes have to be added in their recorded order.
struct ChangePlan {
  PeerID peer;
  std::vector<ID> deps;
  std::vector<OpPlan> ops;
};

struct Doc {
  // The builder owns the arena that the log is constructed from, so it has to be declared before
  // the log.
  Builder b;
  Configure config;
  OpLog log{b.arena, config};
  ContainerIdx text = b.root("t", ContainerType::Text);

  // Keys other than "bold" get the string "u" as their value and a different flag byte, so the two
  // styles used in the tests differ in more than their key.
  Op style_start(Counter ctr, std::uint32_t start, std::uint32_t end, const std::string& key) {
    const bool bold = key == "bold";
    return Op(ctr, text,
              mavo_internal::container::list::InnerListOp(lo::StyleStart{
                  start, end, key, bold ? MavoValue::from(true) : MavoValue::from("u"),
                  TextStyleInfoFlag(bold ? 0x84 : 0x80)}));
  }
  // Carries neither key nor range. It belongs to the style start one counter before it, which the
  // calculator has to find again when the two fall into different rounds.
  Op style_end(Counter ctr) { return Op(ctr, text, mavo_internal::container::list::InnerListOp(lo::StyleEnd{})); }

  // Turns plans into ops with consecutive counters. A style becomes two ops: planned at 5, its
  // start takes 5, its end 6, and the next plan begins at 7.
  std::vector<Op> ops_of(const std::vector<OpPlan>& plans, Counter ctr) {
    std::vector<Op> ops;
    for (const OpPlan& o : plans) {
      if (o.kind == OpPlan::Insert) {
        ops.push_back(b.text_insert(text, ctr, static_cast<std::uint32_t>(o.pos), o.text));
      } else if (o.kind == OpPlan::Delete) {
        ops.push_back(b.text_delete(text, ctr, o.pos, o.len, o.target));
      } else {
        ops.push_back(style_start(ctr, static_cast<std::uint32_t>(o.pos), static_cast<std::uint32_t>(o.len), o.text));
        ctr += 1;
        ops.push_back(style_end(ctr));
      }
      // Adds the length of the last op pushed. For a style that is the end anchor, as the start
      // was already counted above.
      ctr += static_cast<Counter>(ops.back().atom_len());
    }
    return ops;
  }
  void add(const ChangePlan& c) {
    const Counter ctr = log.next_id(c.peer).counter;
    const Frontiers d = Frontiers::from(c.deps);
    log.insert_new_change(
        change_store_test::change(ID(c.peer, ctr), log.dag().frontiers_to_next_lamport(d), d, ops_of(c.ops, ctr), 0),
        false);
  }
};

// Text with its anchors: "[bold@1" and "]bold@1" around the styled part.
std::string render(const RichtextState& s) {
  std::string out;
  s.for_each_elem([&](const RichtextStateChunk& e) {
    if (const auto* t = e.as_text()) {
      out += t->as_str();
    } else if (const auto* a = e.as_style()) {
      // The peer is part of the rendering, so two styles with the same key from different peers
      // can be told apart.
      out += (a->anchor_type == AnchorType::Start ? "[" : "]") + std::string(a->style->key.key().as_str()) + "@" +
             std::to_string(a->style->peer) + " ";
    }
  });
  return out;
}

// The entity atoms' ids in order.
std::vector<ID> atom_ids(const RichtextState& s) {
  std::vector<ID> out;
  s.for_each_elem([&](const RichtextStateChunk& e) {
    if (const auto* t = e.as_text()) {
      // One id for each Unicode character, not for each byte, so that the index in the result is a
      // position an op can use.
      for (std::int32_t k = 0; k < t->unicode_len; ++k) out.emplace_back(t->id.peer, t->id.counter + k);
    } else if (const auto* a = e.as_style()) {
      // The end anchor's op directly follows its start, hence the start's counter plus one.
      out.emplace_back(a->style->peer, a->style->cnt + (a->anchor_type == AnchorType::End ? 1 : 0));
    }
  });
  return out;
}

// Reports a failure of the calculator or of the state as a test failure and also returns false, so
// that callers can stop with ASSERT_TRUE.
bool apply(RichtextState& s, Doc& d, mavo_internal::diff_calc::CalcResult r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  // The result is dereferenced below, which is not allowed when it holds an error.
  if (!r) return false;
  auto ok = s.apply_diff(std::move(r->first), DiffApplyContext{d.b.arena, r->second});
  EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().to_string());
  return ok.has_value();
}

// Computes the text at a version from nothing, with a new calculator and in one step. A failure on
// the way is still reported by apply, though its return value is dropped here.
RichtextState state_at(Doc& d, const VersionVector& to) {
  RichtextState s(d.text, d.config.text_style_config);
  RichtextDiffCalculator c;
  apply(s, d, drive(c, d.log, d.text, VersionVector(), to, {DiffMode::Checkout}));
  return s;
}

OpPlan ins(std::int64_t pos, std::string s) { return {OpPlan::Insert, pos, 0, std::move(s)}; }
// A negative length deletes backward from pos, while target stays the id at the lowest position of
// the run. For positions 2 to 4 that is del(2, 3, t) or del(4, -3, t), with t the id at 2.
OpPlan del(std::int64_t pos, std::int64_t len, ID target) { return {OpPlan::Delete, pos, len, "", target}; }
OpPlan style(std::int64_t start, std::int64_t end, std::string key) {
  return {OpPlan::Style, start, end, std::move(key)};
}

// ---- scenarios ----

TEST(RichtextDiffCalculator, ConcurrentInsertsInBothOrdersGiveOneText) {
  // Base "xz"; peer 1 types "a" and peer 2 "b" between x and z, while
  // peer 3 bolds the whole base.
  const std::vector<ChangePlan> h = {
      {9, {}, {ins(0, "xz")}},
      {1, {ID(9, 1)}, {ins(1, "a")}},
      {2, {ID(9, 1)}, {ins(1, "b")}},
      {3, {ID(9, 1)}, {style(0, 2, "bold")}},
  };
  // The base goes in first because the others depend on it; the other three are added forward and
  // then backward. Both logs must put "a" before "b" and keep both letters inside the bold range,
  // although peer 3 had not seen them.
  for (int order = 0; order < 2; ++order) {
    Doc d;
    d.add(h[0]);
    if (order) {
      d.add(h[3]);
      d.add(h[2]);
      d.add(h[1]);
    } else {
      d.add(h[1]);
      d.add(h[2]);
      d.add(h[3]);
    }
    EXPECT_EQ(render(state_at(d, d.log.dag().vv())), "[bold@3 xabz]bold@3 ") << "order " << order;
  }
}

TEST(RichtextDiffCalculator, IncrementalRoundsAndLinearMode) {
  Doc d;
  d.add({1, {}, {ins(0, "hello")}});
  d.add({1, {ID(1, 4)}, {style(1, 3, "link")}});
  // The letters take counters 0..4 and the anchors 5 and 6, so the text is seven places long and
  // "!" goes in at 7. The delete at counter 8 removes the "h".
  d.add({1, {ID(1, 6)}, {ins(7, "!"), del(0, 1, ID(1, 0))}});
  // The plain "hello", before either anchor. The step from here to the end thus brings in the
  // whole style, the "!" and the delete.
  const VersionVector mid = vv_of({{1, 5}});
  const VersionVector all = vv_of({{1, 9}});
  EXPECT_EQ(render(state_at(d, all)), "[link@1 el]link@1 lo!");
  for (DiffMode mode : {DiffMode::Linear, DiffMode::Checkout, DiffMode::ImportGreaterUpdates}) {
    RichtextState s = state_at(d, mid);
    RichtextDiffCalculator c;
    ASSERT_TRUE(apply(s, d, drive(c, d.log, d.text, mid, all, {mode})));
    EXPECT_EQ(render(s), "[link@1 el]link@1 lo!") << debug_name(mode);
    // The calculator must stay linear when asked to, and must not report itself linear in the
    // other two modes.
    EXPECT_EQ(c.is_linear(), mode == DiffMode::Linear);
  }
  // A style end whose start was in the previous round: linear mode finds it
  // in the change store, tracker mode by rebuilding.
  const VersionVector started = vv_of({{1, 6}});
  for (DiffMode mode : {DiffMode::Linear, DiffMode::Checkout}) {
    RichtextState s = state_at(d, started);
    RichtextDiffCalculator c;
    ASSERT_TRUE(apply(s, d, drive(c, d.log, d.text, started, vv_of({{1, 7}}), {mode})));
    EXPECT_EQ(render(s), "h[link@1 el]link@1 lo") << debug_name(mode);
  }
  // A long-lived calculator serves back and forth.
  RichtextDiffCalculator persistent;
  RichtextState s = state_at(d, VersionVector());
  VersionVector at;
  // Forward, back to before the style, into the middle of it, to the end and back to nothing.
  // Tracker data left from one step must not spoil the next.
  for (const VersionVector& v : {all, mid, started, all, VersionVector()}) {
    ASSERT_TRUE(apply(s, d, drive(persistent, d.log, d.text, at, v, {DiffMode::Checkout})));
    EXPECT_EQ(render(s), render(state_at(d, v))) << v.debug_string();
    // The next delta is computed from this version and applied to s, so the two have to move
    // together.
    at = v;
  }
}

// Checks that malformed ops end in a DecodeError in both tracker and linear mode. The ops go
// straight to apply_change as a RichOp and are not inserted into the log first.
TEST(RichtextDiffCalculator, CraftedOpsAreErrors) {
  Doc d;
  d.add({1, {}, {ins(0, "ab")}});
  struct Case {
    const char* what;
    Op op;
    PeerID peer;
    DiffMode mode;
  } cases[] = {
      {"insert past the end", d.b.text_insert(d.text, 0, 0x3FFFFFFF + 1u, "x"), 2, DiffMode::Checkout},
      {"delete past the end", d.b.text_delete(d.text, 0, 0x3FFFFFFE, 2, ID(1, 0)), 2, DiffMode::Checkout},
      {"delete before the start", d.b.text_delete(d.text, 0, 0, -2, ID(1, 0)), 2, DiffMode::Checkout},
      {"counter 2^31 - 1", d.b.text_insert(d.text, INT32_MAX, 0, "x"), 2, DiffMode::Checkout},
      {"reserved peer", d.b.text_insert(d.text, 0, 0, "x"), UINT64_MAX, DiffMode::Checkout},
      {"delete target with the reserved peer", d.b.text_delete(d.text, 0, 0, 1, ID(UINT64_MAX, 0)), 2,
       DiffMode::Checkout},
      {"style end without start", d.style_end(5), 2, DiffMode::Checkout},
      {"style end without start, linear", d.style_end(5), 2, DiffMode::Linear},
      {"counter 2^31 - 1, linear", d.b.text_insert(d.text, INT32_MAX, 0, "x"), 2, DiffMode::Linear},
      {"insert at the largest position, linear", d.b.text_insert(d.text, 0, UINT32_MAX, "x"), 2, DiffMode::Linear},
      {"a list insert", d.b.list_insert(d.text, 0, 0, {MavoValue::from(1)}), 2, DiffMode::Checkout},
      {"a map set, linear", d.b.map_set(d.text, 0, "k", std::nullopt), 2, DiffMode::Linear},
  };
  for (const Case& k : cases) {
    RichtextDiffCalculator c;
    // Starts a new calculator at the empty version for each case, so one failed op has no
    // influence on the next case.
    c.start_tracking(d.log, {}, k.mode);
    auto r = c.apply_change(d.log, RichOp(k.op, k.peer, 0, 0, 0, k.op.atom_len()), nullptr);
    ASSERT_FALSE(r.has_value()) << k.what;
    EXPECT_EQ(r.error().kind(), mavo_common::MavoError::Kind::DecodeError) << k.what << ": " << r.error().to_string();
  }
  // A stored length that disagrees with the bytes.
  const Op bad(0, d.text,
               mavo_internal::container::list::InnerListOp(
                   lo::InsertText{d.b.arena.alloc_str_with_slice("xyz").first, 5, 0}));
  // The op claims five characters while the stored text "xyz" has three. Both modes have to
  // notice, and with this particular message, since another DecodeError would mean the op was
  // refused for some other reason.
  for (DiffMode mode : {DiffMode::Checkout, DiffMode::Linear}) {
    RichtextDiffCalculator c;
    c.start_tracking(d.log, {}, mode);
    auto r = c.apply_change(d.log, RichOp(bad, 2, 0, 0, 0, bad.atom_len()), nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string().find("op unicode_len does not match its text") != std::string::npos, true)
        << r.error().to_string();
  }
}

// A shallow history: the root's text has lost the anchors of a dead style,
// so later ops name positions that moved; deletes find their targets by id
// and positions past the end are clamped.
TEST(RichtextDiffCalculator, ShallowHistoryClampsAndFindsTargetsById) {
  Doc d;
  d.add({1, {}, {ins(0, "hello")}});
  d.add({1, {ID(1, 4)}, {style(1, 3, "bold")}});
  // Covers the five letters and both anchors, counters 0..6, so the anchors belong to the history
  // before the root.
  const VersionVector root_vv = vv_of({{1, 7}});
  d.log.dag().set_shallow_root(Frontiers(ID(1, 6)), Frontiers(ID(1, 4)),
                               mavo_internal::version::ImVersionVector::from_vv(root_vv));
  // The bare five letters, starting at 1@0, without the anchors at counters 5 and 6. This is where
  // the state and the positions recorded by later ops part ways.
  auto root_text = RichtextStateChunk(mavo_internal::container::richtext::richtext_state::TextChunk::new_(
      base::BytesSlice::from_string("hello"), mavo_common::IdFull(1, 0, 0)));
  auto store = std::make_shared<history_cache_test::FakeStore>();
  // Gives the history cache the root's content for this container, which is needed when the text
  // is rebuilt from the empty version.
  store->put(d.text, mavo_internal::history_cache::ShallowRichtextState{{root_text}});
  {
    // The block ends the lock on the history cache before the calculator starts to work on the
    // log.
    auto g = d.log.history_cache().lock();
    dynamic_cast<mavo_internal::history_cache::OpLogHistoryCache*>(g->get())->cache().set_shallow_root_store(store);
  }
  // Peer 2 saw "h[el]lo": it appends, deletes the "e" at 2 and links it all.
  d.add({2, {ID(1, 6)}, {ins(7, "X"), del(2, 1, ID(1, 1)), style(0, 9, "link")}});
  // Against the root's "hello" peer 2's positions are off: 7 is past the end, and 2 is the first
  // "l", not the "e". The expected "hlloX" shows that the append was clamped and the delete went
  // by its target id.
  const VersionVector all = d.log.dag().vv();
  for (DiffMode mode : {DiffMode::Checkout, DiffMode::Import}) {
    // Built anew for each mode because the loader is moved into the state. The state starts from
    // the root's text, matching the diff below, which starts at the root's version.
    mavo_internal::state::richtext_state::RichtextStateLoader l;
    l.push(root_text);
    RichtextState s(d.text, d.config.text_style_config, std::move(l));
    RichtextDiffCalculator c;
    ASSERT_TRUE(apply(s, d, drive(c, d.log, d.text, root_vv, all, {mode})));
    EXPECT_EQ(render(s), "[link@2 hlloX]link@2 ") << debug_name(mode);
  }
  // From empty, the root's text comes from the shallow root.
  EXPECT_EQ(render(state_at(d, all)), "[link@2 hlloX]link@2 ");
}

// ---- random concurrent edits with styles ----

std::vector<ChangePlan> random_history(unsigned seed, int rounds) {
  // The choices below are drawn from this generator, so a failing history can be traced to the
  // seed printed with the failure.
  std::mt19937 rng(seed);
  Doc d;
  std::vector<ChangePlan> out;
  // What each peer has seen so far. It lags behind the log, and that lag is what makes the edits
  // concurrent.
  std::map<PeerID, VersionVector> known;
  // Includes characters of two and four UTF-8 bytes, so that counting bytes in place of characters
  // would show up: "déf" is three characters in four bytes.
  const char* words[] = {"a", "bc", "déf", "😀g", "hij"};
  for (int i = 0; i < rounds; ++i) {
    const PeerID p = 1 + rng() % 3;
    VersionVector& kv = known[p];
    // About one time in three the peer catches up with the whole log first.
    if (rng() % 3 == 0) kv = d.log.dag().vv();
    // The op is planned on the text as this peer sees it, so its positions and target ids fit its
    // deps and not the full log.
    const RichtextState s = state_at(d, kv);
    const std::vector<ID> ids = atom_ids(s);
    const auto n = static_cast<std::int64_t>(ids.size());
    OpPlan op;
    // An empty text leaves nothing to delete or style, so an insert is the one choice.
    const unsigned kind = n == 0 ? 0 : rng() % 4;
    if (kind <= 1) {
      op = ins(static_cast<std::int64_t>(rng() % (n + 1)), words[rng() % 5]);
    } else if (kind == 2) {
      // A run of consecutive ids, forward or backward.
      const std::int64_t k = static_cast<std::int64_t>(rng() % n);
      // A delete op has one target id and a length, so the run may grow only while the peer stays
      // the same and the counters rise by one. It stops at three atoms or at the end of the text.
      std::int64_t l = 1;
      while (l < 3 && k + l < n && ids[k + l].peer == ids[k].peer && ids[k + l].counter == ids[k].counter + l) ++l;
      op = rng() % 2 ? del(k, l, ids[k]) : del(k + l - 1, -l, ids[k]);
    } else {
      const std::int64_t a = static_cast<std::int64_t>(rng() % (n + 1));
      // Lies between a and n inclusive, so a style may also cover an empty range.
      const std::int64_t b = a + static_cast<std::int64_t>(rng() % (n - a + 1));
      op = style(a, b, rng() % 2 ? "bold" : "link");
    }
    const Counter ctr = d.log.next_id(p).counter;
    // The deps are the heads of the peer's own version, not those of the log, which would remove
    // the concurrency.
    auto f = d.log.dag().try_vv_to_frontiers(kv);
    ChangePlan c{p, f->to_vec(), {op}};
    d.add(c);
    out.push_back(c);
    // The peer has now seen its own op. Without this its next op would be planned on a text that
    // lacks it.
    kv.insert(p, d.log.dag().vv().clamped(p));
    (void)ctr;
  }
  return out;
}

TEST(RichtextDiffCalculator, RandomConcurrentEditsConvergeAndDiffsApply) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::vector<ChangePlan> h = random_history(seed, 40);
    Doc a, b;
    for (const ChangePlan& c : h) a.add(c);
    std::vector<ChangePlan> rest = h;
    while (!rest.empty()) {
      // Looks from the back for the latest change whose deps are present, adds it and starts over.
      // This departs from the recorded order as far as the deps permit, and one change is ready
      // each time because the deps of the first one left were recorded before it.
      for (std::size_t i = rest.size(); i-- > 0;) {
        bool ready = true;
        // The version holds exclusive ends, so a dep at counter 4 is present once the end is above
        // 4.
        for (ID dep : rest[i].deps) ready = ready && b.log.dag().vv().clamped(dep.peer) > dep.counter;
        if (!ready) continue;
        b.add(rest[i]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    const VersionVector all = a.log.dag().vv();
    ASSERT_EQ(b.log.dag().vv(), all);
    EXPECT_EQ(render(state_at(b, all)), render(state_at(a, all))) << "seed " << seed;
    std::vector<VersionVector> versions{VersionVector(), all};
    std::mt19937 rng(seed);
    for (int i = 0; i < 4; ++i) {
      VersionVector v;
      for (PeerID p : {1, 2, 3}) {
        if (rng() % 2 && all.clamped(p) > 0) v.insert(p, static_cast<Counter>(rng() % (all.clamped(p) + 1)));
      }
      auto f = a.log.dag().try_vv_to_frontiers(v);
      // A random vector may hold an op without the ops it depends on. Going to frontiers and back
      // gives a version that includes them.
      versions.push_back(**a.log.dag().try_frontiers_to_vv(*f));
    }
    RichtextDiffCalculator persistent;
    for (const VersionVector& x : versions) {
      for (const VersionVector& y : versions) {
        // The long-lived calculator gives the very delta a fresh one does.
        std::string kept;
        // Way 0 uses the long-lived calculator and has to run first, since way 1 compares its
        // delta with the one kept. Way 2 leaves the choice of mode to drive.
        for (int way = 0; way < 3; ++way) {
          const auto cmp = x.partial_cmp(y);
          // Way 2 is tried only when y contains x. Steps back and steps between concurrent
          // versions are left to the two checkout ways.
          if (way == 2 && cmp != std::partial_ordering::less && cmp != std::partial_ordering::equivalent) continue;
          RichtextState s = state_at(a, x);
          RichtextDiffCalculator fresh;
          auto r = way == 0   ? drive(persistent, a.log, a.text, x, y, {DiffMode::Checkout})
                   : way == 1 ? drive(fresh, a.log, a.text, x, y, {DiffMode::Checkout})
                              : drive(fresh, a.log, a.text, x, y);
          // The text of the delta has to be taken here, because the result is moved into apply
          // further down.
          if (r && way == 0) kept = r->first.debug_string();
          if (r && way == 1) {
            EXPECT_EQ(r->first.debug_string(), kept) << x.debug_string() << " -> " << y.debug_string();
          }
          ASSERT_TRUE(apply(s, a, std::move(r)));
          EXPECT_EQ(render(s), render(state_at(a, y)))
              << "seed " << seed << " " << x.debug_string() << " -> " << y.debug_string() << " way " << way;
        }
      }
    }
  }
}

}  // namespace
