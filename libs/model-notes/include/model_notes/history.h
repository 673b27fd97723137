#pragma once
// A document's history grouped for the history view, and versions as the
// lists of operation-id texts in which they travel.
#include <cstdint>
#include <string>
#include <vector>

#include "mavo/mavo.h"
#include "model_notes/error.h"

namespace model_notes::history {

struct ChangeGroup {
  std::string peer;  // decimal
  std::int64_t start = 0;  // ms
  std::int64_t end = 0;    // ms
  std::uint32_t ops = 0;
  std::vector<std::string> frontiers;
  bool operator==(const ChangeGroup&) const = default;
};

// Runs of consecutive changes by one peer, at most `window_s` seconds
// apart; the genesis peer 0 forms no group. Never fails: a walk that stops
// early gives the groups built so far.
std::vector<ChangeGroup> change_groups(mavo::MavoDoc& doc, std::uint64_t window_s);

std::vector<std::string> frontiers_to_strings(const mavo::Frontiers& f);
NotesResult<mavo::Frontiers> frontiers_from_strings(const std::vector<std::string>& texts);

}  // namespace model_notes::history
