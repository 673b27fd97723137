#pragma once
// Notes about content a conversion dropped or changed, their collector and
// their JSON forms, and the export format names.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hash_map.h"
#include "base/result.h"
#include "strict_json/strict_json.h"

namespace notes_convert::warn {

struct ConvertWarning {
  std::string code;
  std::map<std::string, std::string> params;
  std::string text;
  std::uint64_t count = 1;

  bool operator==(const ConvertWarning&) const = default;
};

using Params = std::vector<std::pair<std::string, std::string>>;

class Warnings {
 public:
  // Fills the template's "{name}" placeholders pair by pair and adds it.
  void warn(std::string_view code, std::string_view template_text, const Params& params = {});
  // Adds the warning, or adds its count (at least 1) to one of equal text.
  void push(ConvertWarning w);
  const std::vector<ConvertWarning>& list() const { return list_; }
  std::vector<ConvertWarning> take();

 private:
  std::vector<ConvertWarning> list_;
  base::HashMap<std::string, std::size_t> index_;
};

// Compact JSON: {"code","params"?,"text","count"}.
void write_warning(std::string& out, const ConvertWarning& w);
// `"warnings":[...]`, for an enclosing object.
void write_warnings(std::string& out, const std::vector<ConvertWarning>& list);
nlohmann::json to_value(const std::vector<ConvertWarning>& list);

// Readers over values read by strict_json::parse (which refuses duplicates).
base::Result<ConvertWarning, strict_json::Error> read_warning(const nlohmann::json& v);
base::Result<std::vector<ConvertWarning>, strict_json::Error> read_warnings(const nlohmann::json& v);

}  // namespace notes_convert::warn

namespace notes_convert {

enum class ExportFormat { Markdown, Html, Docx };

// From JSON text: "md", "html", "docx" or an object {name: null}.
base::Result<ExportFormat, strict_json::Error> read_export_format(std::string_view json_text);
// From a request already read into a value: {name: {}} is accepted too.
base::Result<ExportFormat, strict_json::Error> read_export_format_value(const nlohmann::json& v);

}  // namespace notes_convert
