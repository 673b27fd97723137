/*
 * Keeps one page in a Mavo document: the block tree sits in the root map "doc", the page's fields
 * in "meta", pen strokes in the list "ink" and placed items in the movable list "canvas". The
 * factories end in from_doc, which sets the text style rules before a page is handed out. Writers
 * insert through live container handles and then commit, so a change is complete only after its
 * commit. Readers are lenient and put defaults in place of absent or wrongly typed values.
 * content() is the common source for the JSON, the plain text and the index, and index_data adds
 * what the canvas refers to.
 */
#include "model_notes/page_doc.h"

#include "mavo_internal/container/richtext/config.h"
#include "mavo_internal/mavo/commit_options.h"
#include "model_notes/common.h"

namespace model_notes {

namespace {

using json = nlohmann::json;
using mavo::MavoValue;
using mavo_internal::container::richtext::config::ExpandType;
using mavo_internal::container::richtext::config::StyleConfig;
using mavo_internal::container::richtext::config::StyleConfigMap;
using mavo_internal::handler::ListHandler;
using mavo_internal::handler::MapHandler;
using mavo_internal::handler::TextHandler;

NotesError engine(mavo::MavoError e) { return NotesError::Engine(std::move(e)); }

// Drops the success value and wraps the error, so inserts with differing result types can all go
// through BASE_TRY_VOID.
template <class R>
NotesResult<void> check(R&& r) {
  if (!r) return base::Err(engine(std::move(r).error()));
  return {};
}

// Accepts a coordinate stored as a double or as an integer, so a stored 3 reads as 3.0. An absent
// or non-numeric value reads as 0.0.
double number_as_double(const MavoValue* v) {
  if (!v) return 0.0;
  if (auto d = v->as_double()) return *d;
  if (auto i = v->as_i64()) return static_cast<double>(*i);
  return 0.0;
}

// Fills `m` from the map container an entry holds, if it holds one.
bool shallow_map(const mavo::ValueOrContainer& e, MavoValue& out) {
  // An entry is either a plain value or a container, and just the map container is accepted. `out`
  // is written on success alone, so after false it still holds what the caller put there.
  const auto* c = std::get_if<mavo::Container>(&e);
  if (!c) return false;
  const auto* map = std::get_if<mavo::MavoMap>(c);
  if (!map) return false;
  auto v = map->get_value();
  if (!v) return false;
  out = std::move(*v);
  return true;
}

// Builds the genesis operations; each runs only when the one before did.
mavo::Result<void> genesis_ops(mavo::MavoDoc& d) {
  // The finished shape is doc {attributes {}, children [paragraph {attributes {}, children [empty
  // text]}]}. Nested inserts go through the handler that insert_container returns, not through the
  // detached one passed in.
  auto root = *d.get_map("doc");
  const MapHandler& doc_map = root.handler();
  BASE_TRY_VOID(doc_map.insert("nodeName", MavoValue::from("doc")));
  BASE_TRY(attrs, doc_map.insert_container("attributes", MapHandler::new_detached()));
  (void)attrs;
  BASE_TRY(kids, doc_map.insert_container("children", ListHandler::new_detached().to_handler()));
  BASE_TRY(para, kids.as_list()->insert_container(0, MapHandler::new_detached()));
  BASE_TRY_VOID(para.insert("nodeName", MavoValue::from("paragraph")));
  BASE_TRY(pattrs, para.insert_container("attributes", MapHandler::new_detached()));
  (void)pattrs;
  BASE_TRY(pkids, para.insert_container("children", ListHandler::new_detached().to_handler()));
  BASE_TRY(text, pkids.as_list()->insert_container(0, TextHandler::new_detached()));
  (void)text;
  return {};
}

}  // namespace

// Encodes the starting content of a page as an update blob. Peer id and timestamp are pinned to 0
// so that the result does not depend on who builds it or when; replicas that each begin from their
// own genesis then hold the same operations. A failed export gives an empty vector.
std::vector<std::uint8_t> page_genesis() {
  mavo::MavoDoc d;
  d.start_auto_commit();
  (void)d.set_peer_id(0);
  (void)genesis_ops(d);
  mavo_internal::CommitOptions o;
  o.timestamp = 0;
  o.immediate_renew = true;
  (void)d.inner().commit_with(std::move(o));
  // Exporting from an empty version vector takes in the whole history, so the blob can be imported
  // into an empty document.
  auto bytes = d.export_(mavo::ExportMode::updates(mavo::VersionVector()));
  if (!bytes) return {};
  return std::move(*bytes);
}

// Takes over the document and sets how its text marks expand. The formatting marks expand after
// their end, while the two link marks are set apart because they must not expand.
PageDoc PageDoc::from_doc(mavo::MavoDoc d) {
  PageDoc p(std::move(d));
  StyleConfigMap styles;
  for (const char* k : {"bold", "italic", "underline", "strike", "code", "highlight", "textStyle", "subscript",
                        "superscript"}) {
    styles.insert(mavo_common::InternalString(k), StyleConfig(ExpandType::After));
  }
  for (const char* k : {"link", "pageLink"}) {
    styles.insert(mavo_common::InternalString(k), StyleConfig(ExpandType::None));
  }
  {
    // Write access lasts for this block only, so it has ended before config_default_text_style
    // changes the same configuration below.
    auto w = p.doc.inner().inner()->config.text_style_config->write();
    // Keys configured before are dropped; the default is set just below.
    styles.set_default_style(w->default_style());
    *w = std::move(styles);
  }
  p.doc.config_default_text_style(StyleConfig(ExpandType::After));
  return p;
}

// Picks the base by what is given. A snapshot is imported first and the updates go on top; updates
// alone go into an empty document; with neither, the genesis supplies the first paragraph. A page
// loaded from updates alone therefore has a "children" list only if they bring one, and
// import_blocks refuses a page without it.
NotesResult<PageDoc> PageDoc::from_bytes(std::span<const std::uint8_t> snapshot,
                                         const std::vector<std::vector<std::uint8_t>>& updates) {
  mavo::MavoDoc d;
  d.start_auto_commit();
  if (!snapshot.empty()) {
    auto r = d.inner().import_with_history_mode(snapshot, mavo_common::InternalString(""), false);
    if (!r) return base::Err(engine(std::move(r).error()));
  } else if (updates.empty()) {
    auto g = page_genesis();
    auto r = d.inner().import_with_history_mode(g, mavo_common::InternalString(""), false);
    if (!r) return base::Err(engine(std::move(r).error()));
  }
  if (!updates.empty()) {
    auto r = d.inner().import_batch(updates);
    if (!r) return base::Err(engine(std::move(r).error()));
  }
  return from_doc(std::move(d));
}

// Starts a page in a document the caller has prepared. Both times get the same `now`, and an
// absent title leaves its key unset, which meta() reads as an empty string.
PageDoc PageDoc::create_in(mavo::MavoDoc d, const std::optional<std::string>& title, std::int64_t now) {
  auto g = page_genesis();
  (void)d.inner().import_with_history_mode(g, mavo_common::InternalString(""), false);
  PageDoc p = from_doc(std::move(d));
  auto meta = p.root("meta");
  if (title) (void)meta.insert("title", MavoValue::from(*title));
  (void)meta.insert("created", MavoValue::from(now));
  (void)meta.insert("modified", MavoValue::from(now));
  // The commit is stamped in whole seconds while the meta fields keep milliseconds: a `now` of
  // 1999 is stored as 1999 but stamps the change with 1.
  commit_at(p.doc, now);
  return p;
}

// The cast lets const readers share this accessor with the writers. The result is a live handle,
// so an insert through it changes the document itself.
mavo::MavoMap PageDoc::root(const char* name) const { return *const_cast<mavo::MavoDoc&>(doc).get_map(name); }

// Reads the map once and takes each field from that value. A field of the wrong type counts as
// absent: a "modified" holding the string "5" gives 0, not an error.
PageMeta PageDoc::meta() const {
  PageMeta m;
  auto map = root("meta");
  auto value = map.get_value();
  if (!value) return m;
  const auto* v = as_value_map(*value);
  if (!v) return m;
  m.title = str_of(*v, "title").value_or("");
  if (const MavoValue* x = v->get("created")) m.created = number_of(*x).value_or(0);
  if (const MavoValue* x = v->get("modified")) m.modified = number_of(*x).value_or(0);
  if (const MavoValue* x = v->get("canvas")) m.canvas = x->as_bool().value_or(false);
  return m;
}

std::string PageDoc::title() const { return meta().title; }

NotesResult<void> PageDoc::set_title(const std::string& title, std::int64_t now) {
  auto meta = root("meta");
  BASE_TRY_VOID(check(meta.insert("title", MavoValue::from(title))));
  BASE_TRY_VOID(check(meta.insert("modified", MavoValue::from(now))));
  commit_at(doc, now);
  return {};
}

// This flag lives under "canvas" in the meta map and is separate from the root movable list of the
// same name that holds the items.
NotesResult<void> PageDoc::set_canvas(bool canvas, std::int64_t now) {
  auto meta = root("meta");
  BASE_TRY_VOID(check(meta.insert("canvas", MavoValue::from(canvas))));
  BASE_TRY_VOID(check(meta.insert("modified", MavoValue::from(now))));
  commit_at(doc, now);
  return {};
}

// Both times are the caller's and neither need be the moment of this edit, so the change goes
// through the plain commit and not commit_at.
NotesResult<void> PageDoc::set_times(std::int64_t created, std::int64_t modified) {
  auto meta = root("meta");
  BASE_TRY_VOID(check(meta.insert("created", MavoValue::from(created))));
  BASE_TRY_VOID(check(meta.insert("modified", MavoValue::from(modified))));
  doc.commit();
  return {};
}

// Appends to the end of "ink", so ink_strokes returns strokes in the order they were added here.
// The page's "modified" time is not touched.
NotesResult<void> PageDoc::add_stroke(const InkStroke& s) {
  auto ink = *doc.get_list("ink");
  auto len = ink.len();
  if (!len) return base::Err(engine(std::move(len).error()));
  auto m = ink.insert_container(*len, mavo::MavoMap());
  if (!m) return base::Err(engine(std::move(m).error()));
  std::vector<MavoValue> points;
  points.reserve(s.points.size());
  // The points become one list value inside the stroke's map, not a container of their own, so
  // they are written and replaced as a whole. Each is widened to 64 bits here and clamped back to
  // 32 when read.
  for (std::int32_t p : s.points) points.push_back(MavoValue::from(static_cast<std::int64_t>(p)));
  BASE_TRY_VOID(check(m->insert("id", MavoValue::from(s.id))));
  BASE_TRY_VOID(check(m->insert("tool", MavoValue::from(s.tool))));
  BASE_TRY_VOID(check(m->insert("color", MavoValue::from(s.color))));
  BASE_TRY_VOID(check(m->insert("width", MavoValue::from(static_cast<std::int64_t>(s.width)))));
  BASE_TRY_VOID(check(m->insert("points", MavoValue::from(mavo_common::value::MavoListValue::from(std::move(points))))));
  doc.commit();
  return {};
}

NotesResult<void> PageDoc::add_canvas_item(const CanvasItem& c) {
  auto canvas = *doc.get_movable_list("canvas");
  auto m = canvas.push_container(mavo::MavoMap());
  if (!m) return base::Err(engine(std::move(m).error()));
  BASE_TRY_VOID(check(m->insert("id", MavoValue::from(c.id))));
  BASE_TRY_VOID(check(m->insert("kind", MavoValue::from(c.kind))));
  BASE_TRY_VOID(check(m->insert("x", MavoValue::from(c.x))));
  BASE_TRY_VOID(check(m->insert("y", MavoValue::from(c.y))));
  BASE_TRY_VOID(check(m->insert("w", MavoValue::from(c.w))));
  BASE_TRY_VOID(check(m->insert("h", MavoValue::from(c.h))));
  // Without a blob the key is left out altogether, so canvas_items gives back an empty optional
  // and not an empty string.
  if (c.blob) BASE_TRY_VOID(check(m->insert("blob", MavoValue::from(*c.blob))));
  doc.commit();
  return {};
}

// Entries that cannot be read or are not maps are skipped, so a position in the result need not be
// the list index: for [map, number, map] the second item comes from index 2.
std::vector<CanvasItem> PageDoc::canvas_items() const {
  std::vector<CanvasItem> out;
  auto canvas = *const_cast<mavo::MavoDoc&>(doc).get_movable_list("canvas");
  auto n = canvas.len();
  if (!n) return out;
  for (std::size_t i = 0; i < *n; ++i) {
    auto e = canvas.get(i);
    if (!e || !*e) continue;
    MavoValue value;
    if (!shallow_map(**e, value)) continue;
    const auto* m = as_value_map(value);
    if (!m) continue;
    CanvasItem c;
    c.id = str_of(*m, "id").value_or("");
    c.kind = str_of(*m, "kind").value_or("");
    c.x = number_as_double(m->get("x"));
    c.y = number_as_double(m->get("y"));
    c.w = number_as_double(m->get("w"));
    c.h = number_as_double(m->get("h"));
    c.blob = str_of(*m, "blob");
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<InkStroke> PageDoc::ink_strokes() const {
  std::vector<InkStroke> out;
  for_each_map_in_list(doc, "ink", [&](const mavo_common::value::ValueMap& m) {
    InkStroke s;
    s.id = str_of(m, "id").value_or("");
    s.tool = str_of(m, "tool").value_or("");
    s.color = str_of(m, "color").value_or("");
    if (const MavoValue* w = m.get("width")) {
      auto x = number_of(*w).value_or(0);
      // Clamps before the cast, which would otherwise wrap: 5000000000 becomes 4294967295 instead
      // of 705032704, and -3 becomes 0.
      s.width = x < 0 ? 0 : x > 4294967295LL ? 4294967295u : static_cast<std::uint32_t>(x);
    }
    if (const MavoValue* p = m.get("points"); p && p->as_list()) {
      for (const MavoValue& e2 : **p->as_list()) {
        // A point that is not a number becomes 0 and is not dropped, which keeps the values after
        // it at their positions in the flat list.
        auto x = number_of(e2).value_or(0);
        s.points.push_back(x < INT32_MIN ? INT32_MIN : x > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(x));
      }
    }
    out.push_back(std::move(s));
  });
  return out;
}

// A doc map with no keys yields a bare "doc" element, so PmNode::read is not given a map that
// lacks even a node name.
PmNode PageDoc::content() const {
  auto doc_map = root("doc");
  auto empty = doc_map.is_empty();
  if (empty && *empty) return PmNode::element("doc");
  return PmNode::read(doc_map);
}

json PageDoc::to_pm_json() const { return content().to_json(); }

std::string PageDoc::plain_text() const { return content().text(); }

// Appends the blocks after those already on the page. An empty list returns at once and leaves
// "modified" as it was.
NotesResult<void> PageDoc::import_blocks(const std::vector<json>& blocks, std::int64_t now) {
  if (blocks.empty()) return {};
  auto doc_map = root("doc");
  auto kids = doc_map.handler().get_("children");
  // `list` points into the handler held by `kids`, so `kids` must stay alive until the last use of
  // `list`.
  const ListHandler* list = nullptr;
  if (kids && *kids) {
    if (const auto* h = (*kids)->as_handler()) list = h->as_list();
  }
  if (!list) return base::Err(NotesError::InvalidContent("page has no genesis"));
  // Everything the writer could refuse is checked first, so a refused list
  // leaves nothing pending behind.
  BASE_TRY_VOID(check_blocks(blocks));
  auto len = list->len();
  if (!len) return base::Err(engine(std::move(len).error()));
  // A sole paragraph without content counts as a placeholder and gives way to the import. The
  // content is read only when there is exactly one child, which spares a longer page the full
  // read.
  bool lone_empty_paragraph = false;
  if (*len == 1) {
    PmNode c = content();
    lone_empty_paragraph = c.children.size() == 1 && !c.children[0].is_text() &&
                           c.children[0].name == "paragraph" && c.children[0].children.empty();
  }
  BASE_TRY(end, write_children(mavo::MavoList(*list), *len, blocks));
  (void)end;
  // The new blocks were written from index 1 on, so the placeholder is still at 0. Importing two
  // blocks gives three children for a moment and two after this delete.
  if (lone_empty_paragraph) {
    if (auto r = list->delete_(0, 1); !r) return base::Err(engine(std::move(r).error()));
  }
  BASE_TRY_VOID(check(root("meta").insert("modified", MavoValue::from(now))));
  commit_at(doc, now);
  return {};
}

// Joins the blobs of the canvas items to those found in the content. The set sorts and removes
// duplicates: content blobs [b, a] with canvas blobs a and c give [a, b, c]. With no canvas blob
// the list stays as index() returned it.
PageIndexData PageDoc::index_data() const {
  PageIndexData data = index(content());
  auto items = canvas_items();
  bool any = false;
  for (const auto& c : items) any = any || c.blob.has_value();
  if (any) {
    std::set<std::string> blobs(data.blobs.begin(), data.blobs.end());
    for (const auto& c : items) {
      if (c.blob) blobs.insert(*c.blob);
    }
    data.blobs.assign(blobs.begin(), blobs.end());
  }
  return data;
}

}  // namespace model_notes
