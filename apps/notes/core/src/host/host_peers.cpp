// The peer-to-device map of each notebook, and rebinding a device.
#include <charconv>

#include "mavo_internal/mavo/commit_options.h"
#include "notes_core/host/host.h"

namespace notes_core::host {

namespace {

// A peer-map key: decimal u64, one leading "+" allowed.
std::optional<std::uint64_t> peer_key(std::string_view key) {
  // from_chars takes no plus sign, so it is removed here. "+12" gives 12, while "+", "++1", "12a"
  // and numbers beyond 64 bits give nothing.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return v;
}

}  // namespace

// Commits with the peers origin stay out of the undo stack, so undoing an edit does not take back
// a peer registration. register_peer_quietly sets that origin.
mavo::UndoManager host_undo_manager(const model_notes::NotebookDoc& doc) {
  mavo::UndoManager undo = doc.undo_manager();
  undo.add_exclude_origin_prefix(kPeersOrigin);
  return undo;
}

// Returns false without writing when the peer is already mapped to this device, so repeated calls
// add no changes.
Result<bool> register_peer_quietly(model_notes::NotebookDoc& doc, std::uint64_t peer, const std::string& device) {
  auto known = doc.device_of(peer);
  if (known && *known == device) return false;
  // The options apply to the next commit, so they must be set right before register_peer.
  doc.doc.inner().set_next_commit_options(mavo_internal::CommitOptions::default_().with_origin(kPeersOrigin));
  auto r = doc.register_peer(peer, device);
  if (!r) return base::Err(from_model(std::move(r).error()));
  return *r;
}

// In each open notebook, every peer mapped to the old device is mapped to the new one. Keys that
// are not valid peer numbers are skipped.
Result<void> NotesHost::rebind_device(std::string_view from, std::string_view to) {
  device_id = std::string(to);
  std::vector<std::string> ids;
  // The ids are copied so that the loop does not depend on iterators into notebooks while it calls
  // other host methods.
  for (const auto& [id, nb] : notebooks) ids.push_back(id);
  for (const auto& id : ids) {
    Notebook& nb = *notebooks.at(id);
    nb.known_peers.clear();
    // Matching peers are collected first and written afterwards, so the map is not changed while
    // it is read.
    std::vector<std::uint64_t> peers;
    auto map = nb.doc.doc.get_map("peers");
    if (map) {
      if (auto value = map->get_value(); value) {
        if (const auto* m = value->as_map()) {
          for (const auto& [key, v] : **m) {
            const auto* s = v.as_string();
            if (!s || s->as_str() != from) continue;
            if (auto p = peer_key(key)) peers.push_back(*p);
          }
        }
      }
    }
    bool changed = false;
    for (std::uint64_t p : peers) {
      BASE_TRY(r, register_peer_quietly(nb.doc, p, device_id));
      changed = changed || r;
    }
    BASE_TRY_VOID(register_peers(id, id));
    if (changed) BASE_TRY_VOID(flush(id, id));
  }
  return {};
}

}  // namespace notes_core::host
