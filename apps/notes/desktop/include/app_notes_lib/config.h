#pragma once
// What the desktop build fixes when it is built: names, the identifier, the
// permission table of the shell's own commands and the page's policy.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_notes_lib::config {

inline constexpr std::string_view kName = "Velkora Notes";
inline constexpr std::string_view kVersion = "3.14159.0";
inline constexpr std::string_view kDescription = "Velkora Notes desktop app";
// Also names the application data folder under the XDG data directory.
inline constexpr std::string_view kIdentifier = "app.velkora.notes";
inline constexpr std::string_view kMainLabel = "main";

// Settings of the build: the default relay, the problem-report endpoint and
// the AI providers' origins (the page's policy names them all).
inline constexpr std::string_view kDefaultRelay = "https://relay.velkora.app";
inline constexpr std::string_view kReportEndpoint = "https://report.velkora.app/api/report";
inline constexpr std::string_view kAnthropicOrigin = "https://api.anthropic.com";
inline constexpr std::string_view kOpenAiOrigin = "https://api.openai.com";

// The default window icon: 32 × 32 pixels of 8-bit RGBA (4096 bytes), the
// favicon's shapes.
const std::array<std::uint8_t, 4096>& icon_rgba();

// "plugin:<plugin>|<command>" granted to the window `label`.
bool permitted(std::string_view key, std::string_view label);
// The number of granted commands, for tests of the table.
std::size_t granted_count();

}  // namespace app_notes_lib::config
