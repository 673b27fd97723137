/*
 * Turns link text into a typed target and back: from_url produces a Url, Bookmark or Mailto, and
 * href gives the string form. Hyperlink adds a tooltip and can also be read from and written as a
 * field instruction. Bookmark ranges stand apart from the targets and are described by two
 * positions in paragraphs.
 */
#pragma once
// Hyperlinks, their targets, and bookmark ranges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model_text/ids.h"

namespace model_text::block {
struct Block;
}

namespace model_text::link {

class LinkTarget {
 public:
  struct Url {
    std::string text;
    bool operator==(const Url&) const = default;
  };
  struct Bookmark {
    std::string name;
    bool operator==(const Bookmark&) const = default;
  };
  struct Mailto {
    std::string address;                 // percent-decoded
    std::optional<std::string> subject;  // percent-decoded, never empty
    bool operator==(const Mailto&) const = default;
  };

  // A default target is a Url with empty text; there is no "no target" state, so an absent link is
  // expressed by an optional Hyperlink.
  LinkTarget() : value_(Url{}) {}
  LinkTarget(Url u) : value_(std::move(u)) {}
  LinkTarget(Bookmark b) : value_(std::move(b)) {}
  LinkTarget(Mailto m) : value_(std::move(m)) {}

  static LinkTarget from_url(std::string_view text);
  std::string href() const;

  const std::variant<Url, Bookmark, Mailto>& value() const { return value_; }
  // This and the two accessors below return null unless their own alternative is stored, so test
  // the pointer before use.
  const Url* url() const { return std::get_if<Url>(&value_); }
  const Bookmark* bookmark() const { return std::get_if<Bookmark>(&value_); }
  const Mailto* mailto() const { return std::get_if<Mailto>(&value_); }

  bool operator==(const LinkTarget& o) const { return value_ == o.value_; }

 private:
  std::variant<Url, Bookmark, Mailto> value_;
};

struct Hyperlink {
  LinkTarget target;
  std::optional<std::string> tooltip;
  bool as_field = false;

  bool operator==(const Hyperlink&) const = default;

  static std::optional<Hyperlink> parse_field(std::string_view instruction);
  std::string field_instruction() const;
};

// Percent-decoding; ill-formed UTF-8 in the result becomes U+FFFD.
std::string decode(std::string_view text);

struct Position {
  // Node ids start at 1, so the default 0 refers to no paragraph.
  block::NodeId paragraph = 0;
  std::uint64_t offset = 0;

  bool operator==(const Position&) const = default;
};

struct BookmarkRange {
  std::string name;
  // Both ends name their own paragraph, so a range may cross paragraph boundaries.
  Position start;
  Position end;
  BookmarkId id = 0;

  bool operator==(const BookmarkRange&) const = default;
};

// Removes every bookmark mark from the block, through tables.
void strip(block::Block& block);

}  // namespace model_text::link
