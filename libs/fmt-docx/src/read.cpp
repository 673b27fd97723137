// The reader entry: the fixed steps from package bytes to the document.
#include "fmt_docx/read.h"

#include <algorithm>
#include <deque>
#include <set>
#include <string>

#include "body_reader.h"
#include "fmt_docx/sections.h"
#include "fmt_docx/styles.h"
#include "fmt_docx/xml.h"
#include "fmt_ooxml/theme.h"

namespace fmt_docx::read {

namespace mb = model_text::block;
namespace mi = model_text::inline_;
namespace ms = model_text::section;
using fmt_ooxml::Relationships;
using model_text::comment::Comment;
using model_text::comment::CommentId;
using model_text::comment::Person;

namespace {

// Keeps what follows the last slash, so types with different leading namespaces share one key:
// "a/b/styles" and "x/styles" both give "styles". The result points into the argument's text.
std::string_view type_key(std::string_view rel_type) {
  std::size_t slash = rel_type.rfind('/');
  return slash == std::string_view::npos ? rel_type : rel_type.substr(slash + 1);
}

std::string_view as_view(const std::vector<std::uint8_t>& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Holds the state of one read. run files the related parts by type, then reads settings, people,
// styles and numbering, because the document is created from the style sheet; body, sections,
// notes, comments and tables of contents then fill it in this order. Budget, warnings and consumed
// parts carry over from step to step, so an object serves for a single run.
class Reader {
 public:
  Reader(const Package& pkg, const ReadLimits& limits)
      : pkg_(pkg), limits_(limits), budget_{limits.max_items, 0} {}

  base::Result<ReadResult, Error> run(const PartName& main, const fmt_ooxml::Part& main_part);

 private:
  base::Result<El, Error> parse(const PartName& name, const fmt_ooxml::Part& part) {
    return xml::parse(as_view(part.data), name.as_str(), limits_.xml);
  }
  // The part of a relationship-type key, when the package holds it.
  std::optional<std::pair<PartName, const fmt_ooxml::Part*>> present(std::string_view key) const {
    // run fills by_type_, so before that step this finds nothing. A relationship whose target is
    // absent from the package gives the same empty result as no relationship.
    auto it = by_type_.find(std::string(key));
    if (it == by_type_.end()) return std::nullopt;
    const fmt_ooxml::Part* p = pkg_.part(it->second);
    if (!p) return std::nullopt;
    return std::make_pair(it->second, p);
  }
  // An empty list counts as none. It matters for settings and theme, whose raw bytes go into the
  // context: alone, they would hold relationship ids without targets.
  bool has_own_rels(const PartName& name) const {
    const Relationships* r = pkg_.relationships(name);
    return r && !r->empty();
  }

  void properties(model_text::document::Document& doc);
  base::Result<void, Error> settings(model_text::document::Document& doc, DocxContext& ctx);
  void people(model_text::document::Document& doc);
  base::Result<void, Error> sections(Shared& sh, BodyReader& body, const El& body_el,
                                     const PartName& main);
  base::Result<void, Error> notes(Shared& sh);
  base::Result<void, Error> comments(Shared& sh);
  base::Result<void, Error> toc_entries(Shared& sh, const BodyReader& body);

  const Package& pkg_;
  ReadLimits limits_;
  ItemBudget budget_;
  Warnings warnings_;
  // Parts some step has dealt with, including those passed over on purpose. What is missing here
  // at the end is reported as dropped, so a new step has to add its part.
  std::set<PartName> consumed_;
  base::HashMap<PartName, core_model::media::MediaId> media_cache_;
  base::HashMap<std::string, PartName> by_type_;
};

// Finds both parts by fixed names, not through relationships. A missing part or one that does not
// parse is skipped without a warning, and the read goes on.
void Reader::properties(model_text::document::Document& doc) {
  auto& cp = doc.properties;
  for (const char* n : {"/docProps/core.xml", "/docProps/app.xml"}) {
    auto name = PartName::new_(n);
    consumed_.insert(*name);
    const fmt_ooxml::Part* p = pkg_.part(*name);
    if (!p) continue;
    auto root = fmt_ooxml::xml::parse(as_view(p->data), name->as_str(), limits_.xml);
    if (!root) continue;
    for (const El& c : root->elements()) {
      std::string t = c.text();
      std::string_view v = xml::trim(t);
      // Blank text becomes no value rather than an empty string: " Plan " is stored as "Plan",
      // while a lone space clears the property.
      std::optional<std::string> s = v.empty() ? std::nullopt : std::optional<std::string>(std::string(v));
      const std::string& k = c.name;
      if (k == "title") cp.title = s;
      else if (k == "subject") cp.subject = s;
      else if (k == "creator") cp.creator = s;
      else if (k == "keywords") cp.keywords = s;
      else if (k == "description") cp.description = s;
      else if (k == "lastModifiedBy") cp.last_modified_by = s;
      else if (k == "created") cp.created = s;
      else if (k == "modified") cp.modified = s;
      else if (k == "category") cp.category = s;
      else if (k == "Company") cp.company = s;
      else if (k == "revision") cp.revision = xml::parse_u32_plain(v);
      else if (k == "Pages") cp.pages = xml::parse_u32_plain(v);
    }
  }
}

// Takes the first two readable ids of matching notes, in file order. They are signed because
// separators may use negative ids: "-1" and "0" give the pair (-1, 0). Fewer than two give no
// result.
std::optional<std::pair<std::int32_t, std::int32_t>> separator_ids(const El& root, std::string_view container,
                                                                   std::string_view note) {
  const El* c = root.child(container);
  if (!c) return std::nullopt;
  std::vector<std::int32_t> ids;
  for (const El& e : c->elements()) {
    if (e.name != note) continue;
    auto id = e.attr("id");
    if (!id) continue;
    if (auto v = xml::parse_i32_plain(*id)) ids.push_back(*v);
    if (ids.size() == 2) break;
  }
  if (ids.size() < 2) return std::nullopt;
  return std::make_pair(ids[0], ids[1]);
}

base::Result<void, Error> Reader::settings(model_text::document::Document& doc, DocxContext& ctx) {
  auto s = present("settings");
  if (!s) return {};
  consumed_.insert(s->first);
  if (has_own_rels(s->first)) {
    warnings_.warn("docx.package.settingsRelationships",
                   "{part}: settings have their own relationships; replaced by default settings",
                   {{"part", s->first.as_str()}});
    // Leaves before parsing, as a success: the default settings stay in force and settings_xml is
    // not set, which is what the warning tells.
    return {};
  }
  BASE_TRY(root, parse(s->first, *s->second));
  ctx.footnote_separators = separator_ids(root, "footnotePr", "footnote");
  ctx.endnote_separators = separator_ids(root, "endnotePr", "endnote");
  if (const El* ah = root.child("autoHyphenation")) doc.settings.auto_hyphenation = xml::toggle(*ah);
  // The sign is tested before the cast, because -20 would turn into 4294967276 as an unsigned
  // number. An unreadable value leaves the zone unchanged.
  if (const El* hz = root.child("hyphenationZone"))
    if (auto v = hz->val())
      if (auto t = xml::parse_twips(*v); t && *t >= 0) doc.settings.hyphenation_zone = static_cast<std::uint32_t>(*t);
  // Looks at the first child element alone, the place the schema gives to pos. The begin test
  // prevents a dereference when endnotePr is empty.
  if (const El* ep = root.child("endnotePr"))
    if (const El* pos = ep->elements().begin() != ep->elements().end() ? &*ep->elements().begin() : nullptr;
        pos && pos->name == "pos" && pos->val() == std::optional<std::string_view>("sectEnd"))
      doc.settings.endnotes_at_section_end = true;
  ctx.settings_xml = s->second->data;
  return {};
}

void Reader::people(model_text::document::Document& doc) {
  auto p = present("people");
  if (!p) return;
  consumed_.insert(p->first);
  auto root = parse(p->first, *p->second);
  // A damaged people part does not end the read, unlike damaged settings; the error is discarded
  // and the list stays empty.
  if (!root) return;
  std::vector<Person> out;
  for (const El& e : root->elements()) {
    if (e.name != "person") continue;
    auto author = e.attr("author");
    if (!author) continue;
    Person person;
    person.author = std::string(*author);
    if (const El* pi = e.child("presenceInfo")) {
      person.provider_id = std::string(pi->attr("providerId").value_or(""));
      person.user_id = std::string(pi->attr("userId").value_or(""));
    }
    out.push_back(std::move(person));
  }
  doc.people = std::move(out);
}

// Builds the sections in document order: one per break collected while the body was read, then the
// closing one from the body's own sectPr. Two breaks give sections 1 and 2, and the closing
// section is 3. Headers and footers follow in a second pass. Needs the finished doc.body, to mark
// the paragraphs that carry the breaks.
base::Result<void, Error> Reader::sections(Shared& sh, BodyReader& body, const El& body_el,
                                           const PartName& main) {
  auto& doc = sh.doc;
  std::vector<std::pair<ms::Section, std::vector<sections::HeaderReference>>> secs;
  std::uint32_t n = 0;
  base::HashMap<NodeId, std::size_t> para_at;  // top-level body paragraphs by id
  for (std::size_t i = 0; i < doc.body.size(); ++i) para_at.emplace(doc.body[i].id(), i);
  for (const auto& [id, el] : body.section_breaks) {
    ++n;
    secs.push_back(sections::read_sect_pr(el, n, warnings_));
    // A break whose paragraph is not at the top level still yields a section, but no paragraph is
    // marked with its number.
    if (auto it = para_at.find(id); it != para_at.end())
      if (auto* p = doc.body[it->second].paragraph()) p->properties.section = n;
  }
  if (const El* last = body_el.child("sectPr")) {
    secs.push_back(sections::read_sect_pr(*last, n + 1, warnings_));
  } else {
    // The closing section has to exist even without a sectPr; because it is added on both
    // branches, doc.sections.back() below finds an entry.
    secs.emplace_back(ms::Section::new_(n + 1, sections::default_page()), std::vector<sections::HeaderReference>{});
  }
  const Relationships* rels = pkg_.relationships(main);
  base::HashMap<PartName, El> parsed;  // a part named by several sections is parsed once
  for (auto& [sec, refs] : secs) {
    for (const auto& ref : refs) {
      const char* what = ref.footer ? "footer" : "header";
      const fmt_ooxml::Relationship* rel = rels ? rels->get(ref.id) : nullptr;
      std::optional<PartName> name;
      if (rel && !rel->external)
        if (auto r = main.resolve(rel->target)) name = std::move(*r);
      if (!name) {
        warnings_.warn(ref.footer ? "docx.footer.danglingRelationship" : "docx.header.danglingRelationship",
                       std::string(what) + " with dangling relationship {rid} dropped", {{"rid", ref.id}});
        continue;
      }
      const fmt_ooxml::Part* part = pkg_.part(*name);
      if (!part) {
        warnings_.warn(ref.footer ? "docx.footer.partMissing" : "docx.header.partMissing",
                       std::string(what) + " part {part} missing; dropped", {{"part", name->as_str()}});
        continue;
      }
      // The element tree is shared between references, but blocks are built anew for each, so
      // sections using the same header do not share blocks.
      auto it = parsed.find(*name);
      if (it == parsed.end()) {
        BASE_TRY(root, parse(*name, *part));
        it = parsed.emplace(*name, std::move(root)).first;
      }
      consumed_.insert(*name);
      BodyReader r(sh, *name);
      std::vector<Block> blocks;
      r.collect_blocks(it->second, blocks);
      // collect_blocks reports trouble through sh.failure and not through a return value, so the
      // test has to follow the call before the blocks are used.
      if (sh.failure) return base::Err(*sh.failure);
      (ref.footer ? sec.footers : sec.headers).slot(ref.slot) = std::move(blocks);
    }
  }
  doc.sections.clear();
  for (auto& s : secs) doc.sections.push_back(std::move(s.first));
  doc.page = doc.sections.back().page;
  return {};
}

// The kind fills the upper 32 bits and the id the lower, so footnote 2 and endnote 2 stay apart. A
// kind value of 1 with id 2 gives 4294967298.
std::uint64_t note_key(mi::NoteKind k, std::uint32_t id) {
  return (static_cast<std::uint64_t>(k) << 32) | id;
}

// Collects the notes of both parts, gives them ids unique across both kinds, then changes the
// references to match. Has to run after sections, because headers and footers hold references too,
// and once per document: a second pass would look up new ids as if they were old ones.
base::Result<void, Error> Reader::notes(Shared& sh) {
  auto& doc = sh.doc;
  struct Record {
    mi::NoteKind kind;
    std::int64_t id;
    std::vector<Block> blocks;
  };
  std::vector<Record> records;
  struct Sep {
    mi::NoteKind kind;
    bool continuation;
    std::string text;
  };
  std::vector<Sep> seps;
  for (auto [key, elname, kind] : {std::tuple{"footnotes", "footnote", mi::NoteKind::Footnote},
                                   std::tuple{"endnotes", "endnote", mi::NoteKind::Endnote}}) {
    auto p = present(key);
    if (!p) continue;
    BASE_TRY(root, parse(p->first, *p->second));
    consumed_.insert(p->first);
    BodyReader r(sh, p->first);
    for (const El& e : root.elements()) {
      if (e.name != elname) continue;
      // Three cases follow: separators give replacement text, an absent type or "normal" is a real
      // note, and other types fall through unread.
      auto type = e.attr("type");
      if (type == std::optional<std::string_view>("separator") ||
          type == std::optional<std::string_view>("continuationSeparator")) {
        std::string text;
        // builtin is set by the standard separator mark; such an entry is skipped and the model's
        // own separator stays. Otherwise paragraphs are joined by line breaks and trailing breaks
        // are cut, so "* * *" followed by an empty paragraph gives "* * *".
        bool builtin = false, first = true;
        for (const El& para : e.elements()) {
          if (para.name != "p") continue;
          if (!first) text.push_back('\n');
          first = false;
          for (const El& run : para.elements()) {
            if (run.name != "r") continue;
            for (const El& c : run.elements()) {
              if (c.name == "t") text += c.text();
              else if (c.name == "tab") text.push_back('\t');
              else if (c.name == "separator" || c.name == "continuationSeparator") builtin = true;
            }
          }
        }
        if (builtin) continue;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        seps.push_back({kind, *type == "continuationSeparator", std::move(text)});
      } else if (!type || *type == "normal") {
        auto id_attr = e.attr("id");
        // Read as 64 bits, so that negative ids and ids past 32 bits are still kept as notes and
        // get a fresh number below.
        auto id = id_attr ? xml::parse_i64_plain(*id_attr) : std::nullopt;
        if (!id) continue;
        std::vector<Block> blocks;
        r.collect_blocks(e, blocks);
        if (sh.failure) return base::Err(*sh.failure);
        records.push_back({kind, *id, std::move(blocks)});
      }
    }
  }
  for (auto& s : seps) {
    auto& ns = doc.note_separators;
    auto& slot = s.kind == mi::NoteKind::Footnote ? (s.continuation ? ns.footnote_continuation : ns.footnote_separator)
                                                  : (s.continuation ? ns.endnote_continuation : ns.endnote_separator);
    slot = std::move(s.text);
  }
  // Ids unique across both kinds; notes whose id is taken or out of range
  // get a fresh one.
  base::HashSet<std::uint32_t> used;
  std::uint32_t largest = 0;
  base::HashMap<std::uint64_t, std::uint32_t> id_map;
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto& r = records[i];
    // An id from 1 to 4294967295 is kept if nobody has it yet. Footnotes were collected first, so
    // with footnotes 1 and 2 and endnotes 1 and 2, the footnotes keep their ids and both endnotes
    // wait.
    if (r.id >= 1 && r.id <= 0xFFFFFFFFLL && !used.count(static_cast<std::uint32_t>(r.id))) {
      auto id = static_cast<std::uint32_t>(r.id);
      used.insert(id);
      largest = std::max(largest, id);
      id_map[note_key(r.kind, id)] = id;
      doc.notes.push_back(ms::Note{std::move(r.blocks), id, r.kind});
    } else {
      waiting.push_back(i);
    }
  }
  std::uint32_t probe = 1;  // smallest unused id, once the largest is taken
  // Starts once the kept ids are known, so a fresh id cannot take one that a later note brings
  // along. With footnotes 1 and 2 kept, largest is 2 and two waiting endnotes become 3 and 4.
  // Waiting notes also come last in doc.notes.
  for (std::size_t i : waiting) {
    auto& r = records[i];
    std::uint32_t id;
    // Once 4294967295 is taken, largest + 1 would wrap to 0, so the lowest gap is used instead: 3
    // when 1, 2 and 4294967295 are in use. probe keeps its place between notes because ids are not
    // released.
    if (largest < 0xFFFFFFFFu) {
      id = used.empty() ? 1 : largest + 1;
    } else {
      while (used.count(probe)) ++probe;
      id = probe;
    }
    used.insert(id);
    largest = std::max(largest, id);
    // The map is keyed by the old id, 0 included. An old id outside 32 bits gets no entry, since
    // it does not fit the key.
    if (r.id >= 0 && r.id <= 0xFFFFFFFFLL) id_map[note_key(r.kind, static_cast<std::uint32_t>(r.id))] = id;
    doc.notes.push_back(ms::Note{std::move(r.blocks), id, r.kind});
  }
  bool removed = false;
  auto rewrite = [&](std::vector<Block>& blocks) {
    for (mb::Paragraph* p : model_text::document::paragraphs_in_mut(blocks)) {
      std::erase_if(p->content, [&](Inline& in) {
        auto* ref = in.get<mi::NoteReference>();
        if (!ref) return false;
        auto it = id_map.find(note_key(ref->kind, ref->id));
        if (it == id_map.end()) {
          removed = true;
          return true;
        }
        ref->id = it->second;
        return false;
      });
    }
  };
  rewrite(doc.body);
  for (auto& s : doc.sections)
    for (auto slot : ms::kHeaderSlots) {
      if (auto& h = s.headers.slot(slot)) rewrite(*h);
      if (auto& f = s.footers.slot(slot)) rewrite(*f);
    }
  for (auto& n : doc.notes) rewrite(n.blocks);
  if (removed)
    warnings_.warn("docx.notes.orphanReferences", "footnote/endnote references without a note dropped");
  return {};
}

// Paragraph ids are hexadecimal text that may differ in case between the two comment parts; "0a1b"
// and "0A1B" have to match.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The text comes from the comments part, threading and done marks from commentsExtended. The
// latter names a comment by the id of its last paragraph, not by the comment id, and by_para makes
// that link. A commentEx entry that matches no comment is ignored.
base::Result<void, Error> Reader::comments(Shared& sh) {
  auto p = present("comments");
  if (!p) return {};
  BASE_TRY(root, parse(p->first, *p->second));
  consumed_.insert(p->first);
  std::optional<El> ext;
  if (auto x = present("commentsExtended")) {
    consumed_.insert(x->first);
    BASE_TRY(xr, parse(x->first, *x->second));
    ext = std::move(xr);
  }
  BodyReader r(sh, p->first);
  std::vector<Comment> list;
  base::HashMap<std::string, CommentId> by_para;
  for (const El& e : root.elements()) {
    if (e.name != "comment") continue;
    auto id = xml::attr_u32(e, "id");
    if (!id) continue;
    const El* last_p = nullptr;
    for (const El& c : e.elements())
      if (c.name == "p") last_p = &c;
    if (last_p)
      if (auto pid = last_p->attr("paraId")) by_para[ascii_upper(*pid)] = *id;
    Comment c;
    c.id = *id;
    r.collect_blocks(e, c.blocks);
    if (sh.failure) return base::Err(*sh.failure);
    c.author = std::string(e.attr("author").value_or(""));
    c.initials = std::string(e.attr("initials").value_or(""));
    if (auto d = e.attr("date"); d && !d->empty()) c.date = std::string(*d);
    list.push_back(std::move(c));
  }
  base::HashMap<CommentId, std::size_t> first_at;
  // try_emplace keeps the first position of a repeated id, so threading data goes to the first
  // such comment.
  for (std::size_t i = 0; i < list.size(); ++i) first_at.try_emplace(list[i].id, i);
  if (ext) {
    for (const El& e : ext->elements()) {
      if (e.name != "commentEx") continue;
      auto pid = e.attr("paraId");
      if (!pid) continue;
      auto it = by_para.find(ascii_upper(*pid));
      if (it == by_para.end()) continue;
      std::optional<CommentId> parent;
      if (auto pp = e.attr("paraIdParent"))
        if (auto pit = by_para.find(ascii_upper(*pp)); pit != by_para.end()) parent = pit->second;
      auto done = e.attr("done");
      bool d = done && fmt_ooxml::xml::parse_bool(*done) == true;
      // at finds its entry, because the ids in by_para come from comments that were also added to
      // list.
      Comment& c = list[first_at.at(it->second)];
      c.parent = (parent && *parent != c.id) ? parent : std::nullopt;
      c.done = d;
    }
  }
  // Thread roots by the model's rule (parent links, at most 64 steps), through the index.
  auto root_of = [&](CommentId id) {
    CommentId at = id;
    // The bound ends the walk when parent links form a ring, such as 5 to 6 and back to 5.
    for (int step = 0; step < 64; ++step) {
      auto it = first_at.find(at);
      if (it == first_at.end()) break;
      const Comment& c = list[it->second];
      if (!c.parent || *c.parent == c.id) break;
      at = *c.parent;
    }
    return at;
  };
  // A done mark on a reply is carried up to the root of its thread and read back from there. If 6
  // replies to 5 and 6 alone is marked, roots holds 5 and both come out done. The roots are
  // gathered first, because the second loop overwrites the marks.
  base::HashSet<CommentId> roots;
  for (const Comment& c : list)
    if (c.done) roots.insert(root_of(c.id));
  for (Comment& c : list) c.done = roots.count(c.parent ? *c.parent : c.id) > 0;
  sh.doc.comments = std::move(list);
  return {};
}

// Recomputes the entries of a TOC from the document, then takes page numbers from the entries
// cached in the file, matched by text. Has to follow the body step, which supplies both.
base::Result<void, Error> Reader::toc_entries(Shared& sh, const BodyReader& body) {
  auto& doc = sh.doc;
  base::HashMap<NodeId, std::size_t> at;  // TOCs stand at the body's top level
  for (std::size_t i = 0; i < doc.body.size(); ++i)
    if (doc.body[i].toc()) at.emplace(doc.body[i].id(), i);
  for (const auto& [id, cached] : body.toc_entries) {
    auto it = at.find(id);
    if (it == at.end()) continue;
    mb::Toc* toc = doc.body[it->second].toc();
    std::vector<mb::TocEntry> computed = doc.toc_entries(*toc);
    if (!sh.charge(computed.size())) return base::Err(*sh.failure);
    base::HashMap<std::string, std::deque<std::size_t>> by_text;
    // Equal texts queue up in file order. With "Notes" cached on pages 3 and 9, the first computed
    // "Notes" gets 3, the second 9, and a third keeps its computed page.
    for (std::size_t k = 0; k < cached.size(); ++k) by_text[cached[k].first].push_back(k);
    for (auto& e : computed) {
      auto f = by_text.find(e.text);
      if (f == by_text.end() || f->second.empty()) continue;
      e.page = cached[f->second.front()].second;
      f.value().pop_front();
    }
    toc->entries = std::move(computed);
  }
  return {};
}

base::Result<ReadResult, Error> Reader::run(const PartName& main, const fmt_ooxml::Part& main_part) {
  DocxContext ctx;
  ctx.template_ = main_part.content_type == kTemplateContentType;
  consumed_.insert(main);
  model_text::document::Document doc;  // filled below, then replaced by Document::empty
  // 3. document properties
  model_text::properties::CoreProperties core;
  {
    // A scratch document, because doc is replaced as a whole in step 11 and anything stored there
    // earlier would be lost. Settings and people use holders likewise.
    model_text::document::Document tmp;
    properties(tmp);
    core = std::move(tmp.properties);
  }
  // 4. related parts by relationship type, the first of each type
  if (const Relationships* rels = pkg_.relationships(main)) {
    for (const auto& rel : *rels) {
      if (rel.external) continue;
      std::string key(type_key(rel.rel_type));
      // Images are left out, as no step looks them up by type. A key is taken once its target
      // resolves, so an unresolvable first relationship leaves room for the next of its type.
      if (key == "image" || by_type_.count(key)) continue;
      auto name = main.resolve(rel.target);
      if (!name) continue;
      by_type_.emplace(std::move(key), std::move(*name));
    }
  }
  // 5. theme
  if (auto t = present("theme")) {
    auto th = fmt_ooxml::theme::parse_theme(as_view(t->second->data), t->first.as_str());
    if (!th) return base::Err(Error::from_package(std::move(th).error()));
    ctx.theme = std::move(*th);
    // The parsed theme is kept in either case; a theme with relationships of its own just does not
    // pass on its raw bytes.
    if (has_own_rels(t->first))
      warnings_.warn("docx.package.themeRelationships",
                     "{part}: theme has its own relationships; replaced by the built-in theme",
                     {{"part", t->first.as_str()}});
    else ctx.theme_xml = t->second->data;
    consumed_.insert(t->first);
  }
  // 6. settings
  model_text::document::Document settings_holder;
  BASE_TRY_VOID(settings(settings_holder, ctx));
  // 7. people, and parts passed over
  model_text::document::Document people_holder;
  people(people_holder);
  // Nothing is read from these parts; marking them keeps them out of the warnings about dropped
  // parts at the end.
  for (const char* k : {"fontTable", "webSettings", "customXml", "commentsIds", "commentsExtensible"})
    if (auto p = present(k)) consumed_.insert(p->first);
  // 8. styles
  model_text::style::StyleSheet sheet;
  if (auto s = present("styles")) {
    consumed_.insert(s->first);
    BASE_TRY(read, styles::read_styles(as_view(s->second->data), s->first.as_str(), warnings_, limits_.xml));
    sheet = std::move(read);
  }
  // 9. numbering
  numbering::ReadNumbering num;
  if (auto n = present("numbering")) {
    consumed_.insert(n->first);
    BASE_TRY(read, numbering::read_numbering(as_view(n->second->data), n->first.as_str(), warnings_, limits_.xml));
    num = std::move(read);
  }
  // 10. main XML
  BASE_TRY(root, parse(main, main_part));
  const El* body_el = root.child("body");
  if (!body_el) return base::Err(Error::malformed(main.as_str(), "no w:body"));
  // 11. the document
  doc = model_text::document::Document::empty(std::move(sheet), sections::default_page());
  doc.properties = std::move(core);
  doc.people = std::move(people_holder.people);
  doc.settings = settings_holder.settings;
  doc.numbering = std::move(num.numbering);
  ctx.num_instances = std::move(num.num_instances);
  // 12. a style's numbering level from the level that links back to it
  {
    // A style may name a list while the level stands on the list's side. Style "H2" with num_id 4
    // gets level 1 if levels[1] of instance 4 has "H2" as its style. Without such a level the
    // reference stays as it was. Needs styles and numbering both in place.
    base::HashMap<std::uint32_t, std::size_t> inst_at;
    for (std::size_t i = 0; i < doc.numbering.instances.size(); ++i)
      inst_at.try_emplace(doc.numbering.instances[i].id, i);
    for (auto& st : doc.styles.styles) {
      auto& ref = st.paragraph.numbering;
      if (!ref || ref->num_id == 0) continue;
      auto it = inst_at.find(ref->num_id);
      if (it == inst_at.end()) continue;
      const auto& levels = doc.numbering.instances[it->second].levels;
      for (std::size_t l = 0; l < levels.size(); ++l)
        if (levels[l].style == st.id) {
          ref->level = static_cast<std::uint8_t>(l);
          break;
        }
    }
  }
  Shared sh{doc, pkg_, warnings_, media_cache_, consumed_, budget_, std::nullopt};
  // 13. body
  BodyReader body(sh, main);
  body.main_body = true;
  // On the way this reader also gathers section_breaks and toc_entries, which later steps use, so
  // it has to outlive the body step.
  body.collect_blocks(*body_el, doc.body);
  if (sh.failure) return base::Err(*sh.failure);
  // 14.–17.
  BASE_TRY_VOID(sections(sh, body, *body_el, main));
  BASE_TRY_VOID(notes(sh));
  BASE_TRY_VOID(comments(sh));
  BASE_TRY_VOID(toc_entries(sh, body));
  // 18.
  doc.normalize();
  // 19. parts no step read
  for (const auto& [name, part] : pkg_.parts())
    if (!consumed_.count(name))
      warnings_.warn("docx.package.partDropped", "part {part} ({type}) dropped",
                     {{"part", name.as_str()}, {"type", part.content_type}});
  ReadResult out{std::move(doc), std::move(ctx), {}, {}};
  // The lines are taken first, because into_warnings moves the collection away.
  for (const auto& w : warnings_.list()) out.lines.push_back(w.line());
  out.warnings = std::move(warnings_).into_warnings();
  return out;
}

}  // namespace

// The package stays on this stack frame for the whole run, since the reader holds a reference to
// it. A missing main relationship and a relationship to an absent part both end as missing_part,
// told apart by the text.
base::Result<ReadResult, Error> read_with_context(std::span<const std::uint8_t> bytes,
                                                  const ReadLimits& limits) {
  auto pkg = Package::open(bytes, limits.open);
  if (!pkg) return base::Err(Error::ooxml(std::move(pkg).error()));
  auto main = pkg->main_document_part();
  if (!main) return base::Err(Error::missing_part("officeDocument relationship (word/document.xml)"));
  const fmt_ooxml::Part* part = pkg->part(*main);
  if (!part) return base::Err(Error::missing_part(main->as_str()));
  Reader r(*pkg, limits);
  return r.run(*main, *part);
}

}  // namespace fmt_docx::read
