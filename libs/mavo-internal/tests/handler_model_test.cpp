/*
 * Checks what the handlers of the different container kinds have in common: identity while
 * detached, lookup in a document, refused values, attaching, and the commit behaviour around them.
 * Detached handles hold a local value shared by their copies; attached ones point at a document
 * and keep it alive. Edits on attached handles go into the document's open transaction, and
 * open_ops is used to prove that a refused call recorded nothing. Two pure helpers, the container
 * value check and the text position conversion, are tested without a document. The last tests
 * cover the guard that commits at the end of a scope and the use of one document from two threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "mavo_common/mergeable.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/txn/commit_when_drop.h"
#include "mavo_internal/txn/transaction.h"
#include "handler_fixture.h"

namespace {

using handler_fixture::open_ops;
using handler_fixture::map_of;
using handler_fixture::list_of;

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::ContainerIdx;
using mavo_internal::MavoDoc;
using mavo_internal::cursor::PosType;
using namespace mavo_internal::handler;

// The peer part of the placeholder id that detached handlers report; its counter part is 0.
constexpr mavo_common::PeerID kMaxPeer = std::numeric_limits<mavo_common::PeerID>::max();

// Ops recorded in the open transaction.


TEST(HandlerModel, DetachedIdentityPerKind) {
  struct Case {
    ContainerType kind;
    std::uint32_t idx;
    const char* debug;
  };
  const Case cases[] = {
      {ContainerType::Text, 0x17FFFFFF, "Text(TextHandler(Unattached))"},
      {ContainerType::Map, 0x07FFFFFF, "Map(MapHandler Detached)"},
      {ContainerType::List, 0x0FFFFFFF, "List(ListHandler Detached)"},
      {ContainerType::MovableList, 0x27FFFFFF, "MovableList(MovableListHandler Detached)"},
      {ContainerType::Tree, 0x1FFFFFFF, "Tree(TreeHandler Detached)"},
      {ContainerType::Counter, 0x2FFFFFFF, "Counter(CounterHandler Detached)"},
  };
  for (const Case& c : cases) {
    auto h = Handler::new_unattached(c.kind);
    ASSERT_TRUE(h) << c.kind.to_string();
    EXPECT_FALSE(h->is_attached());
    EXPECT_EQ(h->container_idx().raw(), c.idx);
    EXPECT_EQ(h->id(), ContainerID::new_normal(ID(kMaxPeer, 0), c.kind));
    EXPECT_EQ(h->kind(), c.kind);
    EXPECT_EQ(h->debug(), c.debug);
    // Copies share the local value; two detached handles do not.
    EXPECT_EQ(*h, h->to_handler());
    // Both handles report the same placeholder id, so equality has to come from the shared local
    // value and not from the id.
    EXPECT_FALSE(*h == *Handler::new_unattached(c.kind));
  }
  // A detached handler needs a kind this build can create, so an unknown kind gives an error
  // instead of a handle.
  auto unknown = Handler::new_unattached(ContainerType::Unknown(9));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "Invalid argument (Cannot create a container of type Unknown(9): the type is unknown to this "
            "version of Mavo)");
}

// The check walks through lists and maps. In nested the container id sits three levels down, as
// list, map, list, and it is refused just like the bare id. The plain value has the same shape
// without the id and passes.
TEST(HandlerModel, ContainerValuesAreRefusedAtAnyDepth) {
  const MavoValue child = MavoValue::from(ContainerID::new_root("x", ContainerType::Map));
  const MavoValue plain = list_of({map_of({{"a", list_of({MavoValue::from(1), MavoValue::from("s")})}})});
  const MavoValue nested = list_of({map_of({{"a", list_of({MavoValue::from(1), child})}})});
  EXPECT_TRUE(ensure_no_regular_container_value(MavoValue::from(2.5)));
  EXPECT_TRUE(ensure_no_regular_container_value(plain));
  for (const MavoValue& bad : {child, nested}) {
    auto r = ensure_no_regular_container_value(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), MavoError::Kind::ArgErr);
    EXPECT_NE(r.error().to_string().find("Cannot use a MavoValue::Container as a regular value"),
              std::string::npos);
  }
}

TEST(HandlerModel, TextPositionConversions) {
  // "a", é (2 bytes), 😀 (4 bytes, 2 UTF-16 units), "b".
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80" "b";
  // text is a view, so s has to outlive the table. An empty to_unicode means the position lies
  // past the end.
  struct Case {
    std::string_view text;
    std::size_t pos;
    PosType unit;
    std::optional<std::size_t> to_unicode;
  };
  // A position inside a character goes back to the start of that character, and the end of the
  // text is still valid. In "aé" byte 2 is the middle of é and gives 1, byte 3 is the end and
  // gives 2, and byte 4 gives nothing. For s the bytes are 1 + 2 + 4 + 1 = 8, so byte 7 is the
  // start of "b" and gives 3.
  const Case to_unicode[] = {
      {"a\xC3\xA9", 2, PosType::Bytes, 1},  // inside é
      {"a\xC3\xA9", 3, PosType::Bytes, 2},
      {"a\xC3\xA9", 4, PosType::Bytes, std::nullopt},
      {"", 0, PosType::Bytes, 0},
      {"a\xF0\x9F\x98\x80", 2, PosType::Utf16, 1},  // inside the surrogate pair
      {"a\xF0\x9F\x98\x80", 3, PosType::Utf16, 2},
      {"a\xF0\x9F\x98\x80", 4, PosType::Utf16, std::nullopt},
      {"abc", 4, PosType::Unicode, std::nullopt},
      {"abc", 3, PosType::Event, 3},
      {s, 8, PosType::Bytes, 4},
      {s, 9, PosType::Bytes, std::nullopt},
      {s, 7, PosType::Bytes, 3},
  };
  for (const Case& c : to_unicode) {
    EXPECT_EQ(text_pos_to_unicode(c.text, c.pos, c.unit), c.to_unicode)
        << c.text << " " << c.pos << " " << static_cast<int>(c.unit);
  }
  // The literal is split before "b" because a hex escape takes in all hex digits that follow, and
  // b is one.
  const std::string_view emoji = "a\xF0\x9F\x98\x80" "b";
  // Two characters are "a" and the emoji: 1 + 2 = 3 UTF-16 units, or 1 + 4 = 5 bytes. Position 4
  // is refused below because the text has three characters.
  EXPECT_EQ(unicode_to_text_pos(emoji, 2, PosType::Utf16), 3u);
  EXPECT_EQ(unicode_to_text_pos(emoji, 2, PosType::Bytes), 5u);
  EXPECT_EQ(unicode_to_text_pos(emoji, 4, PosType::Bytes), std::nullopt);
  EXPECT_EQ(unicode_to_text_pos("", 0, PosType::Bytes), 0u);
  EXPECT_EQ(unicode_to_text_pos("", 1, PosType::Bytes), std::nullopt);
  // The units add up to 1 + 1 + 2 + 1 = 5.
  EXPECT_EQ(unicode_to_text_pos(s, 4, PosType::Utf16), 5u);
  EXPECT_EQ(unicode_to_text_pos(s, 3, PosType::Entity), 3u);
}

TEST(HandlerModel, RootLookup) {
  MavoDoc doc = MavoDoc::new_();
  auto m = doc.try_get_map("m");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->is_attached());
  EXPECT_EQ(m->id(), ContainerID::new_root("m", ContainerType::Map));
  EXPECT_EQ(*m, *doc.try_get_map("m"));
  // The root id holds the kind: another container, not none.
  auto l = doc.try_get_list("m");
  ASSERT_TRUE(l);
  EXPECT_NE(l->container_idx(), m->container_idx());
  EXPECT_TRUE(doc.try_get_text("t"));
  EXPECT_TRUE(doc.try_get_tree("t"));
  EXPECT_TRUE(doc.try_get_movable_list("t"));
  EXPECT_TRUE(doc.try_get_counter("t"));
  // A root container can be had by name at once, but a normal id has to belong to a container that
  // exists.
  EXPECT_FALSE(doc.get_handler(ContainerID::new_normal(ID(3, 4), ContainerType::Map)));
  auto h = doc.get_handler(ContainerID::new_root("m", ContainerType::Map));
  ASSERT_TRUE(h && h->as_map());
  EXPECT_EQ(h->debug(), "Map(MapHandler cid:root-m:Map)");
  // A mergeable child's name is none until the child exists.
  const ContainerID mergeable = ContainerID::new_mergeable(m->id(), "k", ContainerType::Map);
  EXPECT_FALSE(doc.try_get_map(mergeable.name()));
}

TEST(HandlerModel, AttachedHandlersCountAsDocumentHandles) {
  // Declared outside the block so that the handler outlives the document handle it came from.
  std::optional<MapHandler> m;
  {
    MavoDoc doc = MavoDoc::new_();
    doc.start_auto_commit();
    m = doc.try_get_map("m");
    ASSERT_TRUE(m->insert("k", MavoValue::from(1)));
  }
  // The document lives on in the handler, with the edit uncommitted.
  auto v = m->get("k");
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, MavoValue::from(1));
  // A full document handle can be taken back from the handler's attached state.
  MavoDoc doc = m->storage().attached()->doc();
  EXPECT_EQ(open_ops(doc), 1);
  // Dropping the last handles commits.
  std::weak_ptr<mavo_internal::MavoDocInner> weak = doc.inner();
  auto oplog = doc.inner()->oplog;
  { MavoDoc gone(std::move(doc)); }
  m.reset();
  // Non-empty frontiers in the kept oplog show that the open insert was committed while the
  // document was being dropped.
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE((*oplog->lock())->dag().frontiers().is_empty());
}

TEST(HandlerModel, EditsNeedAnEditableDocument) {
  MavoDoc doc = MavoDoc::new_();
  auto c = doc.try_get_counter("c");
  // Auto-commit starts on the first edit of an editable document.
  ASSERT_TRUE(c->increment(1.5));
  EXPECT_TRUE(doc.auto_commit());
  doc.commit_then_renew();
  // The flag is set by hand to make the document not editable. The commit after it ends the open
  // transaction, so the next increment would need a new one and is refused.
  doc.inner()->detached.store(true);
  doc.commit_with(mavo_internal::mavo::CommitOptions::default_());
  auto r = c->increment(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MavoError::Kind::AutoCommitNotStarted);
}

TEST(HandlerModel, Counter) {
  MavoDoc doc = MavoDoc::new_();
  doc.start_auto_commit();
  auto detached = CounterHandler::new_detached();
  EXPECT_EQ(*detached.get_deep_value(), MavoValue::from(0.0));
  ASSERT_TRUE(detached.increment(2.5));
  ASSERT_TRUE(detached.increment(2.5));
  EXPECT_EQ(*detached.get_deep_value(), MavoValue::from(5.0));
  ASSERT_TRUE(detached.clear());
  EXPECT_EQ(*detached.get_deep_value(), MavoValue::from(0.0));
  // The detached counter worked on its local value, so the document has recorded nothing.
  EXPECT_EQ(open_ops(doc), 0);

  auto c = *doc.try_get_counter("c");
  EXPECT_EQ(*c.get_deep_value(), MavoValue::from(0.0));
  // Clearing a zero counter still records.
  ASSERT_TRUE(c.clear());
  EXPECT_EQ(open_ops(doc), 1);
  ASSERT_TRUE(c.increment(3));
  ASSERT_TRUE(c.increment(-1));
  EXPECT_EQ(*c.get_value(), MavoValue::from(2.0));
  ASSERT_TRUE(c.clear());
  EXPECT_EQ(*c.get_value(), MavoValue::from(0.0));
  // Clear, +3, -1 and clear give four ops. The second clear brings 2 back to 0.
  EXPECT_EQ(open_ops(doc), 4);

  // Infinity cleared leaves not-a-number.
  auto inf = CounterHandler::new_detached();
  ASSERT_TRUE(inf.increment(std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(inf.clear());
  // This fits a clear that adds the negated total: infinity plus minus infinity is not a number.
  EXPECT_TRUE(std::isnan(*inf.get_deep_value()->as_double()));
}

TEST(HandlerModel, DetachedCounterAttachesThroughAMap) {
  MavoDoc doc = MavoDoc::new_();
  doc.start_auto_commit();
  auto m = *doc.try_get_map("m");
  auto c = CounterHandler::new_detached();
  ASSERT_TRUE(c.increment(4));
  auto attached = m.insert_container("c", Handler(c));
  ASSERT_TRUE(attached);
  ASSERT_TRUE(attached->as_counter());
  EXPECT_TRUE(attached->is_attached());
  EXPECT_EQ(*attached->get_deep_value(), MavoValue::from(4.0));
  // The counter remembers the container made from it, yet its own value stays separate, as the
  // increment below shows.
  EXPECT_EQ(*c.storage().attached_state(), *attached->attached());
  // The detached handle stays detached; later edits stay local.
  ASSERT_TRUE(c.increment(1));
  EXPECT_EQ(*attached->get_deep_value(), MavoValue::from(4.0));
  EXPECT_EQ(*m.get_deep_value(), map_of({{"c", MavoValue::from(4.0)}}));
}

// Both documents get the same peer id, and the two root maps have the same name and kind. The ids
// therefore cannot tell them apart, and the refusal has to look at the document itself.
TEST(HandlerModel, HandlersOfAnotherDocumentAreRefused) {
  MavoDoc a = MavoDoc::new_();
  MavoDoc b = MavoDoc::new_();
  ASSERT_TRUE(b.set_peer_id(a.peer_id()));
  a.start_auto_commit();
  b.start_auto_commit();
  auto foreign = b.try_get_map("m");
  ASSERT_TRUE(foreign->insert("x", MavoValue::from(1)));
  auto target = *a.try_get_map("m");
  auto r = target.insert_container("c", Handler(*foreign));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid argument (Cannot insert a container attached to another MavoDoc)");
  // Also when the foreign handle sits inside detached content.
  auto outer = MapHandler::new_detached();
  // A detached map has no document to compare with, so this insert succeeds. The refusal comes
  // when outer is attached, and before any op is recorded.
  ASSERT_TRUE(outer.insert_container("in", Handler(*foreign)));
  EXPECT_FALSE(target.insert_container("c", Handler(outer)));
  EXPECT_EQ(open_ops(a), 0);
}

TEST(HandlerModel, UnknownKinds) {
  MavoDoc doc = MavoDoc::new_();
  doc.start_auto_commit();
  const ContainerID id = ContainerID::new_normal(ID(1, 0), ContainerType::Unknown(7));
  // A handler can stand for a container of unknown kind that is named by its id, but creating such
  // a container is refused further down. Clearing it succeeds without an op, and its deep value is
  // null.
  auto h = Handler::new_attached(id, doc.inner());
  ASSERT_TRUE(h && h->as_unknown());
  EXPECT_EQ(h->debug(), "Unknown(UnknownHandler)");
  EXPECT_TRUE(h->clear());
  EXPECT_EQ(open_ops(doc), 0);
  EXPECT_EQ(*ValueOrHandler(*h).to_deep_value(), MavoValue());
  auto m = *doc.try_get_map("m");
  auto r = m.insert_container("u", *h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Invalid argument (Cannot create a container of type Unknown(7): the type is unknown to this "
            "version of Mavo)");
  EXPECT_EQ(open_ops(doc), 0);
}

// Detached maps hold their children by shared value, so a cycle would leave a deep read without an
// end. Here a holds b; putting a into a or into b would close a loop and is refused, while an
// unrelated new map may go into b.
TEST(HandlerModel, DetachedContentStaysAcyclic) {
  auto a = MapHandler::new_detached();
  auto b = MapHandler::new_detached();
  ASSERT_TRUE(a.insert_container("b", Handler(b)));
  auto self = a.insert_container("a", Handler(a));
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().to_string(), "Invalid argument (Cannot insert a container into itself)");
  EXPECT_FALSE(b.insert_container("a", Handler(a)));
  // A copy shares the value, so it is the same container.
  MapHandler copy = a;
  EXPECT_FALSE(b.insert_container("a", Handler(copy)));
  EXPECT_TRUE(b.insert_container("c", Handler(MapHandler::new_detached())));
}

// The guard commits at the end of its block. Its origin is used when the document has no options
// of its own for the next commit; in the second block "own" is set on the document and wins over
// "guard".
TEST(CommitWhenDrop, CommitsAndItsOptionsOnlyFillGaps) {
  MavoDoc doc = MavoDoc::new_();
  doc.start_auto_commit();
  auto m = *doc.try_get_map("m");
  std::vector<std::string> origins;
  auto sub = doc.subscribe_pre_commit([&](const mavo_internal::txn::PreCommitCallbackPayload& p) {
    origins.push_back(p.origin);
    return true;
  });
  {
    mavo_internal::txn::CommitWhenDrop guard(doc, mavo_internal::mavo::CommitOptions::default_().with_origin("guard"));
    ASSERT_TRUE(m.insert("a", MavoValue::from(1)));
  }
  EXPECT_EQ(open_ops(doc), 0);
  {
    mavo_internal::txn::CommitWhenDrop guard(doc, mavo_internal::mavo::CommitOptions::default_().with_origin("guard"));
    ASSERT_TRUE(m.insert("b", MavoValue::from(1)));
    doc.set_next_commit_options(mavo_internal::mavo::CommitOptions::default_().with_origin("own"));
  }
  EXPECT_EQ(origins, (std::vector<std::string>{"guard", "own"}));
  // Renewed: the next edit goes on at once.
  ASSERT_TRUE(m.insert("c", MavoValue::from(1)));
  EXPECT_EQ(open_ops(doc), 1);
}

#if !defined(__EMSCRIPTEN__)
// The writer adds 1 to the counter 200 times and commits at 0, 50, 100 and 150 while this thread
// reads. The exact values are checked after the join, when no more edits can come. The keys are i
// % 7, so seven remain.
TEST(HandlerModel, TwoThreadsEditAndRead) {
  MavoDoc doc = MavoDoc::new_();
  doc.start_auto_commit();
  auto m = *doc.try_get_map("m");
  auto c = *doc.try_get_counter("c");
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(m.insert("k" + std::to_string(i % 7), MavoValue::from(i)));
      ASSERT_TRUE(c.increment(1));
      if (i % 50 == 0) doc.commit_then_renew();
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(m.get_value());
    ASSERT_TRUE(c.get_value());
  }
  writer.join();
  EXPECT_EQ(*c.get_value(), MavoValue::from(200.0));
  EXPECT_EQ(*m.len(), 7u);
}
#endif

}  // namespace
