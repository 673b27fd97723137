// The writer: property fragments, parts, assembly, and read/write round trips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fmt_docx/props_write.h"
#include "fmt_docx/write.h"
#include "fmt_docx/write_parts.h"
#include "fmt_ooxml/package.h"
#include "fmt_ooxml/part_name.h"
#include "helpers.h"

namespace fmt_docx::test {
namespace {

namespace fs = std::filesystem;
namespace md = model_text::document;
namespace mb = model_text::block;
namespace mi = model_text::inline_;
namespace mp = model_text::props;
namespace cr = core_model::run;
namespace cc = core_model::color;
using core_model::units::Twips;
using fmt_ooxml::xml::XmlOut;

const cc::ColorScheme& scheme() {
  static const cc::ColorScheme s = cc::ColorScheme::default_();
  return s;
}

template <class F>
std::string frag(F&& f) {
  XmlOut out;
  std::size_t skip = out.buffer().size();
  f(out);
  return out.buffer().substr(skip);
}

std::string rpr(const cr::RunProperties& r) {
  return frag([&](XmlOut& o) { props::write_rpr_styled(o, r, scheme(), std::nullopt); });
}

TEST(WriteProps, RunPropertiesFragments) {
  struct Case {
    const char* what;
    cr::RunProperties props;
    std::string want;
  };
  auto with = [](auto set) {
    cr::RunProperties r;
    set(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"empty", {}, ""},
      {"bold on", with([](auto& r) { r.bold = true; }), "<w:rPr><w:b/><w:bCs/></w:rPr>"},
      {"bold off", with([](auto& r) { r.bold = false; }),
       "<w:rPr><w:b w:val=\"0\"/><w:bCs w:val=\"0\"/></w:rPr>"},
      {"size 1124", with([](auto& r) { r.size = 1124; }), "<w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr>"},
      {"size 1125", with([](auto& r) { r.size = 1125; }), "<w:rPr><w:sz w:val=\"23\"/><w:szCs w:val=\"23\"/></w:rPr>"},
      {"size saturated", with([](auto& r) { r.size = 4294967295u; }),
       "<w:rPr><w:sz w:val=\"85899346\"/><w:szCs w:val=\"85899346\"/></w:rPr>"},
      {"theme shade", with([](auto& r) { r.color = cc::Color::themed(cc::ThemeColorSlot::Accent1, -0.25); }),
       "themeColor=\"accent1\" w:themeShade=\"BF\""},
      {"theme tint", with([](auto& r) { r.color = cc::Color::themed(cc::ThemeColorSlot::Accent1, 0.5); }),
       "w:themeTint=\"80\""},
      {"highlight none", with([](auto& r) { r.highlight = cc::Color(); }),
       "<w:rPr><w:highlight w:val=\"none\"/></w:rPr>"},
      {"highlight gray", with([](auto& r) { r.highlight = cc::Color(cc::Rgb{0x7F, 0x7F, 0x7F}); }),
       "<w:highlight w:val=\"darkGray\"/>"},
      {"highlight tie", with([](auto& r) { r.highlight = cc::Color(cc::Rgb{0, 0, 0x40}); }),
       "<w:highlight w:val=\"black\"/>"},
      {"font", with([](auto& r) { r.font = core_model::font::FontFace::from("Arial"); }),
       "<w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/></w:rPr>"},
      {"underline", with([](auto& r) { r.underline = cr::Underline::Wave; }), "<w:u w:val=\"wave\"/>"},
  };
  for (const auto& c : cases) {
    auto got = rpr(c.props);
    if (c.want.empty() || c.want.rfind("<w:rPr>", 0) == 0) {
      EXPECT_EQ(got, c.want) << c.what;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.what << ": " << got;
    }
  }
  cr::RunProperties tint0;
  tint0.color = cc::Color::themed(cc::ThemeColorSlot::Accent1, 0.0);
  EXPECT_EQ(rpr(tint0).find("themeTint"), std::string::npos);
  EXPECT_EQ(frag([](XmlOut& o) { props::write_rpr_styled(o, {}, scheme(), "Strong"); }),
            "<w:rPr><w:rStyle w:val=\"Strong\"/></w:rPr>");
}

TEST(WriteProps, ParagraphPropertiesFragments) {
  struct Case {
    const char* what;
    mp::ParagraphProperties props;
    std::optional<std::string> sect;
    std::string want;
  };
  auto with = [](auto set) {
    mp::ParagraphProperties p;
    set(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"only section id", with([](auto& p) { p.section = 3; }), std::nullopt, ""},
      {"section text", with([](auto& p) { p.section = 3; }), "<w:sectPr/>", "<w:pPr><w:sectPr/></w:pPr>"},
      {"empty mark", with([](auto& p) { p.run = cr::RunProperties{}; }), std::nullopt, ""},
      {"hanging wins", with([](auto& p) { p.indent = mp::Indent{Twips(10), std::nullopt, Twips(5), Twips(7)}; }),
       std::nullopt, "<w:pPr><w:ind w:left=\"10\" w:hanging=\"7\"/></w:pPr>"},
      {"line 1.15", with([](auto& p) { p.spacing = mp::Spacing{std::nullopt, std::nullopt, mp::LineSpacing::Auto{1.15}}; }),
       std::nullopt, "<w:pPr><w:spacing w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"},
      {"line 1.0", with([](auto& p) { p.spacing = mp::Spacing{std::nullopt, std::nullopt, mp::LineSpacing::Auto{1.0}}; }),
       std::nullopt, "<w:pPr><w:spacing w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"},
      {"outline 12", with([](auto& p) { p.outline_level = 12; }), std::nullopt,
       "<w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>"},
      {"both", with([](auto& p) { p.alignment = mp::Alignment::Both; }), std::nullopt,
       "<w:pPr><w:jc w:val=\"both\"/></w:pPr>"},
      {"numbering", with([](auto& p) { p.numbering = mp::NumberingRef{4, 1}; }), std::nullopt,
       "<w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"4\"/></w:numPr></w:pPr>"},
      {"shading auto", with([](auto& p) { p.shading = cc::Color(); }), std::nullopt, "<w:pPr></w:pPr>"},
      {"border no space",
       with([](auto& p) {
         p.borders = mp::ParagraphBorders{};
         p.borders->top = mp::BorderSide{mp::BorderStyle::Single, Twips(20), cc::Color(), std::nullopt};
       }),
       std::nullopt,
       "<w:pPr><w:pBdr><w:top w:val=\"single\" w:sz=\"8\" w:space=\"0\" w:color=\"auto\"/></w:pBdr></w:pPr>"},
  };
  for (const auto& c : cases) {
    auto got = frag([&](XmlOut& o) {
      props::write_ppr_sect(o, c.props, scheme(),
                            c.sect ? std::optional<std::string_view>(*c.sect) : std::nullopt);
    });
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(WriteProps, TableFragments) {
  auto look = [](mp::TableLook l) { return frag([&](XmlOut& o) { props::write_tbl_look(o, l); }); };
  mp::TableLook usual;
  usual.first_row = usual.first_column = usual.banded_rows = true;
  EXPECT_NE(look(usual).find("w:val=\"04A0\""), std::string::npos);
  EXPECT_NE(look({}).find("w:val=\"0600\""), std::string::npos);
  mp::TablePosition pos;
  pos.overlap = false;
  EXPECT_EQ(frag([&](XmlOut& o) { props::write_tblp_pr(o, pos); }),
            "<w:tblpPr/><w:tblOverlap w:val=\"never\"/>");
  std::optional<mp::BorderSide> none;
  EXPECT_EQ(frag([&](XmlOut& o) { props::write_sides(o, "w:tblBorders", {{"w:top", &none}}, scheme()); }), "");
}

std::string sect(const model_text::section::Section& s, std::vector<sections::HeaderReference> refs = {}) {
  return sections::write_sect_pr(s, refs);
}

TEST(WriteSections, Fragments) {
  model_text::section::Section s;
  s.page.width = Twips(16838);
  s.page.height = Twips(11906);
  s.page.landscape = true;
  EXPECT_EQ(sect(s),
            "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/><w:pgMar w:top=\"0\" "
            "w:right=\"0\" w:bottom=\"0\" w:left=\"0\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>");
  auto refs = std::vector<sections::HeaderReference>{{true, model_text::section::HeaderSlot::Default, "rId9"},
                                                      {false, model_text::section::HeaderSlot::First, "rId8"}};
  auto got = sect({}, refs);
  EXPECT_LT(got.find("w:headerReference w:type=\"first\" r:id=\"rId8\""), got.find("w:footerReference"));
  struct Cols {
    const char* what;
    model_text::section::Columns c;
    std::string want;
  };
  using model_text::section::ColumnWidth;
  std::vector<Cols> cols = {
      {"one with space", {{}, Twips(720), true, false, 1}, "<w:cols w:space=\"720\"/>"},
      {"two equal sep", {{}, std::nullopt, true, true, 2}, "<w:cols w:num=\"2\" w:sep=\"1\"/>"},
      {"three unequal",
       {{{Twips(100), Twips(10)}, {Twips(200), Twips(20)}, {Twips(300), Twips(30)}}, std::nullopt, false, false, 3},
       "<w:cols w:num=\"3\" w:equalWidth=\"0\"><w:col w:w=\"100\" w:space=\"10\"/><w:col w:w=\"200\" "
       "w:space=\"20\"/><w:col w:w=\"300\"/></w:cols>"},
      {"three unequal, two entries",
       {{{Twips(100), Twips(10)}, {Twips(200), Twips(20)}}, std::nullopt, false, false, 3}, "<w:cols w:num=\"3\"/>"},
  };
  for (const auto& c : cols) {
    model_text::section::Section x;
    x.columns = c.c;
    EXPECT_NE(sect(x).find(c.want), std::string::npos) << c.what << ": " << sect(x);
  }
  model_text::section::Section notes;
  notes.footnotes = model_text::section::NoteNumbering{std::nullopt, model_text::section::NoteRestart::EachPage, std::nullopt};
  notes.page_format = model_text::numbering::LevelKind::LowerRoman;
  auto n = sect(notes);
  EXPECT_NE(n.find("<w:footnotePr><w:numRestart w:val=\"eachPage\"/></w:footnotePr>"), std::string::npos) << n;
  EXPECT_NE(n.find("<w:pgNumType w:fmt=\"lowerRoman\"/>"), std::string::npos) << n;
}

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(WriteNumbering, InstancesAndGlyphs) {
  namespace mn = model_text::numbering;
  mn::Numbering none;
  none.abstracts.push_back({{mn::Level{}}, 3});
  EXPECT_FALSE(numbering::write_numbering(none, scheme()));

  mn::Level bullet;
  bullet.kind = mn::LevelKind::Bullet;
  bullet.text = "\xE2\x97\x8F";  // U+25CF
  bullet.font = core_model::font::FontFace::from("Wingdings");
  auto lvl = [&](const mn::Level& l) { return frag([&](XmlOut& o) { numbering::write_level(o, 0, l, scheme()); }); };
  EXPECT_NE(lvl(bullet).find("w:lvlText w:val=\"\xEF\x81\xAC\""), std::string::npos);  // U+F06C
  EXPECT_NE(lvl(bullet).find("<w:rPr><w:rFonts w:ascii=\"Wingdings\" w:hAnsi=\"Wingdings\" w:hint=\"default\"/></w:rPr>"),
            std::string::npos);
  bullet.font = core_model::font::FontFace::from("Calibri");
  EXPECT_NE(lvl(bullet).find("w:lvlText w:val=\"\xE2\x97\x8F\""), std::string::npos);
  mn::Level plain;
  EXPECT_EQ(lvl(plain).find("w:rPr"), std::string::npos);
  EXPECT_EQ(lvl(plain).find("w:suff"), std::string::npos);

  mn::Numbering num;
  num.abstracts.push_back({{plain}, 5});
  mn::NumberingDef same;
  same.id = 1;
  same.abstract_id = 5;
  same.levels = {plain};
  same.overrides.push_back({std::nullopt, 3, 12});
  same.levels = *num.resolved_levels(same);
  mn::NumberingDef changed = same;
  changed.id = 2;
  changed.levels[0].start = 9;
  mn::NumberingDef fresh = mn::NumberingDef::bullet_default(3);
  num.instances = {same, changed, fresh};
  auto got = text_of(*numbering::write_numbering(num, scheme()));
  EXPECT_NE(got.find("<w:num w:numId=\"1\"><w:abstractNumId w:val=\"5\"/><w:lvlOverride w:ilvl=\"8\">"),
            std::string::npos) << got;
  EXPECT_NE(got.find("<w:num w:numId=\"2\"><w:abstractNumId w:val=\"6\"/></w:num>"), std::string::npos) << got;
  EXPECT_NE(got.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"7\"/></w:num>"), std::string::npos) << got;
}

TEST(WriteNumbering, FreshIdsDoNotWrap) {
  namespace mn = model_text::numbering;
  mn::Numbering num;
  num.abstracts.push_back({{mn::Level{}}, 4294967295u});
  num.abstracts.push_back({{mn::Level{}}, 0});
  num.instances = {mn::NumberingDef::decimal_default(1), mn::NumberingDef::decimal_default(2)};
  auto got = text_of(*numbering::write_numbering(num, scheme()));
  EXPECT_NE(got.find("<w:abstractNum w:abstractNumId=\"1\">"), std::string::npos) << got;
  EXPECT_NE(got.find("<w:abstractNum w:abstractNumId=\"2\">"), std::string::npos) << got;
}

TEST(WriteStyles, Fragments) {
  model_text::style::StyleSheet sheet;
  auto empty = text_of(styles::write_styles(sheet, scheme()));
  EXPECT_NE(empty.find("<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>"),
            std::string::npos);
  EXPECT_EQ(empty.find("latentStyles"), std::string::npos);
  auto linked = model_text::style::Style::new_("Heading1", "heading 1", model_text::style::StyleKind::Linked);
  linked.link = "Heading1Char";
  auto numstyle = model_text::style::Style::new_("List", "list", model_text::style::StyleKind::Numbering);
  numstyle.paragraph.numbering = mp::NumberingRef{2, 0};
  numstyle.run.bold = true;
  sheet.styles = {linked, numstyle};
  sheet.latent = model_text::style::LatentStyles{};
  sheet.latent->count = 10;
  auto got = text_of(styles::write_styles(sheet, scheme()));
  EXPECT_NE(got.find("<w:latentStyles w:count=\"10\"/>"), std::string::npos);
  EXPECT_NE(got.find("<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:link w:val=\"Heading1Char\"/></w:style>"),
            std::string::npos) << got;
  EXPECT_NE(got.find("<w:style w:type=\"numbering\" w:styleId=\"List\"><w:name w:val=\"list\"/><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr></w:style>"),
            std::string::npos) << got;
}

TEST(WriteSettings, KeptAndGenerated) {
  md::DocumentSettings off, on;
  on.auto_hyphenation = true;
  auto kept = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::string head = "<w:settings xmlns:w=\"x\">";
  struct Case {
    const char* what;
    std::string in;
    md::DocumentSettings settings;
    std::string want;
  };
  md::DocumentSettings zone;
  zone.hyphenation_zone = 360;
  md::DocumentSettings sect_end;
  sect_end.endnotes_at_section_end = true;
  const std::vector<Case> cases = {
      {"remove", head + "<w:autoHyphenation/><w:b/></w:settings>", off, head + "<w:b/></w:settings>"},
      {"keep", head + "<w:autoHyphenation/></w:settings>", on, head + "<w:autoHyphenation/></w:settings>"},
      {"val 0", head + "<w:x/><w:autoHyphenation w:val=\"0\"/></w:settings>", on,
       head + "<w:autoHyphenation/><w:x/></w:settings>"},
      {"val false", head + "<w:autoHyphenation w:val=\"false\"/></w:settings>", on,
       head + "<w:autoHyphenation w:val=\"false\"/></w:settings>"},
      {"end tag", head + "<w:autoHyphenation></w:autoHyphenation><w:b/></w:settings>", off,
       head + "<w:b/></w:settings>"},
      {"two", head + "<w:autoHyphenation/><w:autoHyphenation/><w:b/></w:settings>", off, head + "<w:b/></w:settings>"},
      {"zone", head + "<w:autoHyphenation/><w:hyphenationZone w:val=\"100\"/></w:settings>",
       [] { md::DocumentSettings s; s.auto_hyphenation = true; s.hyphenation_zone = 360; return s; }(),
       head + "<w:autoHyphenation/><w:hyphenationZone w:val=\"360\"/></w:settings>"},
      {"zone equal", head + "<w:hyphenationZone w:val=\"360\"/></w:settings>", zone,
       head + "<w:hyphenationZone w:val=\"360\"/></w:settings>"},
      {"sect end", head + "<w:compat/></w:settings>", sect_end,
       head + "<w:endnotePr><w:pos w:val=\"sectEnd\"/></w:endnotePr><w:compat/></w:settings>"},
      {"sect end in place", head + "<w:endnotePr><w:pos w:val=\"docEnd\"/><w:endnote w:id=\"0\"/></w:endnotePr></w:settings>",
       sect_end, head + "<w:endnotePr><w:pos w:val=\"sectEnd\"/><w:endnote w:id=\"0\"/></w:endnotePr></w:settings>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(write::with_settings(kept(c.in), c.settings)), c.want) << c.what;
  auto gen = text_of(write::default_settings_xml(false, false, true, {-1, 0, -1, 0}, off));
  EXPECT_NE(gen.find("<w:endnotePr><w:endnote w:id=\"-1\"/><w:endnote w:id=\"0\"/></w:endnotePr>"), std::string::npos);
  EXPECT_EQ(gen.find("footnotePr"), std::string::npos);
}

// ---- whole packages ----

struct Parts {
  fmt_ooxml::Package pkg;
  std::string part(const std::string& name) const {
    auto pn = fmt_ooxml::PartName::new_(name);
    const auto* p = pn ? pkg.part(*pn) : nullptr;
    return p ? std::string(p->data.begin(), p->data.end()) : std::string();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [n, p] : pkg.parts()) out.push_back(n.as_str());
    return out;
  }
  std::string rels(const std::string& name) const {
    auto pn = fmt_ooxml::PartName::new_(name);
    const auto* r = pn ? pkg.relationships(*pn) : nullptr;
    std::string out;
    if (r)
      for (const auto& x : *r) out += x.id + " " + x.target + "\n";
    return out;
  }
};

Parts written(const md::Document& d, const read::DocxContext& ctx = {}) {
  auto bytes = write::write_with_context(d, ctx);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().to_string());
  Parts p;
  if (bytes) {
    auto pkg = fmt_ooxml::Package::open(*bytes);
    EXPECT_TRUE(pkg.has_value());
    if (pkg) p.pkg = std::move(*pkg);
  }
  return p;
}

mb::Paragraph para(std::uint64_t id, std::vector<mi::Inline> content) {
  mb::Paragraph p;
  p.id = id;
  p.content = std::move(content);
  return p;
}
mi::Run run(std::string text) {
  mi::Run r;
  r.text = std::move(text);
  return r;
}

TEST(WriteAssembly, MinimalPackage) {
  auto d = md::Document::new_();
  d.body.clear();
  auto p = written(d);
  EXPECT_EQ(p.names(), (std::vector<std::string>{"/word/document.xml", "/word/styles.xml", "/word/settings.xml",
                                                  "/word/theme/theme1.xml", "/docProps/core.xml", "/docProps/app.xml"}));
  EXPECT_EQ(p.rels("/word/document.xml"), "rId1 styles.xml\nrId2 settings.xml\nrId3 theme/theme1.xml\n");
  auto doc = p.part("/word/document.xml");
  EXPECT_NE(doc.find("<w:body><w:p/><w:sectPr>"), std::string::npos) << doc;
  auto tmpl = read::DocxContext{};
  tmpl.template_ = true;
  auto t = written(d, tmpl);
  EXPECT_EQ(t.pkg.parts().front().second.content_type, std::string(read::kTemplateContentType));
  EXPECT_EQ(t.names().front(), "/word/document.xml");
}

TEST(WriteAssembly, NotesCommentsAndHeaders) {
  auto d = md::Document::new_();
  d.numbering.instances.push_back(model_text::numbering::NumberingDef::bullet_default(1));
  mi::NoteReference r0{0, mi::NoteKind::Footnote, {}};
  mi::NoteReference r1{1, mi::NoteKind::Footnote, {}};
  d.body = {para(1, {run("a"), r0, r1, mi::CommentStart{7}, run("b"), mi::CommentEnd{7}})};
  d.notes.push_back({{para(2, {run("zero")})}, 0, mi::NoteKind::Footnote});
  d.notes.push_back({{para(3, {run("one")})}, 1, mi::NoteKind::Footnote});
  for (std::uint32_t i = 0; i < 11; ++i) {
    model_text::comment::Comment c;
    c.id = i == 0 ? 7 : 100 + i;
    c.author = "Ann";
    if (i == 1) c.parent = 7;
    c.blocks = {para(10 + i, {run("c")})};
    d.comments.push_back(c);
  }
  d.sync_sections();
  d.sections.back().headers.default_ = std::vector<mb::Block>{};
  auto p = written(d);
  auto rels = p.rels("/word/document.xml");
  EXPECT_EQ(rels.substr(0, rels.find("\n", rels.find("rId5"))),
            "rId1 styles.xml\nrId2 settings.xml\nrId3 theme/theme1.xml\nrId4 numbering.xml\nrId5 footnotes.xml");
  auto notes = p.part("/word/footnotes.xml");
  EXPECT_NE(notes.find("<w:footnote w:id=\"2\"><w:p><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/>"),
            std::string::npos) << notes;
  EXPECT_NE(notes.find("<w:footnote w:id=\"1\">"), std::string::npos);
  auto doc = p.part("/word/document.xml");
  EXPECT_NE(doc.find("<w:footnoteReference w:id=\"2\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:commentRangeStart w:id=\"7\"/><w:commentRangeStart w:id=\"101\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:headerReference w:type=\"default\" r:id=\"rId"), std::string::npos);
  EXPECT_NE(p.part("/word/comments.xml").find("w14:paraId=\"1000000A\""), std::string::npos);
  EXPECT_NE(p.part("/word/commentsExtended.xml").find("w15:paraId=\"10000001\" w15:paraIdParent=\"10000000\""),
            std::string::npos);
  EXPECT_NE(p.part("/word/header1.xml").find("<w:p/></w:hdr>"), std::string::npos);
  EXPECT_EQ(p.part("/word/people.xml").find("w15:person w15:author=\"Ann\""),
            p.part("/word/people.xml").rfind("w15:person w15:author=\"Ann\""));
}

TEST(WriteBody, ParagraphFragments) {
  struct Case {
    const char* what;
    std::vector<mi::Inline> content;
    std::string want;
  };
  model_text::link::Hyperlink link;
  link.target = model_text::link::LinkTarget::from_url("https://example.com/");
  auto linked = [&](std::string t) {
    auto r = run(std::move(t));
    r.hyperlink = link;
    return r;
  };
  auto field_link = link;
  field_link.as_field = true;
  auto as_field = run("f");
  as_field.hyperlink = field_link;
  const std::vector<Case> cases = {
      {"two spaces", {run("a  b")}, "<w:t xml:space=\"preserve\">a  b</w:t>"},
      {"plain", {run("ab")}, "<w:r><w:t>ab</w:t></w:r>"},
      {"nbsp end", {run("a\xC2\xA0")}, "xml:space=\"preserve\""},
      {"specials", {run("a\tb\r\nc")}, "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r>"},
      {"only cr", {run("\r")}, "<w:p><w:r></w:r></w:p>"},
      {"links grouped", {linked("1"), mi::BookmarkStart{"m", 4}, linked("2"), linked("3"), run("4")},
       "<w:hyperlink r:id=\"rId4\" w:history=\"1\"><w:r><w:t>1</w:t></w:r><w:bookmarkStart w:id=\"4\" w:name=\"m\"/>"
       "<w:r><w:t>2</w:t></w:r><w:r><w:t>3</w:t></w:r></w:hyperlink><w:r><w:t>4</w:t></w:r>"},
      {"break splits", {linked("1"), mi::Break{}, linked("2")}, "<w:hyperlink r:id=\"rId5\""},
      {"field link", {as_field}, "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"},
  };
  for (const auto& c : cases) {
    auto d = md::Document::new_();
    d.body = {para(1, c.content)};
    auto doc = written(d).part("/word/document.xml");
    EXPECT_NE(doc.find(c.want), std::string::npos) << c.what << ": " << doc;
  }
}

mb::Table grid_table(std::vector<std::vector<std::uint16_t>> spans) {
  mb::Table t;
  for (const auto& row : spans) {
    mb::TableRow r;
    for (auto s : row) {
      mb::TableCell c;
      c.grid_span = s;
      c.blocks = {para(0, {})};
      r.cells.push_back(c);
    }
    t.rows.push_back(r);
  }
  return t;
}

TEST(WriteBody, Tables) {
  auto d = md::Document::new_();
  d.page.width = Twips(9026 + 2880);
  d.sync_sections();
  auto t = grid_table({{1, 2}, {1, 1, 1}});
  t.rows[1].properties.height = mp::RowHeight{Twips(400), true};
  t.rows[1].cells[0].v_merge = mb::VMerge::Continue;
  mb::Table empty;
  empty.rows.emplace_back();
  d.body = {t, empty};
  auto doc = written(d).part("/word/document.xml");
  EXPECT_NE(doc.find("<w:tblGrid><w:gridCol w:w=\"3008\"/><w:gridCol w:w=\"3008\"/><w:gridCol w:w=\"3008\"/></w:tblGrid>"),
            std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:tcW w:w=\"6016\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:trHeight w:val=\"400\" w:hRule=\"exact\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:tcPr><w:tcW w:w=\"3008\" w:type=\"dxa\"/><w:vMerge/></w:tcPr>"), std::string::npos);
  EXPECT_EQ(doc.find("<w:tbl>"), doc.rfind("<w:tbl>"));
  EXPECT_NE(doc.find("</w:tbl><w:p/><w:sectPr>"), std::string::npos);

  // Widths from the first row, negatives as 0; a tiny text width.
  auto w = grid_table({{1, 1, 1}});
  for (auto [i, v] : {std::pair{0, 2000}, {1, 3000}, {2, -5}})
    w.rows[0].cells[static_cast<std::size_t>(i)].properties.width = mp::Width::Dxa{Twips(v)};
  d.body = {w};
  EXPECT_NE(written(d).part("/word/document.xml").find("<w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"0\"/>"),
            std::string::npos);
  d.page.width = Twips(2);
  d.page.left = d.page.right = Twips(0);
  d.sync_sections();
  d.body = {grid_table({{1, 1, 1, 1, 1}})};
  auto tiny = written(d).part("/word/document.xml");
  EXPECT_NE(tiny.find("<w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/></w:tblGrid>"),
            std::string::npos);
}

TEST(WriteBody, TablesOfContents) {
  auto d = md::Document::new_();
  mb::Toc toc;
  toc.min_level = 1;
  toc.max_level = 3;
  toc.switches.hyperlinks = true;
  toc.entries = {{"Intro", 5, 2, 2}, {"Missing", std::nullopt, 99, 1}, {"Intro again", 6, 2, 12}};
  mb::Toc figures;
  figures.caption_label = "Figure";
  mb::Toc empty;
  empty.switches.without_outline_range = true;
  d.body = {toc, para(2, {run("Intro")}), figures, empty};
  auto doc = written(d).part("/word/document.xml");
  EXPECT_NE(doc.find("<w:p><w:pPr><w:pStyle w:val=\"TOC2\"/><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" "
                     "w:pos=\"9026\"/></w:tabs></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r>"
                     "<w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h </w:instrText></w:r><w:r><w:fldChar "
                     "w:fldCharType=\"separate\"/></w:r><w:hyperlink w:anchor=\"_Toc000000001\" w:history=\"1\"><w:r>"
                     "<w:t>Intro</w:t><w:tab/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                     "xml:space=\"preserve\"> PAGEREF _Toc000000001 \\h </w:instrText></w:r>"),
            std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:pStyle w:val=\"TOC9\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"_Toc000000001\"/><w:r><w:t>Intro</w:t></w:r>"
                     "<w:bookmarkEnd w:id=\"0\"/></w:p>"),
            std::string::npos);
  EXPECT_EQ(doc.find("_Toc000000002"), std::string::npos);
  EXPECT_NE(doc.find(" TOC \\h \\z \\c \"Figure\" "), std::string::npos);
  EXPECT_NE(doc.find("<w:sdtContent><w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                     "xml:space=\"preserve\"> TOC </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/>"
                     "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:sdtContent></w:sdt><w:p/>"),
            std::string::npos);

  // The first heading id would pass the largest id: the smallest free ids are taken.
  d.body = {toc, para(2, {mi::BookmarkStart{"top", 4294967295u}, run("Intro"), mi::BookmarkEnd{4294967295u}})};
  auto wrapped = written(d).part("/word/document.xml");
  EXPECT_NE(wrapped.find("<w:bookmarkStart w:id=\"0\" w:name=\"_Toc000000001\"/>"), std::string::npos) << wrapped;
}

TEST(WriteBody, DeepNestingFails) {
  // Built from the inside out; the model's destructor tears it down iteratively.
  mb::Table inner = grid_table({{1}});
  for (int i = 0; i < 70; ++i) {
    mb::Table outer = grid_table({{1}});
    outer.rows[0].cells[0].blocks = {mb::Block(std::move(inner)), para(0, {})};
    inner = std::move(outer);
  }
  auto d = md::Document::new_();
  d.body = {mb::Block(std::move(inner))};
  auto r = write::write(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid document: document nests deeper than 64 levels");
}

// ---- round trips ----

std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(fs::path(VELKORA_SOURCE_DIR) / "libs/fmt-docx/tests/data" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe_parts(const md::Document& d) {
  std::string out = describe(d.body);
  for (const auto& s : d.sections)
    for (const auto* set : {&s.headers, &s.footers})
      for (auto slot : model_text::section::kHeaderSlots)
        if (set->slot(slot)) out += "\n--hf\n" + describe(*set->slot(slot));
  for (const auto& n : d.notes) out += "\n--note " + std::to_string(n.id) + "\n" + describe(n.blocks);
  for (const auto& c : d.comments)
    out += "\n--comment " + std::to_string(c.id) + " " + c.author + " " + c.initials + " " + c.date.value_or("") +
           (c.parent ? " re " + std::to_string(*c.parent) : "") + (c.done ? " done" : "") + "\n" + describe(c.blocks);
  return out;
}

TEST(WriteRoundTrip, FixturesReadBackEqualAndFixpoint) {
  for (const char* name : {"text.docx", "layout.docx", "text.dotx"}) {
    auto first = read::read_with_context(fixture(name));
    ASSERT_TRUE(first.has_value()) << name;
    auto bytes = write::write_with_context(first->document, first->context);
    ASSERT_TRUE(bytes.has_value()) << name << ": " << bytes.error().to_string();
    auto second = read::read_with_context(*bytes);
    ASSERT_TRUE(second.has_value()) << name << ": " << second.error().to_string();
    auto expected = first->document;
    // A note reference without a character style of the reference's name is
    // written superscript, and so reads back superscript.
    for (auto* p : md::paragraphs_in_mut(expected.body))
      for (auto& in : p->content)
        if (auto* n = in.get<mi::NoteReference>()) {
          const auto* st = expected.styles.get(n->kind == mi::NoteKind::Footnote ? "FootnoteReference" : "EndnoteReference");
          if ((!st || st->kind != model_text::style::StyleKind::Character) && !n->properties.vert_align)
            n->properties.vert_align = cr::VertAlign::Superscript;
        }
    const auto& got = second->document;
    EXPECT_EQ(describe_parts(got), describe_parts(expected)) << name;
    EXPECT_TRUE(got.body == expected.body) << name;
    // Header and footer paragraphs take their node ids in the order of the
    // section's references, which the writer puts default, first, even
    // (the fixtures list even first): only those ids differ.
    auto without_hf_ids = [](std::vector<model_text::section::Section> list) {
      for (auto& s : list)
        for (auto* set : {&s.headers, &s.footers})
          for (auto slot : model_text::section::kHeaderSlots)
            if (auto& blocks = set->slot(slot))
              for (auto* p : md::paragraphs_in_mut(*blocks)) p->id = 0;
      return list;
    };
    EXPECT_TRUE(without_hf_ids(got.sections) == without_hf_ids(expected.sections)) << name;
    EXPECT_TRUE(got.notes == expected.notes) << name;
    EXPECT_TRUE(got.comments == expected.comments) << name;
    EXPECT_TRUE(got.media == expected.media) << name;
    EXPECT_TRUE(got.styles == expected.styles) << name;
    EXPECT_TRUE(got.numbering == expected.numbering) << name;
    EXPECT_TRUE(got.page == expected.page) << name;
    EXPECT_TRUE(got.note_separators == expected.note_separators) << name;
    EXPECT_TRUE(got.properties == expected.properties) << name;
    EXPECT_TRUE(got.settings == expected.settings) << name;
    // Comments always get a people part, so their authors come back as people.
    EXPECT_TRUE(got.people == (expected.people.empty() ? expected.comment_people() : expected.people)) << name;
    EXPECT_EQ(second->context.template_, first->context.template_) << name;
    // A package without a theme part gets the built-in one.
    if (first->context.theme_xml) EXPECT_EQ(second->context.theme_xml, first->context.theme_xml) << name;
    else EXPECT_TRUE(second->context.theme_xml.has_value()) << name;
    EXPECT_EQ(second->context.settings_xml, first->context.settings_xml) << name;
    auto again = write::write_with_context(second->document, second->context);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *bytes) << name << ": not a fixpoint";
  }
}

#ifndef __EMSCRIPTEN__
TEST(WriteRoundTrip, OfficeSuiteOpensWrittenFixtures) {
  std::string office;
  for (const char* bin : {"libreoffice", "soffice"}) {
    if (std::system((std::string("command -v ") + bin + " >/dev/null 2>&1").c_str()) == 0) {
      office = bin;
      break;
    }
  }
  if (office.empty()) GTEST_SKIP() << "no libreoffice or soffice on PATH";
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("velkora-docx-write-" + std::to_string(rd()));
  fs::create_directories(dir / "out");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  std::vector<std::pair<std::string, std::vector<std::string>>> files;
  for (const char* name : {"text.docx", "layout.docx"}) {
    auto first = read::read_with_context(fixture(name));
    ASSERT_TRUE(first.has_value());
    auto bytes = write::write_with_context(first->document, first->context);
    ASSERT_TRUE(bytes.has_value());
    std::string out = std::string("w-") + name;
    std::ofstream(dir / out, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    std::vector<std::string> texts;
    for (const auto* p : md::paragraphs_in(first->document.body))
      for (const auto& in : p->content)
        if (const auto* r = in.get<mi::Run>(); r && r->text.find_first_of("\t\n\r\f\v") == std::string::npos)
          texts.push_back(r->text);
    files.emplace_back(out, texts);
  }
  for (const char* format : {"pdf", "txt:Text"}) {
    std::string cmd = office + " -env:UserInstallation=file://" + (dir / "profile").string() +
                      " --headless --convert-to " + format + " --outdir " + (dir / "out").string();
    for (const auto& f : files) cmd += " " + (dir / f.first).string();
    cmd += " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  for (const auto& [name, texts] : files) {
    auto stem = fs::path(name).stem().string();
    std::ifstream pdf(dir / "out" / (stem + ".pdf"), std::ios::binary);
    std::string head(4, '\0');
    pdf.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF") << name;
    std::ifstream txt(dir / "out" / (stem + ".txt"), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(txt)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    for (const auto& t : texts) {
      auto found = all.find(t, at);
      EXPECT_NE(found, std::string::npos) << name << ": " << t;
      if (found != std::string::npos) at = found + t.size();
    }
  }
}
#endif

}  // namespace
}  // namespace fmt_docx::test
