/*
 * Converts tag definitions, ink strokes and canvas items between JSON and C++ records. Readers
 * that take text first run it through strict_json::parse, then share one private reader per record
 * with the entry points that take a parsed value. The first problem met is returned as an error
 * and ends the read, so a caller gets a whole record or list or nothing. Writers append compact
 * JSON to the caller's string and have no failure path. No state is kept between calls, so the
 * functions can be called in any order.
 */
#include "model_notes/records.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"

namespace model_notes {

namespace {

using json = nlohmann::json;
using strict_json::Error;

// Indexed by the numeric value of TagKind, in both directions: kind_by_name casts an index to the
// enum and tag_kind_name uses the enum as an index. A kind inserted in the enum has to be inserted
// at the same place here, or every later kind gets its neighbour's name.
constexpr std::array<std::string_view, kTagKindCount> kKindNames = {
    "toDo",    "important", "question",   "idea",      "critical", "contact",   "address",
    "phone",   "remember",  "definition", "highlight", "custom",   "customToDo"};

// Repeats the accepted names for the error message only; matching uses kKindNames, so a new kind
// has to be added in both lists.
Error unknown_kind(std::string_view got) {
  return strict_json::unknown_variant(
      got, {"toDo", "important", "question", "idea", "critical", "contact", "address", "phone",
            "remember", "definition", "highlight", "custom", "customToDo"});
}

// For input of an acceptable type whose value does not fit, such as a number out of range; a wrong
// type goes through strict_json::invalid_type instead. An object with two keys read as a kind
// gives "invalid value: map, expected map with a single key".
Error invalid_value(std::string_view got, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", got, expected)};
}

JsonResult<TagKind> kind_by_name(std::string_view s) {
  for (int i = 0; i < kTagKindCount; ++i) {
    if (kKindNames[static_cast<std::size_t>(i)] == s) return static_cast<TagKind>(i);
  }
  return base::Err(unknown_kind(s));
}

// `buffered`: the value was parsed whole first, where a unit variant may
// also arrive as an empty map.
JsonResult<TagKind> read_kind(const json& v, bool buffered) {
  if (v.is_string()) return kind_by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    // Refuses the empty object as well, so begin() below always points at an entry.
    if (v.size() != 1) return base::Err(invalid_value("map", "map with a single key"));
    auto it = v.begin();
    // The name is checked before its payload, so {"nope": 5} reports the unknown name and not the
    // number.
    BASE_TRY(k, kind_by_name(it.key()));
    const json& val = it.value();
    if (val.is_null() || (buffered && val.is_object() && val.empty())) return k;
    return base::Err(strict_json::invalid_type(val, "unit variant"));
  }
  return base::Err(strict_json::invalid_type(v, buffered ? "string or map" : "variant identifier"));
}

// Null gives an empty optional, while "" gives a present, empty string; the two stay distinct.
JsonResult<std::optional<std::string>> read_opt_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  BASE_TRY(s, strict_json::read_string(v));
  return std::optional<std::string>(std::move(s));
}

JsonResult<std::uint32_t> read_u32(const json& v) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // numbers. 4294967295 passes and 4294967296 is refused rather than cut down to 0 by the cast.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return base::Err(invalid_value(strict_json::describe(v), "u32"));
    }
    return static_cast<std::uint32_t>(n);
  }
  // A negative number such as -1 is stored signed and lands here, so it is reported as a bad
  // value. A fraction or a float such as 1.0 falls through and is reported as a bad type.
  if (v.is_number_integer()) return base::Err(invalid_value(strict_json::describe(v), "u32"));
  return base::Err(strict_json::invalid_type(v, "u32"));
}

JsonResult<std::int32_t> read_i32(const json& v) {
  std::int64_t n = 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared as 64-bit unsigned, before the conversion to signed, so a huge number cannot turn
    // negative and slip past. 2147483647 passes, 2147483648 does not.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return base::Err(invalid_value(strict_json::describe(v), "i32"));
    }
    n = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min()) {
      return base::Err(invalid_value(strict_json::describe(v), "i32"));
    }
  } else {
    return base::Err(strict_json::invalid_type(v, "i32"));
  }
  return static_cast<std::int32_t>(n);
}

JsonResult<double> read_f64(const json& v) {
  // Integers count as numbers here, so a coordinate written as 3 reads as 3.0.
  if (v.is_number()) return v.get<double>();
  return base::Err(strict_json::invalid_type(v, "f64"));
}

// Keeps the order of the numbers and accepts an empty list. One bad element discards all that was
// read before it.
JsonResult<std::vector<std::int32_t>> read_points(const json& v) {
  if (!v.is_array()) return base::Err(strict_json::invalid_type(v, "a sequence"));
  std::vector<std::int32_t> out;
  out.reserve(v.size());
  for (const json& e : v) {
    BASE_TRY(n, read_i32(e));
    out.push_back(n);
  }
  return out;
}

// Accepts the object form only, unlike strokes and canvas items, which may also be arrays. Unknown
// keys are skipped. Keys are visited in the sorted order of nlohmann::json, not in the order of
// the text, so with a bad "color" and a bad "id" the error is about "color".
JsonResult<TagDef> read_def(const json& v, bool buffered) {
  if (!v.is_object()) return base::Err(strict_json::invalid_type(v, "struct TagDef"));
  TagDef d;
  // Presence is tracked apart from the value, because an empty id or label and the default kind
  // Custom are all legal input. Icon and color need no flag: a missing key and null both leave
  // them empty.
  bool has_id = false, has_kind = false, has_label = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const json& val = it.value();
    if (k == "id") {
      BASE_TRY(s, strict_json::read_string(val));
      d.id = std::move(s);
      has_id = true;
    } else if (k == "kind") {
      BASE_TRY(kind, read_kind(val, buffered));
      d.kind = kind;
      has_kind = true;
    } else if (k == "label") {
      BASE_TRY(s, strict_json::read_string(val));
      d.label = std::move(s);
      has_label = true;
    } else if (k == "icon") {
      BASE_TRY(s, read_opt_string(val));
      d.icon = std::move(s);
    } else if (k == "color") {
      BASE_TRY(s, read_opt_string(val));
      d.color = std::move(s);
    }
  }
  // Reached only when each known key present was readable, so a type error takes precedence over a
  // missing field. For {} the report is "id".
  if (!has_id) return base::Err(strict_json::missing_field("id"));
  if (!has_kind) return base::Err(strict_json::missing_field("kind"));
  if (!has_label) return base::Err(strict_json::missing_field("label"));
  return d;
}

// Takes an object with named fields or an array of exactly five values in the order id, tool,
// color, width, points, for example ["s1", "pen", "red", 2, [0, 0, 5, 5]]. All five are required
// in both forms.
JsonResult<InkStroke> read_stroke(const json& v) {
  InkStroke s;
  if (v.is_array()) {
    if (v.size() != 5) {
      return base::Err(strict_json::invalid_length(v.size(), "struct InkStroke with 5 elements"));
    }
    BASE_TRY(id, strict_json::read_string(v[0]));
    BASE_TRY(tool, strict_json::read_string(v[1]));
    BASE_TRY(color, strict_json::read_string(v[2]));
    BASE_TRY(width, read_u32(v[3]));
    BASE_TRY(points, read_points(v[4]));
    return InkStroke{std::move(id), std::move(tool), std::move(color), width, std::move(points)};
  }
  if (!v.is_object()) return base::Err(strict_json::invalid_type(v, "struct InkStroke"));
  // One flag per required field; the positions have to match kNames below, which turns the first
  // unset flag into the name to report.
  bool seen[5] = {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const json& val = it.value();
    if (k == "id") {
      BASE_TRY(x, strict_json::read_string(val));
      s.id = std::move(x);
      seen[0] = true;
    } else if (k == "tool") {
      BASE_TRY(x, strict_json::read_string(val));
      s.tool = std::move(x);
      seen[1] = true;
    } else if (k == "color") {
      BASE_TRY(x, strict_json::read_string(val));
      s.color = std::move(x);
      seen[2] = true;
    } else if (k == "width") {
      BASE_TRY(x, read_u32(val));
      s.width = x;
      seen[3] = true;
    } else if (k == "points") {
      BASE_TRY(x, read_points(val));
      s.points = std::move(x);
      seen[4] = true;
    }
  }
  static constexpr std::array<std::string_view, 5> kNames = {"id", "tool", "color", "width",
                                                             "points"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!seen[i]) return base::Err(strict_json::missing_field(kNames[i]));
  }
  return s;
}

// Like read_stroke, takes an object or a positional array. The array must have all seven values,
// with null in the last place when there is no blob, whereas the object form may leave "blob" out.
JsonResult<CanvasItem> read_item(const json& v) {
  CanvasItem c;
  if (v.is_array()) {
    if (v.size() != 7) {
      return base::Err(strict_json::invalid_length(v.size(), "struct CanvasItem with 7 elements"));
    }
    BASE_TRY(id, strict_json::read_string(v[0]));
    BASE_TRY(kind, strict_json::read_string(v[1]));
    BASE_TRY(x, read_f64(v[2]));
    BASE_TRY(y, read_f64(v[3]));
    BASE_TRY(w, read_f64(v[4]));
    BASE_TRY(h, read_f64(v[5]));
    BASE_TRY(blob, read_opt_string(v[6]));
    return CanvasItem{std::move(id), std::move(kind), x, y, w, h, std::move(blob)};
  }
  if (!v.is_object()) return base::Err(strict_json::invalid_type(v, "struct CanvasItem"));
  // Six flags for seven fields, because "blob" is optional and has no entry in kNames either.
  bool seen[6] = {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const json& val = it.value();
    if (k == "id") {
      BASE_TRY(x, strict_json::read_string(val));
      c.id = std::move(x);
      seen[0] = true;
    } else if (k == "kind") {
      BASE_TRY(x, strict_json::read_string(val));
      c.kind = std::move(x);
      seen[1] = true;
    } else if (k == "x" || k == "y" || k == "w" || k == "h") {
      BASE_TRY(n, read_f64(val));
      // The key is known to be one of four one-letter names, so its first character decides and
      // the default case can only be "h".
      switch (k[0]) {
        case 'x': c.x = n; seen[2] = true; break;
        case 'y': c.y = n; seen[3] = true; break;
        case 'w': c.w = n; seen[4] = true; break;
        default: c.h = n; seen[5] = true; break;
      }
    } else if (k == "blob") {
      BASE_TRY(x, read_opt_string(val));
      c.blob = std::move(x);
    }
  }
  static constexpr std::array<std::string_view, 6> kNames = {"id", "kind", "x", "y", "w", "h"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!seen[i]) return base::Err(strict_json::missing_field(kNames[i]));
  }
  return c;
}

// Applies `one`, which must return a JsonResult<T>, to each element in order. The first failing
// element ends the read with its own error, which carries no index added here; an empty array
// gives an empty vector.
template <class T, class F>
JsonResult<std::vector<T>> read_list(const json& v, F&& one) {
  if (!v.is_array()) return base::Err(strict_json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const json& e : v) {
    auto r = one(e);
    if (!r) return base::Err(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// The element type selects the write_json overload; those are declared in the header, so they can
// be defined further down. An empty list gives [].
template <class T>
void write_list(std::string& out, const std::vector<T>& list) {
  out += '[';
  bool first = true;
  for (const T& e : list) {
    if (!first) out += ',';
    first = false;
    write_json(out, e);
  }
  out += ']';
}

void write_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    write_json_string(out, *s);
  } else {
    out += "null";
  }
}

}  // namespace

std::string_view tag_kind_name(TagKind k) {
  // A value outside the enum, possible through a cast, gives "custom" rather than an index past
  // the end of the table.
  auto i = static_cast<std::size_t>(k);
  return i < kKindNames.size() ? kKindNames[i] : kKindNames[static_cast<std::size_t>(TagKind::Custom)];
}

TagKind parse_tag_kind(std::string_view text) {
  auto r = kind_by_name(text);
  return r ? *r : TagKind::Custom;
}

bool tag_kind_marks_task(TagKind k) { return k == TagKind::ToDo || k == TagKind::CustomToDo; }

JsonResult<TagKind> read_tag_kind(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_kind(v, false);
}
JsonResult<TagKind> read_tag_kind_value(const json& v) { return read_kind(v, true); }

JsonResult<TagDef> read_tag_def(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_def(v, false);
}
JsonResult<TagDef> read_tag_def_value(const json& v) { return read_def(v, true); }

JsonResult<std::vector<TagDef>> read_tag_defs(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_list<TagDef>(v, [](const json& e) { return read_def(e, false); });
}
JsonResult<std::vector<TagDef>> read_tag_defs_value(const json& v) {
  return read_list<TagDef>(v, [](const json& e) { return read_def(e, true); });
}

JsonResult<InkStroke> read_ink_stroke(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_stroke(v);
}
// Strokes have no separate buffered form, so a parsed value and a text follow the same rules once
// the text is parsed. The same holds for canvas items.
JsonResult<InkStroke> read_ink_stroke_value(const json& v) { return read_stroke(v); }
JsonResult<std::vector<InkStroke>> read_ink_strokes(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_list<InkStroke>(v, read_stroke);
}
JsonResult<std::vector<InkStroke>> read_ink_strokes_value(const json& v) {
  return read_list<InkStroke>(v, read_stroke);
}

JsonResult<CanvasItem> read_canvas_item(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_item(v);
}
JsonResult<CanvasItem> read_canvas_item_value(const json& v) { return read_item(v); }
JsonResult<std::vector<CanvasItem>> read_canvas_items(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_list<CanvasItem>(v, read_item);
}
JsonResult<std::vector<CanvasItem>> read_canvas_items_value(const json& v) {
  return read_list<CanvasItem>(v, read_item);
}

void write_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      std::size_t start = i;
      auto c = base::next_utf8_scalar(s, i);
      if (c) {
        out.append(s.data() + start, i - start);
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  out += '"';
}

void write_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The library keeps a decimal point on whole values, so 3 is written as 3.0 and is still a
  // floating-point number when parsed again.
  out += json(d).dump();
}

// Written without escaping, which holds as long as the names in kKindNames are plain letters.
void write_json(std::string& out, TagKind k) {
  out += '"';
  out += tag_kind_name(k);
  out += '"';
}

void write_json(std::string& out, const TagDef& d) {
  out += "{\"id\":";
  write_json_string(out, d.id);
  out += ",\"kind\":";
  write_json(out, d.kind);
  out += ",\"label\":";
  write_json_string(out, d.label);
  // An absent icon or color is left out instead of written as null; read_def treats both alike. A
  // present but empty string is still written.
  if (d.icon) {
    out += ",\"icon\":";
    write_json_string(out, *d.icon);
  }
  if (d.color) {
    out += ",\"color\":";
    write_json_string(out, *d.color);
  }
  out += '}';
}
void write_json(std::string& out, const std::vector<TagDef>& list) { write_list(out, list); }

// Always writes the object form, never the array that read_stroke also accepts.
void write_json(std::string& out, const InkStroke& s) {
  out += "{\"id\":";
  write_json_string(out, s.id);
  out += ",\"tool\":";
  write_json_string(out, s.tool);
  out += ",\"color\":";
  write_json_string(out, s.color);
  out += ",\"width\":";
  out += std::to_string(s.width);
  out += ",\"points\":[";
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(s.points[i]);
  }
  out += "]}";
}
void write_json(std::string& out, const std::vector<InkStroke>& list) { write_list(out, list); }

void write_json(std::string& out, const CanvasItem& c) {
  out += "{\"id\":";
  write_json_string(out, c.id);
  out += ",\"kind\":";
  write_json_string(out, c.kind);
  out += ",\"x\":";
  write_json_double(out, c.x);
  out += ",\"y\":";
  write_json_double(out, c.y);
  out += ",\"w\":";
  write_json_double(out, c.w);
  out += ",\"h\":";
  write_json_double(out, c.h);
  out += ",\"blob\":";
  // Unlike the optional fields of a tag definition, the key is always written, with null when
  // there is no blob.
  write_opt_string(out, c.blob);
  out += '}';
}
void write_json(std::string& out, const std::vector<CanvasItem>& list) { write_list(out, list); }

}  // namespace model_notes
