// Re-sent history checked against what the op log holds: stored blocks held
// parsed and held only as bytes (checked cold) must give the same answers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "change_store_fixture.h"
#include "mavo_internal/oplog.h"

namespace {

using change_store_test::Builder;
using change_store_test::change;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::error::MavoError;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::SharedArena;
using mavo_internal::configure::Configure;
using mavo_internal::op::Op;
using mavo_internal::oplog::OpLog;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
namespace lo = mavo_internal::container::list::list_op;

// The members are initialized in declaration order, so the arena and config exist before the log
// that is constructed from them. Tests read the log through this struct and use block_parsed to
// see whether a check left a block as bytes.
struct Doc {
  SharedArena arena;
  Configure config;
  OpLog log{arena, config};

  // Whether the store holds the block that starts at `key` in memory parsed.
  bool block_parsed(ID key) const {
    // The lock is held until the function returns, since both the lookup and the read of the
    // block's content depend on the guarded map.
    auto inner = log.change_store().inner().lock();
    auto it = inner->mem_parsed_kv.find(key);
    // A missing entry and an entry that still holds only bytes both give false, so this alone
    // cannot tell Cold from Headers.
    return it != inner->mem_parsed_kv.end() && it->second->content.has_changes();
  }
};

// Peer 1: "hello" at 0..5, then "a\u00e9c" at 5..8 whose deps also name peer 4's
// map set; peer 3 mixes a map set and text in one change; peer 2's last
// change is the only head, so only its block is parsed when a store loads.
// Parsed: the blocks as built. Cold: loaded from an export, peer 1's block
// only in the key-value store. Headers: that block also in memory, as bytes.
enum class Stored { Parsed, Cold, Headers };

// Builds the same five changes for each storage state, so tests can expect equal results. Peer 1's
// text is counted in characters: "hello" takes counters 0 to 4, and the three characters after it
// take 5, 6 and 7 although the accented one needs two bytes in UTF-8.
std::unique_ptr<Doc> history(Stored stored) {
  auto src = std::make_unique<Doc>();
  Builder b{src->arena};
  const ContainerIdx t = b.root("t", ContainerType::Text);
  const ContainerIdx m = b.root("m", ContainerType::Map);
  const std::vector<Change> changes = {
      change(ID(1, 0), 0, Frontiers(), {b.text_insert(t, 0, 0, "hello")}),
      change(ID(4, 0), 0, Frontiers(), {b.map_set(m, 0, "b", MavoValue::from(2.0))}),
      change(ID(1, 5), 5, Frontiers{ID(1, 4), ID(4, 0)}, {b.text_insert(t, 5, 5, "a\u00e9c")}),
      change(ID(3, 0), 0, Frontiers(), {b.map_set(m, 0, "a", MavoValue::from(1)), b.text_insert(t, 1, 0, "xy")}),
      change(ID(2, 0), 8, Frontiers{ID(1, 7), ID(3, 2)}, {b.map_set(m, 0, "k", MavoValue::from(1))}),
  };
  // The list is ordered so that each change comes after the changes its deps name; ID(1, 5), for
  // example, needs ID(1, 4) and ID(4, 0) first.
  for (const Change& c : changes) src->log.insert_new_change(c, false);
  if (stored == Stored::Parsed) return src;
  auto store = src->log.change_store();
  const auto bytes = store.encode_all(src->log.dag().vv(), src->log.dag().frontiers());
  auto loaded = std::make_unique<Doc>();
  // ASSERT macros need a function returning void, so this helper uses EXPECT: a failed load is
  // recorded and the function carries on.
  EXPECT_TRUE(loaded->log.decode_change_store(bytes).has_value());
  if (stored == Stored::Headers) {
    namespace cs = mavo_internal::oplog::change_store;
    // The unbounded range brings the blocks into the in-memory map without parsing them, which is
    // what separates Headers from Cold.
    EXPECT_TRUE(loaded->log.change_store().load_blocks_in_range(cs::IdBound::unbounded(), cs::IdBound::unbounded(), false));
    // Confirms that the entry exists, because block_parsed would return false whether or not the
    // load had happened.
    EXPECT_EQ(loaded->log.change_store().inner().lock()->mem_parsed_kv.count(ID(1, 0)), 1u);
  }
  return loaded;
}

// The incoming side registers its containers in another order, so equal
// containers have different indexes in the two arenas.
struct Incoming {
  // The order of these fields is the order of registration. "u" comes first here, as "t" does in
  // the stored history, so a check that matched containers by order of registration would take one
  // for the other.
  Builder b{SharedArena()};
  ContainerIdx u = b.root("u", ContainerType::Text);
  ContainerIdx m = b.root("m", ContainerType::Map);
  ContainerIdx t = b.root("t", ContainerType::Text);

  // Two ops on separate buffers, so they stay two ops.
  Change split(const char* first, const char* second) {
    // Built in its own statement so that its text is allocated before the "-" below. That extra
    // allocation separates the two slices and prevents a merge.
    Op a = b.text_insert(t, 5, 5, first);
    (void)b.arena.alloc_str_with_slice("-");
    // The second op is fixed at counter and position 7, so `first` must hold exactly two
    // characters, filling 5 and 6.
    Change c = change(ID(1, 5), 0, Frontiers{ID(1, 4), ID(4, 0)}, {std::move(a), b.text_insert(t, 7, 7, second)});
    // If the ops had merged, the two-op cases would silently test the single-op path.
    EXPECT_EQ(c.ops.size(), 2u);
    return c;
  }
  // `start` is used both as the change's first counter and as the op's counter, while `pos` is
  // separate, so a case can alter the position alone.
  Change text(PeerID p, Counter start, Frontiers deps, const char* s, std::uint32_t pos, bool other_text = false) {
    return change(ID(p, start), 0, std::move(deps), {b.text_insert(other_text ? u : t, start, pos, s)});
  }
};

// An op that is not a text insert adds "?", so an unexpected op in a kept change makes the text
// comparison fail instead of being skipped.
std::string text_of(const Change& c) {
  std::string s;
  for (const auto& o : c.ops) {
    const auto* l = o.content.get_if<mavo_internal::container::list::InnerListOp>();
    const auto* ins = l ? l->get_if<lo::InsertText>() : nullptr;
    s += ins ? std::string(ins->slice.as_string_view()) : "?";
  }
  return s;
}

// Each row builds its changes on demand, because they must live in the arena of the Incoming made
// for that run. Exactly one of `used` and `kept_id` is set; the success branch dereferences
// `kept_id` without testing it.
struct TextCase {
  const char* name;
  std::vector<Change> (*incoming)(Incoming&);
  std::optional<ID> used;          // the error's id, or success
  std::optional<ID> kept_id;       // on success: the one kept change
  const char* kept_text;
  bool block_read_parsed;          // the cold store had to parse peer 1's block
};

// The expected id is the first counter that disagrees. In "aXc!" from counter 5, "a" is 5 and "X"
// is 6, giving ID(1, 6). A wrong container, position or set of deps has no single differing
// character, so the error names the first compared counter it affects. For "lo" followed by the
// stored text from 3, that is 5: running on from 4 implies only ID(1, 4) as dep, while the stored
// change also names ID(4, 0). The trailing "!" at 8 is new and keeps the batch from being dropped
// uncompared.
const TextCase kTextCases[] = {
    {"same text, unknown tail kept",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 5, Frontiers{ID(1, 4), ID(4, 0)}, "a\u00e9c!", 5)}; },
     std::nullopt, ID(1, 8), "!", false},
    {"one different character",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 5, Frontiers{ID(1, 4), ID(4, 0)}, "aXc!", 5)}; },
     ID(1, 6), std::nullopt, "", false},
    {"starts inside a stored change with the id before it as dep",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 6, Frontiers(ID(1, 5)), "\u00e9c!", 6)}; },
     std::nullopt, ID(1, 8), "!", false},
    {"starts inside a stored change with the stored change's deps",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 6, Frontiers{ID(1, 4), ID(4, 0)}, "\u00e9c!", 6)}; },
     ID(1, 6), std::nullopt, "", false},
    {"different deps at the stored change's start",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 5, Frontiers(ID(1, 4)), "a\u00e9c!", 5)}; },
     ID(1, 5), std::nullopt, "", false},
    {"one change across a stored change with other deps",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 3, Frontiers(ID(1, 2)), "loa\u00e9c!", 3)}; },
     ID(1, 5), std::nullopt, "", false},
    {"another text container",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 5, Frontiers{ID(1, 4), ID(4, 0)}, "a\u00e9c!", 5, true)}; },
     ID(1, 5), std::nullopt, "", false},
    {"another position",
     [](Incoming& in) { return std::vector<Change>{in.text(1, 5, Frontiers{ID(1, 4), ID(4, 0)}, "a\u00e9c!", 4)}; },
     ID(1, 5), std::nullopt, "", false},
    {"incoming text in two ops",
     [](Incoming& in) { return std::vector<Change>{in.split("a\u00e9", "c!")}; },
     std::nullopt, ID(1, 8), "!", false},
    {"a different character in the second of two ops",
     [](Incoming& in) { return std::vector<Change>{in.split("a\u00e9", "X!")}; },
     ID(1, 7), std::nullopt, "", false},
    // The first change covers only part of the stored block: parsed check.
    {"different last character of a fully known change in a batch",
     [](Incoming& in) {
       // The "X" sits at counter 4. The second change is needed for its new counter 8; with the
       // first alone, everything would be known and the difference would go unnoticed.
       return std::vector<Change>{in.text(1, 0, Frontiers(), "hellX", 0),
                                  in.text(1, 5, Frontiers{ID(1, 4), ID(4, 0)}, "a\u00e9c!", 5)};
     },
     ID(1, 4), std::nullopt, "", true},
};

class TrimKnownText : public testing::TestWithParam<Stored> {};

// Runs every row against a store in the given state and checks the answer, then whether reaching
// it forced peer 1's block to be parsed.
TEST_P(TrimKnownText, ComparesKnownTextAndKeepsTheUnknownTail) {
  const bool cold = GetParam() != Stored::Parsed;
  for (const TextCase& c : kTextCases) {
    // A fresh history per row, since an earlier check may have parsed the block and would spoil
    // the later state tests.
    auto doc = history(GetParam());
    ASSERT_EQ(doc->block_parsed(ID(1, 0)), !cold) << c.name;
    Incoming in;
    // The incoming arena is passed along because the container indexes in these changes have
    // meaning only there.
    auto r = doc->log.check_and_trim_known_part_in_arena(c.incoming(in), false, in.b.arena);
    if (c.used) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), MavoError::UsedOpID(*c.used)) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
      ASSERT_EQ(r->size(), 1u) << c.name;
      EXPECT_EQ((*r)[0].id, *c.kept_id) << c.name;
      EXPECT_EQ(text_of((*r)[0]), c.kept_text) << c.name;
      // The trimmed tail depends on the id just before it: a change kept from counter 8 must have
      // ID(1, 7) as its only dep, whatever deps it arrived with.
      EXPECT_EQ((*r)[0].deps, Frontiers(ID(c.kept_id->peer, c.kept_id->counter - 1))) << c.name;
    }
    // In the Parsed state the block is parsed from the start, so it could not show whether the
    // check read it.
    if (cold) {
      EXPECT_EQ(doc->block_parsed(ID(1, 0)), c.block_read_parsed) << c.name;
    }
  }
}

// Peer 1's counters 0 to 4 and peer 2's counter 0 are all in the log, so the batch is dropped and
// no UsedOpID error is raised despite the different text, value and deps.
TEST_P(TrimKnownText, FullyKnownBatchIsDroppedWithoutComparing) {
  auto doc = history(GetParam());
  Incoming in;
  // Both differ from what is stored, but nothing is new, so nothing is read.
  std::vector<Change> batch{in.text(1, 0, Frontiers(), "XXXXX", 0),
                            change(ID(2, 0), 8, Frontiers(), {in.b.map_set(in.m, 0, "k", MavoValue::from(7))})};
  auto r = doc->log.check_and_trim_known_part_in_arena(batch, false, in.b.arena);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  // Unchanged from the starting state: still bytes in Cold and Headers.
  EXPECT_EQ(doc->block_parsed(ID(1, 0)), GetParam() == Stored::Parsed);
}

struct ParsedCase {
  const char* name;
  bool lenient;
  std::vector<Change> (*incoming)(Incoming&);
  std::optional<ID> used;
  ID parsed_block;  // read parsed even in a cold store
};

// The map set takes counter 0 of peer 3, so in "xZ!" the "x" is 1 and the wrong "Z" is 2, giving
// ID(3, 2). The integer 2 against the stored 2.0 is an error when strict and equal when lenient.
const ParsedCase kParsedCases[] = {
    {"text after a map set in one change", false,
     [](Incoming& in) {
       return std::vector<Change>{change(ID(3, 0), 0, Frontiers(),
                                         {in.b.map_set(in.m, 0, "a", MavoValue::from(1)),
                                          in.b.text_insert(in.t, 1, 0, "xZ!")})};
     },
     ID(3, 2), ID(3, 0)},
    {"the same mixed change", false,
     [](Incoming& in) {
       return std::vector<Change>{change(ID(3, 0), 0, Frontiers(),
                                         {in.b.map_set(in.m, 0, "a", MavoValue::from(1)),
                                          in.b.text_insert(in.t, 1, 0, "xy!")})};
     },
     std::nullopt, ID(3, 0)},
    {"an integer for a stored double, strict", false,
     [](Incoming& in) {
       // The second map set at counter 1 is new. Without it the batch would be fully known and the
       // number would never be compared.
       return std::vector<Change>{change(ID(4, 0), 0, Frontiers(), {in.b.map_set(in.m, 0, "b", MavoValue::from(2)),
                                                                   in.b.map_set(in.m, 1, "c", MavoValue::from(3))})};
     },
     ID(4, 0), ID(4, 0)},
    {"an integer for a stored double, lenient", true,
     [](Incoming& in) {
       return std::vector<Change>{change(ID(4, 0), 0, Frontiers(), {in.b.map_set(in.m, 0, "b", MavoValue::from(2)),
                                                                   in.b.map_set(in.m, 1, "c", MavoValue::from(3))})};
     },
     std::nullopt, ID(4, 0)},
};

class TrimKnownParsed : public testing::TestWithParam<Stored> {};

// Whatever the starting state, the named block must end up parsed, both when the check succeeds
// and when it reports an error.
TEST_P(TrimKnownParsed, BlocksWithOtherOpsAreComparedParsed) {
  for (const ParsedCase& c : kParsedCases) {
    auto doc = history(GetParam());
    Incoming in;
    auto r = doc->log.check_and_trim_known_part_in_arena(c.incoming(in), c.lenient, in.b.arena);
    if (c.used) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), MavoError::UsedOpID(*c.used)) << c.name << ": " << r.error().to_string();
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(r->size(), 1u) << c.name;
    }
    EXPECT_TRUE(doc->block_parsed(c.parsed_block)) << c.name;
  }
}

// GoogleTest appends this to each test name; the names must be unique and non-empty.
std::string stored_name(const testing::TestParamInfo<Stored>& info) {
  switch (info.param) {
    case Stored::Parsed: return "Parsed";
    case Stored::Cold: return "Cold";
    case Stored::Headers: return "Headers";
  }
  // Not reached for the three enumerators; it gives the function a return value on every path.
  return "";
}

INSTANTIATE_TEST_SUITE_P(Store, TrimKnownText, testing::Values(Stored::Parsed, Stored::Cold, Stored::Headers),
                         stored_name);
INSTANTIATE_TEST_SUITE_P(Store, TrimKnownParsed, testing::Values(Stored::Parsed, Stored::Cold, Stored::Headers),
                         stored_name);

TEST(TrimKnownContinuity, NewPeerMustStartAtItsFirstCounterUnlessDepsAreMissing) {
  auto doc = history(Stored::Parsed);
  Incoming in;
  // Builds a change of peer 9, which the log does not know, starting at counter 5, so that only
  // the deps vary between the two calls.
  auto at5 = [&](Frontiers deps) {
    return change(ID(9, 5), 0, std::move(deps), {in.b.map_set(in.m, 5, "z", MavoValue::from(1))});
  };
  // ID(1, 4) is in the log, so nothing is left to wait for and the absent counters 0 to 4 of peer
  // 9 become an error.
  auto gap = doc->log.check_and_trim_known_part_in_arena({at5(Frontiers(ID(1, 4)))}, false, in.b.arena);
  ASSERT_FALSE(gap.has_value());
  // Ids print as counter@peer, so 5@9 is ID(9, 5). The whole message is compared, so rewording it
  // breaks this test.
  EXPECT_EQ(gap.error().to_string(),
            "Decode error: (Invalid change 5@9: its deps are present but 4@9 is not, so it skips counters of its peer)");
  // A dep the log does not hold: the change waits instead, unchanged.
  auto waiting = doc->log.check_and_trim_known_part_in_arena({at5(Frontiers(ID(1, 40)))}, false, in.b.arena);
  ASSERT_TRUE(waiting.has_value());
  ASSERT_EQ(waiting->size(), 1u);
  EXPECT_EQ((*waiting)[0].id, ID(9, 5));
}

// Sends one text to a full log and to one exported from a later root, to show that only counters
// the store still holds are compared.
TEST(TrimKnownShallow, CountersBelowTheShallowRootAreNotCompared) {
  Doc src;
  Builder b{src.arena};
  const ContainerIdx t = b.root("t", ContainerType::Text);
  src.log.insert_new_change(change(ID(1, 0), 0, Frontiers(), {b.text_insert(t, 0, 0, "hello")}), false);
  // Its own message keeps it from merging into the first change.
  src.log.insert_new_change(
      change(ID(1, 5), 5, Frontiers(ID(1, 4)), {b.text_insert(t, 5, 5, "abc")}, 0, "second"), false);
  // The entry is an exclusive end: 5 covers counters 0 to 4, so "hello" lies below the root and
  // "abc" starts at it.
  VersionVector root;
  root.insert(1, 5);
  const auto bytes = src.log.change_store()
                         .export_from(root, Frontiers(ID(1, 5)), src.log.dag().vv(), src.log.dag().frontiers())
                         .value();
  Doc shallow;
  ASSERT_TRUE(shallow.log.decode_change_store(bytes).has_value());

  struct Case {
    const char* name;
    const Doc* doc;
    bool ok;
  };
  const Case cases[] = {{"shallow", &shallow, true}, {"full", &src, false}};
  for (const Case& c : cases) {
    Incoming in;
    // The five "X" take counters 0 to 4 and differ from "hello", "abc" matches 5 to 7, and "!" at
    // 8 is new.
    auto r = c.doc->log.check_and_trim_known_part_in_arena({in.text(1, 0, Frontiers(), "XXXXXabc!", 0)}, false,
                                                            in.b.arena);
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (c.ok) {
      ASSERT_EQ(r->size(), 1u) << c.name;
      EXPECT_EQ((*r)[0].id, ID(1, 8)) << c.name;
      EXPECT_EQ(text_of((*r)[0]), "!") << c.name;
    } else {
      // The full log still holds "hello", so the first "X" already conflicts at counter 0.
      EXPECT_EQ(r.error(), MavoError::UsedOpID(ID(1, 0))) << c.name;
    }
  }
}

}  // namespace
