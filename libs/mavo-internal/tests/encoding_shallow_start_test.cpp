// The op-log side of the shallow exports: the start version, the versions
// around it, the history section, and the content estimate.
#include <gtest/gtest.h>

#include "encoding_test_doc.h"
#include "mavo_internal/encoding/shallow_snapshot.h"

namespace encoding_test {
namespace {

namespace ss = mavo_internal::encoding::shallow_snapshot;
using mavo_common::MavoValue;
namespace lo = mavo_internal::container::list::list_op;

// "hello" by peer 1, a style over it (start 5, end 6), then " you" (7..11).
void styled(TestDoc& d) {
  // Op counters run without gaps: the five characters take 0..4, the style's start and end take 5
  // and 6, and the four characters of " you" take 7..10. The second insert is at position 5,
  // straight after "hello".
  auto t = d.b.root("text", ContainerType::Text);
  d.commit(ID(1, 0), {d.b.text_insert(t, 0, 0, "hello")});
  d.commit(ID(1, 5),
           {mavo_internal::op::Op(5, t, mavo_internal::container::list::InnerListOp(
                                            lo::StyleStart{0, 5, "bold", MavoValue::from(true), {}})),
            mavo_internal::op::Op(6, t, mavo_internal::container::list::InnerListOp(lo::StyleEnd{}))});
  d.commit(ID(1, 7), {d.b.text_insert(t, 7, 5, " you")});
}

TEST(ShallowStart, CriticalVersionStyleStartAndEmpty) {
  TestDoc d;
  styled(d);
  const Frontiers latest = d.log.dag().frontiers();
  struct Case {
    Frontiers f;
    Frontiers start;
  };
  // The third case would otherwise cut between the two halves of one style, keeping its start on
  // one side and its end on the other. The last case is already on the end and stays there.
  const Case cases[] = {
      {Frontiers(), Frontiers()},
      {Frontiers(ID(1, 3)), Frontiers(ID(1, 3))},
      // On the style's start: moved onto its end.
      {Frontiers(ID(1, 5)), Frontiers(ID(1, 6))},
      {Frontiers(ID(1, 6)), Frontiers(ID(1, 6))},
  };
  for (const Case& c : cases) {
    auto s = ss::calc_shallow_doc_start(d.log, c.f, latest);
    ASSERT_TRUE(s.has_value()) << c.f.debug_string();
    EXPECT_EQ(*s, c.start) << c.f.debug_string();
  }
}

TEST(ShallowStart, VersionsAroundTheStart) {
  TestDoc d;
  styled(d);
  auto v = ss::shallow_versions(d.log, Frontiers(ID(1, 3)), "export_shallow_snapshot");
  ASSERT_TRUE(v.has_value());
  // Version vectors hold exclusive ends. start_vv includes op 3 and so ends at 4, while before_vv
  // stops short of it at 3.
  EXPECT_EQ(v->start_vv.clamped(1), 4);
  EXPECT_EQ(v->before_vv.clamped(1), 3);
  // The start op is counted on both sides: 11 - 3 = 8 kept and 4 dropped (0..3), which makes 12
  // for 11 ops.
  EXPECT_EQ(v->kept, 8u);  // (1, 3) .. (1, 10)
  EXPECT_EQ(v->dropped, 4u);
  // Peer 9 has written nothing here. The name passed in becomes the prefix of the error text, so
  // each exporter reports under its own name.
  auto unknown = ss::shallow_versions(d.log, Frontiers(ID(9, 0)), "export_state_only_snapshot");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), MavoEncodeError::FrontiersNotFound("export_state_only_snapshot: unreachable frontiers " +
                                                                Frontiers(ID(9, 0)).debug_string()));
}

TEST(ShallowStart, HistorySectionLoadsAsAShallowHistoryClampingEarlierStarts) {
  TestDoc d;
  styled(d);
  auto v = ss::shallow_versions(d.log, Frontiers(ID(1, 3)), "export_shallow_snapshot");
  ASSERT_TRUE(v.has_value());
  auto bytes = ss::history_section(d.log, *v, d.log.dag().vv(), d.log.dag().frontiers());
  ASSERT_TRUE(bytes.has_value());
  TestDoc shallow;
  // Loading the section into a fresh log shows that it stands alone: the root lands on the start
  // version, and the end version equals the source's.
  ASSERT_TRUE(shallow.log.decode_change_store(*bytes).has_value());
  EXPECT_EQ(shallow.log.dag().shallow_root_frontiers(), Frontiers(ID(1, 3)));
  EXPECT_EQ(shallow.log.dag().vv(), d.log.dag().vv());
  // A start before the root is clamped to it; a later one is kept.
  auto before = ss::calc_shallow_doc_start(shallow.log, Frontiers(ID(1, 1)), shallow.log.dag().frontiers());
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(*before, Frontiers(ID(1, 3)));
  auto later = ss::calc_shallow_doc_start(shallow.log, Frontiers(ID(1, 8)), shallow.log.dag().frontiers());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, Frontiers(ID(1, 8)));
}

TEST(ShallowStart, ValueEstimates) {
  struct Case {
    MavoValue v;
    std::size_t cap;
    std::size_t bytes;
  };
  // A value costs 16 bytes, a string adds its length and a list adds its elements, so "abc" gives
  // 16 + 3 = 19. The cap ends the walk but does not clamp the result: a cap of 15 still returns
  // 16, and a result above the cap is how a caller sees that it was passed.
  const Case cases[] = {
      {MavoValue::from(1), 15, 16},
      {MavoValue::from(1), 100, 16},
      {MavoValue::from(std::string("abc")), 100, 19},
      {MavoValue::from(mavo_common::MavoListValue::from({MavoValue::from(1), MavoValue::from(std::string("ab"))})), 100, 16 + 16 + 18},
      // Stops once over the cap: the second element is not looked at.
      {MavoValue::from(mavo_common::MavoListValue::from({MavoValue::from(std::string(40, 'x')), MavoValue::from(std::string(1000, 'y'))})), 50,
       16 + 56},
  };
  for (const Case& c : cases) EXPECT_EQ(ss::value_bytes_capped(c.v, c.cap), c.bytes) << c.v.debug_string();
}

TEST(ShallowStart, ContentEstimateOfSpans) {
  TestDoc d;
  styled(d);
  const std::vector<mavo_common::IdSpan> all = {mavo_common::IdSpan(1, 0, 11)};
  // Four ops on the root "text": 16 + 4 each; "hello", "bold" + true, " you".
  const std::size_t expected = 4 * 20 + 5 + (4 + 16) + 4;
  EXPECT_EQ(ss::estimate_span_content(d.log, all), expected);
  // The cap is inclusive: an estimate equal to it is returned, and one byte less gives no value
  // instead of a partial sum.
  EXPECT_EQ(ss::estimate_span_content(d.log, all, expected), expected);
  EXPECT_FALSE(ss::estimate_span_content(d.log, all, expected - 1).has_value());
  // A small history is never rebuilt.
  auto v = ss::shallow_versions(d.log, Frontiers(ID(1, 3)), "export_shallow_snapshot");
  EXPECT_FALSE(ss::history_rebuild_spans(d.log, *v, d.log.dag().frontiers()).has_value());
}

}  // namespace
}  // namespace encoding_test
