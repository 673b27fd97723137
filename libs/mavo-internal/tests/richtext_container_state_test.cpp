/*
 * Drives RichtextState through validation, import diffs, event conversion and local ops, then
 * checks the text, styles and events that come out. Tests that need a state build it through
 * Fixture, describe a change as a rope of retains, inserts and deletes, and hand that rope over by
 * move. Retain and delete lengths in such a rope count entities, so a style anchor takes one
 * position, while the events that come back count text alone. A state built from a loader can stay
 * unloaded for a while, so is_loaded is read before calls that might build the tree.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/panic.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/richtext_state.h"
#include "richtext_fixture.h"

namespace {

using mavo_common::MavoValue;
using mavo_internal::ContainerIdx;
using mavo_internal::container::richtext::AnchorType;
using mavo_internal::container::richtext::richtext_state::RichtextStateChunk;
using mavo_internal::container::richtext::richtext_state::TextChunk;
using mavo_internal::delta::RichtextChunkRope;
using mavo_internal::event::InternalDiff;
using mavo_internal::state::DiffApplyContext;
using mavo_internal::state::RichtextState;
using mavo_internal::state::richtext_state::RichtextStateLoader;
using mavo_internal::state::richtext_state::should_rebuild;
using namespace richtext_fixture;

// Owns what a state and its diffs draw on: the arena for the apply context, the style config, the
// text bytes and one running counter. The counter is shared by all text made here, whatever the
// peer, so two chunks from one Fixture do not reuse an id.
struct Fixture {
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  base::AppendOnlyBytes bytes;
  mavo_common::Counter counter = 0;

  ContainerIdx idx() const { return ContainerIdx::from_index_and_type(0, mavo_common::ContainerType::Text); }
  DiffApplyContext ctx() const { return DiffApplyContext{arena, mavo_internal::diff_calc::DiffMode::Import}; }
  // Gives the chunk the next free ids, then moves the counter on by its scalar count. The length
  // has to be read before the chunk is moved out. After text("abc") and text("xyz") the ids used
  // are 0 to 2 and 3 to 5.
  RichtextStateChunk text(std::string_view s, mavo_common::PeerID peer = 1) {
    TextChunk c = TextChunk::new_(bytes.push_str(s), mavo_common::IdFull(peer, static_cast<mavo_common::Lamport>(counter), counter));
    counter += c.unicode_len;
    return RichtextStateChunk(std::move(c));
  }
  // Builds the state from a loader holding one chunk, so it starts with is_loaded() false; the
  // tests of lazy loading depend on that starting point.
  RichtextState loaded(std::string_view s) {
    RichtextStateLoader l;
    l.push(text(s));
    return RichtextState(idx(), config.text_style_config, std::move(l));
  }
};

RichtextStateChunk anchor(const StyleOpRef& op, AnchorType t) {
  return RichtextStateChunk(RichtextStateChunk::Style{op, t});
}

TEST(RichtextContainerState, ValidateDiffAtItsBounds) {
  Fixture f;
  RichtextState s = f.loaded("abc");
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> items;  // (retain, delete); delete with no retain
    const char* error;
  };
  // Builds a rope that retains first and then deletes. A zero delete is left out, so make(3, 0) is
  // a plain retain.
  auto make = [&](std::uint64_t retain, std::uint64_t del) {
    RichtextChunkRope d;
    d.push_retain(retain, {});
    if (del) d.push_delete(del);
    return InternalDiff::RichtextRaw(std::move(d));
  };
  EXPECT_TRUE(s.validate_diff(make(3, 0)));
  // One past the end: the state has 3 entities, so retaining 3 passes and retaining 4 fails.
  auto r = s.validate_diff(make(4, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "text diff retains 4 items but state only has 3");
  EXPECT_TRUE(s.validate_diff(make(1, 2)));
  // The delete is measured from where the retain stopped: 1 + 2 = 3 just fits, 2 + 2 = 4 does not.
  // The message gives the delete length first and then its position.
  auto d = s.validate_diff(make(2, 2));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "text diff deletes 2 at 2 but state only has 3");
  // Neither the accepted nor the rejected diffs may build the tree; validation has to work from
  // the loader's length.
  EXPECT_FALSE(s.is_loaded());
}

TEST(RichtextContainerState, AppendingKeepsTheLoader) {
  Fixture f;
  RichtextState s = f.loaded("abc");
  RichtextChunkRope d;
  // Retaining all 3 entities puts the insert exactly at the end, which the loader can take as one
  // more chunk.
  d.push_retain(3, {}).push_insert(f.text("xyz"));
  ASSERT_TRUE(s.apply_diff(InternalDiff::RichtextRaw(std::move(d)), f.ctx()));
  // Checked ahead of get_value, so the result speaks for apply_diff alone.
  EXPECT_FALSE(s.is_loaded());
  EXPECT_EQ(*s.get_value(), MavoValue::from("abcxyz"));

  RichtextState mid = f.loaded("abc");
  RichtextChunkRope m;
  // Position 1 lies inside the loaded chunk, and splitting it needs the tree, so this diff makes
  // the state load.
  m.push_retain(1, {}).push_insert(f.text("x"));
  ASSERT_TRUE(mid.apply_diff(InternalDiff::RichtextRaw(std::move(m)), f.ctx()));
  EXPECT_TRUE(mid.is_loaded());
  EXPECT_EQ(*mid.get_value(), MavoValue::from("axbc"));

  RichtextState empty = f.loaded("abc");
  // An empty rope is not treated as an append: it loads the state too.
  ASSERT_TRUE(empty.apply_diff(InternalDiff::RichtextRaw(RichtextChunkRope()), f.ctx()));
  EXPECT_TRUE(empty.is_loaded());
}

TEST(RichtextContainerState, RebuildTestAtItsEdges) {
  struct Case {
    std::uint64_t changes, nodes, len;
    bool rebuild;
  };
  // The first row sits on the length limit: 8192 is 32 times the 256 changes, while 8448 is 33
  // times and turns the answer to false. The third row raises the nodes alone, to 1000, and also
  // gets false. The last row has 2^63 - 1 nodes, a count that overflows 64 bits when multiplied by
  // anything above two, and the answer must still be false.
  const Case cases[] = {
      {256, 64, 8192, true}, {256, 64, 8448, false}, {256, 1000, 8192, false}, {255, 64, 8192, false},
      {1u << 20, ~std::uint64_t{0} >> 1, 1u << 20, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_rebuild(c.changes, c.nodes, c.len), c.rebuild) << c.changes << " " << c.nodes << " " << c.len;
  }
}

// Many single-scalar changes against a plain text: apply_diff rebuilds,
// apply_diff_and_convert goes item by item; both give the same elements.
TEST(RichtextContainerState, RebuildEqualsItemByItem) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    Fixture f;
    std::mt19937 rng(seed);
    std::string base_text;
    for (int i = 0; i < 400; ++i) base_text += static_cast<char>('a' + rng() % 26);
    RichtextState a = f.loaded(base_text);
    // Copied before any change, so both ways of applying the diff start from the same text and
    // ids.
    RichtextState b = a;
    RichtextChunkRope d;
    std::string model = base_text;
    // src walks the old text and out the edited one: a retain moves both, a delete moves src, an
    // insert moves out. From "abcd", retain 1 and delete 1 give model "acd" with src 2 and out 1;
    // inserting X then gives "aXcd" with out 2.
    std::size_t src = 0;
    std::size_t out = 0;
    while (src < base_text.size()) {
      const std::size_t keep = rng() % 3;
      // Capped at what is left of the old text, so the rope cannot retain past its end. A zero
      // here puts two changes side by side.
      const std::size_t k = std::min(keep, base_text.size() - src);
      d.push_retain(k, {});
      src += k;
      out += k;
      // Leaves before a change is chosen, since a delete at this point would have nothing to
      // remove.
      if (src >= base_text.size()) break;
      if (rng() % 2) {
        d.push_delete(1);
        model.erase(out, 1);
        ++src;
      } else {
        const std::string c(1, static_cast<char>('A' + rng() % 26));
        // Peer 2 keeps the inserted scalars apart from the base text of peer 1, so mixed-up ids
        // would show in the range comparison below.
        d.push_insert(f.text(c, 2));
        model.insert(out, c);
        ++out;
      }
    }
    // Taken before the first apply, which moves the rope away.
    RichtextChunkRope copy = d;
    ASSERT_TRUE(a.apply_diff(InternalDiff::RichtextRaw(std::move(d)), f.ctx()));
    ASSERT_TRUE(b.apply_diff_and_convert(InternalDiff::RichtextRaw(std::move(copy)), f.ctx()));
    EXPECT_EQ(*a.get_value(), MavoValue::from(model));
    EXPECT_EQ(*b.get_value(), MavoValue::from(model));
    const std::size_t n = a.len_unicode();
    auto ra = a.inner().get_text_entity_ranges(0, n, mavo_internal::cursor::PosType::Unicode);
    auto rb = b.inner().get_text_entity_ranges(0, n, mavo_internal::cursor::PosType::Unicode);
    // Equal strings could still hide wrong ids or entity positions, so the ranges are compared as
    // well. The four-iterator form of std::equal also fails when the two lists differ in length.
    EXPECT_TRUE(std::equal(ra.begin(), ra.end(), rb.begin(), rb.end()));
    a.inner().check();
  }
}

TEST(RichtextContainerState, ConvertsARemovedEndAndAnAddedStyle) {
  Fixture f;
  // Bold over "abc": Start a b c End.
  RichtextStateLoader l;
  const StyleOpRef op = bold(50);
  l.push(anchor(op, AnchorType::Start));
  l.push(f.text("abc"));
  l.push(anchor(op, AnchorType::End));
  RichtextState s(f.idx(), f.config.text_style_config, std::move(l));
  RichtextChunkRope d;
  // Start is entity 0, abc are 1 to 3 and End is 4, so retaining 4 reaches the End anchor and the
  // delete takes just that.
  d.push_retain(4, {}).push_delete(1);
  auto diff = s.apply_diff_and_convert(InternalDiff::RichtextRaw(std::move(d)), f.ctx());
  ASSERT_TRUE(diff);
  const auto* text = diff->as_text();
  ASSERT_TRUE(text);
  mavo_internal::event::TextMeta null_bold;
  // A Null value in the event says that the attribute is taken away. The retain is 3 and not 4,
  // because the Start anchor has no width in an event.
  null_bold.insert("bold", MavoValue());
  mavo_internal::delta::TextDeltaRope want;
  want.push_retain(3, null_bold);
  EXPECT_EQ(text->debug(), want.debug());

  RichtextState plain = f.loaded("abcd");
  const StyleOpRef b = bold(60);
  RichtextChunkRope add;
  // Retains count entities of the old text, so the Start just inserted is not part of the
  // following retain of 2. The result is a, Start, bc, End, d.
  add.push_retain(1, {}).push_insert(anchor(b, AnchorType::Start)).push_retain(2, {}).push_insert(anchor(b, AnchorType::End));
  auto added = plain.apply_diff_and_convert(InternalDiff::RichtextRaw(std::move(add)), f.ctx());
  ASSERT_TRUE(added);
  mavo_internal::event::TextMeta is_bold;
  is_bold.insert("bold", MavoValue::from(true));
  mavo_internal::delta::TextDeltaRope want_add;
  // The event skips a and puts bold on bc; the untouched d gets no entry.
  want_add.push_retain(1, {}).push_retain(2, is_bold);
  EXPECT_EQ(added->as_text()->debug(), want_add.debug());
}

// A peer's delete may take a style's start and keep its end; a diff may
// then bring an end whose start is not in the text.
TEST(RichtextContainerState, AnEndWithoutItsStartAnnotatesNothing) {
  Fixture f;
  // Both ways of applying the diff must cope with the lone End, so the same checks run for each.
  for (bool convert : {false, true}) {
    RichtextState s = f.loaded("abcd");
    RichtextChunkRope d;
    d.push_retain(2, {}).push_insert(anchor(bold(70), AnchorType::End));
    InternalDiff diff = InternalDiff::RichtextRaw(std::move(d));
    if (convert) {
      ASSERT_TRUE(s.apply_diff_and_convert(std::move(diff), f.ctx()));
    } else {
      ASSERT_TRUE(s.apply_diff(std::move(diff), f.ctx()));
    }
    // The End still takes an entity position, 4 + 1 = 5, although the delta stays a single span.
    EXPECT_EQ(s.len_entity(), 5u);
    EXPECT_EQ(s.get_delta().size(), 1u);
    // Removing it again changes no styles: no attributes in the event.
    RichtextChunkRope del;
    del.push_retain(2, {}).push_delete(1);
    auto ev = s.apply_diff_and_convert(InternalDiff::RichtextRaw(std::move(del)), f.ctx());
    ASSERT_TRUE(ev);
    mavo_internal::delta::TextDeltaRope want;
    // The plain retain of 2 before the removed anchor stays in the event, with no attributes on
    // it.
    want.push_retain(2, {});
    EXPECT_EQ(ev->as_text()->debug(), want.debug());
    EXPECT_EQ(*s.get_value(), MavoValue::from("abcd"));
  }
}

TEST(RichtextContainerState, BackwardLocalDeleteAndMergedDelta) {
  Fixture f;
  RichtextState s(f.idx(), f.config.text_style_config);
  namespace lo = mavo_internal::container::list::list_op;
  // Fills in id, lamport and container; the content travels in the Op passed next to it. With one
  // peer counting from 0 the lamport can equal the counter.
  auto raw = [&](mavo_common::Counter c) {
    mavo_internal::op::RawOp r;
    r.id = mavo_common::ID(1, c);
    r.lamport = static_cast<mavo_common::Lamport>(c);
    r.container = f.idx();
    return r;
  };
  auto local = [&](mavo_common::Counter c, mavo_internal::container::list::InnerListOp inner) {
    mavo_internal::op::Op op(c, f.idx(), mavo_internal::op::content::InnerContent(std::move(inner)));
    return s.apply_local_op(raw(c), op);
  };
  ASSERT_TRUE(local(0, lo::InsertText{f.bytes.push_str("abcdef"), 6, 0}));
  // A negative length deletes backward from position 3: d at 3, then c at 2. The span's id starts
  // at counter 2, the id of c, and the op uses counters 6 and 7, so the style op comes at 8.
  ASSERT_TRUE(local(6, lo::Delete{lo::DeleteSpanWithId{mavo_common::ID(1, 2), lo::DeleteSpan::new_(3, -2)}}));
  EXPECT_EQ(*s.get_value(), MavoValue::from("abef"));
  ASSERT_TRUE(local(8, lo::StyleStart{0, 2, "bold", MavoValue::from(true), mavo_internal::container::richtext::TextStyleInfoFlag(0x84)}));
  ASSERT_TRUE(local(9, lo::StyleEnd{}));
  auto delta = s.get_delta();
  // Bold covers ab alone, so the text that was joined by the delete comes out as two spans, and
  // the second has no attributes.
  ASSERT_EQ(delta.size(), 2u);
  EXPECT_EQ(delta[0].insert, "ab");
  ASSERT_TRUE(delta[0].attributes);
  EXPECT_EQ(delta[1].insert, "ef");
  EXPECT_FALSE(delta[1].attributes);
}

}  // namespace
