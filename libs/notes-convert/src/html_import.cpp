/*
 * Converts an HTML string or byte buffer into editor nodes, plus the embedded files and warnings
 * collected on the way. The parsed tree is walked by one converter object: block elements append
 * nodes directly, while inline content gathers in a run that becomes blocks when the next block
 * element or the end of the parent is reached. Marks such as bold or link travel down the inline
 * walk by copy, so an element affects only its own subtree. A depth counter shared by the block,
 * list and inline walks switches to simpler handling as nesting grows. Blobs and warnings must be
 * taken after the walk, since it fills them.
 */
#include <utility>

#include "notes_convert/html.h"
#include "unicode/unicode.h"

namespace notes_convert::html {

namespace {

using pm::Nodes;

constexpr std::string_view kRemoved = "Scripts, styles, frames and embedded objects were removed";
constexpr std::string_view kSimplified =
    "The HTML was nested too deeply or too repetitive; its structure was simplified";

// Folds only A to Z, so the result does not depend on locale and bytes of multi-byte UTF-8
// characters are compared as they are.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Splits at Unicode white space.
std::vector<std::string_view> tokens(std::string_view s) {
  // The views point into the caller's string, which must outlive them. While scanning, start holds
  // the byte offset of the open token, and npos means that no token is open.
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t at = pos;
    char32_t c = unicode::next_scalar(s, pos);
    if (unicode::is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A token that runs to the end of the input has no white space after it to close it, so it is
  // added here.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// An unsigned 32-bit decimal, optional leading "+", after trimming.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  s = pm::trim_ws(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
    // Checking after each digit keeps v far below the 64-bit limit however long the input is.
    // "4294967295" passes and "4294967296" gives nullopt.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return std::uint32_t(v);
}

// A plain decimal: optional sign, digits, optional fraction.
std::optional<double> parse_decimal(std::string_view s) {
  s = pm::trim_ws(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // For "12.5" the whole part builds v = 12, then the 5 is scaled by 0.1 and added, giving 12.5.
  // Units are not accepted: "100px" and "50%" both give nullopt.
  double v = 0, scale = 1;
  bool digits = false, frac = false;
  for (char c : s) {
    // Only the first point is taken here; a second one falls through to the digit check and
    // rejects the value.
    if (c == '.' && !frac) {
      frac = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (frac) {
      scale /= 10;
      v += (c - '0') * scale;
    } else {
      v = v * 10 + (c - '0');
    }
  }
  // Rejects input without a digit, such as "", "-" or ".".
  if (!digits) return std::nullopt;
  return neg ? -v : v;
}

// The no-break space is left out so that it survives the collapsing in push_text.
bool is_html_space(char32_t c) { return c != 0xA0 && unicode::is_white_space(c); }

bool has_mark(const Nodes& marks, std::string_view type) {
  for (const auto& m : marks) {
    if (pm::type_of(m) == type) return true;
  }
  return false;
}

// Keeps at most one mark of a type: if an outer element already set it, the outer mark stays and m
// is discarded. Use replace_mark where the inner value has to win.
void add_mark(Nodes& marks, json m) {
  if (has_mark(marks, pm::type_of(m))) return;
  marks.push_back(std::move(m));
}

// The inner value wins, as a nested colour must override the inherited one. The type is copied
// into a string first because m is moved from afterwards.
void replace_mark(Nodes& marks, json m) {
  std::string type(pm::type_of(m));
  std::erase_if(marks, [&](const json& x) { return pm::type_of(x) == type; });
  marks.push_back(std::move(m));
}

// Looks up a property in an inline style and returns its value trimmed and in lower case, so
// callers can compare with lower-case words. For "Color: Red; margin: 0" and "color" the result is
// "red".
std::optional<std::string> css_raw(std::string_view style, std::string_view prop) {
  std::size_t pos = 0;
  // The limit includes style.size(), so a trailing ";" yields one last empty declaration, which
  // has no colon and is skipped.
  while (pos <= style.size()) {
    std::size_t semi = style.find(';', pos);
    std::string_view decl = style.substr(pos, semi == std::string_view::npos ? std::string_view::npos
                                                                             : semi - pos);
    std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos && ascii_iequal(pm::trim_ws(decl.substr(0, colon)), prop)) {
      return ascii_lower(pm::trim_ws(decl.substr(colon + 1)));
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return std::nullopt;
}

// Reads a property as a colour. Black text colour counts as no colour, so "color: #000000" adds no
// mark, while a black background is still returned.
std::optional<std::string> css(std::string_view style, std::string_view prop) {
  auto raw = css_raw(style, prop);
  if (!raw) return std::nullopt;
  std::string_view v = *raw;
  // Strips "!important" from the end, trimming again on each round so that spaces before it go
  // too: "red !important" becomes "red". The view points into raw, which stays alive until the
  // colour is parsed.
  for (;;) {
    v = pm::trim_ws(v);
    constexpr std::string_view imp = "!important";
    if (v.size() >= imp.size() && v.substr(v.size() - imp.size()) == imp) {
      v.remove_suffix(imp.size());
      continue;
    }
    break;
  }
  auto c = pm::parse_color(v);
  if (c && prop == "color" && *c == "#000000") return std::nullopt;
  return c;
}

// Maps tags to marks that need no attributes. Elements whose marks carry a value, such as links
// and highlights, are handled in inline_node.
std::optional<std::string_view> element_mark(std::string_view n) {
  if (n == "b" || n == "strong") return "bold";
  if (n == "i" || n == "em" || n == "cite" || n == "dfn" || n == "var") return "italic";
  if (n == "u" || n == "ins") return "underline";
  if (n == "s" || n == "strike" || n == "del") return "strike";
  if (n == "code" || n == "samp" || n == "kbd" || n == "tt") return "code";
  if (n == "sub") return "subscript";
  if (n == "sup") return "superscript";
  return std::nullopt;
}

// Names elements that leave no node of their own: flow puts their children straight into the
// parent's output. A "li" or "dt" met outside the list code is unwrapped the same way.
bool is_container(std::string_view n) {
  static constexpr std::string_view kNames[] = {
      "div", "nav", "html", "body", "main", "aside", "header", "footer", "section",
      "article", "figure", "figcaption", "picture", "center", "hgroup", "legend", "details",
      "summary", "address", "fieldset", "caption", "li", "dl", "dt", "dd"};
  for (auto k : kNames) {
    if (k == n) return true;
  }
  return false;
}

// Accepts 1 to 128 ASCII letters, digits, "-" or "_". When it fails, link treats the element as an
// ordinary anchor.
bool valid_page_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Appends text to a run, collapsing white space as HTML does unless pre is set. Collapsing also
// looks across nodes, so the result depends on what the run already holds, and text must be pushed
// in document order.
void push_text(Nodes& run, std::string_view text, const Nodes& marks, bool pre) {
  if (text.empty()) return;
  std::string r;
  if (pre) {
    r = std::string(text);
  } else {
    r.reserve(text.size());
    bool in_space = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t start = pos;
      char32_t c = unicode::next_scalar(text, pos);
      if (is_html_space(c)) {
        if (!in_space) r += ' ';
        in_space = true;
      } else {
        in_space = false;
        r.append(text.substr(start, pos - start));
      }
    }
    // A leading space is dropped at the start of a run, after a hard break, or after text that
    // ends in a space: "a " followed by " b" gives "a " and "b". After other nodes, such as a page
    // link, it is kept because it separates words.
    if (!r.empty() && r[0] == ' ') {
      bool drop = run.empty();
      if (!drop) {
        const json& last = run.back();
        std::string_view t = pm::type_of(last);
        if (t == "hardBreak") {
          drop = true;
        } else if (t == "text") {
          auto it = last.find("text");
          drop = it != last.end() && it->is_string() && !it->get_ref<const std::string&>().empty() &&
                 it->get_ref<const std::string&>().back() == ' ';
        }
      }
      if (drop) r.erase(0, 1);
    }
  }
  // Text that was just white space can be empty by now, and no empty text node may be added.
  if (r.empty()) return;
  run.push_back(pm::text(std::move(r), marks));
}

// Holds the state of one conversion: the shared nesting depth, the collected blobs and warnings,
// and whether the removal warning was given.
class Conv {
 public:
  explicit Conv(const ExportContext& ctx) : ctx_(ctx) {}

  pm::Blobs blobs;
  warn::Warnings warnings;

  void flow(const Node& node, Nodes& out);

 private:
  json list(const Node& el, std::string_view tag);
  json code_block(const Node& pre);
  std::optional<json> table(const Node& el);
  void inline_node(const Node& n, const Nodes& marks, Nodes& run, bool pre);
  void inline_children(const Node& n, const Nodes& marks, Nodes& run, bool pre);
  void image(const Node& el, const Nodes& marks, Nodes& run);
  bool link(const Node& el, Nodes& marks, Nodes& run);
  void style_marks(const Node& el, std::string_view style, Nodes& marks);
  void dropped(std::string_view local);
  void dropped_within(const Node& node);
  void append_blocks(Nodes& out, Nodes blocks) {
    for (auto& b : blocks) out.push_back(std::move(b));
  }

  // Held by reference, so the context must outlive the converter.
  const ExportContext& ctx_;
  // Raised and lowered in pairs by flow, list and inline_children. An early return between the two
  // steps would leave the count too high for the rest of the document.
  unsigned depth_ = 0;
  bool removed_warned_ = false;
};

// Records that an element was left out. Metadata elements are passed over silently because they
// show no content; for the others a single warning covers the whole document.
void Conv::dropped(std::string_view local) {
  if (local == "head" || local == "title" || local == "meta" || local == "link" || local == "base") {
    return;
  }
  if (removed_warned_) return;
  removed_warned_ = true;
  warnings.warn("notes.html.removed", kRemoved);
}

// Below the walk's depth only the text is taken; what it leaves out still
// gets its warning.
void Conv::dropped_within(const Node& node) {
  // An explicit stack is used instead of recursion, since this runs exactly where the tree is
  // already very deep. The search ends as soon as the warning has been given, as further finds
  // would add nothing.
  std::vector<const Node*> stack{&node};
  while (!stack.empty() && !removed_warned_) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->kind != Node::Kind::Element) continue;
    if (is_dropped(n->name.local)) {
      dropped(n->name.local);
      continue;
    }
    for (const auto& c : n->children) stack.push_back(c.get());
  }
}

// Turns the children of a node into blocks appended to out. Loose inline content collects in
// pending, and each block branch flushes it first to keep document order: "a<hr>b" gives the text
// a, the rule, then the text b.
void Conv::flow(const Node& node, Nodes& out) {
  ++depth_;
  Nodes pending;
  auto flush = [&] {
    if (pending.empty()) return;
    append_blocks(out, pm::text_blocks(std::move(pending), std::nullopt, ctx_));
    pending.clear();
  };
  for (const auto& child : node.children) {
    // Beyond 200 levels block structure is given up and every child goes through the inline walk,
    // which has its own limit of 400.
    if (depth_ > 200 || child->kind != Node::Kind::Element) {
      inline_node(*child, {}, pending, false);
      continue;
    }
    const std::string& n = child->name.local;
    if (is_dropped(n)) {
      dropped(n);
      continue;
    }
    if (n == "p") {
      flush();
      Nodes run;
      inline_children(*child, {}, run, false);
      append_blocks(out, pm::text_blocks(std::move(run), std::nullopt, ctx_));
    } else if (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6') {
      flush();
      Nodes run;
      inline_children(*child, {}, run, false);
      // The digit in the tag name is the heading level, so "h3" passes 3; paragraphs and loose
      // text pass nullopt.
      append_blocks(out, pm::text_blocks(std::move(run), std::uint8_t(n[1] - '0'), ctx_));
    } else if (n == "ul" || n == "ol" || n == "menu") {
      flush();
      out.push_back(list(*child, n));
    } else if (n == "hr") {
      flush();
      out.push_back(pm::node("horizontalRule", json::object(), {}));
    } else if (n == "blockquote") {
      flush();
      Nodes inner;
      flow(*child, inner);
      out.push_back(pm::node("blockquote", json::object(), non_empty(std::move(inner))));
    } else if (n == "pre") {
      flush();
      out.push_back(code_block(*child));
    } else if (n == "table") {
      flush();
      if (auto t = table(*child)) out.push_back(std::move(*t));
    } else if (is_container(n)) {
      flush();
      // Writes to the same out rather than to a new list, which is what makes the container
      // disappear. Text around it still stays separate, because pending was flushed and the inner
      // call flushes its own.
      flow(*child, out);
    } else {
      inline_node(*child, {}, pending, false);
    }
  }
  flush();
  --depth_;
}

// Takes the text from the whole element, so highlighting markup inside it vanishes. The language
// comes from the first "language-" class token on a direct "code" child: class "hljs language-cpp"
// gives "cpp".
json Conv::code_block(const Node& pre) {
  std::optional<std::string> language;
  for (const auto& c : pre.children) {
    if (!c->is_element("code")) continue;
    auto cls = get_attr(*c, "class");
    if (!cls) continue;
    for (auto tok : tokens(*cls)) {
      if (tok.size() >= 9 && tok.substr(0, 9) == "language-") {
        language = std::string(tok.substr(9));
        break;
      }
    }
    if (language) break;
  }
  std::string code = raw_text(pre);
  // Removes one final newline; further blank lines at the end belong to the code and stay.
  if (!code.empty() && code.back() == '\n') code.pop_back();
  json attrs = json::object();
  // The class value comes from the document, so it is stored only if safe_token accepts it.
  // Otherwise the block is kept without a language.
  if (language && safe_token(*language)) attrs["language"] = *language;
  Nodes content;
  if (!code.empty()) content.push_back(pm::text(std::move(code), {}));
  return pm::node("codeBlock", std::move(attrs), std::move(content));
}

// Returns nullopt when no row has a cell, and the caller then emits no table.
std::optional<json> Conv::table(const Node& el) {
  // Rows are gathered from the table itself and one level down in its sections. A table nested in
  // a cell is not reached here; it is converted by flow as part of that cell's content.
  std::vector<const Node*> rows;
  for (const auto& c : el.children) {
    if (c->is_element("tr")) {
      rows.push_back(c.get());
    } else if (c->is_element("thead") || c->is_element("tbody") || c->is_element("tfoot")) {
      for (const auto& r : c->children) {
        if (r->is_element("tr")) rows.push_back(r.get());
      }
    }
  }
  Nodes out_rows;
  for (const Node* r : rows) {
    Nodes cells;
    for (const auto& c : r->children) {
      bool td = c->is_element("td"), th = c->is_element("th");
      if (!td && !th) continue;
      Nodes content;
      flow(*c, content);
      json attrs = json::object();
      for (std::string_view key : {"colspan", "rowspan"}) {
        if (auto v = get_attr(*c, key)) {
          auto n = parse_u32(*v);
          // A span of 1 is the default and is not stored. Values that are 0, above 999 or not
          // numeric are ignored, so the cell spans one column or row.
          if (n && *n >= 2 && *n <= 999) attrs[std::string(key)] = *n;
        }
      }
      cells.push_back(pm::node(th ? "tableHeader" : "tableCell", std::move(attrs),
                               non_empty(std::move(content))));
    }
    if (!cells.empty()) out_rows.push_back(pm::node("tableRow", json::object(), std::move(cells)));
  }
  if (out_rows.empty()) return std::nullopt;
  return pm::node("table", json::object(), std::move(out_rows));
}

// Builds a bullet, ordered or task list. It is a task list if the list element is marked as one or
// if at least one item has a check state, and this takes precedence over "ol".
json Conv::list(const Node& el, std::string_view tag) {
  // Comparing optionals makes a missing attribute simply unequal, with no separate test.
  bool task = get_attr(el, "data-type") == std::optional<std::string>("taskList");
  if (!task) {
    if (auto cls = get_attr(el, "class")) {
      for (auto tok : tokens(*cls)) {
        if (tok.find("task") != std::string_view::npos) task = true;
      }
    }
  }
  bool saw_task = false;
  ++depth_;
  Nodes items;
  for (const auto& c : el.children) {
    if (c->is_element("li")) {
      // Has three states: nullopt is an ordinary item, while true and false both make a task item.
      std::optional<bool> checked;
      if (auto dc = get_attr(*c, "data-checked")) {
        // The attribute takes priority over a checkbox in the content. Any value other than
        // exactly "true" means unchecked, but the item is still a task.
        checked = *dc == "true";
      } else {
        checked = find_checkbox(*c);
      }
      Nodes content;
      flow(*c, content);
      content = non_empty(std::move(content));
      if (checked) {
        saw_task = true;
        items.push_back(pm::node("taskItem", json{{"checked", *checked}}, std::move(content)));
      } else {
        items.push_back(pm::node("listItem", json::object(), std::move(content)));
      }
    } else if (c->is_element("ul") || c->is_element("ol")) {
      json nested = list(*c, c->name.local);
      // Some HTML puts a nested list directly inside a list rather than inside an item. It is
      // attached to the item before it; with no such item, a new one is made to hold it.
      if (!items.empty() && items.back().contains("content") && items.back()["content"].is_array()) {
        items.back()["content"].push_back(std::move(nested));
      } else {
        Nodes content;
        content.push_back(std::move(nested));
        items.push_back(pm::node("listItem", json::object(), std::move(content)));
      }
    }
  }
  --depth_;
  // A list without usable children still gets one item, so the list node is not empty.
  if (items.empty()) {
    items.push_back(pm::node("listItem", json::object(), non_empty({})));
  }
  // All items of a task list must have the same type, so plain ones become unchecked tasks. With
  // one checked item and two plain ones, the result is three tasks, one of them checked.
  if (task || saw_task) {
    for (auto& it : items) {
      if (pm::type_of(it) == "listItem") {
        it["type"] = "taskItem";
        pm::set_attr(it, "checked", false);
      }
    }
    return pm::node("taskList", json::object(), std::move(items));
  }
  if (tag == "ol") {
    json attrs = json::object();
    if (auto s = get_attr(el, "start")) {
      auto n = parse_u32(*s);
      // A start of 1 is the default and is left out; "5" is stored as 5, and text that is not a
      // number is ignored.
      if (n && *n != 1) attrs["start"] = *n;
    }
    return pm::node("orderedList", std::move(attrs), std::move(items));
  }
  return pm::node("bulletList", json::object(), std::move(items));
}

void Conv::inline_children(const Node& n, const Nodes& marks, Nodes& run, bool pre) {
  ++depth_;
  for (const auto& c : n.children) inline_node(*c, marks, run, pre);
  --depth_;
}

// Converts one node in inline context. Block elements that turn up here, for example a "div"
// inside a "span", have no branch of their own: their text joins the current run.
void Conv::inline_node(const Node& n, const Nodes& marks, Nodes& run, bool pre) {
  if (n.kind == Node::Kind::Text) {
    push_text(run, n.text, marks, pre);
    return;
  }
  if (n.kind != Node::Kind::Element) return;
  const std::string& name = n.name.local;
  if (is_dropped(name)) {
    dropped(name);
    return;
  }
  // Past this depth the subtree is reduced to its text with the marks reached so far, which ends
  // the recursion. The subtree is then searched so that removed elements in it are still reported.
  if (depth_ > 400) {
    push_text(run, text_of(n), marks, false);
    dropped_within(n);
    return;
  }
  // Works on a copy so that marks added here reach the children but not the following siblings.
  Nodes m = marks;
  if (name == "a") {
    // True means that link has already emitted a node for the whole element, so its children must
    // not be visited as well.
    if (link(n, m, run)) return;
  } else if (auto mk = element_mark(name)) {
    add_mark(m, pm::mark(*mk));
  } else if (name == "mark") {
    std::optional<std::string> color;
    if (auto style = get_attr(n, "style")) color = css(*style, "background-color");
    add_mark(m, color ? pm::mark_with("highlight", json{{"color", *color}}) : pm::mark("highlight"));
  } else if (name == "br") {
    run.push_back(pm::node("hardBreak", json::object(), {}));
    return;
  } else if (name == "img") {
    image(n, marks, run);
    return;
  } else if (name == "input") {
    // Form fields give no text. A checkbox in a list item has already been read by find_checkbox,
    // which list calls before converting the content.
    return;
  }
  // Runs after the tag's own mark, so "<b style='font-weight:700'>" finds bold already present and
  // does not add it twice.
  if (auto style = get_attr(n, "style")) style_marks(n, *style, m);
  inline_children(n, m, run, pre || name == "pre");
}

void Conv::style_marks(const Node& el, std::string_view style, Nodes& marks) {
  // For "mark" the inline_node branch has already used the background as the highlight colour, so
  // colours are skipped; weight, slant and decoration still apply.
  if (el.name.local != "mark") {
    if (auto c = css(style, "color")) {
      replace_mark(marks, pm::mark_with("textStyle", json{{"color", *c}}));
    }
    auto bg = css(style, "background-color");
    if (!bg) bg = css(style, "background");
    if (bg) replace_mark(marks, pm::mark_with("highlight", json{{"color", *bg}}));
  }
  auto contains_any = [](const std::optional<std::string>& v,
                         std::initializer_list<std::string_view> words) {
    if (!v) return false;
    for (auto w : words) {
      if (v->find(w) != std::string::npos) return true;
    }
    return false;
  };
  // Matches by substring, so "bolder" counts as bold too.
  if (contains_any(css_raw(style, "font-weight"), {"bold", "600", "700", "800", "900"})) {
    add_mark(marks, pm::mark("bold"));
  }
  if (contains_any(css_raw(style, "font-style"), {"italic", "oblique"})) {
    add_mark(marks, pm::mark("italic"));
  }
  auto deco = css_raw(style, "text-decoration");
  if (contains_any(deco, {"underline"})) add_mark(marks, pm::mark("underline"));
  if (contains_any(deco, {"line-through"})) add_mark(marks, pm::mark("strike"));
}

// Handles an anchor in one of three ways. A page link or an embedded download is added to run as a
// finished node and returns true; otherwise a link mark may be added to marks, and false tells the
// caller to go on with the children.
bool Conv::link(const Node& el, Nodes& marks, Nodes& run) {
  if (auto id = get_attr(el, "data-page-id"); id && valid_page_id(*id)) {
    std::string title = text_of(el);
    // The length test keeps size() - 2 from wrapping around on very short titles. "[[Plan]]" has 8
    // characters, so 4 are taken from offset 2, giving "Plan".
    if (title.size() >= 4 && title.compare(0, 2, "[[") == 0 &&
        title.compare(title.size() - 2, 2, "]]") == 0) {
      title = title.substr(2, title.size() - 4);
    }
    run.push_back(pm::node("pageLink",
                           json{{"pageId", *id}, {"title", std::string(pm::trim_ws(title))}}, {}));
    return true;
  }
  auto href = get_attr(el, "href");
  if (auto download = get_attr(el, "download"); download && href) {
    if (auto data = pm::decode_data_uri(*href)) {
      std::string name(pm::trim_ws(*download));
      // Without a file name in the attribute, the link's text serves as the name, after removing
      // leading clip symbols and surrounding space.
      if (name.empty()) {
        constexpr std::string_view clip = "\xF0\x9F\x93\x8E";
        std::string full = text_of(el);
        std::string_view rest = full;
        while (rest.substr(0, clip.size()) == clip) rest.remove_prefix(clip.size());
        name = std::string(pm::trim_ws(rest));
      }
      run.push_back(pm::attachment_block(std::move(data->bytes), std::move(name), blobs));
      return true;
    }
  }
  if (href && !href->empty()) {
    if (auto ok = pm::safe_href(*href)) {
      add_mark(marks, pm::mark_with("link", json{{"href", *ok}}));
    } else {
      // Only the link mark is lost: the function still returns false, so the anchor's text is
      // converted as usual.
      warnings.warn("notes.link.unsafe",
                    "A link to \"{href}\" was removed (only web, e-mail and phone links are kept)",
                    {{"href", short_(*href)}});
    }
  }
  return false;
}

// Embedded images become image nodes, web images become links, and anything else leaves just its
// alt text.
void Conv::image(const Node& el, const Nodes& marks, Nodes& run) {
  std::string src = get_attr(el, "src").value_or("");
  std::string alt = get_attr(el, "alt").value_or("");
  std::optional<std::pair<double, double>> size;
  auto w = get_attr(el, "width"), h = get_attr(el, "height");
  // A size is used only when both values parse as plain numbers; with one missing or given as
  // "50%", no size is passed on.
  if (w && h) {
    auto wv = parse_decimal(*w), hv = parse_decimal(*h);
    if (wv && hv) size = std::make_pair(*wv, *hv);
  }
  if (auto data = pm::decode_data_uri(src)) {
    if (data->mime.substr(0, 6) != "image/" || data->mime == "image/svg+xml") {
      warnings.warn("notes.image.unsupported", "An embedded image of an unsupported type was left out");
      return;
    }
    run.push_back(pm::image_block(std::move(data->bytes), data->mime, alt, size, blobs));
    return;
  }
  // Other schemes that safe_href may accept, such as e-mail links, cannot be image sources, hence
  // the extra test for "http".
  if (auto ok = pm::safe_href(src); ok && ok->size() > 3 && ok->compare(0, 4, "http") == 0) {
    warnings.warn("notes.image.remote", "Images from the web are not downloaded; kept as links");
    Nodes m;
    // An image inside an anchor inherits that anchor's link mark. It is removed first so that the
    // text carries one link, to the image itself.
    for (const auto& x : marks) {
      if (pm::type_of(x) != "link") m.push_back(x);
    }
    m.push_back(pm::mark_with("link", json{{"href", *ok}}));
    // A blank alt text would leave an invisible link, so the address is shown instead.
    push_text(run, pm::is_blank(alt) ? *ok : alt, m, false);
    return;
  }
  if (!src.empty()) {
    warnings.warn("notes.image.missing", "Image \"{src}\" is not embedded in the file and was left out",
                  {{"src", short_(src)}});
  }
  push_text(run, alt, marks, false);
}

}  // namespace

// Shortens document text for use in warnings to 80 code points, stepping by whole characters so
// that UTF-8 is never cut in the middle. Text of exactly 80 is returned unchanged, without the
// ellipsis.
std::string short_(std::string_view text) {
  std::size_t pos = 0, n = 0;
  while (pos < text.size() && n < 80) {
    unicode::next_scalar(text, pos);
    ++n;
  }
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "\xE2\x80\xA6";
}

// Tells whether an item begins with a checkbox and returns its state, or nullopt if it does not.
// Visible text or another element before the box ends the search, so a checkbox in the middle of a
// sentence does not make a task.
std::optional<bool> find_checkbox(const Node& node) {
  std::size_t seen = 0;
  for (const auto& c : node.children) {
    // Only the first three children are examined, and blank text nodes count towards the three.
    if (seen++ == 3) break;
    if (c->kind == Node::Kind::Text) {
      if (pm::is_blank(c->text)) continue;
      return std::nullopt;
    }
    if (c->kind != Node::Kind::Element) continue;
    const std::string& n = c->name.local;
    if (n == "input") {
      auto type = get_attr(*c, "type");
      // The presence of "checked" decides, whatever its value, as in HTML.
      if (type && ascii_iequal(*type, "checkbox")) return get_attr(*c, "checked").has_value();
      return std::nullopt;
    }
    if (n == "p" || n == "span" || n == "div" || n == "label") {
      // Recursion is bounded by the parse depth limit.
      if (auto r = find_checkbox(*c)) return r;
      continue;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

base::Result<Converted<pm::Nodes>, ConvertError> import(std::string_view html,
                                                         const ExportContext& ctx) {
  bool simplified = false;
  BASE_TRY(doc, parse(html, &simplified));
  NodePtr body = find(doc, "body");
  // Falls back to the whole document when there is no body. The reference points into body or doc,
  // so both have to stay alive until the walk is done.
  const Node& root = body ? *body : *doc;
  Conv conv(ctx);
  if (simplified) conv.warnings.warn("notes.html.simplified", kSimplified);
  Nodes out;
  conv.flow(root, out);
  return Converted<pm::Nodes>{std::move(out), conv.blobs.take(), conv.warnings.take()};
}

base::Result<ImportedFile, ConvertError> import_bytes(std::span<const std::uint8_t> bytes,
                                                      const ExportContext& ctx) {
  // Cleaning the bytes first means that the parser and the character-wise scans get valid UTF-8.
  std::string text = unicode::sanitize_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A byte order mark would otherwise reach the parser as text at the start of the document.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  BASE_TRY(converted, import(text, ctx));
  return ImportedFile{std::move(converted), title_of(text)};
}

}  // namespace notes_convert::html
