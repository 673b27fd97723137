#pragma once
// The notes engine of the process: open notebooks and pages, the documents
// handed in but not opened yet, the persist-effect queue, the search entries
// and the request clock. One thread at a time; it never touches the disk.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "mavo/mavo.h"
#include "mavo/undo_manager.h"
#include "model_notes/notebook_doc.h"
#include "model_notes/page_doc.h"
#include "notes_core/effects.h"
#include "notes_core/host/error.h"
#include "notes_core/plan/plan.h"
#include "notes_core/search/index.h"

namespace notes_core::host {

template <class T>
using Result = base::Result<T, CoreError>;
using effects::Bytes;
using effects::LoadWarning;
using effects::PersistEffect;

// One page document of an open notebook: loaded, or its stored bytes.
struct Slot {
  std::unique_ptr<model_notes::PageDoc> open;
  Bytes snapshot;
  std::vector<Bytes> log;

  bool is_open() const { return open != nullptr; }
  static Slot stored(Bytes snapshot, std::vector<Bytes> log) {
    Slot s;
    s.snapshot = std::move(snapshot);
    s.log = std::move(log);
    return s;
  }
};

// What has been persisted of one document.
struct Persist {
  mavo::VersionVector version;
  std::uint32_t appends = 0;
};

struct Notebook {
  Notebook(model_notes::NotebookDoc d, mavo::UndoManager u) : doc(std::move(d)), undo(std::move(u)) {}
  model_notes::NotebookDoc doc;
  mavo::UndoManager undo;
  std::map<std::string, Slot> slots;
  std::map<std::string, Persist> persist;
  std::map<std::string, model_notes::PageIndexData> index;
  std::set<std::string> dirty;
  std::set<std::uint64_t> known_peers;
  // Per document, the blobs whose changes the engine still holds back: a
  // snapshot leaves those out, so they are written again after each one.
  std::map<std::string, std::vector<Bytes>> held;
  // The notebook document's version at the last full re-index: while it
  // stays, only dirty pages need their search entries looked at.
  std::optional<mavo::VersionVector> indexed_at;
  // The pages that the last full re-index entered into search, so that a
  // page gone from the tree leaves it even without index data.
  std::set<std::string> searched;
  // The tree changed since `indexed_at`: the walk over every page waits for
  // the next reader of the index, so a burst of structure edits pays once.
  bool walk_pending = false;
  // Document ids of the pages in the recycle bin, as of `hidden_at`.
  std::set<std::string, std::less<>> hidden;
  std::optional<mavo::VersionVector> hidden_at;
};

// Per open notebook, its pages in the recycle bin.
using HiddenPages = std::map<std::string, std::set<std::string, std::less<>>>;

struct PendingDoc {
  Bytes snapshot;
  std::vector<Bytes> log;
};

struct Pending {
  std::map<std::string, PendingDoc> docs;
};

struct DocRef {
  std::string notebook;
  mavo::MavoDoc* doc = nullptr;
};

struct NotebookSummary {
  std::string id;
  model_notes::NotebookInfo info;
  std::uint32_t pages = 0;
  nlohmann::ordered_json to_json() const;
};

struct OpenedPage {
  std::string notebook_id;
  std::string doc_id;
  std::optional<std::string> node_id;
  std::string title;
  bool canvas = false;
  std::vector<std::string> version;
  std::uint64_t mirror_peer = 0;
  std::uint32_t merge_interval_secs = 10;
  nlohmann::ordered_json to_json() const;
};

struct ImportResult {
  std::string notebook_id;
  std::string doc_id;
  bool changed = false;
  bool pending = false;
  std::vector<std::string> version;
  nlohmann::ordered_json to_json() const;
};

// ---- history, structure and query results ----

struct HistoryEntry {
  std::string peer;
  std::optional<std::string> device_id;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::uint32_t ops = 0;
  std::vector<std::string> frontiers;
  nlohmann::ordered_json to_json() const;
};

struct VersionPreview {
  std::string text;
  nlohmann::json pm;
  std::string title;
  nlohmann::ordered_json to_json() const;
};

enum class TaskFilter : std::uint8_t { Open = 0, Done = 1, All = 2 };
// "open", "done", "all", or a map of one of them to null or {}.
base::Result<TaskFilter, std::string> read_task_filter(const nlohmann::json& v);

struct TaskEntry {
  std::string notebook_id;
  std::string doc_id;
  std::string page_title;
  std::string text;
  bool checked = false;
  std::uint32_t block = 0;
  std::vector<std::string> tags;
  std::vector<std::uint32_t> path;
  nlohmann::ordered_json to_json() const;
};

struct PageRef {
  std::string notebook_id;
  std::string doc_id;
  std::optional<std::string> node_id;
  std::string title;
  nlohmann::ordered_json to_json() const;
};

// ---- imports and export sources ----

struct ImportTarget {
  std::optional<std::string> notebook;
  std::optional<std::string> parent;
  std::optional<std::string> id;
};

struct FileImported {
  NotebookSummary notebook;
  std::vector<model_notes::TreeNode> tree;
  std::vector<std::string> nodes;
  std::vector<model_notes::NewPage> pages;
  std::vector<plan::ConvertWarning> warnings;
  nlohmann::ordered_json to_json() const;
};

// One page of a section export: its document, title and depth.
struct ExportEntry {
  std::string doc;
  std::string title;
  std::uint8_t level = 0;
};

// Origin of the host's own writes to a notebook's peer map: no undo step.
inline constexpr std::string_view kPeersOrigin = "host-peers";

// The change-merge interval of every document the host edits.
inline constexpr std::int64_t kMergeIntervalSecs = 10;
// A write that brings a document's appends above this is a full snapshot.
inline constexpr std::uint32_t kMaxAppends = 499;

// A random 64-bit value of at least 2.
std::uint64_t random_u64();
// Makes the document edit as `peer`, merging its changes within 10 s.
Result<void> own(mavo::MavoDoc& doc, std::uint64_t peer);
Result<Bytes> snapshot_of(mavo::MavoDoc& doc);
std::vector<std::string> frontiers_to_strings(const mavo::Frontiers& f);
// A notes-model failure as the host reports it.
CoreError from_model(const model_notes::NotesError& e);
// A notes-model result as a host result.
template <class T>
Result<T> model_result(model_notes::NotesResult<T> r) {
  if (!r) return base::Err(from_model(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}
// A notebook's undo manager: the host's peer-map writes make no step.
mavo::UndoManager host_undo_manager(const model_notes::NotebookDoc& doc);
// Records `peer` as `device` without an undo step; true when it changed.
Result<bool> register_peer_quietly(model_notes::NotebookDoc& doc, std::uint64_t peer, const std::string& device);

class NotesHost {
 public:
  explicit NotesHost(std::string device_id);
  static NotesHost with_peers(std::string device_id, std::uint64_t peer, std::uint64_t mirror_peer);
  NotesHost(NotesHost&&) = default;
  NotesHost& operator=(NotesHost&&) = default;

  std::string device_id;
  std::uint64_t peer = 0;
  std::uint64_t mirror_peer = 0;
  std::int64_t now = 0;
  std::map<std::string, std::unique_ptr<Notebook>> notebooks;
  std::map<std::string, Pending> pending;
  // Every page of the open notebooks, by title and plain text.
  notes_core::search::SearchIndex search_index;

  // ---- lookups ----
  std::optional<std::string> notebook_of(std::string_view doc_id) const;
  Result<model_notes::NotebookDoc*> notebook_doc(std::string_view notebook);
  Result<Notebook*> nb_mut(std::string_view notebook);
  Result<DocRef> doc_ref(std::string_view doc_id);
  Result<mavo::MavoDoc*> load_page(std::string_view notebook, std::string_view doc);

  // ---- loading and opening ----
  Result<std::vector<LoadWarning>> load_doc(std::string_view notebook, std::string_view doc, effects::ByteView snapshot,
                                            effects::ByteView log);
  // The same, keeping the snapshot without a copy.
  Result<std::vector<LoadWarning>> load_doc(std::string_view notebook, std::string_view doc, Bytes&& snapshot,
                                            effects::ByteView log);
  Result<NotebookSummary> open_notebook(std::string_view id);
  Result<NotebookSummary> create_notebook(std::string_view name, std::optional<std::string> id = std::nullopt);
  Result<NotebookSummary> summary(std::string_view id) const;
  std::vector<NotebookSummary> list_notebooks() const;
  Result<void> close_notebook(std::string_view id);
  Result<OpenedPage> open_page(std::string_view doc);
  Result<void> close_page(std::string_view doc);
  Result<void> drop_pages(std::string_view notebook, const std::vector<std::string>& docs);

  // ---- flush, queue and indexing ----
  Result<void> flush(std::string_view notebook, std::string_view doc);
  Result<void> flush_all(std::string_view notebook);
  Result<void> compact(std::string_view doc);
  void reindex_notebook(std::string_view notebook);
  void refresh();
  void walk_notebook(std::string_view notebook, Notebook& nb);
  Result<std::string> put_blob(std::string_view notebook, effects::ByteView bytes);
  void queue_blobs(std::string_view notebook, std::vector<Bytes> blobs);
  // Moves the whole queue out.
  std::vector<PersistEffect> take_effects();
  const std::vector<PersistEffect>& effects() const { return effects_; }

  // ---- search ----
  // Ranked hits over the open notebooks (or one of them), pages in the
  // recycle bin left out; changes made before are indexed first.
  std::vector<notes_core::search::SearchHit> search(std::string_view query, std::optional<std::string_view> notebook,
                                                    std::uint32_t limit);
  HiddenPages hidden_pages();

  // ---- updates and upkeep ----
  Result<ImportResult> import_updates(std::string_view doc, effects::ByteView bytes,
                                      std::optional<std::string> notebook = std::nullopt);
  Result<void> register_peers(std::string_view notebook, std::string_view doc);
  Result<void> after_page_change(std::string_view notebook, std::string_view doc);
  Result<void> after_notebook_change(std::string_view notebook);

  // ---- updates exchange (host_updates.cpp) ----
  // `from`: a version vector's bytes; empty for everything.
  Result<Bytes> export_updates(std::string_view doc, effects::ByteView from);
  Result<std::vector<Bytes>> export_update_chunks(std::string_view doc, effects::ByteView from,
                                                  std::size_t max_bytes);
  Result<Bytes> version_vector(std::string_view doc);

  // ---- peers (host_peers.cpp) ----
  Result<void> rebind_device(std::string_view from, std::string_view to);

  // ---- history (host_history.cpp) ----
  Result<std::vector<HistoryEntry>> history(std::string_view doc);
  Result<VersionPreview> checkout_preview(std::string_view doc, const std::vector<std::string>& frontiers);
  Result<std::vector<std::string>> restore_version(std::string_view doc, const std::vector<std::string>& frontiers);

  // ---- structure (host_structure.cpp) ----
  using OptId = std::optional<std::string>;
  Result<std::string> create_group(std::string_view notebook, const OptId& parent,
                                   std::optional<std::uint32_t> index, const std::string& title);
  Result<std::string> create_section(std::string_view notebook, const OptId& parent,
                                     std::optional<std::uint32_t> index, const std::string& title);
  Result<model_notes::NewPage> create_page(std::string_view notebook, const std::string& parent,
                                           std::optional<std::uint32_t> index, const std::string& title);
  Result<void> rename(std::string_view notebook, const std::string& node, const std::string& title);
  Result<void> set_color(std::string_view notebook, const std::string& node, const OptId& color);
  Result<void> move_node(std::string_view notebook, const std::string& node, const OptId& parent,
                         std::uint32_t index);
  Result<void> delete_node(std::string_view notebook, const std::string& node);
  Result<void> restore_node(std::string_view notebook, const std::string& node, const OptId& to);
  Result<std::vector<std::string>> purge_node(std::string_view notebook, const std::string& node);
  Result<std::vector<std::string>> purge_expired(std::string_view notebook);
  Result<void> rename_notebook(std::string_view notebook, const std::string& name);
  Result<void> set_notebook_color(std::string_view notebook, const OptId& color);
  Result<bool> undo(std::string_view notebook);
  Result<bool> redo(std::string_view notebook);
  Result<std::vector<model_notes::TreeNode>> tree(std::string_view notebook);
  Result<std::vector<model_notes::DeletedNode>> recycle_bin(std::string_view notebook);
  Result<void> set_canvas(std::string_view doc, bool canvas);
  // The open notebook holding a page document; a notebook's own id is refused.
  Result<std::string> page_notebook(std::string_view doc) const;
  // Undo checkpoint, peers, flush and re-index after a notebook edit.
  Result<void> change_sequence(std::string_view notebook);

  // ---- tags and queries (host_queries.cpp) ----
  Result<std::string> add_tag(std::string_view notebook, const std::string& label, const OptId& icon,
                              const OptId& color, model_notes::TagKind kind);
  Result<void> update_tag(std::string_view notebook, const std::string& id, const OptId& label,
                          const OptId& icon, const OptId& color);
  std::vector<TaskEntry> tasks(TaskFilter filter);
  std::vector<PageRef> backlinks(std::string_view page);
  Result<std::vector<std::string>> referenced_blobs(std::string_view notebook);

  // ---- imports (host_imports.cpp) and export sources (host_sources.cpp) ----
  Result<FileImported> apply_import(const ImportTarget& target, plan::ImportPlan plan, std::vector<Bytes> blobs);
  Result<plan::ImportContextData> import_context(std::string_view notebook);
  Result<FileImported> import_page(plan::ImportKind kind, std::string_view file_name, effects::ByteView bytes,
                                   std::string_view notebook, std::string_view parent);
  Result<FileImported> import_onenote(std::string_view file_name, effects::ByteView bytes, const OptId& notebook,
                                      const OptId& parent, const OptId& id);
  Result<std::pair<nlohmann::json, std::vector<plan::ConvertWarning>>> paste_html(std::string_view notebook,
                                                                                   std::string_view html);
  // (page document id, title) of every page node of every open notebook.
  std::vector<std::pair<std::string, std::string>> page_titles() const;
  Result<plan::ExportSource> export_source(std::string_view notebook, bool section, std::string title,
                                           std::vector<plan::ExportSourcePage> pages);
  Result<plan::ExportSource> page_export_source(std::string_view doc);
  Result<plan::ExportSource> section_export_source(std::string_view notebook, const std::string& section);

  // ---- backups ----
  Result<Bytes> export_backup(std::string_view notebook, const std::vector<Bytes>& blobs);
  Result<std::pair<NotebookSummary, std::vector<LoadWarning>>> import_backup(effects::ByteView bytes);

 private:
  NotesHost(std::string device_id, std::uint64_t peer, std::uint64_t mirror_peer);
  void queue(PersistEffect e);
  // Appends of the blobs a document still holds back, after a Replace.
  void queue_held(const std::string& notebook, const std::string& doc, Notebook& nb, Persist& p);
  void forget_held_if_settled(Notebook& nb, const std::string& doc, const mavo::MavoDoc& d);
  // Rebuilds a notebook's hidden set when its document changed since.
  void update_hidden(Notebook& nb);

  std::vector<PersistEffect> effects_;
  std::set<std::pair<std::string, std::string>> queued_blobs_;
};

}  // namespace notes_core::host
