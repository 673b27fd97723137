#include "notes_convert/tags.h"

#include "notes_convert/pm.h"

namespace notes_convert::tags {

bool is_todo_kind(TagKind k) { return k == TagKind::ToDo || k == TagKind::CustomToDo; }

std::string_view default_label(TagKind k) {
  switch (k) {
    case TagKind::ToDo: return "To-do";
    case TagKind::Important: return "Important";
    case TagKind::Question: return "Question";
    case TagKind::Idea: return "Idea";
    case TagKind::Critical: return "Critical";
    case TagKind::Contact: return "Contact";
    case TagKind::Address: return "Address";
    case TagKind::Phone: return "Phone number";
    case TagKind::Remember: return "Remember for later";
    case TagKind::Definition: return "Definition";
    case TagKind::Highlight: return "Highlight";
    case TagKind::Custom:
    case TagKind::CustomToDo: return {};
  }
  return {};
}

std::string marker_label(const TagDef& d) {
  if (!d.label.empty()) return d.label;
  if (d.kind == TagKind::Custom || d.kind == TagKind::CustomToDo) return d.id;
  return std::string(default_label(d.kind));
}

const std::vector<TagDef>& TagCatalog::builtin() {
  static const std::vector<TagDef> defs = [] {
    std::vector<TagDef> v;
    auto add = [&](const char* id, TagKind k) { v.push_back(TagDef{id, k, "", {}, {}}); };
    add("todo", TagKind::ToDo);
    add("important", TagKind::Important);
    add("question", TagKind::Question);
    add("idea", TagKind::Idea);
    add("critical", TagKind::Critical);
    add("contact", TagKind::Contact);
    add("address", TagKind::Address);
    add("phone", TagKind::Phone);
    add("remember", TagKind::Remember);
    add("definition", TagKind::Definition);
    add("highlight", TagKind::Highlight);
    return v;
  }();
  return defs;
}

std::string TagCatalog::marker(const std::vector<std::string>& ids, bool done,
                               std::string (*label)(std::string_view)) const {
  auto l = [&](const std::string& s) { return label ? label(s) : s; };
  std::string out;
  const auto& all = effective();
  for (const auto& id : ids) {
    const TagDef* def = nullptr;
    for (const auto& d : all) {
      if (d.id == id) {
        def = &d;
        break;
      }
    }
    if (!def) {
      out += " [" + l(id) + "]";
    } else if (done && is_todo_kind(def->kind)) {
      out += " [" + l(marker_label(*def)) + ": done]";
    } else {
      out += " [" + l(marker_label(*def)) + "]";
    }
  }
  return out;
}

namespace {

bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Stripped TagCatalog::strip_markers(std::string_view text) const {
  Stripped r;
  std::string_view s = pm::trim_ws_end(text);
  const auto& all = effective();
  while (!s.empty() && s.back() == ']') {
    std::string_view body = s.substr(0, s.size() - 1);
    std::size_t open = body.rfind(" [");
    if (open == std::string_view::npos) break;
    std::string_view inner = body.substr(open + 2);
    bool done = false;
    if (inner.size() >= 6 && inner.substr(inner.size() - 6) == ": done") {
      done = true;
      inner.remove_suffix(6);
    }
    const TagDef* def = nullptr;
    for (const auto& d : all) {
      if (ascii_case_equal(marker_label(d), inner)) {
        def = &d;
        break;
      }
    }
    if (!def) break;
    if (done && !is_todo_kind(def->kind)) break;
    if (is_todo_kind(def->kind)) {
      if (done) {
        r.checked = true;
      } else if (r.checked != true) {
        r.checked = false;
      }
    }
    r.ids.insert(r.ids.begin(), def->id);
    s = s.substr(0, open);
  }
  r.text = std::string(s);
  return r;
}

}  // namespace notes_convert::tags

namespace notes_convert {

std::string take_title(std::vector<nlohmann::json>& blocks, std::string default_title) {
  if (!blocks.empty() && pm::type_of(blocks.front()) == "heading" &&
      pm::attr_uint(blocks.front(), "level") == 1u) {
    std::string t(pm::trim_ws(pm::inline_text(blocks.front())));
    if (!t.empty()) {
      blocks.erase(blocks.begin());
      return t;
    }
  }
  return default_title;
}

std::string title_from_file_name(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(pm::trim_ws(name));
}

}  // namespace notes_convert
