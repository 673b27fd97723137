#pragma once
// Writes small OneNote files in either layout for the tests, the benchmarks
// and the fuzz seeds: object spaces of objects with property sets, and a
// section builder on top.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace onenote_fixture {

using Bytes = std::vector<std::uint8_t>;

// A reference to an object (by number) or an object space (by number).
// Number 0 is a nil reference, written as the CompactID 0: no object, and
// no entry of the packaged layout's id lists.
struct ObjRef { std::uint32_t n; };
struct SpaceRef { std::uint32_t n; };
inline constexpr std::uint32_t kNilRef = 0;

class Props {
 public:
  struct Value {
    std::uint32_t id = 0;
    bool flag = false;
    Bytes data;
    std::vector<std::uint32_t> objects;
    std::vector<std::uint32_t> spaces;
    std::vector<std::uint32_t> contexts;  // spaces, named as contexts
    std::vector<Props> sets;
    bool counted = false;  // an array: its count is written
  };

  Props& flag(std::uint32_t id, bool v = true);
  Props& uint(std::uint32_t id, std::uint64_t v);  // width from the id's type
  Props& f32(std::uint32_t id, float v);
  Props& bytes(std::uint32_t id, Bytes v);
  Props& text(std::uint32_t id, const std::string& utf8);  // UTF-16LE with a NUL
  Props& utf16(std::uint32_t id, const std::u16string& units, bool nul = true);
  Props& ref(std::uint32_t id, ObjRef r);
  Props& refs(std::uint32_t id, std::vector<ObjRef> r);
  Props& space_refs(std::uint32_t id, std::vector<SpaceRef> r);
  // A context list (an ArrayOfContextIDs property): the contexts of spaces.
  Props& context_refs(std::uint32_t id, std::vector<SpaceRef> r);
  Props& sets(std::uint32_t id, std::vector<Props> s);
  Props& set(std::uint32_t id, Props s);

  std::vector<Value> values;
};

struct Object {
  std::uint32_t n = 0;
  std::uint32_t jcid = 0;
  Props props;
  std::optional<Bytes> file;  // file data objects: their bytes
  std::string extension;
};

struct Space {
  std::uint32_t n = 0;
  std::vector<Object> objects;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> roots;  // role, object
};

// Knobs for damaged files.
struct Damage {
  bool revision_cycle = false;     // a revision based on itself
  bool fragment_cycle = false;     // a file node list whose next fragment is itself
  bool encrypted = false;          // packaged: IsBinary classes; revision store: an encryption node
  std::uint32_t extra_object_ids = 0;  // id stream entries past the references
  bool missing_blobs = false;      // file data whose bytes are not in the file
  bool root_without_revision = false;  // revision store: the root space lists no revision
};

struct Fixture {
  bool toc = false;
  // Revision store: revisions as tables of contents write them (objects in
  // the revision itself, compact root ids, class indices only).
  bool toc_style_revisions = false;
  std::uint32_t root_space = 1;
  std::vector<Space> spaces;
  Damage damage;
};

Bytes write_packaged(const Fixture& f);
Bytes write_revision_store(const Fixture& f);

// Pages of one section, built object by object.
struct Run {
  std::u16string text;
  Props style;  // a paragraph-style object's properties
};

class PageBuilder {
 public:
  std::uint32_t add(std::uint32_t jcid, Props props);
  std::uint32_t file_data(std::uint32_t jcid, Bytes bytes, std::string extension);
  // A rich-text object from runs (their ends become the run index).
  std::uint32_t paragraph(const std::vector<Run>& runs, Props paragraph_style = {}, Props extra = {});
  std::uint32_t text(const std::string& utf8);
  std::uint32_t element(std::vector<std::uint32_t> contents, std::vector<std::uint32_t> children = {},
                        std::optional<std::uint32_t> list = std::nullopt);
  std::uint32_t outline(std::vector<std::uint32_t> items, Props layout = {});
  std::uint32_t table(const std::vector<std::vector<std::vector<std::uint32_t>>>& rows, Props extra = {});
  std::uint32_t picture(Bytes bytes, std::string extension, Props extra = {});
  std::uint32_t attachment(const std::string& name, Bytes bytes, Props extra = {});
  // One stroke per list of HIMETRIC points.
  std::uint32_t ink(const std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>>& strokes,
                    Props extra = {});
  std::uint32_t tag_definition(const std::string& label, std::uint16_t shape);
  static Props tag_state(std::uint32_t definition, std::uint16_t status);
  // Places an object on the page.
  void place(std::uint32_t id) { placed_.push_back(id); }

  std::string title;
  std::uint32_t level = 1;
  std::optional<std::uint64_t> created_filetime;
  std::optional<std::uint32_t> modified_time32;

 private:
  friend class SectionBuilder;
  std::uint32_t next_ = 1;
  std::vector<Object> objects_;
  std::vector<std::uint32_t> placed_;
};

class SectionBuilder {
 public:
  PageBuilder& page(const std::string& title);
  std::optional<std::uint32_t> color;
  // Nil references first in the section's series list and each series'
  // page list, and a context list of a nil and a page on the section node,
  // as current OneNote writes such lists.
  bool nil_references = false;
  Fixture fixture() const;

 private:
  std::deque<PageBuilder> pages_;
};

// A table of contents listing the file and folder names in order.
// Entry i gets the colour `entry_colors[i]` when there is one.
Fixture toc_fixture(const std::vector<std::string>& names, std::optional<std::uint32_t> color = std::nullopt,
                    const std::vector<std::uint32_t>& entry_colors = {});

// HIMETRIC points as an ink path.
Bytes ink_path(const std::vector<std::pair<std::int32_t, std::int32_t>>& points);

}  // namespace onenote_fixture
