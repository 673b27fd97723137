/*
 * Checks the repair passes that bring a damaged document into a consistent state: comment threads
 * and marks, bookmarks, linked text boxes, sections, runs and closing paragraphs. Most tests put
 * broken input into the fixture's empty document, call one pass and compare the result, often
 * through texts(), where a missing or misplaced mark shows at once. normalize() runs several
 * passes in one call, and their order matters, since text emptied by one can take away what a
 * later one looks for. Some passes report whether they changed anything, and on repaired input
 * they must report nothing.
 */
#include <gtest/gtest.h>

#include "builders.h"

namespace {

using namespace builders;
using comment::Comment;
using document::Document;
using inline_::BookmarkEnd;
using inline_::BookmarkStart;
using inline_::CommentEnd;
using inline_::CommentStart;

class Normalize : public ::testing::Test {
 protected:
  // Starts without blocks or sections, so a test adds all it needs. It sets next_id by hand where
  // the ids of newly created nodes are checked.
  Document doc = Document::empty(style::StyleSheet::office_defaults(), page::PageSetup{});

  Paragraph& body_para(std::size_t i) { return *doc.body[i].paragraph(); }
  // Follows the order of doc.comments, so a removed comment would shift the entries after it.
  std::vector<std::optional<comment::CommentId>> parents() const {
    std::vector<std::optional<comment::CommentId>> out;
    for (const auto& c : doc.comments) out.push_back(c.parent);
    return out;
  }
};

// Comment 3 answers 2, which answers 1, so both end up directly under 1. Comment 4 names itself
// and 5 names an id that does not exist; both become roots. The roots 1, 4 and 5 have marks in the
// body because a thread without an anchor would be removed, while replies need none.
TEST_F(Normalize, RepliesPointAtTheirRoot) {
  doc.body.emplace_back(para(1, {CommentStart{1}, run("x"), CommentEnd{1}, CommentStart{4},
                                 CommentEnd{4}, CommentStart{5}, CommentEnd{5}}));
  doc.comments = {make_comment(1), make_comment(2, 1), make_comment(3, 2), make_comment(4, 4),
                  make_comment(5, 77)};
  doc.fix_comments();
  EXPECT_EQ(parents(), (std::vector<std::optional<comment::CommentId>>{
                           std::nullopt, 1u, 1u, std::nullopt, std::nullopt}));
  EXPECT_EQ(doc.thread_root(3), 1u);
  // The root counts as part of its thread: 1, 2 and 3.
  EXPECT_EQ(doc.thread(1).size(), 3u);
}

TEST_F(Normalize, LongReplyChainsStopAfter64Steps) {
  doc.body.emplace_back(para(1, {CommentStart{0}, CommentEnd{0}}));
  for (comment::CommentId i = 0; i <= 70; ++i)
    doc.comments.push_back(make_comment(i, i == 0 ? std::nullopt
                                                  : std::optional<comment::CommentId>(i - 1)));
  // Comment 70 goes up 64 steps and stops at 70 - 64 = 6, although 6 still has a parent.
  EXPECT_EQ(doc.thread_root(70), 6u);
  doc.fix_comments();
  ASSERT_EQ(doc.comments.size(), 71u);
  // Here the 64 steps start at the parent, so 65 resolves from 64 to 0 and 70 from 69 to 5.
  // Comment 66 gets 1 and not 0, which shows that the roots come from the old links: following the
  // new parent of 65 would lead to 0.
  EXPECT_EQ(doc.comments[65].parent, 0u);
  EXPECT_EQ(doc.comments[66].parent, 1u);
  EXPECT_EQ(doc.comments[70].parent, 5u);
}

// Going up from 4 never meets a comment without a parent, so list order has to decide. Asking from
// 3 or from 4 must give the same root, or one thread would fall apart into two.
TEST_F(Normalize, ReplyCyclesAreBrokenAtTheFirstListedMember) {
  // 3 -> 2 -> 3 is a cycle; 4 hangs on it; 2 comes first in the list.
  doc.body.emplace_back(para(1, {CommentStart{2}, CommentEnd{2}, CommentStart{3}, CommentEnd{3},
                                 CommentStart{4}, CommentEnd{4}}));
  doc.comments = {make_comment(2, 3), make_comment(3, 2), make_comment(4, 3)};
  EXPECT_EQ(doc.thread_root(4), 2u);
  EXPECT_EQ(doc.thread_root(3), 2u);
  doc.fix_comments();
  EXPECT_EQ(parents(), (std::vector<std::optional<comment::CommentId>>{std::nullopt, 2u, 2u}));
  // Only the root keeps marks.
  EXPECT_EQ(texts(body_para(0).content), "[c2c2]");
}

// An end without a start gets one at the beginning of its paragraph, which gives [c1ac1]b. For
// comment 2 the first start and the first end count and the repeats are dropped; the range may
// span two paragraphs. The start for 9 goes because no such comment exists.
TEST_F(Normalize, CommentRangesAreCompleted) {
  doc.body.emplace_back(para(1, {run("a"), CommentEnd{1}, run("b")}));
  doc.body.emplace_back(para(2, {CommentStart{2}, run("c"), CommentStart{2}, run("d")}));
  doc.body.emplace_back(para(3, {CommentEnd{2}, CommentEnd{2}, CommentStart{9}}));
  doc.comments = {make_comment(1), make_comment(2)};
  const auto repair = doc.fix_comments();
  EXPECT_EQ(texts(body_para(0).content), "[c1ac1]b");
  EXPECT_EQ(texts(body_para(1).content), "[c2cd");
  EXPECT_EQ(texts(body_para(2).content), "c2]");
  // One entry for each of the three paragraphs whose content was edited.
  EXPECT_EQ(repair.contents.size(), 3u);
  // Unset, because the list of comments itself did not change.
  EXPECT_FALSE(repair.old_comments);

  // The opposite case: a start without an end is closed at the end of its own paragraph.
  doc.body.emplace_back(para(4, {CommentStart{3}, run("e")}));
  doc.comments.push_back(make_comment(3));
  doc.fix_comments();
  EXPECT_EQ(texts(body_para(3).content), "[c3ec3]");
}

// Comment 2 has no mark in the document, so it goes together with its reply 3. Comment 4 has none
// either, but it stays because its root 1 is anchored. Marks inside the text of a comment are
// removed, whichever comment they name.
TEST_F(Normalize, UnanchoredThreadsGoAndCommentsLoseTheirMarks) {
  doc.body.emplace_back(para(1, {CommentStart{1}, CommentEnd{1}}));
  Comment anchored = make_comment(1);
  anchored.blocks.emplace_back(para(2, {CommentStart{1}, run("note"), CommentEnd{5}}));
  doc.comments = {anchored, make_comment(2), make_comment(3, 2), make_comment(4, 1)};
  const auto repair = doc.fix_comments();
  ASSERT_EQ(doc.comments.size(), 2u);
  EXPECT_EQ(doc.comments[0].id, 1u);
  EXPECT_EQ(doc.comments[1].id, 4u);
  EXPECT_EQ(texts(doc.comments[0].blocks[0].paragraph()->content), "note");
  // Set because comments were removed; it holds the list as it was before, with all four.
  ASSERT_TRUE(repair.old_comments);
  EXPECT_EQ(repair.old_comments->size(), 4u);
}

TEST_F(Normalize, CommentsAnchoredInTextBoxesKeepTheirThread) {
  // Comment 1 is anchored only inside a text box; a reply's mark in the box
  // and a mark of a comment about to be removed must not survive.
  doc.body.emplace_back(para(1, {run("a"), text_box(2, {Block(para(3, {CommentStart{1}, run("in"),
                                                                          CommentEnd{2}}))}),
                                 run("b"), CommentEnd{1}}));
  doc.body.emplace_back(para(4, {text_box(5, {Block(para(6, {CommentStart{7}, CommentEnd{7}}))})}));
  doc.comments = {make_comment(1), make_comment(2, 1)};
  Comment holder = make_comment(3);
  // The only mark of comment 3 lies in its own text, which does not count as an anchor, so the
  // comment is removed.
  holder.blocks.emplace_back(para(8, {text_box(9, {Block(para(10, {CommentStart{3}}))})}));
  doc.comments.push_back(holder);
  doc.fix_comments();

  ASSERT_EQ(doc.comments.size(), 2u);
  EXPECT_EQ(doc.comments[1].parent, 1u);
  const auto* box = body_para(0).content[1].drawing();
  // The range opens inside the box and closes in the paragraph around it. Both halves are kept as
  // one pair, so neither paragraph gets an extra mark.
  EXPECT_EQ(texts(box->text->blocks[0].paragraph()->content), "[c1in");
  EXPECT_EQ(texts(body_para(0).content), "a?bc1]");
  const auto* other = body_para(1).content[0].drawing();
  EXPECT_EQ(texts(other->text->blocks[0].paragraph()->content), "");
}

TEST_F(Normalize, MarksAroundAndInsideOneTextBoxAreRepairedTogether) {
  // The outer paragraph and the box's paragraph are both edited: the outer
  // loses a reply's mark, the box's paragraph gains the missing start.
  doc.body.emplace_back(para(1, {CommentStart{2}, text_box(2, {Block(para(3, {run("in"),
                                                                          CommentEnd{1}}))}),
                                 CommentEnd{2}}));
  doc.comments = {make_comment(1), make_comment(2, 1)};
  doc.fix_comments();
  EXPECT_EQ(texts(body_para(0).content), "?");
  const auto* box = body_para(0).content[0].drawing();
  // The missing start goes to the beginning of the paragraph that holds the end, inside the box,
  // and not to the outer paragraph.
  EXPECT_EQ(texts(box->text->blocks[0].paragraph()->content), "[c1inc1]");
  EXPECT_EQ(doc.comments.size(), 2u);
}

TEST_F(Normalize, ContinuedTextBoxesDoNotTakeRepairedMarksAway) {
  drawing::Drawing head = text_box(2, {Block(para(3, {run("head")}))});
  // Both boxes belong to chain 1. Sequence 0 is the head that holds the text, and sequence 1
  // continues it.
  head.text_link = drawing::TextLink{1, 0};
  drawing::Drawing tail = text_box(4, {Block(para(5, {CommentStart{1}, run("copy"), CommentEnd{1}}))});
  tail.text_link = drawing::TextLink{1, 1};
  doc.body.emplace_back(para(1, {head, tail}));
  doc.comments = {make_comment(1)};
  doc.normalize();
  // The continued box is emptied first, so the comment is anchored nowhere.
  EXPECT_TRUE(doc.comments.empty());
  // The paragraph in the continued box is emptied but keeps its id 5.
  EXPECT_EQ(body_para(0).content[1].drawing()->text->blocks[0], Block(para(5)));
}

// The start lies in a table cell and the end in a text box within the same paragraph, so the pass
// has to go down through both. The drawing itself stays.
TEST_F(Normalize, StripMarkersReachesTextBoxes) {
  Block b = table(1, {{{Block(para(2, {CommentStart{1},
                                       text_box(3, {Block(para(4, {CommentEnd{1}}))})}))}}});
  bool changed = false;
  document::strip_markers(b, changed);
  EXPECT_TRUE(changed);
  const auto& p = *b.table()->rows[0].cells[0].blocks[0].paragraph();
  ASSERT_EQ(p.content.size(), 1u);
  EXPECT_TRUE(p.content[0].drawing()->text->blocks[0].paragraph()->content.empty());
  changed = false;
  // Nothing is left to remove, so the flag stays false; it tells of a real change, not of a visit.
  document::strip_markers(b, changed);
  EXPECT_FALSE(changed);
}

// Names are compared without regard to case, also beyond ASCII: keep repeats Keep, and the second
// accented name repeats the first, so the later one goes with its end. The empty name and _GoBack
// are removed too. An end without a start is dropped, and a start without an end is closed at the
// end of its paragraph. In the third paragraph the end comes before its start, so both rules apply
// and the result is {late9}.
TEST_F(Normalize, Bookmarks) {
  doc.body.emplace_back(para(1, {BookmarkStart{"", 1}, BookmarkEnd{1}, BookmarkStart{"_GoBack", 2},
                                 BookmarkEnd{2}, BookmarkStart{"Keep", 3}, run("x"),
                                 BookmarkStart{"keep", 4}, BookmarkEnd{4}, BookmarkEnd{3}}));
  doc.body.emplace_back(para(2, {BookmarkEnd{5}, BookmarkStart{"open", 6}, run("y"),
                                 BookmarkStart{"\xC3\x89t\xC3\xA9", 7}, BookmarkEnd{7},
                                 BookmarkStart{"\xC3\xA9T\xC3\x89", 8}, BookmarkEnd{8}}));
  doc.body.emplace_back(para(3, {BookmarkEnd{9}, BookmarkStart{"late", 9}}));
  Comment c = make_comment(1);
  c.blocks.emplace_back(para(4, {BookmarkStart{"inside", 10}, run("t"), BookmarkEnd{10}}));
  doc.comments.push_back(c);
  doc.fix_bookmarks();
  EXPECT_EQ(texts(body_para(0).content), "{Keepx3}");
  EXPECT_EQ(texts(body_para(1).content), "{openy{\xC3\x89t\xC3\xA9" "7}6}");
  EXPECT_EQ(texts(body_para(2).content), "{late9}");
  EXPECT_EQ(texts(doc.comments[0].blocks[0].paragraph()->content), "t");
  // The highest id left is 9. Bookmark 10 was in a comment's text, where bookmarks are removed.
  EXPECT_EQ(doc.next_bookmark_id(), 10u);

  const auto ranges = doc.bookmarks();
  ASSERT_EQ(ranges.size(), 4u);
  // A position is a block id and an offset in which each mark counts as one character: the start
  // of Keep is at 0, x at 1 and the end at 2. By the same count, open ends at 4, after its start,
  // y and the two marks of the inner bookmark.
  EXPECT_EQ(ranges[0], (link::BookmarkRange{"Keep", {1, 0}, {1, 2}, 3}));
  EXPECT_EQ(ranges[1].name, "open");
  EXPECT_EQ(ranges[1].end, (link::Position{2, 4}));
  EXPECT_EQ(Document::empty({}, {}).next_bookmark_id(), 1u);
}

// A continued box is cut down to one empty paragraph, since its text belongs to the head;
// paragraph 5 keeps its id and 6 goes. Chain 2 has two boxes with sequence 0, so neither can be
// the head: both lose the link but keep their text. The stray is a plain shape, so it loses its
// link and does not compete with the head of chain 1.
TEST_F(Normalize, TextChains) {
  auto linked = [](NodeId id, std::uint32_t chain, std::uint32_t seq, std::vector<Block> blocks) {
    drawing::Drawing d = text_box(id, std::move(blocks));
    d.text_link = drawing::TextLink{chain, seq};
    return d;
  };
  drawing::Drawing stray = drawing::Drawing::shape(20, "rect", {}, {});
  stray.text_link = drawing::TextLink{1, 0};
  doc.body.emplace_back(para(1, {linked(2, 1, 0, {Block(para(3, {run("head")}))}),
                                 linked(4, 1, 1, {Block(para(5, {run("copy")})), Block(para(6))}),
                                 linked(7, 2, 0, {Block(para(8, {run("a")}))}),
                                 linked(9, 2, 0, {Block(para(10, {run("b")}))}), stray}));
  EXPECT_TRUE(doc.fix_text_chains());
  const auto& content = body_para(0).content;
  EXPECT_EQ(content[0].drawing()->text->blocks[0].paragraph()->text(), "head");
  ASSERT_EQ(content[1].drawing()->text->blocks.size(), 1u);
  EXPECT_EQ(content[1].drawing()->text->blocks[0], Block(para(5)));
  EXPECT_TRUE(content[1].drawing()->text_link);
  EXPECT_FALSE(content[2].drawing()->text_link);
  EXPECT_FALSE(content[3].drawing()->text_link);
  EXPECT_EQ(content[3].drawing()->text->blocks[0].paragraph()->text(), "b");
  EXPECT_FALSE(content[4].drawing()->text_link);
  // The chain is now consistent, so a second run has nothing to change.
  EXPECT_FALSE(doc.fix_text_chains());
}

TEST_F(Normalize, BlockListsEndWithAParagraph) {
  doc.next_id = 100;
  doc.body.push_back(table(1, {{{}}}));
  Comment empty = make_comment(1);
  // The marks anchor comment 1; without them normalize() would remove it before its text could be
  // filled.
  doc.body.emplace_back(para(2, {CommentStart{1}, CommentEnd{1}}));
  doc.comments.push_back(empty);
  section::Section s = section::Section::new_(1, doc.page);
  s.headers.default_ = std::vector<Block>{table(3, {})};
  doc.sections.push_back(s);
  drawing::Drawing box = text_box(4, {});
  // A text box without any text object must get a whole one, with default insets and wrapping, and
  // not just a paragraph.
  box.text.reset();
  doc.body.emplace_back(para(5, {box}));
  doc.normalize();

  const auto& cell = doc.body[0].table()->rows[0].cells[0].blocks;
  ASSERT_EQ(cell.size(), 1u);
  std::vector<NodeId> fresh{cell[0].id(), doc.sections[0].headers.default_->back().id(),
                            doc.comments[0].blocks.back().id()};
  // Ids are handed out as the walk meets the gaps: 100 for the empty cell, 101 for the text box,
  // 102 for the header that ends in a table, 103 for the comment. The body therefore comes first
  // and next_id ends at 104.
  EXPECT_EQ(fresh, (std::vector<NodeId>{100, 102, 103}));
  const auto& filled = *doc.body[2].paragraph()->content[0].drawing()->text;
  EXPECT_EQ(filled.inset_left, core_model::units::Emu(91440));
  EXPECT_EQ(filled.inset_top, core_model::units::Emu(45720));
  EXPECT_TRUE(filled.wrap);
  ASSERT_EQ(filled.blocks.size(), 1u);
  EXPECT_EQ(filled.blocks[0].id(), 101u);
  EXPECT_EQ(doc.next_id, 104u);
}

// The empty run does not keep Hel and lo apart, but a bookmark mark does separate runs, or its
// position would be lost. Four items remain: Hello, the mark, xy and the bold z.
TEST(MergeRuns, JoinsOnlyNeighboursWithEqualFormatting) {
  std::vector<Inline> content{run("Hel"), run(""), run("lo"), BookmarkStart{"b", 1}, run("x"),
                              run("y")};
  inline_::Run bold;
  bold.text = "z";
  bold.properties.bold = true;
  content.emplace_back(bold);
  document::merge_runs(content);
  EXPECT_EQ(texts(content), "Hello{bxyz");
  EXPECT_EQ(content.size(), 4u);
}

// Without any section, one is made from the document's page, and its header text becomes real
// blocks: "Page " as a run and {PAGE} as a field with the provisional result 1. header_text_of
// turns the blocks back into the same text, so the second sync finds both sides equal and reports
// no change.
TEST_F(Normalize, SectionsFromThePageHeaderText) {
  doc.page.header_text = "Page {PAGE}";
  doc.body.emplace_back(para(1));
  doc.next_id = 2;
  EXPECT_TRUE(doc.sync_sections());
  ASSERT_EQ(doc.sections.size(), 1u);
  const auto& header = *doc.sections[0].headers.default_;
  ASSERT_EQ(header.size(), 1u);
  const auto& p = *header[0].paragraph();
  EXPECT_EQ(p.properties.style, "Header");
  ASSERT_EQ(p.content.size(), 2u);
  EXPECT_EQ(p.content[0].get<inline_::Run>()->text, "Page ");
  const auto* field = p.content[1].get<inline_::Field>();
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->kind.get<inline_::FieldKind::Page>());
  EXPECT_EQ(field->result, "1");
  EXPECT_EQ(Document::header_text_of(doc.sections, 0, false), "Page {PAGE}");
  EXPECT_EQ(doc.page.header_text, "Page {PAGE}");
  EXPECT_FALSE(doc.page.footer_text);
  EXPECT_FALSE(doc.sync_sections());

  // The newline at the end opens a second block.
  EXPECT_EQ(doc.text_blocks("a\n", true).size(), 2u);
}

// A paragraph that names a section ends it, and the text after the last such paragraph belongs to
// the last section in the list. The body names 2 and then 1, so the list is reordered to 2, 1, 3.
TEST_F(Normalize, SectionsFollowTheBody) {
  for (std::uint32_t id : {1, 2, 3}) doc.sections.push_back(section::Section::new_(id, doc.page));
  doc.sections[0].headers.default_ = std::vector<Block>{Block(para(50, {run("first")}))};
  Paragraph a = para(1);
  a.properties.section = 2;
  Paragraph b = para(2);
  b.properties.section = 1;
  doc.body = {Block(a), Block(b), Block(para(3))};
  EXPECT_TRUE(doc.sync_sections());
  std::vector<std::uint32_t> ids;
  for (const auto& s : doc.sections) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 1, 3}));
  // The last section without a header of its own shows the earlier one.
  EXPECT_EQ(doc.sections[2].page.header_text, "first");
  // Section 2 now comes before section 1, so it has no earlier header to take over.
  EXPECT_FALSE(doc.sections[0].page.header_text);

  // Sections that no paragraph names are dropped; the last one stays because it covers the rest of
  // the body.
  doc.body = {Block(para(3))};  // no paragraph names a section
  doc.sync_sections();
  ASSERT_EQ(doc.sections.size(), 1u);
  EXPECT_EQ(doc.sections[0].id, 3u);
}

// A break cannot stay in a cell, so it moves to the paragraph right after the table if that one is
// free, as paragraph 3 is for section 1. Paragraph 6 already ends section 3, so a new paragraph is
// put in before it to carry section 2. It takes id 10, the body grows from four blocks to five,
// and the section order stays 1, 2, 3, 4.
TEST_F(Normalize, SectionBreaksInTablesMoveAfterTheTable) {
  for (std::uint32_t id : {1, 2, 3, 4}) doc.sections.push_back(section::Section::new_(id, doc.page));
  doc.sections[0].footers.default_ = std::vector<Block>{Block(para(60, {run("one")}))};
  Paragraph in_cell = para(2);
  in_cell.properties.section = 1;
  Paragraph in_second = para(4);
  in_second.properties.section = 2;
  Paragraph taken = para(6);
  taken.properties.section = 3;
  doc.body = {table(1, {{{Block(in_cell)}}}), Block(para(3)),
              table(5, {{{Block(in_second)}}}), Block(taken)};
  doc.next_id = 10;
  EXPECT_TRUE(doc.sync_sections());

  std::vector<std::uint32_t> ids;
  for (const auto& s : doc.sections) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(doc.sections[0].page.footer_text, "one");
  ASSERT_EQ(doc.body.size(), 5u);
  EXPECT_EQ(doc.body[1].paragraph()->properties.section, 1u);
  EXPECT_EQ(doc.body[3].id(), 10u);  // a carrier, the next paragraph already ends a section
  EXPECT_EQ(doc.body[3].paragraph()->properties.section, 2u);
  EXPECT_FALSE(doc.body[0].table()->rows[0].cells[0].blocks[0].paragraph()->properties.section);
  EXPECT_EQ(doc.next_id, 11u);
}

// Each author is listed once, in the order of first appearance, and an empty name is skipped. Bo
// is already in doc.people, so that entry is used with its provider; Ann is not and gets a local
// one.
TEST_F(Normalize, PeopleOfComments) {
  doc.people = {comment::Person{"Bo", std::string("AD"), std::string("bo@x")}};
  doc.comments = {make_comment(1, {}, "Ann"), make_comment(2, {}, ""), make_comment(3, {}, "Bo"),
                  make_comment(4, {}, "Ann")};
  const auto people = doc.comment_people();
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0], comment::Person::local("Ann"));
  EXPECT_EQ(people[1].provider_id, "AD");
}

// A new document must already meet every rule the passes enforce. The comparison with the copy
// also catches a change that normalize() fails to report.
TEST(NormalizeDocument, NewDocumentIsStable) {
  Document d = Document::new_();
  const Document before = d;
  EXPECT_FALSE(d.normalize());
  EXPECT_EQ(d, before);
}

}  // namespace
