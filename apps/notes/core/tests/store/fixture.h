/*
 * Gives a test its own folder on disk, lets it plant or check bytes past the store, and reduces a
 * notebook folder to a value that can be compared. state_of works through a newly opened store, so
 * it shows what a restart would find, and its read may cut torn log tails on the way.
 */
#pragma once
// Scratch folders and raw file access for the folder store's tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "notes_core/effects.h"
#include "notes_core/store/folder_store.h"

namespace notes_core::store::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "notes-store-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs this writable string.
    char* made = ::mkdtemp(templ.data());
    if (!made) std::abort();
    path_ = made;
  }
  ~TempDir() {
    // With an error code remove_all does not throw for a file it cannot remove, which a destructor
    // must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline effects::Bytes bytes_of(std::string_view s) { return effects::Bytes(s.begin(), s.end()); }

// A file that cannot be opened reads as empty, so tests check existence separately.
inline effects::Bytes read_raw(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return effects::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_raw(const fs::path& p, const effects::Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void append_raw(const fs::path& p, const effects::Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What a document holds: its snapshot's tokens and its records, as a set,
// since a retried append may write a record twice.
using DocState = std::set<std::string>;
using FolderState = std::map<std::string, DocState>;

inline FolderState state_of(const fs::path& root) {
  auto s = FolderStore::open(root);
  EXPECT_TRUE(s) << s.error().to_string();
  if (!s) return {};
  auto r = s->read_docs();
  EXPECT_TRUE(r) << r.error().to_string();
  if (!r) return {};
  FolderState out;
  for (const auto& d : r->docs) {
    DocState st;
    std::string snap(d.snapshot.begin(), d.snapshot.end());
    std::size_t pos = 0;
    // "a1,a2" gives a1, then a2; an empty snapshot gives no token.
    while (pos < snap.size()) {
      std::size_t comma = snap.find(',', pos);
      if (comma == std::string::npos) comma = snap.size();
      st.insert(snap.substr(pos, comma - pos));
      pos = comma + 1;
    }
    for (auto& rec : effects::split_log(d.log).records) st.insert(std::string(rec.begin(), rec.end()));
    out[d.id] = st;
  }
  auto blobs = s->blob_ids();
  EXPECT_TRUE(blobs);
  for (const auto& id : *blobs) {
    auto bytes = s->get_blob(id);
    EXPECT_TRUE(bytes);
    EXPECT_EQ(effects::blob_id(*bytes), id);
    // The hash above has checked the content, so the key alone records the blob.
    out["blob:" + id] = {};
  }
  return out;
}

}  // namespace notes_core::store::testing
