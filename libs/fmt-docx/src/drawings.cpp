// Drawings in runs: pictures, shapes, text boxes, groups and canvases.
#include <cmath>
#include <limits>
#include <string>

#include "body_reader.h"
#include "fmt_docx/drawing.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::read {

namespace md = model_text::drawing;
namespace mi = model_text::inline_;
using core_model::units::Emu;
using model_text::link::Hyperlink;
using model_text::link::LinkTarget;

namespace {

const El* find_el(const El& el, std::string_view name) { return el.find(name); }

// Missing and unreadable numbers both read as 0.
std::int64_t i64_or0(std::optional<std::string_view> v) {
  return v ? xml::parse_i64_plain(*v).value_or(0) : 0;
}

std::pair<Emu, Emu> extent_of(const El& container) {
  const El* ext = container.child("extent");
  if (!ext) return {Emu(0), Emu(0)};
  return {Emu(i64_or0(ext->attr("cx"))), Emu(i64_or0(ext->attr("cy")))};
}

// The fallback also covers a value that is present but is not a boolean.
bool parse_bool_or(std::optional<std::string_view> v, bool fallback) {
  if (!v) return fallback;
  auto b = fmt_ooxml::xml::parse_bool(*v);
  return b ? *b : fallback;
}

// An empty attribute is treated like a missing one, so names, descriptions and tooltips are never
// stored as empty strings.
std::optional<std::string> nonempty(std::optional<std::string_view> v) {
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

// Converting a double outside the range of int64 is undefined in C++, so the limits are tested
// first. The constant is 2^63, one more than the largest int64, hence `>=`. Halves round away from
// zero: 12.5 gives 13 and -12.5 gives -13. NaN gives 0.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

struct Box {
  double x = 0, y = 0, cx = 0, cy = 0;
};

// Whatever is missing stays 0, down to the whole box when `xfrm` is null. Doubles are used because
// group scaling multiplies these values.
Box xfrm_box(const El* xfrm) {
  Box b;
  if (!xfrm) return b;
  if (const El* off = xfrm->child("off")) {
    b.x = xml::num(*off, "x");
    b.y = xml::num(*off, "y");
  }
  if (const El* ext = xfrm->child("ext")) {
    b.cx = xml::num(*ext, "cx");
    b.cy = xml::num(*ext, "cy");
  }
  return b;
}

// Accepts null at the start and after each step, so callers can chain optional elements without
// testing each one.
const El* child_path(const El* el, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (!el) return nullptr;
    el = el->child(n);
  }
  return el;
}

using HP = mi::Placement<mi::HAlignPos>;
using VP = mi::Placement<mi::VAlignPos>;

// Reads position, distances and text wrapping of a floating object. The position comes either from
// simplePos or from the positionH and positionV pair; an axis whose element is missing keeps the
// default of Anchor.
mi::Anchor read_anchor(const El& a, Warnings& w) {
  mi::Anchor an;
  // Distances to the surrounding text cannot be negative here; a negative value becomes 0.
  auto dist = [&](std::string_view k) {
    std::int64_t v = i64_or0(a.attr(k));
    return Emu(v < 0 ? 0 : v);
  };
  an.dist_top = dist("distT");
  an.dist_bottom = dist("distB");
  an.dist_left = dist("distL");
  an.dist_right = dist("distR");
  an.allow_overlap = parse_bool_or(a.attr("allowOverlap"), false);
  an.locked = parse_bool_or(a.attr("locked"), false);
  // The one flag in this group that counts as true when absent.
  an.layout_in_cell = parse_bool_or(a.attr("layoutInCell"), true);
  if (auto rh = a.attr("relativeHeight")) an.relative_height = xml::parse_u32_plain(*rh).value_or(0);
  if (parse_bool_or(a.attr("simplePos"), false)) {
    w.warn("docx.float.simplePosition", "floating image: simple positioning read as offset from the page");
    const El* sp = a.child("simplePos");
    // `simplePos` is both the attribute that switches this mode on and the child holding the
    // coordinates. Without the child the object sits at 0, 0 of the page.
    an.horizontal = HP(HP::Offset{Emu(sp ? i64_or0(sp->attr("x")) : 0)});
    an.vertical = VP(VP::Offset{Emu(sp ? i64_or0(sp->attr("y")) : 0)});
    an.h_relative = mi::HRelative::Page;
    an.v_relative = mi::VRelative::Page;
  } else {
    // The position element may stand directly in the anchor or inside the Choice of an
    // AlternateContent. The first match in document order is used.
    auto find_pos = [&](std::string_view name) -> const El* {
      for (const El& c : a.elements()) {
        if (c.name == name) return &c;
        if (c.name == "AlternateContent")
          if (const El* ch = c.child("Choice"))
            if (const El* p = ch->child(name)) return p;
      }
      return nullptr;
    };
    if (const El* ph = find_pos("positionH")) {
      std::string_view rel = ph->attr("relativeFrom").value_or("column");
      using H = mi::HRelative;
      if (rel == "margin") an.h_relative = H::Margin;
      else if (rel == "page") an.h_relative = H::Page;
      else if (rel == "column") an.h_relative = H::Column;
      else if (rel == "character") an.h_relative = H::Character;
      else if (rel == "leftMargin") an.h_relative = H::LeftMargin;
      else if (rel == "rightMargin") an.h_relative = H::RightMargin;
      else if (rel == "insideMargin") an.h_relative = H::InsideMargin;
      else if (rel == "outsideMargin") an.h_relative = H::OutsideMargin;
      else {
        // An unknown base still needs a meaning, so the margin is taken and the offset below is
        // applied to it.
        an.h_relative = H::Margin;
        w.warn("docx.float.horizontalRelative",
               "floating image: horizontal position relative to {relative} read as relative to the margin",
               {{"relative", std::string(rel)}});
      }
      // An alignment comes before a percentage, and a percentage before an offset. A percentage
      // that is not a number falls through to the offset, and a missing or unreadable offset is 0.
      if (const El* al = ph->child("align")) {
        std::string t = al->text();
        std::string_view v = xml::trim(t);
        // "outside" is read as right; "inside" and unknown words end up as left.
        an.horizontal = HP(HP::Align{v == "center" ? mi::HAlignPos::Center
                                     : (v == "right" || v == "outside") ? mi::HAlignPos::Right
                                                                        : mi::HAlignPos::Left});
      } else if (const El* pct = ph->child("pctPosHOffset"); pct && xml::parse_i32_plain(pct->text())) {
        // The condition above has already parsed the same text, so the result is not empty here.
        an.horizontal = HP(HP::Percent{*xml::parse_i32_plain(pct->text())});
      } else {
        const El* off = ph->child("posOffset");
        an.horizontal = HP(HP::Offset{Emu(off ? xml::parse_i64_plain(off->text()).value_or(0) : 0)});
      }
    }
    // Same scheme as the horizontal axis, but with the paragraph as the base when none is named.
    if (const El* pv = find_pos("positionV")) {
      std::string_view rel = pv->attr("relativeFrom").value_or("paragraph");
      using V = mi::VRelative;
      if (rel == "margin") an.v_relative = V::Margin;
      else if (rel == "page") an.v_relative = V::Page;
      else if (rel == "paragraph") an.v_relative = V::Paragraph;
      else if (rel == "line") an.v_relative = V::Line;
      else if (rel == "topMargin") an.v_relative = V::TopMargin;
      else if (rel == "bottomMargin") an.v_relative = V::BottomMargin;
      else if (rel == "insideMargin") an.v_relative = V::InsideMargin;
      else if (rel == "outsideMargin") an.v_relative = V::OutsideMargin;
      else {
        an.v_relative = V::Margin;
        w.warn("docx.float.verticalRelative",
               "floating image: vertical position relative to {relative} read as relative to the margin",
               {{"relative", std::string(rel)}});
      }
      if (const El* al = pv->child("align")) {
        std::string t = al->text();
        std::string_view v = xml::trim(t);
        // "outside" is read as bottom; "inside" and unknown words end up as top.
        an.vertical = VP(VP::Align{v == "center" ? mi::VAlignPos::Center
                                   : (v == "bottom" || v == "outside") ? mi::VAlignPos::Bottom
                                                                       : mi::VAlignPos::Top});
      } else if (const El* pct = pv->child("pctPosVOffset"); pct && xml::parse_i32_plain(pct->text())) {
        an.vertical = VP(VP::Percent{*xml::parse_i32_plain(pct->text())});
      } else {
        const El* off = pv->child("posOffset");
        an.vertical = VP(VP::Offset{Emu(off ? xml::parse_i64_plain(off->text()).value_or(0) : 0)});
      }
    }
  }
  bool behind = parse_bool_or(a.attr("behindDoc"), false);
  // Start value for an anchor without a wrapping element; the loop below replaces it when one is
  // found, and the last one found wins.
  an.wrap = behind ? mi::WrapMode::BehindText : mi::WrapMode::InFrontOfText;
  auto side_of = [](const El& c) {
    std::string_view t = c.attr("wrapText").value_or("bothSides");
    return t == "left" ? mi::WrapSide::Left : t == "right" ? mi::WrapSide::Right
           : t == "largest" ? mi::WrapSide::Largest : mi::WrapSide::BothSides;
  };
  for (const El& c : a.elements()) {
    if (c.name == "wrapSquare") an.wrap = mi::WrapMode::Square, an.wrap_side = side_of(c);
    else if (c.name == "wrapTight") an.wrap = mi::WrapMode::Tight, an.wrap_side = side_of(c);
    else if (c.name == "wrapThrough") an.wrap = mi::WrapMode::Through, an.wrap_side = side_of(c);
    else if (c.name == "wrapTopAndBottom") an.wrap = mi::WrapMode::TopAndBottom;
  }
  // The model has a single wrap mode, so an object cannot both wrap text and lie behind it; the
  // wrapping is kept.
  if (behind && an.wrap != mi::WrapMode::BehindText)
    w.warn("docx.float.behindText", "floating image: behind-text flag on a wrapping image dropped");
  return an;
}

// The marker sits inside an extension list, hence `find` instead of `child`. Its presence alone
// means true; only a value that parses as false turns it off, so an unreadable value still counts
// as decorative.
bool decorative_of(const El& doc_pr) {
  const El* d = doc_pr.find("decorative");
  if (!d) return false;
  auto v = d->val();
  if (!v) return true;
  return fmt_ooxml::xml::parse_bool(*v) != false;
}

}  // namespace

// Gives no link, and no warning, when the relationship cannot be found.
std::optional<Hyperlink> BodyReader::drawing_link(const El& h) {
  auto rid = h.attr("id");
  if (!rid || !rels_) return std::nullopt;
  const fmt_ooxml::Relationship* rel = rels_->get(*rid);
  if (!rel) return std::nullopt;
  Hyperlink link;
  std::string_view t = rel->target;
  // "#intro" becomes a bookmark named "intro". A lone "#" has no name to point to and goes through
  // from_url.
  if (t.size() > 1 && t[0] == '#') link.target = LinkTarget(LinkTarget::Bookmark{std::string(t.substr(1))});
  else link.target = LinkTarget::from_url(t);
  link.tooltip = nonempty(h.attr("tooltip"));
  return link;
}

// Goes from relationship id to part name to media id. The part name is the cache key, so an image
// used many times, or from several document parts, is inserted once. An empty result has already
// been reported, and callers just skip the picture.
std::optional<core_model::media::MediaId> BodyReader::media_of(std::string_view rid) {
  const fmt_ooxml::Relationship* rel = rels_ ? rels_->get(rid) : nullptr;
  std::optional<PartName> name;
  // Targets are relative to the part being read, so they are resolved against it. An external
  // target leaves `name` empty and is reported as dangling.
  if (rel && !rel->external)
    if (auto r = part_.resolve(rel->target)) name = std::move(*r);
  if (!name) {
    s_.warnings.warn("docx.image.danglingRelationship", "image with dangling relationship {rid} dropped",
                     {{"rid", std::string(rid)}});
    return std::nullopt;
  }
  if (auto it = s_.media_cache.find(*name); it != s_.media_cache.end()) return it->second;
  const fmt_ooxml::Part* p = s_.package.part(*name);
  if (!p) {
    s_.warnings.warn("docx.image.partMissing", "image part {part} missing; dropped",
                     {{"part", name->as_str()}});
    return std::nullopt;
  }
  auto id = s_.doc.media.insert(p->content_type, p->data);
  // Marked and cached only once the part was found and inserted.
  s_.consumed.insert(*name);
  s_.media_cache.emplace(*name, id);
  return id;
}

// Overwrites size, name and description with those of the inline or anchor element. For a shape it
// therefore runs after read_wsp, while for a group it must run before read_group_members, which
// scales the members to this size.
void BodyReader::frame_props(const El& container, md::Drawing& d, bool is_anchor) {
  auto [cx, cy] = extent_of(container);
  d.width = cx;
  d.height = cy;
  const El* doc_pr = container.child("docPr");
  d.name = doc_pr ? nonempty(doc_pr->attr("name")) : std::nullopt;
  d.description = doc_pr ? nonempty(doc_pr->attr("descr")) : std::nullopt;
  if (is_anchor) d.anchor = read_anchor(container, s_.warnings);
  if (doc_pr) {
    d.decorative = decorative_of(*doc_pr);
    d.hidden = parse_bool_or(doc_pr->attr("hidden"), false);
    if (const El* h = doc_pr->child("hlinkClick")) d.hyperlink = drawing_link(*h);
  }
}

// Builds a shape or text box with size 0 and no position: the caller must set these, through
// frame_props for a drawing of its own or through `place` for a group member. It is empty only
// when the nesting bound was hit, in which case the shared failure is set.
std::optional<md::Drawing> BodyReader::read_wsp(const El& wsp) {
  const El* nv = wsp.child("cNvSpPr");
  bool is_box = nv && fmt_ooxml::xml::parse_bool(nv->attr("txBox").value_or("")) == true;
  md::Drawing d = md::Drawing::shape(next_id(), "rect", Emu(0), Emu(0));
  d.kind = is_box ? md::DrawingKind::TextBox : md::DrawingKind::Shape;
  const El* sp = wsp.child("spPr");
  if (const El* xfrm = child_path(sp, {"xfrm"})) {
    // Angles are stored in 60000ths of a degree, so 5400000 gives 90.
    d.rotation = static_cast<double>(i64_or0(xfrm->attr("rot"))) / 60000.0;
    d.flip_h = parse_bool_or(xfrm->attr("flipH"), false);
    d.flip_v = parse_bool_or(xfrm->attr("flipV"), false);
  }
  if (const El* pg = child_path(sp, {"prstGeom"})) {
    auto p = drawing::read_preset(*pg);
    d.geometry = std::move(p.name);
    d.adjust = std::move(p.adjust);
  } else if (const El* cg = child_path(sp, {"custGeom"})) {
    d.geometry = "rect";
    // The custom outline is kept as XML next to a plain rectangle, which is what gets drawn.
    d.custom_geometry = drawing::el_to_xml(*cg);
    s_.warnings.warn("docx.drawing.customGeometry", "custom shape geometry drawn as its bounding box");
  }
  const El* style = wsp.child("style");
  drawing::Fill fill = sp ? drawing::read_fill(*sp) : drawing::Fill{};
  // The style is asked only when the shape itself says nothing, so an explicit noFill is not
  // overridden. Index 0 in the style means no fill.
  if (fill.kind == drawing::Fill::Kind::Unspecified) {
    auto ref = drawing::style_ref(style, "fillRef");
    fill = (ref.idx != 0 && ref.color.kind == drawing::Fill::Kind::Solid) ? ref.color
                                                                          : drawing::Fill{drawing::Fill::Kind::None, {}};
  }
  d.fill.solid = fill.kind == drawing::Fill::Kind::Solid ? std::optional(fill.color) : std::nullopt;
  const El* ln = child_path(sp, {"ln"});
  drawing::Line line = ln ? drawing::read_line(*ln) : drawing::Line{};
  // Same rule for the outline: the shape's own solid or empty line wins, and the style is used
  // only when neither is given.
  if (line.fill.kind != drawing::Fill::Kind::Solid && line.fill.kind != drawing::Fill::Kind::None) {
    auto ref = drawing::style_ref(style, "lnRef");
    if (ref.idx != 0 && ref.color.kind == drawing::Fill::Kind::Solid) {
      // A width on the shape still applies when the colour comes from the style. Otherwise the
      // index picks it: 1 gives 6350 EMU, 3 gives 19050, and any other index above 0 gives 12700.
      std::int64_t wd = line.width ? *line.width : ref.idx == 1 ? 6350 : ref.idx == 3 ? 19050 : 12700;
      d.line = md::ShapeLine{ref.color.color, Emu(wd), line.dash};
    } else {
      d.line = md::ShapeLine{std::nullopt, Emu(9525), md::LineDash::Solid};
    }
  } else if (line.fill.kind == drawing::Fill::Kind::Solid) {
    d.line = md::ShapeLine{line.fill.color, Emu(line.width.value_or(9525)), line.dash};
  } else {
    // An explicit "no line" keeps its width and dash but has no colour.
    d.line = md::ShapeLine{std::nullopt, Emu(line.width.value_or(9525)), line.dash};
  }
  auto font = drawing::style_ref(style, "fontRef");
  d.style_color = font.color.kind == drawing::Fill::Kind::Solid ? std::optional(font.color.color) : std::nullopt;
  const El* txbx = wsp.child("txbx");
  if (txbx)
    if (auto id = xml::attr_u32(*txbx, "id")) d.text_link = md::TextLink{*id, 0};
  if (const El* lt = wsp.child("linkedTxbx")) {
    auto id = xml::attr_u32(*lt, "id");
    auto seq = xml::attr_u32(*lt, "seq");
    if (id && seq) d.text_link = md::TextLink{*id, *seq};
  }
  const El* content = txbx ? txbx->child("txbxContent") : nullptr;
  // A text box without content still gets a text with default settings, so it remains a text box.
  if (content || is_box) {
    md::DrawingText t;
    if (content) {
      // The box is read in the middle of an outer paragraph, possibly inside an open field. With
      // that state left in place, text() would drop the box's text or add it to the outer field's
      // result.
      Fields saved_fields = std::move(fields_);
      std::vector<Inline> saved_pending = std::move(pending_);
      // Needed even after the move, since moving leaves the counters in Fields at their old
      // values.
      fields_.clear();
      pending_.clear();
      if (!enter()) return std::nullopt;
      collect_blocks(*content, t.blocks);
      leave();
      fields_ = std::move(saved_fields);
      pending_ = std::move(saved_pending);
      bool removed = false;
      // Text boxes hold no drawings in the model, so those just read are taken out again;
      // `removed` collects over all blocks to give one warning.
      for (auto& b : t.blocks) strip_drawings(b, removed);
      if (removed)
        s_.warnings.warn("docx.drawing.insideTextBox", "drawing objects inside text boxes dropped");
    }
    if (const El* bp = wsp.child("bodyPr")) {
      // A missing or unreadable inset keeps the default of DrawingText.
      auto inset = [&](std::string_view k, Emu& out) {
        if (auto v = bp->attr(k))
          if (auto n = xml::parse_i64_plain(*v)) out = Emu(*n);
      };
      inset("lIns", t.inset_left);
      inset("tIns", t.inset_top);
      inset("rIns", t.inset_right);
      inset("bIns", t.inset_bottom);
      auto an = bp->attr("anchor");
      t.anchor = an == std::optional<std::string_view>("ctr") ? md::TextAnchor::Center
                 : an == std::optional<std::string_view>("b") ? md::TextAnchor::Bottom
                                                              : md::TextAnchor::Top;
      if (bp->attr("wrap") == std::optional<std::string_view>("none")) t.wrap = false;
      if (bp->child("spAutoFit")) t.auto_fit = true;
    }
    d.text = std::move(t);
  }
  return d;
}

// Maps members from the group's own coordinate space (chOff, chExt) to a target size. With chOff x
// 100, chExt cx 1000 and a target of 2000, the scale is 2: a member at x 150 and 300 wide lands at
// 100 and is 600 wide. Nothing is returned on failure, so callers must check failed().
void BodyReader::read_group_members(std::vector<md::Drawing>& members, const El& group,
                                    double target_cx, double target_cy) {
  const El* xfrm = child_path(&group, {"grpSpPr", "xfrm"});
  Box g = xfrm_box(xfrm);
  // A negative target means the caller has no size to scale to, and the group's own extent is
  // used, at least 1.
  if (target_cx < 0) {
    target_cx = g.cx < 1 ? 1 : g.cx;
    target_cy = g.cy < 1 ? 1 : g.cy;
  }
  // Without chOff and chExt the child space is the group's own box.
  double ox = g.x, oy = g.y, ecx = g.cx, ecy = g.cy;
  if (xfrm) {
    if (const El* co = xfrm->child("chOff")) ox = xml::num(*co, "x"), oy = xml::num(*co, "y");
    if (const El* ce = xfrm->child("chExt")) ecx = xml::num(*ce, "cx"), ecy = xml::num(*ce, "cy");
  }
  // An empty child space would divide by zero, so the scale is 1. This is the canvas case: it has
  // no transform, and its members keep their coordinates.
  double sx = ecx > 0 ? target_cx / ecx : 1, sy = ecy > 0 ? target_cy / ecy : 1;
  auto place = [&](md::Drawing& d, const Box& b) {
    d.x = Emu(saturate((b.x - ox) * sx));
    d.y = Emu(saturate((b.y - oy) * sy));
    std::int64_t cx = saturate(b.cx * sx), cy = saturate(b.cy * sy);
    // Sizes are at least 1, so a member scaled down to nothing, such as a flat line, still has an
    // extent.
    d.width = Emu(cx < 1 ? 1 : cx);
    d.height = Emu(cy < 1 ? 1 : cy);
  };
  for (const El& c : group.elements()) {
    if (failed()) return;
    const std::string& n = c.name;
    if (n == "grpSp" || n == "wgp") {
      Box b = xfrm_box(child_path(&c, {"grpSpPr", "xfrm"}));
      md::Drawing tmp;
      // The inner group is first placed in this space with a throwaway drawing. Its scaled size
      // then becomes the target for its own members, so scales multiply level by level.
      place(tmp, b);
      std::vector<md::Drawing> kids;
      if (!enter()) return;
      read_group_members(kids, c, static_cast<double>(tmp.width.value), static_cast<double>(tmp.height.value));
      leave();
      // A group with no readable members is left out.
      if (kids.empty()) continue;
      md::Drawing gd = md::Drawing::group(next_id(), tmp.width, tmp.height, std::move(kids));
      gd.x = tmp.x;
      gd.y = tmp.y;
      if (const El* nv = c.find("cNvPr")) gd.name = nonempty(nv->attr("name"));
      if (!s_.charge(1)) return;
      members.push_back(std::move(gd));
    } else if (n == "wsp") {
      auto d = read_wsp(c);
      // Empty means the nesting bound was hit, so there is no point in going on.
      if (!d) return;
      // read_wsp took rotation and flips from this same transform but left position and size to be
      // set here.
      place(*d, xfrm_box(child_path(&c, {"spPr", "xfrm"})));
      // Members have no docPr, so frame_props does not apply and the names come from cNvPr.
      if (const El* nv = c.child("cNvPr")) {
        d->name = nonempty(nv->attr("name"));
        d->description = nonempty(nv->attr("descr"));
      }
      if (!s_.charge(1)) return;
      members.push_back(std::move(*d));
    } else if (n == "pic") {
      const El* blip = c.find("blip");
      auto embed = blip ? blip->attr("embed") : std::nullopt;
      if (!embed) continue;
      auto media = media_of(*embed);
      // media_of has already warned.
      if (!media) continue;
      md::Drawing d = md::Drawing::picture_of(next_id(), *media, Emu(0), Emu(0));
      place(d, xfrm_box(child_path(&c, {"spPr", "xfrm"})));
      if (d.picture) d.picture->format = drawing::read_picture_format(c);
      if (const El* nv = child_path(&c, {"nvPicPr", "cNvPr"})) {
        d.name = nonempty(nv->attr("name"));
        d.description = nonempty(nv->attr("descr"));
      }
      if (!s_.charge(1)) return;
      members.push_back(std::move(d));
    } else if (n == "bg" || n == "whole" || n == "grpSpPr" || n == "cNvGrpSpPr" || n == "cNvPr" ||
               n == "bodyPr" || n == "extLst") {
    } else {
      s_.warnings.warn("docx.drawing.otherObjects", "drawing objects other than pictures dropped");
    }
  }
}

// Turns one drawing element into an inline item. The graphic data is tried as shape, group, canvas
// and finally picture, since the picture test looks for a blip at any depth and would also match a
// picture inside a group. An empty result means that nothing is to be added.
std::optional<Inline> BodyReader::read_drawing(const El& drawing) {
  const El* container = drawing.child("inline");
  bool floating = false;
  if (!container) {
    container = drawing.child("anchor");
    floating = container != nullptr;
  }
  if (!container) return std::nullopt;
  const El* gd = find_el(*container, "graphicData");
  auto other = [&] {
    s_.warnings.warn("docx.drawing.otherObjects", "drawing objects other than pictures dropped");
    return std::nullopt;
  };
  if (!gd) return other();
  if (const El* wsp = gd->child("wsp")) {
    auto d = read_wsp(*wsp);
    if (!d) return std::nullopt;
    // Runs after read_wsp, because the frame's extent and names are the ones that count for a
    // drawing standing in the text.
    frame_props(*container, *d, floating);
    if (!s_.charge(1)) return std::nullopt;
    return Inline(std::move(*d));
  }
  if (const El* wgp = gd->child("wgp")) {
    md::Drawing g = md::Drawing::group(next_id(), Emu(0), Emu(0), {});
    // Must come before the members are read: the frame's width and height are their target size.
    frame_props(*container, g, floating);
    if (!enter()) return std::nullopt;
    read_group_members(g.children, *wgp, static_cast<double>(g.width.value), static_cast<double>(g.height.value));
    leave();
    // Checked before the test for emptiness, so that a group cut short by an error is not reported
    // as one without members.
    if (failed()) return std::nullopt;
    if (g.children.empty()) {
      s_.warnings.warn("docx.drawing.groups", "grouped drawing objects dropped");
      return std::nullopt;
    }
    if (!s_.charge(1)) return std::nullopt;
    return Inline(std::move(g));
  }
  if (const El* wpc = gd->child("wpc")) {
    md::Drawing c = md::Drawing::canvas(next_id(), Emu(0), Emu(0), {});
    frame_props(*container, c, floating);
    if (const El* bg = wpc->child("bg")) {
      // A background that names no fill leaves the canvas default in place; only an explicit
      // noFill clears it.
      auto f = drawing::read_fill(*bg);
      if (f.kind == drawing::Fill::Kind::Solid) c.fill.solid = f.color;
      else if (f.kind == drawing::Fill::Kind::None) c.fill.solid.reset();
    }
    if (const El* ln = child_path(wpc, {"whole", "ln"})) {
      auto l = drawing::read_line(*ln);
      if (l.fill.kind != drawing::Fill::Kind::Unspecified)
        c.line = md::ShapeLine{l.fill.kind == drawing::Fill::Kind::Solid ? std::optional(l.fill.color)
                                                                         : std::nullopt,
                               Emu(l.width.value_or(9525)), l.dash};
    }
    if (!enter()) return std::nullopt;
    // The canvas passes no target size, so its members are not stretched to the frame. Unlike a
    // group, a canvas without members is kept.
    read_group_members(c.children, *wpc, -1, -1);
    leave();
    if (failed() || !s_.charge(1)) return std::nullopt;
    return Inline(std::move(c));
  }
  const El* blip = gd->find("blip");
  if (!blip) return other();
  auto embed = blip->attr("embed");
  if (!embed) {
    // A blip with only a `link` points to a picture outside the package, which gets a warning of
    // its own.
    if (blip->attr("link")) s_.warnings.warn("docx.image.external", "linked (external) images dropped");
    else other();
    return std::nullopt;
  }
  auto media = media_of(*embed);
  if (!media) return std::nullopt;
  // A picture on its own becomes an Image, not a Drawing, so the frame's properties are copied
  // here instead of through frame_props.
  mi::Image img;
  if (const El* pic = gd->child("pic")) img.format = drawing::read_picture_format(*pic);
  auto [cx, cy] = extent_of(*container);
  img.width = cx;
  img.height = cy;
  if (const El* doc_pr = container->child("docPr")) {
    img.description = nonempty(doc_pr->attr("descr"));
    img.name = nonempty(doc_pr->attr("name"));
    if (const El* h = doc_pr->child("hlinkClick")) img.hyperlink = drawing_link(*h);
    img.decorative = decorative_of(*doc_pr);
    img.hidden = parse_bool_or(doc_pr->attr("hidden"), false);
  }
  if (floating) img.anchor = read_anchor(*container, s_.warnings);
  img.media = *media;
  return Inline(std::move(img));
}

}  // namespace fmt_docx::read
