// Paragraph content: runs, text, breaks, fields, hyperlinks, marks.
#include <string>

#include "base/utf8.h"
#include "body_reader.h"
#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::read {

namespace mi = model_text::inline_;
using model_text::inline_::FieldKind;
using model_text::link::Hyperlink;
using model_text::link::LinkTarget;

namespace {

// Shared by fld_char and simple_field, so a field that loses its code is reported with the same
// wording whichever way it was written.
const char* kFlattened =
    "fields other than PAGE, NUMPAGES, DATE, TIME, FILENAME, AUTHOR, TITLE, REF, PAGEREF, NOTEREF "
    "and SEQ flattened to their current result";

using base::append_utf8;

// Field codes usually come padded, so " PAGE " is trimmed to "PAGE" before parsing. An empty
// result sends the caller on to try a hyperlink or to flatten the field.
std::optional<FieldKind> parse_kind(std::string_view instr) {
  return FieldKind::parse(xml::trim(instr));
}

// Touches only the Run entries from index `from` to the end; breaks, fields and images in that
// range stay as they are. With `replace` false a run that already has a link keeps it, so an inner
// link wins over the field around it.
void link_runs(std::vector<Inline>& out, std::size_t from, const Hyperlink& h, bool replace) {
  for (std::size_t i = from; i < out.size(); ++i)
    if (auto* r = out[i].get<mi::Run>())
      if (replace || !r->hyperlink) r->hyperlink = h;
}

}  // namespace

// Appends to `out` in document order and calls itself for wrappers that add no content of their
// own, so their runs land beside their neighbours. Insertions and move targets are read while
// deletions and move sources are dropped, which gives the text as if the tracked changes were
// accepted.
void BodyReader::read_content(const El& el, std::vector<Inline>& out) {
  for (const El& c : el.elements()) {
    if (failed()) return;
    const std::string& n = c.name;
    if (n == "r") read_run(c, out);
    else if (n == "hyperlink") hyperlink(c, out);
    else if (n == "fldSimple") simple_field(c, out);
    else if (n == "ins" || n == "moveTo" || n == "smartTag" || n == "customXml" || n == "dir" ||
             n == "bdo")
      read_content(c, out);
    else if (n == "sdt") {
      if (const El* sc = c.child("sdtContent")) read_content(*sc, out);
    } else if (n == "AlternateContent") {
      // Choice and Fallback are alternatives for the same content, so only one of them may be
      // read.
      if (const El* ch = c.child("Choice")) read_content(*ch, out);
    } else if (n == "del" || n == "moveFrom") {
      s_.warnings.warn("docx.tracking.deletions", "tracked deletions dropped");
    } else if (n == "oMath" || n == "oMathPara") {
      s_.warnings.warn("docx.content.equations", "equations dropped");
    } else if (n == "bookmarkStart" || n == "bookmarkEnd") {
      if (auto b = bookmark(c)) out.push_back(std::move(*b));
    } else if (n == "commentRangeStart") {
      if (auto id = xml::attr_u32(c, "id")) out.emplace_back(mi::CommentStart{*id});
    } else if (n == "commentRangeEnd") {
      if (auto id = xml::attr_u32(c, "id")) out.emplace_back(mi::CommentEnd{*id});
    } else if (n == "pPr" || n == "proofErr" || n == "permStart" || n == "permEnd") {
    } else {
      s_.warnings.warn("docx.paragraph.contentDropped", "paragraph content {name} dropped",
                       {{"name", c.qname()}});
    }
  }
}

void BodyReader::read_run(const El& r, std::vector<Inline>& out) {
  // A run holding a note mark keeps its direct formatting but does not record its character style.
  bool note_run = r.child("footnoteReference") || r.child("endnoteReference") ||
                  r.child("footnoteRef") || r.child("endnoteRef");
  RunProperties props;
  std::optional<std::string> style;
  if (const El* rpr = r.child("rPr")) {
    if (!note_run)
      for (const El& e : rpr->elements())
        if (e.name == "rStyle")
          if (auto v = e.val()) style = std::string(*v);
    props = props::read_run_rpr(*rpr, "run", s_.warnings);
  }
  // One source run can give several model runs, for example text, break, text. Remembering where
  // its output starts lets the style reach each of them below.
  std::size_t start = out.size();
  std::string buf;
  run_children(r, props, buf, out);
  // Text gathered since the last break, note or drawing is still in `buf`; without this the tail
  // of the run would be lost. It also means `buf` carries no text from one source run to the next.
  flush(buf, props, out);
  if (style)
    for (std::size_t i = start; i < out.size(); ++i)
      if (auto* run = out[i].get<mi::Run>()) run->style = style;
}

// Sends text to one of three places. While any open field is still before its separator the text
// is dropped; while a field is showing it goes to that field's result, whose formatting is that of
// the first text to arrive; otherwise it goes to `buf`. Collecting is tested first, so text in the
// code part of a field nested in a shown result does not leak into that result.
void BodyReader::text(std::string_view s, const RunProperties& props, std::string& buf) {
  if (fields_.collecting > 0) return;
  if (fields_.showing) {
    OpenField& f = fields_.stack[*fields_.showing];
    f.result.append(s);
    if (!f.props) f.props = props;
    return;
  }
  buf.append(s);
}

void BodyReader::run_children(const El& r, const RunProperties& props, std::string& buf,
                              std::vector<Inline>& out) {
  // A field result is a plain string and has no place for a break, so breaks inside an open code
  // or a shown result are skipped.
  auto break_allowed = [&] { return fields_.collecting == 0 && !fields_.showing; };
  for (const El& c : r.elements()) {
    if (failed()) return;
    const std::string& n = c.name;
    if (n == "t") {
      text(c.text(), props, buf);
    } else if (n == "tab" || n == "ptab") {
      text("\t", props, buf);
    } else if (n == "softHyphen") {
      text("\xC2\xAD", props, buf);
    } else if (n == "noBreakHyphen") {
      text("\xE2\x80\x91", props, buf);
    } else if (n == "sym") {
      if (auto ch = c.attr("char")) {
        auto v = xml::parse_hex(*ch, 0xFFFFFFFFULL);
        // Surrogates and values above 0x10FFFF are not characters and have no UTF-8 form. "F0B7"
        // is appended as U+F0B7, while "D800" adds no text; the font warning is given either way.
        if (v && *v <= 0x10FFFF && !(*v >= 0xD800 && *v <= 0xDFFF)) {
          std::string s;
          append_utf8(s, static_cast<char32_t>(*v));
          text(s, props, buf);
        }
      }
      s_.warnings.warn("docx.run.symbolFont", "symbol characters (w:sym) lose their font");
    } else if (n == "br" || n == "cr") {
      if (!break_allowed()) continue;
      // Buffered text must go out first, or it would end up after the break.
      flush(buf, props, out);
      mi::BreakKind k = mi::BreakKind::LineBreak;
      if (n == "br") {
        auto t = c.attr("type");
        // A `cr`, or a `br` with a missing or different type, stays a line break.
        if (t == std::optional<std::string_view>("page")) k = mi::BreakKind::PageBreak;
        else if (t == std::optional<std::string_view>("column")) k = mi::BreakKind::ColumnBreak;
      }
      out.emplace_back(mi::Break{k});
    } else if (n == "instrText") {
      // Field codes may be split over several elements and runs, so the pieces are appended. With
      // `ignored` set the code belongs to a field that is not on the stack and must not be added
      // to the one on top.
      if (!fields_.ignored && !fields_.stack.empty() && !fields_.stack.back().separated)
        fields_.stack.back().instr.append(c.text());
    } else if (n == "fldChar") {
      fld_char(c, props, buf, out);
    } else if (n == "footnoteReference" || n == "endnoteReference") {
      auto id = xml::attr_u32(c, "id");
      if (!id) continue;
      flush(buf, props, out);
      mi::NoteReference ref;
      ref.id = *id;
      ref.kind = n == "footnoteReference" ? mi::NoteKind::Footnote : mi::NoteKind::Endnote;
      ref.properties = props;
      out.emplace_back(std::move(ref));
    } else if (n == "commentReference") {
      auto id = xml::attr_u32(c, "id");
      if (!id) continue;
      flush(buf, props, out);
      // The reference marks a point, so it becomes a start and an end with nothing between them.
      out.emplace_back(mi::CommentStart{*id});
      out.emplace_back(mi::CommentEnd{*id});
    } else if (n == "drawing") {
      flush(buf, props, out);
      if (auto d = read_drawing(c)) out.push_back(std::move(*d));
    } else if (n == "pict" || n == "object") {
      s_.warnings.warn("docx.content.vmlObjects", "VML pictures and embedded objects dropped");
    } else if (n == "AlternateContent") {
      // Passing the same `buf` on keeps text before, inside and after the wrapper in one run.
      if (const El* ch = c.child("Choice")) run_children(*ch, props, buf, out);
    } else if (n == "rPr" || n == "delText" || n == "delInstrText" || n == "separator" ||
               n == "continuationSeparator" || n == "footnoteRef" || n == "endnoteRef" ||
               n == "annotationRef" || n == "lastRenderedPageBreak") {
    } else {
      s_.warnings.warn("docx.run.contentDropped", "run content {name} dropped", {{"name", c.qname()}});
    }
  }
}

// Moves the kind and the result out of `f`, so `f` is spent afterwards. A field without a kind
// adds nothing, and one that received no text gets default formatting and an empty result.
void BodyReader::push_field(OpenField& f, std::vector<Inline>& out) {
  if (!f.kind) return;
  mi::Field field;
  field.kind = std::move(*f.kind);
  field.properties = f.props.value_or(RunProperties{});
  field.result = std::move(f.result);
  field.locked = f.locked;
  out.emplace_back(std::move(field));
}

// Runs the begin, separate, end sequence over the field stack, which lives in the reader because
// the marks are often in different runs. For begin, " PAGE ", separate, "3", end: `collecting`
// goes to 1, the code is gathered, separate sets it back to 0 and makes the field the showing one,
// "3" goes to its result, and end pops it and appends a Field with result "3".
void BodyReader::fld_char(const El& fc, const RunProperties& props, std::string& buf,
                          std::vector<Inline>& out) {
  auto type = fc.attr("fldCharType");
  if (!type) return;
  Fields& F = fields_;
  if (*type == "begin") {
    // Past the cap a begin is only counted. While the count is above zero further begins are
    // counted too, so the ends that follow pair up with the right begins.
    if (F.ignored || F.stack.size() >= kMaxOpenFields) {
      ++F.ignored;
      return;
    }
    OpenField f;
    auto lock = fc.attr("fldLock");
    f.locked = lock && fmt_ooxml::xml::parse_bool(*lock) == true;
    F.stack.push_back(std::move(f));
    ++F.collecting;
  } else if (*type == "separate") {
    // Taken before this field can become the showing one. A field nested in a shown result gets no
    // kind, so its text flows into the outer result.
    bool nested = F.showing.has_value();
    // Text standing before the field must be in `out` before `out.size()` is recorded as the start
    // of a link, or the link would cover it too.
    flush(buf, props, out);
    if (F.ignored || F.stack.empty() || F.stack.back().separated) return;
    OpenField& f = F.stack.back();
    f.separated = true;
    --F.collecting;
    if (!nested) f.kind = parse_kind(f.instr);
    if (f.kind) {
      F.showing = F.stack.size() - 1;
    } else if (!nested) {
      if (auto h = Hyperlink::parse_field(f.instr)) f.link = std::make_pair(std::move(*h), out.size());
      else s_.warnings.warn("docx.field.flattened", kFlattened);
    }
  } else if (*type == "end") {
    if (F.ignored) {
      --F.ignored;
      return;
    }
    if (F.stack.empty()) return;
    OpenField f = std::move(F.stack.back());
    F.stack.pop_back();
    // After the pop, the stack size equals the index of the field just removed. With two fields
    // open and `showing` at 1, the size is now 1 and `showing` is cleared.
    if (F.showing && *F.showing == F.stack.size()) F.showing.reset();
    std::optional<std::pair<Hyperlink, std::size_t>> link;
    if (f.separated) {
      link = std::move(f.link);
      if (f.kind && !F.showing) {
        flush(buf, props, out);
        push_field(f, out);
      }
    } else {
      // The field ended without a separator and so has no stored result. A known kind is still
      // kept, with an empty result, unless an outer field is showing.
      --F.collecting;
      if (!F.showing) {
        f.kind = parse_kind(f.instr);
        if (f.kind) {
          flush(buf, props, out);
          push_field(f, out);
        } else {
          s_.warnings.warn("docx.field.flattened", kFlattened);
        }
      }
    }
    if (link) {
      // The last linked text may still be in `buf`; it has to become a run before link_runs walks
      // the range.
      flush(buf, props, out);
      link_runs(out, link->second, link->first, false);
    }
  }
}

// Inside an open complex field the content is only read through, so that text() can send it to the
// right place. Otherwise a known kind becomes a Field, a hyperlink code becomes links on the runs,
// and anything else is flattened with a warning.
void BodyReader::simple_field(const El& fs, std::vector<Inline>& out) {
  auto instr = fs.attr("instr");
  std::optional<FieldKind> kind;
  if (instr) kind = parse_kind(*instr);
  bool busy = fields_.collecting > 0 || fields_.showing.has_value();
  if (kind && !busy) {
    mi::Field f;
    f.kind = std::move(*kind);
    if (const El* r = fs.child("r"))
      if (const El* rpr = r->child("rPr")) f.properties = props::read_rpr(*rpr, "field", s_.warnings);
    // Read into a separate list because only the text of the runs is wanted, joined into the
    // result string.
    std::vector<Inline> inner;
    read_content(fs, inner);
    for (const Inline& in : inner)
      if (const auto* run = in.get<mi::Run>()) f.result += run->text;
    auto lock = fs.attr("fldLock");
    f.locked = lock && fmt_ooxml::xml::parse_bool(*lock) == true;
    out.emplace_back(std::move(f));
    return;
  }
  std::optional<Hyperlink> h;
  if (instr) h = Hyperlink::parse_field(*instr);
  if (!busy && !kind && !h) s_.warnings.warn("docx.field.flattened", kFlattened);
  std::size_t start = out.size();
  read_content(fs, out);
  if (h) link_runs(out, start, *h, false);
}

// A relationship id takes precedence, and `anchor` is looked at only when there is no id. The
// content is read whether or not a target is found, so a dangling relationship costs the link but
// not the text.
void BodyReader::hyperlink(const El& el, std::vector<Inline>& out) {
  std::optional<std::string> tooltip;
  if (auto t = el.attr("tooltip"); t && !t->empty()) tooltip = std::string(*t);
  std::optional<Hyperlink> link;
  if (auto rid = el.attr("id")) {
    const fmt_ooxml::Relationship* rel = rels_ ? rels_->get(*rid) : nullptr;
    if (!rel) s_.warnings.warn("docx.link.danglingRelationship", "hyperlink with a dangling relationship dropped");
    else link = Hyperlink{LinkTarget::from_url(rel->target), tooltip, false};
  } else if (auto a = el.attr("anchor"); a && !a->empty()) {
    link = Hyperlink{LinkTarget(LinkTarget::Bookmark{std::string(*a)}), tooltip, false};
  }
  std::size_t start = out.size();
  read_content(el, out);
  if (!link) return;
  for (std::size_t i = start; i < out.size(); ++i) {
    // Overwrites a link the run already has, unlike the field paths, which keep it.
    if (auto* r = out[i].get<mi::Run>()) r->hyperlink = link;
    else if (out[i].get<mi::Image>() || out[i].get<mi::Field>())
      s_.warnings.warn("docx.link.onFieldOrPicture", "hyperlinks on fields and pictures dropped");
  }
}

}  // namespace fmt_docx::read
