/*
 * Walks a page's PmNode tree once to gather its outline, tasks, tags, links and blobs, and takes
 * the plain text separately. A single path of child indexes is shared by the recursion and copied
 * into each entry that needs it. tasks_with works later on the gathered data alone: it joins
 * tagged blocks to the tasks around them, or turns them into tasks, without needing the tree.
 */
#include "model_notes/index.h"

#include <algorithm>
#include <limits>

#include "base/hash_map.h"

namespace model_notes {

namespace {

using json = nlohmann::json;

// Indexes past 4294967295 all become that value instead of wrapping round to small ones.
std::uint32_t sat32(std::size_t i) {
  return i > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(i);
}

const json* attr(const PmNode& n, const char* key) {
  if (!n.attrs.is_object()) return nullptr;
  auto it = n.attrs.find(key);
  return it == n.attrs.end() ? nullptr : &*it;
}

// nullopt covers a missing attribute and one that is not a boolean, so the caller can tell both
// from a stored false.
std::optional<bool> bool_attr(const PmNode& n, const char* key) {
  const json* v = attr(n, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

// A level that is missing, negative or not an integer gives 1. Values from 256 up give 6, because
// the cast to eight bits would turn 256 into 0.
std::uint8_t heading_level(const PmNode& n) {
  const json* v = attr(n, "level");
  if (!v) return 1;
  // Values read back from the engine are signed integers.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u < 256 ? static_cast<std::uint8_t>(u) : 6;
  }
  // nlohmann reports unsigned numbers as integers too, so the unsigned test has to come first.
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i >= 0) return i < 256 ? static_cast<std::uint8_t>(i) : 6;
  }
  return 1;
}

// The same test that collect uses to end a line. For a task item it lets in direct children that
// hold text, so a nested list of further tasks does not add its text to the outer task.
bool line_block(const PmNode& c) {
  if (c.is_text()) return false;
  if (c.name == "heading" || c.name == "paragraph" || c.name == "codeBlock") return true;
  return std::any_of(c.children.begin(), c.children.end(), [](const PmNode& x) { return x.is_text(); });
}

// path must name node on entry and is the same again on return. Links are appended with their
// duplicates, which index removes later.
void visit_at(const PmNode& node, std::uint32_t block, BlockPath& path, PageIndexData& data,
              std::vector<std::string>& links, std::set<std::string>& blobs, std::size_t depth) {
  if (node.is_text()) {
    // A page link can be a mark on text as well as a node of its own, so both places are read.
    for (const auto& [name, value] : node.marks) {
      if (name != "pageLink" || !value.is_object()) continue;
      auto it = value.find("pageId");
      if (it != value.end() && it->is_string()) links.push_back(it->get<std::string>());
    }
    return;
  }
  if (node.name == "pageLink") {
    const json* id = attr(node, "pageId");
    if (id && id->is_string()) links.push_back(id->get<std::string>());
  }
  if (const json* b = attr(node, "blob"); b && b->is_string()) blobs.insert(b->get<std::string>());
  if (node.name == "heading") {
    data.outline.push_back(OutlineEntry{node.text(), block, heading_level(node)});
  } else if (node.name == "taskItem") {
    std::vector<std::string> lines;
    for (const PmNode& c : node.children) {
      if (line_block(c)) collect_lines(c, lines);
    }
    TaskItem t;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) t.text += '\n';
      t.text += lines[i];
    }
    t.checked = bool_attr(node, "checked").value_or(false);
    t.path = path;
    t.block = block;
    data.tasks.push_back(std::move(t));
  }
  if (const json* tags = attr(node, "tags"); tags && tags->is_array()) {
    std::vector<std::string> ids;
    for (const json& e : *tags) {
      if (e.is_string()) ids.push_back(e.get<std::string>());
    }
    if (!ids.empty()) {
      // Unlike a task's text, this takes in all lines below the node. checked stays optional here,
      // and tasks_with settles it when the block becomes a task.
      data.tags.push_back(BlockTag{std::move(ids), node.text(), path, block, bool_attr(node, "checked")});
    }
  }
  if (depth >= base::kMaxNestingDepth) return;
  for (std::size_t j = 0; j < node.children.size(); ++j) {
    path.push_back(sat32(j));
    visit_at(node.children[j], block, path, data, links, blobs, depth + 1);
    path.pop_back();
  }
}

// Document order, with a parent before its descendants: [1], then [1,0], then [2].
bool path_less(const BlockPath& a, const BlockPath& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::uint64_t step_hash(std::uint64_t h, std::uint32_t v) { return base::hash_combine(h, v); }

}  // namespace

void visit(const PmNode& node, std::uint32_t block, BlockPath& path, PageIndexData& data,
           std::vector<std::string>& links, std::set<std::string>& blobs) {
  visit_at(node, block, path, data, links, blobs, 0);
}

// The index of a top-level child is both its block number and the first step of its path. The root
// itself is not visited, so its own attributes add nothing.
PageIndexData index(const PmNode& root) {
  PageIndexData data;
  data.text = root.text();
  std::vector<std::string> links;
  std::set<std::string> blobs;
  BlockPath path;
  if (!root.is_text()) {
    for (std::size_t i = 0; i < root.children.size(); ++i) {
      path.push_back(sat32(i));
      visit_at(root.children[i], sat32(i), path, data, links, blobs, 1);
      path.pop_back();
    }
  }
  // Links keep the order of their first appearance, while blobs come out sorted from the set.
  base::HashSet<std::string> seen;
  for (auto& l : links) {
    if (seen.insert(l).second) data.links.push_back(std::move(l));
  }
  data.blobs.assign(blobs.begin(), blobs.end());
  return data;
}

std::vector<TaskItem> PageIndexData::tasks_with(const std::vector<std::string>& todo_ids) const {
  std::vector<TaskItem> out = tasks;
  const std::size_t n = out.size();
  // The content's task items by a hash of their path: the innermost
  // enclosing one of a tagged block is its longest path prefix found here.
  base::HashMap<std::uint64_t, std::vector<std::size_t>> by_path;
  // Only the original tasks are indexed, so a block added to out further down never collects tags
  // from other blocks.
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t h = 0;
    for (std::uint32_t v : out[i].path) h = step_hash(h, v);
    by_path[h].push_back(i);
  }
  base::HashSet<std::string> todo(todo_ids.begin(), todo_ids.end());
  std::vector<std::uint64_t> prefix;
  // Tags already held per task item, made when a tagged block first joins it.
  base::HashMap<std::size_t, base::HashSet<std::string>> held_tags;
  for (const BlockTag& b : tags) {
    // prefix[k] is the hash of the first k steps, folded from 0 just as for by_path: the path
    // [2,0,1] gives four entries, the first for the empty path.
    prefix.assign(1, 0);
    for (std::uint32_t v : b.path) prefix.push_back(step_hash(prefix.back(), v));
    std::optional<std::size_t> found;
    // Tries the longest prefix first, so the innermost task wins. The full length is included,
    // which lets a tagged task item match itself; for [2,0,1], k runs 3, 2, 1, 0.
    for (std::size_t k = b.path.size() + 1; k-- > 0 && !found;) {
      auto it = by_path.find(prefix[k]);
      if (it == by_path.end()) continue;
      for (std::size_t i : it->second) {
        const BlockPath& p = out[i].path;
        // Equal hashes do not prove equal paths, so the steps are compared. The size test also
        // keeps the comparison within b.path.
        if (p.size() == k && std::equal(p.begin(), p.end(), b.path.begin())) {
          found = i;
          break;
        }
      }
    }
    if (found) {
      auto& have = out[*found].tags;
      auto held = held_tags.find(*found);
      if (held == held_tags.end()) {
        held = held_tags.emplace(*found, base::HashSet<std::string>(have.begin(), have.end())).first;
      }
      for (const std::string& t : b.tags) {
        // Adds just the new tags and keeps their order: a task holding "a" that meets "a" and "b"
        // gains only "b".
        if (held.value().insert(t).second) have.push_back(t);
      }
      continue;
    }
    if (todo.empty()) continue;
    bool is_task = std::any_of(b.tags.begin(), b.tags.end(), [&](const std::string& t) { return todo.count(t) > 0; });
    if (!is_task) continue;
    out.push_back(TaskItem{b.text, b.tags, b.path, b.block, b.checked.value_or(false)});
  }
  // Blocks turned into tasks were appended at the end, so this sort puts them back in their place
  // on the page.
  std::stable_sort(out.begin(), out.end(), [](const TaskItem& a, const TaskItem& b) { return path_less(a.path, b.path); });
  return out;
}

}  // namespace model_notes
