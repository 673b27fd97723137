#pragma once
// The member list: a chain of signed versions, each the plain body of a
// MemberList envelope.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "notes_sync/envelope.h"

namespace notes_sync {

struct Member {
  DeviceId device{};
  Key32 sign_public{};
  Key32 x25519_public{};
  Role role = Role::Read;
  Nonce24 name_nonce{};
  Bytes encrypted_name;
};

struct MemberList {
  static constexpr std::size_t kMaxMembers = 1000;
  static constexpr std::size_t kMaxEncryptedName = 512;

  NotebookId notebook{};
  std::uint64_t version = 0;
  std::uint32_t epoch = 0;
  std::vector<Member> members;

  Bytes to_bytes() const;
  // "malformed member list" unless the bytes are exactly one list.
  static SyncResult<MemberList> parse(std::span<const std::uint8_t> body);

  const Member* find(const DeviceId& d) const;
};

// The versions accepted so far, oldest first.
class MemberChain {
 public:
  bool empty() const { return versions_.empty(); }
  const MemberList* head() const { return versions_.empty() ? nullptr : &versions_.back(); }
  const std::vector<Bytes>& envelopes() const { return envelopes_; }
  // Whether `d` was listed by some version.
  bool ever_listed(const DeviceId& d) const;

  // Takes one MemberList envelope for `notebook`: true when it became the
  // new head, false when it is a version the chain already holds.
  SyncResult<bool> add(const NotebookId& notebook, std::span<const std::uint8_t> envelope);

 private:
  std::vector<Bytes> envelopes_;
  std::vector<MemberList> versions_;
  std::map<std::uint64_t, std::size_t> by_version_;
};

}  // namespace notes_sync
