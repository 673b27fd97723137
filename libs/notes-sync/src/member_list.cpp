/*
 * Keeps the history of a notebook's member lists and decides whether a new signed list may extend
 * it. MemberList is one version and its byte form; MemberChain holds the accepted versions beside
 * the envelopes they came in. A new list passes through add, which checks the envelope, the
 * signer's right under the previous version, the list by itself and then the change between the
 * two. State changes after the last check, so a refused list leaves the chain as it was.
 */
#include "notes_sync/member_list.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/compact.h"
#include "read_fixed.h"

namespace notes_sync {

namespace {

using base::compact::Reader;
using base::compact::Writer;
using MLE = MemberListError;

using detail::read_fixed;

SyncError refused(MLE::Kind k, std::uint64_t a = 0, std::uint64_t b = 0) {
  return SyncError::member_list(MLE(k, a, b));
}

// Covers the rules a list must meet by itself, whatever came before it. Deriving the device id
// again from the signing key stops an entry from pairing one device's id with another key.
std::optional<SyncError> check_version(const MemberList& l) {
  if (l.members.size() > MemberList::kMaxMembers) return refused(MLE::Kind::TooManyMembers, MemberList::kMaxMembers);
  std::set<DeviceId> seen;
  bool owner = false;
  for (const Member& m : l.members) {
    if (device_id_of(m.sign_public) != m.device) return refused(MLE::Kind::DeviceIdMismatch);
    if (!seen.insert(m.device).second) return refused(MLE::Kind::DuplicateMember);
    if (m.encrypted_name.size() > MemberList::kMaxEncryptedName) return refused(MLE::Kind::HeaderMismatch);
    owner = owner || is_owner_like(m.role);
  }
  if (!owner) return refused(MLE::Kind::NoOwnerLeft);
  return std::nullopt;
}

// Plain owners without co-owners, unlike the is_owner_like test above.
std::set<DeviceId> owners(const MemberList& l) {
  std::set<DeviceId> s;
  for (const Member& m : l.members)
    if (m.role == Role::Owner) s.insert(m.device);
  return s;
}

}  // namespace

Bytes MemberList::to_bytes() const {
  Bytes out;
  Writer w(out);
  w.write_raw(notebook);
  w.write_u64(version);
  w.write_u32(epoch);
  w.write_len(members.size());
  for (const Member& m : members) {
    w.write_raw(m.device);
    w.write_raw(m.sign_public);
    w.write_raw(m.x25519_public);
    w.write_variant(static_cast<std::uint32_t>(m.role));
    w.write_raw(m.name_nonce);
    w.write_bytes(m.encrypted_name);
  }
  return out;
}

SyncResult<MemberList> MemberList::parse(std::span<const std::uint8_t> body) {
  auto bad = [] { return base::Err(SyncError::malformed("member list")); };
  Reader r(body);
  MemberList l;
  if (!read_fixed(r, l.notebook)) return bad();
  auto version = r.read_u64();
  auto epoch = r.read_u32();
  if (!version || !epoch) return bad();
  l.version = *version;
  l.epoch = *epoch;
  // device, two keys, role, nonce, name length: at least 122 bytes each.
  auto n = r.read_len(122);
  if (!n) return bad();
  l.members.resize(*n);
  for (Member& m : l.members) {
    if (!read_fixed(r, m.device) || !read_fixed(r, m.sign_public) || !read_fixed(r, m.x25519_public)) return bad();
    auto role = r.read_variant();
    if (!role || *role > 3) return bad();
    m.role = static_cast<Role>(*role);
    if (!read_fixed(r, m.name_nonce)) return bad();
    auto name = r.read_bytes();
    if (!name) return bad();
    m.encrypted_name.assign(name->begin(), name->end());
  }
  if (!r.at_end()) return bad();
  return l;
}

// The pointer leads into members and is valid only as long as that vector is not changed.
const Member* MemberList::find(const DeviceId& d) const {
  for (const Member& m : members)
    if (m.device == d) return &m;
  return nullptr;
}

// Searches the old versions as well, so a device that has since been removed still counts.
bool MemberChain::ever_listed(const DeviceId& d) const {
  return std::any_of(versions_.begin(), versions_.end(), [&](const MemberList& l) { return l.find(d) != nullptr; });
}

// Returns true when the list was appended, false when the same bytes are already held, and an
// error when it is refused.
SyncResult<bool> MemberChain::add(const NotebookId& notebook, std::span<const std::uint8_t> bytes) {
  BASE_TRY(env, Envelope::parse(bytes));
  if (env.kind != Kind::MemberList) return base::Err(SyncError::wrong_kind(kind_name(env.kind)));
  BASE_TRY(list, MemberList::parse(env.body));
  // A version the chain holds is known by its bytes, before any signature.
  if (auto it = by_version_.find(list.version); it != by_version_.end()) {
    const Bytes& held = envelopes_[it->second];
    if (held.size() == bytes.size() && std::equal(held.begin(), held.end(), bytes.begin())) return false;
  }
  if (env.notebook != notebook) return base::Err(SyncError::wrong_notebook());
  const MemberList* prev = head();
  const Member* signer = nullptr;
  if (prev == nullptr) {
    // An empty chain has no earlier version to judge the signer by, so the first list vouches for
    // its own owner.
    if (list.version != 1 || list.epoch != 0) return base::Err(refused(MLE::Kind::BadGenesis));
    signer = list.find(env.author);
    if (signer == nullptr || signer->role != Role::Owner) return base::Err(refused(MLE::Kind::GenesisSignerNotOwner));
  } else {
    // The right to sign comes from the previous version. Looking in the new list would let a
    // device add itself.
    signer = prev->find(env.author);
    if (signer == nullptr) return base::Err(SyncError::not_member());
    if (!is_owner_like(signer->role)) return base::Err(refused(MLE::Kind::SignerNotOwner));
  }
  if (!env.verify(signer->sign_public)) return base::Err(SyncError::bad_signature());
  if (list.notebook != env.notebook || env.doc != DocId{} || env.epoch != list.epoch || env.covers != 0)
    return base::Err(refused(MLE::Kind::HeaderMismatch));
  // Versions must grow but may skip: 5 can follow 2. Different bytes under a version already held
  // do not replace it.
  if (prev != nullptr && list.version <= prev->version)
    return base::Err(refused(MLE::Kind::VersionNotIncreasing, prev->version, list.version));
  if (auto e = check_version(list)) return base::Err(std::move(*e));
  if (prev != nullptr) {
    // The widening matters at the top of the range: in 32 bits 4294967295 + 1 would wrap to 0 and
    // let the epoch start over.
    if (list.epoch != prev->epoch && list.epoch != std::uint64_t{prev->epoch} + 1)
      return base::Err(refused(MLE::Kind::BadEpoch, prev->epoch, list.epoch));
    bool removal = std::any_of(prev->members.begin(), prev->members.end(),
                               [&](const Member& m) { return list.find(m.device) == nullptr; });
    // A removed device still knows the old key, so the list that drops it must move to a new
    // epoch. Replacing one device by another counts as a removal.
    if (removal && list.epoch == prev->epoch) return base::Err(refused(MLE::Kind::RemovalWithoutRotation));
    if (signer->role == Role::CoOwner && owners(*prev) != owners(list))
      return base::Err(refused(MLE::Kind::CoOwnerMayNotChangeOwner));
  }
  // The index is taken before the envelope is appended. Done afterwards it would point one past
  // the entry.
  by_version_[list.version] = envelopes_.size();
  envelopes_.emplace_back(bytes.begin(), bytes.end());
  versions_.push_back(std::move(list));
  return true;
}

}  // namespace notes_sync
