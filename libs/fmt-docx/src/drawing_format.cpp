// DrawingML picture format, fills, lines and geometry.
#include <vector>

#include "base/utf8.h"
#include "fmt_docx/drawing.h"
#include "fmt_docx/xml.h"
#include "fmt_ooxml/chart.h"

namespace fmt_docx::drawing {

using core_model::units::Emu;
using model_text::drawing::Bevel;
using model_text::drawing::PictureRecolor;
using model_text::drawing::ShapeLine;

namespace {

// Missing and unreadable attributes both give 0, which suits crops and brightness, where 0 means
// no change.
std::int32_t i32_attr(const El& el, std::string_view key) {
  auto a = el.attr(key);
  return a ? xml::parse_i32_plain(*a).value_or(0) : 0;
}

// Keeps "missing or unreadable" apart from 0 so that callers can apply a default of their own.
std::optional<std::int64_t> i64_attr(const El& el, std::string_view key) {
  auto a = el.attr(key);
  return a ? xml::parse_i64_plain(*a) : std::nullopt;
}

std::int32_t clamp100k(std::int32_t v) { return v < -100000 ? -100000 : v > 100000 ? 100000 : v; }

// Returns a pointer into the caller's tree, or null. `el` itself is not tested.
const El* find_srgb(const El& el) {
  // Depth first over an explicit stack: gradient stops nest shallowly, but
  // the tree comes from outside.
  std::vector<const El*> stack{&el};
  while (!stack.empty()) {
    const El* e = stack.back();
    stack.pop_back();
    std::vector<const El*> kids;
    for (const El& c : e->elements()) {
      // Children are tested as they are listed, so a direct srgbClr child is found before one
      // nested deeper in an earlier sibling.
      if (c.name == "srgbClr") return &c;
      kids.push_back(&c);
    }
    // Pushed in reverse so that the first child is popped, and searched, first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

}  // namespace

// The first fill element decides. A default Fill comes back only when there is none, which lets
// read_wsp tell "nothing said" from an explicit noFill and turn to the shape's style. A solid fill
// whose colour cannot be read counts as None, so it does not fall back to the style.
Fill read_fill(const El& el) {
  for (const El& c : el.elements()) {
    if (c.name == "noFill") return {Fill::Kind::None, {}};
    if (c.name == "solidFill") {
      if (auto col = fmt_ooxml::chart::read_color(c)) return {Fill::Kind::Solid, *col};
      return {Fill::Kind::None, {}};
    }
    // Gradients and patterns are reduced to one solid colour, the first RGB colour found inside
    // them.
    if (c.name == "gradFill" || c.name == "pattFill") {
      if (const El* s = find_srgb(c)) {
        // read_color is given an element that contains the colour, as with solidFill, so the
        // colour found is copied into a temporary parent.
        El holder;
        holder.children.emplace_back(*s);
        if (auto col = fmt_ooxml::chart::read_color(holder)) return {Fill::Kind::Solid, *col};
      }
      return {Fill::Kind::None, {}};
    }
  }
  return {};
}

Line read_line(const El& ln) {
  Line l;
  // A value with blanks around it, such as " 9525", counts as no width; callers then use their own
  // default.
  if (auto w = ln.attr("w"); w && xml::trim(*w).size() == w->size()) l.width = xml::parse_i64_plain(*w);
  if (const El* d = ln.child("prstDash")) l.dash = model_text::drawing::from_prst(d->val().value_or(""));
  l.fill = read_fill(ln);
  return l;
}

// An idx of 0 stands for no reference, also when the number cannot be read. Font references use
// the words major and minor, which become 1 so that they count as set.
StyleRef style_ref(const El* style, std::string_view name) {
  StyleRef r;
  if (!style) return r;
  const El* ref = style->child(name);
  if (!ref) return r;
  if (auto idx = ref->attr("idx")) {
    if (*idx == "major" || *idx == "minor") r.idx = 1;
    else r.idx = xml::parse_u32_plain(*idx).value_or(0);
  }
  if (auto col = fmt_ooxml::chart::read_color(*ref)) r.color = {Fill::Kind::Solid, *col};
  return r;
}

// Without a `prst` the shape is a rectangle. Only constant guides are kept: "val 50000" stores
// 50000 under its name, while a computed formula is skipped. If a name occurs twice, the later
// value stays.
Preset read_preset(const El& prst_geom) {
  Preset p;
  p.name = std::string(prst_geom.attr("prst").value_or("rect"));
  if (const El* av = prst_geom.child("avLst")) {
    for (const El& gd : av->elements()) {
      if (gd.name != "gd") continue;
      auto name = gd.attr("name");
      auto fmla = gd.attr("fmla");
      // The length test comes before the prefix test and also rejects a bare "val " with no number
      // after it.
      if (!name || !fmla || fmla->size() <= 4 || fmla->substr(0, 4) != "val ") continue;
      if (auto v = xml::parse_i64_plain(fmla->substr(4))) p.adjust[std::string(*name)] = *v;
    }
  }
  return p;
}

// Combines two places of the picture element: crop and colour changes from blipFill, and shape,
// outline and effects from spPr. Whatever is absent keeps the default of PictureFormat, and when
// several recolour elements occur the last one wins.
PictureFormat read_picture_format(const El& pic) {
  PictureFormat f;
  if (const El* bf = pic.child("blipFill")) {
    if (const El* sr = bf->child("srcRect")) {
      f.crop_left = i32_attr(*sr, "l");
      f.crop_top = i32_attr(*sr, "t");
      f.crop_right = i32_attr(*sr, "r");
      f.crop_bottom = i32_attr(*sr, "b");
    }
    if (const El* blip = bf->child("blip")) {
      for (const El& c : blip->elements()) {
        if (c.name == "lum") {
          std::int32_t b = i32_attr(c, "bright"), ct = i32_attr(c, "contrast");
          // This exact pair is read as the washout recolour, and brightness and contrast then keep
          // their defaults. Any other pair is stored as numbers within -100000 to 100000, so a
          // brightness of 120000 becomes 100000.
          if (b == 70000 && ct == -70000) {
            f.recolor = PictureRecolor::Washout;
          } else {
            f.brightness = clamp100k(b);
            f.contrast = clamp100k(ct);
          }
        } else if (c.name == "grayscl") {
          f.recolor = PictureRecolor::Grayscale;
        } else if (c.name == "duotone") {
          // Any duotone is read as sepia; its two colours are not looked at.
          f.recolor = PictureRecolor::Sepia;
        } else if (c.name == "biLevel") {
          f.recolor = PictureRecolor::BlackWhite;
        }
      }
    }
  }
  if (const El* sp = pic.child("spPr")) {
    for (const El& c : sp->elements()) {
      if (c.name == "prstGeom") {
        std::string_view prst = c.attr("prst").value_or("rect");
        // A rectangle is the plain picture shape and is stored as no geometry at all.
        if (prst == "rect") f.geometry.reset();
        else f.geometry = std::string(prst);
      } else if (c.name == "ln") {
        Line l = read_line(c);
        // Only a solid line gives an outline, 9525 EMU wide when no width was read.
        if (l.fill.kind == Fill::Kind::Solid)
          f.outline = ShapeLine{l.fill.color, Emu(l.width.value_or(9525)), l.dash};
      } else if (c.name == "effectLst") {
        // Only an outer shadow counts; an effect list without one sets the flag to false.
        f.shadow = c.child("outerShdw") != nullptr;
        if (const El* se = c.child("softEdge"))
          if (auto r = i64_attr(*se, "rad"); r && *r > 0) f.soft_edge = Emu(*r);
      } else if (c.name == "sp3d") {
        // Only the top bevel is read, with a circle of 76200 by 76200 EMU for whatever it leaves
        // out.
        if (const El* bt = c.child("bevelT"))
          f.bevel = Bevel{std::string(bt->attr("prst").value_or("circle")),
                          Emu(i64_attr(*bt, "w").value_or(76200)),
                          Emu(i64_attr(*bt, "h").value_or(76200))};
      }
    }
  }
  return f;
}

// Returns the element as XML text without a declaration. `open` writes a tag and tells whether a
// matching end is still owed; each such element waits on the stack with the index of its next
// child.
std::string el_to_xml(const El& root) {
  // Written with an explicit stack; the tree comes from outside.
  using fmt_ooxml::xml::XmlOut;
  XmlOut out;
  struct Frame {
    const El* el;
    std::size_t next;
  };
  auto open = [&](const El& e) {
    std::vector<fmt_ooxml::xml::Attr> attrs;
    for (const auto& [k, v] : e.attrs) {
      // Namespace declarations are left out, recognised by how the value begins and not by the
      // attribute's name.
      if (v.rfind("http://", 0) == 0 || v.rfind("urn:", 0) == 0) continue;
      attrs.emplace_back(k, v);
    }
    std::string q = e.qname();
    if (e.children.empty()) {
      // A childless element is complete after this one tag, so no frame is pushed for it. For a
      // childless root the loop below does not run at all.
      out.empty(q, std::span<const fmt_ooxml::xml::Attr>(attrs));
      return false;
    }
    out.start(q, std::span<const fmt_ooxml::xml::Attr>(attrs));
    return true;
  };
  std::vector<Frame> stack;
  if (open(root)) stack.push_back({&root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.el->children.size()) {
      out.end(f.el->qname());
      stack.pop_back();
      continue;
    }
    // The index must move on before a child is pushed: push_back may relocate the frames, after
    // which `f` must not be used. `node` refers to the tree and stays valid.
    const auto& node = f.el->children[f.next++];
    if (const std::string* t = node.text()) {
      out.text(*t);
    } else if (const El* e = node.element()) {
      if (open(*e)) stack.push_back({e, 0});
    }
  }
  std::string_view s = out.buffer();
  s.remove_prefix(XmlOut::kDeclaration.size());
  // Text that is not valid UTF-8 gives an empty string. Otherwise a copy is returned, since `s`
  // points into the local writer.
  if (!base::is_valid_utf8(s)) return {};
  return std::string(s);
}

}  // namespace fmt_docx::drawing
