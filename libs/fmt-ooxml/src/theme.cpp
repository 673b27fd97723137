/*
 * Converts between the XML of a theme part and the Theme model: its name, slot colours and major
 * and minor fonts. Reading starts from the model's defaults and overwrites what the XML supplies,
 * so a sparse theme still gives a complete result. Writing adds a fixed format scheme, which
 * reading ignores, so a source theme's own format scheme is not carried over. kSlotElements,
 * ThemeColorSlot and the colour array must share one order, since a single index serves all three
 * when writing.
 */
#include "fmt_ooxml/theme.h"

#include <array>

namespace fmt_ooxml::theme {
namespace {

using core_model::color::ColorScheme;
using core_model::color::Rgb;
using core_model::color::ThemeColorSlot;
using core_model::theme::Theme;

// Slot element names inside the theme part, in slot order.
constexpr std::array<std::string_view, core_model::color::kThemeColorSlots> kSlotElements = {
    "dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
    "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};

// A missing font, face element or typeface attribute leaves the caller's string, and so the
// default, in place. An empty typeface counts as a value and replaces it.
void read_faces(const xml::El* font, std::string& latin, std::string& ea, std::string& cs) {
  if (!font) return;
  auto face = [&](std::string_view local, std::string& into) {
    if (const xml::El* e = font->child(local)) {
      if (auto t = e->attr("typeface")) into = std::string(*t);
    }
  };
  face("latin", latin);
  face("ea", ea);
  face("cs", cs);
}

}  // namespace

// Children that name no slot are skipped. If a slot appears twice, the later readable colour wins.
ColorScheme color_scheme_of(const xml::El& clr_scheme) {
  ColorScheme scheme = ColorScheme::default_();
  if (auto name = clr_scheme.attr("name")) scheme.name = std::string(*name);
  for (const xml::El& slot_el : clr_scheme.elements()) {
    auto slot = core_model::color::from_ooxml_name(slot_el.name);
    if (!slot) continue;
    for (const xml::El& c : slot_el.elements()) {
      std::optional<std::string_view> hex;
      // The val of a system colour is a name such as "windowText", so the RGB value is taken from
      // lastClr, where it is stored as hex.
      if (c.name == "sysClr") hex = c.attr("lastClr");
      if (c.name == "srgbClr") hex = c.attr("val");
      if (!hex) continue;  // a sysClr without lastClr gives way to a later child
      // The search ends at the first child with a hex text, even one that does not parse; the slot
      // then keeps the colour it had.
      if (auto rgb = Rgb::from_hex(*hex)) scheme.colors[static_cast<std::size_t>(*slot)] = *rgb;
      break;
    }
  }
  return scheme;
}

// Only a failure of the XML parser is an error. A root without themeElements gives the default
// colours and fonts, with the root's name if it has one.
base::Result<Theme, Error> parse_theme(std::string_view bytes, std::string_view part) {
  auto root = xml::parse(bytes, part);
  if (!root) return base::Err(std::move(root).error());
  Theme theme = Theme::default_();
  if (auto name = root->attr("name")) theme.name = std::string(*name);
  if (const xml::El* elements = root->child("themeElements")) {
    if (const xml::El* clr = elements->child("clrScheme")) theme.colors = color_scheme_of(*clr);
    if (const xml::El* fonts = elements->child("fontScheme")) {
      if (auto name = fonts->attr("name")) theme.fonts.name = std::string(*name);
      auto& f = theme.fonts;
      read_faces(fonts->child("majorFont"), f.major_latin, f.major_ea, f.major_cs);
      read_faces(fonts->child("minorFont"), f.minor_latin, f.minor_ea, f.minor_cs);
    }
  }
  return theme;
}

// Elements are opened and closed by hand, so each start needs its end at the same nesting level.
// The element order below is the one the theme schema prescribes.
std::string theme_xml_with(const Theme& theme, bool system_colors, bool panose) {
  xml::XmlOut out;
  out.start("a:theme", {{"xmlns:a", kDrawingMlNamespace}, {"name", theme.name}});
  out.start("a:themeElements");
  out.start("a:clrScheme", {{"name", theme.colors.name}});
  for (std::size_t i = 0; i < kSlotElements.size(); ++i) {
    std::string el = "a:" + std::string(kSlotElements[i]);
    std::string hex = theme.colors.colors[i].to_hex();
    out.start(el);
    auto slot = static_cast<ThemeColorSlot>(i);
    // The real colour goes into lastClr, where color_scheme_of looks for it, so the dark and light
    // slots survive a round trip in either form.
    if (system_colors && slot == ThemeColorSlot::Dk1) {
      out.empty("a:sysClr", {{"val", "windowText"}, {"lastClr", hex}});
    } else if (system_colors && slot == ThemeColorSlot::Lt1) {
      out.empty("a:sysClr", {{"val", "window"}, {"lastClr", hex}});
    } else {
      out.empty("a:srgbClr", {{"val", hex}});
    }
    out.end(el);
  }
  out.end("a:clrScheme");

  out.start("a:fontScheme", {{"name", theme.fonts.name}});
  auto font = [&](std::string_view el, const std::string& latin, const std::string& ea,
                  const std::string& cs) {
    out.start(el);
    std::string_view code;
    // Only these two exact names have a code; with another face, or with panose off, code stays
    // empty and the attribute is left out.
    if (panose && latin == "Calibri Light") code = "020F0302020204030204";
    if (panose && latin == "Calibri") code = "020F0502020204030204";
    if (code.empty()) {
      out.empty("a:latin", {{"typeface", latin}});
    } else {
      out.empty("a:latin", {{"typeface", latin}, {"panose", code}});
    }
    // Both elements are written even when the typeface is empty, because the schema requires them
    // next to latin.
    out.empty("a:ea", {{"typeface", ea}});
    out.empty("a:cs", {{"typeface", cs}});
    out.end(el);
  };
  const auto& f = theme.fonts;
  font("a:majorFont", f.major_latin, f.major_ea, f.major_cs);
  font("a:minorFont", f.minor_latin, f.minor_ea, f.minor_cs);
  out.end("a:fontScheme");

  // The format scheme is the same for every theme.
  constexpr std::string_view kPhFill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  // The schema asks for at least three entries in each of the four lists, hence the repeats. The
  // phClr placeholder takes the colour given where a style is applied, so fixed markup works with
  // whatever colours the theme has.
  out.start("a:fmtScheme", {{"name", "Office"}});
  out.start("a:fillStyleLst");
  for (int i = 0; i < 3; ++i) out.raw(kPhFill);
  out.end("a:fillStyleLst");
  out.start("a:lnStyleLst");
  for (std::string_view w : {"6350", "12700", "19050"}) {
    out.start("a:ln", {{"w", w}, {"cap", "flat"}, {"cmpd", "sng"}, {"algn", "ctr"}});
    out.raw(kPhFill);
    out.raw("<a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/>");
    out.end("a:ln");
  }
  out.end("a:lnStyleLst");
  out.start("a:effectStyleLst");
  for (int i = 0; i < 3; ++i) out.raw("<a:effectStyle><a:effectLst/></a:effectStyle>");
  out.end("a:effectStyleLst");
  out.start("a:bgFillStyleLst");
  for (int i = 0; i < 3; ++i) out.raw(kPhFill);
  out.end("a:bgFillStyleLst");
  out.end("a:fmtScheme");

  out.end("a:themeElements");
  out.empty("a:objectDefaults");
  out.empty("a:extraClrSchemeLst");
  out.end("a:theme");
  // Finishing consumes the writer, so this must come after the last element.
  Bytes b = std::move(out).finish();
  return std::string(b.begin(), b.end());
}

// Uses the model's default colours and fonts, replaces only the theme's name, and asks for the
// panose codes.
std::string office_theme_xml(bool system_colors) {
  Theme theme = Theme::default_();
  theme.name = "Office Theme";
  return theme_xml_with(theme, system_colors, true);
}

}  // namespace fmt_ooxml::theme
