/*
 * Keeps one AI server origin in a small JSON file in the app data directory. Text from a caller
 * and text read back from the file both go through check_ai_origin, so loading applies the same
 * rules as saving. An empty optional means there is no extra origin to keep. ai_host_set compares
 * the saved value with the one the caller loaded earlier and reports whether a restart is needed.
 */
#include "app_notes_lib/ai_host.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_notes_lib/args.h"
#include "app_notes_lib/config.h"
#include "app_notes_lib/shell_error.h"
#include "strict_json/strict_json.h"

namespace app_notes_lib::ai_host {

namespace fs = std::filesystem;

namespace {

// substr clamps to the length of s, so a text shorter than the prefix compares unequal and does
// not throw.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The colon that ends the two prefixes also ends the host name, so a longer name that merely
// begins with localhost does not match.
bool built_in(std::string_view origin) {
  return origin == config::kAnthropicOrigin || origin == config::kOpenAiOrigin || origin == "http://localhost:*" ||
         origin == "http://127.0.0.1:*" || origin == "http://localhost" || origin == "http://127.0.0.1" ||
         starts_with(origin, "http://localhost:") || starts_with(origin, "http://127.0.0.1:");
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

base::Result<std::optional<std::string>, relay::RelayError> check_ai_origin(std::string_view text) {
  auto origin = relay::check_relay_url(text, true);
  if (!origin) return base::Err(origin.error());
  // An empty success, unlike an error, tells the caller that the origin is fine but needs no
  // storing.
  if (built_in(*origin)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*origin));
}

// A missing file, bad JSON, a wrong type and a refused origin all give none, so a damaged file
// acts like no file.
std::optional<std::string> load_ai_host(const fs::path& app_data_dir) {
  std::ifstream in(app_data_dir / std::string(kFile), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto parsed = strict_json::parse(text.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto origin = parsed->find("origin");
  if (origin == parsed->end() || !origin->is_string()) return std::nullopt;
  auto checked = check_ai_origin(origin->get<std::string>());
  if (!checked) return std::nullopt;
  return *checked;
}

// Returns the value now stored. No text, blank text and a built-in origin all leave the value
// empty, which removes the file.
base::Result<std::optional<std::string>, relay::SaveError> save_ai_host(const fs::path& app_data_dir,
                                                                         std::optional<std::string_view> text) {
  std::optional<std::string> value;
  if (text && !blank(*text)) {
    auto checked = check_ai_origin(*text);
    if (!checked) return base::Err(relay::SaveError::relay(checked.error()));
    value = std::move(*checked);
  }
  fs::path file = app_data_dir / std::string(kFile);
  if (!value) {
    // A file that is already gone counts as removed, so clearing twice succeeds.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return base::Err(relay::SaveError::io(std::strerror(errno)));
    return std::optional<std::string>();
  }
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) return base::Err(relay::SaveError::io(ec.message()));
  std::string json = nlohmann::json{{"origin", *value}}.dump();
  // Streams need not set errno, so a stale value is cleared first; EIO stands in when the failure
  // leaves none.
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(json.data(), static_cast<std::streamsize>(json.size()));
  // Closing flushes the buffer, so a write that fails late still shows in the stream state tested
  // next.
  if (out) out.close();
  if (!out) return base::Err(relay::SaveError::io(std::strerror(errno ? errno : EIO)));
  return value;
}

// The key must be present, and null clears the stored value. The reply is JSON text, not a bool.
base::Result<std::string, std::string> ai_host_set(const fs::path& app_data_dir,
                                                   const std::optional<std::string>& loaded, std::string_view body) {
  auto parsed = strict_json::parse(body, kArgsMaxDepth);
  if (!parsed || !parsed->is_object())
    return base::Err(ShellError::message("invalid args for command `ai_host_set`: not a JSON object").json());
  auto origin = parsed->find("origin");
  if (origin == parsed->end() || !(origin->is_string() || origin->is_null()))
    return base::Err(
        ShellError::message("invalid args `origin` for command `ai_host_set`: missing or not a string or null").json());
  std::optional<std::string> given;
  if (origin->is_string()) given = origin->get<std::string>();
  auto saved = save_ai_host(app_data_dir, given ? std::optional<std::string_view>(*given) : std::nullopt);
  if (!saved) return base::Err(ShellError::bad_args(saved.error().to_string()).json());
  // With A loaded, saving A gives false and saving B gives true; a save that stores nothing gives
  // false.
  bool restart = saved->has_value() && (!loaded || **saved != *loaded);
  return std::string(restart ? "true" : "false");
}

std::string key_info(bool in_file) { return in_file ? R"({"inFile":true})" : R"({"inFile":false})"; }

}  // namespace app_notes_lib::ai_host
