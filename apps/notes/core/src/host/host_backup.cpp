// Backups of an open notebook, and loading one back as a new folder's worth
// of persist effects.
#include <algorithm>

#include "notes_core/backup.h"
#include "notes_core/host/host.h"

namespace notes_core::host {

namespace {

// Packs separate records into one log, in the order given, which is the single byte string that
// StoredDoc carries. An empty list gives empty bytes.
Bytes join_records(const std::vector<Bytes>& records) {
  Bytes out;
  for (const auto& r : records) effects::append_log_record(out, r);
  return out;
}

}  // namespace

// Flushes every document of the notebook first; a failed flush ends the export before anything is
// collected. The notebook's own document goes in first, then one entry per slot, then the blobs
// the caller hands in.
Result<Bytes> NotesHost::export_backup(std::string_view notebook, const std::vector<Bytes>& blobs) {
  BASE_TRY_VOID(flush_all(notebook));
  BASE_TRY(nb, nb_mut(notebook));
  backup::Backup b;
  auto own_snap = nb->doc.snapshot();
  if (!own_snap) return base::Err(from_model(own_snap.error()));
  std::string nb_id(notebook);
  std::vector<Bytes> nb_log;
  // Held records are not part of the snapshot taken above, so they travel as the document's log.
  // Without them the backup would lose those changes.
  if (auto h = nb->held.find(nb_id); h != nb->held.end()) nb_log = h->second;
  b.docs.push_back(store::StoredDoc{nb_id, std::move(*own_snap), join_records(nb_log)});
  for (auto& [id, slot] : nb->slots) {
    if (slot.is_open()) {
      BASE_TRY(snap, snapshot_of(slot.open->doc));
      std::vector<Bytes> held;
      if (auto h = nb->held.find(id); h != nb->held.end()) held = h->second;
      b.docs.push_back(store::StoredDoc{id, std::move(snap), join_records(held)});
    } else {
      // Stored bytes are copied as they are, also those that do not build.
      b.docs.push_back(store::StoredDoc{id, slot.snapshot, join_records(slot.log)});
    }
  }
  std::vector<std::pair<std::string, Bytes>> pairs;
  // The id is computed from the blob's bytes, so the same blob passed twice gives the same id
  // twice.
  for (const auto& blob : blobs) pairs.emplace_back(effects::blob_id(blob), blob);
  std::sort(pairs.begin(), pairs.end());
  // unique only drops equal neighbours, so the sort has to come first. Ids b, a, b sort to a, b, b
  // and end as a, b.
  pairs.erase(std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& c) { return a.first == c.first; }),
              pairs.end());
  b.blobs = std::move(pairs);
  b.manifest = store::NotebookManifest::new_(nb_id, nb->doc.info().name);
  return b.write();
}

// Loads the documents, opens the notebook from them, and then describes the loaded state as
// persist effects. The effects gather in a local list and are queued only at the end, so an error
// on the way queues none of that list.
Result<std::pair<NotebookSummary, std::vector<LoadWarning>>> NotesHost::import_backup(effects::ByteView bytes) {
  BASE_TRY(read, backup::Backup::read(bytes));
  auto& [b, warnings] = read;
  const std::string id = b.manifest.notebook_id;
  // Checked before the first load_doc, so a backup of a notebook that is already open changes
  // nothing in it.
  if (notebooks.count(id)) return base::Err(CoreError::notebook_open(id));
  for (const auto& d : b.docs) {
    BASE_TRY(w, load_doc(id, d.id, d.snapshot, d.log));
    warnings.insert(warnings.end(), w.begin(), w.end());
  }
  BASE_TRY(summary_, open_notebook(id));
  BASE_TRY(nb, nb_mut(id));
  std::vector<PersistEffect> out;
  auto own_snap = nb->doc.snapshot();
  if (!own_snap) return base::Err(from_model(own_snap.error()));
  out.push_back(PersistEffect::replace(id, id, std::move(*own_snap)));
  // The replace carries the snapshot alone; the held records must follow it as appends, in their
  // order.
  if (auto h = nb->held.find(id); h != nb->held.end()) {
    for (const auto& blob : h->second) out.push_back(PersistEffect::append(id, id, blob));
  }
  for (auto& [doc_id, slot] : nb->slots) {
    if (slot.is_open()) {
      BASE_TRY(snap, snapshot_of(slot.open->doc));
      out.push_back(PersistEffect::replace(id, doc_id, std::move(snap)));
      continue;
    }
    // With no log the snapshot is already the whole page, so it is written without building the
    // document.
    if (slot.log.empty()) {
      out.push_back(PersistEffect::replace(id, doc_id, slot.snapshot));
      continue;
    }
    // A page that does not rebuild, or rebuilds with changes held back,
    // is written as it came: its snapshot and one append per record.
    auto rebuilt = model_notes::PageDoc::from_bytes(slot.snapshot, slot.log);
    // Stays empty when the page does not rebuild or still has pending changes; the stored bytes
    // are then used below. A failure to take the snapshot of a page that did rebuild is an error
    // instead.
    std::optional<Bytes> snap;
    if (rebuilt && !rebuilt->doc.has_pending()) {
      auto s = snapshot_of(rebuilt->doc);
      if (!s) return base::Err(std::move(s).error());
      snap = std::move(*s);
    }
    if (snap) {
      out.push_back(PersistEffect::replace(id, doc_id, std::move(*snap)));
    } else {
      out.push_back(PersistEffect::replace(id, doc_id, slot.snapshot));
      for (const auto& r : slot.log) out.push_back(PersistEffect::append(id, doc_id, r));
    }
  }
  // Moves the blob bytes out of the backup, so b.blobs must not be read after this loop.
  for (auto& [blob_id, blob] : b.blobs) out.push_back(PersistEffect::put_blob(id, blob_id, std::move(blob)));
  for (auto& e : out) queue(std::move(e));
  return std::pair{std::move(summary_), std::move(warnings)};
}

}  // namespace notes_core::host
