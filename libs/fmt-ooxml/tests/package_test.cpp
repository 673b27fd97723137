/*
 * Exercises the package reader and writer from outside, with fixture documents and with archives
 * built in memory. make_zip uses libzip directly to produce entry names and data that the package
 * writer would not be asked for, and list_zip reads written bytes back without going through
 * Package, so reader and writer do not merely confirm each other. The tests cover opening, part
 * lookup, relationships, error texts, size limits and the exact layout of written archives. The
 * last one needs an office suite on the machine and is skipped without it.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fmt_ooxml/package.h"
#include "fmt_ooxml/theme.h"
#include "fmt_ooxml/xml.h"

namespace fmt_ooxml {
namespace {

namespace fs = std::filesystem;

const char* kMainType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The result is dereferenced without a check, so pass only names known to be valid. Tests of bad
// names go through Package::open instead.
PartName pn(std::string s) { return std::move(*PartName::new_(std::move(s))); }

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// read_file gives an empty buffer for a file it cannot open, so the check here also catches a
// missing fixture and names it.
Bytes fixture(const char* name) {
  Bytes b = read_file(fs::path(VELKORA_SOURCE_DIR) / "libs/fmt-ooxml/tests/data" / name);
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds an archive with exactly the given entry names, for damaged packages.
Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
               bool store = false) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  // zip_close gives up the archive's reference to the output source. This extra reference keeps
  // the buffer alive so the finished bytes can be read from it below.
  zip_source_keep(out);
  for (const auto& [name, data] : entries) {
    // libzip does not copy the data here and reads it only in zip_close, so the strings in entries
    // must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!name.empty() && name.back() == '/') {
      // A directory entry takes no data, so the source was not handed to the archive and has to be
      // freed here.
      zip_source_free(s);
      zip_dir_add(za, name.c_str(), 0);
    } else {
      zip_int64_t idx = zip_file_add(za, name.c_str(), s, 0);
      if (store) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
  }
  EXPECT_EQ(zip_close(za), 0);
  zip_source_open(out);
  // The position at the end of the source is the archive size, which sizes the buffer before the
  // source is rewound and read.
  zip_source_seek(out, 0, SEEK_END);
  Bytes bytes(static_cast<std::size_t>(zip_source_tell(out)));
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

struct ZipEntry {
  std::string name;
  zip_uint16_t method;
  zip_uint32_t attributes;
  zip_uint8_t opsys;
  std::string data;
};

// Entries come back in archive order, which the layout tests rely on. The archive borrows the
// given bytes while it is open, and each ZipEntry owns copies of its name and data, so the list
// outlives both.
std::vector<ZipEntry> list_zip(const Bytes& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  std::vector<ZipEntry> out;
  if (!za) {
    ADD_FAILURE() << "not a zip";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    auto u = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(za, u, 0, &st);
    ZipEntry e{st.name, st.comp_method, 0, 0, {}};
    zip_file_get_external_attributes(za, u, 0, &e.opsys, &e.attributes);
    e.data.resize(st.size);
    zip_file_t* f = zip_fopen_index(za, u, 0);
    zip_fread(f, e.data.data(), e.data.size());
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Closes the archive without writing anything and releases its source as well.
  zip_discard(za);
  return out;
}

// Only the xml and rels extensions have a type here, so a .png entry in an archive with this list
// has none. The failure cases below depend on that.
const std::string kTypes =
    "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/></Types>";

TEST(PackageOpenTest, ReadsAnOfficeSuiteDocument) {
  auto pkg = Package::open(fixture("tiny.docx"));
  ASSERT_TRUE(pkg.has_value()) << pkg.error().to_string();
  auto main = pkg->main_document_part();
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->as_str(), "/word/document.xml");
  const Part* doc = pkg->part(*main);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->content_type, kMainType);
  EXPECT_NE(pkg->part(pn("/word/styles.xml")), nullptr);
  EXPECT_EQ(pkg->part(pn("/word/_rels/document.xml.rels")), nullptr);  // never a part
  ASSERT_NE(pkg->relationships(*main), nullptr);
  EXPECT_FALSE(pkg->relationships(*main)->empty());

  auto root = xml::parse(std::span<const std::uint8_t>(doc->data), main->as_str());
  ASSERT_TRUE(root.has_value()) << root.error().to_string();
  EXPECT_EQ(root->name, "document");
  std::string text;
  // Walks the tree with its own stack. Children are pushed last to first so that they are popped
  // in document order, which keeps the collected text in reading order.
  std::vector<const xml::El*> stack{&*root};
  while (!stack.empty()) {
    const xml::El* e = stack.back();
    stack.pop_back();
    if (e->name == "t") text += e->text();
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
      if (it->element()) stack.push_back(it->element());
    }
  }
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;
  EXPECT_NE(text.find("bold"), std::string::npos) << text;

  // Every XML part of the file parses.
  for (const auto& [name, part] : pkg->parts()) {
    if (part.content_type.find("xml") == std::string::npos) continue;
    auto el = xml::parse(std::span<const std::uint8_t>(part.data), name.as_str());
    EXPECT_TRUE(el.has_value()) << name.as_str();
  }
}

TEST(PackageOpenTest, ReadsMediaOfAnOfficeSuiteDocument) {
  auto pkg = Package::open(fixture("image.docx"));
  ASSERT_TRUE(pkg.has_value()) << pkg.error().to_string();
  const Relationships* rels = pkg->relationships(pn("/word/document.xml"));
  ASSERT_NE(rels, nullptr);
  const Relationship* image = nullptr;
  for (const auto& r : *rels) {
    // Compares only the end of the type, so the namespace in front of it does not matter. The
    // length test comes first because size() - 6 would wrap around for a shorter string.
    if (r.rel_type.size() >= 6 && r.rel_type.substr(r.rel_type.size() - 6) == "/image") image = &r;
  }
  ASSERT_NE(image, nullptr);
  // The target is relative to the part that owns the relationship: media/a.png seen from
  // /word/document.xml means /word/media/a.png.
  auto target = pn("/word/document.xml").resolve(image->target);
  ASSERT_TRUE(target.has_value());
  const Part* png = pkg->part(*target);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->content_type, "image/png");
  ASSERT_GE(png->data.size(), 8u);
  // A PNG file starts with the byte 0x89 followed by the letters PNG, so the P is at index 1.
  EXPECT_EQ(png->data[1], 'P');
}

TEST(PackageWriteTest, RoundTripKeepsOrderAndRegeneratesTypes) {
  for (const char* file : {"tiny.docx", "plain.docx", "image.docx"}) {
    auto pkg = Package::open(fixture(file));
    ASSERT_TRUE(pkg.has_value()) << file;
    auto bytes = pkg->write();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
    auto again = Package::open(*bytes);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    // A fatal check, because the loop below indexes both lists with the same counter. Comparing by
    // index also proves that the order of parts is kept.
    ASSERT_EQ(again->parts().size(), pkg->parts().size());
    for (std::size_t i = 0; i < pkg->parts().size(); ++i) {
      EXPECT_EQ(again->parts()[i].first.as_str(), pkg->parts()[i].first.as_str());
      EXPECT_EQ(again->parts()[i].second.content_type, pkg->parts()[i].second.content_type);
      EXPECT_EQ(again->parts()[i].second.data, pkg->parts()[i].second.data);
    }
    EXPECT_EQ(again->package_relationships()->to_xml(), pkg->package_relationships()->to_xml());
    EXPECT_EQ(again->part_relationships().size(), pkg->part_relationships().size());

    // Entry order: types, package relationships, each part then its relationships.
    auto entries = list_zip(*bytes);
    // The least a document can have: the types, the package relationships and one part. The loop
    // starts at 2, so looking back at i - 1 stays in range.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "[Content_Types].xml");
    EXPECT_EQ(entries[1].name, "_rels/.rels");
    for (std::size_t i = 2; i < entries.size(); ++i) {
      if (entries[i].name == "word/_rels/document.xml.rels") {
        EXPECT_EQ(entries[i - 1].name, "word/document.xml");
      }
      EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE);
      EXPECT_EQ(entries[i].opsys, ZIP_OPSYS_UNIX);
      // On Unix entries the high 16 bits of the external attributes hold the file mode: 0100644 is
      // a regular file that its owner may write and everyone may read.
      EXPECT_EQ(entries[i].attributes, 0100644u << 16);
    }
    // Writing again gives the same bytes.
    EXPECT_EQ(*again->write(), *bytes) << file;
  }
}

TEST(PackageWriteTest, EntriesCarryTheEarliestDosDate) {
  Package pkg;
  pkg.insert_part(pn("/a.xml"), "application/xml", std::string_view("<a/>"));
  Bytes bytes = *pkg.write();
  // The first local header: signature, version, flags, method, time, date.
  ASSERT_GE(bytes.size(), 14u);
  EXPECT_EQ(bytes[0], 'P');
  EXPECT_EQ(bytes[8] | (bytes[9] << 8), 8);       // deflate
  EXPECT_EQ(bytes[10] | (bytes[11] << 8), 0);     // 00:00:00
  // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day in the low
  // five bits. 0x21 is 0, 1 and 1. The two bytes are stored low byte first.
  EXPECT_EQ(bytes[12] | (bytes[13] << 8), 0x21);  // 1980-01-01
}

TEST(PackageWriteTest, BuiltPackageBytes) {
  Package pkg;
  EXPECT_EQ(pkg.main_document_part(), std::nullopt);
  pkg.package_relationships_mut();  // present even while empty
  EXPECT_EQ(pkg.insert_part(pn("/Word/Document.xml"), kMainType, std::string_view("<old/>")),
            std::nullopt);
  pkg.insert_part(pn("/word/media/a.png"), "image/png", std::string_view("PNG"));
  // The name differs from the first insert only in case, so this replaces that part and returns
  // the old one instead of adding a third.
  auto old = pkg.insert_part(pn("/word/document.xml"), kMainType, std::string_view("<new/>"));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(as_string(old->data), "<old/>");
  EXPECT_EQ(pkg.parts()[0].first.as_str(), "/Word/Document.xml");  // spelling and place kept
  Relationships r;
  r.add_with_mode("urn:x", "media/a.png", false);
  EXPECT_EQ(pkg.set_relationships(pn("/word/document.xml"), r), std::nullopt);
  // The name matches the earlier call regardless of case, so the relationships set there come back
  // as the previous value.
  EXPECT_TRUE(pkg.set_relationships(pn("/WORD/document.xml"), r).has_value());
  // Neither this name nor the next has a part. They are set in reverse name order so that the
  // order in the archive can be told from the order of the calls.
  pkg.set_relationships(pn("/word/footer9.xml"), Relationships{});
  pkg.set_relationships(pn("/a/orphan.xml"), Relationships{});

  auto entries = list_zip(*pkg.write());
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The relationships of a part take over the spelling of the part, not the one passed to
  // set_relationships. Those without a part follow after all parts, sorted by name, so a/ comes
  // before word/ although it was set last.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "_rels/.rels", "Word/Document.xml",
                       "Word/_rels/Document.xml.rels", "word/media/a.png",
                       "a/_rels/orphan.xml.rels", "word/_rels/footer9.xml.rels"}));
  EXPECT_EQ(entries[1].data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "</Relationships>");
  // Part names in the type list start with a slash, while the archive entry names above do not.
  EXPECT_NE(entries[0].data.find("<Override PartName=\"/Word/Document.xml\""), std::string::npos);
  EXPECT_NE(entries[0].data.find("<Override PartName=\"/word/media/a.png\" "
                                 "ContentType=\"image/png\"/>"),
            std::string::npos);
}

TEST(PackageTest, MainDocumentPart) {
  struct Rel {
    const char* type;
    const char* target;
    bool external;
  };
  // The cases keep bare pointers into these two strings, so they must live as long as the table.
  const std::string strict(package::kOfficeDocumentStrict);
  const std::string transitional(package::kOfficeDocumentTransitional);
  struct Case {
    std::vector<Rel> rels;
    std::optional<std::string> main;
  };
  // In the first case both targets are usable and the strict one comes first, yet the transitional
  // one wins. In the second the transitional one is external and is passed over. The third climbs
  // above the package root and the fourth has an unrelated type, so neither yields a main part.
  const Case cases[] = {
      {{{strict.c_str(), "word/strict.xml", false}, {transitional.c_str(), "word/document.xml", false}},
       "/word/document.xml"},
      {{{transitional.c_str(), "http://x/doc.xml", true}, {strict.c_str(), "/word/document2.xml", false}},
       "/word/document2.xml"},
      {{{transitional.c_str(), "../doc.xml", false}}, std::nullopt},
      {{{"urn:other", "word/document.xml", false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Package pkg;
    for (const auto& r : c.rels) pkg.package_relationships_mut().add_with_mode(r.type, r.target, r.external);
    auto main = pkg.main_document_part();
    ASSERT_EQ(main.has_value(), c.main.has_value());
    if (main) {
      EXPECT_EQ(main->as_str(), *c.main);
    }
  }
}

TEST(PackageOpenTest, Failures) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    const char* text;
  };
  // Entry names are compared as part names, with a leading slash and without regard to case. That
  // makes both word/document.xml followed by Word/Document.xml and word/document.xml followed by
  // /word/document.xml duplicates, and the message shows the spelling of the later entry.
  const Case cases[] = {
      {{{"word/document.xml", "<a/>"}}, "package has no [Content_Types].xml"},
      {{{"[Content_Types].xml", kTypes}, {"word/document.xml", "<a/>"}, {"Word/Document.xml", "<b/>"}},
       "duplicate part /Word/Document.xml"},
      {{{"[Content_Types].xml", kTypes}, {"word/document.xml", "<a/>"}, {"/word/document.xml", "<b/>"}},
       "duplicate part /word/document.xml"},
      {{{"[Content_Types].xml", kTypes}, {"word/image.png", "x"}},
       "no content type for part /word/image.png"},
      {{{"[Content_Types].xml", kTypes}, {"word//x.xml", "x"}},
       "invalid part name \"/word//x.xml\": empty segment"},
      {{{"[Content_Types].xml", "<Types><Default/></Types>"}},
       "malformed [Content_Types].xml: Default without Extension/ContentType"},
      {{{"[Content_Types].xml", kTypes}, {"_rels/.rels", "<Relationship Id='a'/>"}},
       "malformed /_rels/.rels: Relationship without Id/Type/Target"},
  };
  for (const auto& c : cases) {
    auto r = Package::open(make_zip(c.entries));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  auto junk = Package::open(Bytes{'n', 'o', 't', ' ', 'z', 'i', 'p'});
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().kind(), ErrorKind::Zip);
  // An empty buffer reads as an archive without entries.
  EXPECT_EQ(Package::open(Bytes{}).error().kind(), ErrorKind::MissingContentTypes);
}

TEST(PackageOpenTest, DamagedEntryDataIsAnIoError) {
  // The entries are stored rather than compressed, so the marker can be found in the raw bytes and
  // changed in place.
  Bytes zip = make_zip({{"[Content_Types].xml", kTypes}, {"a.xml", "<a>payload-marker</a>"}}, true);
  std::string text = as_string(zip);
  auto at = text.find("payload-marker");
  ASSERT_NE(at, std::string::npos);
  zip[at] = 'P';  // the stored bytes no longer match their checksum
  auto r = Package::open(zip);
  ASSERT_FALSE(r.has_value());
  // The archive structure is still intact, so the failure comes from reading the entry and is
  // reported as Io, not as Zip.
  EXPECT_EQ(r.error().kind(), ErrorKind::Io) << r.error().to_string();
}

TEST(PackageOpenTest, LenientShapes) {
  auto pkg = Package::open(make_zip({
      {"word/", ""},
      {"/[Content_Types].xml", "<Types/>"},  // replaced by the later one; not a part
      {"[content_types].XML",
       "<Types><Default Extension='xml' ContentType='application/xml'/>"
       "<Override PartName='/word/absent.xml' ContentType='x'/></Types>"},
      {"//word/a.xml", "<a/>"},
      {"word/_rels/footer9.xml.rels", "<Relationships/>"},
      {"word/b.xml", "<b/>"},
  }));
  ASSERT_TRUE(pkg.has_value()) << pkg.error().to_string();
  // Six entries leave two parts: the directory, both type lists and the relationships entry do not
  // count.
  ASSERT_EQ(pkg->parts().size(), 2u);
  // Extra slashes at the front are dropped, whereas a doubled slash inside a name, as in
  // word//x.xml, is refused.
  EXPECT_EQ(pkg->parts()[0].first.as_str(), "/word/a.xml");
  ASSERT_NE(pkg->relationships(pn("/word/footer9.xml")), nullptr);
  auto names = list_zip(*pkg->write());
  ASSERT_EQ(names.size(), 4u);  // no directory entry, no _rels/.rels
  EXPECT_EQ(names[3].name, "word/_rels/footer9.xml.rels");
  // The Override for a part that does not exist is accepted on reading and left out when the types
  // are written again.
  EXPECT_EQ(names[0].data.find("absent"), std::string::npos);
}

TEST(PackageOpenTest, CapsStopOversizedArchives) {
  std::string big(5000, '\0');
  auto zip = make_zip({{"[Content_Types].xml", kTypes}, {"a.xml", big}, {"b.xml", big}});
  struct Case {
    OpenLimits limits;
    const char* text;
  };
  // The limits are the number of entries, the bytes of one entry and the bytes of all entries. The
  // archive has 3 entries, two of them 5000 bytes long. So 2 entries are too few, 4096 stops at
  // a.xml, and with 8000 each entry passes but the sum of more than 10000 exceeds 9000.
  const Case cases[] = {
      {{2, 1 << 20, 1 << 20}, "package limit exceeded: archive has more than 2 entries"},
      {{10, 4096, 1 << 20}, "package limit exceeded: entry a.xml inflates to more than 4096 bytes"},
      {{10, 8000, 9000}, "package limit exceeded: entries inflate to more than 9000 bytes in all"},
  };
  for (const auto& c : cases) {
    auto r = Package::open(zip, c.limits);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // The limits are inclusive: exactly 3 entries and exactly 5000 bytes per entry still open.
  EXPECT_TRUE(Package::open(zip, OpenLimits{3, 5000, 20000}).has_value());

  // Nesting in a part read by the package itself.
  std::string deep = "<Types>";
  // The elements are never closed, so the text is also malformed. The expected kind is Limit
  // because the depth is exceeded before the parser reaches the end of the input.
  for (int i = 0; i < 1200; ++i) deep += "<x>";
  auto nested = Package::open(make_zip({{"[Content_Types].xml", deep}}));
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().kind(), ErrorKind::Limit);
}

// A package of our own making opens in a real office suite.
TEST(PackageWriteTest, OfficeSuiteConvertsWrittenPackage) {
  std::string office;
  for (const char* bin : {"libreoffice", "soffice"}) {
    // The shell's command -v exits with 0 only when it finds the program. The first name found is
    // used.
    if (std::system((std::string("command -v ") + bin + " >/dev/null 2>&1").c_str()) == 0) {
      office = bin;
      break;
    }
  }
  if (office.empty()) GTEST_SKIP() << "no libreoffice or soffice on PATH";

  xml::XmlOut doc;
  doc.start("w:document", {{"xmlns:w", kWordNs}});
  doc.start("w:body");
  doc.start("w:p");
  doc.start("w:r");
  // The text holds markup characters and a control character at once: the writer has to escape the
  // former and drop the latter for the part to be well-formed. The hex escape ends before the t,
  // which is not a hex digit.
  doc.text_el("w:t", {{"xml:space", "preserve"}}, "Velkora <package> & \x01test");
  doc.end("w:r");
  doc.end("w:p");
  doc.end("w:body");
  doc.end("w:document");
  Package pkg;
  PartName main = pn("/word/document.xml");
  pkg.insert_part(main, kMainType, std::move(doc).finish());
  pkg.insert_part(pn("/word/theme/theme1.xml"),
                  "application/vnd.openxmlformats-officedocument.theme+xml",
                  theme::office_theme_xml(true));
  Relationships rels;
  rels.add_with_mode("http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme",
                     "theme/theme1.xml", false);
  // A link target with control characters must not break the written part.
  rels.add_with_mode(
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
      "https://example.com/\x02x", true);
  pkg.set_relationships(main, std::move(rels));
  pkg.package_relationships_mut().add_with_mode(
      std::string(package::kOfficeDocumentTransitional), "word/document.xml", false);
  auto built = pkg.write();
  ASSERT_TRUE(built.has_value());
  for (const auto& e : list_zip(*built)) {
    if (e.name == "word/_rels/document.xml.rels") {
      // The control character in the link target is gone from the written part, and the rest of
      // the address is unchanged.
      EXPECT_NE(e.data.find("Target=\"https://example.com/x\" TargetMode=\"External\""),
                std::string::npos);
    }
  }
  // And an office-suite file after a round trip through our reader and writer.
  auto reopened = Package::open(fixture("image.docx"));
  ASSERT_TRUE(reopened.has_value());
  auto rewritten = reopened->write();
  ASSERT_TRUE(rewritten.has_value());

  std::random_device rd;
  // The random suffix keeps runs at the same time from sharing a directory.
  fs::path dir = fs::temp_directory_path() / ("velkora-ooxml-" + std::to_string(rd()));
  fs::create_directories(dir / "out");
  struct Cleanup {
    fs::path dir;
    // Runs on every way out of the test, including the return that a failed ASSERT makes. The
    // overload with an error code keeps the destructor from throwing when the removal fails.
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  // The stream is closed when the lambda returns, so each file is complete on disk before the
  // converter starts.
  auto save = [&](const char* name, const Bytes& bytes) {
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  save("built.docx", *built);
  save("rewritten.docx", *rewritten);
  // The separate profile directory keeps the run apart from the user's own office profile, its
  // settings and its lock. It lies inside dir, so it is removed with the rest.
  std::string cmd = office + " -env:UserInstallation=file://" + (dir / "profile").string() +
                    " --headless --convert-to pdf --outdir " + (dir / "out").string() + " " +
                    (dir / "built.docx").string() + " " + (dir / "rewritten.docx").string() +
                    " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0);
  for (const char* pdf_name : {"built.pdf", "rewritten.pdf"}) {
    Bytes pdf = read_file(dir / "out" / pdf_name);
    // A missing output file reads as empty and stops here, before the next line would step past
    // the end of the buffer.
    ASSERT_GE(pdf.size(), 4u) << pdf_name;
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 4), "%PDF") << pdf_name;
  }
}

}  // namespace
}  // namespace fmt_ooxml
