#pragma once
// Plain records of a notebook and a page that travel as JSON: tag
// definitions with their kinds, ink strokes and canvas items. Nothing here
// uses the engine, so the conversions can share these types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "strict_json/strict_json.h"

namespace model_notes {

using JsonError = strict_json::Error;
template <class T>
using JsonResult = base::Result<T, JsonError>;

// Declared order is the wire order; the notebook stores the wire name.
enum class TagKind : std::uint8_t {
  ToDo, Important, Question, Idea, Critical, Contact, Address, Phone, Remember,
  Definition, Highlight, Custom, CustomToDo,
};
inline constexpr int kTagKindCount = 13;

// The wire name ("toDo" … "customToDo").
std::string_view tag_kind_name(TagKind k);
// Exact wire name to kind; any other text is Custom. Never fails.
TagKind parse_tag_kind(std::string_view text);
// ToDo and CustomToDo mark task items.
bool tag_kind_marks_task(TagKind k);

struct TagDef {
  std::string id;
  TagKind kind = TagKind::Custom;
  std::string label;
  std::optional<std::string> icon;
  std::optional<std::string> color;
  bool operator==(const TagDef&) const = default;
};

struct InkStroke {
  std::string id;
  std::string tool;
  std::string color;
  std::uint32_t width = 0;
  std::vector<std::int32_t> points;
  bool operator==(const InkStroke&) const = default;
};

struct CanvasItem {
  std::string id;
  std::string kind;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::optional<std::string> blob;
  bool operator==(const CanvasItem&) const = default;
};

// Readers: `read_x` takes JSON text, `read_x_value` a value already parsed
// whole (the buffered form, which also accepts {"kind": {}} for a kind).
JsonResult<TagKind> read_tag_kind(std::string_view json_text);
JsonResult<TagKind> read_tag_kind_value(const nlohmann::json& v);
JsonResult<TagDef> read_tag_def(std::string_view json_text);
JsonResult<TagDef> read_tag_def_value(const nlohmann::json& v);
JsonResult<std::vector<TagDef>> read_tag_defs(std::string_view json_text);
JsonResult<std::vector<TagDef>> read_tag_defs_value(const nlohmann::json& v);

JsonResult<InkStroke> read_ink_stroke(std::string_view json_text);
JsonResult<InkStroke> read_ink_stroke_value(const nlohmann::json& v);
JsonResult<std::vector<InkStroke>> read_ink_strokes(std::string_view json_text);
JsonResult<std::vector<InkStroke>> read_ink_strokes_value(const nlohmann::json& v);

JsonResult<CanvasItem> read_canvas_item(std::string_view json_text);
JsonResult<CanvasItem> read_canvas_item_value(const nlohmann::json& v);
JsonResult<std::vector<CanvasItem>> read_canvas_items(std::string_view json_text);
JsonResult<std::vector<CanvasItem>> read_canvas_items_value(const nlohmann::json& v);

// Compact writers with the records' fixed key order; they never fail.
void write_json(std::string& out, TagKind k);
void write_json(std::string& out, const TagDef& d);
void write_json(std::string& out, const std::vector<TagDef>& list);
void write_json(std::string& out, const InkStroke& s);
void write_json(std::string& out, const std::vector<InkStroke>& list);
void write_json(std::string& out, const CanvasItem& c);
void write_json(std::string& out, const std::vector<CanvasItem>& list);

// Writing helpers shared with the other compact writers of this library.
// Text is escaped as JSON; bytes that are not UTF-8 become U+FFFD.
void write_json_string(std::string& out, std::string_view s);
// The shortest form that reads back to the same double; null when not finite.
void write_json_double(std::string& out, double d);

template <class T>
std::string to_json_text(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

}  // namespace model_notes
