/*
 * Converts between DrawingML color elements and core_model colors. Reading tries the child
 * elements in order and takes the first that yields a color, folding its lumMod, lumOff, tint and
 * shade children into one tint from -1 (darkest) to 1 (lightest). Writing expresses a theme
 * color's tint as lumMod and lumOff, so an in-range tint comes back from color_of as the same
 * value, rounded to five decimals.
 */
#include "fmt_ooxml/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace fmt_ooxml::chart {
namespace {

using core_model::color::Color;
using core_model::color::Rgb;
using core_model::color::ThemeColorSlot;

// Indexed by the numeric value of ThemeColorSlot, so the order here must match the enumerators.
constexpr std::array<std::string_view, core_model::color::kThemeColorSlots> kWritingNames = {
    "tx1",     "bg1",     "tx2",     "bg2",     "accent1", "accent2",
    "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};

// An unknown name counts as black, not as a missing color.
std::string_view preset_hex(std::string_view name) {
  if (name == "black") return "000000";
  if (name == "white") return "FFFFFF";
  if (name == "red") return "FF0000";
  if (name == "green") return "008000";
  if (name == "blue") return "0000FF";
  if (name == "yellow") return "FFFF00";
  if (name == "gray" || name == "grey") return "808080";
  return "000000";
}

std::optional<Color> rgb_color(const xml::El& el, std::string_view hex) {
  auto rgb = Rgb::from_hex(hex);
  if (!rgb) return std::nullopt;
  return Color(core_model::color::apply_tint(*rgb, color_of(el)));
}

std::string whole(double v) { return std::to_string(std::llround(v)); }

}  // namespace

std::string_view writing_name(ThemeColorSlot slot) {
  return kWritingNames[static_cast<std::size_t>(slot)];
}

double color_of(const xml::El& el) {
  double lum_mod = 1.0;
  double lum_off = 0.0;
  double t = 0.0;
  for (const xml::El& c : el.elements()) {
    // A missing or unreadable val counts as 100000, which leaves lumMod, tint and shade without
    // effect.
    double v = 100000.0;
    if (auto a = c.attr("val")) {
      if (auto n = xml::parse_i64(*a)) v = static_cast<double>(*n);
    }
    if (c.name == "lumMod") {
      lum_mod = v / 100000.0;
    } else if (c.name == "lumOff") {
      lum_off = v / 100000.0;
    } else if (c.name == "tint") {
      t = 1.0 - v / 100000.0;
    } else if (c.name == "shade") {
      t = v / 100000.0 - 1.0;
    }
  }
  // A positive lumOff decides first, then a lumMod below 1, then tint or shade: lumMod 60000 with
  // lumOff 40000 gives 0.4, lumMod 75000 alone gives -0.25.
  double r = lum_off > 0 ? lum_off : lum_mod < 1 ? lum_mod - 1.0 : t;
  r = std::clamp(r, -1.0, 1.0);
  return std::round(r * 100000.0) / 100000.0;
}

std::optional<Color> read_color(const xml::El& el) {
  for (const xml::El& c : el.elements()) {
    std::optional<Color> got;
    if (c.name == "sysClr") {
      if (auto hex = c.attr("lastClr")) got = rgb_color(c, *hex);
    } else if (c.name == "schemeClr") {
      if (auto val = c.attr("val")) {
        if (auto slot = core_model::color::from_ooxml_name(*val)) {
          got = Color::themed(*slot, color_of(c));
        }
      }
    } else if (c.name == "srgbClr") {
      if (auto hex = c.attr("val")) got = rgb_color(c, *hex);
    } else if (c.name == "prstClr") {
      if (auto val = c.attr("val")) got = rgb_color(c, preset_hex(*val));
    }
    // A known element without a usable value does not end the search; the next sibling is tried.
    if (got) return got;
  }
  return std::nullopt;
}

void write_color(xml::XmlOut& out, const Color& color) {
  if (color.is_auto()) {
    out.empty("a:schemeClr", {{"val", "tx1"}});
    return;
  }
  if (const Rgb* rgb = color.rgb()) {
    std::string hex = rgb->to_hex();
    out.empty("a:srgbClr", {{"val", hex}});
    return;
  }
  const auto* themed = color.theme();
  std::string_view name = writing_name(themed->slot);
  double t = themed->tint;
  // NaN has to be caught here, since clamp passes it through and llround has no defined result for
  // it.
  if (t == 0.0 || std::isnan(t)) {
    out.empty("a:schemeClr", {{"val", name}});
    return;
  }
  double c = std::clamp(t, -1.0, 1.0);
  out.start("a:schemeClr", {{"val", name}});
  // A tint of -0.25 becomes lumMod 75000; 0.4 becomes lumMod 60000 and lumOff 40000.
  if (c < 0) {
    std::string m = whole((c + 1.0) * 100000.0);
    out.empty("a:lumMod", {{"val", m}});
  } else {
    std::string m = whole((1.0 - c) * 100000.0);
    std::string o = whole(c * 100000.0);
    out.empty("a:lumMod", {{"val", m}});
    out.empty("a:lumOff", {{"val", o}});
  }
  out.end("a:schemeClr");
}

}  // namespace fmt_ooxml::chart
