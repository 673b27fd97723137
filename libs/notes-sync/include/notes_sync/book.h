#pragma once
// The sharing state of one notebook on this device, and its saved form.
#include <optional>
#include <string>
#include <vector>

#include "notes_sync/invite.h"
#include "notes_sync/keys.h"
#include "notes_sync/member_list.h"

namespace notes_sync {

struct SyncBook {
  NotebookId notebook{};
  std::string local_id;
  EpochKeys keys;
  std::vector<Invitation> invites;
  std::optional<InviteToken> joining;
  bool requested = false;
  std::vector<JoinRecord> joins;
  MemberChain chain;
  // The last challenge of the relay socket; never saved.
  std::optional<Key32> challenge;

  // Records of a 4-byte little-endian length each.
  Bytes save() const;
  static SyncResult<SyncBook> load(std::span<const std::uint8_t> bytes);
};

}  // namespace notes_sync
