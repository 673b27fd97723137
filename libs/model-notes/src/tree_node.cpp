// TreeNode's copies, comparison, destruction and JSON use work lists, and
// the JSON writers of the notebook's records.
#include <utility>

#include "model_notes/notebook_doc.h"

namespace model_notes {

// These names go into the JSON and must match those node_kind_from accepts. The last return covers
// a value outside the enum, which is written as a page.
std::string_view node_kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::Group: return "group";
    case NodeKind::Section: return "section";
    case NodeKind::Page: return "page";
  }
  return "page";
}

// Matches exactly and by case, so "Page" gives nullopt; the caller decides what an unknown kind
// means.
std::optional<NodeKind> node_kind_from(std::string_view text) {
  if (text == "group") return NodeKind::Group;
  if (text == "section") return NodeKind::Section;
  if (text == "page") return NodeKind::Page;
  return std::nullopt;
}

// Copies the node's own fields and leaves `children` empty. The copy constructor builds on it, so
// a new field has to be added here, in same_fields and in the move assignment.
TreeNode TreeNode::shallow() const {
  TreeNode n;
  n.id = id;
  n.parent = parent;
  n.kind = kind;
  n.title = title;
  n.color = color;
  n.page_doc = page_doc;
  n.created = created;
  n.modified = modified;
  return n;
}

namespace {

void deep_copy_children(const TreeNode& from, TreeNode& to) {
  std::vector<std::pair<const TreeNode*, TreeNode*>> work{{&from, &to}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    dst->children.clear();
    dst->children.reserve(src->children.size());
    for (const TreeNode& c : src->children) dst->children.push_back(c.shallow());
    // Pointers are taken only once all the children are in place. dst->children does not grow
    // after that, so they stay valid until their turn comes.
    for (std::size_t i = 0; i < src->children.size(); ++i) {
      work.emplace_back(&src->children[i], &dst->children[i]);
    }
  }
}

// Takes the subtrees apart level by level so that no destructor recurses.
void flatten(std::vector<TreeNode>& children) {
  if (children.empty()) return;
  std::vector<TreeNode> work = std::move(children);
  children.clear();
  while (!work.empty()) {
    TreeNode n = std::move(work.back());
    work.pop_back();
    // The children leave `n` before it goes out of scope, so its destructor finds an empty vector
    // and returns at once instead of going a level deeper.
    for (TreeNode& c : n.children) work.push_back(std::move(c));
    n.children.clear();
  }
}

// Compares the number of children but not the children themselves; operator== relies on that
// count.
bool same_fields(const TreeNode& a, const TreeNode& b) {
  return a.id == b.id && a.parent == b.parent && a.kind == b.kind && a.title == b.title &&
         a.color == b.color && a.page_doc == b.page_doc && a.created == b.created &&
         a.modified == b.modified && a.children.size() == b.children.size();
}

void write_opt(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    write_json_string(out, *s);
  } else {
    out += "null";
  }
}

// Leaves the object and its "children" array open. The caller must write the children and then
// close both with "]}".
void write_fields_open(std::string& out, const TreeNode& n) {
  out += "{\"id\":";
  write_json_string(out, n.id);
  out += ",\"parent\":";
  write_opt(out, n.parent);
  out += ",\"kind\":\"";
  out += node_kind_name(n.kind);
  out += "\",\"title\":";
  write_json_string(out, n.title);
  out += ",\"color\":";
  write_opt(out, n.color);
  out += ",\"pageDoc\":";
  write_opt(out, n.page_doc);
  out += ",\"created\":";
  out += std::to_string(n.created);
  out += ",\"modified\":";
  out += std::to_string(n.modified);
  out += ",\"children\":[";
}

}  // namespace

// Once the delegated constructor has finished the object counts as built, so if the deep copy
// throws, the destructor still frees what was copied.
TreeNode::TreeNode(const TreeNode& o) : TreeNode(o.shallow()) { deep_copy_children(o, *this); }

TreeNode& TreeNode::operator=(const TreeNode& o) {
  if (this != &o) {
    // Copying first leaves this node unchanged if the copy throws, and lets a node be assigned
    // from its own subtree, as in t = t.children[0].
    TreeNode copy(o);
    *this = std::move(copy);
  }
  return *this;
}

TreeNode& TreeNode::operator=(TreeNode&& o) noexcept {
  if (this != &o) {
    // The old subtree is taken apart before anything is read from `o`, so `o` must not lie inside
    // it.
    flatten(children);
    id = std::move(o.id);
    parent = std::move(o.parent);
    kind = o.kind;
    title = std::move(o.title);
    color = std::move(o.color);
    page_doc = std::move(o.page_doc);
    created = o.created;
    modified = o.modified;
    children = std::move(o.children);
  }
  return *this;
}

TreeNode::~TreeNode() { flatten(children); }

bool TreeNode::operator==(const TreeNode& o) const {
  std::vector<std::pair<const TreeNode*, const TreeNode*>> work{{this, &o}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    // This has to come before the loop: it proves that both nodes have equally many children, so
    // b->children[i] exists for each i.
    if (!same_fields(*a, *b)) return false;
    for (std::size_t i = 0; i < a->children.size(); ++i) {
      work.emplace_back(&a->children[i], &b->children[i]);
    }
  }
  return true;
}

void write_json(std::string& out, const NotebookInfo& v) {
  out += "{\"name\":";
  write_json_string(out, v.name);
  out += ",\"color\":";
  write_opt(out, v.color);
  out += ",\"formatVersion\":";
  out += std::to_string(v.format_version);
  out += ",\"created\":";
  out += std::to_string(v.created);
  out += '}';
}

// Each work entry holds an open node and the index of its next child. For a root with children A
// and B it opens the root, opens and closes A, writes a comma, opens and closes B, then closes the
// root.
void write_json(std::string& out, const TreeNode& root) {
  std::vector<std::pair<const TreeNode*, std::size_t>> work;
  write_fields_open(out, root);
  work.emplace_back(&root, 0);
  while (!work.empty()) {
    auto& [n, next] = work.back();
    if (next == n->children.size()) {
      out += "]}";
      work.pop_back();
      continue;
    }
    if (next > 0) out += ',';
    // `n` and `next` refer into the back of `work`, and the emplace_back below may move that
    // storage. The index is therefore advanced here, and neither is used after the push.
    const TreeNode& c = n->children[next++];
    write_fields_open(out, c);
    work.emplace_back(&c, 0);
  }
}

void write_json(std::string& out, const std::vector<TreeNode>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_json(out, v[i]);
  }
  out += ']';
}

void write_json(std::string& out, const NewPage& v) {
  out += "{\"node\":";
  write_json_string(out, v.node);
  out += ",\"docId\":";
  write_json_string(out, v.doc_id);
  out += '}';
}

void write_json(std::string& out, const DeletedNode& v) {
  out += "{\"node\":";
  write_json(out, v.node);
  out += ",\"deleted\":";
  out += std::to_string(v.deleted);
  out += ",\"parentDeleted\":";
  out += v.parent_deleted ? "true" : "false";
  out += '}';
}

void write_json(std::string& out, const std::vector<DeletedNode>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write_json(out, v[i]);
  }
  out += ']';
}

bool mark_expired(std::int64_t deleted, std::int64_t now) {
  // now - deleted >= limit, computed without overflow: when now < deleted
  // the difference is negative; otherwise it fits in u64.
  if (now < deleted) return false;
  // Unsigned subtraction wraps to the true distance: for deleted = -5 and now = 10 it gives 15.
  // The limit is inclusive, so a mark exactly kRetentionMs old has expired.
  auto diff = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(deleted);
  return diff >= static_cast<std::uint64_t>(kRetentionMs);
}

}  // namespace model_notes
