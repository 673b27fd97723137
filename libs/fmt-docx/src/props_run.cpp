// Run properties, with the named highlight colours shared by the writer.
#include <limits>
#include <string>

#include "base/debug_string.h"
#include "fmt_docx/props.h"
#include "fmt_docx/xml.h"

namespace fmt_docx::props {

using core_model::font::FontFace;
using core_model::font::ThemeFont;
using core_model::run::Underline;
using core_model::run::VertAlign;
using core_model::units::Twips;
using xml::toggle;
using xml::trim;

const std::array<HighlightEntry, 16> kHighlights = {{
    {"black", {0x00, 0x00, 0x00}},     {"blue", {0x00, 0x00, 0xFF}},
    {"cyan", {0x00, 0xFF, 0xFF}},      {"green", {0x00, 0xFF, 0x00}},
    {"magenta", {0xFF, 0x00, 0xFF}},   {"red", {0xFF, 0x00, 0x00}},
    {"yellow", {0xFF, 0xFF, 0x00}},    {"white", {0xFF, 0xFF, 0xFF}},
    {"darkBlue", {0x00, 0x00, 0x80}},  {"darkCyan", {0x00, 0x80, 0x80}},
    {"darkGreen", {0x00, 0x80, 0x00}}, {"darkMagenta", {0x80, 0x00, 0x80}},
    {"darkRed", {0x80, 0x00, 0x00}},   {"darkYellow", {0x80, 0x80, 0x00}},
    {"darkGray", {0x80, 0x80, 0x80}},  {"lightGray", {0xC0, 0xC0, 0xC0}},
}};

std::optional<Rgb> highlight_rgb(std::string_view name) {
  for (const auto& e : kHighlights)
    if (e.name == name) return e.rgb;
  return std::nullopt;
}

const HighlightEntry& nearest_highlight(Rgb rgb) {
  const HighlightEntry* best = &kHighlights[0];
  std::int32_t best_d = std::numeric_limits<std::int32_t>::max();
  for (const auto& e : kHighlights) {
    std::int32_t dr = rgb.r - e.rgb.r, dg = rgb.g - e.rgb.g, db = rgb.b - e.rgb.b;
    std::int32_t d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best_d = d;
      best = &e;
    }
  }
  return *best;
}

std::optional<ThemeFont> read_fonts(const El& el, std::string_view attr) {
  auto v = el.attr(attr);
  if (!v) return std::nullopt;
  if (*v == "majorAscii" || *v == "majorHAnsi") return ThemeFont::MajorHAnsi;
  if (*v == "minorAscii" || *v == "minorHAnsi") return ThemeFont::MinorHAnsi;
  if (*v == "majorEastAsia") return ThemeFont::MajorEastAsia;
  if (*v == "minorEastAsia") return ThemeFont::MinorEastAsia;
  if (*v == "majorBidi") return ThemeFont::MajorBidi;
  if (*v == "minorBidi") return ThemeFont::MinorBidi;
  return std::nullopt;
}

namespace {

std::optional<Underline> underline_of(std::string_view v, std::string_view ctx, Warnings& w) {
  if (v == "none") return Underline::None;
  if (v == "single" || v == "thick") return Underline::Single;
  if (v == "double") return Underline::Double;
  if (v == "dotted" || v == "dottedHeavy") return Underline::Dotted;
  if (v == "dash" || v == "dashedHeavy" || v == "dashLong" || v == "dashLongHeavy" ||
      v == "dotDash" || v == "dashDotHeavy" || v == "dotDotDash" || v == "dashDotDotHeavy")
    return Underline::Dash;
  if (v == "wave" || v == "wavyHeavy" || v == "wavyDouble") return Underline::Wave;
  if (v == "words") return Underline::Words;
  w.warn("docx.run.underlineAsSingle", "{ctx}: underline style {style} read as single",
         {{"ctx", std::string(ctx)}, {"style", base::debug_quoted(v)}});
  return Underline::Single;
}

std::optional<FontFace> fonts_of(const El& el) {
  if (auto t = read_fonts(el, "asciiTheme")) return FontFace(*t);
  if (auto a = el.attr("ascii"); a && !a->empty()) return FontFace::from(*a);
  if (auto t = read_fonts(el, "hAnsiTheme")) return FontFace(*t);
  if (auto a = el.attr("hAnsi"); a && !a->empty()) return FontFace::from(*a);
  return std::nullopt;
}

std::optional<std::int32_t> position_of(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string_view v = trim(*raw);
  if (auto i = xml::parse_i32_plain(v)) return *i;
  if (auto t = xml::parse_twips(v)) return *t / 10;
  return std::nullopt;
}

std::optional<std::uint16_t> scale_of(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string_view v = trim(*raw);
  while (!v.empty() && v.back() == '%') v.remove_suffix(1);
  std::size_t i = (!v.empty() && v[0] == '+') ? 1 : 0;
  if (i == v.size()) return std::nullopt;
  std::uint32_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(v[i] - '0');
    if (n > 0xFFFF) return std::nullopt;
  }
  if (n == 0) n = 1;
  if (n > 600) n = 600;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

RunProperties read_rpr(const El& rpr, std::string_view ctx, Warnings& w) {
  RunProperties r;
  // w:highlight (set, possibly to none) wins over the shading approximation.
  // The model holds no highlight colour for "none" as the automatic colour.
  std::optional<Color> from_highlight;
  std::optional<Color> from_shading;
  auto ctxs = [&] { return std::string(ctx); };
  for (const El& c : rpr.elements()) {
    const std::string& n = c.name;
    if (n == "b") r.bold = toggle(c);
    else if (n == "i") r.italic = toggle(c);
    else if (n == "caps") r.caps = toggle(c);
    else if (n == "smallCaps") r.small_caps = toggle(c);
    else if (n == "strike") r.strike = toggle(c);
    else if (n == "dstrike") r.dstrike = toggle(c);
    else if (n == "outline") r.outline = toggle(c);
    else if (n == "shadow") r.shadow = toggle(c);
    else if (n == "emboss") r.emboss = toggle(c);
    else if (n == "imprint") r.imprint = toggle(c);
    else if (n == "vanish") r.vanish = toggle(c);
    else if (n == "rtl") r.rtl = toggle(c);
    else if (n == "u") {
      auto v = c.val();
      r.underline = v ? underline_of(*v, ctx, w) : std::optional<Underline>(Underline::Single);
    } else if (n == "color") {
      r.color = read_color(c, kRunColorAttrs);
    } else if (n == "sz") {
      r.size.reset();
      if (auto v = xml::attr_u32(c, "val")) {
        std::uint64_t s = std::uint64_t{*v} * 50;
        r.size = static_cast<std::uint32_t>(s > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : s);
      }
    } else if (n == "rFonts") {
      if (auto f = fonts_of(c)) r.font = std::move(*f);
    } else if (n == "highlight") {
      auto v = c.val();
      if (!v) continue;
      if (*v == "none") from_highlight = Color(Color::Auto{});
      else if (auto rgb = highlight_rgb(*v)) from_highlight = Color(*rgb);
      else
        w.warn("docx.run.unknownHighlight", "{ctx}: unknown highlight color {name} dropped",
               {{"ctx", ctxs()}, {"name", base::debug_quoted(*v)}});
    } else if (n == "shd") {
      auto fill = read_color(c, kFillAttrs);
      if (!fill || fill->is_auto()) continue;
      Rgb rgb = fill->resolve(core_model::color::ColorScheme::default_(), Rgb{0xFF, 0xFF, 0xFF});
      const HighlightEntry& h = nearest_highlight(rgb);
      if (!(h.rgb == rgb))
        w.warn("docx.run.shadingAsHighlight",
               "{ctx}: run shading {color} approximated by highlight {highlight}",
               {{"ctx", ctxs()}, {"color", rgb.to_hex()}, {"highlight", h.rgb.to_hex()}});
      from_shading = Color(h.rgb);
    } else if (n == "vertAlign") {
      auto v = c.val();
      r.vert_align.reset();
      if (!v) continue;
      if (*v == "baseline") r.vert_align = VertAlign::Baseline;
      else if (*v == "superscript") r.vert_align = VertAlign::Superscript;
      else if (*v == "subscript") r.vert_align = VertAlign::Subscript;
    } else if (n == "position") {
      r.position = position_of(c.val());
    } else if (n == "spacing") {
      r.spacing.reset();
      if (auto v = c.val())
        if (auto t = xml::parse_twips(*v)) r.spacing = Twips(*t);
    } else if (n == "w") {
      r.width = scale_of(c.val());
    } else if (n == "kern") {
      r.kern = xml::attr_u32(c, "val");
    } else if (n == "cs") {
      auto v = c.val();
      if (!v || fmt_ooxml::xml::parse_bool(*v) != false)
        w.warn("docx.run.complexScript", "{ctx}: complex script run formatting dropped",
               {{"ctx", ctxs()}});
    } else if (n == "bCs" || n == "iCs" || n == "szCs" || n == "lang" || n == "oMath" ||
               n == "noProof" || n == "webHidden" || n == "rPrChange" || n == "snapToGrid" ||
               n == "specVanish") {
      // complex-script and proofing variants the model does not hold
    } else {
      w.warn("docx.run.propertyDropped", "{ctx}: run property {name} dropped",
             {{"ctx", ctxs()}, {"name", c.qname()}});
    }
  }
  if (from_highlight) r.highlight = from_highlight;
  else if (from_shading) r.highlight = from_shading;
  return r;
}

}  // namespace fmt_docx::props
