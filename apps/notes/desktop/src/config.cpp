/*
 * Decides which plug-in commands a window may call and draws an icon in code. permitted accepts
 * only the main window's label and looks the key up in a list sorted at compile time. The icon is
 * sampled from a few rounded rectangles into a small RGBA array, which is made on first use and
 * then shared by later calls.
 */
#include "app_notes_lib/config.h"

#include <algorithm>
#include <array>


namespace app_notes_lib::config {

namespace {

// The window "main" is granted the core plug-ins' default sets, the dialog
// default set and the window's "close" and "set_title"; sorted for lookup.
constexpr std::array<std::string_view, 97> kGranted = [] {
  // The array size must match the number of entries: too many do not compile, but too few would
  // leave empty strings in the list, and an empty key would then be found.
  std::array<std::string_view, 97> a = {
      "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
      "plugin:app|register_listener", "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows", "plugin:app|shell_version", "plugin:app|version",
      "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
      "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
      "plugin:path|resolve_directory",
      "plugin:resources|close",
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position", "plugin:webview|webview_size",
      "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
      "plugin:window|current_monitor", "plugin:window|cursor_position",
      "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
      "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
      "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
      "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
      "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
      "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
      "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|set_title",
      "plugin:window|theme", "plugin:window|title"};
  // The binary search in permitted needs sorted keys. Sorting here lets the list above stay
  // grouped by plug-in, and new entries can go anywhere.
  std::sort(a.begin(), a.end());
  return a;
}();

}  // namespace

namespace {

// A rectangle with its top left corner at x, y and corners of radius r, in view box units. r must
// not exceed half the shorter side, or the clamps in contains would get a lower bound above the
// upper one, which is undefined.
struct RoundRect {
  double x, y, w, h, r;
  double alpha;  // of white on the square; the square itself is opaque
  bool contains(double px, double py) const {
    if (px < x || py < y || px > x + w || py > y + h) return false;
    // Finds the nearest point of the inner rectangle, shrunk by r on each side, and compares
    // squared distances. For the large square, (10, 10) is nearest to (225, 225): 92450 is more
    // than 50625, so it lies outside the corner. (10, 512) is only 215 away and lies inside.
    double cx = std::clamp(px, x + r, x + w - r);
    double cy = std::clamp(py, y + r, y + h - r);
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
  }
};

// Makes 32 by 32 pixels of four bytes each, 4096 in all. A pixel covers 32 units of the view box
// and averages 16 samples, which smooths the edges.
std::array<std::uint8_t, 4096> draw_icon() {
  // On a 1024 view box: the square, the page, its spine and two tabs.
  const RoundRect square{0, 0, 1024, 1024, 225, 1};
  // Order matters, as later marks paint over earlier ones. The second covers the left part of the
  // first and, being opaque, turns it fully white.
  const RoundRect marks[] = {{256, 256, 432, 512, 40, 0.55},
                             {256, 256, 104, 512, 40, 1},
                             {664, 304, 104, 112, 40, 1},
                             {664, 456, 104, 112, 40, 0.55}};
  const double base[3] = {0x77, 0x19, 0xAA};
  std::array<std::uint8_t, 4096> out{};
  constexpr int kSamples = 4;
  for (int py = 0; py < 32; ++py) {
    for (int px = 0; px < 32; ++px) {
      double rgb[3] = {0, 0, 0};
      double cover = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid: for the first pixel, x takes the values
          // 4, 12, 20 and 28.
          double x = (px + (sx + 0.5) / kSamples) * 32.0;
          double y = (py + (sy + 0.5) / kSamples) * 32.0;
          // Samples off the square add neither colour nor cover, so the rounded corners become
          // transparent.
          if (!square.contains(x, y)) continue;
          double c[3] = {base[0], base[1], base[2]};
          for (const auto& m : marks) {
            if (!m.contains(x, y)) continue;
            // Blends towards white: a red of 119 under alpha 0.55 becomes 119 * 0.45 + 255 * 0.55,
            // about 193.8.
            for (double& v : c) v = v * (1 - m.alpha) + 255 * m.alpha;
          }
          for (int i = 0; i < 3; ++i) rgb[i] += c[i];
          cover += 1;
        }
      }
      std::uint8_t* p = &out[static_cast<std::size_t>((py * 32 + px) * 4)];
      const double n = kSamples * kSamples;
      // Dividing by the covered samples and not by all 16 keeps edge pixels at full colour, with
      // the fading left to alpha. The test avoids a division by zero off the square, and adding
      // 0.5 rounds, as the cast truncates.
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(cover > 0 ? rgb[i] / cover + 0.5 : 0);
      // A pixel with 8 of its 16 samples covered gets 127.5 + 0.5, so an alpha of 128.
      p[3] = static_cast<std::uint8_t>(255 * cover / n + 0.5);
    }
  }
  return out;
}

}  // namespace

const std::array<std::uint8_t, 4096>& icon_rgba() {
  // A local static is initialized once, even when threads race to the first call, and the returned
  // reference stays valid until the program exits.
  static const std::array<std::uint8_t, 4096> icon = draw_icon();
  return icon;
}

// The label is compared first, so other windows are refused whatever the key. Keys must match a
// whole entry; there are no wildcards or prefixes.
bool permitted(std::string_view key, std::string_view label) {
  if (label != kMainLabel) return false;
  return std::binary_search(kGranted.begin(), kGranted.end(), key);
}

std::size_t granted_count() { return kGranted.size(); }

}  // namespace app_notes_lib::config
