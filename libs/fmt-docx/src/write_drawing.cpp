// Pictures, shapes, text boxes, groups and canvases of one part, with the
// media parts they use and the drawing ids of the package.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/compact.h"
#include "fmt_docx/drawing.h"
#include "fmt_docx/drawing_write.h"
#include "fmt_docx/props_write.h"
#include "fmt_ooxml/chart.h"
#include "part_writer.h"

namespace fmt_docx::write {

namespace mdr = model_text::drawing;
using core_model::media::MediaId;
using fmt_ooxml::xml::XmlOut;
using model_text::link::Hyperlink;
using props::AttrList;

namespace {

constexpr std::string_view kImageRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr std::string_view kLinkRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";

// Unknown content types get "bin", so the media part always has an extension in its name.
std::string_view extension_of(std::string_view ct) {
  if (ct == "image/png") return "png";
  if (ct == "image/jpeg" || ct == "image/jpg") return "jpeg";
  if (ct == "image/gif") return "gif";
  if (ct == "image/bmp") return "bmp";
  if (ct == "image/tiff") return "tiff";
  if (ct == "image/webp") return "webp";
  if (ct == "image/emf" || ct == "image/x-emf") return "emf";
  if (ct == "image/wmf" || ct == "image/x-wmf") return "wmf";
  if (ct == "image/svg+xml") return "svg";
  return "bin";
}

std::string non_negative(std::int64_t v) { return std::to_string(v < 0 ? 0 : v); }

std::int32_t sat32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Brings a 128-bit result back to 64 bits by clamping to the nearest limit instead of wrapping.
std::int64_t sat64(base::int128 v) {
  constexpr auto lo = static_cast<base::int128>(std::numeric_limits<std::int64_t>::min());
  constexpr auto hi = static_cast<base::int128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v < lo ? lo : v > hi ? hi : v);
}

// a × b / 100000, truncating toward zero, without overflow.
std::int64_t per_100k(std::int64_t a, std::int64_t b) {
  return sat64(static_cast<base::int128>(a) * b / 100000);
}

// Spans are taken in 64 bits (margins may be negative), saturated to the
// 32 bits of twips, then converted.
std::int64_t span_emu(std::int64_t from, std::int64_t to) {
  return static_cast<std::int64_t>(sat32(to - from)) * 635;
}

// Width of the area that a horizontal percentage refers to. On a page 12240 wide with margins of
// 1440, the right margin runs from 10800 to 12240, which is 914400 EMU. Column and character have
// no frame of their own here and use the text area, 9360 twips or 5943600 EMU. Inside counts as
// left and outside as right.
std::int64_t h_frame(mi::HRelative r, const model_text::page::PageSetup& p) {
  const std::int64_t w = p.width.value, l = p.left.value, rt = p.right.value;
  switch (r) {
    case mi::HRelative::Page: return span_emu(0, w);
    case mi::HRelative::LeftMargin:
    case mi::HRelative::InsideMargin: return span_emu(0, l);
    case mi::HRelative::RightMargin:
    case mi::HRelative::OutsideMargin: return span_emu(w - rt, w);
    case mi::HRelative::Margin:
    case mi::HRelative::Column:
    case mi::HRelative::Character: break;
  }
  return span_emu(l, w - rt);
}

// The same for heights. Paragraph and line positions are not known at this point, so they use the
// area between the top and bottom margins.
std::int64_t v_frame(mi::VRelative r, const model_text::page::PageSetup& p) {
  const std::int64_t h = p.height.value, t = p.top.value, b = p.bottom.value;
  switch (r) {
    case mi::VRelative::Page: return span_emu(0, h);
    case mi::VRelative::TopMargin:
    case mi::VRelative::InsideMargin: return span_emu(0, t);
    case mi::VRelative::BottomMargin:
    case mi::VRelative::OutsideMargin: return span_emu(h - b, h);
    case mi::VRelative::Margin:
    case mi::VRelative::Paragraph:
    case mi::VRelative::Line: break;
  }
  return span_emu(t, h - b);
}

// These tables are indexed by the numeric value of the enums, so their order must follow the order
// of the enumerators. A change on one side needs the same change on the other.
constexpr std::string_view kHRel[] = {"margin",     "page",        "column",       "character",
                                      "leftMargin", "rightMargin", "insideMargin", "outsideMargin"};
constexpr std::string_view kVRel[] = {"margin",    "page",         "paragraph",    "line",
                                      "topMargin", "bottomMargin", "insideMargin", "outsideMargin"};
constexpr std::string_view kHAlign[] = {"left", "center", "right", "inside", "outside"};
constexpr std::string_view kVAlign[] = {"top", "center", "bottom", "inside", "outside"};
constexpr std::string_view kSides[] = {"bothSides", "left", "right", "largest"};

template <class A, std::size_t N>
void position(XmlOut& xml, std::string_view el, std::string_view pct_el, const mi::Placement<A>& p,
              const std::string_view (&aligns)[N], std::string_view rel, std::int64_t frame) {
  const auto& v = p.value();
  if (const auto* al = std::get_if<typename mi::Placement<A>::Align>(&v)) {
    xml.start(el, {{"relativeFrom", rel}});
    auto i = static_cast<std::size_t>(al->position);
    // An enum value outside the table falls back to its first name instead of reading past the
    // end.
    xml.text_el("wp:align", {}, aligns[i < N ? i : 0]);
    xml.end(el);
  } else if (const auto* off = std::get_if<typename mi::Placement<A>::Offset>(&v)) {
    xml.start(el, {{"relativeFrom", rel}});
    xml.text_el("wp:posOffset", {}, std::to_string(off->value.value));
    xml.end(el);
  } else if (const auto* pct = std::get_if<typename mi::Placement<A>::Percent>(&v)) {
    // The percentage element belongs to the wp14 extension. A reader that knows it takes the
    // Choice; others take the Fallback, where the percentage is worked out against the current
    // page size as a fixed offset.
    xml.start("mc:AlternateContent");
    xml.start("mc:Choice", {{"Requires", "wp14"}});
    xml.start(el, {{"relativeFrom", rel}});
    xml.text_el(pct_el, {}, std::to_string(pct->value));
    xml.end(el);
    xml.end("mc:Choice");
    xml.start("mc:Fallback");
    xml.start(el, {{"relativeFrom", rel}});
    xml.text_el("wp:posOffset", {}, std::to_string(per_100k(pct->value, frame)));
    xml.end(el);
    xml.end("mc:Fallback");
    xml.end("mc:AlternateContent");
  }
}

void extents(XmlOut& xml, std::string_view cx, std::string_view cy) {
  xml.empty("wp:extent", {{"cx", cx}, {"cy", cy}});
  xml.empty("wp:effectExtent", {{"l", "0"}, {"t", "0"}, {"r", "0"}, {"b", "0"}});
}

void inline_start(XmlOut& xml, std::string_view cx, std::string_view cy) {
  xml.start("wp:inline", {{"distT", "0"}, {"distB", "0"}, {"distL", "0"}, {"distR", "0"}});
  extents(xml, cx, cy);
}

// Opens wp:inline or wp:anchor and leaves it open. The caller closes it and must choose the name
// by the same test, whether an anchor is present.
void placement(XmlOut& xml, const std::optional<mi::Anchor>& anchor, std::uint32_t id, std::string_view cx,
               std::string_view cy, const model_text::page::PageSetup& page) {
  if (!anchor) {
    inline_start(xml, cx, cy);
    return;
  }
  // The default stacking value grows with the drawing id, so among drawings without a height of
  // their own a higher id lies on top. Adding in 64 bits keeps a large id from wrapping; id 1
  // gives 251658241.
  auto z = std::to_string(static_cast<std::uint64_t>(id) + 251658240u);
  write_anchor_start(xml, *anchor, z, cx, cy, page);
}

// The URI must match the root element placed in a:graphicData: wpc:wpc, wpg:wgp or wps:wsp. Kinds
// other than canvas and group are written as shapes.
std::string_view graphic_uri(mdr::DrawingKind k) {
  if (k == mdr::DrawingKind::Canvas) return "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas";
  if (k == mdr::DrawingKind::Group) return "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup";
  return "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
}

std::string name_or(const std::optional<std::string>& name, std::string_view fallback, std::uint32_t id) {
  return name ? *name : std::string(fallback) + std::to_string(id);
}

std::string shape_name(const mdr::Drawing& d, std::uint32_t id) {
  return name_or(d.name, d.kind == mdr::DrawingKind::TextBox ? "Text Box " : "Shape ", id);
}

// Degrees times 60000, rounded and reduced to one turn.
std::int64_t xfrm_rotation(double degrees) {
  std::int64_t r = props::round_sat(degrees * 60000.0);
  r %= 21600000;
  if (r < 0) r += 21600000;
  return r;
}

void solid_or_no_fill(XmlOut& xml, const std::optional<mdr::Color>& fill) {
  if (fill) {
    xml.start("a:solidFill");
    fmt_ooxml::chart::write_color(xml, *fill);
    xml.end("a:solidFill");
  } else {
    xml.empty("a:noFill");
  }
}

// The custom geometry as this part can carry it: kept text is written as it
// is when it is one "a:custGeom" whose elements all use the "a" prefix this
// part declares; other prefixes are renamed to it; text that is not one
// custGeom element gives nothing (the preset is written instead).
std::optional<std::string> custom_geometry_xml(const std::string& text) {
  auto root = fmt_ooxml::xml::parse(text, "custom geometry");
  if (!root || root->name != "custGeom") return std::nullopt;
  bool renamed = false;
  // Walks the tree with an explicit stack instead of recursion, so deep nesting does not use up
  // the call stack. The pointers stay valid because just the prefixes change, not the child lists.
  std::vector<fmt_ooxml::xml::El*> stack{&*root};
  while (!stack.empty()) {
    auto* e = stack.back();
    stack.pop_back();
    if (e->prefix != "a") {
      e->prefix = "a";
      renamed = true;
    }
    for (auto& c : e->children)
      if (auto* k = c.element()) stack.push_back(k);
  }
  // If no prefix had to change, the kept text is returned as it was, without passing through the
  // parser's form.
  if (!renamed) return text;
  auto out = drawing::el_to_xml(*root);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Opens wp:anchor and writes its children up to the wrapping, in the order the schema asks for.
// wp:docPr and the graphic must follow, and the caller closes the element. default_z applies only
// if the anchor has no relative height.
void write_anchor_start(XmlOut& xml, const mi::Anchor& a, std::string_view default_z, std::string_view cx,
                        std::string_view cy, const model_text::page::PageSetup& page) {
  AttrList at;
  at.add("distT", non_negative(a.dist_top.value))
      .add("distB", non_negative(a.dist_bottom.value))
      .add("distL", non_negative(a.dist_left.value))
      .add("distR", non_negative(a.dist_right.value))
      .add("simplePos", "0")
      .add("relativeHeight", a.relative_height != 0 ? std::to_string(a.relative_height) : std::string(default_z))
      .add("behindDoc", a.wrap == mi::WrapMode::BehindText ? "1" : "0")
      .add("locked", a.locked ? "1" : "0")
      .add("layoutInCell", a.layout_in_cell ? "1" : "0")
      .add("allowOverlap", a.allow_overlap ? "1" : "0");
  at.start(xml, "wp:anchor");
  // The schema requires this point even though the simplePos attribute is 0 and readers therefore
  // use positionH and positionV.
  xml.empty("wp:simplePos", {{"x", "0"}, {"y", "0"}});
  auto hr = static_cast<std::size_t>(a.h_relative), vr = static_cast<std::size_t>(a.v_relative);
  // The name and the frame size both come from the same relative value, so the fallback offset of
  // a percentage is measured against the frame that is named.
  position(xml, "wp:positionH", "wp14:pctPosHOffset", a.horizontal, kHAlign,
                                kHRel[hr < 8 ? hr : 0], h_frame(a.h_relative, page));
  position(xml, "wp:positionV", "wp14:pctPosVOffset", a.vertical, kVAlign,
                                kVRel[vr < 8 ? vr : 0], v_frame(a.v_relative, page));
  extents(xml, cx, cy);
  auto side = static_cast<std::size_t>(a.wrap_side);
  std::string_view wrap_text = kSides[side < 4 ? side : 0];
  switch (a.wrap) {
    case mi::WrapMode::Square: xml.empty("wp:wrapSquare", {{"wrapText", wrap_text}}); break;
    case mi::WrapMode::Tight:
    case mi::WrapMode::Through: {
      std::string_view el = a.wrap == mi::WrapMode::Tight ? "wp:wrapTight" : "wp:wrapThrough";
      xml.start(el, {{"wrapText", wrap_text}});
      // Tight and through wrapping need an outline. The model's own shape is not used: the polygon
      // is the full rectangle, in a coordinate space 21600 wide and high, closed by returning to
      // its start.
      xml.start("wp:wrapPolygon", {{"edited", "0"}});
      xml.empty("wp:start", {{"x", "0"}, {"y", "0"}});
      xml.empty("wp:lineTo", {{"x", "0"}, {"y", "21600"}});
      xml.empty("wp:lineTo", {{"x", "21600"}, {"y", "21600"}});
      xml.empty("wp:lineTo", {{"x", "21600"}, {"y", "0"}});
      xml.empty("wp:lineTo", {{"x", "0"}, {"y", "0"}});
      xml.end("wp:wrapPolygon");
      xml.end(el);
      break;
    }
    case mi::WrapMode::TopAndBottom: xml.empty("wp:wrapTopAndBottom"); break;
    // Behind and in front of the text look the same here, since neither moves the text. The
    // behindDoc attribute above tells them apart.
    case mi::WrapMode::BehindText:
    case mi::WrapMode::InFrontOfText: xml.empty("wp:wrapNone"); break;
  }
}

// link holds the relationship id and an optional tooltip. The relationship must already be in the
// part being written, as drawing_link() ensures for its callers.
void write_doc_pr(XmlOut& xml, const std::vector<std::pair<std::string, std::string>>& attrs,
                  const std::optional<std::pair<std::string, std::optional<std::string>>>& link, bool decorative) {
  AttrList a;
  for (const auto& [k, v] : attrs) a.add(k, v);
  // With neither a link nor the decorative mark there are no children, so the element is closed at
  // once.
  if (!link && !decorative) {
    a.empty_el(xml, "wp:docPr");
    return;
  }
  a.start(xml, "wp:docPr");
  if (link) {
    if (link->second) {
      // The link must come before the extension list, as the schema fixes this order. Both declare
      // the "a" prefix themselves and do not depend on an outer declaration.
      xml.empty("a:hlinkClick", {{"xmlns:a", kNsA}, {"r:id", link->first}, {"tooltip", *link->second}});
    } else {
      xml.empty("a:hlinkClick", {{"xmlns:a", kNsA}, {"r:id", link->first}});
    }
  }
  if (decorative) {
    xml.start("a:extLst", {{"xmlns:a", kNsA}});
    xml.start("a:ext", {{"uri", "{C183D7F6-B498-43B3-948B-1728B52AA6E4}"}});
    xml.empty("adec:decorative", {{"xmlns:adec", "http://schemas.microsoft.com/office/drawing/2017/decorative"},
                                  {"val", "1"}});
    xml.end("a:ext");
    xml.end("a:extLst");
  }
  xml.end("wp:docPr");
}

// Takes one nesting level. A caller that gets success must give it back on every path; after a
// failure nothing was taken, so nothing may be given back.
base::Result<void, Error> PartWriter::enter() {
  if (depth_ >= model_text::kMaxNesting)
    return base::Err(Error::invalid("document nests deeper than 64 levels"));
  ++depth_;
  return {};
}

// Gives the relationship id of an image in this part, creating what is needed. media_rels_ belongs
// to this writer and shared_ to the package, so an image used by two parts is stored once and gets
// a relationship in each.
base::Result<std::string, Error> PartWriter::media_rel(MediaId id) {
  if (auto it = media_rels_.find(id); it != media_rels_.end()) return it->second;
  std::string name;
  if (auto n = shared_.media_names.find(id); n != shared_.media_names.end()) {
    name = n->second;
  } else {
    const auto* m = doc_.media.get(id);
    // A medium that the document does not hold fails the write instead of leaving a relationship
    // without a target.
    if (!m) return base::Err(Error::invalid("image references missing media " + std::to_string(id)));
    // The number runs over all media parts whatever their type: a PNG followed by a JPEG become
    // media/image1.png and media/image2.jpeg. It is read before the push below, so the first part
    // gets 1.
    name = "media/image" + std::to_string(shared_.media_parts.size() + 1) + "." +
           std::string(extension_of(m->content_type));
    shared_.media_parts.push_back({name, m->content_type, m});
    shared_.media_names.emplace(id, name);
  }
  std::string rid = rels.add_with_mode(std::string(kImageRel), name, false).id;
  media_rels_.emplace(id, rid);
  return rid;
}

// DrawingML names a link target by relationship id, so a bookmark also needs a relationship, with
// "#" and its name as target. Text links in open_link() use w:anchor for that instead.
std::pair<std::string, std::optional<std::string>> PartWriter::drawing_link(const Hyperlink& h) {
  std::string target = h.target.bookmark() ? "#" + h.target.bookmark()->name : h.target.href();
  std::string rid = rels.add_with_mode(std::string(kLinkRel), target, true).id;
  return {rid, h.tooltip};
}

// The image is stretched over the whole frame. Effects go inside a:blip and cropping follows it as
// a:srcRect, so these calls cannot be swapped.
void PartWriter::pic_blip_fill(std::string_view rel_id, const mdr::PictureFormat& f) {
  xml.start("pic:blipFill");
  if (f.recolor == mdr::PictureRecolor::None && f.brightness == 0 && f.contrast == 0) {
    xml.empty("a:blip", {{"r:embed", rel_id}});
  } else {
    xml.start("a:blip", {{"r:embed", rel_id}});
    drawing::write_blip_effects(xml, f);
    xml.end("a:blip");
  }
  drawing::write_src_rect(xml, f);
  xml.start("a:stretch");
  xml.empty("a:fillRect");
  xml.end("a:stretch");
  xml.end("pic:blipFill");
}

// Completes the shape properties after the caller has written a:xfrm. Geometry, outline and
// effects follow in schema order; a picture without a geometry is a plain rectangle.
void PartWriter::pic_sp_pr_rest(const mdr::PictureFormat& f) {
  drawing::write_preset(xml, f.geometry ? std::string_view(*f.geometry) : std::string_view("rect"), {});
  if (f.outline) drawing::write_line(xml, *f.outline);
  drawing::write_picture_effects(xml, f);
}

base::Result<void, Error> PartWriter::picture(const mi::Image& img) {
  // The image is looked up before any element is opened, so a missing one fails without a
  // half-written run and without using up a drawing id.
  BASE_TRY(rid, media_rel(img.media));
  const std::uint32_t i = take_drawing_id();
  // Extents may not be negative in DrawingML, so negative sizes are written as 0.
  const auto cx = non_negative(img.width.value), cy = non_negative(img.height.value);
  // The name attribute is required, so a picture without a name gets an empty one.
  const std::string name = img.name.value_or("");
  xml.start("w:r");
  xml.start("w:drawing");
  placement(xml, img.anchor, i, cx, cy, doc_.page);
  std::vector<std::pair<std::string, std::string>> attrs = {{"id", std::to_string(i)}, {"name", name}};
  if (img.description) attrs.emplace_back("descr", *img.description);
  if (img.hidden) attrs.emplace_back("hidden", "1");
  std::optional<std::pair<std::string, std::optional<std::string>>> link;
  if (img.hyperlink) link = drawing_link(*img.hyperlink);
  write_doc_pr(xml, attrs, link, img.decorative);
  xml.start("wp:cNvGraphicFramePr");
  xml.empty("a:graphicFrameLocks", {{"noChangeAspect", "1"}});
  xml.end("wp:cNvGraphicFramePr");
  xml.start("a:graphic");
  xml.start("a:graphicData", {{"uri", "http://schemas.openxmlformats.org/drawingml/2006/picture"}});
  xml.start("pic:pic");
  xml.start("pic:nvPicPr");
  xml.empty("pic:cNvPr", {{"id", "0"}, {"name", name}});
  xml.empty("pic:cNvPicPr");
  xml.end("pic:nvPicPr");
  pic_blip_fill(rid, img.format);
  xml.start("pic:spPr");
  xml.start("a:xfrm");
  xml.empty("a:off", {{"x", "0"}, {"y", "0"}});
  xml.empty("a:ext", {{"cx", cx}, {"cy", cy}});
  xml.end("a:xfrm");
  pic_sp_pr_rest(img.format);
  xml.end("pic:spPr");
  xml.end("pic:pic");
  xml.end("a:graphicData");
  xml.end("a:graphic");
  // Must match what placement() opened, so it tests the anchor in the same way.
  xml.end(img.anchor ? "wp:anchor" : "wp:inline");
  xml.end("w:drawing");
  xml.end("w:r");
  return {};
}

// Outside a group the position is set by the inline or anchor element, so the offset stays 0. In a
// group it is the place within the parent. Zero rotation and unset flips leave their attributes
// out.
void PartWriter::xfrm(const mdr::Drawing& d, bool in_group) {
  AttrList a;
  if (auto r = xfrm_rotation(d.rotation); r != 0) a.add("rot", std::to_string(r));
  if (d.flip_h) a.add("flipH", "1");
  if (d.flip_v) a.add("flipV", "1");
  a.start(xml, "a:xfrm");
  auto x = in_group ? std::to_string(d.x.value) : std::string("0");
  auto y = in_group ? std::to_string(d.y.value) : std::string("0");
  xml.empty("a:off", {{"x", x}, {"y", y}});
  auto cx = non_negative(d.width.value), cy = non_negative(d.height.value);
  xml.empty("a:ext", {{"cx", cx}, {"cy", cy}});
  xml.end("a:xfrm");
}

// The child extent equals the outer extent and the child offset is 0, so members keep their
// coordinates unscaled: a member at 500000 in a group 2000000 wide stays a quarter of the way
// across. nested decides whether the group has an offset of its own.
void PartWriter::group_sp_pr(const mdr::Drawing& d, bool nested) {
  xml.start("wpg:grpSpPr");
  xml.start("a:xfrm");
  auto x = nested ? std::to_string(d.x.value) : std::string("0");
  auto y = nested ? std::to_string(d.y.value) : std::string("0");
  xml.empty("a:off", {{"x", x}, {"y", y}});
  auto cx = non_negative(d.width.value), cy = non_negative(d.height.value);
  xml.empty("a:ext", {{"cx", cx}, {"cy", cy}});
  xml.empty("a:chOff", {{"x", "0"}, {"y", "0"}});
  xml.empty("a:chExt", {{"cx", cx}, {"cy", cy}});
  xml.end("a:xfrm");
  xml.end("wpg:grpSpPr");
}

// Calls itself through member() for groups within groups; the level check in member() bounds this
// recursion.
base::Result<void, Error> PartWriter::group_members(const std::vector<mdr::Drawing>& members) {
  for (const auto& m : members) BASE_TRY_VOID(member(m));
  return {};
}

base::Result<void, Error> PartWriter::member(const mdr::Drawing& m) {
  BASE_TRY_VOID(enter());
  // The guard gives the level back on every return below, including those hidden in the BASE_TRY
  // macros. It is created after enter() has succeeded, so a refused level is not given back.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  // The id is taken before the kind is looked at, so a picture member without picture data writes
  // nothing but still uses up a number.
  const std::uint32_t j = take_drawing_id();
  if (m.kind == mdr::DrawingKind::Group) {
    xml.start("wpg:grpSp");
    auto id = std::to_string(j);
    auto name = name_or(m.name, "Group ", j);
    xml.empty("wpg:cNvPr", {{"id", id}, {"name", name}});
    xml.empty("wpg:cNvGrpSpPr");
    group_sp_pr(m, true);
    BASE_TRY_VOID(group_members(m.children));
    xml.end("wpg:grpSp");
  } else if (m.kind == mdr::DrawingKind::Picture) {
    if (!m.picture) return {};
    // As in picture(), the lookup comes before the first element, so a failure adds nothing for
    // this member.
    BASE_TRY(rid, media_rel(m.picture->media));
    xml.start("pic:pic");
    xml.start("pic:nvPicPr");
    AttrList a;
    a.add("id", std::to_string(j)).add("name", name_or(m.name, "Picture ", j));
    if (m.description) a.add("descr", *m.description);
    a.empty_el(xml, "pic:cNvPr");
    xml.empty("pic:cNvPicPr");
    xml.end("pic:nvPicPr");
    pic_blip_fill(rid, m.picture->format);
    xml.start("pic:spPr");
    xfrm(m, true);
    pic_sp_pr_rest(m.picture->format);
    xml.end("pic:spPr");
    xml.end("pic:pic");
  } else {
    BASE_TRY_VOID(wsp(m, true, j));
  }
  return {};
}

base::Result<void, Error> PartWriter::text_blocks(const std::vector<mb::Block>& list) {
  BASE_TRY_VOID(enter());
  // drawing() reads this counter to tell whether it is inside a text box. Both counters are
  // restored before the result is returned, on failure as well.
  ++text_depth_;
  auto r = blocks(list);
  --text_depth_;
  --depth_;
  return r;
}

// Writes one shape or text box. Group members need an id and a name of their own; at the top level
// wp:docPr already carries them, so id is not used there.
base::Result<void, Error> PartWriter::wsp(const mdr::Drawing& d, bool in_group, std::uint32_t id) {
  xml.start("wps:wsp");
  if (in_group) {
    AttrList a;
    a.add("id", std::to_string(id)).add("name", shape_name(d, id));
    if (d.description) a.add("descr", *d.description);
    a.empty_el(xml, "wps:cNvPr");
  }
  if (d.kind == mdr::DrawingKind::TextBox) {
    xml.empty("wps:cNvSpPr", {{"txBox", "1"}});
  } else {
    xml.empty("wps:cNvSpPr");
  }
  xml.start("wps:spPr");
  xfrm(d, in_group);
  std::optional<std::string> custom;
  if (d.custom_geometry) custom = custom_geometry_xml(*d.custom_geometry);
  if (custom) {
    // The text is already XML and must go in unescaped. custom_geometry_xml() has made sure it is
    // one custGeom element with the "a" prefix; otherwise the preset is written.
    xml.raw(*custom);
  } else {
    drawing::write_preset(xml, d.geometry, d.adjust);
  }
  solid_or_no_fill(xml, d.fill.solid);
  drawing::write_line(xml, d.line);
  xml.end("wps:spPr");
  if (d.style_color) drawing::write_style(xml, *d.style_color);
  if (d.text) {
    // In a chain of linked boxes, the box with seq 0 holds the text and later ones just refer to
    // it by id and position. For them the blocks in d.text are not written here.
    if (d.text_link && d.text_link->seq != 0) {
      auto cid = std::to_string(d.text_link->id), seq = std::to_string(d.text_link->seq);
      xml.empty("wps:linkedTxbx", {{"id", cid}, {"seq", seq}});
    } else {
      if (d.text_link) {
        auto cid = std::to_string(d.text_link->id);
        xml.start("wps:txbx", {{"id", cid}});
      } else {
        xml.start("wps:txbx");
      }
      xml.start("w:txbxContent");
      BASE_TRY_VOID(text_blocks(d.text->blocks));
      xml.end("w:txbxContent");
      xml.end("wps:txbx");
    }
  }
  // The body properties are written even for a shape without text, which then gets fixed insets
  // and top alignment.
  AttrList body;
  body.add("rot", "0").add("vert", "horz");
  if (d.text) {
    const auto& t = *d.text;
    body.add("wrap", t.wrap ? "square" : "none")
        .add("lIns", std::to_string(t.inset_left.value))
        .add("tIns", std::to_string(t.inset_top.value))
        .add("rIns", std::to_string(t.inset_right.value))
        .add("bIns", std::to_string(t.inset_bottom.value))
        .add("anchor", t.anchor == mdr::TextAnchor::Center   ? "ctr"
                       : t.anchor == mdr::TextAnchor::Bottom ? "b"
                                                             : "t");
  } else {
    body.add("wrap", "square").add("lIns", "91440").add("tIns", "45720").add("rIns", "91440").add("bIns", "45720")
        .add("anchor", "t");
  }
  body.add("anchorCtr", "0");
  body.start(xml, "wps:bodyPr");
  xml.empty(d.text && d.text->auto_fit ? "a:spAutoFit" : "a:noAutofit");
  xml.end("wps:bodyPr");
  xml.end("wps:wsp");
  return {};
}

// Writes the VML form for readers that do not know the wps namespace. It is an approximation:
// geometries other than ellipses, connectors and rounded rectangles become a plain rectangle, and
// custom geometry is not looked at.
base::Result<void, Error> PartWriter::vml_copy(const mdr::Drawing& d, std::uint32_t id) {
  std::string_view el = (d.geometry == "ellipse" || d.geometry == "flowChartConnector") ? "v:oval"
                        : d.geometry == "roundRect"                                      ? "v:roundrect"
                                                                                         : "v:rect";
  AttrList a;
  // The sum is taken in 64 bits, so a large id cannot wrap; drawing 1 becomes _x0000_s1026.
  a.add("id", "_x0000_s" + std::to_string(static_cast<std::uint64_t>(id) + 1025));
  std::string style = d.anchor ? "position:absolute;" : "";
  style += "width:" + drawing::emu_pt(d.width.value) + ";height:" + drawing::emu_pt(d.height.value);
  // Saturating like the rotation of "a:xfrm", but not reduced to a turn.
  if (auto r = props::round_sat(d.rotation); r != 0) style += ";rotation:" + std::to_string(r);
  a.add("style", style);
  if (d.fill.solid) {
    a.add("fillcolor", drawing::vml_color(*d.fill.solid, theme_));
  } else {
    a.add("filled", "f");
  }
  if (d.line.color) {
    a.add("strokecolor", drawing::vml_color(*d.line.color, theme_));
    a.add("strokeweight", drawing::emu_pt(d.line.width.value));
  } else {
    a.add("stroked", "f");
  }
  if (el == "v:roundrect") {
    auto adj = d.adjust.find("adj");
    // Converts the corner size from parts of 100000 to parts of 65536: 50000 gives 32768. The
    // default 10922 is what an adjustment of 16667 would give.
    std::int64_t arc = adj == d.adjust.end() ? 10922 : per_100k(adj->second, 65536);
    a.add("arcsize", std::to_string(arc) + "f");
  }
  xml.start("w:pict");
  if (d.text) {
    a.start(xml, el);
    xml.start("v:textbox");
    xml.start("w:txbxContent");
    // This is the second time the same blocks are written, after wsp() for the Choice. Drawings
    // inside take new ids on this pass, while images reuse the relationships they already have.
    BASE_TRY_VOID(text_blocks(d.text->blocks));
    xml.end("w:txbxContent");
    xml.end("v:textbox");
    xml.end(el);
  } else {
    a.empty_el(xml, el);
  }
  xml.end("w:pict");
  return {};
}

// Writes a drawing as a Choice in the newer namespaces with a Fallback for other readers. The id
// is taken first, so the drawing has its number before any of its members or the drawings in its
// text take theirs.
base::Result<void, Error> PartWriter::drawing(const mdr::Drawing& d) {
  const std::uint32_t i = take_drawing_id();
  const auto kind = d.kind;
  const bool group = kind == mdr::DrawingKind::Group, canvas = kind == mdr::DrawingKind::Canvas;
  const std::string name = group    ? name_or(d.name, "Group ", i)
                           : canvas ? name_or(d.name, "Canvas ", i)
                                    : shape_name(d, i);
  const auto cx = non_negative(d.width.value), cy = non_negative(d.height.value);
  xml.start("w:r");
  xml.start("mc:AlternateContent");
  // Requires names the namespace prefix a reader must understand to use the Choice, so it has to
  // agree with the element written below.
  xml.start("mc:Choice", {{"Requires", group ? "wpg" : canvas ? "wpc" : "wps"}});
  xml.start("w:drawing");
  placement(xml, d.anchor, i, cx, cy, doc_.page);
  std::vector<std::pair<std::string, std::string>> attrs = {{"id", std::to_string(i)}, {"name", name}};
  if (d.description) attrs.emplace_back("descr", *d.description);
  if (d.hidden) attrs.emplace_back("hidden", "1");
  std::optional<std::pair<std::string, std::optional<std::string>>> link;
  if (d.hyperlink) link = drawing_link(*d.hyperlink);
  write_doc_pr(xml, attrs, link, d.decorative);
  xml.empty("wp:cNvGraphicFramePr");
  xml.start("a:graphic");
  xml.start("a:graphicData", {{"uri", graphic_uri(kind)}});
  if (canvas) {
    xml.start("wpc:wpc");
    xml.start("wpc:bg");
    solid_or_no_fill(xml, d.fill.solid);
    xml.end("wpc:bg");
    xml.start("wpc:whole");
    drawing::write_line(xml, d.line);
    xml.end("wpc:whole");
    // The canvas itself takes a level here, held by the guard until the end of this branch. A
    // group at the top level takes none; its members do so in member().
    BASE_TRY_VOID(enter());
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    for (const auto& m : d.children) {
      // A group placed directly on a canvas is written as wpg:wgp, while member() would write
      // wpg:grpSp, the form for a group within a group. The other kinds are the same in both
      // places.
      if (m.kind != mdr::DrawingKind::Group) {
        BASE_TRY_VOID(member(m));
        continue;
      }
      const std::uint32_t j = take_drawing_id();
      xml.start("wpg:wgp");
      auto id = std::to_string(j);
      auto gname = name_or(m.name, "Group ", j);
      xml.empty("wpg:cNvPr", {{"id", id}, {"name", gname}});
      xml.empty("wpg:cNvGrpSpPr");
      group_sp_pr(m, true);
      BASE_TRY_VOID(group_members(m.children));
      xml.empty("wpg:bodyPr");
      xml.end("wpg:wgp");
    }
    xml.end("wpc:wpc");
  } else if (group) {
    xml.start("wpg:wgp");
    xml.empty("wpg:cNvGrpSpPr");
    // No wpg:cNvPr is written for this group, as wp:docPr already holds its id and name, and its
    // offset is 0 because the anchor or inline element places it.
    group_sp_pr(d, false);
    BASE_TRY_VOID(group_members(d.children));
    xml.empty("wpg:bodyPr");
    xml.end("wpg:wgp");
  } else {
    BASE_TRY_VOID(wsp(d, false, i));
  }
  xml.end("a:graphicData");
  xml.end("a:graphic");
  xml.end(d.anchor ? "wp:anchor" : "wp:inline");
  xml.end("w:drawing");
  xml.end("mc:Choice");
  // Text in a box is written twice, once for each form. If nested boxes did the same, the text of
  // the innermost of three would appear eight times; with an empty Fallback inside text boxes it
  // appears twice at any depth. Groups and canvases have no VML form here, so theirs is empty too.
  if (group || canvas || (text_depth_ > 0 && d.text)) {
    xml.empty("mc:Fallback");
  } else {
    xml.start("mc:Fallback");
    BASE_TRY_VOID(vml_copy(d, i));
    xml.end("mc:Fallback");
  }
  xml.end("mc:AlternateContent");
  xml.end("w:r");
  return {};
}

}  // namespace fmt_docx::write
