#include "notes_convert/pm.h"

#include <utility>

#include "unicode/unicode.h"

namespace notes_convert::pm {

json node(std::string_view type, json attrs, Nodes content) {
  json n = json::object();
  n["type"] = std::string(type);
  if (attrs.is_object() && !attrs.empty()) n["attrs"] = std::move(attrs);
  if (!content.empty()) n["content"] = json(std::move(content));
  return n;
}

json text(std::string t, const Nodes& marks) {
  json n = json::object();
  n["type"] = "text";
  n["text"] = std::move(t);
  if (!marks.empty()) n["marks"] = json(marks);
  return n;
}

json mark(std::string_view type) {
  json m = json::object();
  m["type"] = std::string(type);
  return m;
}

json mark_with(std::string_view type, json attrs) {
  json m = json::object();
  m["type"] = std::string(type);
  m["attrs"] = std::move(attrs);
  return m;
}

json heading(std::uint8_t level, Nodes content) {
  if (level == 0) level = 1;
  if (level > 6) level = 6;
  return node("heading", json{{"level", level}}, std::move(content));
}

json list_item(json block, ListKind kind) {
  Nodes content;
  content.push_back(std::move(block));
  if (kind.kind == ListKind::Kind::Task) {
    return node("taskItem", json{{"checked", kind.checked}}, std::move(content));
  }
  return node("listItem", json::object(), std::move(content));
}

void set_attr(json& n, std::string_view name, json value) {
  if (!n.is_object()) return;
  auto it = n.find("attrs");
  if (it == n.end()) {
    n["attrs"] = json::object();
    it = n.find("attrs");
  }
  if (!it->is_object()) return;
  (*it)[std::string(name)] = std::move(value);
}

const json* attr(const json& n, std::string_view name) {
  if (!n.is_object()) return nullptr;
  auto a = n.find("attrs");
  if (a == n.end() || !a->is_object()) return nullptr;
  auto v = a->find(name);
  if (v == a->end()) return nullptr;
  return &*v;
}

std::optional<std::string> attr_str(const json& n, std::string_view name) {
  const json* v = attr(n, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> attr_uint(const json& n, std::string_view name) {
  const json* v = attr(n, name);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::string_view type_of(const json& n) {
  if (!n.is_object()) return {};
  auto t = n.find("type");
  if (t == n.end() || !t->is_string()) return {};
  return t->get_ref<const std::string&>();
}

const json* content_of(const json& n) {
  if (!n.is_object()) return nullptr;
  auto c = n.find("content");
  if (c == n.end() || !c->is_array()) return nullptr;
  return &*c;
}

std::vector<Mark> marks(const json& n) {
  std::vector<Mark> out;
  if (!n.is_object()) return out;
  auto m = n.find("marks");
  if (m == n.end() || !m->is_array()) return out;
  for (const auto& e : *m) {
    std::string type;
    json attrs;
    if (e.is_object()) {
      auto t = e.find("type");
      if (t != e.end() && t->is_string()) type = t->get<std::string>();
      auto a = e.find("attrs");
      if (a != e.end()) attrs = *a;
    }
    out.emplace_back(std::move(type), std::move(attrs));
  }
  return out;
}

namespace {

bool is_text_node(const json& n) { return type_of(n) == "text"; }

const std::string* text_member(const json& n) {
  if (!n.is_object()) return nullptr;
  auto t = n.find("text");
  if (t == n.end() || !t->is_string()) return nullptr;
  return &t->get_ref<const std::string&>();
}

// Marks equal as the JSON member: both absent, or both present and equal.
bool same_marks(const json& a, const json& b) {
  auto ma = a.find("marks");
  auto mb = b.find("marks");
  bool ha = ma != a.end(), hb = mb != b.end();
  if (ha != hb) return false;
  return !ha || *ma == *mb;
}

bool has_mark(const json& n, std::string_view type) {
  for (const auto& [t, a] : marks(n)) {
    if (t == type) return true;
  }
  return false;
}

}  // namespace

Nodes normalize_inline(Nodes run) {
  Nodes out;
  out.reserve(run.size());
  for (auto& n : run) {
    if (!is_text_node(n)) {
      out.push_back(std::move(n));
      continue;
    }
    const std::string* t = text_member(n);
    if (!t || t->empty()) continue;
    if (!out.empty() && is_text_node(out.back()) && same_marks(out.back(), n)) {
      out.back()["text"].get_ref<std::string&>() += *t;
      continue;
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::string inline_text(const json& root) {
  // inline_text::walk over an explicit stack: content may nest deeply.
  std::string out;
  std::vector<const json*> stack{&root};
  while (!stack.empty()) {
    const json* n = stack.back();
    stack.pop_back();
    std::string_view type = type_of(*n);
    if (type == "text") {
      if (const std::string* t = text_member(*n)) out += *t;
    } else if (type == "hardBreak") {
      out += '\n';
    } else if (type == "pageLink") {
      if (auto title = attr_str(*n, "title")) out += *title;
    } else if (const json* c = content_of(*n)) {
      for (auto it = c->rbegin(); it != c->rend(); ++it) stack.push_back(&*it);
    }
  }
  return out;
}

std::string_view trim_ws_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!unicode::is_white_space(unicode::next_scalar(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_ws_end(std::string_view s) {
  std::size_t end = 0, pos = 0;
  while (pos < s.size()) {
    char32_t c = unicode::next_scalar(s, pos);
    if (!unicode::is_white_space(c)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

bool is_blank(std::string_view s) { return trim_ws_start(s).empty(); }

namespace {

Nodes link_pages(Nodes run, const tags::TagCatalog& catalog) {
  Nodes out;
  for (auto& n : run) {
    const std::string* t = is_text_node(n) ? text_member(n) : nullptr;
    if (!t || has_mark(n, "link") || has_mark(n, "code")) {
      out.push_back(std::move(n));
      continue;
    }
    const std::string& s = *t;
    Nodes pieces;
    bool linked = false;
    std::size_t pos = 0;
    std::string plain;
    Nodes node_marks;
    if (auto m = n.find("marks"); m != n.end() && m->is_array()) {
      for (const auto& e : *m) node_marks.push_back(e);
    }
    auto flush_plain = [&] {
      if (!plain.empty()) pieces.push_back(text(std::move(plain), node_marks));
      plain.clear();
    };
    for (;;) {
      std::size_t open = s.find("[[", pos);
      if (open == std::string::npos) break;
      std::size_t close = s.find("]]", open + 2);
      if (close == std::string::npos) break;
      std::string_view inner(s.data() + open + 2, close - open - 2);
      std::optional<std::string> id;
      std::string_view title = trim_ws(inner);
      if (inner.find('\n') == std::string_view::npos) id = catalog.resolve_page(title);
      if (id) {
        plain.append(s, pos, open - pos);
        flush_plain();
        pieces.push_back(node("pageLink", json{{"pageId", *id}, {"title", std::string(title)}}, {}));
        linked = true;
      } else {
        plain.append(s, pos, close + 2 - pos);
      }
      pos = close + 2;
    }
    if (!linked) {
      out.push_back(std::move(n));
      continue;
    }
    plain.append(s, pos, std::string::npos);
    flush_plain();
    for (auto& p : pieces) out.push_back(std::move(p));
  }
  return normalize_inline(std::move(out));
}

void flush(Nodes& run, Nodes& out, std::optional<std::uint8_t> level,
           const tags::TagCatalog& catalog) {
  Nodes r = normalize_inline(std::move(run));
  run.clear();
  if (catalog.resolve_page) r = link_pages(std::move(r), catalog);
  if (!r.empty() && is_text_node(r.front())) {
    auto& t = r.front()["text"];
    if (t.is_string()) t = std::string(trim_ws_start(t.get_ref<const std::string&>()));
  }
  if (!r.empty() && is_text_node(r.back())) {
    auto& t = r.back()["text"];
    if (t.is_string()) t = std::string(trim_ws_end(t.get_ref<const std::string&>()));
  }
  r = normalize_inline(std::move(r));
  json block;
  if (level) {
    block = heading(*level, std::move(r));
  } else {
    if (r.empty()) return;
    block = node("paragraph", json::object(), std::move(r));
  }
  json* content = block.contains("content") ? &block["content"] : nullptr;
  if (content && !content->empty() && is_text_node(content->back())) {
    const std::string* t = text_member(content->back());
    if (t) {
      auto stripped = catalog.strip_markers(*t);
      if (!stripped.ids.empty()) {
        if (stripped.text.empty()) {
          content->erase(content->end() - 1);
          if (content->empty()) block.erase("content");
        } else {
          content->back()["text"] = std::move(stripped.text);
        }
        set_attr(block, "tags", json(stripped.ids));
        if (stripped.checked) set_attr(block, "checked", *stripped.checked);
      }
    }
  }
  out.push_back(std::move(block));
}

}  // namespace

Nodes text_blocks(Nodes run, std::optional<std::uint8_t> heading_level,
                  const tags::TagCatalog& catalog) {
  Nodes pending, out;
  for (auto& n : run) {
    std::string_view t = type_of(n);
    if (t == "image" || t == "attachment") {
      flush(pending, out, heading_level, catalog);
      out.push_back(std::move(n));
    } else {
      pending.push_back(std::move(n));
    }
  }
  if (!pending.empty() || out.empty()) flush(pending, out, heading_level, catalog);
  return out;
}

BlockTags block_tags(const json& block) {
  BlockTags bt;
  if (const json* t = attr(block, "tags"); t && t->is_array()) {
    for (const auto& e : *t) {
      if (e.is_string()) bt.ids.push_back(e.get<std::string>());
    }
  }
  if (const json* c = attr(block, "checked"); c && c->is_boolean()) bt.checked = c->get<bool>();
  return bt;
}

namespace {

bool same_kind(const ListKind& a, const ListKind& b) { return a.kind == b.kind; }

// Recursion is bounded by the 256 depths an item can have.
json build_list(std::vector<Flat>& items, std::size_t& i, Flat first) {
  const ListKind k = *first.list_kind;
  const std::uint8_t d = first.depth;
  Nodes list;
  list.push_back(list_item(std::move(first.block), k));
  while (i < items.size() && items[i].list_kind) {
    Flat& next = items[i];
    if (next.depth > d) {
      Flat taken = std::move(next);
      ++i;
      json nested = build_list(items, i, std::move(taken));
      json& last = list.back();
      if (!last.contains("content")) last["content"] = json::array();
      last["content"].push_back(std::move(nested));
    } else if (next.depth == d && same_kind(*next.list_kind, k)) {
      Flat taken = std::move(next);
      ++i;
      list.push_back(list_item(std::move(taken.block), *taken.list_kind));
    } else {
      break;
    }
  }
  switch (k.kind) {
    case ListKind::Kind::Bullet: return node("bulletList", json::object(), std::move(list));
    case ListKind::Kind::Ordered:
      return node("orderedList", k.start == 1 ? json::object() : json{{"start", k.start}},
                  std::move(list));
    case ListKind::Kind::Task: return node("taskList", json::object(), std::move(list));
  }
  return json();
}

}  // namespace

Nodes nest_lists(std::vector<Flat> items) {
  Nodes out;
  std::size_t i = 0;
  while (i < items.size()) {
    Flat f = std::move(items[i]);
    ++i;
    if (!f.list_kind) {
      out.push_back(std::move(f.block));
      continue;
    }
    out.push_back(build_list(items, i, std::move(f)));
  }
  return out;
}

}  // namespace notes_convert::pm
