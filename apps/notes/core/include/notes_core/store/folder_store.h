#pragma once
// A notebook folder on disk: "notebook.json", "docs/{id}.snapshot",
// "docs/{id}.log" and "blobs/{blob id}". Desktop only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "notes_core/effects.h"
#include "notes_core/host/error.h"
#include "notes_core/store/manifest.h"
#include "notes_core/store/stored_doc.h"
#include "notes_core/store/sys.h"

namespace notes_core::store {

template <class T>
using Result = base::Result<T, host::CoreError>;

struct ReadDocs {
  std::vector<StoredDoc> docs;
  std::vector<effects::LoadWarning> warnings;
};

// What a listing of "docs" shows: each document, ascending by id, with
// which of its two files were there and their sizes then.
struct DocListing {
  struct Entry {
    std::string id;
    bool snapshot = false;
    bool log = false;
    std::uint64_t snapshot_size = 0;
    std::uint64_t log_size = 0;
  };
  std::vector<Entry> docs;
};

// The documents `read_docs_into` appended, in order, and its warnings.
struct ReadRecords {
  std::vector<std::string> ids;
  std::vector<effects::LoadWarning> warnings;
};

// Replaces the file in one step: a temporary file beside it, written and
// synced, renamed over the path, then the folder synced so that the rename
// survives a power loss.
Result<void> write_atomic(const std::filesystem::path& path, effects::ByteView bytes);
Result<void> write_atomic(Sys& sys, const std::filesystem::path& path, effects::ByteView bytes);

class FolderStore {
 public:
  static Result<FolderStore> open(const std::filesystem::path& root, Sys& sys = real_sys());
  static Result<FolderStore> create(const std::filesystem::path& root, std::string_view id, std::string_view name,
                                    Sys& sys = real_sys());

  // Effects of other notebooks are skipped. A batch holding an effect with a
  // bad id is refused before anything is written.
  Result<void> apply(const std::vector<effects::PersistEffect>& effects);
  // Every document with a snapshot or a log, ascending by id; torn log tails
  // are cut, their bytes kept in "docs/{id}.cut".
  Result<ReadDocs> read_docs();
  Result<DocListing> list_docs() const;
  // As read_docs, for the listed documents: each is appended to `out` as two
  // records, its snapshot then its log, each a u32 little-endian length and
  // the file's bytes read straight into `out`. A document left out leaves
  // nothing in `out`; on failure `out` may hold part of the records.
  Result<ReadRecords> read_docs_into(const DocListing& listing, std::string& out);
  Result<std::vector<std::string>> blob_ids() const;
  Result<effects::Bytes> get_blob(std::string_view id) const;

  Result<std::filesystem::path> doc_path(std::string_view id, std::string_view extension) const;
  Result<std::filesystem::path> blob_path(std::string_view id) const;

  const std::filesystem::path& root() const { return root_; }
  const NotebookManifest& manifest() const { return manifest_; }

 private:
  FolderStore(std::filesystem::path root, NotebookManifest manifest, Sys& sys)
      : root_(std::move(root)), manifest_(std::move(manifest)), sys_(&sys) {}

  // A log that a batch appended to: open until the batch ends, then synced
  // once, so a burst of records costs one data sync per log.
  struct OpenLog {
    int fd;
    std::uint64_t start;  // its length before the batch's first record
    std::uint64_t end;
    bool created;
  };
  using OpenLogs = std::map<std::string, OpenLog>;

  Result<void> append(const std::string& id, effects::ByteView bytes, bool& docs_changed, OpenLogs& logs);
  // Syncs and closes the open log of `id`, if any; a log that cannot be
  // synced goes back to its length before the batch.
  Result<void> close_log(OpenLogs& logs, const std::string& id);
  Result<void> close_logs(OpenLogs& logs);
  Result<void> replace(const std::string& id, effects::ByteView bytes);
  Result<void> remove_doc(const std::string& id, bool& docs_changed);
  Result<void> put_blob(const std::string& id, effects::ByteView bytes);
  // Keeps the bytes of a log from `used` on in "docs/{id}.cut", then cuts
  // the log there.
  Result<void> cut_log(const std::string& id, int fd, effects::ByteView log, std::uint64_t used);
  Result<bool> remove_if_present(const std::filesystem::path& path);

  std::filesystem::path root_;
  NotebookManifest manifest_;
  Sys* sys_;
  // The length each log had after this store last wrote or read it; a log of
  // another length is scanned before the next append.
  std::map<std::string, std::uint64_t> log_lengths_;
};

}  // namespace notes_core::store
