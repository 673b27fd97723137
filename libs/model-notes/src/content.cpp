/*
 * Writes JSON nodes into engine containers and reads them back as PmNode trees, which can be
 * turned into JSON or plain text. An element becomes a map with a name, attributes and a child
 * list, while neighbouring text nodes share one text container whose marks are ranges.
 * check_blocks makes the writer's structural checks without touching the document, so it belongs
 * before write_children, which does not undo earlier inserts when it fails. Recursion is bounded
 * by depth_left when writing and by base::kMaxNestingDepth when reading.
 */
#include "model_notes/content.h"

#include <algorithm>

#include "base/utf8.h"
#include "mavo_internal/value_json.h"
#include "model_notes/common.h"

namespace model_notes {

namespace {

using json = nlohmann::json;
using mavo::MavoValue;
using mavo_internal::handler::ListHandler;
using mavo_internal::handler::MapHandler;
using mavo_internal::handler::TextHandler;

// Returns a pointer into v, valid while v is unchanged. A non-object gives nullptr, but a member
// that is present with a JSON null gives a non-null pointer, so callers still test the type.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool is_text_node(const json& v) {
  const json* t = member(v, "type");
  return t && t->is_string() && t->get_ref<const std::string&>() == "text";
}

// Leaves count 0, an empty array 1 and [[1]] 2. The walk stops at the first container past the
// limit, so a result above the limit only says that it was passed, not how deep the value really
// is.
std::size_t json_depth(const json& v) {
  // Work list: (value, depth).
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> work{{&v, 1}};
  while (!work.empty()) {
    auto [x, d] = work.back();
    work.pop_back();
    if (!x->is_array() && !x->is_object()) continue;
    deepest = std::max(deepest, d);
    if (d > base::kMaxNestingDepth) return d;
    for (const json& c : *x) work.emplace_back(&c, d + 1);
  }
  return deepest;
}

// A value the engine keeps inside one container entry.
bool value_fits(const json& v) { return json_depth(v) < base::kMaxNestingDepth; }

NotesError too_deep() {
  return NotesError::InvalidContent("content nests deeper than " + std::to_string(kMaxContentDepth) + " levels");
}

// The same walk and order as the writer, so the first fault is the one the
// writer would meet.
template <class Seq>
NotesResult<void> check_seq(const Seq& nodes, std::size_t depth_left) {
  // Text nodes use up no depth. With depth_left 0 a list of text nodes still passes, while an
  // element in it is refused.
  for (const json& node : nodes) {
    if (is_text_node(node)) {
      const json* marks = member(node, "marks");
      if (marks && marks->is_array()) {
        for (const json& m : *marks) {
          const json* t = member(m, "type");
          if (!t || !t->is_string()) return base::Err(NotesError::InvalidContent("mark without type"));
          const json* a = member(m, "attrs");
          // A mark's attrs are stored as one value, so the whole object is measured: {"a":[1]}
          // counts 2. Element attributes are stored one by one, so there only [1] is measured and
          // counts 1.
          if (a && a->is_object() && !value_fits(*a)) return base::Err(too_deep());
        }
      }
      continue;
    }
    const json* t = member(node, "type");
    if (!t || !t->is_string()) return base::Err(NotesError::InvalidContent("node without type"));
    if (depth_left == 0) return base::Err(too_deep());
    if (const json* a = member(node, "attrs"); a && a->is_object()) {
      for (const auto& [k, v] : a->items()) {
        // Null attributes are skipped here because the writer does not store them.
        if (!v.is_null() && !value_fits(v)) return base::Err(too_deep());
      }
    }
    const json* content = member(node, "content");
    // depth_left is at least 1 here, since the zero case has returned above, so the unsigned
    // subtraction cannot wrap.
    if (content && content->is_array()) BASE_TRY_VOID(check_seq(*content, depth_left - 1));
  }
  return {};
}

NotesError engine(mavo::MavoError e) { return NotesError::Engine(std::move(e)); }

// Inserts nodes from pos onwards and returns the position after the last insert. A run of text
// nodes takes one slot: text, text, paragraph, text written at 2 fill slots 2, 3 and 4, and the
// result is 5.
template <class Seq>
NotesResult<std::size_t> write_seq(const ListHandler& list, std::size_t pos, const Seq& nodes, std::size_t depth_left) {
  auto it = std::begin(nodes);
  auto end = std::end(nodes);
  while (it != end) {
    const json& node = *it;
    if (is_text_node(node)) {
      auto run_end = it;
      while (run_end != end && is_text_node(*run_end)) ++run_end;
      // The container is inserted even when the whole run has no characters, so the run still
      // takes its slot.
      auto text = list.insert_container(pos, TextHandler::new_detached());
      if (!text) return base::Err(engine(std::move(text).error()));
      // The text of the whole run goes in before any mark is set, because the mark ranges refer to
      // characters that must already be there.
      std::string all;
      for (auto m = it; m != run_end; ++m) {
        const json* s = member(*m, "text");
        if (s && s->is_string()) all += s->get_ref<const std::string&>();
      }
      if (!all.empty()) {
        if (auto r = text->insert_unicode(0, all); !r) return base::Err(engine(std::move(r).error()));
      }
      std::size_t start = 0;
      for (auto m = it; m != run_end; ++m) {
        const json* s = member(*m, "text");
        // Mark positions count Unicode scalars, not bytes, to match PosType::Unicode below. For
        // the nodes "né" and "x" the ranges are 0 to 2 and 2 to 3, although "né" takes three bytes
        // in UTF-8.
        std::size_t n = (s && s->is_string()) ? base::count_utf8_scalars(s->get_ref<const std::string&>()) : 0;
        const json* marks = member(*m, "marks");
        if (marks && marks->is_array()) {
          for (const json& mk : *marks) {
            const json* t = member(mk, "type");
            if (!t || !t->is_string()) return base::Err(NotesError::InvalidContent("mark without type"));
            const json* a = member(mk, "attrs");
            // A mark without attrs is stored with an empty map, not null, because marks_of drops
            // null values and the mark would be gone when read back.
            MavoValue value = (a && a->is_object()) ? json_to_mavo(*a)
                                                    : MavoValue::from(mavo_common::value::MavoMap());
            // An empty node has no range to mark, but its mark types are still checked above, so a
            // malformed mark fails here just as it does in check_seq.
            if (n > 0) {
              auto r = text->mark(start, start + n, t->get_ref<const std::string&>(), value,
                                  mavo_internal::cursor::PosType::Unicode);
              if (!r) return base::Err(engine(std::move(r).error()));
            }
          }
        }
        start += n;
      }
      ++pos;
      it = run_end;
      continue;
    }
    const json* t = member(node, "type");
    if (!t || !t->is_string()) return base::Err(NotesError::InvalidContent("node without type"));
    if (depth_left == 0) return base::Err(too_deep());
    // Type and depth are checked before this insert, so a node refused for either reason leaves no
    // partly filled map of its own.
    auto map = list.insert_container(pos, MapHandler::new_detached());
    if (!map) return base::Err(engine(std::move(map).error()));
    if (auto r = map->insert("nodeName", MavoValue::from(t->get_ref<const std::string&>())); !r) {
      return base::Err(engine(std::move(r).error()));
    }
    // The attribute map and the child list are created even when they stay empty, so a fully
    // written element has the same three entries whatever its input.
    auto attrs = map->insert_container("attributes", MapHandler::new_detached());
    if (!attrs) return base::Err(engine(std::move(attrs).error()));
    if (const json* a = member(node, "attrs"); a && a->is_object()) {
      // nlohmann keeps object members in ascending name order.
      for (const auto& [k, v] : a->items()) {
        if (v.is_null()) continue;
        // json_to_mavo gives no error for a value that nests too deep, so that case is reported
        // only by an earlier check_blocks.
        if (auto r = attrs->insert(k, json_to_mavo(v)); !r) return base::Err(engine(std::move(r).error()));
      }
    }
    auto kids = map->insert_container("children", ListHandler::new_detached().to_handler());
    if (!kids) return base::Err(engine(std::move(kids).error()));
    const json* content = member(node, "content");
    if (content && content->is_array() && !content->empty()) {
      BASE_TRY(done, write_seq(*kids->as_list(), 0, *content, depth_left - 1));
      (void)done;
    }
    ++pos;
    ++it;
  }
  return pos;
}

// A null value means the mark is not set on this stretch of text. Sorting by name makes the result
// independent of the map's iteration order.
std::vector<std::pair<std::string, json>> marks_of(const std::optional<mavo_common::value::MavoMap>& attrs) {
  std::vector<std::pair<std::string, json>> out;
  if (!attrs) return out;
  for (const auto& [k, v] : *attrs) {
    if (v.is_null()) continue;
    out.emplace_back(k, mavo_internal::value::to_json_value(v));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Reading is lenient: an entry that is missing, unreadable or of the wrong type leaves the node's
// default in place, and no error is raised.
PmNode read_map(const MapHandler& map, std::size_t depth) {
  PmNode node;
  auto name = map.get_("nodeName");
  if (name && *name) {
    if (const MavoValue* v = (*name)->as_value()) node.name = string_of(*v).value_or("");
  }
  auto attrs = map.get_("attributes");
  if (attrs && *attrs) {
    if (const auto* h = (*attrs)->as_handler(); h && h->as_map()) {
      auto deep = h->as_map()->get_deep_value();
      if (deep) {
        json j = mavo_internal::value::to_json_value(*deep);
        if (j.is_object()) node.attrs = std::move(j);
      }
    }
  }
  // At the limit the node keeps its name and attributes but loses its children.
  if (depth >= base::kMaxNestingDepth) return node;
  auto kids = map.get_("children");
  if (!kids || !*kids) return node;
  const auto* kh = (*kids)->as_handler();
  if (!kh || !kh->as_list()) return node;
  const ListHandler& list = *kh->as_list();
  auto n = list.len();
  if (!n) return node;
  for (std::size_t i = 0; i < *n; ++i) {
    auto e = list.get_(i);
    if (!e || !*e) continue;
    if (const MavoValue* v = (*e)->as_value()) {
      // A plain string in the child list is accepted as unmarked text. Other plain values and
      // empty strings are skipped.
      if (const auto* s = v->as_string(); s && !s->as_str().empty()) {
        node.children.push_back(PmNode::text_node(std::string(s->as_str())));
      }
      continue;
    }
    const auto* h = (*e)->as_handler();
    if (h->as_map()) {
      // One level of elements is two containers, the child list and the child's map, so depth
      // grows by 2: nested elements are read at 0, 2, 4 and so on.
      node.children.push_back(read_map(*h->as_map(), depth + 2));
    } else if (h->as_text()) {
      // Each insert segment becomes its own text node with its own marks, so one text container
      // can yield several children.
      auto delta = h->as_text()->get_delta();
      if (!delta) continue;
      for (auto& item : *delta) {
        if (!item.is_insert() || item.insert.empty()) continue;
        PmNode t = PmNode::text_node(std::move(item.insert));
        t.marks = marks_of(item.attributes);
        node.children.push_back(std::move(t));
      }
    }
  }
  return node;
}

bool has_text_child(const PmNode& n) {
  return std::any_of(n.children.begin(), n.children.end(), [](const PmNode& c) { return c.is_text(); });
}

// Descends until it meets a block that holds text, adds that block as one line and goes no deeper.
// A list item with paragraphs "a" and "b" gives two lines. Blocks without text add no line, and a
// text node passed in directly adds nothing.
void collect(const PmNode& node, std::vector<std::string>& lines, std::size_t depth) {
  if (node.is_text()) return;
  if (node.name == "heading" || node.name == "paragraph" || node.name == "codeBlock" || has_text_child(node)) {
    std::string line;
    node.inline_text(line);
    if (!line.empty()) lines.push_back(std::move(line));
    return;
  }
  if (depth >= base::kMaxNestingDepth) return;
  for (const PmNode& c : node.children) collect(c, lines, depth + 1);
}

void inline_into(const PmNode& n, std::string& out, std::size_t depth) {
  if (n.is_text()) {
    out += n.text_value;
    return;
  }
  // The title stands in only for a link without children; otherwise the children supply the text.
  if (n.name == "pageLink" && n.children.empty()) {
    auto it = n.attrs.find("title");
    if (it != n.attrs.end() && it->is_string()) out += it->get_ref<const std::string&>();
    return;
  }
  if (n.name == "hardBreak") {
    // One collected line can therefore contain a newline itself.
    out += '\n';
    return;
  }
  if (depth >= base::kMaxNestingDepth) return;
  for (const PmNode& c : n.children) inline_into(c, out, depth + 1);
}

json to_json_at(const PmNode& n, std::size_t depth) {
  json out = json::object();
  if (n.is_text()) {
    out["type"] = "text";
    out["text"] = n.text_value;
    if (!n.marks.empty()) {
      json marks = json::array();
      for (const auto& [name, value] : n.marks) {
        json m = json::object();
        m["type"] = name;
        // The empty map that the writer stores for a mark without attrs is left out again here, so
        // such a mark comes back in its short form.
        if (value.is_object() && !value.empty()) m["attrs"] = value;
        marks.push_back(std::move(m));
      }
      out["marks"] = std::move(marks);
    }
    return out;
  }
  out["type"] = n.name;
  if (!n.attrs.empty()) out["attrs"] = n.attrs;
  // Below the depth limit's last level children are left out without an error.
  if (!n.children.empty() && depth < base::kMaxNestingDepth) {
    json content = json::array();
    for (const PmNode& c : n.children) content.push_back(to_json_at(c, depth + 1));
    out["content"] = std::move(content);
  }
  return out;
}

}  // namespace

PmNode PmNode::element(std::string name) {
  PmNode n;
  n.name = std::move(name);
  return n;
}

PmNode PmNode::text_node(std::string text) {
  PmNode n;
  n.kind = Kind::Text;
  // A null attrs keeps attribute lookups on text nodes from finding anything.
  n.attrs = json();
  n.text_value = std::move(text);
  return n;
}

PmNode PmNode::read(const mavo::MavoMap& map) { return read_map(map.handler(), 0); }

json PmNode::to_json() const { return to_json_at(*this, 0); }

void PmNode::inline_text(std::string& out) const { inline_into(*this, out, 0); }

// Joins the lines with a newline between them and none at the end. For a text node the result is
// empty; inline_text is the call that returns its characters.
std::string PmNode::text() const {
  std::vector<std::string> lines;
  collect_lines(*this, lines);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

void collect_lines(const PmNode& node, std::vector<std::string>& lines) { collect(node, lines, 0); }

// Pass the same depth_left as for write_children, or the two can disagree about depth.
NotesResult<void> check_blocks(const std::vector<json>& nodes, std::size_t depth_left) {
  return check_seq(nodes, depth_left);
}

NotesResult<std::size_t> write_children(const mavo::MavoList& list, std::size_t pos, const std::vector<json>& nodes,
                                        std::size_t depth_left) {
  return write_seq(list.handler(), pos, nodes, depth_left);
}

}  // namespace model_notes
