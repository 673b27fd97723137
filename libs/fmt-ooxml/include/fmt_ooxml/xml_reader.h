#pragma once
// A small XML pull reader: tags, text, CDATA, comments, declarations,
// processing instructions and document type declarations as events over a
// borrowed input. It checks the tag structure (end tags match, nothing ends
// inside markup) and bounds the nesting depth; attribute and reference
// problems are left to the caller, which skips what it cannot read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/result.h"

namespace fmt_ooxml::xml {

// Element nesting beyond this fails reading, so that no reader or tree walk
// has to cope with unbounded depth.
inline constexpr std::size_t kMaxDepth = 1000;

struct ReaderError {
  enum class Kind { Syntax, TooDeep };
  Kind kind = Kind::Syntax;
  std::string message;
};

// One attribute as written: raw qualified name and raw value (between the
// quotes, references not yet resolved). `ok` is false for an attribute the
// reader cannot parse (no value, unquoted value, duplicated name).
struct RawAttribute {
  bool ok = false;
  std::string_view name;
  std::string_view value;
};

class StartTag {
 public:
  StartTag() = default;
  StartTag(std::string_view name, std::string_view attrs) : name_(name), attrs_(attrs) {}
  // The qualified tag name as written.
  std::string_view name() const { return name_; }
  // All attributes in order, unreadable ones marked; with `check_duplicates`
  // a repeated qualified name is marked unreadable after its first use.
  boost::container::small_vector<RawAttribute, 8> attributes(bool check_duplicates) const;
  // Steps through the attributes without allocating (no duplicate check);
  // false at the end of the tag.
  bool next_attribute(std::size_t& pos, RawAttribute& out) const;

 private:
  std::string_view name_;
  std::string_view attrs_;
};

enum class EventKind {
  Start,
  End,
  Empty,
  Text,
  CData,
  Comment,
  Decl,
  PI,
  DocType,
  Eof,
};

struct Event {
  EventKind kind = EventKind::Eof;
  StartTag tag;               // Start, Empty
  std::string_view name;      // End: the qualified name
  std::string_view content;   // Text (raw, references unresolved), CData, Comment, ...
};

class Reader {
 public:
  explicit Reader(std::string_view input, std::size_t max_depth = kMaxDepth);
  base::Result<Event, ReaderError> next();
  std::size_t depth() const { return open_.size(); }

 private:
  base::Result<Event, ReaderError> markup();
  ReaderError syntax(std::string message, std::size_t at) const;

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  std::vector<std::string_view> open_;
  bool failed_ = false;
};

// Resolves one reference body (text between '&' and ';'): the five predefined
// entities and character references to a scalar value other than 0. Nothing
// for anything else.
std::optional<std::uint32_t> resolve_reference(std::string_view body);

// Character data with line ends normalised and references resolved; unknown
// references are dropped. Fails on an '&' without its ';' or invalid UTF-8.
base::Result<std::string, std::string> decode_text(std::string_view raw);
std::string normalize_line_ends(std::string_view raw);

// An attribute value normalised as XML 1.0 does for CDATA attributes; nothing
// when it holds an unresolvable reference or invalid UTF-8.
std::optional<std::string> normalize_attribute(std::string_view raw);

// The value of the first readable attribute whose local name is `local`.
std::optional<std::string> attr_local(const StartTag& tag, std::string_view local);

}  // namespace fmt_ooxml::xml
