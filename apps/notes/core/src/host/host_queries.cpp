// Tag changes and the queries across pages: tasks, backlinks, blobs.
#include <set>

#include <fmt/format.h>

#include "notes_core/host/host.h"

namespace notes_core::host {

namespace {

// The position in this array is cast to TaskFilter, so the names must keep the order of the enum's
// values.
constexpr const char* kFilterNames[] = {"open", "done", "all"};

// The match is exact: "Open" or an empty name gives the error text, which lists the accepted
// names.
base::Result<TaskFilter, std::string> filter_named(const std::string& name) {
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (name == kFilterNames[i]) return static_cast<TaskFilter>(i);
  }
  return base::Err(fmt::format("unknown variant `{}`, expected one of `open`, `done`, `all`", name));
}

bool keeps(TaskFilter f, bool checked) {
  switch (f) {
    case TaskFilter::Open: return !checked;
    case TaskFilter::Done: return checked;
    case TaskFilter::All: return true;
  }
  // Reached only for a value outside the named filters; the task is then kept.
  return true;
}

}  // namespace

// Takes a plain string or an object with a single key whose value is null or an empty object.
// "done", {"done": null} and {"done": {}} all mean the same, while {"done": 1} or an object with
// two keys is an error.
base::Result<TaskFilter, std::string> read_task_filter(const nlohmann::json& v) {
  if (v.is_string()) return filter_named(v.get<std::string>());
  if (v.is_object() && v.size() == 1) {
    const auto& inner = v.begin().value();
    if (inner.is_null() || (inner.is_object() && inner.empty())) return filter_named(v.begin().key());
  }
  return base::Err(std::string("invalid type: expected one of `open`, `done`, `all`"));
}

nlohmann::ordered_json TaskEntry::to_json() const {
  nlohmann::ordered_json j;
  j["notebookId"] = notebook_id;
  j["docId"] = doc_id;
  j["pageTitle"] = page_title;
  j["text"] = text;
  j["checked"] = checked;
  j["block"] = block;
  j["tags"] = tags;
  j["path"] = path;
  return j;
}

nlohmann::ordered_json PageRef::to_json() const {
  nlohmann::ordered_json j;
  j["notebookId"] = notebook_id;
  j["docId"] = doc_id;
  // A page reference without a node keeps the key, with null as its value.
  j["nodeId"] = node_id ? nlohmann::ordered_json(*node_id) : nlohmann::ordered_json(nullptr);
  j["title"] = title;
  return j;
}

// Edits the notebook document and then runs change_sequence. The new id is returned only if both
// succeed.
Result<std::string> NotesHost::add_tag(std::string_view notebook, const std::string& label, const OptId& icon,
                                       const OptId& color, model_notes::TagKind kind) {
  BASE_TRY(nb, nb_mut(notebook));
  auto id = nb->doc.add_tag(label, icon, color, kind);
  if (!id) return base::Err(from_model(std::move(id).error()));
  BASE_TRY_VOID(change_sequence(notebook));
  return std::move(*id);
}

Result<void> NotesHost::update_tag(std::string_view notebook, const std::string& id, const OptId& label,
                                   const OptId& icon, const OptId& color) {
  BASE_TRY(nb, nb_mut(notebook));
  if (auto r = nb->doc.update_tag(id, label, icon, color); !r) return base::Err(from_model(std::move(r).error()));
  return change_sequence(notebook);
}

// Answers from the page index rather than by opening documents, so refresh has to run first.
// Entries come out by notebook, then in the order of the notebook's page list.
std::vector<TaskEntry> NotesHost::tasks(TaskFilter filter) {
  refresh();
  std::vector<TaskEntry> out;
  for (const auto& [nb_id, nb] : notebooks) {
    // Collected anew for each notebook, because tag ids are looked up in that notebook's own tag
    // list.
    std::vector<std::string> todo;
    for (const auto& t : nb->doc.tags()) {
      if (model_notes::tag_kind_marks_task(t.kind)) todo.push_back(t.id);
    }
    for (const auto& page : nb->doc.pages()) {
      if (page.in_bin) continue;
      auto idx = nb->index.find(page.doc);
      // A page without index data adds nothing to the result and is not an error.
      if (idx == nb->index.end()) continue;
      for (auto& item : idx->second.tasks_with(todo)) {
        if (!keeps(filter, item.checked)) continue;
        TaskEntry e;
        e.notebook_id = nb_id;
        e.doc_id = page.doc;
        e.page_title = page.title;
        e.text = std::move(item.text);
        e.checked = item.checked;
        e.block = item.block;
        e.tags = std::move(item.tags);
        e.path = std::move(item.path);
        out.push_back(std::move(e));
      }
    }
  }
  return out;
}

// Searches every open notebook, so links from other notebooks count too. Pages in the bin and the
// target's links to itself are left out, and a page is listed once however often it links to the
// target.
std::vector<PageRef> NotesHost::backlinks(std::string_view target) {
  refresh();
  std::vector<PageRef> out;
  for (const auto& [nb_id, nb] : notebooks) {
    for (const auto& page : nb->doc.pages()) {
      if (page.in_bin || page.doc == target) continue;
      auto idx = nb->index.find(page.doc);
      if (idx == nb->index.end()) continue;
      const auto& links = idx->second.links;
      // Links are compared with the target as whole strings; a partial match does not count.
      if (std::find(links.begin(), links.end(), target) == links.end()) continue;
      out.push_back(PageRef{nb_id, page.doc, page.node, page.title});
    }
  }
  return out;
}

// The set removes duplicates and sorts: pages using blobs b, a and b, c give a, b, c. An unknown
// notebook is an error, not an empty list.
Result<std::vector<std::string>> NotesHost::referenced_blobs(std::string_view notebook) {
  refresh();
  BASE_TRY(nb, nb_mut(notebook));
  std::set<std::string> ids;
  // Goes over the index itself without the bin check that tasks and backlinks make, so blobs of an
  // indexed page in the bin still count as referenced.
  for (const auto& [doc, data] : nb->index) ids.insert(data.blobs.begin(), data.blobs.end());
  return std::vector<std::string>(ids.begin(), ids.end());
}

}  // namespace notes_core::host
