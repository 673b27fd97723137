// Undo against concurrent edits, at random: a local peer and two remote
// peers share a text, a list, a movable list, a map and a tree. The local
// peer commits steps between imports of remote updates; the remote peers
// never see its changes. Undoing every step must leave exactly what the
// remote peers made, and redoing them must pass back through the same values.
//
// MAVO_UNDO_SEEDS runs other seeds: "40" for seeds 1 to 40, or a list such
// as "7,19,100-120".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "doc_fixture.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/movable_list_ops.h"
#include "mavo_internal/state/tree_state.h"
#include "mavo_internal/undo/undo_manager.h"

namespace {

using namespace doc_fixture;
using mavo_common::PeerID;
using mavo_common::TreeID;
using mavo_fractional_index::FractionalIndex;
using mavo_internal::handler::ListHandler;
using mavo_internal::handler::MapHandler;
using mavo_internal::handler::MovableListHandler;
using mavo_internal::handler::TextHandler;
using mavo_internal::handler::TreeHandler;
using mavo_internal::state::TreeParentId;
using mavo_internal::state::tree_state::TreeNodeWithChildren;
using mavo_internal::undo::UndoManager;
using mavo_common::value::MavoListValue;
using mavo_common::value::MavoMapValue;
namespace ml = mavo_internal::handler::movable_list;
namespace txn = mavo_internal::txn;

constexpr PeerID kLocal = 1;

// The same draws on every platform: no standard distributions.
struct Rng {
  std::mt19937_64 g;
  explicit Rng(std::uint64_t seed) : g(seed) {}
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(g() % n); }
  bool chance(unsigned percent) { return g() % 100 < percent; }
};

template <class T>
T ok(mavo_internal::handler::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}
void ok(mavo_internal::handler::Result<void> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
}

std::string str(const MavoValue& v) { return std::string(**v.as_string()); }

// One peer's document and what it edits. The local peer writes upper-case
// text and values starting with "L", the remote peers lower case and "R":
// that is how the local peer finds what it created.
struct Peer {
  MavoDoc doc;
  bool local;
  int made = 0;

  explicit Peer(PeerID id) : doc(started(id)), local(id == kLocal) {}

  TextHandler text() { return *doc.try_get_text("t"); }
  ListHandler list() { return *doc.try_get_list("l"); }
  MovableListHandler mlist() { return *doc.try_get_movable_list("ml"); }
  MapHandler map() { return *doc.try_get_map("m"); }
  TreeHandler tree() { return *doc.try_get_tree("tree"); }

  std::string fresh_value() { return (local ? "L" : "R") + std::to_string(doc.peer_id()) + "." + std::to_string(made++); }
  bool mine(const std::string& v) const { return !v.empty() && v[0] == (local ? 'L' : 'R'); }
  bool mine(char c) const { return local ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z'); }
  bool mine(TreeID id) const { return !local || id.peer == kLocal; }

  std::vector<std::string> values(const MavoValue& list) {
    std::vector<std::string> out;
    for (const MavoValue& v : **list.as_list()) out.push_back(str(v));
    return out;
  }
  // Positions whose value this peer may delete, move or set.
  template <class V>
  std::vector<std::size_t> own(const V& items) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (mine(items[i])) out.push_back(i);
    }
    return out;
  }
  std::vector<TreeID> alive_nodes() {
    std::vector<TreeID> out;
    std::vector<TreeNodeWithChildren> work = ok(tree().get_all_hierarchy_nodes_under(TreeParentId::Root()));
    while (!work.empty()) {
      TreeNodeWithChildren n = std::move(work.back());
      work.pop_back();
      out.push_back(n.id);
      for (auto& c : n.children) work.push_back(std::move(c));
    }
    return out;
  }

  void edit_text(Rng& rng) {
    TextHandler t = text();
    const std::string s = str(ok(t.get_value()));
    std::vector<std::size_t> own_chars = own(s);
    if (own_chars.empty() || rng.chance(60)) {
      std::string ins(1 + rng.below(3), local ? 'A' : 'a');
      for (char& c : ins) c = static_cast<char>(c + rng.below(26));
      ok(t.insert_unicode(rng.below(s.size() + 1), ins));
      return;
    }
    // A run of this peer's characters, from one of them on.
    std::size_t at = own_chars[rng.below(own_chars.size())];
    std::size_t len = 1;
    while (at + len < s.size() && mine(s[at + len]) && rng.chance(50)) ++len;
    ok(t.delete_(at, len, mavo_internal::cursor::PosType::Unicode));
  }

  void edit_list(Rng& rng) {
    ListHandler l = list();
    const std::vector<std::string> items = values(ok(l.get_value()));
    std::vector<std::size_t> mine_at = own(items);
    if (mine_at.empty() || rng.chance(60)) {
      ok(l.insert(rng.below(items.size() + 1), MavoValue::from(fresh_value())));
    } else {
      ok(l.delete_(mine_at[rng.below(mine_at.size())], 1));
    }
  }

  void edit_mlist(Rng& rng) {
    MovableListHandler l = mlist();
    const std::vector<std::string> items = values(ok(l.get_value()));
    std::vector<std::size_t> mine_at = own(items);
    const std::size_t kind = mine_at.empty() ? 0 : rng.below(4);
    const std::size_t at = mine_at.empty() ? 0 : mine_at[rng.below(mine_at.size())];
    const MavoValue v = MavoValue::from(fresh_value());
    ok(l.storage().with_txn([&](txn::Transaction& t) -> mavo_internal::handler::Result<void> {
      switch (kind) {
        case 0:
          return ml::insert_with_txn(l, t, rng.below(items.size() + 1), v);
        case 1:
          return ml::delete_with_txn(l, t, at, 1);
        case 2:
          return ml::move_with_txn(l, t, at, rng.below(items.size()));
        default:
          return ml::set_with_txn(l, t, at, v);
      }
    }));
  }

  void edit_map(Rng& rng) {
    MapHandler m = map();
    const std::string key = std::string(local ? "L" : "R") + std::to_string(rng.below(5));
    const MavoValue now = ok(m.get_value());
    if ((**now.as_map()).contains(key) && rng.chance(30)) {
      ok(m.delete_(key));
    } else {
      ok(m.insert(key, MavoValue::from(static_cast<std::int64_t>(rng.below(1000)))));
    }
  }

  void edit_tree(Rng& rng) {
    TreeHandler t = tree();
    const std::vector<TreeID> nodes = alive_nodes();
    std::vector<TreeID> own_nodes;
    for (TreeID id : nodes) {
      if (mine(id)) own_nodes.push_back(id);
    }
    auto any_parent = [&] {
      const std::size_t i = rng.below(nodes.size() + 1);
      return i == nodes.size() ? TreeParentId::Root() : TreeParentId::Node(nodes[i]);
    };
    auto index_under = [&](TreeParentId p) { return rng.below(ok(t.children_num(p)).value_or(0) + 1); };
    // Between two siblings with equal keys (concurrent creates) a new place
    // moves the later siblings too, and the local peer would move remote
    // nodes: a remote move or delete of one that arrives after the undo then
    // loses to the undo's newer move, and no undo could give the remote
    // peers' value. The local peer goes to the front instead.
    auto outside_equal_keys = [&](TreeParentId p, std::size_t index, std::optional<TreeID> moving) {
      if (!local) return index;
      std::vector<TreeID> kids = ok(t.children(p)).value_or(std::vector<TreeID>{});
      if (moving) std::erase(kids, *moving);
      if (index == 0 || index >= kids.size()) return index;
      const auto key = [&](TreeID id) { return ok(t.get_position_by_tree_id(id)).value_or(FractionalIndex()).as_bytes(); };
      return key(kids[index - 1]) == key(kids[index]) ? std::size_t{0} : index;
    };
    const std::size_t kind = own_nodes.empty() ? 0 : rng.below(4);
    if (kind == 0) {
      const TreeParentId p = any_parent();
      ok(t.create_at(p, outside_equal_keys(p, index_under(p), std::nullopt)));
      return;
    }
    const TreeID target = own_nodes[rng.below(own_nodes.size())];
    if (kind == 1) {
      ok(t.delete_(target));
    } else if (kind == 2) {
      const TreeParentId p = any_parent();
      // A move under its own subtree is refused and records nothing.
      if (p == TreeParentId::Node(target) || ok(t.is_parent(target, p))) return;
      std::size_t n = ok(t.children_num(p)).value_or(0);
      std::optional<TreeParentId> old = ok(t.get_node_parent(target));
      if (old && *old == p) n = n == 0 ? 0 : n - 1;
      auto r = t.move_to(target, p, outside_equal_keys(p, rng.below(n + 1), target));
      if (!r && r.error().kind() != MavoError::Kind::TreeError) ok(std::move(r));
    } else {
      ok(ok(t.get_meta(target)).insert("v", MavoValue::from(fresh_value())));
    }
  }

  void random_edits(Rng& rng) {
    const std::size_t n = 1 + rng.below(3);
    for (std::size_t i = 0; i < n; ++i) {
      switch (rng.below(5)) {
        case 0: edit_text(rng); break;
        case 1: edit_list(rng); break;
        case 2: edit_mlist(rng); break;
        case 3: edit_map(rng); break;
        default: edit_tree(rng); break;
      }
    }
    doc.commit_then_renew();
  }
};

void pull(MavoDoc& into, MavoDoc& from) {
  auto r = into.import(updates(from, into.oplog_vv()));
  if (!r) throw std::runtime_error("import: " + r.error().to_string());
}

// Tree nodes by parent and order, with their metadata: not by id (undo
// brings deleted nodes back under new ids) nor by fractional index. The key
// is kept aside for the comparison of redone values.
struct Node {
  std::string key;
  MavoValue meta;
  std::vector<Node> children;
};

std::vector<Node> tree_nodes(TreeHandler t) {
  std::function<std::vector<Node>(const std::vector<TreeNodeWithChildren>&)> nodes =
      [&](const std::vector<TreeNodeWithChildren>& level) {
        std::vector<Node> out;
        for (const TreeNodeWithChildren& n : level) {
          out.push_back(Node{n.fractional_index.to_string(), ok(ok(t.get_meta(n.id)).get_deep_value()),
                             nodes(n.children)});
        }
        return out;
      };
  return nodes(ok(t.get_all_hierarchy_nodes_under(TreeParentId::Root())));
}

MavoValue tree_value(const std::vector<Node>& level) {
  std::vector<MavoValue> out;
  for (const Node& n : level) {
    std::vector<std::pair<std::string, MavoValue>> node;
    node.emplace_back("meta", n.meta);
    node.emplace_back("children", tree_value(n.children));
    out.push_back(MavoValue::from(MavoMapValue::from_iter(std::move(node))));
  }
  return MavoValue::from(MavoListValue::from(std::move(out)));
}

// Siblings with one key are ordered by the ops that placed them, and a redo
// places a node with a new op. Where the node stood between two of them,
// only moving another peer's node could give it that place back, which undo
// must not do; so within a run of three or more such siblings (of the wanted
// value) the redone value may hold them in another order.
void order_ties(std::vector<Node>& got, std::vector<Node>& wanted) {
  auto by_value = [](const Node& a, const Node& b) {
    return tree_value({a}).debug_string() < tree_value({b}).debug_string();
  };
  if (got.size() == wanted.size()) {
    for (std::size_t i = 0; i < wanted.size();) {
      std::size_t j = i + 1;
      while (j < wanted.size() && wanted[j].key == wanted[i].key) ++j;
      if (j - i >= 3) {
        std::sort(got.begin() + static_cast<std::ptrdiff_t>(i), got.begin() + static_cast<std::ptrdiff_t>(j), by_value);
        std::sort(wanted.begin() + static_cast<std::ptrdiff_t>(i), wanted.begin() + static_cast<std::ptrdiff_t>(j),
                  by_value);
      }
      i = j;
    }
  }
  for (std::size_t i = 0; i < std::min(got.size(), wanted.size()); ++i) order_ties(got[i].children, wanted[i].children);
}

// The deep value of each shared container.
struct Value {
  std::vector<MavoValue> parts;
  std::vector<Node> tree;
  friend bool operator==(const Value& a, const Value& b) { return a.parts == b.parts; }
};

Value value_of(Peer& p) {
  std::vector<Node> tree = tree_nodes(p.tree());
  MavoValue tv = tree_value(tree);
  return Value{{ok(p.text().get_value()), ok(p.list().get_value()), ok(p.mlist().get_value()), ok(p.map().get_value()),
                std::move(tv)},
               std::move(tree)};
}

// Names the containers that differ, with both values.
::testing::AssertionResult same(const Value& got, const Value& wanted) {
  static const char* const names[] = {"text", "list", "movable list", "map", "tree"};
  if (got == wanted) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (std::size_t i = 0; i < got.parts.size(); ++i) {
    if (got.parts[i] == wanted.parts[i]) continue;
    failure << names[i] << ":\n  got    " << got.parts[i].debug_string() << "\n  wanted "
            << wanted.parts[i].debug_string() << "\n";
  }
  return failure;
}

::testing::AssertionResult same_redone(Value got, Value wanted) {
  order_ties(got.tree, wanted.tree);
  got.parts.back() = tree_value(got.tree);
  wanted.parts.back() = tree_value(wanted.tree);
  return same(got, wanted);
}

struct World {
  Rng rng;
  Peer local{kLocal};
  Peer remote[2] = {Peer(2), Peer(3)};
  // Holds only the remote peers' changes.
  Peer ref{4};

  explicit World(std::uint64_t seed) : rng(seed) {}

  // Some remote edits; the remote peers sometimes sync with each other, and
  // the local peer sometimes pulls what they have.
  void remote_activity() {
    for (Peer& r : remote) {
      if (rng.chance(50)) r.random_edits(rng);
    }
    if (rng.chance(30)) pull(remote[0].doc, remote[1].doc);
    if (rng.chance(30)) pull(remote[1].doc, remote[0].doc);
    if (rng.chance(60)) pull(local.doc, remote[rng.below(2)].doc);
  }
  void pull_all_remote(Peer& into) {
    pull(into.doc, remote[0].doc);
    pull(into.doc, remote[1].doc);
  }
};

// One seed. With `remote_while_undoing` the remote peers go on editing
// between undo steps; without, every step is redone afterwards.
void run(std::uint64_t seed, bool remote_while_undoing) {
  World w(seed);
  // Some shared content first, which everyone has.
  for (Peer& r : w.remote) r.random_edits(w.rng);
  for (Peer& r : w.remote) w.pull_all_remote(r);
  w.pull_all_remote(w.local);

  UndoManager m = UndoManager::new_(w.local.doc);
  m.set_merge_interval(0);
  const std::size_t steps = 12 + w.rng.below(10);
  for (std::size_t i = 0; i < steps; ++i) {
    w.local.random_edits(w.rng);
    w.remote_activity();
  }
  if (!remote_while_undoing) w.pull_all_remote(w.local);

  std::vector<Value> seen{value_of(w.local)};
  const std::size_t recorded = m.undo_count();
  ASSERT_GE(recorded, 1u);
  ASSERT_LE(recorded, steps);
  for (std::size_t i = 0; i < recorded; ++i) {
    SCOPED_TRACE("undo " + std::to_string(i));
    auto r = m.undo();
    ASSERT_TRUE(r) << r.error().to_string();
    if (remote_while_undoing) {
      w.remote_activity();
    } else if (*r) {
      seen.push_back(value_of(w.local));
    }
  }
  EXPECT_EQ(m.undo_count(), 0u);

  w.pull_all_remote(w.local);
  w.pull_all_remote(w.ref);
  EXPECT_TRUE(same(value_of(w.local), value_of(w.ref))) << "after undoing every step";

  if (remote_while_undoing) {
    for (Peer& r : w.remote) {
      pull(r.doc, w.local.doc);
      w.pull_all_remote(r);
    }
    w.pull_all_remote(w.local);
    const Value all = value_of(w.local);
    for (Peer& r : w.remote) EXPECT_TRUE(same(value_of(r), all)) << "remote " << r.doc.peer_id();
    return;
  }

  ASSERT_EQ(m.redo_count(), seen.size() - 1);
  for (std::size_t i = seen.size() - 1; i-- > 0;) {
    SCOPED_TRACE("redo back to value " + std::to_string(i));
    auto r = m.redo();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(same_redone(value_of(w.local), seen[i]));
  }
  EXPECT_EQ(m.redo_count(), 0u);
}

std::vector<std::uint64_t> seeds() {
  const char* env = std::getenv("MAVO_UNDO_SEEDS");
  if (env == nullptr || *env == '\0') return {1, 2, 3};
  std::vector<std::uint64_t> out;
  std::stringstream in(env);
  std::string item;
  const bool list = std::string(env).find_first_of(",-") != std::string::npos;
  while (std::getline(in, item, ',')) {
    const auto dash = item.find('-');
    const std::uint64_t a = std::stoull(item.substr(0, dash));
    const std::uint64_t b = dash == std::string::npos ? a : std::stoull(item.substr(dash + 1));
    if (!list) {
      for (std::uint64_t s = 1; s <= a; ++s) out.push_back(s);
    } else {
      for (std::uint64_t s = a; s <= b; ++s) out.push_back(s);
    }
  }
  return out;
}

TEST(UndoRandom, UndoAllAgainstRemoteEditsThenRedo) {
  for (std::uint64_t seed : seeds()) {
    for (bool remote_while_undoing : {true, false}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (remote_while_undoing ? ", remote edits while undoing" : ", redo") +
                   " (rerun with MAVO_UNDO_SEEDS=" + std::to_string(seed) + "-" + std::to_string(seed) + ")");
      try {
        run(seed, remote_while_undoing);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
