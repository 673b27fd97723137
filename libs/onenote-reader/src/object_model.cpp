/*
 * Walks the object spaces of a store and copies what they hold into plain sections, pages and
 * tables of contents. For a section, the root space gives the page series, each series names page
 * spaces, and each page is read downward through outlines, elements, tables, pictures, files and
 * ink, with elements and their child items calling each other recursively. The helpers share the
 * current space, the set of objects already placed and the report list, so a page's state must be
 * reset before its content is read. A broken root fails the whole read, while smaller losses
 * become reports. Copied data is charged to a budget, and running out ends in a too-large error.
 */
#include "object_model.h"

#include <algorithm>
#include <cmath>

#include "onenote_reader/one_ids.h"
#include "unicode/unicode.h"

namespace onenote_reader::detail {

namespace {

// Seconds from the FILETIME start in 1601 to the Unix epoch, to be subtracted. The constant below
// runs the other way, from the Unix epoch to the start of 1980, and is added.
constexpr std::int64_t kFiletimeToUnix = 11644473600LL;
constexpr std::int64_t k1980ToUnix = 315532800LL;

// Joins little-endian byte pairs and strips a single closing NUL unit, so 41 00 00 00 gives just
// "A". An odd last byte is left out by the halved size.
std::u16string utf16_units(std::span<const std::uint8_t> b) {
  if (b.size() >= 2 && b[b.size() - 1] == 0 && b[b.size() - 2] == 0) b = b.first(b.size() - 2);
  std::u16string out(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return out;
}

Layout layout_of(const PropertySet& p) {
  return Layout{p.f32(prop::kOffsetHoriz), p.f32(prop::kOffsetVert), p.f32(prop::kLayoutMaxWidth),
                p.f32(prop::kLayoutMaxHeight)};
}

// The low 24 bits are the colour value and the flag tells whether the top byte is 0xFF: 0xFF000000
// gives 0 with true, 0x00336699 gives 0x336699 with false. An absent property stays nullopt rather
// than turning into black.
std::optional<Colour> colour(const PropertySet& p, std::uint32_t id) {
  auto v = p.uint(id);
  if (!v) return std::nullopt;
  auto c = static_cast<std::uint32_t>(*v);
  return Colour{c & 0x00FFFFFF, (c >> 24) == 0xFF};
}

// Multi-byte integers, 7 bits a byte, least significant first; the sign in bit 0.
bool ink_value(Cursor& c, std::int64_t& out) {
  // Bytes 0x85 0x01 give 5 + (1 << 7) = 133; bit 0 is set and 133 >> 1 is 66, so the result is
  // -66. The shift leaves at most 63 bits of magnitude, so the negation cannot overflow. Input
  // that ends early, or a tenth byte that still asks for more, returns false.
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    std::uint8_t b = c.u8();
    if (!c.ok()) return false;
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) {
      auto mag = static_cast<std::int64_t>(v >> 1);
      out = (v & 1) ? -mag : mag;
      return true;
    }
  }
  return false;
}

// Serves one section read: the budget flag and the set of pages read are not reset, so a second
// read needs a new instance. It keeps references to the store, the budget and the report list,
// which must outlive it.
class SectionReader {
 public:
  SectionReader(Store& store, Budget& budget, std::vector<Report>& reports)
      : store_(store), budget_(budget), reports_(reports) {}

  base::Result<Section, Error> read(std::string name) {
    Section out;
    out.name = std::move(name);
    BASE_TRY(root, store_.space(store_.root_cell()));
    if (!root) return base::Err(Error::malformed("no root object space"));
    // Root 1 leads to the content and root 2 to the metadata. Only the first is required; without
    // the second the section just has no colour.
    const Object* node = root->root(1);
    if (!node || node->jcid != jcid::kSectionNode) return base::Err(Error::malformed("no section node"));
    if (const Object* meta = root->root(2)) {
      auto c = meta->props.uint(prop::kNotebookColor);
      // All bits set stands for no colour chosen, so the field is left unset.
      if (c && *c != 0xFFFFFFFFu) out.color = static_cast<std::uint32_t>(*c);
    }
    for (const auto& sid : node->props.objects(prop::kElementChildNodes)) {
      if (sid.is_nil()) continue;  // a nil reference: no series
      const Object* series = root->object(sid);
      if (!series || series->jcid != jcid::kPageSeriesNode) {
        section_report(series ? "an unknown object in the section was dropped" : "a missing page series was dropped");
        continue;
      }
      PageSeries ps;
      for (const auto& cell : series->props.spaces(prop::kChildGraphSpaceElementNodes)) {
        if (cell.context.is_nil() && cell.space.is_nil()) continue;  // a nil reference: no page
        // This set spans all series of the section, so a page listed in two of them stays with the
        // first. The cell is entered before it is looked up, which means a missing page listed
        // twice is noted as missing and then as repeated.
        if (!pages_read_.insert(cell).second) {
          section_report("a page listed more than once was read once");
          continue;
        }
        // An error from the store ends the whole section, while a null space costs only this page.
        BASE_TRY(space, store_.space(cell));
        if (!space) {
          section_report("a page missing from the file was dropped");
          continue;
        }
        BASE_TRY(page, read_page(*space));
        // Helpers such as text_of and content signal an exhausted budget by returning nothing and
        // setting the flag. This check turns that into an error; without it a page with silently
        // absent parts would be returned as complete.
        if (over_) return base::Err(Error::too_large());
        if (page) ps.pages.push_back(std::move(*page));
      }
      out.series.push_back(std::move(ps));
    }
    return out;
  }

 private:
  // One report per message and page: a file that repeats a fault many times
  // must not multiply the page title with it.
  void report(std::string message) {
    if (!reported_.insert(message).second) return;
    reports_.push_back(Report{std::move(message), page_title_});
  }

  // Kept apart from the page reports because those are forgotten at each new page, while these
  // messages must stay unique for the whole section. They carry no page title.
  void section_report(std::string message) {
    if (!section_reported_.insert(message).second) return;
    reports_.push_back(Report{std::move(message), std::nullopt});
  }

  // Copies out of the file count against the read's budget; past it the read
  // stops with `over_` set and fails as too large.
  bool charge(std::uint64_t n) {
    // Once the flag is set it stays set and the budget is not asked again, so a small later
    // request cannot succeed after a large one was refused.
    if (!over_ && !budget_.take_bytes(n)) over_ = true;
    return !over_;
  }
  // Returns nullopt both for an absent property and for an exhausted budget; only the flag tells
  // them apart. The size of the string object is added so that even a great number of empty texts
  // uses up budget.
  std::optional<std::string> text_of(const PropertySet& p, std::uint32_t id) {
    auto t = p.text(id);
    if (t && !charge(t->size() + sizeof(std::string))) return std::nullopt;
    return t;
  }

  base::Result<bool, Error> copy_text(const std::string& s) {
    if (!budget_.take_bytes(s.size())) return base::Err(Error::too_large());
    return true;
  }

  // A null object or one without file data gives a default stream, not an error, so callers may
  // pass a failed lookup straight in. The bytes are charged before they are copied, so an
  // oversized stream is refused before memory is taken for it.
  base::Result<DataStream, Error> stream_of(const Object* file) {
    DataStream d;
    if (!file || !file->is_file_data()) return d;
    if (file->file.state == DataState::Present) {
      if (!budget_.take_bytes(file->file.bytes.size())) return base::Err(Error::too_large());
      d.state = StreamState::Present;
      d.bytes.assign(file->file.bytes.begin(), file->file.bytes.end());
    } else {
      d.state = file->file.state == DataState::Missing ? StreamState::Missing : StreamState::Unreadable;
    }
    return d;
  }

  // A content object of the page, placed once.
  const Object* content(const ExGuid& id) {
    if (id.is_nil()) return nullptr;  // a nil reference: nothing there, nothing lost
    const Object* o = space_->object(id);
    if (!o) {
      report("a reference to a missing object was dropped");
      return nullptr;
    }
    // Besides removing repeats, this ends reference cycles: an element that names one of its own
    // ancestors finds it already placed and is not descended into again. The lookup comes first,
    // so a missing object is not entered.
    if (!placed_.insert(id).second) {
      report("an object referenced more than once was kept once");
      return nullptr;
    }
    // No report is made here, because the flag set by the charge makes the whole read fail once
    // the page returns.
    if (!charge(sizeof(Content))) return nullptr;
    return o;
  }

  // Returns true when the caller must stop descending. A depth equal to the limit is still read;
  // the check bounds the recursion of items, element, table and ink on deeply nested input.
  bool deeper(std::size_t depth) {
    if (depth <= kMaxObjectDepth) return false;
    report("content nested deeper than 256 levels was dropped");
    return true;
  }

  // Points the helpers at this space and clears the previous page's state before anything is read;
  // placed object ids and the title would otherwise leak from page to page. An empty optional
  // means the page was dropped with a report, which is not a failure.
  base::Result<std::optional<Page>, Error> read_page(const ObjectSpace& space) {
    space_ = &space;
    placed_.clear();
    reported_.clear();
    page_title_.reset();
    const Object* node = space.root(1);
    // Root 1 may be a manifest instead of the page itself; then its first content child is taken
    // as the page node.
    if (node && node->jcid == jcid::kPageManifestNode) {
      auto kids = node->props.objects(prop::kContentChildNodes);
      node = kids.empty() ? nullptr : space.object(kids[0]);
    }
    if (!node || node->jcid != jcid::kPageNode) {
      report("a page without content was dropped");
      return std::optional<Page>();
    }
    Page page;
    const Object* meta = space.root(2);
    // The title written on the page wins, and the cached one in the metadata is used only when no
    // title text node was found. It is stored before the contents are read so that reports about
    // them can name the page.
    BASE_TRY(title, title_of(*node));
    if (!title && meta) title = text_of(meta->props, prop::kCachedTitleString);
    page.title = title;
    page_title_ = title;
    if (meta) {
      // The stamp counts units of 100 nanoseconds, so the division gives seconds since 1601:
      // 116444736000000000 becomes 11644473600 and, after the subtraction, 0 in Unix time.
      if (auto ft = meta->props.uint(prop::kTopologyCreationTimeStamp))
        page.created = static_cast<std::int64_t>(*ft / 10'000'000) - kFiletimeToUnix;
      if (auto level = meta->props.uint(prop::kPageLevel)) page.level = static_cast<std::uint32_t>(*level);
    }
    // This stamp is already in seconds, counted from 1980, so a stored 0 becomes 315532800.
    if (auto t = node->props.uint(prop::kLastModifiedTime)) page.modified = static_cast<std::int64_t>(*t) + k1980ToUnix;
    // The first listed root counts as placed from the start, so a child that refers back to it is
    // reported as a repeat instead of being read inside itself.
    placed_.insert(space.roots.empty() ? ExGuid{} : space.roots[0].second);
    for (const auto& id : node->props.objects(prop::kElementChildNodes)) {
      const Object* o = content(id);
      if (!o) continue;
      PageContent pc;
      pc.jcid = o->jcid;
      switch (o->jcid) {
        case jcid::kOutlineNode: {
          pc.kind = PageContent::Kind::Outline;
          pc.outline.layout = layout_of(o->props);
          BASE_TRY_VOID(items(*o, 1, pc.outline.items));
          break;
        }
        case jcid::kImageNode: {
          pc.kind = PageContent::Kind::Picture;
          BASE_TRY(p, picture(*o));
          pc.picture = std::move(p);
          break;
        }
        case jcid::kEmbeddedFileNode: {
          pc.kind = PageContent::Kind::File;
          BASE_TRY(f, file(*o));
          pc.file = std::move(f);
          break;
        }
        case jcid::kInkContainer: {
          pc.kind = PageContent::Kind::Ink;
          BASE_TRY_VOID(ink(*o, 1, pc.ink));
          break;
        }
        // An object of unknown kind is not lost: an entry with its jcid is still added to the
        // page.
        default:
          break;
      }
      page.contents.push_back(std::move(pc));
    }
    return std::optional<Page>(std::move(page));
  }

  // The title node also holds the page's date and time stamp in outlines of
  // their own; only the title text counts.
  static bool date_or_time(const Object& o) {
    return o.props.is_set(prop::kIsTitleDate) || o.props.is_set(prop::kIsTitleTime);
  }

  // The text of the title's outlines, paragraphs joined by spaces.
  base::Result<std::optional<std::string>, Error> title_of(const Object& page) {
    // Objects are looked up directly, not through content(), so reading the title neither marks
    // anything as placed nor raises reports. The result stays nullopt when no title text node
    // exists, while an empty text node gives an empty title.
    std::optional<std::string> out;
    for (const auto& tid : page.props.objects(prop::kStructureElementChildNodes)) {
      const Object* title = space_->object(tid);
      if (!title || title->jcid != jcid::kTitleNode) continue;
      for (const auto& oid : title->props.objects(prop::kElementChildNodes)) {
        const Object* outline = space_->object(oid);
        if (!outline || date_or_time(*outline)) continue;
        for (const auto& eid : outline->props.objects(prop::kElementChildNodes)) {
          const Object* el = space_->object(eid);
          if (!el || date_or_time(*el)) continue;
          for (const auto& cid : el->props.objects(prop::kContentChildNodes)) {
            const Object* rt = space_->object(cid);
            if (!rt || rt->jcid != jcid::kRichTextNode || date_or_time(*rt)) continue;
            std::string text = unicode::utf16_to_utf8(text_units(*rt));
            // The extra byte pays for the joining space.
            if (!charge(text.size() + 1)) return base::Err(Error::too_large());
            if (!out) out = text;
            else if (!text.empty()) *out += " " + text;
          }
        }
      }
    }
    return out;
  }

  // The UTF-16 property wins. Otherwise each byte of the other one becomes a unit of the same
  // value, so 0xE9 becomes U+00E9. The text is handed on as UTF-16 because run boundaries are
  // applied to these units, not to UTF-8 bytes.
  std::u16string text_units(const Object& rt) {
    if (auto u = rt.props.bytes(prop::kRichEditTextUnicode)) return utf16_units(*u);
    std::u16string out;
    if (auto a = rt.props.bytes(prop::kTextExtendedAscii)) {
      auto b = *a;
      if (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
      out.reserve(b.size());
      for (auto ch : b) out.push_back(static_cast<char16_t>(ch));
    }
    return out;
  }

  base::Result<bool, Error> items(const Object& parent, std::size_t depth, std::vector<OutlineItem>& out) {
    auto kids = parent.props.objects(prop::kElementChildNodes);
    // Checked before the depth, so an element without children at the limit does not raise a
    // report about dropped content.
    if (kids.empty()) return true;
    if (deeper(depth)) return true;
    for (const auto& id : kids) {
      const Object* o = content(id);
      if (!o) continue;
      OutlineItem item;
      if (o->jcid == jcid::kOutlineGroup) {
        item.group = true;
        // A group takes a level of its own, while an element stays at the current depth and passes
        // depth + 1 to its children. Groups nested in groups therefore also reach the limit.
        BASE_TRY_VOID(items(*o, depth + 1, item.items));
      } else if (o->jcid == jcid::kOutlineElementNode) {
        BASE_TRY_VOID(element(*o, depth, item.element));
      } else {
        report("an unknown object in a text box was dropped");
        continue;
      }
      out.push_back(std::move(item));
    }
    return true;
  }

  base::Result<bool, Error> element(const Object& el, std::size_t depth, OutlineElement& out) {
    // List nodes are looked up directly, so several elements may share one without it being
    // dropped as a repeat.
    for (const auto& lid : el.props.objects(prop::kListNodes)) {
      const Object* list = space_->object(lid);
      if (!list || list->jcid != jcid::kNumberListNode) continue;
      ListEntry entry;
      if (!charge(sizeof(ListEntry))) return base::Err(Error::too_large());
      if (auto f = list->props.bytes(prop::kNumberListFormat)) {
        if (!charge(f->size() * 2)) return base::Err(Error::too_large());
        // Stored units 3, a, b, c have a first unit equal to 4 - 1, so it is removed and "abc"
        // remains. When the first unit does not match the length, it is kept as part of the
        // format.
        std::u16string units = utf16_units(*f);
        // OneNote writes the count of the characters that follow first.
        if (!units.empty() && units[0] == units.size() - 1) units.erase(0, 1);
        std::string utf8 = unicode::utf16_to_utf8(units);
        entry.format = unicode::decode_utf8(utf8);
      }
      // The value is narrowed to 32 bits first and then read as signed, so 0xFFFFFFFF becomes -1.
      if (auto r = list->props.uint(prop::kListRestart))
        entry.restart = static_cast<std::int32_t>(static_cast<std::uint32_t>(*r));
      out.lists.push_back(std::move(entry));
    }
    for (const auto& cid : el.props.objects(prop::kContentChildNodes)) {
      const Object* o = content(cid);
      if (!o) continue;
      Content c;
      c.jcid = o->jcid;
      switch (o->jcid) {
        case jcid::kRichTextNode: {
          c.kind = Content::Kind::RichText;
          BASE_TRY(t, rich_text(*o, depth));
          c.text = std::move(t);
          break;
        }
        case jcid::kTableNode: {
          c.kind = Content::Kind::Table;
          // This continue belongs to the loop over the children, so a table past the limit is left
          // out entirely, whereas the breaks lead to the push below.
          if (deeper(depth + 1)) continue;
          BASE_TRY_VOID(table(*o, depth + 1, c.table));
          break;
        }
        case jcid::kImageNode: {
          c.kind = Content::Kind::Picture;
          BASE_TRY(p, picture(*o));
          c.picture = std::move(p);
          break;
        }
        case jcid::kEmbeddedFileNode: {
          c.kind = Content::Kind::File;
          BASE_TRY(f, file(*o));
          c.file = std::move(f);
          break;
        }
        case jcid::kInkContainer: {
          c.kind = Content::Kind::Ink;
          BASE_TRY_VOID(ink(*o, depth + 1, c.ink));
          break;
        }
        default:
          break;
      }
      out.contents.push_back(std::move(c));
    }
    // Runs after the contents, so an object named both as content and as child is placed as
    // content.
    return items(el, depth + 1, out.children);
  }

  // Rows, cells and elements each pass through content() and are skipped if they are of another
  // type. Every table adds two levels: an element at depth 1 holds a table at 2, whose cell
  // elements are at 3, so tables within tables also meet the limit.
  base::Result<bool, Error> table(const Object& t, std::size_t depth, Table& out) {
    out.tags = tags(t.props);
    for (const auto& rid : t.props.objects(prop::kElementChildNodes)) {
      const Object* row = content(rid);
      if (!row || row->jcid != jcid::kTableRowNode) continue;
      std::vector<std::vector<OutlineElement>> cells;
      for (const auto& cid : row->props.objects(prop::kElementChildNodes)) {
        const Object* cell = content(cid);
        if (!cell || cell->jcid != jcid::kTableCellNode) continue;
        std::vector<OutlineElement> elements;
        for (const auto& eid : cell->props.objects(prop::kElementChildNodes)) {
          const Object* el = content(eid);
          if (!el || el->jcid != jcid::kOutlineElementNode) continue;
          OutlineElement e;
          BASE_TRY_VOID(element(*el, depth + 1, e));
          elements.push_back(std::move(e));
        }
        cells.push_back(std::move(elements));
      }
      out.rows.push_back(std::move(cells));
    }
    return true;
  }

  Styling styling(const Object* s) {
    Styling out;
    // The result of the charge is not needed because the flag is tested next. A null style still
    // costs budget and returns a default value, so the caller gets one entry for every run.
    charge(sizeof(Styling));
    if (!s || over_) return out;
    const auto& p = s->props;
    out.font = text_of(p, prop::kFont);
    if (auto v = p.uint(prop::kFontSize)) out.font_size = static_cast<std::uint16_t>(*v);
    out.font_color = colour(p, prop::kFontColor);
    out.highlight = colour(p, prop::kHighlight);
    out.bold = p.is_set(prop::kBold);
    out.italic = p.is_set(prop::kItalic);
    out.underline = p.is_set(prop::kUnderline);
    out.strikethrough = p.is_set(prop::kStrikethrough);
    out.superscript = p.is_set(prop::kSuperscript);
    out.subscript = p.is_set(prop::kSubscript);
    out.hidden = p.is_set(prop::kHidden);
    out.style_id = text_of(p, prop::kParagraphStyleId);
    return out;
  }

  // A tag whose definition is absent is kept with its status alone. An exhausted budget ends the
  // loop early, and the flag makes the read fail later.
  std::vector<NoteTag> tags(const PropertySet& p) {
    std::vector<NoteTag> out;
    for (const auto& state : p.sets(prop::kNoteTagStates)) {
      if (!charge(sizeof(NoteTag))) break;
      NoteTag tag;
      if (auto s = state.uint(prop::kActionItemStatus)) tag.status = static_cast<std::uint16_t>(*s);
      if (auto d = state.object(prop::kNoteTagDefinitionOid)) {
        if (const Object* def = space_->object(*d)) {
          tag.definition = NoteTagDefinition{text_of(def->props, prop::kNoteTagLabel).value_or(""),
                                             static_cast<std::uint16_t>(def->props.uint(prop::kNoteTagShape).value_or(0))};
        }
      }
      out.push_back(std::move(tag));
    }
    return out;
  }

  base::Result<RichText, Error> rich_text(const Object& rt, std::size_t depth) {
    RichText out;
    std::u16string units = text_units(rt);
    out.text = unicode::utf16_to_utf8(units);
    BASE_TRY_VOID(copy_text(out.text));
    if (auto idx = rt.props.bytes(prop::kTextRunIndex)) {
      // Reads whole 32-bit boundaries; one to three bytes left at the end are ignored.
      Cursor c(*idx);
      while (c.remaining() >= 4) out.run_index.push_back(c.u32());
    }
    std::vector<bool> link_runs;
    // Styles and link flags are pushed together, even for a missing style object, so index i means
    // the same run in both. links() relies on the two having equal length.
    for (const auto& sid : rt.props.objects(prop::kTextRunFormatting)) {
      if (over_) return base::Err(Error::too_large());
      const Object* s = space_->object(sid);
      out.run_styles.push_back(styling(s));
      link_runs.push_back(s && s->props.is_set(prop::kHyperlink));
      if (s && s->props.is_set(prop::kMathFormatting)) out.math = true;
    }
    if (auto ps = rt.props.object(prop::kParagraphStyle)) out.paragraph = styling(space_->object(*ps));
    out.tags = tags(rt.props);
    links(units, out, link_runs);
    for (const auto& eid : rt.props.objects(prop::kTextRunDataObject)) {
      const Object* o = space_->object(eid);
      if (!o || o->jcid != jcid::kInkContainer) continue;
      // Ink inside text shares the set of placed objects with the rest of the page, but a repeat
      // is passed over without a report.
      if (!placed_.insert(eid).second) continue;
      Ink ink_obj;
      BASE_TRY_VOID(ink(*o, depth + 1, ink_obj));
      out.embedded_ink.push_back(std::move(ink_obj));
    }
    return out;
  }

  // A hidden field run "\uFDDFHYPERLINK \"target\"" gives the link of the
  // Hyperlink runs that follow it. Hyperlink runs without a field are
  // addresses OneNote recognised as typed: their text is the target.
  void links(const std::u16string& units, RichText& out, const std::vector<bool>& link_runs) {
    const std::size_t n = out.run_styles.size();
    // Run i ends at boundary i, and the last run ends with the text: 10 units with the single
    // boundary 4 and two styles give runs 0 to 4 and 4 to 10. A boundary past the text is cut to
    // its length, so substr stays in range.
    auto run_end = [&](std::size_t i) -> std::size_t {
      if (i + 1 >= n) return units.size();
      std::size_t e = i < out.run_index.size() ? out.run_index[i] : units.size();
      return std::min(e, units.size());
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // A boundary lower than the current start gives an empty run instead of a negative length.
      std::size_t end = std::max(start, run_end(i));
      if (link_runs[i] && out.run_styles[i].hidden && end > start && units[start] == 0xFDDF) {
        // The marker unit is skipped and the target is what stands between the first two quotes.
        // With a field run covering 0 to 14 and a visible link run from 14 to 16, the link gets
        // that target and the range 14 to 16. A hidden run that does not fit the pattern is
        // stepped over.
        std::string field = unicode::utf16_to_utf8(units.substr(start + 1, end - start - 1));
        auto q1 = field.find('"');
        auto q2 = q1 == std::string::npos ? q1 : field.find('"', q1 + 1);
        if (field.rfind("HYPERLINK", 0) == 0 && q2 != std::string::npos) {
          std::size_t link_end = end, j = i + 1, s = end;
          while (j < n && link_runs[j] && !out.run_styles[j].hidden) {
            link_end = std::max(s, run_end(j));
            s = link_end;
            ++j;
          }
          if (link_end > end)
            out.links.push_back(Hyperlink{field.substr(q1 + 1, q2 - q1 - 1), static_cast<std::uint32_t>(end),
                                          static_cast<std::uint32_t>(link_end)});
          // The loop's own increment then lands on run j. The visible runs must be consumed here,
          // or they would be taken again as typed addresses.
          i = j - 1;
          start = link_end;
          continue;
        }
      } else if (link_runs[i] && !out.run_styles[i].hidden && end > start) {
        // Neighbouring visible link runs are merged, since an address may be split where its
        // styling changes. Only the target is trimmed: " abc " at 5 to 10 gives "abc" with the
        // range 5 to 10, counted in UTF-16 units.
        std::size_t link_end = end, j = i + 1;
        while (j < n && link_runs[j] && !out.run_styles[j].hidden) {
          link_end = std::max(link_end, run_end(j));
          ++j;
        }
        std::string target = unicode::utf16_to_utf8(units.substr(start, link_end - start));
        auto first = target.find_first_not_of(" \t");
        auto last = target.find_last_not_of(" \t");
        if (first != std::string::npos)
          out.links.push_back(Hyperlink{target.substr(first, last - first + 1), static_cast<std::uint32_t>(start),
                                        static_cast<std::uint32_t>(link_end)});
        i = j - 1;
        start = link_end;
        continue;
      }
      start = end;
    }
  }

  base::Result<Picture, Error> picture(const Object& o) {
    Picture p;
    // The container is looked up directly, so pictures can share one. Each of them still gets its
    // own copy of the bytes, charged separately. A missing container leaves a default stream, and
    // the picture keeps its text, link and sizes.
    const Object* container = nullptr;
    if (auto id = o.props.object(prop::kPictureContainer)) container = space_->object(*id);
    BASE_TRY(data, stream_of(container));
    p.data = std::move(data);
    if (container && container->is_file_data() && !container->file.extension.empty())
      p.extension = container->file.extension;
    p.alt = text_of(o.props, prop::kImageAltText);
    p.link = text_of(o.props, prop::kWzHyperlinkUrl);
    p.tags = tags(o.props);
    p.picture_width = o.props.f32(prop::kPictureWidth);
    p.picture_height = o.props.f32(prop::kPictureHeight);
    p.layout = layout_of(o.props);
    return p;
  }

  base::Result<AttachedFile, Error> file(const Object& o) {
    AttachedFile f;
    const Object* container = nullptr;
    if (auto id = o.props.object(prop::kEmbeddedFileContainer)) container = space_->object(*id);
    BASE_TRY(data, stream_of(container));
    f.data = std::move(data);
    f.name = text_of(o.props, prop::kEmbeddedFileName).value_or("");
    f.tags = tags(o.props);
    f.layout = layout_of(o.props);
    return f;
  }

  base::Result<bool, Error> ink(const Object& o, std::size_t depth, Ink& out) {
    out.offset_x = o.props.f32(prop::kOffsetHoriz);
    out.offset_y = o.props.f32(prop::kOffsetVert);
    auto kids = o.props.objects(prop::kElementChildNodes);
    // An ink object with children is a group and its own stroke data is not read. Past the depth
    // limit the group remains, but without children.
    if (!kids.empty()) {
      out.group = true;
      if (deeper(depth + 1)) return true;
      for (const auto& id : kids) {
        const Object* child = content(id);
        if (!child || child->jcid != jcid::kInkContainer) continue;
        Ink c;
        BASE_TRY_VOID(ink(*child, depth + 1, c));
        out.children.push_back(std::move(c));
      }
      return true;
    }
    auto data_id = o.props.object(prop::kInkData);
    const Object* data = data_id ? space_->object(*data_id) : nullptr;
    if (!data) return true;
    for (const auto& sid : data->props.objects(prop::kInkStrokes)) {
      if (!charge(sizeof(InkStroke))) return base::Err(Error::too_large());
      const Object* s = space_->object(sid);
      if (!s) continue;
      InkStroke stroke;
      // Each dimension is described by 32 bytes, so 96 bytes mean three values per point. With
      // fewer than 64 bytes the two needed for x and y are assumed, which also keeps the divisor
      // below from being zero.
      std::size_t dims = 2;
      if (auto pid = s->props.object(prop::kInkStrokeProperties)) {
        if (const Object* sp = space_->object(*pid)) {
          stroke.height = sp->props.f32(prop::kInkPenHeight).value_or(sp->props.f32(prop::kInkPenWidth).value_or(0));
          if (auto d = sp->props.bytes(prop::kInkDimensions); d && d->size() >= 64) dims = d->size() / 32;
        }
      }
      if (auto path = s->props.bytes(prop::kInkPath)) {
        Cursor c(*path);
        std::int64_t count = 0;
        // Each value takes at least one byte, so a count larger than the bytes left is rejected
        // before it can size the reserve.
        if (ink_value(c, count) && count > 0 && c.fits(static_cast<std::uint64_t>(count), 1)) {
          // Values are stored dimension by dimension: a count of 6 with 3 dimensions gives 2
          // points, laid out as x, x, y, y and two more. Only the first per * 2 are decoded, and
          // the other dimensions are left unread.
          std::size_t per = static_cast<std::size_t>(count) / dims;
          std::vector<std::int64_t> values;
          values.reserve(per * 2);
          bool ok = true;
          for (std::size_t i = 0; i < per * 2 && ok; ++i) {
            std::int64_t v = 0;
            ok = ink_value(c, v);
            values.push_back(v);
          }
          if (ok) {
            if (!budget_.take_bytes(per * 8)) return base::Err(Error::too_large());
            std::int64_t x = 0, y = 0;
            stroke.points.reserve(per);
            for (std::size_t i = 0; i < per; ++i) {
              // The values are differences from the point before, so x values 10, 2, -1 become 10,
              // 12, 11. Summing in 64-bit integers keeps rounding out of the running position.
              x += values[i];
              y += values[per + i];
              stroke.points.push_back({static_cast<float>(x), static_cast<float>(y)});
            }
          } else {
            report("an ink stroke that could not be read was dropped");
          }
        }
      }
      out.strokes.push_back(std::move(stroke));
    }
    return true;
  }

  Store& store_;
  Budget& budget_;
  std::vector<Report>& reports_;
  // The page space being read. It is borrowed and null until read_page sets it, so the content
  // helpers must not run earlier.
  const ObjectSpace* space_ = nullptr;
  base::HashSet<ExGuid> placed_;
  base::HashSet<std::string> reported_;
  base::HashSet<CellId> pages_read_;
  base::HashSet<std::string> section_reported_;
  std::optional<std::string> page_title_;
  bool over_ = false;

 public:
  bool over() const { return over_; }
};

}  // namespace

// The report list lives here, outside the reader, and is moved into the section only after the
// read succeeds; a failed read returns just its error.
base::Result<Section, Error> read_section_store(Store& store, std::string name, Budget& budget) {
  if (store.kind() != FileKind::Section) return base::Err(Error::not_a_section());
  std::vector<Report> reports;
  SectionReader reader(store, budget, reports);
  BASE_TRY(section, reader.read(std::move(name)));
  section.reports = std::move(reports);
  return section;
}

base::Result<Toc, Error> read_toc_store(Store& store) {
  if (store.kind() != FileKind::TableOfContents) return base::Err(Error::not_a_toc());
  Toc toc;
  BASE_TRY(root, store.space(store.root_cell()));
  if (!root) return base::Err(Error::malformed("no root object space"));
  const Object* node = root->root(1);
  if (!node || node->jcid != jcid::kToc) return base::Err(Error::malformed("no table of contents node"));
  if (auto c = node->props.uint(prop::kNotebookColor); c && *c != 0xFFFFFFFFu)
    toc.color = static_cast<std::uint32_t>(*c);
  base::HashSet<ExGuid> seen;
  for (const auto& id : node->props.objects(prop::kTocChildren)) {
    const Object* e = root->object(id);
    // Missing and repeated entries are passed over without a report, as a table of contents has no
    // place for one. The first mention of an entry counts.
    if (!e || !seen.insert(id).second) continue;
    TocEntry entry;
    entry.file_name = e->props.text(prop::kFolderChildFilename).value_or("");
    // An entry without an order gets the largest value and sorts last: orders 2, none, 1 come out
    // as 1, 2, none. The stable sort keeps the stored sequence among equal orders.
    entry.order = static_cast<std::uint32_t>(e->props.uint(prop::kNotebookElementOrderingId).value_or(0xFFFFFFFFu));
    if (auto c = e->props.uint(prop::kNotebookColor); c && *c != 0xFFFFFFFFu) entry.color = static_cast<std::uint32_t>(*c);
    if (!entry.file_name.empty()) toc.entries.push_back(std::move(entry));
  }
  std::stable_sort(toc.entries.begin(), toc.entries.end(),
                   [](const TocEntry& a, const TocEntry& b) { return a.order < b.order; });
  return toc;
}

}  // namespace onenote_reader::detail
