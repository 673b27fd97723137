// Package assembly: which parts exist, their names, relationships and order.
#include "fmt_docx/write.h"

#include <cstdio>
#include <set>

#include "base/utf8.h"
#include "fmt_docx/props_write.h"
#include "fmt_docx/write_parts.h"
#include "fmt_docx/xml.h"
#include "fmt_ooxml/package.h"
#include "fmt_ooxml/part_name.h"
#include "fmt_ooxml/theme.h"
#include "part_writer.h"

namespace fmt_docx::write {

using fmt_ooxml::Package;
using fmt_ooxml::Relationships;
using fmt_ooxml::xml::XmlOut;
namespace msec = model_text::section;

namespace {

// Prefix of the relationship types; the last word, such as "styles", is appended at each use. kCt
// does the same for content types.
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kCt = "application/vnd.openxmlformats-officedocument.";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Declared on the root of each part opened through open_root, so content written later can use
// these prefixes freely. A prefix named in mc:Ignorable must itself be declared on the element, so
// w14 and wp14 cannot be dropped from the list alone.
constexpr fmt_ooxml::xml::Attr kNamespaces[] = {
    {"xmlns:mc", "http://schemas.openxmlformats.org/markup-compatibility/2006"},
    {"xmlns:o", "urn:schemas-microsoft-com:office:office"},
    {"xmlns:r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"xmlns:v", "urn:schemas-microsoft-com:vml"},
    {"xmlns:wp14", "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"},
    {"xmlns:wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
    {"xmlns:w10", "urn:schemas-microsoft-com:office:word"},
    {"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {"xmlns:w14", "http://schemas.microsoft.com/office/word/2010/wordml"},
    {"xmlns:wps", "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"},
    {"xmlns:wpg", "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"},
    {"xmlns:wpc", "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas"},
    {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"xmlns:pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
    {"mc:Ignorable", "w14 wp14"},
};

void open_root(XmlOut& out, std::string_view root) {
  out.start(root, std::span<const fmt_ooxml::xml::Attr>(kNamespaces));
}

// Pads to eight uppercase digits: 0x10000000 plus 10 gives "1000000A". A value above 32 bits would
// come out longer, as the width is a minimum.
std::string hex8(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(v));
  return buf;
}

// A finished part waiting for the package. The name is relative to the word folder, because the
// same string serves as the relationship target from the document part.
struct ExtraPart {
  std::string name;
  std::string content_type;
  fmt_ooxml::Bytes data;
  Relationships rels;
};

// Compares size, orientation, margins and header and footer distances. write_with_context uses it
// to see whether the last section still agrees with the document's own page.
bool same_page(const model_text::page::PageSetup& a, const model_text::page::PageSetup& b) {
  return a.width == b.width && a.height == b.height && a.landscape == b.landscape && a.top == b.top &&
         a.right == b.right && a.bottom == b.bottom && a.left == b.left && a.header == b.header &&
         a.footer == b.footer;
}

// Removes every element starting with `open` from `text`; a self-closing
// one through its "/>", any other through its matching end tag, so nothing
// else is lost. Each search resumes where the last cut was made.
void remove_elements(std::string& text, std::string_view open, std::string_view close_tag) {
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(open, from);
    if (at == std::string::npos) return;
    std::size_t gt = text.find('>', at);
    if (gt == std::string::npos) return;
    std::size_t end;
    if (text[gt - 1] == '/') {
      end = gt + 1;
    } else {
      std::size_t c = text.find(close_tag, gt);
      // Without its end tag the extent of the element is unknown, so the rest of the text is left
      // as it is.
      if (c == std::string::npos) return;
      end = c + close_tag.size();
    }
    text.erase(at, end - at);
    from = at;
  }
}

void insert_after_settings_tag(std::string& text, std::string_view what) {
  std::size_t s = text.find("<w:settings");
  if (s == std::string::npos) return;
  std::size_t gt = text.find('>', s);
  if (gt == std::string::npos) return;
  text.insert(gt + 1, what);
}

}  // namespace

// The settings part: a kept one edited in place for the three settings the
// model holds, else a short generated one.
fmt_ooxml::Bytes with_settings(const std::vector<std::uint8_t>& kept, const md::DocumentSettings& st) {
  std::string text(kept.begin(), kept.end());
  // The edits below work on text, so bytes that are not valid UTF-8 go back unchanged.
  if (!base::is_valid_utf8(text)) return kept;
  bool present = text.find("<w:autoHyphenation") != std::string::npos;
  // The text is touched only if presence disagrees with the model, or if the model wants
  // hyphenation while the element says "0". In that second case the old element is removed and a
  // bare one, which means on, takes its place.
  if (present != st.auto_hyphenation ||
      (st.auto_hyphenation && text.find("<w:autoHyphenation w:val=\"0\"") != std::string::npos)) {
    remove_elements(text, "<w:autoHyphenation", "</w:autoHyphenation>");
    if (st.auto_hyphenation) insert_after_settings_tag(text, "<w:autoHyphenation/>");
  }
  auto tree = fmt_ooxml::xml::parse(text, "settings");
  // If the text does not parse, the zone and endnote position cannot be compared, so just the
  // hyphenation edit above is kept.
  if (!tree) return {text.begin(), text.end()};
  std::optional<std::int64_t> zone;
  if (const auto* z = tree->child("hyphenationZone")) {
    if (auto v = z->val()) {
      // A negative or unreadable zone counts as absent, so it equals a model that has no zone.
      if (auto t = xml::parse_twips(*v); t && *t >= 0) zone = *t;
    }
  }
  bool sect_end = false;
  if (const auto* e = tree->child("endnotePr")) {
    if (const auto* p = e->child("pos")) sect_end = p->val() == std::optional<std::string_view>("sectEnd");
  }
  std::optional<std::int64_t> want;
  if (st.hyphenation_zone) want = *st.hyphenation_zone;
  // When both remaining settings already match, the text is returned here and the kept zone and
  // endnote elements stay exactly as they were written.
  if (zone == want && sect_end == st.endnotes_at_section_end) return {text.begin(), text.end()};
  remove_elements(text, "<w:hyphenationZone", "</w:hyphenationZone>");
  if (st.hyphenation_zone) {
    std::string el = "<w:hyphenationZone w:val=\"" + std::to_string(*st.hyphenation_zone) + "\"/>";
    // The schema fixes the order of settings and puts the zone after autoHyphenation, so the zone
    // is inserted behind that element when the bare form is found.
    std::size_t a = text.find("<w:autoHyphenation/>");
    if (a != std::string::npos) {
      text.insert(a + std::string_view("<w:autoHyphenation/>").size(), el);
    } else {
      insert_after_settings_tag(text, el);
    }
  }
  std::size_t ep = text.find("<w:endnotePr");
  if (ep != std::string::npos) {
    std::size_t close = text.find("</w:endnotePr>", ep);
    if (close != std::string::npos) {
      // The piece runs from the opening tag up to, but not including, the end tag, so the edits
      // cannot reach a w:pos elsewhere in the settings, such as one under footnotePr.
      std::string piece = text.substr(ep, close - ep);
      // The space after the name keeps longer element names with the same beginning from matching.
      // Any old position is removed first, so turning the setting off leaves none, and turning it
      // on leaves one.
      remove_elements(piece, "<w:pos ", "</w:pos>");
      if (st.endnotes_at_section_end) {
        // The schema wants w:pos as the first child, hence the insertion right behind the opening
        // tag.
        std::size_t gt = piece.find('>');
        if (gt != std::string::npos) piece.insert(gt + 1, "<w:pos w:val=\"sectEnd\"/>");
      }
      text.replace(ep, close - ep, piece);
    }
  } else if (st.endnotes_at_section_end) {
    std::string_view block = "<w:endnotePr><w:pos w:val=\"sectEnd\"/></w:endnotePr>";
    // endnotePr comes before compat in the schema order; without a compat element the block goes
    // just before the closing root tag.
    std::size_t at = text.find("<w:compat");
    if (at == std::string::npos) at = text.find("</w:settings>");
    if (at != std::string::npos) text.insert(at, block);
  }
  return {text.begin(), text.end()};
}

// Writes the elements in the order the settings schema demands, so a new setting has to be placed
// by that order and not simply appended. sep holds the footnote separator and continuation ids,
// then the same two for endnotes.
fmt_ooxml::Bytes default_settings_xml(bool even_odd, bool footnotes, bool endnotes,
                                           const std::array<std::int32_t, 4>& sep,
                                           const md::DocumentSettings& st) {
  XmlOut out;
  out.start("w:settings", {{"xmlns:w", kMainNs}});
  if (st.auto_hyphenation) out.empty("w:autoHyphenation");
  if (st.hyphenation_zone) {
    auto z = std::to_string(*st.hyphenation_zone);
    out.empty("w:hyphenationZone", {{"w:val", z}});
  }
  if (even_odd) out.empty("w:evenAndOddHeaders");
  if (footnotes) {
    out.start("w:footnotePr");
    // These ids must equal the ones on the separator notes in footnotes.xml; both come from the
    // same pair in write_with_context.
    auto a = std::to_string(sep[0]), b = std::to_string(sep[1]);
    out.empty("w:footnote", {{"w:id", a}});
    out.empty("w:footnote", {{"w:id", b}});
    out.end("w:footnotePr");
  }
  if (endnotes || st.endnotes_at_section_end) {
    out.start("w:endnotePr");
    if (st.endnotes_at_section_end) out.empty("w:pos", {{"w:val", "sectEnd"}});
    auto a = std::to_string(sep[2]), b = std::to_string(sep[3]);
    out.empty("w:endnote", {{"w:id", a}});
    out.empty("w:endnote", {{"w:id", b}});
    out.end("w:endnotePr");
  }
  out.start("w:compat");
  // Word opens a file that lacks this setting in compatibility mode, with newer features turned
  // off.
  out.empty("w:compatSetting", {{"w:name", "compatibilityMode"},
                                {"w:uri", "http://schemas.microsoft.com/office/word"},
                                {"w:val", "15"}});
  out.end("w:compat");
  out.end("w:settings");
  return std::move(out).finish();
}

fmt_ooxml::Bytes core_xml(const model_text::properties::CoreProperties& c) {
  XmlOut out;
  out.start("cp:coreProperties",
            {{"xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"},
             {"xmlns:dc", "http://purl.org/dc/elements/1.1/"},
             {"xmlns:dcterms", "http://purl.org/dc/terms/"},
             {"xmlns:dcmitype", "http://purl.org/dc/dcmitype/"},
             {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}});
  // Writes an element only for a property that is set, so an absent title leaves no element, while
  // a title set to an empty string still gets one.
  auto t = [&](std::string_view el, const std::optional<std::string>& v) {
    if (v) out.text_el(el, {}, *v);
  };
  t("dc:title", c.title);
  t("dc:subject", c.subject);
  t("dc:creator", c.creator);
  t("cp:keywords", c.keywords);
  t("dc:description", c.description);
  t("cp:lastModifiedBy", c.last_modified_by);
  if (c.revision) out.text_el("cp:revision", {}, std::to_string(*c.revision));
  // The core properties schema requires this xsi:type on both dates. The string is written as it
  // stands, so it must already be in W3CDTF form, such as 2020-01-31T08:00:00Z.
  if (c.created) out.text_el("dcterms:created", {{"xsi:type", "dcterms:W3CDTF"}}, *c.created);
  if (c.modified) out.text_el("dcterms:modified", {{"xsi:type", "dcterms:W3CDTF"}}, *c.modified);
  t("cp:category", c.category);
  out.end("cp:coreProperties");
  return std::move(out).finish();
}

fmt_ooxml::Bytes app_xml(const md::Document& d) {
  XmlOut out;
  out.start("Properties", {{"xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"}});
  auto s = d.statistics();
  out.text_el("Application", {}, "Velkora Write");
  // The page count comes from the stored properties, because it depends on layout, and is left out
  // when unknown. The other counts come from the document's statistics.
  if (d.properties.pages) out.text_el("Pages", {}, std::to_string(*d.properties.pages));
  out.text_el("Words", {}, std::to_string(s.words));
  out.text_el("Characters", {}, std::to_string(s.characters));
  if (d.properties.company) out.text_el("Company", {}, *d.properties.company);
  out.text_el("Paragraphs", {}, std::to_string(s.paragraphs));
  out.text_el("CharactersWithSpaces", {}, std::to_string(s.characters_with_spaces));
  out.end("Properties");
  return std::move(out).finish();
}

// Writes with a default context, so that nothing kept from an earlier read takes part.
base::Result<std::vector<std::uint8_t>, Error> write(const md::Document& document) {
  return write_with_context(document, read::DocxContext{});
}

// Builds notes, comments, headers and footers before the document part, because each adds a
// relationship to doc_rels, which the body writer then takes over. Finished parts wait in extra
// and enter the package at the end. The first error ends the write and no bytes are returned.
base::Result<std::vector<std::uint8_t>, Error> write_with_context(const md::Document& input,
                                                                  const read::DocxContext& ctx) {
  const core_model::theme::Theme theme = ctx.theme ? *ctx.theme : core_model::theme::Theme::default_();
  const auto& scheme = theme.colors;
  std::optional<md::Document> copy;
  // The input is const, so sections are brought into line on a copy, and the copy is made only
  // when there are no sections or the last one disagrees with the document's page.
  if (input.sections.empty() || !same_page(input.sections.back().page, input.page)) {
    copy = input;
    copy->sync_sections();
  }
  // From here on the code must use doc, not input, or the parts could be written from sections
  // that do not agree.
  const md::Document& doc = copy ? *copy : input;
  const Indexes idx(doc);

  Relationships doc_rels;
  doc_rels.add_with_mode(std::string(kRel) + "styles", "styles.xml", false);
  doc_rels.add_with_mode(std::string(kRel) + "settings", "settings.xml", false);
  doc_rels.add_with_mode(std::string(kRel) + "theme", "theme/theme1.xml", false);
  // Generated this early because its presence decides whether the relationship is added; the bytes
  // go into the package further down under the same condition.
  auto numbering_xml = numbering::write_numbering(doc.numbering, scheme);
  if (numbering_xml) doc_rels.add_with_mode(std::string(kRel) + "numbering", "numbering.xml", false);

  // Without ids from the context, the separator is -1 and its continuation 0.
  std::pair<std::int32_t, std::int32_t> fsep = ctx.footnote_separators.value_or(std::pair{-1, 0});
  std::pair<std::int32_t, std::int32_t> esep = ctx.endnote_separators.value_or(std::pair{-1, 0});

  Shared shared;
  {
    std::set<std::int64_t> seps = {fsep.first, fsep.second, esep.first, esep.second};
    std::int64_t top = std::max({static_cast<std::int64_t>(fsep.first), static_cast<std::int64_t>(fsep.second),
                                 static_cast<std::int64_t>(esep.first), static_cast<std::int64_t>(esep.second)});
    // The highest id over separators and notes must be known before the next loop hands out new
    // ones; otherwise a new id could equal that of a later note.
    for (const auto& n : doc.notes) top = std::max<std::int64_t>(top, n.id);
    for (const auto& n : doc.notes) {
      // A note whose id is taken by a separator moves past the highest id. With separators -1 and
      // 0 and notes 0, 1 and 2, top starts at 2, note 0 becomes 3 and the others keep their ids.
      if (seps.count(n.id)) {
        ++top;
        shared.note_ids[n.id] = top;
      } else {
        shared.note_ids[n.id] = n.id;
      }
    }
    // Heading bookmarks for the entries of top-level tables of contents.
    std::vector<mb::NodeId> targets;
    std::set<mb::NodeId> seen;
    for (const auto& b : doc.body) {
      if (const auto* t = b.toc()) {
        for (const auto& e : t->entries) {
          // A target listed twice gets one bookmark, and an entry whose paragraph no longer exists
          // gets none. Order of first appearance decides the numbering below.
          if (seen.count(e.target) || !doc.find_paragraph(e.target)) continue;
          seen.insert(e.target);
          targets.push_back(e.target);
        }
      }
    }
    if (!targets.empty()) {
      auto marks = doc.bookmarks();
      const std::uint64_t first = marks.empty() ? 0 : doc.next_bookmark_id();
      // Checks that the last id still fits in 32 bits. Starting at 4294967294, two targets fit and
      // three do not. The list is not empty here, so subtracting 1 cannot wrap.
      const bool fits = first + targets.size() - 1 <= 0xFFFFFFFFull;
      std::set<std::uint32_t> used;
      for (const auto& m : marks) used.insert(m.id);
      std::uint32_t gap = 0;
      for (std::size_t n = 0; n < targets.size(); ++n) {
        std::uint32_t id;
        if (fits) {
          id = static_cast<std::uint32_t>(first + n);
        } else {
          // Counting on would wrap onto ids in use: take the smallest free ones.
          while (used.count(gap)) ++gap;
          // Moving past the id just given matters, because used holds the document's own ids and
          // not the new ones.
          id = gap++;
        }
        char name[32];
        // The name counts targets from 1, whatever the id is: the first one is _Toc000000001.
        std::snprintf(name, sizeof name, "_Toc%09llu", static_cast<unsigned long long>(n + 1));
        shared.heading_bookmarks[targets[n]] = {id, name};
      }
    }
    // The index makes each value distinct. The same string later goes on a paragraph of the
    // comment and into the companion parts, which find the comment by it.
    for (std::size_t i = 0; i < doc.comments.size(); ++i)
      shared.comment_text_ids[doc.comments[i].id] = hex8(0x10000000ULL + i);
  }
  // Computed in 64 bits and clamped, since subtracting the margins in 32 bits could overflow. A
  // width of 12240 with margins of 1440 on both sides gives 9360; margins wider than the page give
  // a negative width.
  const std::int32_t text_width = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      static_cast<std::int64_t>(doc.page.width.value) - doc.page.left.value - doc.page.right.value,
      INT32_MIN, INT32_MAX));

  std::vector<ExtraPart> extra;
  // Finishes a writer, links the part from the document and queues it, returning the relationship
  // id. The name is copied into the relationship before it is moved into extra, so these two steps
  // cannot be swapped. It must not be called once doc_rels has been moved into the body writer.
  auto add_part = [&](std::string name, std::string_view rel_type, std::string content_type,
                      PartWriter&& w) -> std::string {
    auto [bytes, rels] = std::move(w).finish();
    std::string id = doc_rels.add_with_mode(std::string(rel_type), name, false).id;
    extra.push_back({std::move(name), std::move(content_type), std::move(bytes), std::move(rels)});
    return id;
  };
  // Each part needs a writer of its own because relationships belong to a single part, while
  // shared carries the ids and media common to the whole package.
  auto new_writer = [&] { return PartWriter(doc, idx, scheme, shared, text_width); };

  // Notes.
  for (auto kind : {mi::NoteKind::Footnote, mi::NoteKind::Endnote}) {
    bool foot = kind == mi::NoteKind::Footnote;
    // A kind without notes gets no part and no relationship.
    if (std::none_of(doc.notes.begin(), doc.notes.end(), [&](const msec::Note& n) { return n.kind == kind; }))
      continue;
    PartWriter w = new_writer();
    open_root(w.xml, foot ? "w:footnotes" : "w:endnotes");
    const std::string_view el = foot ? "w:footnote" : "w:endnote";
    const auto& sep = foot ? fsep : esep;
    const auto& sep_texts = doc.note_separators;
    const std::optional<std::string>* texts[2] = {
        foot ? &sep_texts.footnote_separator : &sep_texts.endnote_separator,
        foot ? &sep_texts.footnote_continuation : &sep_texts.endnote_continuation};
    // The two separator notes come first, with the ids the settings refer to: the plain separator,
    // then the one for notes continued on the next page.
    for (int k = 0; k < 2; ++k) {
      auto id = std::to_string(k == 0 ? sep.first : sep.second);
      w.xml.start(el, {{"w:type", k == 0 ? "separator" : "continuationSeparator"}, {"w:id", id}});
      w.xml.start("w:p");
      w.xml.start("w:pPr");
      w.xml.empty("w:spacing", {{"w:after", "0"}, {"w:line", "240"}, {"w:lineRule", "auto"}});
      w.xml.end("w:pPr");
      // Three cases: no stored text gives the standard line element, an empty text gives a
      // paragraph without content, and other text is written as an ordinary run.
      if (!*texts[k]) {
        w.xml.start("w:r");
        w.xml.empty(k == 0 ? "w:separator" : "w:continuationSeparator");
        w.xml.end("w:r");
      } else if (!(*texts[k])->empty()) {
        mi::Run r;
        r.text = **texts[k];
        w.run(r);
      }
      w.xml.end("w:p");
      w.xml.end(el);
    }
    w.suppress_comment_refs = true;
    for (const auto& n : doc.notes) {
      if (n.kind != kind) continue;
      // The mapped id is used, not the note's own, as a note that clashed with a separator was
      // renumbered above.
      auto id = std::to_string(shared.note_ids[n.id]);
      w.xml.start(el, {{"w:id", id}});
      w.pending_note_ref = kind;
      BASE_TRY_VOID(w.blocks(n.blocks));
      // Cleared after each note, so that a mark left unused by one note cannot turn up in the
      // next.
      w.pending_note_ref.reset();
      w.xml.end(el);
    }
    w.xml.end(foot ? "w:footnotes" : "w:endnotes");
    add_part(foot ? "footnotes.xml" : "endnotes.xml", std::string(kRel) + (foot ? "footnotes" : "endnotes"),
             std::string(kCt) + "wordprocessingml." + (foot ? "footnotes" : "endnotes") + "+xml", std::move(w));
  }

  // Comments and their companions.
  if (!doc.comments.empty()) {
    PartWriter w = new_writer();
    open_root(w.xml, "w:comments");
    for (const auto& c : doc.comments) {
      props::AttrList a;
      a.add("w:id", std::to_string(c.id)).add("w:author", c.author);
      if (c.date) a.add("w:date", *c.date);
      if (!c.initials.empty()) a.add("w:initials", c.initials);
      a.start(w.xml, "w:comment");
      const std::string& text_id = shared.comment_text_ids[c.id];
      w.annotation_ref_pending = true;
      auto paras = md::paragraphs_in(c.blocks);
      // The companion parts identify a comment by the id of its last paragraph, so that paragraph
      // is the one tagged.
      if (!paras.empty()) {
        w.tagged_paragraph = paras.back()->id;
        w.tagged_para_id = text_id;
        BASE_TRY_VOID(w.blocks(c.blocks));
      } else {
        // With no paragraph to tag, one is written by hand; otherwise the id used in the companion
        // parts would match nothing in comments.xml.
        w.xml.start("w:p", {{"w14:paraId", text_id}, {"w14:textId", "77777777"}});
        w.xml.start("w:r");
        if (idx.comment_reference_style) {
          w.xml.start("w:rPr");
          w.xml.empty("w:rStyle", {{"w:val", "CommentReference"}});
          w.xml.end("w:rPr");
        }
        w.xml.empty("w:annotationRef");
        w.xml.end("w:r");
        w.xml.end("w:p");
      }
      // The writer is reused for the next comment, so its pending mark and tag must not carry
      // over.
      w.annotation_ref_pending = false;
      w.tagged_paragraph.reset();
      w.tagged_para_id.reset();
      w.xml.end("w:comment");
    }
    w.xml.end("w:comments");
    add_part("comments.xml", std::string(kRel) + "comments", std::string(kCt) + "wordprocessingml.comments+xml",
             std::move(w));

    constexpr std::string_view kMc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
    constexpr std::string_view kW15 = "http://schemas.microsoft.com/office/word/2012/wordml";
    // Like add_part, but for plain XML that has no relationships of its own, hence the empty set
    // at the end.
    auto companion = [&](std::string name, std::string_view rel, std::string_view ct, XmlOut&& out) {
      auto bytes = std::move(out).finish();
      doc_rels.add_with_mode(std::string(rel), name, false);
      extra.push_back({std::move(name), std::string(kCt) + std::string(ct), std::move(bytes), {}});
    };
    {
      XmlOut out;
      out.start("w15:commentsEx", {{"xmlns:mc", kMc}, {"xmlns:w15", kW15}, {"mc:Ignorable", "w15"}});
      for (const auto& c : doc.comments) {
        props::AttrList a;
        a.add("w15:paraId", shared.comment_text_ids[c.id]);
        if (c.parent) {
          auto p = shared.comment_text_ids.find(*c.parent);
          // A reply whose parent is not among the comments is written without a parent id, which
          // makes it a thread of its own.
          if (p != shared.comment_text_ids.end()) a.add("w15:paraIdParent", p->second);
        }
        a.add("w15:done", c.done ? "1" : "0");
        a.empty_el(out, "w15:commentEx");
      }
      out.end("w15:commentsEx");
      companion("commentsExtended.xml", "http://schemas.microsoft.com/office/2011/relationships/commentsExtended",
                "wordprocessingml.commentsExtended+xml", std::move(out));
    }
    {
      XmlOut out;
      out.start("w16cid:commentsIds", {{"xmlns:mc", kMc},
                                       {"xmlns:w16cid", "http://schemas.microsoft.com/office/word/2016/wordml/cid"},
                                       {"mc:Ignorable", "w16cid"}});
      for (std::size_t i = 0; i < doc.comments.size(); ++i) {
        // Must follow the same formula as in commentsExtensible.xml below, since the two parts are
        // joined by this id. The third comment gets 30000002 in both.
        auto dur = hex8(0x30000000ULL + i);
        out.empty("w16cid:commentId",
                  {{"w16cid:paraId", shared.comment_text_ids[doc.comments[i].id]}, {"w16cid:durableId", dur}});
      }
      out.end("w16cid:commentsIds");
      companion("commentsIds.xml", "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds",
                "wordprocessingml.commentsIds+xml", std::move(out));
    }
    {
      XmlOut out;
      out.start("w16cex:commentsExtensible",
                {{"xmlns:mc", kMc},
                 {"xmlns:w16cex", "http://schemas.microsoft.com/office/word/2018/wordml/cex"},
                 {"mc:Ignorable", "w16cex"}});
      for (std::size_t i = 0; i < doc.comments.size(); ++i) {
        props::AttrList a;
        a.add("w16cex:durableId", hex8(0x30000000ULL + i));
        if (doc.comments[i].date) a.add("w16cex:dateUtc", *doc.comments[i].date);
        a.empty_el(out, "w16cex:commentExtensible");
      }
      out.end("w16cex:commentsExtensible");
      companion("commentsExtensible.xml",
                "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible",
                "wordprocessingml.commentsExtensible+xml", std::move(out));
    }
    {
      XmlOut out;
      out.start("w15:people", {{"xmlns:mc", kMc}, {"xmlns:w", kMainNs}, {"xmlns:w15", kW15}, {"mc:Ignorable", "w15"}});
      for (const auto& p : doc.comment_people()) {
        out.start("w15:person", {{"w15:author", p.author}});
        // Without a known account, the provider is "None" and the author's name stands in for the
        // user id.
        out.empty("w15:presenceInfo", {{"w15:providerId", p.provider_id.value_or("None")},
                                       {"w15:userId", p.user_id.value_or(p.author)}});
        out.end("w15:person");
      }
      out.end("w15:people");
      companion("people.xml", "http://schemas.microsoft.com/office/2011/relationships/people",
                "wordprocessingml.people+xml", std::move(out));
    }
  }

  // Headers and footers.
  std::vector<std::vector<sections::HeaderReference>> refs(doc.sections.size());
  // The counters run across all sections so that part names stay unique: if the first section has
  // two headers, the next section starts at header3.xml.
  std::uint64_t headers = 0, footers = 0;
  bool even_odd = false;
  for (std::size_t s = 0; s < doc.sections.size(); ++s) {
    const auto& sec = doc.sections[s];
    for (bool footer : {false, true}) {
      const auto& set = footer ? sec.footers : sec.headers;
      for (auto slot : msec::kHeaderSlots) {
        const auto& content = set.slot(slot);
        // An empty slot gets neither part nor reference, and Word then uses the header or footer
        // of the previous section. Content that is present but blank still gets a part.
        if (!content) continue;
        // Word ignores even-page headers unless evenAndOddHeaders is set, so the generated
        // settings need to know that one exists.
        if (slot == msec::HeaderSlot::Even) even_odd = true;
        std::uint64_t n = footer ? ++footers : ++headers;
        PartWriter w = new_writer();
        open_root(w.xml, footer ? "w:ftr" : "w:hdr");
        BASE_TRY_VOID(w.blocks(*content));
        w.xml.end(footer ? "w:ftr" : "w:hdr");
        std::string kind = footer ? "footer" : "header";
        std::string id = add_part(kind + std::to_string(n) + ".xml", std::string(kRel) + kind,
                                  std::string(kCt) + "wordprocessingml." + kind + "+xml", std::move(w));
        // The section properties are written into document.xml, so the id has to be one from the
        // document's own relationships, which is what add_part returns.
        refs[s].push_back({footer, slot, id});
      }
    }
  }

  // The document part.
  PartWriter body(doc, idx, scheme, shared, text_width, std::move(doc_rels));
  // The body writer now owns doc_rels, so links it adds continue the same list and the ids already
  // given to headers and footers remain valid.
  open_root(body.xml, "w:document");
  body.xml.start("w:body");
  std::size_t closed = 0;
  for (const auto& b : doc.body) {
    if (const auto* p = b.paragraph()) {
      std::optional<std::string> sect;
      // A section ends at the paragraph that carries its id, and its properties go inside that
      // paragraph. Sections are closed strictly in order, and the last one never here: of three
      // sections, paragraphs close the first two.
      if (closed + 1 < doc.sections.size() && p->properties.section == doc.sections[closed].id) {
        sect = sections::write_sect_pr(doc.sections[closed], refs[closed]);
        ++closed;
      }
      BASE_TRY_VOID(body.paragraph(*p, sect ? std::optional<std::string_view>(*sect) : std::nullopt));
    } else if (const auto* t = b.table()) {
      BASE_TRY_VOID(body.table(*t));
    } else if (const auto* c = b.toc()) {
      body.toc(*c);
    }
  }
  // A body that is empty or ends in a table or a table of contents gets a closing empty paragraph.
  if (doc.body.empty() || !doc.body.back().paragraph()) body.xml.empty("w:p");
  // The last section's properties belong directly under w:body as its final child, so nothing may
  // be written between them and the end tag.
  if (!doc.sections.empty())
    body.xml.raw(sections::write_sect_pr(doc.sections.back(), refs.back()));
  body.xml.end("w:body");
  body.xml.end("w:document");
  auto [document_xml, final_rels] = std::move(body).finish();

  // The package.
  Package pkg;
  // Checks the part name before inserting and turns a bad one into an error of this module, which
  // BASE_TRY_VOID passes on.
  auto put = [&](std::string_view name, std::string ct, fmt_ooxml::Bytes data) -> base::Result<void, Error> {
    auto pn = fmt_ooxml::PartName::new_(std::string(name));
    if (!pn) return base::Err(Error::ooxml(std::move(pn).error()));
    pkg.insert_part(std::move(*pn), std::move(ct), std::move(data));
    return {};
  };
  BASE_TRY_VOID(put("/word/document.xml",
                    ctx.template_ ? std::string(read::kTemplateContentType)
                                  : std::string(kCt) + "wordprocessingml.document.main+xml",
                    std::move(document_xml)));
  BASE_TRY_VOID(put("/word/styles.xml", std::string(kCt) + "wordprocessingml.styles+xml",
                    styles::write_styles(doc.styles, scheme)));
  bool has_foot = false, has_end = false;
  // The conditional picks which of the two flags is set to true.
  for (const auto& n : doc.notes) (n.kind == mi::NoteKind::Footnote ? has_foot : has_end) = true;
  // Kept settings are edited in place, so settings the model does not hold survive. The generated
  // form takes the same separator ids as the notes parts.
  BASE_TRY_VOID(put("/word/settings.xml", std::string(kCt) + "wordprocessingml.settings+xml",
                    ctx.settings_xml ? with_settings(*ctx.settings_xml, doc.settings)
                                     : default_settings_xml(even_odd, has_foot, has_end,
                                                            {fsep.first, fsep.second, esep.first, esep.second},
                                                            doc.settings)));
  {
    fmt_ooxml::Bytes theme_bytes;
    // A kept theme goes back byte for byte, including whatever the model does not hold.
    if (ctx.theme_xml) {
      theme_bytes = *ctx.theme_xml;
    } else {
      auto t = fmt_ooxml::theme::office_theme_xml(true);
      theme_bytes.assign(t.begin(), t.end());
    }
    BASE_TRY_VOID(put("/word/theme/theme1.xml", std::string(kCt) + "theme+xml", std::move(theme_bytes)));
  }
  if (numbering_xml)
    BASE_TRY_VOID(put("/word/numbering.xml", std::string(kCt) + "wordprocessingml.numbering+xml",
                      std::move(*numbering_xml)));
  for (auto& e : extra) {
    // Relationship targets are relative to the document part, but package part names are absolute,
    // so the folder is added here.
    std::string name = "/word/" + e.name;
    BASE_TRY_VOID(put(name, e.content_type, std::move(e.data)));
    // Relationships are attached under the same name as the part, and skipped when the part links
    // to nothing.
    if (!e.rels.empty()) {
      auto pn = fmt_ooxml::PartName::new_(std::string(name));
      if (!pn) return base::Err(Error::ooxml(std::move(pn).error()));
      pkg.set_relationships(std::move(*pn), std::move(e.rels));
    }
  }
  // Media can be copied only now, after the writers for notes, comments, headers and body have
  // finished adding to the shared list.
  for (const auto& m : shared.media_parts)
    BASE_TRY_VOID(put("/word/" + m.name, m.content_type, m.media->bytes));
  {
    auto pn = fmt_ooxml::PartName::new_("/word/document.xml");
    if (!pn) return base::Err(Error::ooxml(std::move(pn).error()));
    pkg.set_relationships(std::move(*pn), std::move(final_rels));
  }
  BASE_TRY_VOID(put("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml",
                    core_xml(doc.properties)));
  BASE_TRY_VOID(put("/docProps/app.xml", std::string(kCt) + "extended-properties+xml", app_xml(doc)));
  // A reader starts from these package relationships to find the main document. Their targets are
  // relative to the package root, hence "word/document.xml" in full.
  auto& prels = pkg.package_relationships_mut();
  prels.add_with_mode(std::string(kRel) + "officeDocument", "word/document.xml", false);
  prels.add_with_mode("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                      "docProps/core.xml", false);
  prels.add_with_mode(std::string(kRel) + "extended-properties", "docProps/app.xml", false);
  auto bytes = pkg.write();
  if (!bytes) return base::Err(Error::ooxml(std::move(bytes).error()));
  return std::move(*bytes);
}

}  // namespace fmt_docx::write
