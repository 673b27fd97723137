#pragma once
// The start-up self-test ("--smoke"): a script in the page renders, calls
// "ping" and "dispatch", and reports back with "smoke_report"; the back end
// checks the report, prints one line and exits.
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace app_notes_lib::smoke {

inline constexpr int kWatchdogSeconds = 120;
inline constexpr std::string_view kOutEnv = "VELKORA_SMOKE_OUT";

struct Report {
  std::optional<std::string> ping;
  std::optional<std::string> reply;
  std::optional<std::string> error;
};

// The "report" argument: an object (missing members are null, others are
// skipped) or an array of exactly three; text or null each.
base::Result<Report, std::string> read_report(const nlohmann::json& value);

// Pass with the detail text, or fail with the message; first failing rule
// wins.
base::Result<std::string, std::string> check(std::string_view name, std::string_view version,
                                             std::string_view title, const Report& report);

// The page's script: waits for #root to render, then reports.
std::string_view script();

// Writes the result line to the file VELKORA_SMOKE_OUT names, if any.
void write_out(std::string_view line);
[[noreturn]] void fail(int code, std::string_view message);
// Starts the watchdog thread: exit 2 after 120 s.
void watchdog();

struct Smoke {
  bool enabled = false;
  std::atomic<bool> started{false};

  // Arguments after the program: one exactly "--smoke".
  static bool from_args(std::span<const std::string> args);
  // Returns at once when off; otherwise checks and ends the process.
  void finish(std::string_view name, std::string_view version, std::string_view title,
              const Report& report);
};

}  // namespace app_notes_lib::smoke
