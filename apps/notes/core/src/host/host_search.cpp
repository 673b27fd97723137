#include <string>
#include <utility>
#include <vector>

#include "notes_core/host/host.h"

namespace notes_core::host {

void NotesHost::update_hidden(Notebook& nb) {
  mavo::VersionVector vv = nb.doc.doc.oplog_vv();
  if (nb.hidden_at && *nb.hidden_at == vv) return;
  // Walking the tree per keystroke would cost the whole notebook; it only
  // changes with the notebook document.
  nb.hidden.clear();
  for (auto& page : nb.doc.pages()) {
    if (page.in_bin) nb.hidden.insert(std::move(page.doc));
  }
  nb.hidden_at = std::move(vv);
}

HiddenPages NotesHost::hidden_pages() {
  HiddenPages out;
  for (auto& [id, nb] : notebooks) {
    update_hidden(*nb);
    out.emplace(id, nb->hidden);
  }
  return out;
}

std::vector<notes_core::search::SearchHit> NotesHost::search(std::string_view query,
                                                             std::optional<std::string_view> notebook,
                                                             std::uint32_t limit) {
  refresh();
  // Only notebooks that hide something are asked; a handful at most, so a
  // list beats a map keyed by strings.
  std::vector<std::pair<std::string_view, const std::set<std::string, std::less<>>*>> hiding;
  for (auto& [id, nb] : notebooks) {
    if (notebook && *notebook != id) continue;
    update_hidden(*nb);
    if (!nb->hidden.empty()) hiding.emplace_back(id, &nb->hidden);
  }
  notes_core::search::SearchIndex::Visible visible;
  if (!hiding.empty()) {
    visible = [&hiding](std::string_view nb_id, std::string_view doc_id) {
      for (const auto& [id, set] : hiding) {
        if (id == nb_id) return !set->contains(doc_id);
      }
      return true;
    };
  }
  return search_index.search(query, notebook, limit, visible);
}

}  // namespace notes_core::host
