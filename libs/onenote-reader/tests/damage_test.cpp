// Damaged input: every failure is an error value or a report, never a stop.
#include <gtest/gtest.h>

#include "fixture_writer.h"
#include "onenote_reader/one_ids.h"
#include "onenote_reader/property_set.h"
#include "onenote_reader/reader.h"

namespace {

using namespace onenote_fixture;
namespace p = onenote_reader::prop;
using onenote_reader::ErrorKind;

// The layout is the parameter of the Damaged tests, so one test body checks both writers and both
// read paths.
enum class Layout { Packaged, RevisionStore };
Bytes write(const Fixture& f, Layout l) { return l == Layout::Packaged ? write_packaged(f) : write_revision_store(f); }

class Damaged : public ::testing::TestWithParam<Layout> {};
// Each TEST_P on Damaged runs twice, once per layout; an added layout needs an entry here and a
// branch in write().
INSTANTIATE_TEST_SUITE_P(Layouts, Damaged, ::testing::Values(Layout::Packaged, Layout::RevisionStore));

// With nil references, the reads go the whole way through lists that hold them.
Fixture small_section(bool nils = false) {
  SectionBuilder sb;
  sb.nil_references = nils;
  auto& pg = sb.page("Plan");
  // Either way the element below has the same list shape: one number stands in its contents and
  // its children, a real text object or number 0. Without nils that text is therefore referenced
  // twice.
  const std::uint32_t nil = nils ? kNilRef : pg.text("not nil");
  pg.place(pg.outline({pg.element({pg.text("hello"), nil}, {nil, pg.element({pg.text("child")})})}));
  pg.place(pg.picture({1, 2, 3}, ".png"));
  pg.place(pg.ink({{{0, 0}, {10, 10}}}));
  return sb.fixture();
}

// The uncut file has to read first, so that a later failure can only come from the cut.
TEST_P(Damaged, EveryTruncationFailsCleanly) {
  for (bool nils : {false, true}) {
    Bytes whole = write(small_section(nils), GetParam());
    ASSERT_TRUE(onenote_reader::read_section(whole, "a.one"));
    std::size_t failures = 0;
    // The cuts start with empty input and grow by 7 bytes, staying shorter than the whole file. A
    // cut that still reads is accepted; one that fails must carry a message.
    for (std::size_t n = 0; n < whole.size(); n += 7) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      auto r = onenote_reader::read_section(cut, "a.one");
      if (!r) {
        ++failures;
        EXPECT_FALSE(r.error().message.empty());
      }
    }
    EXPECT_GT(failures, 0u) << nils;
  }
}

TEST_P(Damaged, CyclesAndMarkersGiveErrors) {
  struct Case {
    const char* what;
    Damage damage;
    ErrorKind kind;
  };
  Damage revision_cycle, fragment_cycle, extra_ids, encrypted;
  revision_cycle.revision_cycle = true;
  fragment_cycle.fragment_cycle = true;
  extra_ids.extra_object_ids = 3;
  encrypted.encrypted = true;
  std::vector<Case> cases = {
      {"revision cycle", revision_cycle, ErrorKind::Malformed},
      {"ids past their references", extra_ids, ErrorKind::Malformed},
      {"encrypted", encrypted, ErrorKind::Encrypted},
  };
  // Only the revision store run gets this case, since the knob acts on file node lists, which
  // belong to that layout.
  if (GetParam() == Layout::RevisionStore) cases.push_back({"fragment cycle", fragment_cycle, ErrorKind::Malformed});
  for (const auto& c : cases) {
    // A fresh fixture per case keeps one kind of damage from leaking into the next.
    Fixture f = small_section(true);
    f.damage = c.damage;
    auto r = onenote_reader::read_section(write(f, GetParam()), "a.one");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
  }
}

TEST_P(Damaged, SharedAndCyclicContentIsPlacedOnce) {
  SectionBuilder sb;
  auto& pg = sb.page("Loop");
  std::uint32_t shared = pg.element({pg.text("shared")});
  // An element listing itself among its children: its number is the next one.
  std::uint32_t self_n = pg.add(onenote_reader::jcid::kOutlineElementNode, Props());
  // The first add() only reveals the current number, and its object is never placed. If it returns
  // 7, this object becomes 8 and lists 8 and the shared element as children.
  std::uint32_t looping = pg.add(onenote_reader::jcid::kOutlineElementNode,
                                 Props().refs(p::kElementChildNodes, {{self_n + 1}, {shared}}));
  // Guards the guess of consecutive numbers; with any other numbering the list above would hold no
  // cycle.
  ASSERT_EQ(looping, self_n + 1);
  pg.place(pg.outline({shared, looping}));
  pg.place(pg.outline({shared}));
  auto r = onenote_reader::read_section(write(sb.fixture(), GetParam()), "a.one");
  ASSERT_TRUE(r) << r.error().message;
  const auto& page = r->series.at(0).pages.at(0);
  ASSERT_EQ(page.contents.size(), 2u);
  EXPECT_EQ(page.contents[0].outline.items.size(), 2u);
  // Both children are repeats: the element itself, and the shared element already kept as the
  // first item.
  EXPECT_TRUE(page.contents[0].outline.items[1].element.children.empty());
  // The second outline survives, but its only item was placed by the first one.
  EXPECT_TRUE(page.contents[1].outline.items.empty());
  // Three second references, one report: a page reports each fault once.
  ASSERT_EQ(r->reports.size(), 1u);
  EXPECT_EQ(r->reports[0].message, "an object referenced more than once was kept once");
  EXPECT_EQ(r->reports[0].page, "Loop");
}

TEST_P(Damaged, ObjectsDeeperThanTheBoundAreCutWithOneReport) {
  SectionBuilder sb;
  auto& pg = sb.page("Deep");
  std::uint32_t el = pg.element({pg.text("bottom")});
  // Each pass wraps the previous element as an only child, giving 301 nested elements, well past
  // the 256 levels in the report. The read still succeeds.
  for (int i = 0; i < 300; ++i) el = pg.element({}, {el});
  pg.place(pg.outline({el}));
  auto r = onenote_reader::read_section(write(sb.fixture(), GetParam()), "a.one");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->reports.size(), 1u);
  EXPECT_EQ(r->reports[0].message, "content nested deeper than 256 levels was dropped");
}

TEST_P(Damaged, DeepPropertySetsAndLimits) {
  auto nested = [](int levels) {
    Props inner;
    inner.uint(p::kPageLevel, 1);
    // Each pass puts the set so far inside a new one, so the uint ends up innermost. set() returns
    // a reference to the temporary, which lives until the assignment has copied it.
    for (int i = 0; i < levels; ++i) inner = Props().set(0x44000001u, std::move(inner));
    return inner;
  };
  for (int levels : {900, 1100}) {
    SectionBuilder sb;
    auto& pg = sb.page("P");
    pg.place(pg.add(0x00060099, nested(levels)));
    auto r = onenote_reader::read_section(write(sb.fixture(), GetParam()), "a.one");
    // 900 levels must read and 1100 must fail, so the reader's bound may lie anywhere between
    // without breaking this test.
    EXPECT_EQ(static_cast<bool>(r), levels < 1000) << levels;
  }
  Bytes bytes = write(small_section(), GetParam());
  onenote_reader::ReadLimits tiny_objects;
  // The builder calls in small_section make at least eight objects: three texts, two elements, an
  // outline, a picture and an ink object.
  tiny_objects.max_objects = 5;
  auto r = onenote_reader::read_section(bytes, "a.one", tiny_objects);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the file expands beyond the import limits");
  onenote_reader::ReadLimits tiny_bytes;
  tiny_bytes.max_bytes = 4;
  EXPECT_EQ(onenote_reader::read_section(bytes, "a.one", tiny_bytes).error().kind, ErrorKind::TooLarge);
}

TEST_P(Damaged, RepeatedReferencesToLargeTextStayWithinTheBudget) {
  // One big style referenced by many runs, and a title made of one big text
  // referenced many times: the copies count, so the read stops early.
  SectionBuilder sb;
  auto& pg = sb.page("");
  std::string big(100000, 'f');
  std::uint32_t style = pg.add(onenote_reader::jcid::kParagraphStyle, Props().text(p::kFont, big));
  std::vector<ObjRef> runs(5000, ObjRef{style});
  Bytes index;
  // Run ends as 4-byte little-endian numbers, 1 to 4999, so 4999 becomes 87 13 00 00. They cut the
  // 5000 characters into 5000 runs of one character, matching the 5000 style references.
  for (std::uint32_t i = 1; i < 5000; ++i)
    for (int k = 0; k < 4; ++k) index.push_back(static_cast<std::uint8_t>(i >> (8 * k)));
  Props rt;
  rt.utf16(p::kRichEditTextUnicode, std::u16string(5000, u'x')).bytes(p::kTextRunIndex, index).refs(p::kTextRunFormatting, runs);
  pg.place(pg.outline({pg.element({pg.add(onenote_reader::jcid::kRichTextNode, rt)})}));
  onenote_reader::ReadLimits limits;
  // 20,971,520 bytes, room for about 209 copies of the 100,000-character font at one byte each.
  // The written file stores the font once and is far smaller, so it is the expansion that has to
  // hit the limit.
  limits.max_bytes = 20u << 20;  // 5000 copies of the font would be 500 MB
  auto r = onenote_reader::read_section(write(sb.fixture(), GetParam()), "a.one", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::TooLarge);
}

TEST(RevisionStore, ReferencesPastTheEnd) {
  Bytes bytes = write_revision_store(small_section());
  for (std::size_t at : {160u, 172u}) {  // transaction log, root list
    Bytes b = bytes;
    // The fourth byte of a little-endian offset: 0x7F there makes it at least 0x7F000000, over 2
    // billion and far past the end of this small file.
    b[at + 3] = 0x7F;
    auto r = onenote_reader::read_section(b, "a.one");
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().kind, ErrorKind::Malformed);
  }
}

TEST(PropertySets, CountsPastTheirBytes) {
  using onenote_reader::Cursor;
  // Each input is a 2-byte property count, then 4-byte property ids, then the data, all
  // little-endian. In the third, 01 00 is one property, 01 00 00 24 is id 0x24000001, and the last
  // four bytes are a count of 4294967295. The type sits in bits 26 to 30 of the id, so 0x24 gives
  // 9 and 0x7C gives 31.
  const std::vector<Bytes> cases = {
      {0xFF, 0xFF},                                      // 65535 properties, no ids
      {0x01, 0x00, 0x01, 0x00, 0x00, 0x24},              // an id array with no count
      {0x01, 0x00, 0x01, 0x00, 0x00, 0x24, 0xFF, 0xFF, 0xFF, 0xFF},  // 4 billion ids
      {0x01, 0x00, 0x01, 0x00, 0x00, 0x1C, 0xF0, 0xFF, 0xFF, 0xFF},  // bytes past the end
      {0x01, 0x00, 0x01, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x00, 0x00, 0x44},  // array of sets
      {0x01, 0x00, 0x01, 0x00, 0x00, 0x7C},              // unknown type
  };
  onenote_reader::StreamIds ids;
  ids.objects.resize(2);
  for (const auto& c : cases) {
    Cursor cur(c);
    EXPECT_FALSE(onenote_reader::read_property_set(cur, ids)) << ::testing::PrintToString(c);
  }
}

}  // namespace
