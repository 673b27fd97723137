#pragma once
// A page's content: editor JSON stored in engine containers (an element is
// a map with "nodeName", "attributes" and "children"; a run of adjacent
// text nodes is one text container whose styles are the marks), and the
// in-memory tree read back from them.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/limits.h"
#include "mavo/mavo.h"
#include "model_notes/error.h"

namespace model_notes {

// Element levels below the page root that content may have: an element at
// level k is a map k * 2 containers below the root, and its text one more,
// which keeps everything within the engine's container nesting.
inline constexpr std::size_t kMaxContentDepth = (base::kMaxNestingDepth - 2) / 2;

struct PmNode {
  enum class Kind : std::uint8_t { Element, Text };

  Kind kind = Kind::Element;
  // Element: name, attributes (ascending names, never null values), children.
  std::string name;
  nlohmann::json attrs = nlohmann::json::object();
  std::vector<PmNode> children;
  // Text: the text and its marks, ascending by name.
  std::string text_value;
  std::vector<std::pair<std::string, nlohmann::json>> marks;

  static PmNode element(std::string name);
  static PmNode text_node(std::string text);
  bool is_text() const { return kind == Kind::Text; }

  // Reads an element map; never fails, skips what it does not recognise.
  static PmNode read(const mavo::MavoMap& map);
  nlohmann::json to_json() const;
  void inline_text(std::string& out) const;
  // The lines of collect_lines joined with line feeds.
  std::string text() const;
  bool operator==(const PmNode&) const = default;
};

void collect_lines(const PmNode& node, std::vector<std::string>& lines);

// Checks what write_children would refuse, without writing: a node without
// a string "type", a mark without one, or content nesting deeper than
// `depth_left` element levels.
NotesResult<void> check_blocks(const std::vector<nlohmann::json>& nodes, std::size_t depth_left = kMaxContentDepth);

// Writes editor JSON nodes into a "children" list from `pos`; gives the
// position after the last entry written. `depth_left`: the element levels
// still allowed below this list.
NotesResult<std::size_t> write_children(const mavo::MavoList& list, std::size_t pos,
                                        const std::vector<nlohmann::json>& nodes,
                                        std::size_t depth_left = kMaxContentDepth);

}  // namespace model_notes
