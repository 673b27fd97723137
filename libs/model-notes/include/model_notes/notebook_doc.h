#pragma once
// A notebook is one engine document: its header, tag list, tree of groups,
// sections and pages (with soft deletion) and the map from engine peers to
// devices. NotebookDoc alone knows that layout.
//
// Reads of the tree answer from a digest of it (per node: parent, children
// in engine order, keys, own deletion mark; page document to first node).
// The mutators here keep it up to date; it is rebuilt once when the
// document moved behind it (imports, undo, revert: another op-log version
// or other state frontiers), and after a mutator failed midway. Edits made
// straight through `doc` or `meta` are seen once they are committed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavo/mavo.h"
#include "mavo/undo_manager.h"
#include "model_notes/error.h"
#include "model_notes/records.h"

namespace model_notes {

using mavo_common::TreeID;

enum class NodeKind : std::uint8_t { Group = 0, Section = 1, Page = 2 };
std::string_view node_kind_name(NodeKind k);
std::optional<NodeKind> node_kind_from(std::string_view text);

struct NotebookInfo {
  std::string name;
  std::optional<std::string> color;
  std::uint32_t format_version = 1;
  std::int64_t created = 0;
  bool operator==(const NotebookInfo&) const = default;
};

// One node with its visible children. Copies, comparisons, destruction and
// the writer use work lists: trees from other devices can be deep.
struct TreeNode {
  std::string id;
  std::optional<std::string> parent;
  NodeKind kind = NodeKind::Page;
  std::string title;
  std::optional<std::string> color;
  std::optional<std::string> page_doc;
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::vector<TreeNode> children;

  TreeNode() = default;
  TreeNode(const TreeNode& o);
  TreeNode(TreeNode&& o) noexcept = default;
  TreeNode& operator=(const TreeNode& o);
  TreeNode& operator=(TreeNode&& o) noexcept;
  ~TreeNode();
  bool operator==(const TreeNode& o) const;
  // The fields without the children.
  TreeNode shallow() const;
};

struct NewPage {
  std::string node;
  std::string doc_id;
  bool operator==(const NewPage&) const = default;
};

struct DeletedNode {
  TreeNode node;
  std::int64_t deleted = 0;
  bool parent_deleted = false;
  bool operator==(const DeletedNode&) const = default;
};

// One entry of `pages`.
struct PageEntry {
  std::string node;
  std::string doc;
  std::string title;
  bool in_bin = false;
  bool operator==(const PageEntry&) const = default;
};

void write_json(std::string& out, const NotebookInfo& v);
void write_json(std::string& out, const TreeNode& v);
void write_json(std::string& out, const std::vector<TreeNode>& v);
void write_json(std::string& out, const NewPage& v);
void write_json(std::string& out, const DeletedNode& v);
void write_json(std::string& out, const std::vector<DeletedNode>& v);

// Nodes deleted this long ago or longer are purged on request (60 days).
inline constexpr std::int64_t kRetentionMs = 5184000000;
// Whether a mark made at `deleted` has expired at `now`, for any pair.
bool mark_expired(std::int64_t deleted, std::int64_t now);

class NotebookDoc {
 public:
  mavo::MavoDoc doc;

  static NotesResult<NotebookDoc> from_bytes(std::span<const std::uint8_t> snapshot,
                                             const std::vector<std::vector<std::uint8_t>>& updates);
  static NotebookDoc from_doc(mavo::MavoDoc doc);
  static NotebookDoc create_in(mavo::MavoDoc doc, const std::string& name, std::int64_t now);

  NotebookDoc(NotebookDoc&&) noexcept;
  NotebookDoc& operator=(NotebookDoc&&) = delete;
  ~NotebookDoc();

  // ---- header, peers, tags ----
  NotebookInfo info() const;
  NotesResult<void> rename_notebook(const std::string& name, std::int64_t now);
  NotesResult<void> set_notebook_color(const std::optional<std::string>& color, std::int64_t now);
  NotesResult<bool> register_peer(std::uint64_t peer, const std::string& device);
  std::optional<std::string> device_of(std::uint64_t peer) const;
  std::vector<TagDef> tags() const;
  NotesResult<std::string> add_tag(const std::string& label, const std::optional<std::string>& icon,
                                   const std::optional<std::string>& color, TagKind kind);
  NotesResult<void> update_tag(const std::string& id, const std::optional<std::string>& label,
                               const std::optional<std::string>& icon,
                               const std::optional<std::string>& color);
  NotesResult<std::vector<std::uint8_t>> snapshot();
  mavo::UndoManager undo_manager() const;
  NotesResult<mavo::MavoMap> meta(const TreeID& id) const;
  mavo::MavoTree tree_c() const;

  // ---- the tree ----
  NotesResult<std::string> create_group(const std::optional<std::string>& parent,
                                        std::optional<std::uint64_t> index, const std::string& title,
                                        std::int64_t now);
  NotesResult<std::string> create_section(const std::optional<std::string>& parent,
                                          std::optional<std::uint64_t> index, const std::string& title,
                                          std::int64_t now);
  NotesResult<NewPage> create_page_with_doc(const std::optional<std::string>& parent,
                                            std::optional<std::uint64_t> index, const std::string& title,
                                            const std::optional<std::string>& doc_id, std::int64_t now);
  NotesResult<NewPage> create_page_inner(const std::optional<std::string>& parent,
                                         std::optional<std::uint64_t> index, const std::string& title,
                                         const std::optional<std::string>& doc_id, std::int64_t now);
  // Commits nothing; the caller does.
  NotesResult<std::pair<TreeID, mavo::MavoMap>> create_node(NodeKind kind,
                                                            const std::optional<std::string>& parent,
                                                            std::optional<std::uint64_t> index,
                                                            const std::string& title, std::int64_t now);
  NotesResult<void> move_node(const std::string& node, const std::optional<std::string>& parent,
                              std::uint64_t index, std::int64_t now);
  NotesResult<void> rename(const std::string& node, const std::string& title, std::int64_t now);
  NotesResult<void> set_color(const std::string& node, const std::optional<std::string>& color,
                              std::int64_t now);
  NotesResult<void> set_times(const std::string& node, std::int64_t created, std::int64_t modified);

  NotesResult<TreeNode> get_node(const std::string& node) const;
  TreeNode node(const TreeID& id, bool with_deleted) const;
  std::vector<TreeNode> tree() const;
  NotesResult<TreeID> parse_id(std::string_view text) const;
  std::optional<NodeKind> kind_of(const TreeID& id) const;
  std::optional<TreeID> parent_of(const TreeID& id) const;
  std::vector<TreeID> children_of(const std::optional<TreeID>& parent) const;
  NotesResult<void> check_parent(NodeKind kind, const std::optional<TreeID>& parent) const;
  std::uint64_t mavo_index(const std::optional<TreeID>& parent, std::optional<std::uint64_t> index,
                           const std::optional<TreeID>& skip) const;
  void walk(const std::optional<TreeID>& parent, const std::function<bool(const TreeID&)>& visit) const;
  void walk_with_deleted(const std::optional<TreeID>& parent, bool in_bin,
                         const std::function<void(const TreeID&, bool)>& visit) const;
  std::vector<PageEntry> pages() const;
  std::optional<std::string> node_of_page_doc(std::string_view doc_id) const;
  std::optional<std::string> page_doc_of(const TreeID& id) const;
  std::optional<std::int64_t> own_deleted(const TreeID& id) const;

  // ---- the recycle bin ----
  NotesResult<void> delete_(const std::string& node, std::int64_t now);
  NotesResult<void> restore(const std::string& node, std::int64_t now);
  NotesResult<void> restore_to(const std::string& node, const std::string& target, std::int64_t now);
  NotesResult<std::vector<std::string>> purge_node(const std::string& node, std::int64_t now);
  NotesResult<std::vector<std::string>> purge_expired(std::int64_t now);
  std::vector<DeletedNode> recycle_bin() const;

  // The digest's own view, for tests and diagnostics: rebuilds it if stale.
  std::size_t digest_node_count() const;

  struct Digest;

 private:
  explicit NotebookDoc(mavo::MavoDoc d);
  Digest& digest() const;
  void mark_stale() const;
  void seal() const;
  NotesResult<mavo::MavoMap> meta_of(const TreeID& id) const;

  mavo::MavoTree tree_;
  mutable std::unique_ptr<Digest> digest_;
};

}  // namespace model_notes
