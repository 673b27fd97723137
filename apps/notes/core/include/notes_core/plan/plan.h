#pragma once
// What an imported file becomes, what a conversion knows of its target
// notebook, and what an export gathers; each with its compact JSON form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "model_notes/records.h"
#include "notes_convert/warn.h"
#include "strict_json/strict_json.h"

namespace notes_core::plan {

using json = nlohmann::json;
using JsonError = strict_json::Error;
template <class T>
using JsonResult = base::Result<T, JsonError>;
using ConvertWarning = notes_convert::warn::ConvertWarning;

// Groups nest at most this deep, as the OneNote reader bounds them.
inline constexpr std::size_t kMaxGroupDepth = 64;

struct PlanNotebook {
  std::string name;
  std::optional<std::string> color;
  bool operator==(const PlanNotebook&) const = default;
};

struct PlanPage {
  std::string title;
  std::uint8_t level = 0;
  std::optional<std::string> docId;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> modified;
  std::vector<json> blocks;
  bool canvas = false;
  std::vector<model_notes::CanvasItem> items;
  std::vector<model_notes::InkStroke> strokes;
  bool operator==(const PlanPage&) const = default;
};

struct PlanItem {
  struct Section {
    std::string name;
    std::optional<std::string> color;
    std::vector<PlanPage> pages;
    bool operator==(const Section&) const = default;
  };
  struct Group {
    std::string name;
    std::vector<PlanItem> items;
    bool operator==(const Group& o) const { return name == o.name && items == o.items; }
  };
  std::variant<Section, Group> value;
  bool operator==(const PlanItem& o) const { return value == o.value; }
};

struct PlanTag {
  std::string placeholder;
  std::string label;
  bool todo = false;
  bool operator==(const PlanTag&) const = default;
};

struct ImportStats {
  std::uint32_t sections = 0;
  std::uint32_t pages = 0;
  std::uint32_t images = 0;
  std::uint32_t attachments = 0;
  bool operator==(const ImportStats&) const = default;
};

struct ImportPlan {
  std::optional<PlanNotebook> notebook;
  std::vector<PlanItem> items;
  std::optional<PlanPage> page;
  std::vector<PlanTag> tags;
  std::vector<ConvertWarning> warnings;
  ImportStats stats;
  bool operator==(const ImportPlan&) const = default;
};

struct ImportContextData {
  // Trimmed, lower-cased page title to its document id.
  std::map<std::string, std::string> titles;
  std::vector<model_notes::TagDef> tags;
  bool operator==(const ImportContextData&) const = default;
};

enum class ImportKind : std::uint8_t { OneNote, Markdown, Html, Docx };

struct ExportSourcePage {
  std::string title;
  json doc;
  std::uint8_t level = 0;
  bool operator==(const ExportSourcePage&) const = default;
};

struct ExportSource {
  bool section = false;
  std::string title;
  std::vector<ExportSourcePage> pages;
  // Page document id to its title.
  std::map<std::string, std::string> titles;
  std::vector<model_notes::TagDef> tags;
  std::vector<std::string> blobs;
  bool operator==(const ExportSource&) const = default;
};

// Readers: `read_x` takes JSON text (duplicate keys refused, nesting bounded),
// `read_x_value` a value already parsed. A failed read keeps nothing.
JsonResult<ImportPlan> read_import_plan(std::string_view json_text);
JsonResult<ImportPlan> read_import_plan_value(const json& v);
JsonResult<PlanNotebook> read_plan_notebook_value(const json& v);
JsonResult<PlanItem> read_plan_item_value(const json& v);
JsonResult<PlanPage> read_plan_page(std::string_view json_text);
JsonResult<PlanPage> read_plan_page_value(const json& v);
JsonResult<PlanTag> read_plan_tag_value(const json& v);
JsonResult<ImportStats> read_import_stats_value(const json& v);
JsonResult<ImportContextData> read_import_context(std::string_view json_text);
JsonResult<ImportContextData> read_import_context_value(const json& v);
JsonResult<ImportKind> read_import_kind(std::string_view json_text);
JsonResult<ImportKind> read_import_kind_value(const json& v);
JsonResult<ExportSource> read_export_source(std::string_view json_text);
JsonResult<ExportSource> read_export_source_value(const json& v);
JsonResult<ExportSourcePage> read_export_source_page_value(const json& v);

// Compact writers, keys in declaration order; they never fail (text that is
// not UTF-8 is written as U+FFFD).
void write_json(std::string& out, const PlanNotebook& n);
void write_json(std::string& out, const PlanItem& item);
void write_json(std::string& out, const PlanPage& p);
void write_json(std::string& out, const PlanTag& t);
void write_json(std::string& out, const ImportStats& s);
void write_json(std::string& out, const ImportPlan& p);
void write_json(std::string& out, const ImportContextData& c);
void write_json(std::string& out, const ExportSourcePage& p);
void write_json(std::string& out, const ExportSource& s);
// A JSON value as compact text, object keys in ascending byte order.
void write_value(std::string& out, const json& v);

std::string_view import_kind_name(ImportKind k);

template <class T>
std::string to_json_text(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

}  // namespace notes_core::plan
