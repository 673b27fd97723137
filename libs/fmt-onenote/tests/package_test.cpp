// Notebook packages: cabinets made with gcab in the native test run from
// files of the fixture writer. The WebAssembly build reads the cabinets the
// native run left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "fixture_writer.h"
#include "fmt_onenote/read.h"

#ifndef __EMSCRIPTEN__
#include <unistd.h>

#include <filesystem>
#endif

namespace {

using namespace fmt_onenote;
using namespace onenote_fixture;

// Inside the build tree and not in the temporary folder, so that the cabinets outlive the test
// process. The trailing slash matters, as names are appended to it directly.
const std::string kCabinets = std::string(VELKORA_SOURCE_DIR) + "/build/onenote-cabinets/";

// One page titled `title` with one paragraph, "<title> text". describe() prints page titles, so
// the title tells which file ended up at which place in the notebook. `packaged` picks the layout;
// false writes the revision store, so that one notebook can hold both.
Bytes section_file(const std::string& title, bool packaged = true) {
  SectionBuilder sb;
  auto& pg = sb.page(title);
  pg.place(pg.outline({pg.element({pg.text(title + " text")})}));
  Fixture f = sb.fixture();
  return packaged ? write_packaged(f) : write_revision_store(f);
}

// A file that cannot be opened is no failure here: the caller decides. cabinet() passes the
// nullopt on and its test skips, while add_samples() reports it as a missing sample.
std::optional<Bytes> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cabinet `name` holding `files` (paths with "/"), made with gcab once.
std::optional<Bytes> cabinet(const std::string& name, const std::map<std::string, Bytes>& files, bool zip) {
#ifndef __EMSCRIPTEN__
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's staging folder.
  // The folder is emptied first, as anything a former run with the same id left there does not
  // belong to this one.
  fs::path dir = fs::temp_directory_path() / ("onenote-cab-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string list;
  // The map hands the paths out sorted, so the cabinet's files are named to gcab in that order and
  // not in the order of any table of contents. The order the tests expect must come from the
  // reader.
  for (const auto& [path, bytes] : files) {
    fs::path at = dir / path;
    fs::create_directories(at.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // gcab reads the file.
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    // The single quotes keep blanks and backslashes in names such as "Open Notebook.onetoc2" away
    // from the shell. A path given here must not hold a single quote itself.
    list += " '" + path + "'";
  }
  fs::create_directories(kCabinets);
  std::string out = kCabinets + name;
  // Without this, a cabinet of an earlier run would stay behind when gcab fails, and a later run
  // that only loads it would test old content.
  fs::remove(out);
  // gcab runs inside the staging folder, so that the cabinet lists "Group/Beta.one" and not the
  // temporary path. As the directory changes first, the output path has to be absolute. -z asks
  // for MSZIP; without it the files are stored uncompressed.
  std::string cmd = "cd '" + dir.string() + "' && gcab -c " + (zip ? "-z " : "") + "'" + out + "'" + list + " >/dev/null 2>&1";
  // A shell that cannot find gcab also returns nonzero, so a machine without the tool gets nullopt
  // and its tests skip.
  int rc = std::system(cmd.c_str());
  fs::remove_all(dir);
  if (rc != 0) return std::nullopt;
#else
  (void)files;
  (void)zip;
#endif
  // Both builds end here. Under Emscripten the name is all that counts, so two cabinets with
  // different content or compression need different names.
  return load(kCabinets + name);
}

// A revision-store table of contents written the way OneNote writes them.
Bytes toc_style_toc(const std::vector<std::string>& names) {
  Fixture f = toc_fixture(names);
  // Used for the inner table of contents of "Group", so that the nested listing goes through a
  // different form than the root one.
  f.toc_style_revisions = true;
  return write_revision_store(f);
}

// Each entry stands for one rule of the reader. The root lists Alpha twice, Missing.one without a
// file, the folder Group and the recycle bin; Delta.one and Extra/ exist without being listed. The
// listing carries a notebook colour and one colour for its first entry, Alpha.
std::map<std::string, Bytes> notebook_files() {
  // The root table of contents as a revision store whose root lists no
  // revision, followed by its packaged copy.
  Fixture root = toc_fixture({"Alpha.one", "Missing.one", "Group", "Alpha.one", "OneNote_RecycleBin"}, 0x00112233,
                             {0x00445566});
  root.damage.root_without_revision = true;
  Bytes root_toc = write_revision_store(root);
  // The damage is cleared before the second write, so the appended copy is intact. The notebook's
  // name list and colours can then only come from that copy.
  root.damage = {};
  Bytes copy = write_packaged(root);
  root_toc.insert(root_toc.end(), copy.begin(), copy.end());
  return {
      {"Open Notebook.onetoc2", root_toc},
      {"Alpha.one", section_file("A1")},
      {"Delta.one", section_file("D1", false)},
      {"Group/Open Notebook.onetoc2", toc_style_toc({"Beta.one"})},
      {"Group/Beta.one", section_file("B1")},
      {"Extra/Gamma.one", section_file("G1")},
      {"OneNote_RecycleBin/Old.one", section_file("old")},
  };
}

// Flattens the tree into one string, so that order, nesting and page titles are checked by a
// single comparison: "Group[Beta(B1)]" is a group with one section of one page. Page titles follow
// each other without a separator, and untitled pages leave nothing between the parentheses.
std::string describe(const std::vector<model::NotebookItem>& items) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += ", ";
    if (auto* s = std::get_if<model::OneSection>(&it.value)) {
      out += s->name + "(";
      for (const auto& p : s->pages) out += p.title;
      out += ")";
    } else {
      const auto& g = std::get<model::NotebookItem::Group>(it.value);
      out += g.name + "[" + describe(g.items) + "]";
    }
  }
  return out;
}

// The parameter is the compression: true for MSZIP, false for none. It also picks the cabinet's
// name, so both variants stay on disk side by side.
class Packages : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Compression, Packages, ::testing::Values(true, false));

TEST_P(Packages, NotebookWithGroupsMissingAndUnlistedEntries) {
  auto cab = cabinet(GetParam() ? "notebook-mszip.onepkg" : "notebook-none.onepkg", notebook_files(), GetParam());
  if (!cab) GTEST_SKIP() << "no cabinet (gcab missing, or not made by the native run)";
  // A Windows path on every platform: the name starts after the last backslash, and only the last
  // extension goes, which leaves "Work.2024".
  auto r = read_package(*cab, "C:\\Notes\\Work.2024.onepkg");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->value.name, "Work.2024");
  // The colour was written as 0x00112233 and its lowest byte is red, hence 33, 22, 11.
  EXPECT_EQ(r->value.color, (model::Color{0x33, 0x22, 0x11}));
  // Listed entries come first in listing order, Alpha once although listed twice, then the
  // unlisted Delta and Extra. The recycle bin is left out although it is both listed and present.
  EXPECT_EQ(describe(r->value.items), "Alpha(A1), Group[Beta(B1)], Delta(D1), Extra[Gamma(G1)]");
  // A section without a colour of its own takes the one its listing gives.
  EXPECT_EQ(std::get<model::OneSection>(r->value.items[0].value).color, (model::Color{0x66, 0x55, 0x44}));
  // Item 2 is Delta, which no table of contents lists, so there is no colour to take over.
  EXPECT_FALSE(std::get<model::OneSection>(r->value.items[2].value).color);
  // Only Missing.one is worth a warning: the repeated Alpha, the recycle bin and the unlisted
  // entries pass silently.
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0].text, "a section listed in the notebook is missing from the package");

  // Damaged copies of the same cabinet: cut short, or read under small caps.
  Bytes half(cab->begin(), cab->begin() + static_cast<std::ptrdiff_t>(cab->size() / 2));
  auto cut = read_package(half, "x.onepkg");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), OneNoteError::Kind::NoReadableNotebook);
  onenote_reader::ReadLimits small;
  // No file of this notebook fits into 64 bytes, so the limit is hit while unpacking and its
  // message reaches the caller.
  small.max_cab_file_size = 64;
  auto big = read_package(*cab, "x.onepkg", small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "the OneNote file could not be read: the file expands beyond the import limits");
  onenote_reader::ReadLimits few;
  // The notebook has seven files, four more than allowed here.
  few.max_cab_files = 3;
  EXPECT_FALSE(read_package(*cab, "x.onepkg", few));
  onenote_reader::ReadLimits objects;
  objects.max_objects = 20;
  auto many = read_package(*cab, "x.onepkg", objects);
  ASSERT_FALSE(many);
  // Running into a limit counts as Unreadable, unlike the cut cabinet above, which counts as
  // holding no readable notebook.
  EXPECT_EQ(many.error().kind(), OneNoteError::Kind::Unreadable);
}

TEST(Packages, WithoutATableOfContentsAtTheTop) {
  // There is a table of contents, but only inside Sub. It must not stand in for the one at the
  // top.
  auto no_toc = cabinet("no-toc.onepkg", {{"Alpha.one", section_file("A1")}, {"Sub/Open Notebook.onetoc2", write_packaged(toc_fixture({}))}}, true);
  if (!no_toc) GTEST_SKIP() << "no cabinet";
  auto r = read_package(*no_toc, "n.onepkg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "the package contains no readable notebook: Malformed OneNote package: no table of contents at its top");
  auto section_as_toc = cabinet("section-toc.onepkg", {{"Open Notebook.onetoc2", section_file("A1")}}, false);
  // An assertion and not a skip: the first cabinet was there, so gcab works and a second one that
  // is absent is a real failure.
  ASSERT_TRUE(section_as_toc);
  auto r2 = read_package(*section_as_toc, "n.onepkg");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind(), OneNoteError::Kind::NoReadableNotebook);
  // The file has the right name but is a section inside, so the name alone does not make it a
  // table of contents.
  EXPECT_NE(r2.error().to_string().find("Not a table of contents"), std::string::npos);
}

TEST(Packages, GroupFoldersNestAtMostSixtyFourDeep) {
  std::string path;
  // 66 folders inside each other, two more than the reader keeps. The root lists nothing, so the
  // groups come from the folder names alone.
  for (int i = 0; i < 66; ++i) path += "g/";
  auto cab = cabinet("deep.onepkg", {{"Open Notebook.onetoc2", write_packaged(toc_fixture({}))},
                                     {path + "Deep.one", section_file("D")}}, true);
  if (!cab) GTEST_SKIP() << "no cabinet";
  auto r = read_package(*cab, "deep.onepkg");
  ASSERT_TRUE(r) << r.error().to_string();
  int depth = 0;
  const std::vector<model::NotebookItem>* items = &r->value.items;
  // Goes down as long as a level holds exactly one group. The pointer leads into r, and the walk
  // ends at the first level that is empty or holds something else.
  while (items->size() == 1 && std::holds_alternative<model::NotebookItem::Group>(items->at(0).value)) {
    items = &std::get<model::NotebookItem::Group>(items->at(0).value).items;
    ++depth;
  }
  EXPECT_EQ(depth, 64);
  // The 64th group is kept but empty: the folders below it and Deep.one are gone, and all of that
  // makes one warning.
  EXPECT_TRUE(items->empty());
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0].text, "section groups nested deeper than 64 levels were left out");
}

// Files of the OneNote-written samples under their names in a package.
void add_samples(std::map<std::string, Bytes>& files, const std::string& from, const std::string& to,
                 const std::vector<std::string>& names) {
  for (const auto& n : names) {
    auto b = load(std::string(VELKORA_SHARED_DATA) + "/onenote/" + from + n);
    // Not fatal, so a run without the shared data names every sample of the list and not just the
    // first.
    EXPECT_TRUE(b) << "missing sample " << from << n;
    if (b) files[to + n] = std::move(*b);
  }
}

const std::vector<std::string> kGroupFiles = {"Open Notebook.onetoc2", "New Section 1.one", "New Section 2.one"};

TEST_P(Packages, SampleNotebookWithAnUnlistedGroupFolder) {
  // Its table of contents lists only the section: the group folder beside it
  // follows by name.
  std::map<std::string, Bytes> files;
  add_samples(files, "", "", {"Open Notebook.onetoc2", "New Section 1.one"});
  // The files come from a path with "/" but are named with "\" in the package. On a POSIX system
  // that is an ordinary character, so cabinet() writes them flat beside the others, and the group
  // can only appear if the reader splits the name there.
  add_samples(files, "New Section Group/", "New Section Group\\", kGroupFiles);
  auto cab = cabinet(GetParam() ? "samples-mszip.onepkg" : "samples-none.onepkg", files, GetParam());
  if (!cab) GTEST_SKIP() << "no cabinet (gcab missing, or not made by the native run)";
  auto r = read_package(*cab, "Open Notebook.onepkg");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->value.name, "Open Notebook");
  EXPECT_EQ(describe(r->value.items),
            "New Section 1(Test Page), New Section Group[New Section 1(Test Page 2), New Section 2(Test Page 3Test Page 4)]");
  EXPECT_EQ(std::get<model::OneSection>(r->value.items[0].value).color, (model::Color{0x8A, 0xA8, 0xE4}));
  // The equation on "Test Page" is the only cause for a warning; a group folder that is not listed
  // is none.
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0].code, "onenote.math");
}

TEST_P(Packages, SampleNotebookWithRecycleBinDuplicateAndMissingEntries) {
  // Listed in this order: "New Section 1 2.one" twice, "New Section 2.one",
  // "New Section 3.one", the folder "New Section Group", the recycle bin.
  const std::vector<std::string> sections = {"New Section 1 2.one", "New Section 2.one", "New Section 3.one"};
  std::map<std::string, Bytes> whole, partial;
  add_samples(whole, "non-legacy/", "", sections);
  add_samples(whole, "non-legacy/", "", {"Open Notebook.onetoc2"});
  add_samples(whole, "New Section Group/", "New Section Group/", kGroupFiles);
  // The bin gets a real section, whose page would show up in the description if the bin were read.
  add_samples(whole, "New Section Group/", "OneNote_RecycleBin/", {"New Section 1.one"});
  // Leaves out "New Section 3.one", "New Section Group" and the recycle bin, all of them listed.
  // The first two must warn, the bin must not.
  add_samples(partial, "non-legacy/", "", {"Open Notebook.onetoc2", "New Section 1 2.one", "New Section 2.one"});
  const char* zip = GetParam() ? "-mszip" : "-none";
  auto cab = cabinet(std::string("samples-whole") + zip + ".onepkg", whole, GetParam());
  auto cab2 = cabinet(std::string("samples-partial") + zip + ".onepkg", partial, GetParam());
  if (!cab || !cab2) GTEST_SKIP() << "no cabinet (gcab missing, or not made by the native run)";

  auto r = read_package(*cab, "non-legacy.onepkg");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->value.color, (model::Color{0x9B, 0xBB, 0xD2}));
  // "New Section 1 2" is listed twice but appears once; the doubled "Test Page" is its two pages.
  // "New Section 2()" has pages without titles.
  EXPECT_EQ(describe(r->value.items),
            "New Section 1 2(Test PageTest Page), New Section 2(), New Section 3(), "
            "New Section Group[New Section 1(Test Page 2), New Section 2(Test Page 3Test Page 4)]");
  // The listing's colour, the section's own: both the same here.
  EXPECT_EQ(std::get<model::OneSection>(r->value.items[0].value).color, (model::Color{0x8A, 0xA8, 0xE4}));
  EXPECT_EQ(std::get<model::OneSection>(r->value.items[1].value).color, (model::Color{0xF6, 0xB0, 0x78}));
  std::vector<std::string> texts;
  for (const auto& w : r->warnings) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"An equation was imported as plain text"}));

  auto r2 = read_package(*cab2, "non-legacy.onepkg");
  ASSERT_TRUE(r2) << r2.error().to_string();
  EXPECT_EQ(describe(r2->value.items), "New Section 1 2(Test PageTest Page), New Section 2()");
  texts.clear();
  // The counts are added to show that each loss is reported once. Warnings about the listing come
  // before those of the sections' own content.
  for (const auto& w : r2->warnings) texts.push_back(w.text + " x" + std::to_string(w.count));
  EXPECT_EQ(texts, (std::vector<std::string>{"a section listed in the notebook is missing from the package x1",
                                             "a section group listed in the notebook is missing from the package x1",
                                             "An equation was imported as plain text x1"}));
}

TEST(Packages, BadCabinetHeader) {
  // The signature makes the bytes pass as a cabinet, so the error has to come from reading the
  // cabinet and not from recognising the file.
  Bytes junk = {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  // Only the added bytes take the filler value; the first twelve stay as they are.
  junk.resize(64, 0xAB);
  auto r = read_package(junk, "bad.onepkg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the package contains no readable notebook: Malformed OneNote package: the cabinet cannot be read");
}

}  // namespace
