/*
 * Turns a refused member list into one sentence for messages. MemberChain::add and its helpers
 * pick the kind and the numbers; nothing here decides a refusal.
 */
#include "notes_sync/error.h"

#include <fmt/format.h>

namespace notes_sync {

// For the version and epoch kinds a_ holds the previous value and b_ the new one, so they print in
// reverse: a_ 4 and b_ 3 give "version 3 does not follow version 4". TooManyMembers carries the
// limit in a_, not the size of the list.
std::string MemberListError::to_string() const {
  switch (kind_) {
    case Kind::BadGenesis: return "the first member list must have version 1 and epoch 0";
    case Kind::GenesisSignerNotOwner: return "the first member list must be signed by an owner listed in it";
    case Kind::VersionNotIncreasing: return fmt::format("version {} does not follow version {}", b_, a_);
    case Kind::SignerNotOwner: return "the signer is not an owner or co-owner of the previous version";
    case Kind::NoOwnerLeft: return "no owner or co-owner would remain";
    case Kind::DeviceIdMismatch: return "a device id does not match its signing key";
    case Kind::DuplicateMember: return "a device is listed twice";
    case Kind::TooManyMembers: return fmt::format("more than {} members", a_);
    case Kind::RemovalWithoutRotation: return "removing a member requires a new epoch (key rotation)";
    case Kind::BadEpoch: return fmt::format("epoch {} does not follow epoch {}", b_, a_);
    case Kind::CoOwnerMayNotChangeOwner: return "a co-owner may not remove, demote or create an owner";
    case Kind::HeaderMismatch: return "the envelope header does not match the member list";
  }
  return {};
}

}  // namespace notes_sync
