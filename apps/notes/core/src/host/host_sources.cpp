// What a conversion knows of its target notebook, one-step imports and
// pastes, and the sources of page and section exports.
#include <fmt/format.h>

#include "notes_core/host/host.h"
#include "notes_core/plan/convert.h"
#include "notes_core/plan/frame.h"

namespace notes_core::host {

namespace {

// Depth stops here instead of wrapping: a page 300 levels down is listed at 255, where a plain
// eight-bit increment would have come round to 44.
constexpr std::uint8_t kMaxLevel = 255;

// The pages under a node in pre-order, each followed by its sub-pages. A
// stack of its own: a tree synced from another device can nest deeply.
void walk(const model_notes::TreeNode& node, std::uint8_t level, std::vector<ExportEntry>& entries) {
  // One node being walked and the index of its next unvisited child. The node pointers borrow from
  // the tree, so the tree has to outlive the walk and stay unchanged during it.
  struct Frame {
    const model_notes::TreeNode* node;
    std::uint8_t level;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{Frame{&node, level, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the child is pushed, so the walk resumes at the next sibling once
    // the child's frame is popped. The push below may reallocate the stack and leave `f` dangling;
    // `child` refers to the tree, not the stack, and stays valid.
    const model_notes::TreeNode& child = f.node->children[f.next++];
    const std::uint8_t at = f.level;
    // A node without a page document adds no entry, yet its children still count as one level
    // deeper.
    if (child.page_doc) entries.push_back(ExportEntry{*child.page_doc, child.title, at});
    stack.push_back(Frame{&child, at == kMaxLevel ? kMaxLevel : static_cast<std::uint8_t>(at + 1), 0});
  }
}

// Takes the bytes out of the blobs in their order. The blobs are left with moved-from bytes, so
// callers must not read those afterwards.
std::vector<Bytes> blob_bytes(std::vector<notes_convert::Blob>& blobs) {
  std::vector<Bytes> out;
  out.reserve(blobs.size());
  for (auto& b : blobs) out.push_back(std::move(b.bytes));
  return out;
}

}  // namespace

Result<plan::ImportContextData> NotesHost::import_context(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  plan::ImportContextData ctx;
  for (const auto& page : nb->doc.pages()) {
    if (page.in_bin) continue;
    // Pages in the bin were skipped above, so an import cannot match a title to one of them.
    // Titles are stored under their title_key, and emplace does not overwrite an entry that is
    // already there.
    ctx.titles.emplace(plan::convert::title_key(page.title), page.doc);
  }
  ctx.tags = nb->doc.tags();
  return ctx;
}

// The notebook's titles and tags are gathered first because the conversion takes them as its
// context. A failed conversion returns before apply_import, so nothing has been applied by then.
Result<FileImported> NotesHost::import_page(plan::ImportKind kind, std::string_view file_name,
                                            effects::ByteView bytes, std::string_view notebook,
                                            std::string_view parent) {
  BASE_TRY(ctx, import_context(notebook));
  BASE_TRY(imported, plan::convert::build_import(kind, file_name, bytes, ctx, 0));
  ImportTarget target{std::string(notebook), std::string(parent), std::nullopt};
  return apply_import(target, std::move(imported.plan), blob_bytes(imported.blobs));
}

Result<FileImported> NotesHost::import_onenote(std::string_view file_name, effects::ByteView bytes,
                                               const OptId& notebook, const OptId& parent, const OptId& id) {
  // The bytes MSCF open a cabinet archive, which is how a whole OneNote notebook is packed. The
  // size test comes first so that input shorter than four bytes is not read past its end.
  const bool package = bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'S' && bytes[2] == 'C' && bytes[3] == 'F';
  if (!package) {
    if (!notebook) return base::Err(CoreError::bad_request("a OneNote section (.one) needs a target notebook"));
    // Looked up only for its error: a notebook that can't be had is reported before the conversion
    // is run. A package may come without a notebook and skips both checks.
    BASE_TRY(nb, nb_mut(*notebook));
    (void)nb;
  }
  BASE_TRY(imported, plan::convert::build_import(plan::ImportKind::OneNote, file_name, bytes, {}, random_u64()));
  ImportTarget target{notebook, parent, id};
  return apply_import(target, std::move(imported.plan), blob_bytes(imported.blobs));
}

Result<std::pair<nlohmann::json, std::vector<plan::ConvertWarning>>> NotesHost::paste_html(
    std::string_view notebook, std::string_view html) {
  BASE_TRY(ctx, import_context(notebook));
  BASE_TRY(pasted, plan::convert::paste_html(html, ctx));
  // Blobs are queued only once the conversion has succeeded. The content goes back to the caller,
  // and the notebook document is not edited here.
  queue_blobs(notebook, blob_bytes(pasted.blobs));
  return std::make_pair(std::move(pasted.content), std::move(pasted.warnings));
}

// Covers every entry in `notebooks` and, unlike import_context, includes pages in the bin.
std::vector<std::pair<std::string, std::string>> NotesHost::page_titles() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, nb] : notebooks) {
    for (const auto& page : nb->doc.pages()) out.emplace_back(page.doc, page.title);
  }
  return out;
}

Result<plan::ExportSource> NotesHost::export_source(std::string_view notebook, bool section, std::string title,
                                                    std::vector<plan::ExportSourcePage> pages) {
  std::vector<std::string> blobs;
  // Must run before `pages` is moved into the result below, since it reads each page's document
  // for the blobs it refers to.
  for (const auto& p : pages) plan::blob_refs(p.doc, blobs);
  std::map<std::string, std::string> titles;
  // Titles come from all notebooks, not just the exported one, so the id of a page in another
  // notebook can also be resolved.
  for (auto& [doc, t] : page_titles()) titles[doc] = std::move(t);
  BASE_TRY(nb, nb_mut(notebook));
  plan::ExportSource out;
  out.title = std::move(title);
  out.section = section;
  out.pages = std::move(pages);
  out.titles = std::move(titles);
  out.tags = nb->doc.tags();
  out.blobs = std::move(blobs);
  return out;
}

Result<plan::ExportSource> NotesHost::page_export_source(std::string_view doc) {
  auto notebook = notebook_of(doc);
  // A notebook's own document id maps to itself, so it is refused here just as an unknown id is.
  if (!notebook || *notebook == doc) return base::Err(CoreError::unknown_doc(std::string(doc)));
  BASE_TRY(nb, nb_mut(*notebook));
  std::optional<std::string> title;
  // The title in the notebook tree is preferred; the page's own title is used only when no node
  // can be read for the document.
  if (auto node = nb->doc.node_of_page_doc(doc)) {
    if (auto read = nb->doc.get_node(*node)) title = read->title;
  }
  BASE_TRY(d, load_page(*notebook, doc));
  (void)d;
  // Relies on the load_page call just above: the slot has to exist and its page has to be open
  // before it is dereferenced.
  const auto& page = *nb->slots.at(std::string(doc)).open;
  if (!title) title = page.title();
  std::vector<plan::ExportSourcePage> pages{plan::ExportSourcePage{*title, page.to_pm_json(), 0}};
  return export_source(*notebook, false, *title, std::move(pages));
}

Result<plan::ExportSource> NotesHost::section_export_source(std::string_view notebook, const std::string& section) {
  BASE_TRY(nb, nb_mut(notebook));
  auto node = nb->doc.get_node(section);
  if (!node) return base::Err(from_model(std::move(node).error()));
  if (node->kind == model_notes::NodeKind::Group) {
    return base::Err(CoreError::bad_request(section + " is a section group, not a section"));
  }
  std::vector<ExportEntry> entries;
  // A page with a document is listed itself at level 0 and its sub-pages start at 1. A section has
  // no entry of its own, so its pages start at 0.
  if (node->kind == model_notes::NodeKind::Page && node->page_doc) {
    entries.push_back(ExportEntry{*node->page_doc, node->title, 0});
    walk(*node, 1, entries);
  } else {
    walk(*node, 0, entries);
  }
  std::vector<plan::ExportSourcePage> pages;
  for (const auto& e : entries) {
    // One page that fails to load ends the whole export; no partial source is returned.
    BASE_TRY(d, load_page(notebook, e.doc));
    (void)d;
    pages.push_back(plan::ExportSourcePage{e.title, nb->slots.at(e.doc).open->to_pm_json(), e.level});
  }
  // An empty section becomes one blank page under the section's title, because run_export refuses
  // a source with no pages.
  if (pages.empty()) {
    pages.push_back(plan::ExportSourcePage{node->title, nlohmann::json{{"content", nlohmann::json::array()}, {"type", "doc"}}, 0});
  }
  return export_source(notebook, true, node->title, std::move(pages));
}

}  // namespace notes_core::host
