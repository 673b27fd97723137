#include "model_notes/notebook_doc.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/hash_map.h"
#include "model_notes/common.h"

namespace model_notes {

namespace {

using mavo::MavoValue;
using mavo_internal::handler::TreeHandler;
using mavo_internal::state::TreeParentId;

constexpr const char* kBuiltinTags[][2] = {
    {"todo", "checkbox"},   {"important", "star"},  {"question", "question"},
    {"idea", "lightbulb"},  {"critical", "exclamation"}, {"contact", "person"},
    {"address", "house"},   {"phone", "phone"},     {"remember", "bookmark"},
    {"definition", "book"}, {"highlight", "marker"}};
constexpr TagKind kBuiltinKinds[] = {TagKind::ToDo,     TagKind::Important, TagKind::Question,
                                     TagKind::Idea,     TagKind::Critical,  TagKind::Contact,
                                     TagKind::Address,  TagKind::Phone,     TagKind::Remember,
                                     TagKind::Definition, TagKind::Highlight};

TreeParentId parent_arg(const std::optional<TreeID>& p) {
  return p ? TreeParentId::Node(*p) : TreeParentId::Root();
}

std::string hex(std::uint64_t v) { return fmt::format("{:x}", v); }

}  // namespace

// ---- the digest ----

struct NodeInfo {
  std::string id_text;  // kept: every read writes it
  std::optional<TreeID> parent;
  std::vector<TreeID> children;
  bool has_meta = false;
  std::optional<NodeKind> kind;
  std::string title;
  std::optional<std::string> color;
  std::optional<std::string> page_doc;
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::optional<std::int64_t> deleted;
};

struct NotebookDoc::Digest {
  bool valid = false;
  mavo::VersionVector vv;
  mavo::Frontiers state;
  std::vector<TreeID> roots;
  base::HashMap<TreeID, NodeInfo> nodes;
  // Every node holding a page document id (first in pre-order is chosen on
  // lookup).
  base::HashMap<std::string, std::vector<TreeID>> by_doc;

  NodeInfo* find(const TreeID& id) {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it.value();
  }
  std::vector<TreeID>& kids(const std::optional<TreeID>& parent) {
    if (!parent) return roots;
    return find(*parent)->children;
  }
  void add_doc(const std::string& doc, const TreeID& id) { by_doc[doc].push_back(id); }
  void drop_doc(const std::string& doc, const TreeID& id) {
    auto it = by_doc.find(doc);
    if (it == by_doc.end()) return;
    auto& v = it.value();
    v.erase(std::remove(v.begin(), v.end(), id), v.end());
    if (v.empty()) by_doc.erase(it);
  }
};

namespace {

void read_meta(const TreeHandler& tree, const TreeID& id, NodeInfo& n) {
  auto meta = tree.get_meta(id);
  if (!meta) return;
  n.has_meta = true;
  auto value = meta->get_value();
  if (!value) return;
  const auto* m = as_value_map(*value);
  if (!m) return;
  if (const MavoValue* v = m->get("kind")) {
    if (auto s = v->as_string()) n.kind = node_kind_from(s->as_str());
  }
  if (const MavoValue* v = m->get("title")) n.title = string_of(*v).value_or("");
  if (const MavoValue* v = m->get("color")) n.color = string_of(*v);
  if (const MavoValue* v = m->get("pageDoc")) n.page_doc = string_of(*v);
  if (const MavoValue* v = m->get("created")) n.created = number_of(*v).value_or(0);
  if (const MavoValue* v = m->get("modified")) n.modified = number_of(*v).value_or(0);
  if (const MavoValue* v = m->get("deleted")) n.deleted = number_of(*v);
}

std::vector<TreeID> engine_children(const TreeHandler& tree, TreeParentId parent) {
  auto r = tree.children(parent);
  if (!r || !*r) return {};
  return std::move(**r);
}

}  // namespace

// Reads every node once, through a work list.
static void rebuild(NotebookDoc::Digest& d, const TreeHandler& tree) {
  d.nodes.clear();
  d.by_doc.clear();
  d.roots = engine_children(tree, TreeParentId::Root());
  std::vector<std::pair<TreeID, std::optional<TreeID>>> work;
  for (auto it = d.roots.rbegin(); it != d.roots.rend(); ++it) work.emplace_back(*it, std::nullopt);
  while (!work.empty()) {
    auto [id, parent] = work.back();
    work.pop_back();
    if (d.nodes.find(id) != d.nodes.end()) continue;  // the engine keeps a forest; stay safe
    NodeInfo n;
    n.id_text = id.to_string();
    n.parent = parent;
    read_meta(tree, id, n);
    n.children = engine_children(tree, TreeParentId::Node(id));
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) work.emplace_back(*it, id);
    if (n.page_doc) d.add_doc(*n.page_doc, id);
    d.nodes.emplace(id, std::move(n));
  }
}

NotebookDoc::NotebookDoc(mavo::MavoDoc d)
    : doc(std::move(d)), tree_(*doc.get_tree("tree")), digest_(std::make_unique<Digest>()) {
  (void)tree_.handler().enable_fractional_index(0);
}

NotebookDoc::NotebookDoc(NotebookDoc&& o) noexcept
    : doc(std::move(o.doc)), tree_(std::move(o.tree_)), digest_(std::move(o.digest_)) {}

NotebookDoc::~NotebookDoc() = default;

NotebookDoc::Digest& NotebookDoc::digest() const {
  Digest& d = *digest_;
  auto& inner = const_cast<mavo::MavoDoc&>(doc).inner();
  bool pending = false;
  {
    auto slot = inner.inner()->txn->lock();
    pending = slot->has_value() && !(*slot)->is_empty();
  }
  if (d.valid && !pending) {
    if (d.vv == inner.oplog_vv() && d.state == inner.state_frontiers()) return d;
  }
  rebuild(d, tree_.handler());
  d.valid = !pending;
  d.vv = inner.oplog_vv();
  d.state = inner.state_frontiers();
  return d;
}

void NotebookDoc::mark_stale() const { digest_->valid = false; }

void NotebookDoc::seal() const {
  Digest& d = *digest_;
  if (!d.valid) return;
  const auto& inner = doc.inner();
  d.vv = inner.oplog_vv();
  d.state = inner.state_frontiers();
}

std::size_t NotebookDoc::digest_node_count() const { return digest().nodes.size(); }

// ---- making ----

NotesResult<NotebookDoc> NotebookDoc::from_bytes(std::span<const std::uint8_t> snapshot,
                                                 const std::vector<std::vector<std::uint8_t>>& updates) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  if (!snapshot.empty()) {
    auto r = d.inner().import_with_history_mode(snapshot, mavo_common::InternalString(""), false);
    if (!r) return base::Err(NotesError::Engine(std::move(r).error()));
  }
  if (!updates.empty()) {
    auto r = d.inner().import_batch(updates);
    if (!r) return base::Err(NotesError::Engine(std::move(r).error()));
  }
  return from_doc(std::move(d));
}

NotebookDoc NotebookDoc::from_doc(mavo::MavoDoc d) { return NotebookDoc(std::move(d)); }

NotebookDoc NotebookDoc::create_in(mavo::MavoDoc d, const std::string& name, std::int64_t now) {
  NotebookDoc nb(std::move(d));
  auto header = *nb.doc.get_map("notebook");
  (void)header.insert("name", MavoValue::from(name));
  (void)header.insert("formatVersion", MavoValue::from(std::int64_t{1}));
  (void)header.insert("created", MavoValue::from(now));
  auto tags = *nb.doc.get_list("tags");
  for (std::size_t i = 0; i < std::size(kBuiltinTags); ++i) {
    auto m = tags.push_container(mavo::MavoMap());
    if (!m) continue;
    (void)m->insert("id", MavoValue::from(kBuiltinTags[i][0]));
    (void)m->insert("kind", MavoValue::from(tag_kind_name(kBuiltinKinds[i])));
    (void)m->insert("label", MavoValue::from(""));
    (void)m->insert("icon", MavoValue::from(kBuiltinTags[i][1]));
  }
  commit_at(nb.doc, now);
  return nb;
}

// ---- header, peers, tags ----

NotebookInfo NotebookDoc::info() const {
  NotebookInfo info;
  auto header = *const_cast<mavo::MavoDoc&>(doc).get_map("notebook");
  info.name = get_str(header, "name").value_or("");
  info.color = get_str(header, "color");
  if (auto v = plain_value(header, "formatVersion")) {
    auto n = number_of(*v);
    if (n && *n >= 0 && *n <= 4294967295LL) info.format_version = static_cast<std::uint32_t>(*n);
  }
  if (auto v = plain_value(header, "created")) info.created = number_of(*v).value_or(0);
  return info;
}

NotesResult<void> NotebookDoc::rename_notebook(const std::string& name, std::int64_t now) {
  (void)digest();  // brought up to date first, so that seal() below is right
  auto header = *doc.get_map("notebook");
  if (auto r = header.insert("name", MavoValue::from(name)); !r) {
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  commit_at(doc, now);
  seal();
  return {};
}

NotesResult<void> NotebookDoc::set_notebook_color(const std::optional<std::string>& color,
                                                  std::int64_t now) {
  (void)digest();
  auto header = *doc.get_map("notebook");
  auto r = color ? header.insert("color", MavoValue::from(*color)) : header.delete_("color");
  if (!r) return base::Err(NotesError::Engine(std::move(r).error()));
  commit_at(doc, now);
  seal();
  return {};
}

std::optional<std::string> NotebookDoc::device_of(std::uint64_t peer) const {
  auto peers = *const_cast<mavo::MavoDoc&>(doc).get_map("peers");
  return get_str(peers, std::to_string(peer));
}

NotesResult<bool> NotebookDoc::register_peer(std::uint64_t peer, const std::string& device) {
  auto known = device_of(peer);
  if (known && *known == device) return false;
  (void)digest();
  auto peers = *doc.get_map("peers");
  if (auto r = peers.insert(std::to_string(peer), MavoValue::from(device)); !r) {
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  doc.commit();
  seal();
  return true;
}

std::vector<TagDef> NotebookDoc::tags() const {
  std::vector<TagDef> out;
  for_each_map_in_list(doc, "tags", [&](const mavo_common::value::ValueMap& m) {
    auto str = [&](const char* k) { return str_of(m, k); };
    TagDef d;
    d.id = str("id").value_or("");
    d.kind = parse_tag_kind(str("kind").value_or(""));
    d.label = str("label").value_or("");
    d.icon = str("icon");
    d.color = str("color");
    out.push_back(std::move(d));
  });
  return out;
}

NotesResult<std::string> NotebookDoc::add_tag(const std::string& label, const std::optional<std::string>& icon,
                                              const std::optional<std::string>& color, TagKind kind) {
  (void)digest();
  doc.commit();
  seal();
  auto peer = doc.peer_id();
  auto vv = doc.oplog_vv();
  std::int64_t counter = 0;
  if (const auto* c = vv.get(peer)) counter = std::max<std::int64_t>(0, *c);
  std::string id = "t-" + hex(peer) + "-" + std::to_string(counter);
  auto list = *doc.get_list("tags");
  auto m = list.push_container(mavo::MavoMap());
  if (!m) return base::Err(NotesError::Engine(std::move(m).error()));
  auto set = [&](const char* k, std::string_view v) -> NotesResult<void> {
    auto r = m->insert(k, MavoValue::from(v));
    if (!r) return base::Err(NotesError::Engine(std::move(r).error()));
    return {};
  };
  BASE_TRY_VOID(set("id", id));
  BASE_TRY_VOID(set("kind", tag_kind_name(kind)));
  BASE_TRY_VOID(set("label", label));
  if (icon) BASE_TRY_VOID(set("icon", *icon));
  if (color) BASE_TRY_VOID(set("color", *color));
  doc.commit();
  seal();
  return id;
}

NotesResult<void> NotebookDoc::update_tag(const std::string& id, const std::optional<std::string>& label,
                                          const std::optional<std::string>& icon,
                                          const std::optional<std::string>& color) {
  (void)digest();
  auto list = *doc.get_list("tags");
  auto n = list.len();
  std::optional<mavo::MavoMap> target;
  for (std::size_t i = 0; n && i < *n && !target; ++i) {
    auto e = list.handler().get_(i);
    if (!e || !*e) continue;
    const auto* h = (*e)->as_handler();
    if (!h || !h->as_map()) continue;
    mavo::MavoMap m(*h->as_map());
    auto tid = get_str(m, "id");
    if (tid && *tid == id) target = m;
  }
  if (!target) return base::Err(NotesError::UnknownTag(id));
  auto apply = [&](const char* key, const std::optional<std::string>& v, bool empty_deletes) -> NotesResult<void> {
    if (!v) return {};
    auto r = (empty_deletes && v->empty()) ? target->delete_(key) : target->insert(key, MavoValue::from(*v));
    if (!r) return base::Err(NotesError::Engine(std::move(r).error()));
    return {};
  };
  BASE_TRY_VOID(apply("label", label, false));
  BASE_TRY_VOID(apply("icon", icon, true));
  BASE_TRY_VOID(apply("color", color, true));
  doc.commit();
  seal();
  return {};
}

NotesResult<std::vector<std::uint8_t>> NotebookDoc::snapshot() {
  (void)digest();
  auto r = doc.export_(mavo::ExportMode::snapshot());
  if (!r) return base::Err(NotesError::Export(std::move(r).error()));
  seal();
  return std::move(*r);
}

mavo::UndoManager NotebookDoc::undo_manager() const {
  mavo::UndoManager m(doc);
  m.set_merge_interval(0);
  return m;
}

NotesResult<mavo::MavoMap> NotebookDoc::meta_of(const TreeID& id) const {
  auto m = tree_.get_meta(id);
  if (!m) return base::Err(NotesError::Engine(std::move(m).error()));
  return std::move(*m);
}

NotesResult<mavo::MavoMap> NotebookDoc::meta(const TreeID& id) const { return meta_of(id); }

mavo::MavoTree NotebookDoc::tree_c() const { return tree_; }

// ---- small reads ----

NotesResult<TreeID> NotebookDoc::parse_id(std::string_view text) const {
  auto id = TreeID::try_from(text);
  if (!id) return base::Err(NotesError::UnknownNode(std::string(text)));
  // The digest holds exactly the nodes that exist and are not deleted in
  // the engine.
  if (!digest().find(*id)) return base::Err(NotesError::UnknownNode(std::string(text)));
  return *id;
}

std::optional<NodeKind> NotebookDoc::kind_of(const TreeID& id) const {
  const NodeInfo* n = digest().find(id);
  return n ? n->kind : std::nullopt;
}

std::optional<TreeID> NotebookDoc::parent_of(const TreeID& id) const {
  const NodeInfo* n = digest().find(id);
  return n ? n->parent : std::nullopt;
}

std::vector<TreeID> NotebookDoc::children_of(const std::optional<TreeID>& parent) const {
  Digest& d = digest();
  if (!parent) return d.roots;
  const NodeInfo* n = d.find(*parent);
  return n ? n->children : std::vector<TreeID>{};
}

std::optional<std::string> NotebookDoc::page_doc_of(const TreeID& id) const {
  const NodeInfo* n = digest().find(id);
  return n ? n->page_doc : std::nullopt;
}

std::optional<std::int64_t> NotebookDoc::own_deleted(const TreeID& id) const {
  const NodeInfo* n = digest().find(id);
  return n ? n->deleted : std::nullopt;
}

NotesResult<void> NotebookDoc::check_parent(NodeKind kind, const std::optional<TreeID>& parent) const {
  if (!parent) {
    if (kind == NodeKind::Page) return base::Err(NotesError::InvalidPlacement("page", "the notebook root"));
    return {};
  }
  auto pk = kind_of(*parent);
  if (!pk) return base::Err(NotesError::UnknownNode(parent->to_string()));
  if (kind == NodeKind::Page) {
    if (*pk == NodeKind::Group) return base::Err(NotesError::InvalidPlacement("page", "group"));
    return {};
  }
  if (*pk == NodeKind::Group) return {};
  return base::Err(NotesError::InvalidPlacement(std::string(node_kind_name(kind)),
                                                std::string(node_kind_name(*pk))));
}

std::uint64_t NotebookDoc::mavo_index(const std::optional<TreeID>& parent, std::optional<std::uint64_t> index,
                                      const std::optional<TreeID>& skip) const {
  Digest& d = digest();
  const std::vector<TreeID>* kids = &d.roots;
  if (parent) {
    const NodeInfo* p = d.find(*parent);
    if (!p) return 0;
    kids = &p->children;
  }
  std::uint64_t pos = 0;
  std::uint64_t live = 0;
  for (const TreeID& c : *kids) {
    if (skip && c == *skip) continue;
    if (index) {
      const NodeInfo* n = d.find(c);
      bool deleted = n && n->deleted;
      if (!deleted) {
        if (live == *index) return pos;
        ++live;
      }
    }
    ++pos;
  }
  return pos;
}

// ---- walks ----

void NotebookDoc::walk(const std::optional<TreeID>& parent, const std::function<bool(const TreeID&)>& visit) const {
  std::vector<TreeID> work;
  auto push_children = [&](const std::optional<TreeID>& p) {
    std::vector<TreeID> kids = children_of(p);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.push_back(*it);
  };
  push_children(parent);
  while (!work.empty()) {
    TreeID id = work.back();
    work.pop_back();
    if (visit(id)) push_children(id);
  }
}

void NotebookDoc::walk_with_deleted(const std::optional<TreeID>& parent, bool in_bin,
                                    const std::function<void(const TreeID&, bool)>& visit) const {
  std::vector<std::pair<TreeID, bool>> work;
  auto push_children = [&](const std::optional<TreeID>& p, bool flag) {
    std::vector<TreeID> kids = children_of(p);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.emplace_back(*it, flag);
  };
  push_children(parent, in_bin);
  while (!work.empty()) {
    auto [id, flag_in] = work.back();
    work.pop_back();
    bool flag = flag_in || own_deleted(id).has_value();
    visit(id, flag);
    push_children(id, flag);
  }
}

// ---- tree reads ----

namespace {

TreeNode shallow_node(NotebookDoc::Digest& d, const TreeID& id) {
  TreeNode t;
  auto it = d.nodes.find(id);
  if (it == d.nodes.end()) {
    t.id = id.to_string();
    return t;
  }
  const NodeInfo& n = it->second;
  t.id = n.id_text;
  if (n.parent) {
    if (const NodeInfo* p = d.find(*n.parent)) t.parent = p->id_text;
  }
  t.kind = n.kind.value_or(NodeKind::Page);
  t.title = n.title;
  t.color = n.color;
  t.page_doc = n.page_doc;
  t.created = n.created;
  t.modified = n.modified;
  return t;
}

// The node with its children built level by level.
TreeNode build_node(NotebookDoc::Digest& d, const TreeID& id, bool with_deleted) {
  TreeNode root = shallow_node(d, id);
  std::vector<std::pair<TreeID, TreeNode*>> work{{id, &root}};
  while (!work.empty()) {
    auto [nid, out] = work.back();
    work.pop_back();
    const NodeInfo* n = d.find(nid);
    if (!n) continue;
    std::vector<TreeID> kept;
    for (const TreeID& c : n->children) {
      const NodeInfo* cn = d.find(c);
      if (!with_deleted && cn && cn->deleted) continue;
      kept.push_back(c);
    }
    out->children.reserve(kept.size());
    for (const TreeID& c : kept) out->children.push_back(shallow_node(d, c));
    for (std::size_t i = 0; i < kept.size(); ++i) work.emplace_back(kept[i], &out->children[i]);
  }
  return root;
}

}  // namespace

TreeNode NotebookDoc::node(const TreeID& id, bool with_deleted) const {
  return build_node(digest(), id, with_deleted);
}

NotesResult<TreeNode> NotebookDoc::get_node(const std::string& text) const {
  BASE_TRY(id, parse_id(text));
  return node(id, false);
}

std::vector<TreeNode> NotebookDoc::tree() const {
  Digest& d = digest();
  std::vector<TreeNode> out;
  for (const TreeID& c : d.roots) {
    const NodeInfo* n = d.find(c);
    if (n && n->deleted) continue;
    out.push_back(build_node(d, c, false));
  }
  return out;
}

std::vector<PageEntry> NotebookDoc::pages() const {
  Digest& d = digest();
  std::vector<PageEntry> out;
  std::vector<std::pair<const TreeID*, bool>> work;
  for (auto it = d.roots.rbegin(); it != d.roots.rend(); ++it) work.emplace_back(&*it, false);
  while (!work.empty()) {
    auto [id, in] = work.back();
    work.pop_back();
    const NodeInfo* n = d.find(*id);
    if (!n) continue;
    bool flag = in || n->deleted.has_value();
    if (n->page_doc) out.push_back(PageEntry{n->id_text, *n->page_doc, n->title, flag});
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) work.emplace_back(&*it, flag);
  }
  return out;
}

namespace {

// The positions from the top down to the node; a prefix sorts first, so
// comparing these compares pre-order.
std::vector<std::size_t> path_of(NotebookDoc::Digest& d, TreeID id) {
  std::vector<std::size_t> up;
  for (;;) {
    const NodeInfo* n = d.find(id);
    if (!n) break;
    const std::vector<TreeID>& kids = d.kids(n->parent);
    auto at = std::find(kids.begin(), kids.end(), id);
    up.push_back(static_cast<std::size_t>(at - kids.begin()));
    if (!n->parent) break;
    id = *n->parent;
  }
  std::reverse(up.begin(), up.end());
  return up;
}

}  // namespace

std::optional<std::string> NotebookDoc::node_of_page_doc(std::string_view doc_id) const {
  Digest& d = digest();
  auto it = d.by_doc.find(std::string(doc_id));
  if (it == d.by_doc.end() || it->second.empty()) return std::nullopt;
  const std::vector<TreeID>& holders = it->second;
  if (holders.size() == 1) return holders[0].to_string();
  TreeID best = holders[0];
  auto best_path = path_of(d, best);
  for (std::size_t i = 1; i < holders.size(); ++i) {
    auto p = path_of(d, holders[i]);
    if (std::lexicographical_compare(p.begin(), p.end(), best_path.begin(), best_path.end())) {
      best = holders[i];
      best_path = std::move(p);
    }
  }
  return best.to_string();
}

// ---- structure edits ----

NotesResult<std::pair<TreeID, mavo::MavoMap>> NotebookDoc::create_node(NodeKind kind,
                                                                       const std::optional<std::string>& parent_text,
                                                                       std::optional<std::uint64_t> index,
                                                                       const std::string& title, std::int64_t now) {
  std::optional<TreeID> parent;
  if (parent_text) {
    BASE_TRY(p, parse_id(*parent_text));
    parent = p;
  }
  BASE_TRY_VOID(check_parent(kind, parent));
  std::uint64_t pos = mavo_index(parent, index, std::nullopt);
  const TreeHandler& th = tree_.handler();
  auto enabled = th.is_fractional_index_enabled();
  if (!enabled) return base::Err(NotesError::Engine(std::move(enabled).error()));
  if (!*enabled) {
    return base::Err(NotesError::Engine(
        mavo::MavoError::TreeError(mavo_common::error::MavoTreeError::FractionalIndexNotEnabled())));
  }
  auto id = th.create_at(parent_arg(parent), static_cast<std::size_t>(pos));
  if (!id) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(id).error()));
  }
  // From here on the document holds the node; the digest follows.
  Digest& d = *digest_;
  NodeInfo info;
  info.id_text = id->to_string();
  info.parent = parent;
  info.has_meta = true;
  info.kind = kind;
  info.title = title;
  info.created = now;
  info.modified = now;
  std::vector<TreeID>& kids = d.kids(parent);
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(pos, kids.size())), *id);
  d.nodes.emplace(*id, std::move(info));
  auto meta = th.get_meta(*id);
  if (!meta) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(meta).error()));
  }
  mavo::MavoMap m(*meta);
  for (auto r : {m.insert("kind", MavoValue::from(node_kind_name(kind))), m.insert("title", MavoValue::from(title)),
                 m.insert("created", MavoValue::from(now)), m.insert("modified", MavoValue::from(now))}) {
    if (!r) {
      mark_stale();
      return base::Err(NotesError::Engine(std::move(r).error()));
    }
  }
  return std::make_pair(*id, std::move(m));
}

NotesResult<std::string> NotebookDoc::create_group(const std::optional<std::string>& parent,
                                                   std::optional<std::uint64_t> index, const std::string& title,
                                                   std::int64_t now) {
  BASE_TRY(made, create_node(NodeKind::Group, parent, index, title, now));
  commit_at(doc, now);
  seal();
  return made.first.to_string();
}

NotesResult<std::string> NotebookDoc::create_section(const std::optional<std::string>& parent,
                                                     std::optional<std::uint64_t> index, const std::string& title,
                                                     std::int64_t now) {
  BASE_TRY(made, create_node(NodeKind::Section, parent, index, title, now));
  commit_at(doc, now);
  seal();
  return made.first.to_string();
}

NotesResult<NewPage> NotebookDoc::create_page_with_doc(const std::optional<std::string>& parent,
                                                       std::optional<std::uint64_t> index, const std::string& title,
                                                       const std::optional<std::string>& doc_id, std::int64_t now) {
  return create_page_inner(parent, index, title, doc_id, now);
}

NotesResult<NewPage> NotebookDoc::create_page_inner(const std::optional<std::string>& parent,
                                                    std::optional<std::uint64_t> index, const std::string& title,
                                                    const std::optional<std::string>& doc_id, std::int64_t now) {
  BASE_TRY(made, create_node(NodeKind::Page, parent, index, title, now));
  const TreeID& id = made.first;
  std::string page_doc = doc_id ? *doc_id : "pg-" + hex(id.peer) + "-" + std::to_string(id.counter);
  if (auto r = made.second.insert("pageDoc", MavoValue::from(page_doc)); !r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  Digest& d = *digest_;
  if (NodeInfo* n = d.find(id)) n->page_doc = page_doc;
  d.add_doc(page_doc, id);
  commit_at(doc, now);
  seal();
  return NewPage{id.to_string(), page_doc};
}

NotesResult<void> NotebookDoc::move_node(const std::string& node_text, const std::optional<std::string>& parent_text,
                                         std::uint64_t index, std::int64_t now) {
  BASE_TRY(id, parse_id(node_text));
  std::optional<TreeID> parent;
  if (parent_text) {
    BASE_TRY(p, parse_id(*parent_text));
    parent = p;
  }
  auto kind = kind_of(id);
  if (!kind) return base::Err(NotesError::UnknownNode(node_text));
  if (parent) {
    // Up from the new parent; the digest holds no cycle, yet a bound keeps
    // a damaged one from looping.
    Digest& d = digest();
    std::optional<TreeID> cur = parent;
    for (std::size_t steps = 0; cur && steps <= d.nodes.size(); ++steps) {
      if (*cur == id) return base::Err(NotesError::MoveUnderItself());
      const NodeInfo* n = d.find(*cur);
      cur = n ? n->parent : std::nullopt;
    }
  }
  BASE_TRY_VOID(check_parent(*kind, parent));
  std::uint64_t pos = mavo_index(parent, index, id);
  const TreeHandler& th = tree_.handler();
  auto enabled = th.is_fractional_index_enabled();
  if (!enabled || !*enabled) {
    return base::Err(NotesError::Engine(
        enabled ? mavo::MavoError::TreeError(mavo_common::error::MavoTreeError::FractionalIndexNotEnabled())
                : std::move(enabled).error()));
  }
  if (auto r = th.move_to(id, parent_arg(parent), static_cast<std::size_t>(pos)); !r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  Digest& d = *digest_;
  NodeInfo* n = d.find(id);
  {
    std::vector<TreeID>& old = d.kids(n->parent);
    old.erase(std::remove(old.begin(), old.end(), id), old.end());
    n = d.find(id);
    n->parent = parent;
    std::vector<TreeID>& now_kids = d.kids(parent);
    now_kids.insert(now_kids.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(pos, now_kids.size())),
                    id);
  }
  auto meta = th.get_meta(id);
  auto r = meta ? meta->insert("modified", MavoValue::from(now)) : base::Result<void, mavo::MavoError>(
                                                                       base::Err(std::move(meta).error()));
  if (!r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  d.find(id)->modified = now;
  commit_at(doc, now);
  seal();
  return {};
}

NotesResult<void> NotebookDoc::rename(const std::string& node_text, const std::string& title, std::int64_t now) {
  BASE_TRY(id, parse_id(node_text));
  BASE_TRY(m, meta_of(id));
  for (auto r : {m.insert("title", MavoValue::from(title)), m.insert("modified", MavoValue::from(now))}) {
    if (!r) {
      mark_stale();
      return base::Err(NotesError::Engine(std::move(r).error()));
    }
  }
  NodeInfo* n = digest_->find(id);
  n->title = title;
  n->modified = now;
  commit_at(doc, now);
  seal();
  return {};
}

NotesResult<void> NotebookDoc::set_color(const std::string& node_text, const std::optional<std::string>& color,
                                         std::int64_t now) {
  BASE_TRY(id, parse_id(node_text));
  BASE_TRY(m, meta_of(id));
  auto r = color ? m.insert("color", MavoValue::from(*color)) : m.delete_("color");
  if (r) r = m.insert("modified", MavoValue::from(now));
  if (!r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  NodeInfo* n = digest_->find(id);
  n->color = color;
  n->modified = now;
  commit_at(doc, now);
  seal();
  return {};
}

NotesResult<void> NotebookDoc::set_times(const std::string& node_text, std::int64_t created, std::int64_t modified) {
  BASE_TRY(id, parse_id(node_text));
  BASE_TRY(m, meta_of(id));
  for (auto r : {m.insert("created", MavoValue::from(created)), m.insert("modified", MavoValue::from(modified))}) {
    if (!r) {
      mark_stale();
      return base::Err(NotesError::Engine(std::move(r).error()));
    }
  }
  NodeInfo* n = digest_->find(id);
  n->created = created;
  n->modified = modified;
  doc.commit();
  seal();
  return {};
}

// ---- the recycle bin ----

NotesResult<void> NotebookDoc::delete_(const std::string& node_text, std::int64_t now) {
  BASE_TRY(id, parse_id(node_text));
  BASE_TRY(m, meta_of(id));
  if (auto r = m.insert("deleted", MavoValue::from(now)); !r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  digest_->find(id)->deleted = now;
  commit_at(doc, now);
  seal();
  return {};
}

NotesResult<void> NotebookDoc::restore(const std::string& node_text, std::int64_t now) {
  BASE_TRY(id, parse_id(node_text));
  if (!own_deleted(id)) return base::Err(NotesError::NotDeleted(node_text));
  {
    Digest& d = digest();
    std::optional<TreeID> cur = parent_of(id);
    for (std::size_t steps = 0; cur && steps <= d.nodes.size(); ++steps) {
      const NodeInfo* n = d.find(*cur);
      if (!n) break;
      if (n->deleted) return base::Err(NotesError::ParentDeleted(node_text));
      cur = n->parent;
    }
  }
  BASE_TRY(m, meta_of(id));
  auto r = m.delete_("deleted");
  if (r) r = m.insert("modified", MavoValue::from(now));
  if (!r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  NodeInfo* n = digest_->find(id);
  n->deleted.reset();
  n->modified = now;
  commit_at(doc, now);
  seal();
  return {};
}

NotesResult<void> NotebookDoc::restore_to(const std::string& node_text, const std::string& target_text,
                                          std::int64_t now) {
  BASE_TRY(id, parse_id(node_text));
  if (!own_deleted(id)) return base::Err(NotesError::NotDeleted(node_text));
  BASE_TRY(target, parse_id(target_text));
  {
    Digest& d = digest();
    std::optional<TreeID> cur = target;
    for (std::size_t steps = 0; cur && steps <= d.nodes.size(); ++steps) {
      const NodeInfo* n = d.find(*cur);
      if (!n) break;
      if (n->deleted) return base::Err(NotesError::ParentDeleted(target_text));
      cur = n->parent;
    }
  }
  auto kind = kind_of(id);
  if (!kind) return base::Err(NotesError::UnknownNode(node_text));
  BASE_TRY_VOID(check_parent(*kind, target));
  std::uint64_t pos = mavo_index(target, std::nullopt, id);
  if (auto r = tree_.mov_to(id, TreeParentId::Node(target), static_cast<std::size_t>(pos)); !r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  Digest& d = *digest_;
  {
    NodeInfo* n = d.find(id);
    std::vector<TreeID>& old = d.kids(n->parent);
    old.erase(std::remove(old.begin(), old.end(), id), old.end());
    d.find(id)->parent = target;
    std::vector<TreeID>& kids = d.kids(target);
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(pos, kids.size())), id);
  }
  BASE_TRY(m, meta_of(id));
  auto r = m.delete_("deleted");
  if (r) r = m.insert("modified", MavoValue::from(now));
  if (!r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  NodeInfo* n = d.find(id);
  n->deleted.reset();
  n->modified = now;
  commit_at(doc, now);
  seal();
  return {};
}

namespace {

// Page documents of the subtree in pre-order, then the node's own.
void collect_docs(NotebookDoc::Digest& d, const TreeID& id, std::vector<std::string>& out) {
  const NodeInfo* top = d.find(id);
  if (!top) return;
  std::vector<TreeID> work(top->children.rbegin(), top->children.rend());
  while (!work.empty()) {
    TreeID c = work.back();
    work.pop_back();
    const NodeInfo* n = d.find(c);
    if (!n) continue;
    if (n->page_doc) out.push_back(*n->page_doc);
    work.insert(work.end(), n->children.rbegin(), n->children.rend());
  }
  if (top->page_doc) out.push_back(*top->page_doc);
}

// Drops a purged subtree from the digest.
void forget_subtree(NotebookDoc::Digest& d, const TreeID& id) {
  NodeInfo* top = d.find(id);
  if (!top) return;
  std::vector<TreeID>& siblings = d.kids(top->parent);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
  std::vector<TreeID> work{id};
  while (!work.empty()) {
    TreeID c = work.back();
    work.pop_back();
    auto it = d.nodes.find(c);
    if (it == d.nodes.end()) continue;
    work.insert(work.end(), it->second.children.begin(), it->second.children.end());
    if (it->second.page_doc) d.drop_doc(*it->second.page_doc, c);
    d.nodes.erase(it);
  }
}

}  // namespace

NotesResult<std::vector<std::string>> NotebookDoc::purge_node(const std::string& node_text, std::int64_t now) {
  BASE_TRY(id, parse_id(node_text));
  if (!own_deleted(id)) return base::Err(NotesError::NotDeleted(node_text));
  std::vector<std::string> docs;
  collect_docs(digest(), id, docs);
  if (auto r = tree_.delete_(id); !r) {
    mark_stale();
    return base::Err(NotesError::Engine(std::move(r).error()));
  }
  forget_subtree(*digest_, id);
  commit_at(doc, now);
  seal();
  return docs;
}

NotesResult<std::vector<std::string>> NotebookDoc::purge_expired(std::int64_t now) {
  std::vector<TreeID> expired;
  walk(std::nullopt, [&](const TreeID& id) {
    auto t = own_deleted(id);
    if (t && mark_expired(*t, now)) {
      expired.push_back(id);
      return false;
    }
    return true;
  });
  if (expired.empty()) return std::vector<std::string>{};
  std::vector<std::string> docs;
  Digest& d = digest();
  for (const TreeID& id : expired) collect_docs(d, id, docs);
  for (const TreeID& id : expired) {
    if (auto r = tree_.delete_(id); !r) {
      mark_stale();
      return base::Err(NotesError::Engine(std::move(r).error()));
    }
    forget_subtree(*digest_, id);
  }
  commit_at(doc, now);
  seal();
  return docs;
}

std::vector<DeletedNode> NotebookDoc::recycle_bin() const {
  Digest& d = digest();
  std::vector<DeletedNode> out;
  // Pre-order with the "an ancestor is marked" flag carried down.
  std::vector<std::pair<TreeID, bool>> work;
  for (auto it = d.roots.rbegin(); it != d.roots.rend(); ++it) work.emplace_back(*it, false);
  while (!work.empty()) {
    auto [id, ancestor_marked] = work.back();
    work.pop_back();
    const NodeInfo* n = d.find(id);
    if (!n) continue;
    if (n->deleted) out.push_back(DeletedNode{build_node(d, id, false), *n->deleted, ancestor_marked});
    bool below = ancestor_marked || n->deleted.has_value();
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) work.emplace_back(*it, below);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DeletedNode& a, const DeletedNode& b) { return a.deleted > b.deleted; });
  return out;
}

}  // namespace model_notes
