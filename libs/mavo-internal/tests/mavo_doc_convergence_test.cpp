// Peers edit every container kind concurrently, undo and redo their own
// steps, and exchange update and snapshot blobs in random order with
// duplicates, partitions and healing; at the end every peer, and a fresh
// document loaded from each peer's snapshot, shows the same value and
// version.
//
// One master seed derives every run's seed. Environment:
//   MAVO_CONVERGENCE_SEED=<n>     replay that one run
//   MAVO_CONVERGENCE_SEEDS=<k>    number of runs (CI runs a few)
//   MAVO_CONVERGENCE_SECONDS=<s>  run for that long instead
//   MAVO_CONVERGENCE_MASTER=<m>   the master seed (random in timed runs)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "doc_fixture.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/undo/undo_manager.h"

namespace {

using namespace doc_fixture;
using mavo_common::TreeID;
using mavo_common::ID;
using mavo_internal::handler::Handler;
using mavo_internal::handler::MovableListHandler;
using mavo_internal::handler::TextHandler;
using mavo_internal::handler::TreeHandler;
using mavo_internal::handler::TreeParentId;
using mavo_internal::undo::UndoManager;
using PosType = mavo_internal::cursor::PosType;
namespace movable_list = mavo_internal::handler::movable_list;


#if !defined(__EMSCRIPTEN__)
std::size_t text_len(const MavoDoc& doc) {
  const ContainerIdx idx = root(doc, "t", ContainerType::Text);
  auto g = doc.inner()->state->lock();
  auto& st = dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**g).doc_state();
  auto n = st.store.text_unicode_len(idx);
  return n && *n ? **n : 0;
}

TEST(MavoDocConvergence, ImportOnOneThreadWhileAnotherEdits) {
  MavoDoc source = started(1);
  std::vector<Bytes> blobs;
  for (int i = 0; i < 40; ++i) {
    const VersionVector before = source.oplog_vv();
    set(source, "s", MavoValue::from(i));
    type(source, 0, "x");
    source.commit_then_renew();
    blobs.push_back(updates(source, before));
  }
  MavoDoc doc = started(2);
  std::thread importer([&] {
    for (const Bytes& b : blobs) ASSERT_TRUE(doc.import(b));
  });
  for (int i = 0; i < 40; ++i) {
    set(doc, "mine", MavoValue::from(i));
    doc.commit_then_renew();
  }
  importer.join();
  ASSERT_TRUE(source.import(updates(doc, source.oplog_vv())));
  EXPECT_EQ(value(doc), value(source));
  EXPECT_EQ(text_len(doc), 40u);
}
#endif

// ---- the fuzzer ----

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::optional<std::uint64_t> env_u64(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::strtoull(v, nullptr, 0);
}

// MAVO_CONVERGENCE_TRACE=1 prints every step of a replayed run.
bool tracing() {
  static const bool on = std::getenv("MAVO_CONVERGENCE_TRACE") != nullptr;
  return on;
}
#define TRACE(what)                                   \
  do {                                                \
    if (tracing()) std::cout << what << std::endl;    \
  } while (0)

struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t seed) : g(seed) {}
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(g() % n); }
  bool chance(int percent) { return static_cast<int>(g() % 100) < percent; }
};

#define MUST(expr)                                                             \
  do {                                                                         \
    auto must_ = (expr);                                                       \
    ASSERT_TRUE(must_) << #expr << ": " << must_.error().to_string();          \
  } while (0)

// Maps with their keys sorted: the order a map keeps its entries in
// depends on how it was built, and values equal as maps may print apart.
std::string canonical(const MavoValue& v) {
  if (const auto* m = v.as_map()) {
    std::map<std::string, std::string> sorted;
    for (const auto& [k, x] : **m) sorted.emplace(std::string(k), canonical(x));
    std::string s = "{";
    for (const auto& [k, x] : sorted) s += k + ": " + x + ", ";
    return s + "}";
  }
  if (const auto* l = v.as_list()) {
    std::string s = "[";
    for (const MavoValue& x : **l) s += canonical(x) + ", ";
    return s + "]";
  }
  return v.debug_string();
}

std::string shown(const mavo_internal::handler::Result<MavoValue>& r) {
  return r ? canonical(*r) : "error: " + r.error().to_string();
}

struct Peer {
  mutable MavoDoc doc;
  std::optional<UndoManager> undo;
  std::size_t group = 0;
  std::vector<Bytes> outbox;
  // What an undo right after the last local commit must show, and a redo
  // after that undo.
  enum class Stage { None, Committed, Undone } stage = Stage::None;
  std::string before, after;
  // A batch import that re-attaches delivers checkout events, after which
  // the undo manager starts over: the next commit only resynchronises it.
  std::shared_ptr<bool> checked_out = std::make_shared<bool>(false);
  Subscription watch;

  explicit Peer(mavo_common::PeerID id) : doc(started(id)) {
    watch = doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
        [flag = checked_out](const event::DiffEvent& e) {
          if (e.doc_diff && e.doc_diff->trigger == event::EventTrigger::Checkout) *flag = true;
        }));
    undo.emplace(UndoManager::new_(doc));
    // A steady clock: with interval 0 every checkpoint is its own step.
    undo->set_clock([] { return std::int64_t{1'000'000}; });
  }
  TextHandler text() const { return *doc.try_get_text("t"); }
  mavo_internal::handler::MapHandler map() const { return *doc.try_get_map("m"); }
  mavo_internal::handler::ListHandler list() const { return *doc.try_get_list("l"); }
  MovableListHandler mlist() const { return *doc.try_get_movable_list("ml"); }
  TreeHandler tree() const { return *doc.try_get_tree("tr"); }
  mavo_internal::handler::CounterHandler counter() const { return *doc.try_get_counter("c"); }
};

// A node as undo knows it: a node that undo had to re-create under a new id
// (undoing a delete does) stands for the node it replaced.
using Canon = std::function<TreeID(TreeID)>;

Canon canon_of(const Peer& p) {
  auto rev = std::make_shared<base::HashMap<ContainerID, ContainerID>>();
  for (const auto& [old_id, new_id] : *p.undo->recreated_containers()->lock()) rev->insert_or_assign(new_id, old_id);
  return [rev](TreeID id) {
    ContainerID meta = ContainerID::new_normal(ID(id.peer, id.counter), ContainerType::Map);
    for (std::size_t hops = 0; hops < rev->size(); ++hops) {
      auto it = rev->find(meta);
      if (it == rev->end()) break;
      meta = it->second;
    }
    return TreeID(meta.id());
  };
}

// The tree as parents, sibling order and metadata, without fractional
// indexes: an undo puts a node back at its old place among its siblings,
// under a new key where the old one no longer orders it there (siblings
// with equal keys are ordered by the ops that placed them).
std::string tree_shape(const TreeHandler& tree, const Canon& canon, TreeParentId parent, int depth = 0) {
  auto kids = tree.children(parent);
  if (!kids || !*kids || (*kids)->empty()) return "";  // no child list and an empty one alike
  std::string s = "[";
  for (const TreeID& id : **kids) {
    auto meta = tree.get_meta(id);
    s += canon(id).to_string() + (meta ? shown(meta->get_deep_value()) : "?");
    if (depth < 64) s += tree_shape(tree, canon, TreeParentId::Node(id), depth + 1);
    s += ",";
  }
  return s + "]";
}

// What undo must restore: every root's deep value, the text with styles,
// the tree's shape.
std::string view(const Peer& p, const Canon& canon) {
  return shown(p.text().get_richtext_value()) + " | " + shown(p.map().get_deep_value()) + " | " +
         shown(p.list().get_deep_value()) + " | " + shown(p.mlist().get_deep_value()) + " | " +
         tree_shape(p.tree(), canon, TreeParentId::Root()) + " | " + shown(p.counter().get_deep_value());
}
std::string view(const Peer& p) { return view(p, canon_of(p)); }

// What peers must agree on: the view and the tree with its positions.
std::string full_value(const Peer& p) {
  return view(p, [](TreeID id) { return id; }) + " | " + shown(p.tree().get_deep_value());
}

// The parts (" | " apart) where two views differ, for failure messages.
std::string difference(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
      const std::size_t next = s.find(" | ", at);
      out.push_back(s.substr(at, next == std::string::npos ? next : next - at));
      if (next == std::string::npos) return out;
      at = next + 3;
    }
  };
  const auto pa = split(a), pb = split(b);
  std::string out;
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::string x = i < pa.size() ? pa[i] : "", y = i < pb.size() ? pb[i] : "";
    if (x != y) out += "\n  part " + std::to_string(i) + ":\n    " + x + "\n    " + y;
  }
  return out;
}

#define ASSERT_SAME(a, b, what)                                  \
  do {                                                           \
    const std::string same_a_ = (a), same_b_ = (b);              \
    ASSERT_TRUE(same_a_ == same_b_) << what << difference(same_a_, same_b_); \
  } while (0)

MavoValue small_value(Rng& r) {
  switch (r.below(4)) {
    case 0: return MavoValue::from(static_cast<int>(r.below(100)));
    case 1: return MavoValue::from(std::string(1 + r.below(3), static_cast<char>('a' + r.below(6))));
    case 2: return MavoValue::from(r.chance(50));
    default: return MavoValue();
  }
}

const char* kTexts[] = {"a", "bc", "xyz", "\xc3\xa9", "\xf0\x9f\x98\x80", "k\xc3\xa9y"};
const char* kStyles[] = {"bold", "italic", "link", "comment"};
const char* kKeys[] = {"a", "b", "c", "d"};

std::vector<TreeID> alive_nodes(const TreeHandler& tree) {
  std::vector<TreeID> out;
  std::vector<TreeParentId> todo{TreeParentId::Root()};
  while (!todo.empty()) {
    const TreeParentId p = todo.back();
    todo.pop_back();
    auto kids = tree.children(p);
    if (!kids || !*kids) continue;
    for (const TreeID& id : **kids) {
      out.push_back(id);
      todo.push_back(TreeParentId::Node(id));
    }
  }
  return out;
}

void edit_text(Peer& p, Rng& r) {
  const TextHandler t = p.text();
  const std::size_t len = t.len_unicode();
  const std::size_t what = len == 0 ? 0 : r.below(4);
  if (what == 0) {
    MUST(t.insert(r.below(len + 1), kTexts[r.below(std::size(kTexts))], PosType::Unicode));
  } else if (what == 1) {
    const std::size_t at = r.below(len);
    MUST(t.delete_(at, 1 + r.below(std::min<std::size_t>(3, len - at)), PosType::Unicode));
  } else {
    const std::size_t a = r.below(len);
    const std::size_t b = a + 1 + r.below(len - a);
    // A null value removes the style.
    const MavoValue v = what == 2 ? MavoValue::from(r.chance(70) ? true : false) : MavoValue();
    MUST(t.mark(a, b, kStyles[r.below(std::size(kStyles))], v, PosType::Unicode));
  }
}

void edit_map(Peer& p, Rng& r) {
  const auto m = p.map();
  const char* key = kKeys[r.below(std::size(kKeys))];
  switch (r.below(4)) {
    case 0:
      TRACE("  map delete " << key);
      MUST(m.delete_(key));
      break;
    case 1: {
      // A child container, or an edit of the one already there.
      auto cur = m.get_("sub");
      ASSERT_TRUE(cur);
      const Handler* h = *cur && (*cur)->is_handler() ? (*cur)->as_handler() : nullptr;
      if (h && h->as_text() && r.chance(80)) {
        TRACE("  map sub text insert");
        const TextHandler& t = *h->as_text();
        MUST(t.insert(r.below(t.len_unicode() + 1), kTexts[r.below(std::size(kTexts))], PosType::Unicode));
      } else if (h && h->as_counter() && r.chance(80)) {
        TRACE("  map sub counter increment");
        MUST(h->as_counter()->increment(static_cast<double>(r.below(5)) + 1));
      } else {
        const ContainerType kinds[] = {ContainerType::Text, ContainerType::Counter, ContainerType::Map};
        const ContainerType kind = kinds[r.below(3)];
        TRACE("  map sub new " << kind.to_string());
        auto child = Handler::new_unattached(kind);
        ASSERT_TRUE(child);
        MUST(m.insert_container("sub", *child));
      }
      break;
    }
    default: {
      const MavoValue v = small_value(r);
      TRACE("  map set " << key << " " << v.debug_string());
      MUST(m.insert(key, v));
    }
  }
}

void edit_list(Peer& p, Rng& r) {
  const auto l = p.list();
  auto n = l.len();
  ASSERT_TRUE(n);
  if (*n > 0 && r.chance(35)) {
    const std::size_t at = r.below(*n);
    MUST(l.delete_(at, 1 + r.below(std::min<std::size_t>(2, *n - at))));
  } else {
    MUST(l.insert(r.below(*n + 1), small_value(r)));
  }
}

void edit_movable_list(Peer& p, Rng& r) {
  const MovableListHandler l = p.mlist();
  auto n = movable_list::len(l);
  ASSERT_TRUE(n);
  const std::size_t what = *n == 0 ? 0 : r.below(4);
  if (what == 0) {
    const std::size_t at = r.below(*n + 1);
    const MavoValue v = small_value(r);
    TRACE("  movable list insert at " << at << " " << v.debug_string());
    MUST(l.storage().attached()->with_txn(
        [&](mavo_internal::txn::Transaction& t) { return movable_list::insert_with_txn(l, t, at, v); }));
  } else if (what == 1) {
    const std::size_t at = r.below(*n);
    TRACE("  movable list delete at " << at);
    MUST(movable_list::delete_(l, at, 1));
  } else if (what == 2) {
    // In the order g++ evaluated the two arguments of one call before, so
    // that the seeds found then still replay.
    const std::size_t to = r.below(*n);
    const std::size_t from = r.below(*n);
    TRACE("  movable list move " << from << " to " << to);
    MUST(movable_list::mov(l, from, to));
  } else {
    const std::size_t at = r.below(*n);
    const MavoValue v = small_value(r);
    TRACE("  movable list set " << at << " " << v.debug_string());
    MUST(l.storage().attached()->with_txn(
        [&](mavo_internal::txn::Transaction& t) { return movable_list::set_with_txn(l, t, at, v); }));
  }
}

void edit_tree(Peer& p, Rng& r) {
  const TreeHandler t = p.tree();
  const std::vector<TreeID> nodes = alive_nodes(t);
  const std::size_t what = nodes.empty() ? 0 : r.below(5);
  if (what == 0) {
    const TreeParentId parent =
        !nodes.empty() && r.chance(60) ? TreeParentId::Node(nodes[r.below(nodes.size())]) : TreeParentId::Root();
    auto kids = t.children_num(parent);
    const std::size_t at = r.below((kids && *kids ? **kids : 0) + 1);
    TRACE("  tree create under " << parent.debug_string() << " at " << at);
    MUST(t.create_at(parent, at));
  } else if (what == 1 || what == 2) {
    const TreeID target = nodes[r.below(nodes.size())];
    // A move into the target's own subtree is refused; pick until one fits.
    for (int tries = 0; tries < 4; ++tries) {
      TreeParentId parent = TreeParentId::Root();
      if (r.chance(60)) parent = TreeParentId::Node(nodes[r.below(nodes.size())]);
      bool cycle = false;
      for (std::optional<TreeID> up = parent.tree_id(); up && !cycle;) {
        if (*up == target) cycle = true;
        auto pp = t.get_node_parent(*up);
        up = pp && *pp ? (*pp)->tree_id() : std::nullopt;
      }
      if (cycle) continue;
      auto kids = t.children_num(parent);
      std::size_t n = kids && *kids ? **kids : 0;
      auto cur = t.get_node_parent(target);
      if (cur && *cur && **cur == parent && n > 0) --n;  // moving within its own parent
      const std::size_t at = r.below(n + 1);
      TRACE("  tree move " << target.to_string() << " under " << parent.debug_string() << " at " << at);
      MUST(t.move_to(target, parent, at));
      break;
    }
  } else if (what == 3) {
    const TreeID target = nodes[r.below(nodes.size())];
    TRACE("  tree delete " << target.to_string());
    MUST(t.delete_(target));
  } else {
    auto meta = t.get_meta(nodes[r.below(nodes.size())]);
    ASSERT_TRUE(meta);
    MUST(meta->insert(kKeys[r.below(std::size(kKeys))], small_value(r)));
  }
}

void random_edit(Peer& p, Rng& r) {
  const std::size_t which = r.below(6);
  static const char* const kinds[] = {"text", "map", "list", "movable list", "tree", "counter"};
  if (which != 1 && which != 3 && which != 4) TRACE("  " << kinds[which]);
  switch (which) {
    case 0: edit_text(p, r); break;
    case 1: edit_map(p, r); break;
    case 2: edit_list(p, r); break;
    case 3: edit_movable_list(p, r); break;
    case 4: edit_tree(p, r); break;
    default: {
      // Not 0: its inverse is no op, so the undo check would find nothing.
      const double by = static_cast<double>(1 + r.below(3));
      MUST(p.counter().increment(r.chance(50) ? by : -by));
    }
  }
}

struct RunStats {
  std::size_t peers = 0, rounds = 0, imports = 0, undos = 0, redos = 0;
};

void import_into(Peer& to, const Bytes& blob, const char* what) {
  TRACE("peer " << to.doc.peer_id() << " imports " << what);
  auto st = to.doc.import(blob);
  ASSERT_TRUE(st) << what << ": " << st.error().to_string();
  to.stage = Peer::Stage::None;
}

// One peer's turn: edits and a commit, or an undo or redo step; then a
// blob of what it did goes into its outbox.
void local_turn(Peer& p, Rng& r, RunStats& stats) {
  const VersionVector before_vv = p.doc.oplog_vv();
  const std::size_t kind = r.below(10);
  TRACE("peer " << p.doc.peer_id() << (kind < 6 ? " edits" : kind < 8 ? " undoes" : " redoes") << " (steps "
                 << p.undo->undo_count() << "/" << p.undo->redo_count() << ")");
  if (kind < 6) {
    const std::string before = view(p);
    const int edits = 1 + static_cast<int>(r.below(4));
    for (int k = 0; k < edits; ++k) {
      random_edit(p, r);
      if (::testing::Test::HasFatalFailure()) return;
    }
    p.doc.commit_then_renew();
    const bool committed = p.doc.oplog_vv() != before_vv;
    if (*p.checked_out) {
      // Edits that made no op (a move to where the element is) commit
      // nothing, and the manager has not resynchronised yet.
      if (committed) *p.checked_out = false;
      p.stage = Peer::Stage::None;
    } else if (committed) {
      p.stage = Peer::Stage::Committed;
      p.before = before;
      p.after = view(p);
      TRACE("  before: " << p.before << "\n  after: " << p.after);
    }
  } else if (kind < 8) {
    auto done = p.undo->undo();
    ASSERT_TRUE(done) << "undo: " << done.error().to_string();
    ++stats.undos;
    if (p.stage == Peer::Stage::Committed) {
      // A commit that left the value as it was (deleting a key that is not
      // there) may have no inverse: the undo then does nothing, and the step
      // is gone.
      ASSERT_TRUE(*done || p.before == p.after) << "an undo right after a commit found nothing to undo";
      ASSERT_SAME(view(p), p.before, "an undo right after a commit");
      p.stage = *done ? Peer::Stage::Undone : Peer::Stage::None;
    } else {
      p.stage = Peer::Stage::None;
    }
  } else {
    auto done = p.undo->redo();
    ASSERT_TRUE(done) << "redo: " << done.error().to_string();
    ++stats.redos;
    if (p.stage == Peer::Stage::Undone) {
      ASSERT_TRUE(*done || p.before == p.after) << "a redo right after an undo found nothing to redo";
      ASSERT_SAME(view(p), p.after, "a redo right after an undo");
      p.stage = *done ? Peer::Stage::Committed : Peer::Stage::None;
    } else {
      p.stage = Peer::Stage::None;
    }
  }
  if (p.doc.oplog_vv() == before_vv && !r.chance(10)) return;
  // The new changes, everything since a while ago, a range, or a snapshot.
  const std::size_t blob = r.below(10);
  if (blob < 5) {
    p.outbox.push_back(updates(p.doc, before_vv));
  } else if (blob < 7) {
    p.outbox.push_back(updates(p.doc));
  } else if (blob < 8) {
    const std::vector<mavo_common::IdSpan> spans = p.doc.oplog_vv().sub_iter(before_vv);
    auto e = p.doc.export_(ExportMode::updates_in_range(spans));
    ASSERT_TRUE(e) << e.error().to_string();
    p.outbox.push_back(std::move(*e));
  } else {
    p.outbox.push_back(snapshot(p.doc));
  }
}

// A blob from a peer of the same group, often an old one again.
void deliver(std::vector<std::unique_ptr<Peer>>& peers, Rng& r, RunStats& stats) {
  Peer& to = *peers[r.below(peers.size())];
  std::vector<Peer*> senders;
  for (auto& p : peers) {
    if (p.get() != &to && p->group == to.group && !p->outbox.empty()) senders.push_back(p.get());
  }
  if (senders.empty()) return;
  Peer& from = *senders[r.below(senders.size())];
  const std::size_t how = r.below(10);
  if (how < 6) {
    const std::size_t n = from.outbox.size();
    // Recent blobs more often than old ones.
    const std::size_t i = r.chance(60) ? n - 1 - r.below(std::min<std::size_t>(n, 3)) : r.below(n);
    import_into(to, from.outbox[i], "one blob");
  } else if (how < 8) {
    std::vector<Bytes> batch;
    for (std::size_t k = 0, n = 2 + r.below(3); k < n; ++k) batch.push_back(from.outbox[r.below(from.outbox.size())]);
    TRACE("peer " << to.doc.peer_id() << " imports a batch of " << batch.size());
    auto st = to.doc.import_batch(batch);
    ASSERT_TRUE(st) << "batch: " << st.error().to_string();
    to.stage = Peer::Stage::None;
  } else if (how < 9) {
    import_into(to, updates(from.doc, to.doc.oplog_vv()), "pull");
  } else {
    import_into(to, snapshot(from.doc), "snapshot");
  }
  ++stats.imports;
}

void run_once(std::uint64_t seed, RunStats& stats) {
  // Paths of replaced children are reported at warn level; not wanted here.
  base::log::Capture quiet;
  Rng r(seed);
  const std::size_t n = 3 + r.below(6);
  stats.peers = n;
  std::vector<std::unique_ptr<Peer>> peers;
  for (std::size_t i = 0; i < n; ++i) peers.push_back(std::make_unique<Peer>(100 + i));
  const std::size_t rounds = 20 + r.below(40);
  for (std::size_t round = 0; round < rounds; ++round) {
    stats.rounds = round + 1;
    // Partitions come and go.
    if (r.chance(10)) {
      const std::size_t groups = 1 + r.below(3);
      for (auto& p : peers) p->group = r.below(groups);
    }
    local_turn(*peers[r.below(n)], r, stats);
    if (::testing::Test::HasFatalFailure()) return;
    for (std::size_t k = 0, m = r.below(4); k < m; ++k) {
      deliver(peers, r, stats);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Heal: everyone pulls from everyone, in a random order.
  for (auto& p : peers) p->group = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < n * n; ++k) {
      Peer& from = *peers[k / n];
      Peer& to = *peers[k % n];
      if (&from == &to) continue;
      if (r.chance(20)) {
        import_into(to, snapshot(from.doc), "healing snapshot");
      } else {
        import_into(to, updates(from.doc, r.chance(50) ? to.doc.oplog_vv() : VersionVector{}), "healing");
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  const std::string want = full_value(*peers[0]);
  const VersionVector want_vv = peers[0]->doc.oplog_vv();
  for (std::size_t i = 1; i < n; ++i) {
    ASSERT_SAME(full_value(*peers[i]), want, "peer " << i);
    ASSERT_EQ(peers[i]->doc.oplog_vv(), want_vv) << "peer " << i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Peer fresh(99);
    auto st = fresh.doc.import(snapshot(peers[i]->doc));
    ASSERT_TRUE(st) << st.error().to_string();
    ASSERT_SAME(full_value(fresh), want, "loaded from peer " << i << "'s snapshot");
    ASSERT_EQ(fresh.doc.oplog_vv(), want_vv);
  }
}

std::string replay_line(std::uint64_t seed) {
  std::ostringstream s;
  const auto& argv = ::testing::internal::GetArgvs();
  s << "MAVO_CONVERGENCE_SEED=" << seed << " " << (argv.empty() ? "mavo-internal-tests" : argv[0])
    << " --gtest_filter=MavoDocConvergence.EveryKindWithUndoAndExchanges";
  return s.str();
}

// Runs the seed; false (with the seed and its replay printed) on a failure.
bool run_seed(std::uint64_t seed, RunStats& stats) {
  try {
    run_once(seed, stats);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "stopped: " << e.what();
  }
  if (!::testing::Test::HasFailure()) return true;
  std::cout << "convergence seed " << seed << " failed (" << stats.peers << " peers, round " << stats.rounds
            << ")\n  replay: " << replay_line(seed) << std::endl;
  return false;
}

// Runs that once failed, replayed on every run of the tests.
TEST(MavoDocConvergence, SeedsThatOnceFailed) {
  const std::uint64_t seeds[] = {
      // An undone delete or move among siblings with equal keys.
      5494590071918549179ull, 16020837727406857876ull, 3941509647948578376ull, 757386724359447117ull,
      2425052846563425399ull,
      // An undo moving two nodes back among siblings that all share a key.
      1468296075644648041ull,
      // A list element brought back by a concurrent move after an undo had
      // re-created it, then the neighbour of an undone move.
      12042591519953976519ull, 1855512377979210563ull,
  };
  for (const std::uint64_t seed : seeds) {
    RunStats stats;
    if (!run_seed(seed, stats)) return;
  }
}

TEST(MavoDocConvergence, EveryKindWithUndoAndExchanges) {
  if (auto one = env_u64("MAVO_CONVERGENCE_SEED")) {
    RunStats stats;
    run_seed(*one, stats);
    return;
  }
  const auto seconds = env_u64("MAVO_CONVERGENCE_SECONDS");
  const std::uint64_t master =
      env_u64("MAVO_CONVERGENCE_MASTER").value_or(seconds ? std::random_device{}() : 20261219u);
  const std::uint64_t runs = env_u64("MAVO_CONVERGENCE_SEEDS").value_or(seconds ? ~0ull : 6);
  std::cout << "convergence master seed " << master << std::endl;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(seconds.value_or(0));
  std::uint64_t done = 0;
  std::size_t most_peers = 0, undos = 0, imports = 0;
  for (std::uint64_t i = 0; i < runs; ++i) {
    if (seconds && std::chrono::steady_clock::now() >= until) break;
    RunStats stats;
    if (!run_seed(splitmix(splitmix(master) + i), stats)) return;
    ++done;
    most_peers = std::max(most_peers, stats.peers);
    undos += stats.undos + stats.redos;
    imports += stats.imports;
  }
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::cout << "convergence: " << done << " runs in " << took.count() << " s, up to " << most_peers << " peers, "
            << undos << " undo and redo steps, " << imports << " imports" << std::endl;
}

}  // namespace
