#pragma once
// Owned XML element trees read by local name (prefixes are kept as written,
// never resolved), the shared value parsers, and the writer of XML parts.
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "fmt_ooxml/error.h"
#include "fmt_ooxml/xml_reader.h"

namespace fmt_ooxml::xml {

class Node;

// One element. Copies and destruction walk the tree with explicit stacks, so
// any depth is safe.
class El {
 public:
  std::string name;    // local name
  std::string prefix;  // text before the last ':' of the tag name, or empty
  std::vector<std::pair<std::string, std::string>> attrs;  // local key, value
  std::vector<Node> children;

  // Defined below, once Node is complete.
  El();
  El(std::string name, std::string prefix);
  El(const El& other);
  El(El&& other) noexcept;
  El& operator=(const El& other);
  El& operator=(El&& other) noexcept;
  ~El();

  class ElementIterator;
  class Elements;
  // The direct child elements in order.
  Elements elements() const;
  const El* child(std::string_view local) const;
  // The first descendant (not this element) with the name, depth first.
  const El* find(std::string_view local) const;
  std::optional<std::string_view> attr(std::string_view key) const;
  std::optional<std::string_view> val() const { return attr("val"); }
  std::string text() const;
  std::string qname() const;

 private:
  void release_children() noexcept;
};

class Node {
 public:
  Node(El el) : v_(std::move(el)) {}                  // NOLINT: implicit on purpose
  Node(std::string text) : v_(std::move(text)) {}     // NOLINT
  bool is_element() const { return v_.index() == 0; }
  bool is_text() const { return v_.index() == 1; }
  const El* element() const { return std::get_if<El>(&v_); }
  El* element() { return std::get_if<El>(&v_); }
  const std::string* text() const { return std::get_if<std::string>(&v_); }
  std::string* text() { return std::get_if<std::string>(&v_); }

 private:
  std::variant<El, std::string> v_;
};

inline El::El() = default;
inline El::El(std::string n, std::string p) : name(std::move(n)), prefix(std::move(p)) {}
inline El::El(El&& other) noexcept = default;

class El::ElementIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = El;
  using difference_type = std::ptrdiff_t;
  using pointer = const El*;
  using reference = const El&;
  ElementIterator() = default;
  ElementIterator(const Node* at, const Node* end) : at_(at), end_(end) { skip(); }
  const El& operator*() const { return *at_->element(); }
  const El* operator->() const { return at_->element(); }
  ElementIterator& operator++() {
    ++at_;
    skip();
    return *this;
  }
  ElementIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const ElementIterator& o) const { return at_ == o.at_; }
  bool operator!=(const ElementIterator& o) const { return at_ != o.at_; }

 private:
  void skip() {
    while (at_ != end_ && !at_->is_element()) ++at_;
  }
  const Node* at_ = nullptr;
  const Node* end_ = nullptr;
};

class El::Elements {
 public:
  Elements(const Node* b, const Node* e) : b_(b), e_(e) {}
  ElementIterator begin() const { return {b_, e_}; }
  ElementIterator end() const { return {e_, e_}; }

 private:
  const Node* b_;
  const Node* e_;
};

inline El::Elements El::elements() const {
  const Node* b = children.data();
  return {b, b + children.size()};
}

// Bounds on one parsed tree. An element, an attribute and a text node cost
// about 100 to 250 bytes in memory against a few bytes of input, so a part
// within the package's size cap could still build a tree of many gigabytes.
struct ParseLimits {
  std::size_t max_depth = kMaxDepth;
  std::size_t max_items = 8'000'000;  // elements, attributes and text nodes
};

// Parses a whole part into its root element. `part` names the part in errors.
base::Result<El, Error> parse(std::string_view bytes, std::string_view part,
                              const ParseLimits& limits);
inline base::Result<El, Error> parse(std::string_view bytes, std::string_view part) {
  return parse(bytes, part, ParseLimits{});
}
inline base::Result<El, Error> parse(std::span<const std::uint8_t> bytes, std::string_view part) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), part);
}

// A reader start tag as an element without children; nothing when an
// attribute value is not valid UTF-8.
std::optional<El> element_of(const StartTag& tag);
// Appends text to the innermost open element, merging with its last text.
void push_text(std::vector<El>& open, std::string_view text);
void push_text(std::vector<El>& open, std::string&& text);

std::optional<bool> parse_bool(std::string_view s);
std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);

// ---- writing ----

// Keeps exactly the characters XML 1.0 can carry; invalid UTF-8 is removed
// too. Returns `in` itself when nothing is removed, else a view of `scratch`.
std::string_view xml_safe(std::string_view in, std::string& scratch);

// Escaping of attribute values as written by XmlOut (filtered first).
void append_attr_value(std::string& out, std::string_view value);

using Attr = std::pair<std::string_view, std::string_view>;

class XmlOut {
 public:
  static constexpr std::string_view kDeclaration =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

  XmlOut();
  static XmlOut new_() { return XmlOut(); }

  // The start tag body: name, then ` key="escaped value"` per attribute.
  static std::string el(std::string_view name, std::span<const Attr> attrs);

  void start(std::string_view name, std::span<const Attr> attrs);
  void start(std::string_view name, std::initializer_list<Attr> attrs = {}) {
    start(name, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  void empty(std::string_view name, std::span<const Attr> attrs);
  void empty(std::string_view name, std::initializer_list<Attr> attrs = {}) {
    empty(name, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  void end(std::string_view name);
  void text(std::string_view text);
  void text_el(std::string_view name, std::span<const Attr> attrs, std::string_view text);
  void text_el(std::string_view name, std::initializer_list<Attr> attrs, std::string_view text) {
    text_el(name, std::span<const Attr>(attrs.begin(), attrs.size()), text);
  }
  void raw(std::string_view xml) { buf_.append(xml); }

  const std::string& buffer() const { return buf_; }
  Bytes finish() &&;

 private:
  void tag(std::string_view name, std::span<const Attr> attrs);
  std::string buf_;
};

}  // namespace fmt_ooxml::xml
