/*
 * Keeps notebooks and their pages in memory and turns changes into persist effects, which the
 * caller collects with take_effects. Stored bytes come in through load_doc and wait in pending
 * until open_notebook builds the notebook; its pages stay as bytes in their slots until load_page
 * builds them. After a change, peers are registered first, then flush exports what the last saved
 * version lacks, and then the search index is marked or updated. The full comparison of tree and
 * search index is put off until refresh.
 */
#include "notes_core/host/host.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "notes_core/ids.h"

namespace notes_core::host {

namespace {

using model_notes::NotebookDoc;
using model_notes::PageDoc;

// The wire code of each notes-model kind.
std::string_view model_code(model_notes::NotesError::Kind k) {
  using K = model_notes::NotesError::Kind;
  switch (k) {
    case K::Engine:
    case K::Export: return "mavo";
    case K::UnknownNode: return "unknown_node";
    case K::InvalidPlacement: return "invalid_parent";
    case K::MoveUnderItself: return "cycle";
    case K::ParentDeleted: return "parent_deleted";
    case K::NotDeleted: return "not_deleted";
    case K::InvalidContent: return "invalid_content";
    case K::UnknownTag: return "unknown_tag";
    case K::UnknownItem: return "unknown_item";
  }
  return "mavo";
}

}  // namespace

CoreError from_model(const model_notes::NotesError& e) { return CoreError::model(e.to_string(), model_code(e.kind())); }

namespace {

CoreError model_error(const model_notes::NotesError& e) { return from_model(e); }

// Caps the value instead of wrapping: 2^32 + 1 gives 4294967295, not 1. A wrapped log length would
// look like a short log and put off the next snapshot in flush.
std::uint32_t saturated(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

Result<Bytes> export_updates_since(mavo::MavoDoc& doc, const mavo::VersionVector& from) {
  auto r = doc.export_(mavo::ExportMode::updates(from));
  if (!r) return base::Err(CoreError::export_(std::move(r).error()));
  return std::move(*r);
}

}  // namespace

// ---- free helpers ----

std::uint64_t random_u64() {
  // The peer id that a fresh document gives itself serves as the random number. 0 and 1 are drawn
  // again, so the result is at least 2.
  for (;;) {
    mavo::MavoDoc d;
    d.start_auto_commit();
    std::uint64_t v = d.peer_id();
    if (v >= 2) return v;
  }
}

// Makes the document write under the given peer and sets its merge interval. Notebooks and pages
// pass through here before the host keeps them.
Result<void> own(mavo::MavoDoc& doc, std::uint64_t peer) {
  auto r = doc.set_peer_id(peer);
  if (!r) return base::Err(CoreError::engine(std::move(r).error()));
  doc.inner().inner()->config.set_merge_interval(kMergeIntervalSecs);
  return {};
}

Result<Bytes> snapshot_of(mavo::MavoDoc& doc) {
  auto r = doc.export_(mavo::ExportMode::snapshot());
  if (!r) return base::Err(CoreError::export_(std::move(r).error()));
  return std::move(*r);
}

std::vector<std::string> frontiers_to_strings(const mavo::Frontiers& f) {
  std::vector<std::string> out;
  for (const auto& id : f.to_vec()) out.push_back(id.to_string());
  return out;
}

nlohmann::ordered_json NotebookSummary::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  std::string info_json;
  model_notes::write_json(info_json, info);
  // The compact writer is the only source of the info members; its text is parsed back so that
  // both JSON forms agree.
  j["info"] = nlohmann::ordered_json::parse(info_json);
  j["pages"] = pages;
  return j;
}

// Gives the same keys in the same order as the compact write_json for OpenedPage, with mirrorPeer
// as text and nodeId as null when absent, so change the two together.
nlohmann::ordered_json OpenedPage::to_json() const {
  nlohmann::ordered_json j;
  j["notebookId"] = notebook_id;
  j["docId"] = doc_id;
  j["nodeId"] = node_id ? nlohmann::ordered_json(*node_id) : nlohmann::ordered_json(nullptr);
  j["title"] = title;
  j["canvas"] = canvas;
  j["version"] = version;
  j["mirrorPeer"] = std::to_string(mirror_peer);
  j["mergeIntervalSecs"] = merge_interval_secs;
  return j;
}

nlohmann::ordered_json ImportResult::to_json() const {
  nlohmann::ordered_json j;
  j["notebookId"] = notebook_id;
  j["docId"] = doc_id;
  j["changed"] = changed;
  j["pending"] = pending;
  j["version"] = version;
  return j;
}

// ---- construction and lookups ----

NotesHost::NotesHost(std::string id, std::uint64_t p, std::uint64_t m)
    : device_id(std::move(id)), peer(p), mirror_peer(m) {}

// Starts with 0 for both peers and then draws them. The loop keeps them different, because two
// writers under one peer id would give different operations the same identity.
NotesHost::NotesHost(std::string id) : NotesHost(std::move(id), 0, 0) {
  peer = random_u64();
  do {
    mirror_peer = random_u64();
  } while (mirror_peer == peer);
}

NotesHost NotesHost::with_peers(std::string id, std::uint64_t p, std::uint64_t m) {
  return NotesHost(std::move(id), p, m);
}

// Tries the notebook ids, then the slots, then the page nodes in the trees. The last step finds
// pages that a tree names but that have no slot yet. Documents still waiting in pending are not
// considered, so nullopt means that no open notebook knows the id.
std::optional<std::string> NotesHost::notebook_of(std::string_view doc_id) const {
  std::string key(doc_id);
  if (notebooks.count(key)) return key;
  for (const auto& [id, nb] : notebooks) {
    if (nb->slots.count(key)) return id;
  }
  for (const auto& [id, nb] : notebooks) {
    if (nb->doc.node_of_page_doc(doc_id)) return id;
  }
  return std::nullopt;
}

Result<model_notes::NotebookDoc*> NotesHost::notebook_doc(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  return &nb->doc;
}

Result<Notebook*> NotesHost::nb_mut(std::string_view notebook) {
  auto it = notebooks.find(std::string(notebook));
  if (it == notebooks.end()) return base::Err(CoreError::unknown_notebook(std::string(notebook)));
  // The notebook lives on the heap behind a unique_ptr, so this pointer survives other notebooks
  // being added but not close_notebook for this one.
  return it->second.get();
}

Result<DocRef> NotesHost::doc_ref(std::string_view doc_id) {
  auto notebook = notebook_of(doc_id);
  if (!notebook) return base::Err(CoreError::unknown_doc(std::string(doc_id)));
  // The tree document of a notebook carries the id of the notebook itself, so equal ids mean the
  // tree and different ones a page.
  if (*notebook == doc_id) {
    BASE_TRY(nb, nb_mut(*notebook));
    return DocRef{*notebook, &nb->doc.doc};
  }
  BASE_TRY(doc, load_page(*notebook, doc_id));
  return DocRef{*notebook, doc};
}

// Returns the live document of a page in one of three ways: already open, built from the bytes in
// its slot, or new and empty when there is no slot. The slot owns the document, so the pointer
// ends with close_page or drop_pages.
Result<mavo::MavoDoc*> NotesHost::load_page(std::string_view notebook, std::string_view doc) {
  BASE_TRY(nb, nb_mut(notebook));
  std::string id(doc);
  auto it = nb->slots.find(id);
  if (it != nb->slots.end() && it->second.is_open()) return &it->second.open->doc;
  // No slot is ever made under an id that cannot be a file name: its
  // effects would be refused by the folder and stop every later save.
  if (!is_valid_id(id)) return base::Err(CoreError::bad_request(fmt::format("bad id {}", id)));
  if (it != nb->slots.end()) {
    Slot& slot = it->second;
    auto page = PageDoc::from_bytes(slot.snapshot, slot.log);
    // A page that does not build keeps its stored bytes: a new page here
    // would be written over the damaged document.
    if (!page) return base::Err(model_error(std::move(page).error()));
    auto owned = std::make_unique<PageDoc>(std::move(*page));
    BASE_TRY_VOID(own(owned->doc, peer));
    // The bytes just read count as saved: their version becomes the mark for flush, which then has
    // nothing to export, and the log length becomes the append count. A log of 3 records starts
    // the count at 3.
    nb->persist[id] = Persist{owned->doc.oplog_vv(), saturated(slot.log.size())};
    if (owned->doc.has_pending()) {
      nb->held[id] = slot.log;
    } else {
      nb->held.erase(id);
    }
    // The slot changes over only after the last step that can fail, so an error further up leaves
    // its snapshot and log in place for another try.
    slot.open = std::move(owned);
    slot.snapshot.clear();
    slot.log.clear();
    return &slot.open->doc;
  }
  auto page = PageDoc::from_bytes({}, {});
  if (!page) return base::Err(model_error(std::move(page).error()));
  auto owned = std::make_unique<PageDoc>(std::move(*page));
  BASE_TRY_VOID(own(owned->doc, peer));
  // With an empty saved version, the first flush exports all that the new page holds.
  nb->persist[id] = Persist{mavo::VersionVector(), 0};
  Slot slot;
  slot.open = std::move(owned);
  auto [placed, inserted] = nb->slots.emplace(id, std::move(slot));
  return &placed->second.open->doc;
}

// ---- loading and opening ----

Result<std::vector<LoadWarning>> NotesHost::load_doc(std::string_view notebook, std::string_view doc,
                                                     effects::ByteView snapshot, effects::ByteView log) {
  return load_doc(notebook, doc, Bytes(snapshot.begin(), snapshot.end()), log);
}

Result<std::vector<LoadWarning>> NotesHost::load_doc(std::string_view notebook, std::string_view doc, Bytes&& snapshot,
                                                     effects::ByteView log) {
  if (!is_valid_id(notebook) || !is_valid_id(doc)) {
    return base::Err(CoreError::bad_request(fmt::format("bad id {}/{}", notebook, doc)));
  }
  effects::SplitLog split = effects::split_log(log);
  std::vector<LoadWarning> warnings;
  // An incomplete tail is reported but does not stop the load: a log of 100 bytes with 90 in whole
  // records gives a warning about 10 bytes, and those records are used.
  if (split.used < log.size()) {
    warnings.push_back(LoadWarning::truncated_ignored(std::string(doc), log.size() - split.used));
  }
  std::string nb_id(notebook);
  // If the notebook is open, the bytes are merged in as updates, first the snapshot and then the
  // records in log order. Its own tree document is refused, as it was already loaded when the
  // notebook was opened or created.
  if (notebooks.count(nb_id)) {
    if (notebook == doc) return base::Err(CoreError::notebook_open(nb_id));
    if (!snapshot.empty()) BASE_TRY_VOID(import_updates(doc, snapshot, nb_id));
    for (const auto& rec : split.records) BASE_TRY_VOID(import_updates(doc, rec, nb_id));
    return warnings;
  }
  // Nothing is built yet, the bytes only wait for open_notebook. Loading the same document again
  // replaces what was waiting.
  pending[nb_id].docs[std::string(doc)] = PendingDoc{std::move(snapshot), std::move(split.records)};
  return warnings;
}

Result<NotebookSummary> NotesHost::open_notebook(std::string_view id_view) {
  std::string id(id_view);
  if (notebooks.count(id)) return base::Err(CoreError::notebook_open(id));
  // The waiting bytes leave pending before any step that can fail, so after an error the documents
  // have to go through load_doc again before the next attempt.
  Pending taken;
  if (auto it = pending.find(id); it != pending.end()) {
    taken = std::move(it->second);
    pending.erase(it);
  }
  auto own_doc = taken.docs.find(id);
  if (own_doc == taken.docs.end()) return base::Err(CoreError::unknown_doc(id));
  PendingDoc nb_stored = std::move(own_doc->second);
  taken.docs.erase(own_doc);
  auto built = NotebookDoc::from_bytes(nb_stored.snapshot, nb_stored.log);
  if (!built) return base::Err(model_error(std::move(built).error()));
  BASE_TRY_VOID(own(built->doc, peer));
  mavo::UndoManager undo = host_undo_manager(*built);
  auto nb = std::make_unique<Notebook>(std::move(*built), std::move(undo));
  nb->persist[id] = Persist{nb->doc.doc.oplog_vv(), saturated(nb_stored.log.size())};
  if (nb->doc.doc.has_pending()) nb->held[id] = nb_stored.log;
  for (auto& [doc_id, stored] : taken.docs) {
    // A page that does not build keeps its bytes, without index data, and
    // the notebook opens without it.
    auto page = PageDoc::from_bytes(stored.snapshot, stored.log);
    // The page is built only to read its index data and is then dropped. The slot gets the bytes
    // back, and load_page builds the page again when it is needed.
    if (page) nb->index[doc_id] = page->index_data();
    nb->slots.emplace(doc_id, Slot::stored(std::move(stored.snapshot), std::move(stored.log)));
  }
  notebooks.emplace(id, std::move(nb));
  reindex_notebook(id);
  return summary(id);
}

Result<NotebookSummary> NotesHost::create_notebook(std::string_view name, std::optional<std::string> given) {
  std::string id;
  if (given) {
    if (!is_valid_id(*given)) return base::Err(CoreError::bad_request(fmt::format("bad id {}", *given)));
    id = *given;
  } else {
    // Padded with zeros to 16 hex digits, so a value of 255 gives nb-00000000000000ff.
    id = fmt::format("nb-{:016x}", random_u64());
  }
  if (notebooks.count(id)) return base::Err(CoreError::notebook_open(id));
  mavo::MavoDoc doc;
  doc.start_auto_commit();
  BASE_TRY_VOID(own(doc, peer));
  NotebookDoc nbdoc = NotebookDoc::create_in(std::move(doc), std::string(name), now);
  mavo::UndoManager undo = host_undo_manager(nbdoc);
  notebooks.emplace(id, std::make_unique<Notebook>(std::move(nbdoc), std::move(undo)));
  BASE_TRY_VOID(register_peers(id, id));
  // No saved version has been recorded for the new document, so its first export contains
  // everything, including the peers registered just before.
  BASE_TRY_VOID(flush(id, id));
  reindex_notebook(id);
  return summary(id);
}

Result<NotebookSummary> NotesHost::summary(std::string_view id) const {
  auto it = notebooks.find(std::string(id));
  if (it == notebooks.end()) return base::Err(CoreError::unknown_notebook(std::string(id)));
  NotebookSummary s;
  s.id = std::string(id);
  s.info = it->second->doc.info();
  // Pages in the recycle bin do not count: 5 pages with 2 of them in the bin give 3.
  std::size_t visible = 0;
  for (const auto& p : it->second->doc.pages()) {
    if (!p.in_bin) ++visible;
  }
  s.pages = saturated(visible);
  return s;
}

std::vector<NotebookSummary> NotesHost::list_notebooks() const {
  std::vector<NotebookSummary> out;
  for (const auto& [id, nb] : notebooks) {
    if (auto s = summary(id)) out.push_back(std::move(*s));
  }
  return out;
}

Result<void> NotesHost::close_notebook(std::string_view id) {
  BASE_TRY(nb, nb_mut(id));
  (void)nb;
  // Has to come before the erase, which destroys the documents and with them any change not yet
  // queued. If it fails, the notebook stays open.
  BASE_TRY_VOID(flush_all(id));
  notebooks.erase(std::string(id));
  search_index.remove_notebook(id);
  return {};
}

Result<OpenedPage> NotesHost::open_page(std::string_view doc) {
  BASE_TRY(notebook, page_notebook(doc));
  BASE_TRY(d, load_page(notebook, doc));
  (void)d;
  BASE_TRY(nb, nb_mut(notebook));
  std::string id(doc);
  model_notes::PageMeta meta = nb->slots.at(id).open->meta();
  std::vector<std::string> version = frontiers_to_strings(nb->slots.at(id).open->doc.oplog_frontiers());
  // A page without index data, such as one that load_page has just made, is handled like a changed
  // page: it is flushed and marked dirty, and reindex_notebook then reads its text.
  if (!nb->index.count(id)) {
    BASE_TRY_VOID(after_page_change(notebook, doc));
    reindex_notebook(notebook);
  }
  OpenedPage out;
  out.notebook_id = notebook;
  out.doc_id = id;
  out.node_id = nb->doc.node_of_page_doc(doc);
  out.title = meta.title;
  // The title in the tree wins over the one in the page, which serves only when the page has no
  // node.
  if (out.node_id) {
    if (auto node = nb->doc.get_node(*out.node_id)) out.title = node->title;
  }
  out.canvas = meta.canvas;
  out.version = std::move(version);
  out.mirror_peer = mirror_peer;
  out.merge_interval_secs = static_cast<std::uint32_t>(kMergeIntervalSecs);
  return out;
}

Result<void> NotesHost::close_page(std::string_view doc) {
  auto notebook = notebook_of(doc);
  if (!notebook) return base::Err(CoreError::unknown_doc(std::string(doc)));
  // Flush and reindex both read the live document, so they must run before the slot goes back to
  // stored bytes.
  BASE_TRY_VOID(flush(*notebook, doc));
  reindex_notebook(*notebook);
  BASE_TRY(nb, nb_mut(*notebook));
  auto it = nb->slots.find(std::string(doc));
  if (it == nb->slots.end() || !it->second.is_open()) return {};
  BASE_TRY(snap, snapshot_of(it->second.open->doc));
  std::vector<Bytes> log;
  // Changes still held back are not in the snapshot: their blobs stay as
  // the log.
  if (auto h = nb->held.find(std::string(doc)); h != nb->held.end()) log = h->second;
  // This destroys the open page, so pointers obtained from load_page are invalid from here on.
  it->second = Slot::stored(std::move(snap), std::move(log));
  return {};
}

Result<void> NotesHost::drop_pages(std::string_view notebook, const std::vector<std::string>& docs) {
  BASE_TRY(nb, nb_mut(notebook));
  // State for one page is spread over these five maps, and they have to be cleared together. An
  // index entry left behind, for example, would make open_page take a later page with the same id
  // for one already indexed.
  for (const auto& id : docs) {
    nb->slots.erase(id);
    nb->persist.erase(id);
    nb->index.erase(id);
    nb->held.erase(id);
    nb->dirty.erase(id);
  }
  for (const auto& id : docs) {
    search_index.remove(notebook, id);
    // An id that cannot be a file name gets no delete, since the folder would refuse the effect.
    if (is_valid_id(id)) queue(PersistEffect::delete_(std::string(notebook), id));
  }
  return {};
}

// ---- flush, queue and indexing ----

void NotesHost::queue(PersistEffect e) { effects_.push_back(std::move(e)); }

// A snapshot lacks the changes that are still held back, so right after a replace their blobs are
// queued again as appends. The append count then starts at their number, 2 for two blobs, instead
// of 0.
void NotesHost::queue_held(const std::string& notebook, const std::string& doc, Notebook& nb, Persist& p) {
  auto h = nb.held.find(doc);
  if (h == nb.held.end()) return;
  for (const auto& blob : h->second) queue(PersistEffect::append(notebook, doc, blob));
  p.appends = saturated(h->second.size());
}

// Once the document waits for nothing, the held changes are part of its state and of its
// snapshots, and the separate blobs can go.
void NotesHost::forget_held_if_settled(Notebook& nb, const std::string& doc, const mavo::MavoDoc& d) {
  if (!nb.held.empty() && !d.has_pending()) nb.held.erase(doc);
}

Result<void> NotesHost::flush(std::string_view notebook, std::string_view doc_view) {
  auto it = notebooks.find(std::string(notebook));
  // An unknown notebook, or further down a page that is not open, has nothing to save and counts
  // as success, so callers need not check first.
  if (it == notebooks.end()) return {};
  Notebook& nb = *it->second;
  std::string doc_id(doc_view);
  mavo::MavoDoc* doc = nullptr;
  if (doc_view == notebook) {
    doc = &nb.doc.doc;
  } else {
    auto s = nb.slots.find(doc_id);
    if (s == nb.slots.end() || !s->second.is_open()) return {};
    doc = &s->second.open->doc;
  }
  forget_held_if_settled(nb, doc_id, *doc);
  Persist& p = nb.persist[doc_id];
  mavo::VersionVector vv = doc->oplog_vv();
  if (vv == p.version) return {};
  ++p.appends;
  std::string nb_id(notebook);
  // When the limit is passed, a snapshot replaces the long log and the count starts over. With a
  // limit of 3, three flushes append and the fourth one replaces.
  if (p.appends > kMaxAppends) {
    p.appends = 0;
    BASE_TRY(snap, snapshot_of(*doc));
    queue(PersistEffect::replace(nb_id, doc_id, std::move(snap)));
    queue_held(nb_id, doc_id, nb, p);
  } else {
    BASE_TRY(updates, export_updates_since(*doc, p.version));
    queue(PersistEffect::append(nb_id, doc_id, std::move(updates)));
  }
  // The mark moves only after the export has worked, so the changes of a failed flush are exported
  // by the next one.
  p.version = std::move(vv);
  return {};
}

Result<void> NotesHost::flush_all(std::string_view notebook) {
  BASE_TRY(nb, nb_mut(notebook));
  // Pages that are not open are listed too; flush returns at once for them.
  std::vector<std::string> ids{std::string(notebook)};
  for (const auto& [id, slot] : nb->slots) ids.push_back(id);
  for (const auto& id : ids) BASE_TRY_VOID(flush(notebook, id));
  return {};
}

Result<void> NotesHost::compact(std::string_view doc_id) {
  // This loads a page that is only stored, and the page stays open afterwards.
  BASE_TRY(ref, doc_ref(doc_id));
  BASE_TRY(snap, snapshot_of(*ref.doc));
  mavo::VersionVector vv = ref.doc->oplog_vv();
  BASE_TRY(nb, nb_mut(ref.notebook));
  std::string id(doc_id);
  forget_held_if_settled(*nb, id, *ref.doc);
  Persist& p = nb->persist[id];
  // Zero appends, because the snapshot takes the place of the log; queue_held raises the count if
  // held blobs follow.
  p = Persist{std::move(vv), 0};
  queue(PersistEffect::replace(ref.notebook, id, std::move(snap)));
  queue_held(ref.notebook, id, *nb, p);
  return {};
}

void NotesHost::reindex_notebook(std::string_view notebook) {
  auto it = notebooks.find(std::string(notebook));
  if (it == notebooks.end()) return;
  Notebook& nb = *it->second;
  std::set<std::string> dirty = std::move(nb.dirty);
  // A set that was moved from is valid but not certain to be empty, so it is cleared before new
  // marks go in.
  nb.dirty.clear();
  for (const auto& id : dirty) {
    auto s = nb.slots.find(id);
    if (s != nb.slots.end() && s->second.is_open()) nb.index[id] = s->second.open->index_data();
  }
  static const std::string kEmpty;
  mavo::VersionVector vv = nb.doc.doc.oplog_vv();
  if (nb.indexed_at && *nb.indexed_at == vv) {
    // The tree and its titles are as they were: only changed pages matter.
    for (const auto& id : dirty) {
      auto node_id = nb.doc.node_of_page_doc(id);
      if (!node_id) continue;
      auto node = nb.doc.get_node(*node_id);
      if (!node) continue;
      auto idx = nb.index.find(id);
      search_index.upsert_if_changed(notebook, id, node->title, idx == nb.index.end() ? kEmpty : idx->second.text);
    }
    return;
  }
  // The tree has changed or was never walked, so titles and the set of pages may differ. Setting a
  // flag lets several tree changes before the next refresh share one walk.
  nb.walk_pending = true;
}

// Brings the search index in line with the tree: every page of the tree is offered with its title
// and text, then ids from the previous walk that are gone now are removed. With a and b searched
// before and b and c in the tree, a is removed and the new set is b and c.
void NotesHost::walk_notebook(std::string_view notebook, Notebook& nb) {
  static const std::string kEmpty;
  std::set<std::string> present;
  for (const auto& page : nb.doc.pages()) {
    present.insert(page.doc);
    auto idx = nb.index.find(page.doc);
    search_index.upsert_if_changed(notebook, page.doc, page.title, idx == nb.index.end() ? kEmpty : idx->second.text);
  }
  for (const auto& id : nb.searched) {
    if (!present.count(id)) search_index.remove(notebook, id);
  }
  nb.searched = std::move(present);
  // Lets the next reindex_notebook see that the tree is unchanged and handle only the dirty pages.
  nb.indexed_at = nb.doc.doc.oplog_vv();
  nb.walk_pending = false;
}

void NotesHost::refresh() {
  std::vector<std::string> ids;
  for (const auto& [id, nb] : notebooks) ids.push_back(id);
  for (const auto& id : ids) {
    auto it = notebooks.find(id);
    if (it == notebooks.end()) continue;
    // Comes before the walk, because it refreshes the page texts the walk uses and may itself set
    // walk_pending.
    if (!it->second->dirty.empty()) reindex_notebook(id);
    if (it->second->walk_pending) walk_notebook(id, *it->second);
  }
}

Result<std::string> NotesHost::put_blob(std::string_view notebook, effects::ByteView bytes) {
  BASE_TRY(nb, nb_mut(notebook));
  (void)nb;
  std::string id = effects::blob_id(bytes);
  // The set holds pairs of notebook and blob id, so the same content is queued once per notebook
  // between two calls of take_effects. A repeat still returns its id.
  if (queued_blobs_.emplace(std::string(notebook), id).second) {
    queue(PersistEffect::put_blob(std::string(notebook), id, Bytes(bytes.begin(), bytes.end())));
  }
  return id;
}

// Follows the same rule as put_blob but takes over the bytes, so the id is computed before the
// move.
void NotesHost::queue_blobs(std::string_view notebook, std::vector<Bytes> blobs) {
  for (auto& b : blobs) {
    std::string id = effects::blob_id(b);
    if (queued_blobs_.emplace(std::string(notebook), id).second) {
      queue(PersistEffect::put_blob(std::string(notebook), id, std::move(b)));
    }
  }
}

std::vector<PersistEffect> NotesHost::take_effects() {
  // Duplicates are tracked only within one batch; after this the same blob can be queued again.
  // The effects keep their order, which matters where held appends follow a replace.
  queued_blobs_.clear();
  std::vector<PersistEffect> out = std::move(effects_);
  effects_.clear();
  return out;
}

// ---- updates and upkeep ----

Result<ImportResult> NotesHost::import_updates(std::string_view doc, effects::ByteView bytes,
                                               std::optional<std::string> notebook) {
  // With a notebook given, the document may be new to it, and load_page then makes an empty page
  // to import into. Without one, an open notebook must already know the document.
  std::string nb_id;
  if (notebook) {
    if (!notebooks.count(*notebook)) return base::Err(CoreError::unknown_notebook(*notebook));
    nb_id = *notebook;
    // A document of another open notebook never gets a second slot here.
    if (doc != nb_id) {
      auto holder = notebook_of(doc);
      if (holder && *holder != nb_id) return base::Err(CoreError::unknown_doc(std::string(doc)));
    }
  } else {
    auto found = notebook_of(doc);
    if (!found) return base::Err(CoreError::unknown_doc(std::string(doc)));
    nb_id = *found;
  }
  mavo::MavoDoc* d = nullptr;
  if (doc == nb_id) {
    d = &notebooks.at(nb_id)->doc.doc;
  } else {
    BASE_TRY(page, load_page(nb_id, doc));
    d = page;
  }
  mavo::VersionVector before = d->oplog_vv();
  auto status = d->import(bytes);
  if (!status) return base::Err(CoreError::engine(std::move(status).error()));
  mavo::VersionVector after = d->oplog_vv();
  ImportResult out;
  out.notebook_id = nb_id;
  out.doc_id = std::string(doc);
  // Bytes that add nothing to the version are no error; they just give false here.
  out.changed = !(before == after);
  out.pending = status->pending.has_value();
  out.version = frontiers_to_strings(d->oplog_frontiers());
  // The version does not cover operations that still wait for others, so flush would miss them.
  // Their bytes are queued just as they came and also held, to be written again after a later
  // snapshot.
  if (out.pending) {
    Bytes copy(bytes.begin(), bytes.end());
    queue(PersistEffect::append(nb_id, std::string(doc), copy));
    notebooks.at(nb_id)->held[std::string(doc)].push_back(std::move(copy));
  }
  if (doc == nb_id) {
    BASE_TRY_VOID(after_notebook_change(nb_id));
  } else {
    BASE_TRY_VOID(after_page_change(nb_id, doc));
  }
  return out;
}

Result<void> NotesHost::register_peers(std::string_view notebook, std::string_view doc) {
  auto it = notebooks.find(std::string(notebook));
  if (it == notebooks.end()) return {};
  Notebook& nb = *it->second;
  mavo::MavoDoc* d = nullptr;
  if (doc == notebook) {
    d = &nb.doc.doc;
  } else {
    auto s = nb.slots.find(std::string(doc));
    if (s == nb.slots.end() || !s->second.is_open()) return {};
    d = &s->second.open->doc;
  }
  mavo::VersionVector vv = d->oplog_vv();
  bool changed = false;
  // A peer is registered only once it has written to this document, which shows as a counter above
  // 0, and known_peers spares the repeat.
  for (std::uint64_t p : {peer, mirror_peer}) {
    if (nb.known_peers.count(p)) continue;
    const auto* counter = vv.get(p);
    if (!counter || *counter <= 0) continue;
    BASE_TRY(r, register_peer_quietly(nb.doc, p, device_id));
    // Set only after success, so a failed registration is tried again after the next change.
    nb.known_peers.insert(p);
    changed = changed || r;
  }
  // The registration is written to the tree document even when doc is a page, so that one is
  // flushed here.
  if (changed) BASE_TRY_VOID(flush(notebook, notebook));
  return {};
}

Result<void> NotesHost::after_page_change(std::string_view notebook, std::string_view doc) {
  BASE_TRY_VOID(register_peers(notebook, doc));
  BASE_TRY_VOID(flush(notebook, doc));
  auto it = notebooks.find(std::string(notebook));
  // The page is only marked, so many edits between two refreshes cost one reading of its text.
  if (it != notebooks.end()) it->second->dirty.insert(std::string(doc));
  return {};
}

Result<void> NotesHost::after_notebook_change(std::string_view notebook) {
  // May write to the same tree document, so it runs first, and the flush and reindex after it see
  // the final state.
  BASE_TRY_VOID(register_peers(notebook, notebook));
  BASE_TRY_VOID(flush(notebook, notebook));
  reindex_notebook(notebook);
  return {};
}

}  // namespace notes_core::host
