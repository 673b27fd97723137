// A document's history, previews of earlier versions and restores.
#include <charconv>

#include "mavo_internal/mavo/commit_options.h"
#include "model_notes/common.h"
#include "model_notes/history.h"
#include "notes_core/host/host.h"

namespace notes_core::host {

namespace {

// Change groups this close together show as one entry.
constexpr std::uint64_t kHistoryWindowSecs = 60;

// Turns a model error into a host error. Both callers parse before they look up the document, so
// bad frontier text fails before any document is touched.
Result<mavo::Frontiers> parse_frontiers(const std::vector<std::string>& texts) {
  auto f = model_notes::history::frontiers_from_strings(texts);
  if (!f) return base::Err(from_model(std::move(f).error()));
  return std::move(*f);
}

}  // namespace

nlohmann::ordered_json HistoryEntry::to_json() const {
  nlohmann::ordered_json j;
  j["peer"] = peer;
  // The key is present even when the device is unknown; its value is then null.
  j["deviceId"] = device_id ? nlohmann::ordered_json(*device_id) : nlohmann::ordered_json(nullptr);
  j["start"] = start;
  j["end"] = end;
  j["ops"] = ops;
  j["frontiers"] = frontiers;
  return j;
}

nlohmann::ordered_json VersionPreview::to_json() const {
  nlohmann::ordered_json j;
  j["text"] = text;
  j["pm"] = nlohmann::ordered_json::parse(pm.dump());
  j["title"] = title;
  return j;
}

// Works for a page and for the notebook's own document. Device names come from the notebook
// document in both cases, since that is where peers are mapped to devices.
Result<std::vector<HistoryEntry>> NotesHost::history(std::string_view doc) {
  BASE_TRY(ref, doc_ref(doc));
  auto groups = model_notes::history::change_groups(*ref.doc, kHistoryWindowSecs);
  BASE_TRY(nb, nb_mut(ref.notebook));
  std::vector<HistoryEntry> out;
  out.reserve(groups.size());
  for (auto& g : groups) {
    HistoryEntry e;
    std::uint64_t p = 0;
    auto [end, ec] = std::from_chars(g.peer.data(), g.peer.data() + g.peer.size(), p);
    // The whole text must be a decimal u64. For "12x" parsing stops at the x, so device_id stays
    // unset, but the entry is still listed.
    if (ec == std::errc() && end == g.peer.data() + g.peer.size()) e.device_id = nb->doc.device_of(p);
    // Must come after the check above, which compares pointers into g.peer.
    e.peer = std::move(g.peer);
    e.start = g.start;
    e.end = g.end;
    e.ops = g.ops;
    e.frontiers = std::move(g.frontiers);
    out.push_back(std::move(e));
  }
  return out;
}

// Builds the page from a fork at the given frontiers and reads text, JSON and title from that. The
// open document stays at its current version, and nothing is committed or queued.
Result<VersionPreview> NotesHost::checkout_preview(std::string_view doc, const std::vector<std::string>& frontiers) {
  BASE_TRY(f, parse_frontiers(frontiers));
  BASE_TRY(ref, doc_ref(doc));
  auto fork = ref.doc->fork_at(f);
  if (!fork) return base::Err(CoreError::engine(std::move(fork).error()));
  model_notes::PageDoc page = model_notes::PageDoc::from_doc(std::move(*fork));
  VersionPreview out;
  out.text = page.plain_text();
  out.pm = page.to_pm_json();
  out.title = page.title();
  return out;
}

// Reverts the live document, commits at the host's current time and then runs the same follow-up
// as an edit. The result is the document's frontiers after all that, not the ones passed in.
Result<std::vector<std::string>> NotesHost::restore_version(std::string_view doc,
                                                            const std::vector<std::string>& frontiers) {
  BASE_TRY(f, parse_frontiers(frontiers));
  BASE_TRY(ref, doc_ref(doc));
  if (auto r = ref.doc->inner().revert_to(f); !r) return base::Err(CoreError::engine(std::move(r).error()));
  model_notes::commit_at(*ref.doc, now);
  // A notebook's own document has the notebook's id, so equal ids mean that the tree was restored
  // rather than a page.
  if (doc == ref.notebook) {
    BASE_TRY_VOID(after_notebook_change(ref.notebook));
  } else {
    BASE_TRY_VOID(after_page_change(ref.notebook, doc));
  }
  return frontiers_to_strings(ref.doc->oplog_frontiers());
}

}  // namespace notes_core::host
