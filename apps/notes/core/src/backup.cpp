/*
 * Packs a notebook's manifest, documents and blobs into a zip archive in memory, and reads such an
 * archive back under limits. Writing queues the entries, lets zip_close produce the archive in a
 * buffer kept alive for it, then copies the bytes out. Reading classifies each entry by name,
 * inflates it against its declared size and a running total, and files it by kind. A damaged
 * document or blob entry becomes a warning, while a manifest fault or a broken size bound ends the
 * read.
 */
#include "notes_core/backup.h"

#include <zip.h>

#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "notes_core/ids.h"

namespace notes_core::backup {

namespace {

using effects::Bytes;
using effects::LoadWarning;
using host::CoreError;

CoreError zip_fault(std::string_view message) { return CoreError::format(fmt::format("backup: {}", message)); }

// Copies the text before zip_error_fini, which may free the storage it points into; the error is
// spent afterwards.
std::string take_message(zip_error_t* e) {
  std::string m = zip_error_strerror(e);
  zip_error_fini(e);
  return m;
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Entry {
  enum class Kind { Folder, Manifest, Snapshot, Log, Blob, Unknown };
  Kind kind = Kind::Unknown;
  // The document id or the blob name.
  std::string key;
};

// Goes by the name alone. Folders are tested first, so "docs/" itself is skipped without a
// warning; "docs/a.log" gives Log with key "a" if is_valid_id accepts "a".
Entry classify(std::string_view name) {
  if (ends_with(name, "/") || ends_with(name, "\\")) return {Entry::Kind::Folder, {}};
  if (name == "notebook.json") return {Entry::Kind::Manifest, {}};
  if (name.substr(0, 5) == "docs/") {
    std::string_view rest = name.substr(5);
    for (auto [ext, kind] : {std::pair{std::string_view(".snapshot"), Entry::Kind::Snapshot},
                             std::pair{std::string_view(".log"), Entry::Kind::Log}}) {
      if (ends_with(rest, ext)) {
        std::string_view id = rest.substr(0, rest.size() - ext.size());
        if (is_valid_id(id)) return {kind, std::string(id)};
        return {Entry::Kind::Unknown, {}};
      }
    }
    return {Entry::Kind::Unknown, {}};
  }
  // The blob name is not checked here; read compares it with the id computed from the content.
  if (name.substr(0, 6) == "blobs/") return {Entry::Kind::Blob, std::string(name.substr(6))};
  return {Entry::Kind::Unknown, {}};
}

// The entry's text name: UTF-8, or code page 437 when it is not valid UTF-8
// (libzip's guess), with anything still ill-formed replaced.
std::string entry_name(zip_t* za, zip_uint64_t index) {
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
  // A missing name becomes an empty one, which classify calls Unknown, so the entry ends as a
  // warning.
  if (!raw) return {};
  std::string name(raw);
  if (base::is_valid_utf8(name)) return name;
  std::string fixed;
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Nothing else moves pos: the loop relies on this call to advance it, on ill-formed bytes too.
    auto c = base::next_utf8_scalar(name, pos);
    base::append_utf8(fixed, c ? *c : U'\uFFFD');
  }
  return fixed;
}

// Why one entry could not be read, and whether it ends the whole read.
struct ReadFault {
  std::string message;
  bool fatal = false;
};

// Expects `out` to be empty, since its size is compared with the declared one. `total` runs across
// entries and is not wound back when an entry fails halfway.
std::optional<ReadFault> read_entry(zip_t* za, zip_uint64_t index, const std::string& name, const zip_stat_t& st,
                                    const BackupLimits& limits, std::uint64_t& total, Bytes& out) {
  // Goes by the declared size, so an oversized entry is refused before any of it is inflated.
  if ((st.valid & ZIP_STAT_SIZE) && st.size >= limits.max_entry_bytes) {
    return ReadFault{fmt::format("{} is larger than {} bytes", name, limits.max_entry_bytes),
                     true};
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
    return ReadFault{"Compression method not supported", false};
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return ReadFault{"Encryption method not supported", false};
  }
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za, index, 0));
  if (!f) return ReadFault{zip_strerror(za), false};
  std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : limits.max_entry_bytes - 1;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), chunk, sizeof chunk);
    if (n < 0) return ReadFault{zip_file_strerror(f.get()), false};
    if (n == 0) break;
    auto un = static_cast<std::uint64_t>(n);
    // Checked before the chunk is kept, so `out` never outgrows the declared size. With 100000
    // declared, a first chunk of 65536 passes; a second of 40000 would make 105536 and ends the
    // read.
    if (out.size() + un > declared) {
      return ReadFault{fmt::format("{} inflates past its declared size", name), true};
    }
    if (total + un > limits.max_total_bytes) {
      return ReadFault{fmt::format("entries inflate to more than {} bytes in all", limits.max_total_bytes), true};
    }
    total += un;
    out.insert(out.end(), chunk, chunk + n);
  }
  // Too little data breaks no bound, so this fault is not fatal and costs only the entry, unless
  // it is the manifest.
  if (out.size() != declared) return ReadFault{fmt::format("{} is shorter than it says", name), false};
  return std::nullopt;
}

}  // namespace

base::Result<Bytes, CoreError> Backup::write() const {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  if (!out) return base::Err(zip_fault(take_message(&zerr)));
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &zerr);
  if (!za) {
    // A failed open leaves the source with the caller; a successful one hands it to the archive.
    zip_source_free(out);
    return base::Err(zip_fault(take_message(&zerr)));
  }
  zip_error_fini(&zerr);
  // The output buffer outlives zip_close, which releases the archive.
  zip_source_keep(out);
  // For errors while the archive is open: discarding it drops its reference to the buffer, and
  // zip_source_free drops the one kept above.
  auto fail = [&](CoreError e) {
    zip_discard(za);
    zip_source_free(out);
    return base::Err(std::move(e));
  };
  auto add = [&](const std::string& name, const void* data, std::size_t len) -> std::optional<CoreError> {
    // Without ZIP64 no entry may reach 4 GiB.
    if (static_cast<std::uint64_t>(len) >= (1ull << 32)) {
      return zip_fault(fmt::format("{} is too large for a backup", name));
    }
    // The data is borrowed, not copied, and is read only in zip_close. The manifest text,
    // documents and blobs must therefore stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(za, data, len, 0);
    if (!s) return zip_fault(zip_strerror(za));
    // On success the archive owns the source; on failure it must be freed here. Without an
    // overwrite flag a name already present is an error, so two documents with one id fail the
    // backup.
    zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      return zip_fault(zip_strerror(za));
    }
    auto u = static_cast<zip_uint64_t>(idx);
    // 1980-01-01 00:00:00, a regular file of mode 0644.
    constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
    // The fixed time keeps the clock out of the archive. The Unix mode belongs in the upper 16
    // bits of the attributes, hence the shift.
    if (zip_set_file_compression(za, u, ZIP_CM_DEFLATE, 6) != 0 || zip_file_set_dostime(za, u, 0, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
      return zip_fault(zip_strerror(za));
    }
    return std::nullopt;
  };
  std::string manifest_text = manifest.to_json();
  if (auto e = add("notebook.json", manifest_text.data(), manifest_text.size())) return fail(std::move(*e));
  // Empty parts get no entry and read back as empty. A document with neither snapshot nor log
  // leaves no trace in the archive.
  for (const auto& d : docs) {
    if (!d.snapshot.empty()) {
      if (auto e = add("docs/" + d.id + ".snapshot", d.snapshot.data(), d.snapshot.size())) return fail(std::move(*e));
    }
    if (!d.log.empty()) {
      if (auto e = add("docs/" + d.id + ".log", d.log.data(), d.log.size())) return fail(std::move(*e));
    }
  }
  for (const auto& [id, bytes] : blobs) {
    if (auto e = add("blobs/" + id, bytes.data(), bytes.size())) return fail(std::move(*e));
  }
  // Compression happens here, so data errors surface only now. A failed close leaves the archive
  // open, which is why `fail` still applies.
  if (zip_close(za) != 0) return fail(zip_fault(zip_strerror(za)));

  // After a successful close the archive is gone and must not be discarded again; only the kept
  // buffer reference is left to free.
  auto release = [&](CoreError e) {
    zip_source_free(out);
    return base::Err(std::move(e));
  };
  if (zip_source_open(out) != 0) return release(zip_fault(zip_error_strerror(zip_source_error(out))));
  // The length is found by seeking to the end and asking for the position; the later seek back to
  // the start is needed before reading.
  if (zip_source_seek(out, 0, SEEK_END) != 0) {
    zip_source_close(out);
    return release(zip_fault(zip_error_strerror(zip_source_error(out))));
  }
  zip_int64_t size = zip_source_tell(out);
  if (size < 0 || zip_source_seek(out, 0, SEEK_SET) != 0) {
    zip_source_close(out);
    return release(zip_fault(zip_error_strerror(zip_source_error(out))));
  }
  Bytes bytes(static_cast<std::size_t>(size));
  zip_int64_t got = size == 0 ? 0 : zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  // A read error returns a negative count, so this one comparison covers it as well as a short
  // read.
  if (got != size) return release(zip_fault("short read of the written archive"));
  zip_source_free(out);
  return bytes;
}

base::Result<std::pair<Backup, std::vector<LoadWarning>>, CoreError> Backup::read(effects::ByteView bytes,
                                                                                  const BackupLimits& limits) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0, &zerr);
  if (!src) return base::Err(zip_fault(take_message(&zerr)));
  // The archive now owns the source and borrows `bytes`; every return below releases both handles
  // through ArchiveCloser.
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!za) {
    zip_source_free(src);
    return base::Err(zip_fault(take_message(&zerr)));
  }
  zip_error_fini(&zerr);
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return base::Err(zip_fault(zip_strerror(za.get())));
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return base::Err(zip_fault(fmt::format("more than {} entries", limits.max_entries)));
  }
  std::optional<store::NotebookManifest> manifest;
  // Joins a document's snapshot and log in whichever order they appear, and keeps the documents
  // sorted by id.
  std::map<std::string, store::StoredDoc> docs;
  Backup backup;
  std::vector<LoadWarning> warnings;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, 0, &st) != 0) return base::Err(zip_fault(zip_strerror(za.get())));
    std::string name = entry_name(za.get(), index);
    Entry entry = classify(name);
    if (entry.kind == Entry::Kind::Folder) continue;
    if (entry.kind == Entry::Kind::Unknown) {
      warnings.push_back(LoadWarning::unknown_entry(name));
      continue;
    }
    Bytes content;
    if (auto fault = read_entry(za.get(), index, name, st, limits, total, content)) {
      // Without its manifest a backup is unusable, so even a milder fault there ends the read.
      // Other kinds are dropped with a warning.
      if (fault->fatal || entry.kind == Entry::Kind::Manifest) {
        return base::Err(zip_fault(fault->fatal ? fault->message : fmt::format("{}: {}", name, fault->message)));
      }
      warnings.push_back(LoadWarning::damaged_entry(name));
      continue;
    }
    switch (entry.kind) {
      case Entry::Kind::Manifest: {
        auto m = store::NotebookManifest::parse(
            std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
        if (!m) return base::Err(std::move(m).error());
        // If the name occurs twice the later manifest wins, as it does for a repeated snapshot or
        // log.
        manifest = std::move(*m);
        break;
      }
      case Entry::Kind::Snapshot:
      case Entry::Kind::Log: {
        store::StoredDoc& d = docs[entry.key];
        d.id = entry.key;
        (entry.kind == Entry::Kind::Snapshot ? d.snapshot : d.log) = std::move(content);
        break;
      }
      case Entry::Kind::Blob:
        // Content that does not yield the id in its name is left out, so no blob is returned under
        // a wrong id.
        if (effects::blob_id(content) == entry.key) {
          backup.blobs.emplace_back(entry.key, std::move(content));
        } else {
          warnings.push_back(LoadWarning::blob_mismatch(name));
        }
        break;
      default: break;
    }
  }
  // Tested only after the loop, since the manifest may stand anywhere in the archive.
  if (!manifest) return base::Err(CoreError::format("backup has no notebook.json"));
  backup.manifest = std::move(*manifest);
  for (auto& [id, d] : docs) backup.docs.push_back(std::move(d));
  return std::pair{std::move(backup), std::move(warnings)};
}

}  // namespace notes_core::backup
