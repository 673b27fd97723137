// DrawingML outline, style references, geometry, crop and picture effects.
#include <cstdio>

#include "fmt_docx/drawing_write.h"
#include "fmt_ooxml/chart.h"

namespace fmt_docx::drawing {

using model_text::drawing::LineDash;
using model_text::drawing::PictureRecolor;

namespace {

// Dot becomes "sysDot" rather than "dot", so the names do not follow the enumerators one for one.
// The return after the switch covers a value outside the enum, which is written as a solid line.
std::string_view dash_name(LineDash d) {
  switch (d) {
    case LineDash::Solid: return "solid";
    case LineDash::Dot: return "sysDot";
    case LineDash::SysDash: return "sysDash";
    case LineDash::Dash: return "dash";
    case LineDash::DashDot: return "dashDot";
    case LineDash::LongDash: return "lgDash";
    case LineDash::LongDashDot: return "lgDashDot";
  }
  return "solid";
}

// Used for widths, heights and radii, where a negative length has no meaning: -5 is written as
// "0", not passed through.
std::string non_negative(std::int64_t v) { return std::to_string(v < 0 ? 0 : v); }

// Index 0 in a style reference selects nothing from the theme, so the black here only fills the
// colour child and does not paint.
void black_srgb_zero(XmlOut& out, std::string_view el) {
  out.start(el, {{"idx", "0"}});
  out.empty("a:scrgbClr", {{"r", "0"}, {"g", "0"}, {"b", "0"}});
  out.end(el);
}

void lum(XmlOut& out, std::int32_t bright, std::int32_t contrast) {
  auto b = std::to_string(bright), c = std::to_string(contrast);
  out.empty("a:lum", {{"bright", b}, {"contrast", c}});
}

}  // namespace

// A line without a colour is written as an explicit a:noFill, and its dash is then dropped because
// nothing is drawn. Solid is the default dash and is left out. The fill has to precede a:prstDash
// in the DrawingML sequence.
void write_line(XmlOut& out, const ShapeLine& line) {
  auto w = non_negative(line.width.value);
  out.start("a:ln", {{"w", w}});
  if (!line.color) {
    out.empty("a:noFill");
  } else {
    out.start("a:solidFill");
    fmt_ooxml::chart::write_color(out, *line.color);
    out.end("a:solidFill");
    if (line.dash != LineDash::Solid) out.empty("a:prstDash", {{"val", dash_name(line.dash)}});
  }
  out.end("a:ln");
}

// The line, fill and effect references are all neutral, which leaves those to the shape's own
// properties. Only the font reference carries model data, the text colour.
void write_style(XmlOut& out, const Color& font_color) {
  out.start("wps:style");
  black_srgb_zero(out, "a:lnRef");
  black_srgb_zero(out, "a:fillRef");
  black_srgb_zero(out, "a:effectRef");
  out.start("a:fontRef", {{"idx", "minor"}});
  fmt_ooxml::chart::write_color(out, font_color);
  out.end("a:fontRef");
  out.end("wps:style");
}

// An empty a:avLst keeps the preset's built-in adjustments. Otherwise each entry becomes a
// constant formula: a value of 16667 is written as "val 16667". The map iterates in key order, so
// equal input gives equal output.
void write_preset(XmlOut& out, std::string_view name, const std::map<std::string, std::int64_t>& adjust) {
  out.start("a:prstGeom", {{"prst", name}});
  if (adjust.empty()) {
    out.empty("a:avLst");
  } else {
    out.start("a:avLst");
    for (const auto& [guide, v] : adjust) {
      auto f = "val " + std::to_string(v);
      out.empty("a:gd", {{"name", guide}, {"fmla", f}});
    }
    out.end("a:avLst");
  }
  out.end("a:prstGeom");
}

void write_src_rect(XmlOut& out, const PictureFormat& f) {
  const std::pair<std::string_view, std::int32_t> sides[] = {
      {"l", f.crop_left}, {"t", f.crop_top}, {"r", f.crop_right}, {"b", f.crop_bottom}};
  // Only sides with a nonzero crop are kept, so a left crop of 25000 alone gives a single "l"
  // attribute, and no crop at all gives no element. This vector is filled completely before attrs
  // is built from it, so its strings no longer move.
  std::vector<std::pair<std::string, std::string>> owned;
  for (const auto& [k, v] : sides)
    if (v != 0) owned.emplace_back(std::string(k), std::to_string(v));
  if (owned.empty()) return;
  std::vector<fmt_ooxml::xml::Attr> attrs;
  for (const auto& [k, v] : owned) attrs.emplace_back(k, v);
  out.empty("a:srcRect", std::span<const fmt_ooxml::xml::Attr>(attrs));
}

void write_blip_effects(XmlOut& out, const PictureFormat& f) {
  switch (f.recolor) {
    case PictureRecolor::None: break;
    case PictureRecolor::Grayscale: out.empty("a:grayscl"); break;
    case PictureRecolor::Sepia:
      out.start("a:duotone");
      out.empty("a:prstClr", {{"val", "black"}});
      out.empty("a:srgbClr", {{"val", "D9C3A5"}});
      out.end("a:duotone");
      break;
    case PictureRecolor::Washout:
      // The fixed washout values stand for the mode; the picture's own are not written.
      lum(out, 70000, -70000);
      return;
    case PictureRecolor::BlackWhite: out.empty("a:biLevel", {{"thresh", "50000"}}); break;
  }
  // Reached by every mode except Washout, which returns early. A grayscale picture with brightness
  // 20000 therefore gets both a:grayscl and a:lum.
  if (f.brightness != 0 || f.contrast != 0) lum(out, f.brightness, f.contrast);
}

void write_picture_effects(XmlOut& out, const PictureFormat& f) {
  // The list is opened only when it will have a child. The shadow comes before the soft edge
  // because the schema fixes the order of effects.
  if (f.shadow || f.soft_edge) {
    out.start("a:effectLst");
    if (f.shadow) {
      out.start("a:outerShdw", {{"blurRad", "50800"},
                                {"dist", "38100"},
                                {"dir", "2700000"},
                                {"algn", "tl"},
                                {"rotWithShape", "0"}});
      out.start("a:prstClr", {{"val", "black"}});
      out.empty("a:alpha", {{"val", "40000"}});
      out.end("a:prstClr");
      out.end("a:outerShdw");
    }
    if (f.soft_edge) {
      auto r = non_negative(f.soft_edge->value);
      out.empty("a:softEdge", {{"rad", r}});
    }
    out.end("a:effectLst");
  }
  // A bevel needs a scene as well as a shape. Camera and light are constants here; only the
  // bevel's width, height and preset come from the picture. a:scene3d must precede a:sp3d.
  if (f.bevel) {
    out.start("a:scene3d");
    out.start("a:camera", {{"prst", "orthographicFront"}});
    out.empty("a:rot", {{"lat", "0"}, {"lon", "0"}, {"rev", "0"}});
    out.end("a:camera");
    out.start("a:lightRig", {{"rig", "threePt"}, {"dir", "t"}});
    out.empty("a:rot", {{"lat", "0"}, {"lon", "0"}, {"rev", "0"}});
    out.end("a:lightRig");
    out.end("a:scene3d");
    out.start("a:sp3d");
    auto w = non_negative(f.bevel->width.value), h = non_negative(f.bevel->height.value);
    out.empty("a:bevelT", {{"w", w}, {"h", h}, {"prst", f.bevel->preset}});
    out.end("a:sp3d");
  }
}

std::string emu_pt(std::int64_t emu) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(emu) / 12700.0);
  std::string s = buf;
  // Trims the fixed two decimals: 12700 gives "1.00" and then "1pt", 9525 gives "0.75pt". Zeros
  // are stripped only when there is a decimal point, since otherwise "100" would shrink to "1".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A small negative length such as -50 prints as "-0.00" and trims to "-0", so the sign is
  // removed here.
  if (s == "-0") s = "0";
  return s + "pt";
}

// Writes a concrete hex colour resolved against the scheme, with black passed as the fallback. The
// link to a theme slot is not kept in the result.
std::string vml_color(const Color& color, const core_model::color::ColorScheme& scheme) {
  return "#" + color.resolve(scheme, core_model::color::Rgb{0, 0, 0}).to_hex();
}

}  // namespace fmt_docx::drawing
