/*
 * Tests the folder store from both sides: effects go in and the files are compared byte by byte,
 * or files are planted and damaged and the store's listing, warnings and errors are checked. Most
 * tests get a new notebook from make, with the id "nb" that their effects carry. Where a result
 * must not rest on what a store remembers, a second store is opened on the same folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "fixture.h"
#include "notes_core/store/folder_store.h"

namespace notes_core::store {
namespace {

namespace fs = std::filesystem;

using effects::Bytes;
using effects::PersistEffect;
using testing::bytes_of;
using testing::read_raw;
using testing::TempDir;
using testing::write_raw;

// The id matters to callers, since effects for another notebook are skipped without an error.
// EXPECT is used because ASSERT cannot return from a function with a result.
FolderStore make(const TempDir& dir, std::string_view id = "nb") {
  auto s = FolderStore::create(dir.path() / "nb", id, "Notes");
  EXPECT_TRUE(s) << s.error().to_string();
  return std::move(*s);
}

TEST(FolderStore, CreateAndOpen) {
  TempDir dir;
  fs::path root = dir.path() / "a" / "b";
  auto s = FolderStore::create(root, "nb-1", "Work");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(fs::is_directory(root / "docs"));
  EXPECT_TRUE(fs::is_directory(root / "blobs"));
  EXPECT_FALSE(fs::exists(root / "notebook.tmp"));
  // The second create must leave the first notebook alone; the manifest read below is still the
  // first one.
  auto again = FolderStore::create(root, "nb-1", "Work");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), root.string() + " already holds a notebook");
  auto opened = FolderStore::open(root);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->manifest(), NotebookManifest::new_("nb-1", "Work"));
  // open puts back missing folders.
  fs::remove(root / "blobs");
  ASSERT_TRUE(FolderStore::open(root));
  EXPECT_TRUE(fs::is_directory(root / "blobs"));
}

TEST(FolderStore, CreateRefusesBadIds) {
  TempDir dir;
  // The empty id, one with a path separator and one of 129 characters are refused before anything
  // is made, so not even the root folder appears.
  for (std::string id : {std::string(""), std::string("a/b"), std::string(129, 'a')}) {
    auto s = FolderStore::create(dir.path() / "x", id, "n");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), "bad id " + id);
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
  }
}

TEST(FolderStore, OpenManifestErrors) {
  TempDir dir;
  fs::path root = dir.path();
  auto open_with = [&](std::string text) {
    write_raw(root / "notebook.json", bytes_of(text));
    return FolderStore::open(root);
  };
  auto v2 = open_with(R"({"format":"velkora-notes","formatVersion":2,"notebookId":"a","name":"n"})");
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error().to_string(), "notebook format 2 is newer than this app (1)");
  // An older format number opens; being newer than 1 is what gets a notebook refused.
  EXPECT_TRUE(open_with(R"({"format":"velkora-notes","formatVersion":0,"notebookId":"a","name":"n"})"));
  auto missing = FolderStore::open(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "io");
}

TEST(FolderStore, EffectsOnDisk) {
  TempDir dir;
  FolderStore s = make(dir);
  fs::path docs = s.root() / "docs";
  ASSERT_TRUE(s.apply({PersistEffect::append("nb", "p1", bytes_of("u1"))}));
  EXPECT_EQ(read_raw(docs / "p1.log"), effects::log_record(bytes_of("u1")));
  // Both effects are in one batch to fix their order: the snapshot drops the log with u1, and u2
  // then starts a new log that holds just its own record.
  ASSERT_TRUE(s.apply({PersistEffect::replace("nb", "p1", bytes_of("snap")),
                       PersistEffect::append("nb", "p1", bytes_of("u2"))}));
  EXPECT_EQ(read_raw(docs / "p1.snapshot"), bytes_of("snap"));
  EXPECT_EQ(read_raw(docs / "p1.log"), effects::log_record(bytes_of("u2")));
  EXPECT_FALSE(fs::exists(docs / "p1.tmp"));
  // Delete of a document without files, and effects of other notebooks.
  ASSERT_TRUE(s.apply({PersistEffect::delete_("nb", "nothing"), PersistEffect::append("other", "p9", {})}));
  EXPECT_FALSE(fs::exists(docs / "p9.log"));
  ASSERT_TRUE(s.apply({PersistEffect::delete_("nb", "p1")}));
  EXPECT_FALSE(fs::exists(docs / "p1.log"));
  EXPECT_FALSE(fs::exists(docs / "p1.snapshot"));
  // A blob that exists keeps its old content.
  std::string id = effects::blob_id(bytes_of("one"));
  ASSERT_TRUE(s.apply({PersistEffect::put_blob("nb", id, bytes_of("one"))}));
  // The content does not match the id on purpose: had the store written the file again, "two"
  // would show up below.
  ASSERT_TRUE(s.apply({PersistEffect::put_blob("nb", id, bytes_of("two"))}));
  auto blob = s.get_blob(id);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, bytes_of("one"));
}

TEST(FolderStore, BadIdsWriteNothing) {
  TempDir dir;
  FolderStore s = make(dir);
  // The valid effect comes first, so the missing ok.log shows that the ids of the whole batch are
  // checked before the first write.
  auto r = s.apply({PersistEffect::append("nb", "ok", bytes_of("x")), PersistEffect::append("nb", "../x/y", {})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "bad id ../x/y");
  EXPECT_FALSE(fs::exists(s.root() / "docs" / "ok.log"));
  auto blob = s.apply({PersistEffect::put_blob("nb", "abc", {})});
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().code(), "bad_request");
  auto get = s.get_blob("abc");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().to_string(), "bad id abc");
  // This id is well formed and just has no file, so the error is "io", where "abc" above is
  // refused as an id.
  auto missing = s.get_blob(std::string(64, '0'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "io");
}

TEST(FolderStore, ReadDocsListing) {
  TempDir dir;
  FolderStore s = make(dir);
  fs::path docs = s.root() / "docs";
  // b is written before a, while the result is expected in order of id.
  write_raw(docs / "b.log", effects::log_record(bytes_of("x")));
  write_raw(docs / "a.snapshot", bytes_of("S"));
  // An empty log beside a snapshot is normal: the document is listed with no records and without a
  // warning.
  write_raw(docs / "a.log", {});
  // None of these is a document: a temporary file, a log with no id, a foreign extension, bytes
  // kept from a cut, and an id with a space. They are passed over without a warning.
  for (const char* stray : {"c.tmp", ".log", "d.txt", "e.cut", "bad id.log"}) write_raw(docs / stray, bytes_of("?"));
  auto r = s.read_docs();
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->docs.size(), 2u);
  EXPECT_EQ(r->docs[0], (StoredDoc{"a", bytes_of("S"), {}}));
  EXPECT_EQ(r->docs[1], (StoredDoc{"b", {}, effects::log_record(bytes_of("x"))}));
  EXPECT_TRUE(r->warnings.empty());
}

// The listing's sizes only size the reply: files that changed since read as they are now.
TEST(FolderStore, ReadIntoAfterFilesChangedSinceTheListing) {
  TempDir dir;
  FolderStore s = make(dir);
  fs::path docs = s.root() / "docs";
  const Bytes big(10000, 's');
  const Bytes rec = effects::log_record(bytes_of("r1"));
  write_raw(docs / "grows.snapshot", bytes_of("S"));
  write_raw(docs / "grows.log", rec);
  write_raw(docs / "shrinks.snapshot", big);
  write_raw(docs / "gone.snapshot", bytes_of("G"));
  // The listing is in order of id: gone, grows, shrinks. It is taken before the files change, so
  // its sizes are out of date by the time of the read.
  auto listing = s.list_docs();
  ASSERT_TRUE(listing) << listing.error().to_string();
  ASSERT_EQ(listing->docs.size(), 3u);
  EXPECT_EQ(listing->docs[1].snapshot_size, 1u);
  EXPECT_EQ(listing->docs[1].log_size, rec.size());
  EXPECT_EQ(listing->docs[2].snapshot_size, big.size());
  write_raw(docs / "grows.snapshot", big);
  Bytes two = rec;
  // The log now has 3001 records where the listing saw one, so a read that stopped at the listed
  // size would lose nearly all of them.
  for (int i = 0; i < 3000; ++i) two.insert(two.end(), rec.begin(), rec.end());
  write_raw(docs / "grows.log", two);
  write_raw(docs / "shrinks.snapshot", bytes_of("s"));
  fs::remove(docs / "gone.snapshot");
  // Text already in the buffer must survive, since the documents are added after it.
  std::string out = "head";
  auto r = s.read_docs_into(*listing, out);
  ASSERT_TRUE(r) << r.error().to_string();
  // A document whose files have all gone is left out of the ids and of the output, and is no
  // error.
  EXPECT_EQ(r->ids, (std::vector<std::string>{"grows", "shrinks"}));
  // Builds the expected form: four length bytes, lowest first, then the content. A length of 10000
  // is 0x2710 and gives 10 27 00 00.
  auto record = [](const Bytes& b) {
    std::string o(4, '\0');
    for (int i = 0; i < 4; ++i) o[i] = static_cast<char>((b.size() >> (8 * i)) & 0xFF);
    return o + std::string(b.begin(), b.end());
  };
  // A document gives its snapshot and then its log. shrinks has no log, so it ends in a record of
  // length zero, which keeps the pairs aligned.
  EXPECT_EQ(out, "head" + record(big) + record(two) + record(bytes_of("s")) + record({}));
}

TEST(FolderStore, BlobIds) {
  TempDir dir;
  FolderStore s = make(dir);
  fs::path blobs = s.root() / "blobs";
  std::string lower = effects::blob_id(bytes_of("x"));
  // Capital hex digits are accepted too. The content written under this name does not hash to it,
  // so the listing goes by file names.
  std::string upper(64, 'F');
  write_raw(blobs / lower, bytes_of("x"));
  write_raw(blobs / upper, bytes_of("y"));
  write_raw(blobs / (std::string(64, 'a') + ".tmp"), bytes_of("z"));
  write_raw(blobs / "short", bytes_of("z"));
  auto ids = s.blob_ids();
  ASSERT_TRUE(ids);
  std::vector<std::string> want{upper, lower};
  // Capital letters sort before small ones but after digits, so the order depends on the first
  // character of the hash and is worked out here.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*ids, want);
}

TEST(FolderStore, TornTailIsCutAndKept) {
  TempDir dir;
  FolderStore s = make(dir);
  fs::path log = s.root() / "docs" / "p.log";
  Bytes good = effects::log_record(bytes_of("r1"));
  Bytes torn = good;
  // The length field promises 9 bytes and 2 follow, so the record is incomplete. With its 4 length
  // bytes that makes 6 bytes to cut, the number in the warning.
  torn.insert(torn.end(), {9, 0, 0, 0, 'a', 'b'});
  write_raw(log, torn);
  // Reading also repairs: it cuts the log on disk and moves the cut bytes to p.cut, so the second
  // read below has nothing to warn about.
  auto r = s.read_docs();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0], effects::LoadWarning::truncated_removed("p", 6));
  EXPECT_EQ(r->docs[0].log, good);
  EXPECT_EQ(read_raw(log), good);
  EXPECT_EQ(read_raw(s.root() / "docs" / "p.cut"), Bytes({9, 0, 0, 0, 'a', 'b'}));
  auto again = s.read_docs();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->warnings.empty());
  // A three-byte log becomes empty and stays; with no snapshot nothing of the
  // document was written, so it is not listed.
  write_raw(log, {1, 2, 3});
  auto cut = s.read_docs();
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->docs.empty());
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  // Both cuts are kept, in order.
  EXPECT_EQ(read_raw(s.root() / "docs" / "p.cut"), Bytes({9, 0, 0, 0, 'a', 'b', 1, 2, 3}));
  // Delete removes the kept bytes too.
  ASSERT_TRUE(s.apply({PersistEffect::delete_("nb", "p")}));
  EXPECT_FALSE(fs::exists(s.root() / "docs" / "p.cut"));
}

TEST(FolderStore, AppendAfterTornTail) {
  TempDir dir;
  FolderStore s = make(dir);
  fs::path log = s.root() / "docs" / "p.log";
  ASSERT_TRUE(s.apply({PersistEffect::append("nb", "p", bytes_of("r1"))}));
  // Another writer (or a failed append of an earlier run) left a partial record.
  testing::append_raw(log, {7, 0, 0});
  // This store wrote p.log itself, yet must notice that the file has grown since. With r2 put
  // straight after 7, 0, 0 the length would read 07 00 00 02, over 33 million bytes, and r2 would
  // be lost as a torn tail.
  ASSERT_TRUE(s.apply({PersistEffect::append("nb", "p", bytes_of("r2"))}));
  auto fresh = FolderStore::open(s.root());
  ASSERT_TRUE(fresh);
  auto r = fresh->read_docs();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->warnings.empty());
  auto split = effects::split_log(r->docs[0].log);
  EXPECT_EQ(split.records, (std::vector<Bytes>{bytes_of("r1"), bytes_of("r2")}));
  EXPECT_EQ(read_raw(s.root() / "docs" / "p.cut"), Bytes({7, 0, 0}));
}

// Damage to stored files: each gives its error or warning, and bytes that
// cannot be read are never replaced by an empty document.
TEST(FolderStore, DamagedFiles) {
  // The expectations are checked in the order open, read, warning, and an expected error ends the
  // case. Fields after the first error therefore stay null.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> damage;
    const char* open_error;   // code, or null when open succeeds
    const char* read_error;   // code, or null when read_docs succeeds
    const char* warning;      // warning code, or null
  };
  Bytes r1 = effects::log_record(bytes_of("first"));
  Bytes r2 = effects::log_record(bytes_of("second"));
  const Case cases[] = {
      {"manifest truncated",
       [](const fs::path& root) {
         Bytes m = read_raw(root / "notebook.json");
         m.resize(m.size() / 2);
         write_raw(root / "notebook.json", m);
       },
       "format", nullptr, nullptr},
      {"manifest bit flip",
       [](const fs::path& root) {
         Bytes m = read_raw(root / "notebook.json");
         m[2] ^= 0x40;
         write_raw(root / "notebook.json", m);
       },
       "format", nullptr, nullptr},
      {"manifest is a folder",
       [](const fs::path& root) {
         fs::remove(root / "notebook.json");
         fs::create_directory(root / "notebook.json");
       },
       "io", nullptr, nullptr},
      {"log middle length damaged",
       [](const fs::path& root) {
         Bytes l = read_raw(root / "docs" / "p.log");
         // This is the highest byte of the length: 05 00 00 00 becomes 05 00 00 7f, about two
         // billion. The cut starts at the first record and takes the intact second one with it.
         l[3] = 0x7f;  // the first record's length now runs past the end
         write_raw(root / "docs" / "p.log", l);
       },
       nullptr, nullptr, "truncated_log"},
      {"log tail truncated",
       [](const fs::path& root) {
         Bytes l = read_raw(root / "docs" / "p.log");
         // The second record lacks its last byte, so it is cut and the first one stays.
         l.pop_back();
         write_raw(root / "docs" / "p.log", l);
       },
       nullptr, nullptr, "truncated_log"},
      {"snapshot is a folder",
       [](const fs::path& root) {
         fs::remove(root / "docs" / "p.snapshot");
         // The name exists but cannot be read as a file. This must be an error, since treating it
         // as a missing snapshot would show the document without its content.
         fs::create_directory(root / "docs" / "p.snapshot");
       },
       nullptr, "io", nullptr},
      {"log is a folder",
       [](const fs::path& root) {
         fs::remove(root / "docs" / "p.log");
         fs::create_directory(root / "docs" / "p.log");
       },
       nullptr, "io", nullptr},
      {"docs is a file",
       [](const fs::path& root) {
         // Open puts back a missing docs folder, but here a file holds the name, so it fails at
         // open and not at the read.
         fs::remove_all(root / "docs");
         write_raw(root / "docs", bytes_of("x"));
       },
       "io", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FolderStore s = make(dir);
    ASSERT_TRUE(s.apply({PersistEffect::replace("nb", "p", bytes_of("snap")),
                         PersistEffect::append("nb", "p", bytes_of("first")),
                         PersistEffect::append("nb", "p", bytes_of("second"))}));
    // Taken ahead of the damage, because the store cuts the log later and the damaged bytes have
    // to be worked out from this copy.
    Bytes before = read_raw(s.root() / "docs" / "p.log");
    c.damage(s.root());
    auto opened = FolderStore::open(s.root());
    if (c.open_error) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().code(), c.open_error) << opened.error().to_string();
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto read = opened->read_docs();
    if (c.read_error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code(), c.read_error);
      // The message must name the file: "p." matches p.snapshot as well as p.log.
      EXPECT_NE(read.error().to_string().find("p."), std::string::npos) << read.error().to_string();
      continue;
    }
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->warnings.size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_EQ(read->warnings[0].code, c.warning);
    }
    // Later edits keep every byte that was cut.
    ASSERT_TRUE(opened->apply({PersistEffect::append("nb", "p", bytes_of("third"))}));
    Bytes kept = read_raw(s.root() / "docs" / "p.log");
    Bytes cut = read_raw(s.root() / "docs" / "p.cut");
    Bytes third = effects::log_record(bytes_of("third"));
    // Takes the new record off the end, which leaves what survived the cut. Adding the bytes of
    // p.cut must give the damaged log again: nothing plus everything for the bad length, the first
    // record plus the rest for the short tail.
    Bytes rebuilt(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(third.size()));
    rebuilt.insert(rebuilt.end(), cut.begin(), cut.end());
    Bytes damaged = before;
    // Repeats the damage on the copy. The strings must equal the names in the table, so renaming a
    // case means changing them here too.
    if (std::string_view(c.name) == "log middle length damaged") damaged[3] = 0x7f;
    if (std::string_view(c.name) == "log tail truncated") damaged.pop_back();
    EXPECT_EQ(rebuilt, damaged);
  }
}

}  // namespace
}  // namespace notes_core::store
