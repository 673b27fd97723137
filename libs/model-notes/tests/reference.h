/*
 * Rebuilds the tree, the page list and the bin by walking the engine's nodes recursively from the
 * root. Children come from kids and metadata from key, and the other walkers build on these two.
 * Nothing is cached, so each call shows the engine's state at that moment.
 */
#pragma once
// The tree reads done straight through the engine, the slow way, to check
// what NotebookDoc answers from its digest.
#include <algorithm>
#include <string>
#include <vector>

#include "model_notes/common.h"
#include "model_notes/notebook_doc.h"

namespace model_notes::reference {

using mavo_internal::state::TreeParentId;

// No parent means the root. A failed lookup gives an empty list, just like a leaf.
inline std::vector<TreeID> kids(const NotebookDoc& nb, std::optional<TreeID> p) {
  auto r = nb.tree_c().handler().children(p ? TreeParentId::Node(*p) : TreeParentId::Root());
  if (!r || !*r) return {};
  return **r;
}

inline std::optional<mavo::MavoValue> key(const NotebookDoc& nb, const TreeID& id, const char* k) {
  auto m = nb.tree_c().get_meta(id);
  if (!m) return std::nullopt;
  return plain_value(*m, k);
}

// Having a number marks the node as deleted, even if it is 0; a value of another type does not
// count.
inline std::optional<std::int64_t> deleted(const NotebookDoc& nb, const TreeID& id) {
  auto v = key(nb, id, "deleted");
  return v ? number_of(*v) : std::nullopt;
}

// Without with_deleted, a marked child is dropped together with its subtree. The node itself is
// not tested, so callers must filter the top level.
inline TreeNode node(const NotebookDoc& nb, const TreeID& id, bool with_deleted) {
  TreeNode t;
  t.id = id.to_string();
  auto p = nb.tree_c().parent(id);
  if (p && *p && p->value().is_node()) t.parent = p->value().tree_id()->to_string();
  auto s = [&](const char* k) -> std::optional<std::string> {
    auto v = key(nb, id, k);
    return v ? string_of(*v) : std::nullopt;
  };
  auto n = [&](const char* k) -> std::int64_t {
    auto v = key(nb, id, k);
    return v ? number_of(*v).value_or(0) : 0;
  };
  auto kind = s("kind");
  t.kind = kind ? node_kind_from(*kind).value_or(NodeKind::Page) : NodeKind::Page;
  t.title = s("title").value_or("");
  t.color = s("color");
  t.page_doc = s("pageDoc");
  t.created = n("created");
  t.modified = n("modified");
  for (const TreeID& c : kids(nb, id)) {
    if (!with_deleted && deleted(nb, c)) continue;
    t.children.push_back(node(nb, c, with_deleted));
  }
  return t;
}

inline std::string tree_json(const NotebookDoc& nb) {
  std::vector<TreeNode> out;
  for (const TreeID& c : kids(nb, std::nullopt)) {
    if (!deleted(nb, c)) out.push_back(node(nb, c, false));
  }
  return to_json_text(out);
}

// The flag is handed down, so an unmarked page below a marked node is still in the bin. Nodes
// without a pageDoc string add no entry, but their children are visited.
inline void pages_at(const NotebookDoc& nb, std::optional<TreeID> p, bool in_bin, std::vector<PageEntry>& out) {
  for (const TreeID& c : kids(nb, p)) {
    bool flag = in_bin || deleted(nb, c).has_value();
    auto doc = key(nb, c, "pageDoc");
    if (doc && string_of(*doc)) {
      auto title = key(nb, c, "title");
      out.push_back(PageEntry{c.to_string(), *string_of(*doc), title ? string_of(*title).value_or("") : "", flag});
    }
    pages_at(nb, c, flag, out);
  }
}

inline std::vector<PageEntry> pages(const NotebookDoc& nb) {
  std::vector<PageEntry> out;
  pages_at(nb, std::nullopt, false, out);
  return out;
}

// If A and its child B are both marked, A is listed without B among its children, and B gets its
// own entry with marked_above set.
inline void bin_at(const NotebookDoc& nb, std::optional<TreeID> p, bool marked_above, std::vector<DeletedNode>& out) {
  for (const TreeID& c : kids(nb, p)) {
    auto d = deleted(nb, c);
    if (d) out.push_back(DeletedNode{node(nb, c, false), *d, marked_above});
    bin_at(nb, c, marked_above || d.has_value(), out);
  }
}

inline std::string bin_json(const NotebookDoc& nb) {
  std::vector<DeletedNode> out;
  bin_at(nb, std::nullopt, false, out);
  // Largest stamp first; the stable sort keeps tree order among equal stamps, so the text compares
  // reliably.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.deleted > b.deleted; });
  return to_json_text(out);
}

inline std::string pages_text(const std::vector<PageEntry>& v) {
  std::string s;
  for (const auto& p : v) s += p.node + "|" + p.doc + "|" + p.title + "|" + (p.in_bin ? "1" : "0") + "\n";
  return s;
}

}  // namespace model_notes::reference
