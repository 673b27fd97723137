// The reader entry: errors, related parts, settings, sections with headers
// and footers, notes, comments, dropped parts, and the TOC page matching.
#include <gtest/gtest.h>

#include <string>

#include "fmt_ooxml/theme.h"
#include "helpers.h"

namespace fmt_docx::test {
namespace {

namespace mi = model_text::inline_;
// The dropped part warnings quote content types, so the template test builds its expected text
// from this constant.
const char* kStylesType = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
const char* kHeaderType = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
const char* kFooterType = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";
const char* kNotesType = "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml";
const char* kEndType = "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml";
const char* kCommentsType = "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml";
const char* kSettingsType = "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";

// For specs that must fail. EXPECT doesn't stop the function, so if the read succeeds it returns a
// substitute error, and the caller's comparison of texts fails instead of touching an error that
// isn't there.
Error read_err(const Spec& spec) {
  auto bytes = make_docx(spec);
  auto r = read::read_with_context(bytes);
  EXPECT_FALSE(r.has_value());
  return r ? Error::invalid("read") : r.error();
}

// Goes from faults in the document part outwards to faults in the package, and each must be told
// apart by its message or kind.
TEST(Entry, Failures) {
  Spec no_body;
  // With raw_document the body text is used as the whole document part, which allows a document
  // without w:body.
  no_body.raw_document = true;
  no_body.body = wrap("document", "");
  EXPECT_EQ(read_err(no_body).to_string(), "malformed /word/document.xml: no w:body");
  Spec bad_xml;
  bad_xml.raw_document = true;
  bad_xml.body = "<w:document><w:body>";
  // The wording of a parse error is left open; only the part name must appear in it.
  EXPECT_NE(read_err(bad_xml).to_string().find("/word/document.xml"), std::string::npos);

  // The package is valid and has a part, but no relationship says which part is the document.
  fmt_ooxml::Package empty;
  empty.insert_part(*fmt_ooxml::PartName::new_("/a.xml"), "application/xml", std::string("<a/>"));
  auto bytes = *empty.write();
  auto r = read::read_with_context(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "missing part: officeDocument relationship (word/document.xml)");

  // Here the relationship exists but the part it names doesn't, so the message gives the resolved
  // part name instead.
  fmt_ooxml::Package missing;
  missing.package_relationships_mut().add_with_mode(std::string(fmt_ooxml::package::kOfficeDocumentTransitional),
                                                    "word/document.xml", false);
  missing.insert_part(*fmt_ooxml::PartName::new_("/a.xml"), "application/xml", std::string("<a/>"));
  bytes = *missing.write();
  r = read::read_with_context(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "missing part: /word/document.xml");

  // Starts with the signature of a zip entry but ends after six bytes, so the failure comes from
  // the package layer.
  std::vector<std::uint8_t> junk{'P', 'K', 3, 4, 1, 2};
  r = read::read_with_context(junk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Ooxml);
}

// When two styles parts are related, the first wins and the second is reported as dropped, so only
// style A is left. The styles target above the root gives no line, while the unused image and the
// part with no relationship are both listed.
TEST(Entry, TemplateStylesAndDroppedParts) {
  Spec s;
  // The content type of the main part alone decides whether context.template_ is set.
  s.main_type = std::string(read::kTemplateContentType);
  s.body = "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  s.related = {
      {"styles", "styles.xml", kStylesType, wrap("styles", "<w:style w:styleId=\"A\"/>")},
      {"styles", "styles2.xml", kStylesType, wrap("styles", "<w:style w:styleId=\"B\"/>")},
      {"styles", "../../up.xml", kStylesType, "", false, true},
      {"image", "media/unused.png", "image/png", "png"},
  };
  s.extra_parts = {{"/word/glossary/document.xml", "application/xml"}};
  auto r = read_ok(s);
  EXPECT_TRUE(r.context.template_);
  ASSERT_EQ(r.document.styles.styles.size(), 1u);
  EXPECT_EQ(r.document.styles.styles[0].id, "A");
  EXPECT_EQ(joined(r.lines),
            "part /word/styles2.xml (" + std::string(kStylesType) + ") dropped\n"
            "part /word/media/unused.png (image/png) dropped\n"
            "part /word/glossary/document.xml (application/xml) dropped\n");
}

// Two sections: the first ends at the sectPr in the first paragraph, the second is described by
// the sectPr at the end of the body. A reference without w:type means the default header or
// footer. rId9 has no relationship, rId3 names an absent part and rId4 is external, and each costs
// only that one reference.
TEST(Entry, SettingsAndSections) {
  Spec s;
  s.body = "<w:p><w:pPr><w:sectPr><w:headerReference r:id=\"rId1\"/><w:footerReference w:type=\"first\" "
           "r:id=\"rId2\"/><w:headerReference w:type=\"even\" r:id=\"rId9\"/></w:sectPr></w:pPr></w:p>"
           "<w:p/><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
           "<w:headerReference r:id=\"rId1\"/><w:footerReference r:id=\"rId3\"/>"
           "<w:headerReference w:type=\"first\" r:id=\"rId4\"/></w:sectPr>";
  s.related = {
      {"header", "header1.xml", kHeaderType, wrap("hdr", "<w:p><w:r><w:t>Head</w:t></w:r></w:p>")},
      {"footer", "footer1.xml", kFooterType, wrap("ftr", "<w:p><w:r><w:t>Foot</w:t></w:r></w:p>")},
      {"footer", "missing.xml", kFooterType, "", false, true},
      {"header", "http://x.example/h.xml", "", "", true},
      {"settings", "settings.xml", kSettingsType,
       wrap("settings", "<w:autoHyphenation/><w:hyphenationZone w:val=\"0.5in\"/><w:footnotePr><w:footnote "
                        "w:id=\"-1\"/><w:footnote w:id=\"0\"/></w:footnotePr><w:endnotePr><w:pos "
                        "w:val=\"sectEnd\"/><w:endnote w:id=\"3\"/></w:endnotePr>")},
  };
  auto r = read_ok(s);
  const auto& d = r.document;
  ASSERT_EQ(d.sections.size(), 2u);
  EXPECT_EQ(describe(*d.sections[0].headers.default_), "P:'Head'");
  EXPECT_EQ(describe(*d.sections[0].footers.first), "P:'Foot'");
  EXPECT_EQ(describe(*d.sections[1].headers.default_), "P:'Head'");
  // Both sections use the same header part, but each gets its own copy with its own block ids.
  // Sharing them would break the uniqueness of ids in the document.
  EXPECT_NE(d.sections[0].headers.default_->front().id(), d.sections[1].headers.default_->front().id());
  // The absent footer part leaves the slot empty rather than holding an empty list of blocks.
  EXPECT_FALSE(d.sections[1].footers.default_);
  // The page setup comes from the last section, the landscape one.
  EXPECT_TRUE(d.page.landscape);
  // The paragraph that holds the first sectPr carries section 1, not 0.
  EXPECT_EQ(d.body[0].paragraph()->properties.section, 1u);
  EXPECT_TRUE(d.settings.auto_hyphenation);
  // Half an inch at 1440 twips per inch is 720.
  EXPECT_EQ(d.settings.hyphenation_zone, 720u);
  EXPECT_TRUE(d.settings.endnotes_at_section_end);
  // The two footnote ids in the settings form a pair in the order they are listed. The endnote
  // settings list only one id, so no pair is made and the next check expects none.
  EXPECT_EQ(r.context.footnote_separators, (std::pair<std::int32_t, std::int32_t>{-1, 0}));
  EXPECT_FALSE(r.context.endnote_separators);
  // The settings XML is kept here because the part has no relationships of its own; the theme and
  // people test covers the other case.
  EXPECT_TRUE(r.context.settings_xml);
  EXPECT_EQ(joined(r.lines),
            "header with dangling relationship rId9 dropped\n"
            "footer part /word/missing.xml missing; dropped\n"
            "header with dangling relationship rId4 dropped\n");
}

// Footnotes and endnotes have separate ids in the file but share one list in the document, so
// clashing ids are renumbered. Footnotes 1 and 2 keep theirs, 0 and -5 become 3 and 4, and
// endnotes 1 and 2 become 5 and 6. References must follow the new numbers by kind: endnote 1 turns
// into en5 and not fn1.
TEST(Entry, NotesIdsAndReferences) {
  Spec s;
  auto ref = [](const char* kind, const char* id) {
    return std::string("<w:r><w:") + kind + "Reference w:id=\"" + id + "\"/></w:r>";
  };
  s.body = "<w:p>" + ref("footnote", "1") + ref("footnote", "2") + ref("endnote", "1") + ref("endnote", "2") +
           ref("footnote", "0") + ref("footnote", "77") + "</w:p>";
  auto note = [](const char* el, const char* id, const char* text) {
    return std::string("<w:") + el + " w:id=\"" + id + "\"><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:" + el + ">";
  };
  s.related = {
      {"footnotes", "footnotes.xml", kNotesType,
       wrap("footnotes", "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
                         "</w:footnote><w:footnote w:type=\"continuationSeparator\" w:id=\"-2\"><w:p><w:r><w:t>a</w:t>"
                         "</w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:p/></w:footnote>"
                         "<w:footnote w:type=\"continuationNotice\" w:id=\"9\"/>" +
                             note("footnote", "1", "f1") + note("footnote", "2", "f2") + note("footnote", "0", "f0") +
                             note("footnote", "-5", "neg"))},
      {"endnotes", "endnotes.xml", kEndType,
       wrap("endnotes", note("endnote", "1", "e1") + note("endnote", "2", "e2"))},
  };
  auto r = read_ok(s);
  // The reference to 77 disappears with one warning, as no note has that id.
  EXPECT_EQ(describe(r.document.body), "P:fn1|fn2|en5|en6|fn3");
  std::string ids;
  // substr(2) cuts off the "P:" that describe puts before the text.
  for (const auto& n : r.document.notes) ids += std::to_string(n.id) + describe(n.blocks).substr(2) + " ";
  EXPECT_EQ(ids, "1'f1' 2'f2' 3'f0' 4'neg' 5'e1' 6'e2' ");
  // A separator note that holds only the standard mark counts as no custom separator. The
  // continuation separator has text, so its paragraphs are joined by a line break and the empty
  // last one is left out. Neither they nor the continuation notice appear among the notes.
  EXPECT_FALSE(r.document.note_separators.footnote_separator);
  EXPECT_EQ(r.document.note_separators.footnote_continuation, "a\nb");
  EXPECT_EQ(joined(r.lines), "footnote/endnote references without a note dropped\n");
}

// 4294967295 is the largest 32 bit id, so taking the highest id plus one for the repeated 1 would
// wrap to 0. The second note with id 1 gets the free number 2 instead.
TEST(Entry, NoteIdsDoNotOverflow) {
  Spec s;
  s.body = "<w:p><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>";
  s.related = {{"footnotes", "footnotes.xml", kNotesType,
                wrap("footnotes", "<w:footnote w:id=\"4294967295\"><w:p/></w:footnote>"
                                  "<w:footnote w:id=\"1\"><w:p/></w:footnote><w:footnote w:id=\"1\"><w:p/></w:footnote>")}};
  auto r = read_ok(s);
  std::vector<std::uint32_t> ids;
  for (const auto& n : r.document.notes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{4294967295u, 1u, 2u}));
  // With two notes under the same id, the reference goes to the later one.
  EXPECT_EQ(describe(r.document.body), "P:fn2");
}

// Replies are linked through paragraph ids and not comment ids: comment 3 answers 2, which answers
// 1. The case of the ids differs on purpose between the two parts (aa01 and AA01), so matching
// must ignore it.
TEST(Entry, CommentThreads) {
  Spec s;
  s.body = "<w:p><w:commentRangeStart w:id=\"1\"/><w:r><w:t>x</w:t></w:r><w:commentRangeEnd w:id=\"1\"/>"
           "<w:r><w:commentReference w:id=\"1\"/></w:r><w:r><w:commentReference w:id=\"2\"/></w:r>"
           "<w:r><w:commentReference w:id=\"3\"/></w:r><w:r><w:commentReference w:id=\"4\"/></w:r></w:p>";
  auto comment = [](const char* id, const char* para) {
    return std::string("<w:comment w:id=\"") + id + "\" w:author=\"Ann\" w:initials=\"A\"><w:p w14:paraId=\"" +
           para + "\" xmlns:w14=\"w14\"><w:r><w:t>c" + id + "</w:t></w:r></w:p></w:comment>";
  };
  s.related = {
      {"comments", "comments.xml", kCommentsType,
       wrap("comments", comment("1", "aa01") + comment("2", "AA02") + comment("3", "aa03") + comment("4", "aa04") +
                            "<w:comment w:id=\"x\"><w:p/></w:comment>")},
      {"commentsExtended", "commentsExtended.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsExtended+xml",
       "<w15:commentsEx xmlns:w15=\"w15\"><w15:commentEx w15:paraId=\"AA01\" w15:done=\"0\"/>"
       "<w15:commentEx w15:paraId=\"aa02\" w15:paraIdParent=\"aa01\" w15:done=\"0\"/>"
       "<w15:commentEx w15:paraId=\"aa03\" w15:paraIdParent=\"aa02\" w15:done=\"1\"/>"
       "<w15:commentEx w15:paraId=\"aa04\" w15:paraIdParent=\"aa04\"/></w15:commentsEx>"},
  };
  auto r = read_ok(s);
  const auto& cs = r.document.comments;
  // The comment whose id is not a number is left out, and the empty warning text at the end shows
  // that this is silent.
  ASSERT_EQ(cs.size(), 4u);
  EXPECT_EQ(cs[0].author, "Ann");
  EXPECT_EQ(describe(cs[0].blocks), "P:'c1'");
  EXPECT_EQ(cs[1].parent, 1u);
  // Comment 4 names itself as its parent. Keeping that link would make a loop for code that climbs
  // to the root of a thread.
  EXPECT_FALSE(cs[3].parent);
  // A done reply two levels down marks its thread's root and the root's direct replies.
  EXPECT_TRUE(cs[0].done);
  EXPECT_TRUE(cs[1].done);
  EXPECT_FALSE(cs[3].done);
  EXPECT_EQ(joined(r.lines), "");
}

// Page numbers cached in the old entries are carried over to the headings by text. Each cached
// entry is used once and in order, so the two headings named Same get pages 2 and 5. Gone has no
// heading and disappears; Fresh has no cached entry and gets no page.
TEST(Entry, TocPagesFromCachedEntries) {
  Spec s;
  auto fld = [](const char* t) { return std::string("<w:r><w:fldChar w:fldCharType=\"") + t + "\"/></w:r>"; };
  auto entry = [](const char* text, const char* page) {
    return std::string("<w:p><w:r><w:t>") + text + "</w:t><w:tab/><w:t>" + page + "</w:t></w:r></w:p>";
  };
  // Outline level 0 is the first heading level, so these paragraphs fall within the 1-3 range of
  // the field.
  auto heading = [](const char* text) {
    return std::string("<w:p><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:r><w:t>") + text + "</w:t></w:r></w:p>";
  };
  s.body = "<w:p>" + fld("begin") + "<w:r><w:instrText>TOC \\o \"1-3\"</w:instrText></w:r>" + fld("separate") +
           "</w:p>" + entry("Same", "2") + entry("Same", "5") + entry("Gone", "9") + "<w:p>" + fld("end") + "</w:p>" +
           heading("Same") + heading("Same") + heading("Fresh");
  auto r = read_ok(s);
  // The 37 characters reach just into the first heading, which also proves that all paragraphs of
  // the field became a single block with nothing left over before the headings.
  EXPECT_EQ(describe(r.document.body).substr(0, 37), "TOC(1-3)[Same:2][Same:5][Fresh]\nP:'Sa");
}

// Checks that a theme or settings part with relationships of its own is replaced by a default,
// while the rest of the document is still read.
TEST(Entry, ThemePeopleAndPartsWithTheirOwnRelationships) {
  // Built by hand: the theme and settings parts carry relationships of their own.
  fmt_ooxml::Package pkg;
  auto main = *fmt_ooxml::PartName::new_("/word/document.xml");
  pkg.insert_part(main, "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                  doc_xml("<w:p/>"));
  pkg.package_relationships_mut().add_with_mode(std::string(fmt_ooxml::package::kOfficeDocumentTransitional),
                                                "word/document.xml", false);
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  fmt_ooxml::Relationships rels;
  rels.add_with_mode(rel + "theme", "theme/theme1.xml", false);
  rels.add_with_mode(rel + "settings", "settings.xml", false);
  rels.add_with_mode("http://schemas.microsoft.com/office/2011/relationships/people", "people.xml", false);
  pkg.set_relationships(main, std::move(rels));
  auto theme = *fmt_ooxml::PartName::new_("/word/theme/theme1.xml");
  pkg.insert_part(theme, "application/vnd.openxmlformats-officedocument.theme+xml",
                  fmt_ooxml::theme::office_theme_xml(false));
  auto settings = *fmt_ooxml::PartName::new_("/word/settings.xml");
  pkg.insert_part(settings, kSettingsType, wrap("settings", "<w:autoHyphenation/>"));
  pkg.insert_part(*fmt_ooxml::PartName::new_("/word/people.xml"), "application/xml",
                  std::string("<w15:people xmlns:w15=\"w15\"><w15:person w15:author=\"Ann\"><w15:presenceInfo "
                              "w15:providerId=\"None\" w15:userId=\"ann\"/></w15:person><w15:person/></w15:people>"));
  // The added relationship is external, so no x.png part is needed; its mere presence triggers the
  // replacement.
  for (const auto& part : {theme, settings}) {
    fmt_ooxml::Relationships own;
    own.add_with_mode(rel + "image", "x.png", true);
    pkg.set_relationships(part, std::move(own));
  }
  auto bytes = *pkg.write();
  auto r = read::read_with_context(bytes);
  ASSERT_TRUE(r.has_value());
  // A theme is still available, the built-in one, but no raw XML is kept for either part.
  EXPECT_TRUE(r->context.theme);
  EXPECT_FALSE(r->context.theme_xml);
  EXPECT_FALSE(r->context.settings_xml);
  // The part does turn hyphenation on, so false shows that its values were discarded along with
  // its XML.
  EXPECT_FALSE(r->document.settings.auto_hyphenation);
  // The person without an author is skipped without a warning.
  ASSERT_EQ(r->document.people.size(), 1u);
  EXPECT_EQ(r->document.people[0].user_id, "ann");
  EXPECT_EQ(joined(r->lines),
            "/word/theme/theme1.xml: theme has its own relationships; replaced by the built-in theme\n"
            "/word/settings.xml: settings have their own relationships; replaced by default settings\n");
}

// Equal warnings are merged: the text line gains "(3x)" and the structured list holds one entry
// with the count, instead of three entries.
TEST(Entry, RepeatedWarningCounts) {
  Spec s;
  s.body = "<w:p><w:r><w:ruby/><w:ruby/><w:ruby/></w:r></w:p>";
  auto r = read_ok(s);
  EXPECT_EQ(joined(r.lines), "run content w:ruby dropped (3x)\n");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].code, "docx.run.contentDropped");
  EXPECT_EQ(r.warnings[0].count, 3u);
}

}  // namespace
}  // namespace fmt_docx::test
