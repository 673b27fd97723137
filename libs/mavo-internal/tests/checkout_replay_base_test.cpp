// A document's own calculator keeps its trackers between checkouts and may
// then start its walk elsewhere than a fresh one would. Whatever the shape of
// the two versions, the events and the state must be those a fresh
// calculator gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doc_fixture.h"
#include "mavo_internal/handler/handler.h"

namespace {

using namespace doc_fixture;
using mavo_internal::diff_calc::DiffCalculator;
using mavo_internal::handler::ListHandler;
using mavo_internal::handler::MapHandler;
using mavo_internal::handler::TextHandler;

// Every event with each container's full diff.
struct FullEvents {
  std::vector<std::string> events;
  Subscription sub;
  explicit FullEvents(MavoDoc& doc)
      : sub(doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [this](const event::DiffEvent& e) {
              std::string s;
              for (const auto* d : e.diffs) s += d->id.to_string() + " " + d->diff.debug_string() + "; ";
              events.push_back(s);
            }))) {}
};

// One container per depth: a root map holding a list holding a text.
struct Nested {
  MapHandler map;
  ListHandler list;
  TextHandler text;
};

Nested nested(MavoDoc& doc) {
  MapHandler m = *doc.try_get_map("m");
  auto l = m.insert_container("l", mavo_internal::handler::Handler(ListHandler::new_detached()));
  if (!l) throw std::runtime_error(l.error().to_string());
  ListHandler list = *l->as_list();
  auto t = list.insert_container(0, TextHandler::new_detached());
  if (!t) throw std::runtime_error(t.error().to_string());
  return Nested{m, list, *t};
}

Nested found(MavoDoc& doc) {
  MapHandler m = *doc.try_get_map("m");
  ListHandler list = *(*m.get_("l"))->as_handler()->as_list();
  TextHandler text = *(*list.get_(0))->as_handler()->as_text();
  return Nested{m, list, text};
}

void edit(MavoDoc& doc, Nested& n, const std::string& word, std::size_t at) {
  if (!n.text.insert_unicode(at, word)) throw std::runtime_error("insert");
  if (!n.list.insert(1, MavoValue::from(word))) throw std::runtime_error("push");
  doc.commit_then_renew();
}

// Local peer 1; peer 2 edits the root map from its own root and never sees
// peer 1; peer 3 forks off peer 1's first version.
struct Shapes {
  MavoDoc doc = started(1);
  Frontiers a, b, remote, fork, latest;

  Shapes() {
    Nested n = nested(doc);
    edit(doc, n, "hello", 0);
    a = doc.oplog_frontiers();
    const Bytes at_a = updates(doc);

    MavoDoc other = started(2);
    for (int i = 0; i < 3; ++i) {
      (void)other.try_get_map("m")->insert("k" + std::to_string(i), MavoValue::from(static_cast<std::int64_t>(i)));
      other.commit_then_renew();
    }
    remote = other.oplog_frontiers();

    MavoDoc third = started(3);
    (void)third.import(at_a);
    Nested t = found(third);
    edit(third, t, "!!", 2);
    (void)t.text.delete_(0, 1, mavo_internal::cursor::PosType::Unicode);
    third.commit_then_renew();
    fork = third.oplog_frontiers();

    edit(doc, n, " world", 5);
    (void)n.text.delete_(1, 2, mavo_internal::cursor::PosType::Unicode);
    doc.commit_then_renew();
    b = doc.oplog_frontiers();
    (void)doc.import(updates(other));
    (void)doc.import(updates(third));
    edit(doc, n, "?", 0);
    latest = doc.oplog_frontiers();
  }

  // An edit after the trackers last moved: theirs to integrate in the walk.
  void extend() {
    Nested n = found(doc);
    edit(doc, n, "+", 3);
    latest = doc.oplog_frontiers();
  }
};

struct Observed {
  std::vector<std::string> events;
  std::string value;
};

// Checks `from` out, then `to`; with `fresh`, the calculator is replaced
// before the second checkout, so that it holds nothing.
Observed move_between(MavoDoc& doc, const Frontiers& from, const Frontiers& to, bool fresh) {
  if (!doc.checkout(from)) throw std::runtime_error("checkout from");
  if (fresh) *doc.inner()->diff_calculator->lock() = DiffCalculator(true);
  FullEvents events(doc);
  if (!doc.checkout(to)) throw std::runtime_error("checkout to");
  return Observed{events.events, deep(doc, "m", ContainerType::Map)};
}

TEST(CheckoutReplayBase, HeldTrackersGiveTheDiffOfAFreshCalculator) {
  struct Case {
    const char* name;
    Frontiers Shapes::*from;
    Frontiers Shapes::*to;
  };
  const Case cases[] = {
      {"ancestor", &Shapes::latest, &Shapes::a},
      {"descendant", &Shapes::a, &Shapes::latest},
      {"concurrent", &Shapes::b, &Shapes::fork},
      {"disjoint roots", &Shapes::remote, &Shapes::b},
      {"disjoint roots, back", &Shapes::fork, &Shapes::remote},
      {"latest to a remote-only version", &Shapes::latest, &Shapes::remote},
  };
  for (const Case& k : cases) {
    Shapes held;
    // Walk the whole history once so the trackers hold it.
    ASSERT_TRUE(held.doc.checkout(Frontiers()));
    ASSERT_TRUE(held.doc.checkout_to_latest());
    held.extend();
    const Observed got = move_between(held.doc, held.*k.from, held.*k.to, false);
    Shapes cold;
    cold.extend();
    const Observed want = move_between(cold.doc, cold.*k.from, cold.*k.to, true);
    EXPECT_EQ(got.events, want.events) << k.name;
    EXPECT_EQ(got.value, want.value) << k.name;
    EXPECT_FALSE(got.events.empty()) << k.name;
  }
}

// A shallow document never holds the whole history: the same moves give the
// same results from a snapshot trimmed at the fork's base.
TEST(CheckoutReplayBase, ShallowRootKeepsTheFreshResult) {
  Shapes s;
  auto bytes = s.doc.export_(ExportMode::shallow_snapshot(s.a));
  ASSERT_TRUE(bytes);
  auto load = [&] {
    MavoDoc d = started(9);
    if (!d.import(*bytes)) throw std::runtime_error("import");
    return d;
  };
  MavoDoc held = load();
  ASSERT_TRUE(held.checkout(s.a));
  ASSERT_TRUE(held.checkout_to_latest());
  MavoDoc cold = load();
  const Observed got = move_between(held, s.latest, s.b, false);
  const Observed want = move_between(cold, s.latest, s.b, true);
  EXPECT_EQ(got.events, want.events);
  EXPECT_EQ(got.value, want.value);
}

}  // namespace
