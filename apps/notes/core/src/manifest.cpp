// The manifest is shared by the folder store and backups, so it builds for
// WebAssembly too.
#include "notes_core/store/manifest.h"

#include <limits>

#include <fmt/format.h>

#include "notes_core/ids.h"
#include "strict_json/strict_json.h"

namespace notes_core::store {

namespace {

using host::CoreError;

// The prefix tells the user which file the parser's message is about.
CoreError json_fault(const strict_json::Error& e) { return CoreError::format("notebook.json: " + e.message); }

}  // namespace

// Checks run from shape to meaning: syntax, object, required keys, field types, then the values
// themselves. The first failure is the one reported, and keys other than the four are ignored.
base::Result<NotebookManifest, CoreError> NotebookManifest::parse(std::string_view bytes) {
  auto parsed = strict_json::parse(bytes);
  if (!parsed) return base::Err(json_fault(parsed.error()));
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return base::Err(json_fault(strict_json::invalid_type(j, "struct NotebookManifest")));
  NotebookManifest m;
  // All four keys are confirmed first, so the `at` calls below cannot throw for a missing one.
  for (const char* key : {"format", "formatVersion", "notebookId", "name"}) {
    if (!j.contains(key)) return base::Err(json_fault(strict_json::missing_field(key)));
  }
  auto format = strict_json::read_string(j.at("format"));
  if (!format) return base::Err(json_fault(format.error()));
  auto version = strict_json::read_u64(j.at("formatVersion"));
  if (!version) return base::Err(json_fault(version.error()));
  // Must come before the narrowing cast below, where 4294967296 would turn into 0.
  if (*version > std::numeric_limits<std::uint32_t>::max()) {
    return base::Err(json_fault(
        {fmt::format("invalid value: integer `{}`, expected u32", *version)}));
  }
  auto id = strict_json::read_string(j.at("notebookId"));
  if (!id) return base::Err(json_fault(id.error()));
  auto name = strict_json::read_string(j.at("name"));
  if (!name) return base::Err(json_fault(name.error()));
  // Tested ahead of the version, so a file of another kind is reported as such and not as a
  // notebook from a newer app.
  if (*format != "velkora-notes") {
    return base::Err(CoreError::format(fmt::format("not a Velkora Notes notebook ({})", *format)));
  }
  // Versions 0 and 1 pass; 2 and above are refused.
  if (*version >= 2) {
    return base::Err(CoreError::format(
        fmt::format("notebook format {} is newer than this app ({})", *version, kFormatVersion)));
  }
  if (!is_valid_id(*id)) return base::Err(CoreError::format("bad notebook id"));
  m.format = std::move(*format);
  m.format_version = static_cast<std::uint32_t>(*version);
  m.notebook_id = std::move(*id);
  m.name = std::move(*name);
  return m;
}

std::string NotebookManifest::to_json() const {
  // Quotes and escapes one string. Invalid UTF-8 is written as the replacement character, where
  // the default handler would make dump throw.
  auto str = [](const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  // Doubled braces print as single ones. Laying the text out by hand fixes the field order and the
  // two-space indent.
  return fmt::format("{{\n  \"format\": {},\n  \"formatVersion\": {},\n  \"notebookId\": {},\n  \"name\": {}\n}}",
                     str(format), format_version, str(notebook_id), str(name));
}

}  // namespace notes_core::store
