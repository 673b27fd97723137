#pragma once
// Tags travel in plain text as markers at the end of a block's text
// (" [Label]", " [Label: done]"); titles come from a first heading or a
// file name.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_notes/records.h"

namespace notes_convert::tags {

// The notes model's own records, so that tags pass through unchanged.
using TagKind = model_notes::TagKind;
using TagDef = model_notes::TagDef;

bool is_todo_kind(TagKind k);
std::string_view default_label(TagKind k);
// The label markers use: the label, else the kind's default, else the id.
std::string marker_label(const TagDef& d);

struct Stripped {
  std::string text;
  std::vector<std::string> ids;
  std::optional<bool> checked;
};

struct TagCatalog {
  std::vector<TagDef> defs;
  // Imports: a trimmed page title to its page id. Exports: a page id to its
  // current title. Empty when the caller has none.
  std::function<std::optional<std::string>(std::string_view)> resolve_page;

  static const std::vector<TagDef>& builtin();
  const std::vector<TagDef>& effective() const { return defs.empty() ? builtin() : defs; }
  // `label` rewrites each label (or unknown id) as the writer needs it.
  std::string marker(const std::vector<std::string>& ids, bool done,
                     std::string (*label)(std::string_view) = nullptr) const;
  Stripped strip_markers(std::string_view text) const;
};

}  // namespace notes_convert::tags

namespace notes_convert {

// Takes a first level-1 heading with text out of `blocks` as the title.
std::string take_title(std::vector<nlohmann::json>& blocks, std::string default_title);
std::string title_from_file_name(std::string_view name);

}  // namespace notes_convert
