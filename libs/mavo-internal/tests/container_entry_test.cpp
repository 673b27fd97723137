// Container entries: the stored header, golden bytes, and the reads a wrapper
// answers from its stored bytes.
#include <cmath>

#include <gtest/gtest.h>

#include "container_store_fixture.h"
#include "mavo_internal/state/movable_list_state.h"

namespace container_store_test {
namespace {

using container_wrapper::ContainerWrapper;

TEST(ContainerEntry, CounterGoldenBytes) {
  Doc d;
  const ContainerIdx c = d.root("c", ContainerType::Counter);
  auto w = ContainerWrapper::new_(State(state::CounterState(c, 1.5)), d.arena);
  ASSERT_TRUE(w);
  // Kind 5, depth 1 and 0 for no parent, then 1.5 as a little-endian double, whose high bytes are
  // 0x3F 0xF8. The payload thus begins at offset 3.
  const Bytes expected = {0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F};
  EXPECT_EQ(to_vec(w->encode()), expected);
  // Encoding does not mark the wrapper as flushed. One built from stored bytes, as below, starts
  // out flushed because it matches what is stored.
  EXPECT_FALSE(w->flushed);

  auto h = ContainerWrapper::decode_header(expected);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, ContainerType::Counter);
  EXPECT_EQ(h->depth, 1u);
  EXPECT_FALSE(h->parent);
  EXPECT_EQ(h->payload_offset, 3u);

  auto lazy = ContainerWrapper::try_new_from_bytes(slice(expected));
  ASSERT_TRUE(lazy);
  EXPECT_TRUE(lazy->flushed);
  auto v = lazy->try_get_value(c, {d.conf, 7});
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, MavoValue::from(1.5));
}

TEST(ContainerEntry, ParentIsWrittenInCompactForm) {
  Doc d;
  const ContainerIdx r = d.root("r", ContainerType::Map);
  const ContainerIdx m = d.child(ContainerID::new_normal(ID(1, 0), ContainerType::Map), r);
  // The list sits below a map that sits below a root map. A root has depth 1, so the list has
  // depth 3.
  const ContainerIdx l = d.child(ContainerID::new_normal(ID(2, 5), ContainerType::List), m);
  auto w = ContainerWrapper::new_(State(state::ListState(l)), d.arena);
  ASSERT_TRUE(w);
  // Kind, depth 3, then option, normal variant, peer 1, counter 0, map's compact byte 1.
  const Bytes head = {0x01, 0x03, 0x01, 0x01, 0x01, 0x00, 0x01};
  const Bytes bytes = to_vec(w->encode());
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 7), head);
  auto h = ContainerWrapper::decode_header(bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->parent, ContainerID::new_normal(ID(1, 0), ContainerType::Map));
  EXPECT_EQ(h->payload_offset, 7u);
}

TEST(ContainerEntry, MalformedHeaders) {
  // In the overlong depth, nine continuation bytes cover 63 bits, and the 2 in the tenth stands
  // for 2 to the power of 64, one more than 64 bits can hold.
  const Bytes cases[] = {
      {},                                                          // empty
      {0x05},                                                      // ends before the depth
      {0x05, 0x80},                                                // ends inside the depth
      {0x05, 0x01},                                                // ends right after the depth
      {0x05, 0x01, 0x02},                                          // parent byte 2
      {0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x00},  // depth past 64 bits
      {0x05, 0x01, 0x01, 0x02},                                    // parent id variant 2
      {0x05, 0x01, 0x01, 0x01, 0x01},                              // parent id cut short
  };
  for (const Bytes& b : cases) {
    SCOPED_TRACE(::testing::PrintToString(b));
    auto h = ContainerWrapper::decode_header(b);
    ASSERT_FALSE(h);
    expect_decode_error(h.error(), "Decode container state failed");
    // All three ways of reading a header must refuse the same input, so a wrapper never exists for
    // an entry whose header cannot be read.
    EXPECT_FALSE(ContainerWrapper::payload_offset(b));
    EXPECT_FALSE(ContainerWrapper::try_new_from_bytes(slice(b)));
  }
}

TEST(ContainerEntry, UnknownKindKeepsItsCode) {
  Doc d;
  const ContainerIdx u = d.root("u", ContainerType::Unknown(7));
  // A root entry of kind 7 with two payload bytes that nothing here can interpret.
  const Bytes entry = {0x07, 0x01, 0x00, 0xAA, 0xBB};
  auto w = ContainerWrapper::try_new_from_bytes(slice(entry));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->kind(), ContainerType::Unknown(7));
  auto v = w->try_get_value(u, {d.conf, 7});
  ASSERT_TRUE(v);
  // An unknown kind reads as null and not as an error, so a document containing one can still be
  // read.
  EXPECT_TRUE(v->is_null());
  ASSERT_TRUE(w->decode_state(u, {d.conf, 7}));
  ASSERT_TRUE(w->state());
  EXPECT_EQ(w->state()->kind(), state::StateKind::Unknown);
  // A decoded unknown state writes its header and no payload.
  EXPECT_EQ(to_vec(w->encode()), (Bytes{0x07, 0x01, 0x00}));
}

TEST(ContainerEntry, NeverDecodedEntryIsWrittenBackAsItCame) {
  Doc d;
  const ContainerIdx m = d.root("m", ContainerType::Map);
  d.map_set(m, "a", MavoValue::from(1));
  Bytes entry = to_vec(d.store.inner().held(m)->encode());
  // Bytes a re-encoding would not produce: a longer depth and a trailer.
  entry[1] = 0x81;
  // Together with the 0x81 before it, this is a two-byte LEB128 form of depth 1: the low seven
  // bits give 1 and the second byte adds nothing. It is valid, but longer than an encoder would
  // write it.
  entry.insert(entry.begin() + 2, 0x00);
  entry.push_back(0xEE);
  auto w = ContainerWrapper::try_new_from_bytes(slice(entry));
  ASSERT_TRUE(w);
  EXPECT_EQ(to_vec(w->encode()), entry);
  // Reading the value keeps the lazy form, so the bytes stay.
  auto v = w->map_get(m, {d.conf, 7}, "a");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, MavoValue::from(1));
  // Had the read decoded the state, the next encode would build new bytes and lose both the long
  // depth and the trailer.
  EXPECT_FALSE(w->is_state_decoded());
  EXPECT_EQ(to_vec(w->encode()), entry);
}

// Entries of each kind, read lazily and after decoding.
class EntryReads : public ::testing::Test {
 protected:
  // Fills one container of each kind through the store; the tests then read them from their
  // encoded form. "b" is set before "a", so map reads cannot depend on keys arriving sorted.
  void SetUp() override {
    map = d.root("m", ContainerType::Map);
    list = d.root("l", ContainerType::List);
    text = d.root("t", ContainerType::Text);
    tree = d.root("tr", ContainerType::Tree);
    d.map_set(map, "b", MavoValue::from("x"));
    d.map_set(map, "a", MavoValue::from(2));
    d.list_push(list, {MavoValue::from(1), MavoValue::from(2), MavoValue::from(3)});
    d.text_push(text, "h\xC3\xA9\xF0\x9F\x98\x80");  // h é 😀: 7 bytes, 4 UTF-16, 3 scalars
    d.tree_node(tree, mavo_common::TreeID(1, 0), 0);
  }
  // Gives a new wrapper over the container's encoded bytes on each call, so decoding one never
  // affects the store or another test's wrapper.
  ContainerWrapper lazy(ContainerIdx idx) {
    auto w = ContainerWrapper::try_new_from_bytes(d.store.inner().held(idx)->encode());
    EXPECT_TRUE(w);
    return std::move(*w);
  }
  state::StateSnapshotDecodeContext ctx() { return {d.conf, 7}; }

  Doc d;
  ContainerIdx map, list, text, tree;
};

TEST_F(EntryReads, LazyAndDecodedAnswerAlike) {
  for (bool decoded : {false, true}) {
    SCOPED_TRACE(decoded);
    ContainerWrapper m = lazy(map), l = lazy(list), t = lazy(text);
    if (decoded) {
      // Decoding needs the index matching the wrapper, hence the choice by address.
      for (auto* w : {&m, &l, &t}) ASSERT_TRUE(w->decode_state(w == &m ? map : w == &l ? list : text, ctx()));
    }
    // Reads return a result around the answer. The star unwraps the result, so a missing key or an
    // index equal to the length is a successful read of nullopt, not a failure.
    EXPECT_EQ(*m.map_get(map, ctx(), "a"), MavoValue::from(2));
    EXPECT_EQ(*m.map_get(map, ctx(), "zz"), std::nullopt);
    EXPECT_EQ(*m.map_len(map, ctx()), 2u);
    EXPECT_EQ(*l.list_get(list, ctx(), 2), MavoValue::from(3));
    EXPECT_EQ(*l.list_get(list, ctx(), 3), std::nullopt);
    EXPECT_EQ(*l.list_len(list, ctx()), 3u);
    EXPECT_EQ(*t.text_utf8_len(text, ctx()), 7u);
    EXPECT_EQ(*t.text_utf16_len(text, ctx()), 4u);
    EXPECT_EQ(*t.text_unicode_len(text, ctx()), 3u);
    // Reads of another kind answer nothing.
    EXPECT_EQ(*l.map_len(list, ctx()), 0u);
    // A wrong kind gives nullopt for text lengths but 0 for map and list lengths, so 0 does not
    // prove that the container is of the kind asked for.
    EXPECT_EQ(*m.text_utf8_len(map, ctx()), std::nullopt);
    EXPECT_EQ(*m.list_len(map, ctx()), 0u);
    // None of the reads above may change the form: a lazy wrapper is still lazy and a decoded one
    // still decoded.
    EXPECT_EQ(m.is_state_decoded(), decoded);
    EXPECT_EQ(l.is_state_decoded(), decoded);
    EXPECT_EQ(t.is_state_decoded(), decoded);
  }
}

TEST_F(EntryReads, TreeValueNeedsItsState) {
  ContainerWrapper w = lazy(tree);
  auto v = w.try_get_value(tree, ctx());
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->as_list());
  EXPECT_EQ((*v->as_list())->size(), 1u);
  // Unlike a map, list or text, a tree cannot give its value from the value part alone, so the
  // read turns the lazy wrapper into a decoded one.
  EXPECT_TRUE(w.is_state_decoded());
}

TEST_F(EntryReads, EphemeralValueKeepsNothing) {
  ContainerWrapper w = lazy(map);
  auto v = w.try_get_value_ephemeral(map, ctx());
  ASSERT_TRUE(v);
  EXPECT_EQ((*v->as_map())->size(), 2u);
  // The ephemeral read works on the bytes and stores nothing in the wrapper.
  EXPECT_FALSE(w.has_decoded_value());
  // Once decoded, the map value is built once and kept in the cell.
  ASSERT_TRUE(w.decode_value(map, ctx()));
  EXPECT_FALSE(w.lazy()->decoded_value->map_cell_filled());
  ASSERT_TRUE(w.try_get_value_ephemeral(map, ctx()));
  EXPECT_FALSE(w.lazy()->decoded_value->map_cell_filled());
  ASSERT_TRUE(w.try_get_value(map, ctx()));
  EXPECT_TRUE(w.lazy()->decoded_value->map_cell_filled());
}

TEST_F(EntryReads, ChildrenOfALazyTreeLeaveItLazy) {
  ContainerWrapper w = lazy(tree);
  auto children = w.child_containers_ephemeral(tree, ctx());
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 1u);
  // Each tree node owns a map container with the node's own ID, so node 0 of peer 1 yields this
  // child.
  EXPECT_EQ((*children)[0], ContainerID::new_normal(ID(1, 0), ContainerType::Map));
  EXPECT_FALSE(w.is_state_decoded());
  EXPECT_FALSE(w.has_decoded_value());
}

TEST_F(EntryReads, FailedDecodeLeavesTheWrapperAsItWas) {
  Bytes entry = to_vec(d.store.inner().held(list)->encode());
  const auto off = *ContainerWrapper::payload_offset(entry);
  // The value part claims more elements than bytes follow.
  Bytes bad_value(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(off));
  // A one-byte length of 127 with no elements after it. The header before it is whole, so building
  // the wrapper succeeds and the fault shows only on the first read.
  bad_value.push_back(0x7F);
  auto w = ContainerWrapper::try_new_from_bytes(slice(bad_value));
  ASSERT_TRUE(w);
  auto v = w->list_get(list, ctx(), 0);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), MavoError::Kind::DecodeError);
  // Nothing half-read is kept, and encoding still returns the bytes as they came.
  EXPECT_FALSE(w->has_decoded_value());
  EXPECT_EQ(to_vec(w->encode()), bad_value);

  // A good value and a cut state part: the value stays, the state fails.
  Bytes bad_state(entry.begin(), entry.end() - 2);
  auto w2 = ContainerWrapper::try_new_from_bytes(slice(bad_state));
  ASSERT_TRUE(w2);
  // The state part comes after the value part, so cutting the last two bytes leaves all three
  // elements readable. This read also stores the decoded value that is checked below.
  EXPECT_EQ(*w2->list_len(list, ctx()), 3u);
  auto s = w2->decode_state(list, ctx());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), MavoError::Kind::DecodeError);
  // A failed state decode must not throw away the value already decoded; later value reads can go
  // on using it.
  EXPECT_TRUE(w2->has_decoded_value());
  EXPECT_FALSE(w2->is_state_decoded());
}

}  // namespace
}  // namespace container_store_test
