/*
 * Tests writing a notebook backup to zip bytes and reading it back. sample() supplies a
 * well-formed backup for the round trip, the check with Python's zipfile, and the bit flips. Maker
 * builds archives entry by entry through libzip, and patch() then alters their raw bytes to get
 * damage or duplicates that libzip would not write itself. The reader is held to one rule
 * throughout: a bad page or blob costs a warning, while a bad manifest or container fails the read
 * with code "format".
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdio>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "notes_core/backup.h"

namespace notes_core::backup {
namespace {

using effects::Bytes;
using store::StoredDoc;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Covers the three shapes of a document: snapshot only, snapshot with log, and log only.
// StandardReaderAgrees spells out the resulting entry names, so a change here must be made there
// too.
Backup sample() {
  Backup b;
  b.manifest = store::NotebookManifest::new_("nb-1", "Work");
  b.docs = {StoredDoc{"nb-1", bytes_of("notebook snapshot"), {}},
            StoredDoc{"pg-a", bytes_of("page a"), effects::log_record(bytes_of("u1"))},
            StoredDoc{"pg-b", {}, effects::log_record(bytes_of("u2"))}};
  Bytes blob = bytes_of("image bytes");
  b.blobs = {{effects::blob_id(blob), blob}};
  return b;
}

// A hand-made archive: entries with a chosen method, raw names and flags.
class Maker {
 public:
  Maker() {
    zip_error_t e;
    zip_error_init(&e);
    out_ = zip_source_buffer_create(nullptr, 0, 0, &e);
    za_ = zip_open_from_source(out_, ZIP_TRUNCATE, &e);
    // zip_close drops the archive's reference to the source; this extra one keeps the buffer alive
    // so that finish() can read the written bytes.
    zip_source_keep(out_);
  }
  // Returns false when libzip cannot make such an entry here.
  bool add(const std::string& name, std::string content, zip_int32_t method = ZIP_CM_STORE,
           zip_flags_t enc = ZIP_FL_ENC_UTF_8, std::uint16_t encryption = ZIP_EM_NONE) {
    // libzip does not copy the buffer and reads it only in zip_close, so the string must stay
    // where it is until then. A deque never moves its elements on push_back; a vector could.
    keep_.push_back(std::move(content));
    zip_source_t* s = zip_source_buffer(za_, keep_.back().data(), keep_.back().size(), 0);
    zip_int64_t idx = zip_file_add(za_, name.c_str(), s, enc);
    if (idx < 0) {
      // The archive owns the source only once zip_file_add has succeeded, so after a failure it is
      // freed here.
      zip_source_free(s);
      return false;
    }
    auto u = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za_, u, method, 0) != 0) return false;
    if (encryption != ZIP_EM_NONE && zip_file_set_encryption(za_, u, encryption, "secret") != 0) return false;
    return true;
  }
  void dir(const std::string& name) { zip_dir_add(za_, name.c_str(), ZIP_FL_ENC_UTF_8); }
  // Call once, after the last add: it closes the archive and releases the buffer. An empty result
  // means that libzip could not write the archive.
  Bytes finish() {
    if (zip_close(za_) != 0) return {};
    zip_source_open(out_);
    zip_source_seek(out_, 0, SEEK_END);
    auto size = zip_source_tell(out_);
    zip_source_seek(out_, 0, SEEK_SET);
    Bytes b(static_cast<std::size_t>(size));
    zip_source_read(out_, b.data(), b.size());
    zip_source_close(out_);
    zip_source_free(out_);
    return b;
  }

 private:
  zip_source_t* out_;
  zip_t* za_;
  std::deque<std::string> keep_;
};

// Being at namespace scope, it can be used in the table's lambdas without a capture.
const std::string kManifest = store::NotebookManifest::new_("nb-1", "Work").to_json();

// Replaces every occurrence of `from` in the archive bytes (headers included).
void patch(Bytes& b, std::string_view from, std::string_view to) {
  // Equal lengths keep every offset and size in the archive valid. Checksums are not updated, so
  // changed content no longer matches its CRC-32, while a changed name stays consistent because
  // both of its headers are replaced.
  ASSERT_EQ(from.size(), to.size());
  for (std::size_t i = 0; i + from.size() <= b.size(); ++i) {
    if (std::equal(from.begin(), from.end(), b.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), b.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

TEST(Backup, RoundTrip) {
  Backup b = sample();
  auto bytes = b.write();
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto back = Backup::read(*bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(back->second.empty());
  EXPECT_EQ(back->first.manifest, b.manifest);
  EXPECT_EQ(back->first.docs, b.docs);
  EXPECT_EQ(back->first.blobs, b.blobs);
  // Equal backups give equal bytes.
  EXPECT_EQ(*b.write(), *bytes);
}

#ifndef __EMSCRIPTEN__
TEST(Backup, StandardReaderAgrees) {
  if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  auto bytes = sample().write();
  ASSERT_TRUE(bytes);
  std::filesystem::path file = std::filesystem::temp_directory_path() / "notes-backup-check.vnotes";
  {
    // The inner block closes the stream, so the archive is fully flushed before python3 opens it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  // Fixes the layout as another reader sees it: manifest first, then each document's snapshot
  // before its log, then blobs, with no entry for an empty part. The constant 1980 timestamp helps
  // equal backups give equal bytes. The upper 16 bits of external_attr hold the Unix mode, here a
  // regular file with 0644, and create_system 3 is Unix. A failed assert makes python3 exit
  // nonzero, which the test sees in rc.
  std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "names = [i.filename for i in z.infolist()]\n"
      "assert names == ['notebook.json', 'docs/nb-1.snapshot', 'docs/pg-a.snapshot', 'docs/pg-a.log',"
      " 'docs/pg-b.log', 'blobs/' + __import__('hashlib').sha256(b'image bytes').hexdigest()], names\n"
      "for i in z.infolist():\n"
      "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time\n"
      "    assert i.compress_type == zipfile.ZIP_DEFLATED\n"
      "    assert (i.external_attr >> 16) == 0o100644, oct(i.external_attr >> 16)\n"
      "    assert i.create_system == 3\n"
      "assert z.read('docs/pg-a.snapshot') == b'page a'\n"
      "assert z.comment == b''\n";
  std::filesystem::path py = std::filesystem::temp_directory_path() / "notes-backup-check.py";
  std::ofstream(py) << script;
  int rc = std::system(("python3 " + py.string() + " " + file.string()).c_str());
  std::filesystem::remove(file);
  std::filesystem::remove(py);
  EXPECT_EQ(rc, 0);
}
#endif

// Each row builds an archive and names either the start of the expected error or the exact list of
// warning codes, in order.
TEST(Backup, ReadTable) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* error;  // prefix of the error, or null
    std::vector<std::string> warnings;  // codes
  };
  std::string page_blob = "blob";
  std::string blob_name = "blobs/" + effects::blob_id(bytes_of(page_blob));
  const Case cases[] = {
      {"manifest only",
       [] {
         Maker m;
         m.add("notebook.json", kManifest);
         return m.finish();
       },
       nullptr, {}},
      {"no manifest",
       [] {
         Maker m;
         m.add("docs/a.snapshot", "x");
         return m.finish();
       },
       "backup has no notebook.json", {}},
      {"not a zip", [] { return bytes_of("plain text, no archive"); }, "backup: ", {}},
      {"empty", [] { return Bytes(); }, "backup", {}},
      {"unknown and misnamed entries",
       [] {
         Maker m;
         m.add("notebook.json", kManifest);
         m.add("docs/a.txt", "x");
         m.add("readme", "x");
         m.add("docs/" + std::string(129, 'a') + ".log", "x");
         // A well-formed blob name, but not the SHA-256 of "x", hence blob_mismatch instead of
         // unknown_entry.
         m.add("blobs/" + std::string(64, '0'), "x");
         return m.finish();
       },
       nullptr, {"unknown_entry", "unknown_entry", "unknown_entry", "blob_mismatch"}},
      {"folders are skipped",
       [] {
         Maker m;
         m.dir("docs/");
         m.add("notebook.json", kManifest);
         // A trailing backslash marks a folder as well, so this entry must give no warning.
         m.add("docs\\", "");
         return m.finish();
       },
       nullptr, {}},
      {"CP437 name",
       [] {
         Maker m;
         m.add("notebook.json", kManifest);
         // Byte 0x82 is "é" in CP437. The warning must carry the name converted to UTF-8, which is
         // checked after the table.
         m.add("docs/caf\x82.log", "x", ZIP_CM_STORE, ZIP_FL_ENC_CP437);
         return m.finish();
       },
       nullptr, {"unknown_entry"}},
      {"truncated",
       [] {
         Bytes b = *sample().write();
         // A zip's directory sits at its end, so half an archive has lost it and cannot be opened
         // at all.
         b.resize(b.size() / 2);
         return b;
       },
       "backup: ", {}},
      {"damaged page entry is skipped",
       [&] {
         Maker m;
         m.add("notebook.json", kManifest);
         m.add("docs/pg-a.log", "PAGE-CONTENT");
         Bytes b = m.finish();
         // Entries are stored uncompressed by default, so the text appears verbatim in the archive
         // and one changed letter breaks its checksum.
         patch(b, "PAGE-CONTENT", "PAGE-CONTENX");
         return b;
       },
       nullptr, {"damaged_entry"}},
      {"damaged manifest ends the read",
       [] {
         Maker m;
         m.add("notebook.json", kManifest);
         Bytes b = m.finish();
         // The same kind of damage as in the row above, but nothing can be restored without the
         // manifest, so it is an error and not a warning.
         patch(b, "velkora-notes", "velkora-noteS");
         return b;
       },
       "backup: notebook.json", {}},
      {"unknown method",
       [] {
         Maker m;
         m.add("notebook.json", kManifest);
         m.add("docs/pg-a.snapshot", "data");
         Bytes b = m.finish();
         // The page's method in its local header (offset 8) and central
         // record (offset 10): stored (0) becomes bzip2 (12).
         for (std::size_t i = 0, seen = 0; i + 4 <= b.size(); ++i) {
           // `seen` counts local headers: the manifest's is number 0, the page's number 1. It goes
           // up only when all four signature bytes match.
           if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 3 && b[i + 3] == 4 && seen++ == 1) b[i + 8] = 12;
           // A central record has 46 fixed bytes before its name, so the name tells the page's
           // record from the manifest's.
           if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 1 && b[i + 3] == 2 &&
               std::string_view(reinterpret_cast<const char*>(&b[i + 46]), 4) == "docs") {
             b[i + 10] = 12;
           }
         }
         return b;
       },
       nullptr, {"damaged_entry"}},
      {"duplicates: later manifest wins, later doc wins",
       [] {
         Maker m;
         m.add("notebook.json", store::NotebookManifest::new_("old", "Old").to_json());
         // libzip refuses to add a name twice. The copies go in with a different last letter, and
         // patch() then renames them to the same name.
         m.add("notebook.jsoN", kManifest);
         m.add("docs/a.log", "11");
         m.add("docs/a.loG", "22");
         Bytes b = m.finish();
         patch(b, "notebook.jsoN", "notebook.json");
         patch(b, "docs/a.loG", "docs/a.log");
         return b;
       },
       nullptr, {}},
      {"zip bomb",
       [] {
         Maker m;
         m.add("notebook.json", kManifest);
         // One MiB of a single letter deflates to a tiny entry, so only a count of inflated bytes
         // can catch it: 1048576 against the limit of 65536 set below.
         m.add("docs/a.snapshot", std::string(1 << 20, 'z'), ZIP_CM_DEFLATE);
         return m.finish();
       },
       "backup: entries inflate to more than", {}},
  };
  BackupLimits small;
  small.max_total_bytes = 1 << 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes archive = c.make();
    auto r = Backup::read(archive, small);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code(), "format");
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << r.error().to_string();
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    std::vector<std::string> codes;
    for (const auto& w : r->second) codes.push_back(w.code);
    EXPECT_EQ(codes, c.warnings);
    // This check and the one for duplicates pick their row by its name; renaming a row would
    // silently turn its check off.
    if (std::string_view(c.name) == "CP437 name") {
      EXPECT_EQ(r->second[0].doc, "docs/caf\xc3\xa9.log");
    }
    if (std::string_view(c.name).substr(0, 10) == "duplicates") {
      EXPECT_EQ(r->first.manifest.notebook_id, "nb-1");
      ASSERT_EQ(r->first.docs.size(), 1u);
      EXPECT_EQ(r->first.docs[0].log, bytes_of("22"));
    }
  }
}

TEST(Backup, EncryptedEntryIsSkipped) {
  Maker m;
  m.add("notebook.json", kManifest);
  if (!m.add("docs/pg-a.log", "secret page", ZIP_CM_STORE, ZIP_FL_ENC_UTF_8, ZIP_EM_AES_256)) {
    GTEST_SKIP() << "libzip without encryption";
  }
  Bytes b = m.finish();
  // Missing encryption support may show only when the archive is written, not already in add().
  if (b.empty()) GTEST_SKIP() << "libzip without encryption";
  auto r = Backup::read(b);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->second.size(), 1u);
  EXPECT_EQ(r->second[0], effects::LoadWarning::damaged_entry("docs/pg-a.log"));
  EXPECT_TRUE(r->first.docs.empty());
}

// The fixed seed gives the same 300 damaged archives on every run, each with one to three flips.
// Either outcome is accepted, as long as a successful read has a notebook id and a failed one
// reports "format".
TEST(Backup, BitFlipsNeverStopTheReader) {
  Bytes good = *sample().write();
  std::mt19937 rng(1);
  for (int i = 0; i < 300; ++i) {
    Bytes b = good;
    int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    auto r = Backup::read(b);
    if (r) {
      EXPECT_EQ(r->first.manifest.notebook_id.empty(), false);
    } else {
      EXPECT_EQ(r.error().code(), "format");
    }
  }
}

}  // namespace
}  // namespace notes_core::backup
