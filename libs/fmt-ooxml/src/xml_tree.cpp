/*
 * Builds a tree of elements and texts from the reader's events, and copies, searches and releases
 * such trees. While parsing, elements still open wait on a stack; an end tag moves the top one
 * into its parent, and the first element completed with nothing around it becomes the root.
 * Copying, find and release use work lists on the heap instead of recursion, so deep nesting does
 * not use up the call stack. Lookups go by local name, with the prefix stored apart.
 */
#include <fmt/format.h>

#include "fmt_ooxml/xml.h"
#include "text.h"

namespace fmt_ooxml::xml {

// ---- copying and destruction without recursion ----

namespace {

// Copies all but the children. El's copy constructor would bring the whole subtree along and make
// copy_children recurse.
El shallow(const El& e) {
  El out(e.name, e.prefix);
  out.attrs = e.attrs;
  return out;
}

// Expects to to have no children yet, because source and copy are paired by index. Each work item
// is an element whose name and attributes are already copied while its children are not.
void copy_children(const El& from, El& to) {
  std::vector<std::pair<const El*, El*>> work{{&from, &to}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    // Reserve first: the pointers taken below must stay valid.
    dst->children.reserve(src->children.size());
    for (const Node& n : src->children) {
      if (const El* e = n.element()) {
        dst->children.emplace_back(shallow(*e));
      } else {
        dst->children.emplace_back(*n.text());
      }
    }
    // A second pass, taken once dst's list is complete, so the stored pointers refer to elements
    // that no longer move.
    for (std::size_t i = 0; i < src->children.size(); ++i) {
      if (const El* e = src->children[i].element()) {
        if (!e->children.empty()) work.emplace_back(e, dst->children[i].element());
      }
    }
  }
}

}  // namespace

// The children are left out of the initialisers, since copying them there would recurse.
El::El(const El& other) : name(other.name), prefix(other.prefix), attrs(other.attrs) {
  copy_children(other, *this);
}

El& El::operator=(const El& other) {
  if (this != &other) {
    // Copying first keeps this object intact if the copy throws, and allows assigning from an
    // element inside its own subtree.
    El copy(other);
    *this = std::move(copy);
  }
  return *this;
}

El& El::operator=(El&& other) noexcept {
  if (this != &other) {
    release_children();
    name = std::move(other.name);
    prefix = std::move(other.prefix);
    attrs = std::move(other.attrs);
    children = std::move(other.children);
  }
  return *this;
}

El::~El() { release_children(); }

void El::release_children() noexcept {
  // Child lists are detached level by level, so every element is destroyed
  // with no children of its own and nothing recurses.
  if (children.empty()) return;
  std::vector<std::vector<Node>> work;
  work.push_back(std::move(children));
  children.clear();
  while (!work.empty()) {
    std::vector<Node> level = std::move(work.back());
    work.pop_back();
    for (Node& n : level) {
      El* e = n.element();
      // Grandchildren are taken out before level goes out of scope, so each destructor run there
      // finds an empty list and returns at once.
      if (e && !e->children.empty()) work.push_back(std::move(e->children));
    }
  }
}

// ---- accessors ----

const El* El::child(std::string_view local) const {
  // Looks at direct children only; find searches the whole subtree.
  for (const El& e : elements()) {
    if (e.name == local) return &e;
  }
  return nullptr;
}

// Does not test the element it is called on.
const El* El::find(std::string_view local) const {
  // Depth first in document order: a child, then its subtree, then the next.
  std::vector<std::pair<const El*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    // These references point into stack, so i is advanced before emplace_back may move the
    // storage, and neither is used after it.
    auto& [el, i] = stack.back();
    if (i >= el->children.size()) {
      stack.pop_back();
      continue;
    }
    const Node& n = el->children[i++];
    if (const El* e = n.element()) {
      if (e->name == local) return e;
      if (!e->children.empty()) stack.emplace_back(e, 0);
    }
  }
  return nullptr;
}

// Parsed attributes are stored under their local names, so r:id is found as "id". If an element
// has both id and r:id, the first one written is returned.
std::optional<std::string_view> El::attr(std::string_view key) const {
  for (const auto& [k, v] : attrs) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

// Joins only the element's own texts: <a>x<b>y</b>z</a> gives "xz" for a.
std::string El::text() const {
  std::string out;
  for (const Node& n : children) {
    if (const std::string* t = n.text()) out += *t;
  }
  return out;
}

std::string El::qname() const { return prefix.empty() ? name : prefix + ":" + name; }

// ---- parsing ----

std::optional<El> element_of(const StartTag& tag) {
  std::string_view raw = tag.name();
  El el;
  auto colon = raw.rfind(':');
  if (colon == std::string_view::npos) {
    el.name = text::utf8_lossy(raw);
  } else {
    el.prefix = text::utf8_lossy(raw.substr(0, colon));
    el.name = text::utf8_lossy(raw.substr(colon + 1));
  }
  for (const RawAttribute& a : tag.attributes(true)) {
    if (!a.ok) continue;
    // Tested apart because normalize_attribute reports bad UTF-8 and bad references alike: the
    // first rejects the element, the second drops just the attribute.
    if (text::invalid_utf8_at(a.value) != std::string_view::npos) return std::nullopt;
    auto value = normalize_attribute(a.value);
    if (!value) continue;
    el.attrs.emplace_back(text::utf8_lossy(text::local_part(a.name)), std::move(*value));
  }
  return el;
}

// Joins neighbouring pieces into one node: a<![CDATA[b]]>c is stored as the single text "abc".
// Empty text adds no node.
void push_text(std::vector<El>& open, std::string&& text) {
  if (open.empty() || text.empty()) return;
  auto& children = open.back().children;
  if (!children.empty()) {
    if (std::string* last = children.back().text()) {
      last->append(text);
      return;
    }
  }
  children.emplace_back(std::move(text));
}

void push_text(std::vector<El>& open, std::string_view text) {
  push_text(open, std::string(text));
}

base::Result<El, Error> parse(std::string_view bytes, std::string_view part,
                              const ParseLimits& limits) {
  Reader reader(bytes, limits.max_depth);
  std::size_t items = 0;
  // Bounds the size of the tree: <a b="1">x</a> counts as 3, for the element, the attribute and
  // the text. Pieces of text count separately even when push_text joins them.
  auto count = [&](std::size_t n) {
    items += n;
    return items <= limits.max_items;
  };
  auto too_many = [&] {
    return base::Err(Error::limit(
        fmt::format("{}: more than {} elements, attributes and texts", part, limits.max_items)));
  };
  std::vector<El> open;
  std::optional<El> root;
  auto xml_error = [&](std::string message) { return Error::xml(std::string(part), std::move(message)); };
  auto place = [&](El&& el) {
    if (!open.empty()) {
      auto& children = open.back().children;
      if (children.capacity() == 0) children.reserve(4);
      children.emplace_back(std::move(el));
    } else if (!root) {
      root = std::move(el);
    }
  };
  for (;;) {
    auto ev = reader.next();
    if (!ev) {
      if (ev.error().kind == ReaderError::Kind::TooDeep) {
        return base::Err(Error::limit(fmt::format("{}: {}", part, ev.error().message)));
      }
      return base::Err(xml_error(ev.error().message));
    }
    switch (ev->kind) {
      case EventKind::Start:
      case EventKind::Empty: {
        auto el = element_of(ev->tag);
        if (!el) return base::Err(xml_error("invalid UTF-8 in an attribute value"));
        if (!count(1 + el->attrs.size())) return too_many();
        // An element with content waits on the stack until its end tag; an empty one is complete
        // at once.
        if (ev->kind == EventKind::Start) {
          open.push_back(std::move(*el));
        } else {
          place(std::move(*el));
        }
        break;
      }
      case EventKind::End: {
        // The stack holds the same elements as the reader's own, and the reader refuses an
        // unmatched end tag, so open is not empty here. The root is popped before place runs,
        // since place takes an empty stack to mean the top level.
        if (open.size() == 1) {
          El el = std::move(open.back());
          open.pop_back();
          place(std::move(el));
        } else {
          // Straight into the parent, one below on the stack.
          auto& children = open[open.size() - 2].children;
          if (children.capacity() == 0) children.reserve(4);
          children.emplace_back(std::move(open.back()));
          open.pop_back();
        }
        break;
      }
      case EventKind::Text: {
        // Leaves before decoding, so white space around the root costs nothing and adds nothing.
        if (open.empty()) break;  // text outside the root
        auto t = decode_text(ev->content);
        if (!t) return base::Err(xml_error(t.error()));
        if (!t->empty() && !count(1)) return too_many();
        push_text(open, std::move(*t));
        break;
      }
      case EventKind::CData: {
        if (open.empty()) break;
        if (text::invalid_utf8_at(ev->content) != std::string_view::npos) {
          return base::Err(xml_error("invalid UTF-8 in a CDATA section"));
        }
        if (!ev->content.empty() && !count(1)) return too_many();
        // An '&' in CDATA is plain text, so only the line ends are converted.
        push_text(open, normalize_line_ends(ev->content));
        break;
      }
      // These add no node, so texts on both sides of a comment end up joined.
      case EventKind::Comment:
      case EventKind::Decl:
      case EventKind::PI:
      case EventKind::DocType:
        break;
      case EventKind::Eof:
        if (!root) return base::Err(Error::malformed(std::string(part), "no root element"));
        return std::move(*root);
    }
  }
}

}  // namespace fmt_ooxml::xml
