#pragma once
// A page's digest for search, backlinks, blobs, outline, tags and tasks.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model_notes/content.h"

namespace model_notes {

// Positions from the root's child down to the node (saturated to u32).
using BlockPath = std::vector<std::uint32_t>;

struct OutlineEntry {
  std::string text;
  std::uint32_t block = 0;
  std::uint8_t level = 1;
  bool operator==(const OutlineEntry&) const = default;
};

struct BlockTag {
  std::vector<std::string> tags;
  std::string text;
  BlockPath path;
  std::uint32_t block = 0;
  std::optional<bool> checked;
  bool operator==(const BlockTag&) const = default;
};

struct TaskItem {
  std::string text;
  std::vector<std::string> tags;
  BlockPath path;
  std::uint32_t block = 0;
  bool checked = false;
  bool operator==(const TaskItem&) const = default;
};

struct PageIndexData {
  std::string text;
  std::vector<OutlineEntry> outline;
  std::vector<std::string> links;
  std::vector<std::string> blobs;
  std::vector<BlockTag> tags;
  std::vector<TaskItem> tasks;

  // The page's tasks with the tagged blocks folded in, in document order.
  // `todo_ids`: the notebook's tags of a to-do kind.
  std::vector<TaskItem> tasks_with(const std::vector<std::string>& todo_ids) const;
  bool operator==(const PageIndexData&) const = default;
};

PageIndexData index(const PmNode& root);
void visit(const PmNode& node, std::uint32_t block, BlockPath& path, PageIndexData& data,
           std::vector<std::string>& links, std::set<std::string>& blobs);

}  // namespace model_notes
