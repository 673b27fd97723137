/*
 * Turns HTML text into a tree of shared nodes and reads text, titles and attributes back out of
 * it. parse runs Gumbo under fixed limits and copies its output with convert; when Gumbo gives up,
 * the input goes through simplify and is parsed again, first with its structure and then as bare
 * text. Parents own their children through shared pointers, while the link back up is weak. The
 * walks use explicit stacks, so deep nesting costs heap and not call stack.
 */
#include <utility>

#include <nokogiri_gumbo.h>

#include "notes_convert/html.h"
#include "unicode/unicode.h"

namespace notes_convert::html {

// Takes the tree apart with a work list, since shared pointers freeing one another would recurse
// once per level. A node that nobody else holds gives up its children before it dies, so its own
// destructor finds nothing left to do. One that is still shared is left whole for its other owner.
Node::~Node() {
  std::vector<NodePtr> work = std::move(children);
  if (template_contents) work.push_back(std::move(template_contents));
  while (!work.empty()) {
    NodePtr n = std::move(work.back());
    work.pop_back();
    if (n.use_count() == 1) {
      for (auto& c : n->children) work.push_back(std::move(c));
      n->children.clear();
      if (n->template_contents) work.push_back(std::move(n->template_contents));
    }
  }
}

bool is_dropped(std::string_view local) {
  for (auto d : DROPPED_ELEMENTS) {
    if (d == local) return true;
  }
  return false;
}

namespace {

struct OutputCloser {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(o); }
};

std::string element_ns(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG: return "svg";
    case GUMBO_NAMESPACE_MATHML: return "math";
    default: return "html";
  }
}

std::string attr_ns(GumboAttributeNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink";
    case GUMBO_ATTR_NAMESPACE_XML: return "xml";
    case GUMBO_ATTR_NAMESPACE_XMLNS: return "xmlns";
    default: return "";
  }
}

NodePtr make_element(const GumboElement& e) {
  auto n = std::make_shared<Node>(Node::Kind::Element);
  n->name.ns = element_ns(e.tag_namespace);
  if (e.name) {
    n->name.local = e.name;
  } else {
    n->name.local = gumbo_normalized_tagname(e.tag);
  }
  n->attrs.reserve(e.attributes.length);
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    Attr at;
    at.name.ns = attr_ns(a->attr_namespace);
    std::string_view full = a->name;
    std::size_t colon = full.find(':');
    // Only a name that Gumbo put in a namespace is split: "xlink:href" there gives prefix "xlink"
    // and local "href", while a plain "a:b" keeps its full name as local.
    if (!at.name.ns.empty() && colon != std::string_view::npos) {
      at.name.prefix = std::string(full.substr(0, colon));
      at.name.local = std::string(full.substr(colon + 1));
    } else {
      at.name.local = std::string(full);
    }
    at.value = a->value;
    n->attrs.push_back(std::move(at));
  }
  return n;
}

void append_child(const NodePtr& parent, NodePtr child) {
  child->parent = parent;
  parent->children.push_back(std::move(child));
}

// Joins text to a text node just before it, so a run that arrives as separate text, whitespace and
// CDATA nodes becomes one node. A comment in between keeps the two sides apart.
void append_text(const NodePtr& parent, const char* text) {
  if (!parent->children.empty() && parent->children.back()->kind == Node::Kind::Text) {
    parent->children.back()->text += text;
    return;
  }
  auto t = std::make_shared<Node>(Node::Kind::Text);
  t->text = text;
  append_child(parent, std::move(t));
}

// Gumbo's tree into ours, with an explicit stack; a template's children go
// into its contents.
NodePtr convert(const GumboNode* root) {
  auto doc = std::make_shared<Node>(Node::Kind::Document);
  std::vector<std::pair<const GumboNode*, NodePtr>> stack;
  stack.emplace_back(root, doc);
  while (!stack.empty()) {
    auto [g, target] = std::move(stack.back());
    stack.pop_back();
    const GumboVector* kids = g->type == GUMBO_NODE_DOCUMENT ? &g->v.document.children
                                                             : &g->v.element.children;
    std::vector<std::pair<const GumboNode*, NodePtr>> later;
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* c = static_cast<const GumboNode*>(kids->data[i]);
      switch (c->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          NodePtr e = make_element(c->v.element);
          NodePtr into = e;
          if (c->type == GUMBO_NODE_TEMPLATE) {
            // The contents hang under a Document node of their own and not in children, so find
            // and raw_text, which follow children, pass over them.
            e->template_contents = std::make_shared<Node>(Node::Kind::Document);
            into = e->template_contents;
          }
          append_child(target, e);
          if (c->v.element.children.length > 0) later.emplace_back(c, into);
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          append_text(target, c->v.text.text);
          break;
        case GUMBO_NODE_COMMENT:
          append_child(target, std::make_shared<Node>(Node::Kind::Comment));
          break;
        default:
          break;
      }
    }
    // Pushed in reverse so that the first child is popped first. Sibling order does not rest on
    // this, as append_child has already placed them.
    for (auto it = later.rbegin(); it != later.rend(); ++it) stack.push_back(std::move(*it));
  }
  return doc;
}

}  // namespace

namespace {

std::unique_ptr<GumboOutput, OutputCloser> run_gumbo(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  // As with scripting on: a noscript's content is text, never page content.
  options.parse_noscript_content_as_text = true;
  // Past these the tree builder turns quadratic.
  options.max_tree_depth = kMaxTreeDepth;
  options.max_attributes = kMaxAttributes;
  // Each kept error copies the open-element stack.
  options.max_errors = 0;
  options.max_clones = kMaxClones;
  return std::unique_ptr<GumboOutput, OutputCloser>(
      gumbo_parse_with_options(&options, html.data(), html.size()));
}

}  // namespace

// Gives the document, or kTooComplex when the two retries fail as well. simplified may be null; it
// ends up true only when the tree came from simplified input. A UTF-8 byte order mark is cut off
// before the first try, so simplify does not see it either.
base::Result<NodePtr, ConvertError> parse(std::string_view html, bool* simplified) {
  if (simplified) *simplified = false;
  if (html.substr(0, 3) == "\xEF\xBB\xBF") html.remove_prefix(3);
  auto out = run_gumbo(html);
  if (out && out->status == GUMBO_STATUS_OK) return convert(out->document);
  // Read before the reset below frees the output. The same flag goes to simplify on both retries.
  bool clones = out && out->status == GUMBO_STATUS_TOO_MANY_CLONES;
  out.reset();
  for (bool text_only : {false, true}) {
    // Gumbo's output points into its input: it lives until the tree is ours.
    std::string simpler = simplify(html, {kSimplifiedDepth, clones, text_only});
    out = run_gumbo(simpler);
    if (out && out->status == GUMBO_STATUS_OK) {
      if (simplified) *simplified = true;
      return convert(out->document);
    }
    // out is declared outside the loop, so without this reset a failed output would outlive the
    // string it points into.
    out.reset();
  }
  return base::Err(ConvertError::message(std::string(kTooComplex)));
}

// Searches depth first in document order, the starting node included, and ignores the namespace.
// node must not be null. The stack holds addresses of pointers inside the tree, which saves
// reference counting but needs the tree to stay unchanged during the walk.
NodePtr find(const NodePtr& node, std::string_view local) {
  std::vector<const NodePtr*> stack{&node};
  while (!stack.empty()) {
    const NodePtr& n = *stack.back();
    stack.pop_back();
    if (n->kind == Node::Kind::Element && n->name.local == local) return n;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

// Compares the local name alone, so "href" also matches one in the xlink namespace, and the first
// match wins. A present but empty attribute gives "", a missing one nullopt.
std::optional<std::string> get_attr(const Node& node, std::string_view local) {
  if (node.kind != Node::Kind::Element) return std::nullopt;
  for (const auto& a : node.attrs) {
    if (a.name.local == local) return a.value;
  }
  return std::nullopt;
}

// The starting node is not put to the is_dropped test, only what lies below it, so a caller can
// read an element that would be left out of a larger text.
std::string raw_text(const Node& node) {
  std::string out;
  if (node.kind == Node::Kind::Text) out = node.text;
  std::vector<const Node*> stack;
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->kind == Node::Kind::Text) {
      out += n->text;
      continue;
    }
    if (n->kind == Node::Kind::Element) {
      if (n->name.local == "br") {
        out += '\n';
        continue;
      }
      if (is_dropped(n->name.local)) continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

// A gap is written only once a later character follows, and not at the start, so " a<br> b " gives
// "a b" with nothing left to trim.
std::string text_of(const Node& node) {
  std::string raw = raw_text(node);
  std::string out;
  out.reserve(raw.size());
  bool gap = false;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t start = pos;
    char32_t c = unicode::next_scalar(raw, pos);
    if (unicode::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(raw, start, pos - start);
  }
  return out;
}

// A failed parse, a page without a title element and a blank title look the same to the caller.
std::optional<std::string> title_of(std::string_view html) {
  auto doc = parse(html);
  if (!doc) return std::nullopt;
  NodePtr t = find(*doc, "title");
  if (!t) return std::nullopt;
  std::string s = text_of(*t);
  if (s.empty()) return std::nullopt;
  return s;
}

pm::Nodes non_empty(pm::Nodes blocks) {
  if (blocks.empty()) blocks.push_back(pm::node("paragraph", json::object(), {}));
  return blocks;
}

// Accepts 1 to 40 bytes of ASCII: "c++" and "c#" pass, "a b" does not. Letters outside ASCII fail
// too, as their UTF-8 bytes match none of the ranges.
bool safe_token(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '_' || c == '#' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Pass a handle held outside the parent's list, because erase_if moves the list's elements while
// it still reads node. The local parent pointer keeps the list alive meanwhile.
void detach(const NodePtr& node) {
  NodePtr parent = node->parent.lock();
  node->parent.reset();
  if (!parent) return;
  auto& kids = parent->children;
  std::erase_if(kids, [&](const NodePtr& k) { return k.get() == node.get(); });
}

}  // namespace notes_convert::html
