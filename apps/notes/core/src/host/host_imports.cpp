// Import plans written into the host, one-step imports, pastes, the import
// context of a notebook and the sources of page and section exports.
#include <fmt/format.h>

#include "notes_core/host/host.h"
#include "notes_core/ids.h"
#include "notes_core/plan/convert.h"
#include "notes_core/plan/frame.h"

namespace notes_core::host {

namespace {

using plan::PlanItem;
using plan::PlanPage;

// Cuts blanks at both ends and keeps those inside: for "  a b " b is 2 and e is 4, so three
// characters from index 2 give "a b". Text of blanks alone gives an empty string; without that
// early return substr would throw.
std::string trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  auto b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kBlank);
  return std::string(s.substr(b, e - b + 1));
}

// Ties a created tree node and its document id to the plan page that holds the content. The page
// pointer leads into the import plan, so the plan must stay alive and unchanged until the pages
// are built.
struct Planned {
  std::string node;
  std::string doc;
  const PlanPage* page = nullptr;
};

// Ends the undo group however the import ends.
struct UndoGroup {
  // Keeps a reference, so the undo manager must outlive the group. Early returns in apply_import
  // also run the destructor, which closes the group.
  explicit UndoGroup(mavo::UndoManager& u) : undo(u) { undo.group_start(); }
  ~UndoGroup() { undo.group_end(); }
  mavo::UndoManager& undo;
};

// Creates the section and its page nodes, but no page content; that is built later from the
// entries added to planned. Returns the section's node id.
Result<std::string> section_with_pages(model_notes::NotebookDoc& doc, const std::optional<std::string>& parent,
                                       const PlanItem::Section& s, std::int64_t now,
                                       std::set<std::string>& used, std::vector<Planned>& planned) {
  BASE_TRY(id, model_result(doc.create_section(parent, std::nullopt, trimmed(s.name), now)));
  if (s.color) BASE_TRY_VOID(model_result(doc.set_color(id, s.color, now)));
  // Open ancestors of the next page, with levels rising from front to back. Entries at the same or
  // a deeper level are popped, and what is left on top is the parent. Levels 1, 2, 2, 1 give a
  // page in the section, two pages under it, and another page in the section. A jump from 1 to 3
  // just nests one step.
  std::vector<std::pair<std::uint8_t, std::string>> levels;
  for (const PlanPage& page : s.pages) {
    while (!levels.empty() && levels.back().first >= page.level) levels.pop_back();
    std::string under = levels.empty() ? id : levels.back().second;
    std::string doc_id;
    // A document id from the plan is kept only if it is valid and not yet taken. Since each chosen
    // id goes into used, a second page with the same docId in one plan gets a generated id.
    if (page.docId && is_valid_id(*page.docId) && !used.count(*page.docId)) {
      doc_id = *page.docId;
    } else {
      doc_id = fmt::format("pg-{:016x}", random_u64());
    }
    used.insert(doc_id);
    BASE_TRY(made, model_result(doc.create_page_with_doc(under, std::nullopt, trimmed(page.title), doc_id, now)));
    if (page.created) {
      // A missing modified time falls back to the created time. A modified time without a created
      // time is ignored.
      BASE_TRY_VOID(model_result(doc.set_times(made.node, *page.created, page.modified.value_or(*page.created))));
    }
    levels.emplace_back(page.level, made.node);
    planned.push_back(Planned{made.node, doc_id, &page});
  }
  return id;
}

}  // namespace

nlohmann::ordered_json FileImported::to_json() const {
  nlohmann::ordered_json j;
  j["notebook"] = notebook.to_json();
  // One buffer serves the tree, the pages and the warnings. It is cleared before each further
  // write, so that each parse sees a single JSON value.
  std::string text;
  model_notes::write_json(text, tree);
  j["tree"] = nlohmann::ordered_json::parse(text);
  j["nodes"] = nodes;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : pages) {
    text.clear();
    model_notes::write_json(text, p);
    list.push_back(nlohmann::ordered_json::parse(text));
  }
  j["pages"] = std::move(list);
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const auto& w : warnings) {
    text.clear();
    notes_convert::warn::write_warning(text, w);
    notes.push_back(nlohmann::ordered_json::parse(text));
  }
  j["warnings"] = std::move(notes);
  return j;
}

// Declared ahead because apply_import calls it. Top-level node ids go to nodes, and pages at any
// depth go to planned.
Result<void> build_items(model_notes::NotebookDoc& doc, const std::optional<std::string>& parent,
                         const std::vector<PlanItem>& items, std::int64_t now, std::set<std::string>& used,
                         std::vector<Planned>& planned, std::vector<std::string>& nodes);

// Settles the notebook first, then handles a single page, a list of items, or both. For items the
// whole tree is created and flushed before the page documents are built one by one. Blobs are
// queued last, and the summary and tree are read after all changes.
Result<FileImported> NotesHost::apply_import(const ImportTarget& target, plan::ImportPlan plan,
                                             std::vector<Bytes> blobs) {
  std::string nb_id;
  if (plan.notebook) {
    BASE_TRY(made, create_notebook(plan.notebook->name, target.id));
    nb_id = made.id;
    if (plan.notebook->color) BASE_TRY_VOID(set_notebook_color(nb_id, plan.notebook->color));
  } else {
    // Only reached when the plan does not bring a notebook of its own; otherwise target.notebook
    // is not looked at.
    if (!target.notebook) return base::Err(CoreError::bad_request("this import needs a target notebook"));
    nb_id = *target.notebook;
    BASE_TRY(nb, nb_mut(nb_id));
    (void)nb;
  }
  BASE_TRY(nb, nb_mut(nb_id));
  UndoGroup group(nb->undo);
  FileImported out;
  if (plan.page) {
    if (!target.parent) return base::Err(CoreError::bad_request("a page import needs a parent section or page"));
    BASE_TRY(made, create_page(nb_id, *target.parent, std::nullopt, plan.page->title));
    // Makes sure the new page has an open document in its slot, since the next step goes through
    // slot.open without a check.
    BASE_TRY(d, load_page(nb_id, made.doc_id));
    (void)d;
    BASE_TRY_VOID(model_result(nb->slots.at(made.doc_id).open->import_blocks(plan.page->blocks, now)));
    BASE_TRY_VOID(after_page_change(nb_id, made.doc_id));
    out.nodes.push_back(made.node);
    out.pages.push_back(made);
  }
  if (!plan.items.empty()) {
    // No planned id may name a document any open or pending notebook knows:
    // its updates would go into that document's log.
    std::set<std::string> used;
    for (const auto& [id, book] : notebooks) {
      used.insert(id);
      for (const auto& p : book->doc.pages()) used.insert(p.doc);
      for (const auto& [doc, slot] : book->slots) used.insert(doc);
      for (const auto& [doc, persisted] : book->persist) used.insert(doc);
    }
    for (const auto& [id, waiting] : pending) {
      used.insert(id);
      for (const auto& [doc, stored] : waiting.docs) used.insert(doc);
    }
    // In a notebook made by this import the items go to the top level, even if the target names a
    // parent.
    std::optional<std::string> parent = plan.notebook ? std::nullopt : target.parent;
    plan::TagMap tag_map;
    for (const auto& tag : plan.tags) {
      std::optional<std::string> found;
      for (const auto& def : nb->doc.tags()) {
        bool custom = def.kind == model_notes::TagKind::Custom || def.kind == model_notes::TagKind::CustomToDo;
        if (custom && def.label == tag.label) {
          found = def.id;
          break;
        }
      }
      if (!found) {
        auto kind = tag.todo ? model_notes::TagKind::CustomToDo : model_notes::TagKind::Custom;
        BASE_TRY(id, model_result(nb->doc.add_tag(tag.label, std::nullopt, std::nullopt, kind)));
        found = std::move(id);
      }
      tag_map[tag.placeholder] = *found;
    }
    std::vector<Planned> planned;
    std::vector<std::string> top;
    BASE_TRY_VOID(build_items(nb->doc, parent, plan.items, now, used, planned, top));
    // build_items edits the notebook document directly, so the undo step for the new nodes is
    // recorded here.
    if (auto r = nb->undo.record_new_checkpoint(); !r) return base::Err(CoreError::engine(std::move(r).error()));
    BASE_TRY_VOID(register_peers(nb_id, nb_id));
    BASE_TRY_VOID(flush(nb_id, nb_id));
    reindex_notebook(nb_id);
    for (const Planned& p : planned) {
      // A copy, because rewriting the tags changes the blocks and the plan is only reachable as
      // const here.
      PlanPage page = *p.page;
      if (!tag_map.empty()) plan::rewrite_tags(page.blocks, tag_map);
      mavo::MavoDoc d;
      d.start_auto_commit();
      // Comes before create_in and the imports, so that the page's content is written after own
      // has set the document up for this peer.
      BASE_TRY_VOID(own(d, peer));
      auto built = std::make_unique<model_notes::PageDoc>(model_notes::PageDoc::create_in(std::move(d), page.title, now));
      BASE_TRY_VOID(model_result(built->import_blocks(page.blocks, now)));
      if (page.canvas) BASE_TRY_VOID(model_result(built->set_canvas(true, now)));
      for (const auto& item : page.items) BASE_TRY_VOID(model_result(built->add_canvas_item(item)));
      for (const auto& stroke : page.strokes) BASE_TRY_VOID(model_result(built->add_stroke(stroke)));
      if (page.created) BASE_TRY_VOID(model_result(built->set_times(*page.created, page.modified.value_or(*page.created))));
      // The page's index data, persist state and slot are all put in place before
      // after_page_change is called for it.
      BASE_TRY(again, nb_mut(nb_id));
      again->index[p.doc] = built->index_data();
      again->persist[p.doc] = Persist{};
      Slot slot;
      slot.open = std::move(built);
      again->slots[p.doc] = std::move(slot);
      BASE_TRY_VOID(after_page_change(nb_id, p.doc));
      Slot& placed = again->slots.at(p.doc);
      // Once its change is handled, the page is reduced to a stored snapshot with an empty log.
      // Otherwise every page of a large plan would stay open in memory.
      if (placed.is_open()) {
        BASE_TRY(snap, snapshot_of(placed.open->doc));
        placed = Slot::stored(std::move(snap), {});
      }
      out.pages.push_back(model_notes::NewPage{p.node, p.doc});
    }
    out.nodes.insert(out.nodes.end(), top.begin(), top.end());
  }
  queue_blobs(nb_id, std::move(blobs));
  // The earlier reindex ran before the pages had index data, so it is done again now that they
  // have.
  reindex_notebook(nb_id);
  BASE_TRY(summary_now, summary(nb_id));
  out.notebook = std::move(summary_now);
  out.tree = nb->doc.tree();
  out.warnings = std::move(plan.warnings);
  return out;
}

// Groups are walked with a stack of their own: a plan from a file can nest
// deeper than the call stack allows.
Result<void> build_items(model_notes::NotebookDoc& doc, const std::optional<std::string>& parent,
                         const std::vector<PlanItem>& items, std::int64_t now, std::set<std::string>& used,
                         std::vector<Planned>& planned, std::vector<std::string>& nodes) {
  // One list of items being walked: the node they go under, and the index of the next one. The
  // item pointers lead into the caller's plan.
  struct Frame {
    std::optional<std::string> parent;
    const std::vector<PlanItem>* items;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{Frame{parent, &items, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items->size()) {
      stack.pop_back();
      continue;
    }
    // next moves on before a child frame is pushed, so the walk resumes with the following item
    // when the child is done.
    const PlanItem& item = (*f.items)[f.next++];
    const bool top = stack.size() == 1;
    // A copy, because push_back below may move the frames and leave f dangling. Neither f nor its
    // fields may be used after the push.
    std::optional<std::string> under = f.parent;
    if (const auto* group = std::get_if<PlanItem::Group>(&item.value)) {
      BASE_TRY(id, model_result(doc.create_group(under, std::nullopt, trimmed(group->name), now)));
      // Only items of the outermost list are reported. For a group G holding section S, followed
      // by section T, the nodes are created as G, S, T, but the list gets G and T.
      if (top) nodes.push_back(id);
      stack.push_back(Frame{id, &group->items, 0});
    } else {
      const auto& section = std::get<PlanItem::Section>(item.value);
      BASE_TRY(id, section_with_pages(doc, under, section, now, used, planned));
      if (top) nodes.push_back(id);
    }
  }
  return {};
}

}  // namespace notes_core::host
