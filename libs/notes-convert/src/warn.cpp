/*
 * Collects conversion warnings, merging those whose finished text is equal, and translates
 * warnings and export formats to and from JSON. Warnings::warn fills a template and hands the
 * result to push, which finds an earlier entry through an index from text to list position; take
 * gives the list away and resets that index. The two write functions append JSON text, to_value
 * builds the same fields as a JSON value, and the readers go the other way, stopping at the first
 * error. Both public format readers go through read_format and differ in one flag.
 */
#include "notes_convert/warn.h"

#include "notes_convert/convert.h"

namespace notes_convert::warn {

using nlohmann::json;

void Warnings::warn(std::string_view code, std::string_view template_text, const Params& params) {
  ConvertWarning w;
  w.code = std::string(code);
  w.text = std::string(template_text);
  for (const auto& [name, value] : params) {
    const std::string ph = "{" + name + "}";
    std::string out;
    std::size_t pos = 0;
    // The search goes on behind the inserted value, so a value that holds its own placeholder is
    // not expanded again: "{a}" with a = "{a}!" ends as "{a}!". A later parameter does scan text
    // that earlier values brought in.
    for (;;) {
      std::size_t hit = w.text.find(ph, pos);
      if (hit == std::string::npos) break;
      out.append(w.text, pos, hit - pos);
      out += value;
      pos = hit + ph.size();
    }
    out.append(w.text, pos, std::string::npos);
    w.text = std::move(out);
    w.params[name] = value;
  }
  w.count = 1;
  push(std::move(w));
}

// Only the text decides what is a repeat. A warning with the same text but another code or other
// params is added to the first entry, whose code and params stay.
void Warnings::push(ConvertWarning w) {
  auto it = index_.find(w.text);
  if (it != index_.end()) {
    // A repeat adds at least one: an entry at 2 that meets a warning with count 0 goes to 3.
    list_[it->second].count += w.count == 0 ? 1 : w.count;
    return;
  }
  // The size before push_back is the position of the new entry. The text must be copied into the
  // index first, because the next line moves w away.
  index_.emplace(w.text, list_.size());
  list_.push_back(std::move(w));
}

std::vector<ConvertWarning> Warnings::take() {
  // Without this, later warnings could match positions in a list that has been moved out.
  index_.clear();
  return std::move(list_);
}

void write_warning(std::string& out, const ConvertWarning& w) {
  out += "{\"code\":";
  out += json(w.code).dump();
  if (!w.params.empty()) {
    out += ",\"params\":{";
    bool first = true;
    for (const auto& [k, v] : w.params) {
      if (!first) out += ',';
      first = false;
      out += json(k).dump();
      out += ':';
      out += json(v).dump();
    }
    out += '}';
  }
  out += ",\"text\":";
  out += json(w.text).dump();
  out += ",\"count\":";
  out += std::to_string(w.count);
  out += '}';
}

// Appends a bare member without outer braces; the caller writes the object around it.
void write_warnings(std::string& out, const std::vector<ConvertWarning>& list) {
  out += "\"warnings\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write_warning(out, list[i]);
  }
  out += ']';
}

json to_value(const std::vector<ConvertWarning>& list) {
  json arr = json::array();
  for (const auto& w : list) {
    json o = json::object();
    o["code"] = w.code;
    if (!w.params.empty()) o["params"] = w.params;
    o["text"] = w.text;
    o["count"] = w.count;
    arr.push_back(std::move(o));
  }
  return arr;
}

namespace {

base::Result<std::map<std::string, std::string>, strict_json::Error> read_params(const json& v) {
  if (!v.is_object()) return base::Err(strict_json::invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, val] : v.items()) {
    if (!val.is_string()) return base::Err(strict_json::invalid_type(val, "a string"));
    out.emplace(k, val.get<std::string>());
  }
  return out;
}

}  // namespace

// Takes an array in the order code, params, text, count, or an object. In an object params may be
// absent and unknown keys are ignored.
base::Result<ConvertWarning, strict_json::Error> read_warning(const json& v) {
  ConvertWarning w;
  if (v.is_array()) {
    if (v.size() != 4) {
      return base::Err(strict_json::invalid_length(v.size(), "struct ConvertWarning with 4 elements"));
    }
    BASE_TRY(code, strict_json::read_string(v[0]));
    BASE_TRY(params, read_params(v[1]));
    BASE_TRY(text, strict_json::read_string(v[2]));
    BASE_TRY(count, strict_json::read_u64(v[3]));
    return ConvertWarning{std::move(code), std::move(params), std::move(text), count};
  }
  if (!v.is_object()) return base::Err(strict_json::invalid_type(v, "struct ConvertWarning"));
  // The flags tell a missing field from one that is present but empty or 0.
  bool has_code = false, has_text = false, has_count = false;
  for (const auto& [k, val] : v.items()) {
    if (k == "code") {
      BASE_TRY(s, strict_json::read_string(val));
      w.code = std::move(s);
      has_code = true;
    } else if (k == "text") {
      BASE_TRY(s, strict_json::read_string(val));
      w.text = std::move(s);
      has_text = true;
    } else if (k == "count") {
      BASE_TRY(n, strict_json::read_u64(val));
      w.count = n;
      has_count = true;
    } else if (k == "params") {
      BASE_TRY(p, read_params(val));
      w.params = std::move(p);
    }
  }
  if (!has_code) return base::Err(strict_json::missing_field("code"));
  if (!has_text) return base::Err(strict_json::missing_field("text"));
  if (!has_count) return base::Err(strict_json::missing_field("count"));
  return w;
}

base::Result<std::vector<ConvertWarning>, strict_json::Error> read_warnings(const json& v) {
  if (!v.is_array()) return base::Err(strict_json::invalid_type(v, "a sequence"));
  std::vector<ConvertWarning> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    BASE_TRY(w, read_warning(e));
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace notes_convert::warn

namespace notes_convert {

namespace {

base::Result<ExportFormat, strict_json::Error> format_name(std::string_view s) {
  if (s == "md") return ExportFormat::Markdown;
  if (s == "html") return ExportFormat::Html;
  if (s == "docx") return ExportFormat::Docx;
  return base::Err(strict_json::unknown_variant(s, {"md", "html", "docx"}));
}

// Accepts "md" or {"md": null}; with buffered set, {"md": {}} passes too.
base::Result<ExportFormat, strict_json::Error> read_format(const nlohmann::json& v, bool buffered) {
  if (v.is_string()) return format_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) {
      return base::Err(strict_json::invalid_type(v, "map with a single key"));
    }
    auto it = v.begin();
    BASE_TRY(f, format_name(it.key()));
    const auto& val = it.value();
    if (val.is_null() || (buffered && val.is_object() && val.empty())) return f;
    return base::Err(strict_json::invalid_type(val, "unit variant"));
  }
  return base::Err(strict_json::invalid_type(v, buffered ? "string or map" : "variant identifier"));
}

}  // namespace

base::Result<ExportFormat, strict_json::Error> read_export_format(std::string_view json_text) {
  BASE_TRY(v, strict_json::parse(json_text));
  return read_format(v, false);
}

base::Result<ExportFormat, strict_json::Error> read_export_format_value(const nlohmann::json& v) {
  return read_format(v, true);
}

std::string ConvertError::to_string() const {
  switch (kind_) {
    case Kind::OneNote: return detail_;
    case Kind::Docx: return "the .docx file could not be read: " + detail_;
    case Kind::NotUtf8: return "the file is not valid UTF-8 text";
    case Kind::Message: return detail_;
  }
  // Reached only when kind_ holds none of the four listed values.
  return detail_;
}

}  // namespace notes_convert
