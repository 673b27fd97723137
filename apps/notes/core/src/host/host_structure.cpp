// Structure edits of an open notebook, each one undo step, persisted and
// re-indexed before it returns.
#include <memory>

#include <fmt/format.h>

#include "notes_core/host/host.h"

namespace notes_core::host {

namespace {

// Turns a result from the notebook model into a host result, so BASE_TRY can pass its error on as
// a CoreError. The void case is separate because it has no value to move out.
template <class T>
Result<T> model(model_notes::NotesResult<T> r) {
  if (!r) return base::Err(from_model(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// An absent index stays absent rather than becoming 0, which would be a real position.
std::optional<std::uint64_t> widen(std::optional<std::uint32_t> i) {
  if (!i) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

}  // namespace

// Called after an edit, not before it: the checkpoint closes that edit off as its own undo step,
// and after_notebook_change then has the finished change to work on.
Result<void> NotesHost::change_sequence(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  if (auto r = nb->undo.record_new_checkpoint(); !r) return base::Err(CoreError::engine(std::move(r).error()));
  return after_notebook_change(notebook);
}

Result<std::string> NotesHost::create_group(std::string_view notebook, const OptId& parent,
                                            std::optional<std::uint32_t> index, const std::string& title) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY(id, model(nb->doc.create_group(parent, widen(index), title, now)));
  BASE_TRY_VOID(change_sequence(notebook));
  return id;
}

Result<std::string> NotesHost::create_section(std::string_view notebook, const OptId& parent,
                                              std::optional<std::uint32_t> index, const std::string& title) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY(id, model(nb->doc.create_section(parent, widen(index), title, now)));
  BASE_TRY_VOID(change_sequence(notebook));
  return id;
}

Result<model_notes::NewPage> NotesHost::create_page(std::string_view notebook, const std::string& parent,
                                                    std::optional<std::uint32_t> index, const std::string& title) {
  // Sixteen hex digits padded with zeros, so a random value of 42 gives pg-000000000000002a. The
  // same id names the tree node's document and keys the index, persist and slot entries below.
  std::string doc_id = fmt::format("pg-{:016x}", random_u64());
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY(created, model(nb->doc.create_page_with_doc(parent, widen(index), title, doc_id, now)));
  BASE_TRY_VOID(change_sequence(notebook));
  mavo::MavoDoc d;
  d.start_auto_commit();
  BASE_TRY_VOID(own(d, peer));
  auto page = std::make_unique<model_notes::PageDoc>(model_notes::PageDoc::create_in(std::move(d), title, now));
  // Fetched again for the writes below rather than reusing the handle taken before change_sequence
  // ran.
  BASE_TRY(again, nb_mut(notebook));
  // The index data is read while `page` still owns the document; it is moved into the slot a few
  // lines down. Index, persist and slot entries are all in place before after_page_change is
  // called for the new id.
  again->index[doc_id] = page->index_data();
  again->persist[doc_id] = Persist{};
  Slot slot;
  slot.open = std::move(page);
  again->slots[doc_id] = std::move(slot);
  BASE_TRY_VOID(after_page_change(notebook, doc_id));
  reindex_notebook(notebook);
  return created;
}

// A page's title is held twice, in its tree node and in its own document, so renaming a page
// writes both. The notebook part is finished first and is the only part that enters the notebook's
// undo history.
Result<void> NotesHost::rename(std::string_view notebook, const std::string& node, const std::string& title) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY_VOID(model(nb->doc.rename(node, title, now)));
  BASE_TRY_VOID(change_sequence(notebook));
  auto read = nb->doc.get_node(node);
  // Sections and groups have no page document and are done at this point. A node that can't be
  // read back also ends here with success, as the rename itself has gone through.
  if (!read || !read->page_doc) return {};
  std::string doc_id = *read->page_doc;
  // The page may not be open yet, and the slot lookup below needs it to be.
  BASE_TRY(d, load_page(notebook, doc_id));
  (void)d;
  BASE_TRY_VOID(model(nb->slots.at(doc_id).open->set_title(title, now)));
  return after_page_change(notebook, doc_id);
}

Result<void> NotesHost::set_color(std::string_view notebook, const std::string& node, const OptId& color) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY_VOID(model(nb->doc.set_color(node, color, now)));
  return change_sequence(notebook);
}

// Unlike the create methods, a move needs an explicit index.
Result<void> NotesHost::move_node(std::string_view notebook, const std::string& node, const OptId& parent,
                                  std::uint32_t index) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY_VOID(model(nb->doc.move_node(node, parent, index, now)));
  return change_sequence(notebook);
}

// Page documents are kept, which is what lets restore_node bring the node back; only the two purge
// methods call drop_pages.
Result<void> NotesHost::delete_node(std::string_view notebook, const std::string& node) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY_VOID(model(nb->doc.delete_(node, now)));
  return change_sequence(notebook);
}

Result<void> NotesHost::restore_node(std::string_view notebook, const std::string& node, const OptId& to) {
  BASE_TRY(nb, nb_mut(notebook));
  // With a target the node is put under that parent; without one the model's own restore decides
  // where it goes.
  if (to) {
    BASE_TRY_VOID(model(nb->doc.restore_to(node, *to, now)));
  } else {
    BASE_TRY_VOID(model(nb->doc.restore(node, now)));
  }
  return change_sequence(notebook);
}

namespace {

// Undoing a purge would bring back nodes whose documents are deleted: they
// would open empty. The notebook's undo history starts again instead.
void forget_undo(Notebook& nb) {
  std::destroy_at(&nb.undo);
  std::construct_at(&nb.undo, host_undo_manager(nb.doc));
}

}  // namespace

// The order matters: the purge is recorded as a change, then the undo history that could bring the
// nodes back is cleared, and only then are the documents dropped. If no document ids come back,
// nothing is lost and the undo history is kept.
Result<std::vector<std::string>> NotesHost::purge_node(std::string_view notebook, const std::string& node) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY(ids, model(nb->doc.purge_node(node, now)));
  BASE_TRY_VOID(change_sequence(notebook));
  if (!ids.empty()) forget_undo(*nb);
  BASE_TRY_VOID(drop_pages(notebook, ids));
  return ids;
}

// Follows the same order as purge_node, with the model choosing the nodes by comparing against
// `now`. The change is recorded even when nothing had expired.
Result<std::vector<std::string>> NotesHost::purge_expired(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY(ids, model(nb->doc.purge_expired(now)));
  BASE_TRY_VOID(change_sequence(notebook));
  if (!ids.empty()) forget_undo(*nb);
  BASE_TRY_VOID(drop_pages(notebook, ids));
  return ids;
}

Result<void> NotesHost::rename_notebook(std::string_view notebook, const std::string& name) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY_VOID(model(nb->doc.rename_notebook(name, now)));
  return change_sequence(notebook);
}

Result<void> NotesHost::set_notebook_color(std::string_view notebook, const OptId& color) {
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY_VOID(model(nb->doc.set_notebook_color(color, now)));
  return change_sequence(notebook);
}

// Goes straight to after_notebook_change instead of change_sequence, so stepping back does not
// record a checkpoint of its own. The manager's false is handed on as a plain result, not an
// error.
Result<bool> NotesHost::undo(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  auto r = nb->undo.undo();
  if (!r) return base::Err(CoreError::engine(std::move(r).error()));
  BASE_TRY_VOID(after_notebook_change(notebook));
  return *r;
}

Result<bool> NotesHost::redo(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  auto r = nb->undo.redo();
  if (!r) return base::Err(CoreError::engine(std::move(r).error()));
  BASE_TRY_VOID(after_notebook_change(notebook));
  return *r;
}

Result<std::vector<model_notes::TreeNode>> NotesHost::tree(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  return nb->doc.tree();
}

Result<std::vector<model_notes::DeletedNode>> NotesHost::recycle_bin(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  return nb->doc.recycle_bin();
}

// Changes the page document only, so it ends in after_page_change and adds no step to the
// notebook's undo history. The page is loaded first because the slot's open page is dereferenced
// below.
Result<void> NotesHost::set_canvas(std::string_view doc, bool canvas) {
  BASE_TRY(notebook, page_notebook(doc));
  BASE_TRY(d, load_page(notebook, doc));
  (void)d;
  BASE_TRY(nb, nb_mut(notebook));
  BASE_TRY_VOID(model(nb->slots.at(std::string(doc)).open->set_canvas(canvas, now)));
  return after_page_change(notebook, doc);
}

// notebook_of returns a notebook's own id when given one, so equal ids mean the caller named a
// notebook where a page is needed. That gets its own error, apart from the one for an unknown id.
Result<std::string> NotesHost::page_notebook(std::string_view doc) const {
  auto notebook = notebook_of(doc);
  if (!notebook) return base::Err(CoreError::unknown_doc(std::string(doc)));
  if (*notebook == doc) return base::Err(CoreError::bad_request(fmt::format("{} is a notebook", doc)));
  return *notebook;
}

}  // namespace notes_core::host
