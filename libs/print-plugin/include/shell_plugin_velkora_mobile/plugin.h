#pragma once
// The application's shell plug-in "velkora-mobile": it tells the page that
// silent PDF export is there.
#include <string_view>

#include "desktop_shell/shell.h"

namespace shell_plugin_velkora_mobile {

inline constexpr std::string_view kName = "velkora-mobile";

// The plug-in's state; it holds nothing.
struct VelkoraMobile {};

// Runs in every page before its own scripts: a fixed, true
// window.__VELKORA_PDF__.
std::string_view init_script();

desktop_shell::Plugin init();

}  // namespace shell_plugin_velkora_mobile
