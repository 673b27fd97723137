#pragma once
// The assistant's custom endpoint: remembered in "ai-host.json" so that the
// next start-up's security policy lets the page reach it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_notes_lib/relay.h"
#include "base/result.h"

namespace app_notes_lib::ai_host {

inline constexpr std::string_view kFile = "ai-host.json";

// The normalised origin when it is a custom one; none for the built-in
// origins (the two provider APIs and plain http to localhost/127.0.0.1).
base::Result<std::optional<std::string>, relay::RelayError> check_ai_origin(std::string_view text);
// The custom origin stored in the folder; none for anything unreadable.
std::optional<std::string> load_ai_host(const std::filesystem::path& app_data_dir);
// Stores a custom origin, or deletes the file for none, a blank text or a
// built-in origin; answers what is now stored.
base::Result<std::optional<std::string>, relay::SaveError> save_ai_host(const std::filesystem::path& app_data_dir,
                                                                         std::optional<std::string_view> text);

// The reply of "ai_host_set" {"origin": string or null}: "true" when a
// restart is needed to reach the saved origin, or the rejection value as
// JSON text.
base::Result<std::string, std::string> ai_host_set(const std::filesystem::path& app_data_dir,
                                                   const std::optional<std::string>& loaded, std::string_view body);
// {"inFile": flag}
std::string key_info(bool in_file);

}  // namespace app_notes_lib::ai_host
