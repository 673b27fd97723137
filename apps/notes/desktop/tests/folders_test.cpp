/*
 * Runs notebook folder naming, creation, opening and deletion, and the registry that maps notebook
 * ids to paths, against real directories on disk. Tests that touch the disk load a Folders from an
 * app directory and a notes directory inside their own TempDir, so no registry state passes
 * between tests. They then mix calls on that object with direct edits of notebooks.json or of a
 * notebook folder, and check both the returned value and what the registry holds afterwards.
 */
#include "app_notes_lib/folders.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using app_notes_lib::FolderError;
using app_notes_lib::Folders;
using notes_core::store::FolderStore;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // rather than a literal.
    std::string pattern = (fs::temp_directory_path() / "velkora-folders-XXXXXX").string();
    path = fs::path(::mkdtemp(pattern.data()));
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(FolderName, Cases) {
  struct Case {
    std::string in, out;
  };
  // Forbidden characters turn into spaces and the ends are trimmed, so "  a<b>c  " gives "a b c".
  // Device names are matched without regard to case or extension, but only with a single digit:
  // "Com1" is replaced while "COM10" stays. Cutting 79 letters plus " more text" at 80 characters
  // would end on the space, which is trimmed too, leaving 79.
  const Case cases[] = {
      {"  a<b>c  ", "a b c"},
      {"...Notes...", "Notes"},
      {"con", "Notebook"},
      {"CON.txt", "Notebook"},
      {"Com1", "Notebook"},
      {"lpt9.backup", "Notebook"},
      {"", "Notebook"},
      {"COM10", "COM10"},
      {"LPT", "LPT"},
      {"COM", "COM"},
      {"CONSOLE", "CONSOLE"},
      {std::string(79, 'a') + " more text", std::string(79, 'a')},
      {" . ./:*?", "Notebook"},
      {"Tab\there\u00A0and\u2003space", "Tab here and space"},
      {"Caf\xC3\xA9 \"x\"", "Caf\xC3\xA9 x"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_notes_lib::folder_name(c.in), c.out) << c.in;
}

TEST(Registry, FileBytesAndBadFiles) {
  EXPECT_EQ(app_notes_lib::encode_registry({{"b", "/y"}, {"a", "/x"}}), "{\n  \"a\": \"/x\",\n  \"b\": \"/y\"\n}");
  EXPECT_EQ(app_notes_lib::encode_registry({}), "{}");
  // The byte FF is not valid UTF-8, so the encoder yields nothing instead of a text with an
  // altered path.
  EXPECT_EQ(app_notes_lib::encode_registry({{"a", fs::path("/x\xFF")}}), std::nullopt);
  // One fault discards the whole file: a wrong outer type, a value that is no string, a missing
  // brace, trailing text or no text at all.
  for (const char* bad : {"[\"a\"]", "{\"a\": 1}", "{\"a\": \"/x\"", "{\"a\":\"/x\"} x", ""}) {
    EXPECT_TRUE(app_notes_lib::decode_registry(bad).empty()) << bad;
  }
  EXPECT_EQ(app_notes_lib::decode_registry("{\"b\":\"/y\",\"a\":\"/x\"}\n ").size(), 2u);

  TempDir t;
  fs::create_directories(t.path / "app");
  std::ofstream(t.path / "app" / "notebooks.json") << "{\"b\":\"/y\",\"a\":\"/x\"}";
  Folders f = Folders::load(t.path / "app", t.path / "notes");
  // Forgetting an unknown id counts as success.
  ASSERT_TRUE(f.forget("none"));
  ASSERT_TRUE(f.forget("b"));
  std::ifstream in(t.path / "app" / "notebooks.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The compact two-entry file is rewritten indented, with only the remaining entry.
  EXPECT_EQ(text, "{\n  \"a\": \"/x\"\n}");
}

TEST(Registry, RefusesAPathThatIsNotUtf8) {
  TempDir t;
  Folders f = Folders::load(t.path / "app", t.path / "notes");
  fs::path odd = t.path / "odd\xFF";
  auto store = FolderStore::create(odd, "nb-1", "Odd");
  ASSERT_TRUE(store);
  auto r = f.register_(std::move(*store));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "i/o error: path contains invalid UTF-8 characters");
  EXPECT_TRUE(f.registry().empty());
}

TEST(NewFolder, CandidatesAndPickedLocation) {
  TempDir t;
  Folders f = Folders::load(t.path / "app", t.path / "notes");
  fs::create_directories(t.path / "notes" / "Notes");
  fs::create_directories(t.path / "notes" / "Notes (2)");
  // Both "Notes" and "Notes (2)" are taken, so the numbering moves on to 3.
  EXPECT_EQ(*f.new_folder("Notes"), t.path / "notes" / "Notes (3)");

  fs::create_directories(t.path / "empty");
  f.picked_location() = t.path / "empty";
  // An empty picked folder becomes the notebook folder itself, and the pick is used up by the
  // call.
  EXPECT_EQ(*f.new_folder("Notes"), t.path / "empty");
  EXPECT_FALSE(f.picked_location());

  fs::create_directories(t.path / "busy");
  // A hidden file is enough to make the folder count as occupied, so a subfolder is made for the
  // notebook.
  std::ofstream(t.path / "busy" / ".hidden") << "x";
  f.picked_location() = t.path / "busy";
  EXPECT_EQ(*f.new_folder("Notes"), t.path / "busy" / "Notes");

  std::ofstream(t.path / "file") << "x";
  // Nothing can exist below a regular file, so the call fails, yet the pick is still cleared.
  f.picked_location() = t.path / "file" / "sub";
  EXPECT_FALSE(f.new_folder("Notes"));
  EXPECT_FALSE(f.picked_location());
}

TEST(OpenFolder, SameCopyAndAlreadyOpen) {
  TempDir t;
  Folders f = Folders::load(t.path / "app", t.path / "notes");
  fs::path a = t.path / "a", b = t.path / "b";
  ASSERT_TRUE(FolderStore::create(a, "nb-1", "One"));
  // The copy carries the same notebook.json and therefore the same id, nb-1.
  fs::copy(a, b, fs::copy_options::recursive);

  EXPECT_EQ(f.open_folder(t.path / "none").error().to_string(),
            (t.path / "none").string() + " holds no notebook (notebook.json is missing)");
  ASSERT_TRUE(f.open_folder(a));
  ASSERT_TRUE(f.open_folder(a)) << "the same folder again is re-read";
  auto copy = f.open_folder(b);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().kind(), FolderError::Kind::AlreadyOpen);
  EXPECT_EQ(copy.error().to_string(), "this notebook is already open from " + a.string());

  // Before this run opened its store, the copy takes the id over.
  Folders g = Folders::load(t.path / "app", t.path / "notes");
  // g has no store open for nb-1, so b may replace a in the registry, whereas f refused the same
  // folder.
  ASSERT_TRUE(g.open_folder(b));
  EXPECT_EQ(g.registry().at("nb-1"), b);
  // And after the registered folder lost its manifest.
  fs::remove(b / "notebook.json");
  ASSERT_TRUE(f.open_folder(a));
  EXPECT_EQ(f.registry().at("nb-1"), a);
}

TEST(Folders, DeleteAllLeavesFoldersWithoutAManifest) {
  TempDir t;
  fs::create_directories(t.path / "app");
  fs::create_directories(t.path / "plain");
  // The entry points at a real directory without a notebook.json; deleting everything drops the
  // entry but keeps that directory.
  std::ofstream(t.path / "app" / "notebooks.json") << "{\"x\":\"" << (t.path / "plain").string() << "\"}";
  Folders f = Folders::load(t.path / "app", t.path / "notes");
  ASSERT_TRUE(f.delete_all());
  EXPECT_TRUE(fs::is_directory(t.path / "plain"));
  EXPECT_TRUE(f.registry().empty());
  EXPECT_TRUE(f.blobs("x")->empty());
}

}  // namespace
