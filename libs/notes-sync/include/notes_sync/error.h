/*
 * Defines two error value types and SyncResult, the return type built on the second. A
 * MemberListError keeps a kind and two numbers and renders its text on request, while a SyncError
 * stores finished text beside its kind. member_list folds the first into the second, after which
 * the list error's own kind and numbers can no longer be read separately.
 */
#pragma once
// The failures of the sync core. Each renders the exact text the page shows.
#include <cstdint>
#include <string>
#include <utility>

#include "base/result.h"

namespace notes_sync {

class MemberListError {
 public:
  enum class Kind : std::uint8_t {
    BadGenesis, GenesisSignerNotOwner, VersionNotIncreasing, SignerNotOwner, NoOwnerLeft,
    DeviceIdMismatch, DuplicateMember, TooManyMembers, RemovalWithoutRotation, BadEpoch,
    CoOwnerMayNotChangeOwner, HeaderMismatch,
  };
  // Kinds that have no numbers to report leave both at 0.
  explicit MemberListError(Kind kind, std::uint64_t a = 0, std::uint64_t b = 0) : kind_(kind), a_(a), b_(b) {}
  Kind kind() const { return kind_; }
  std::string to_string() const;
  // Equality covers the two numbers as well, so the same kind with (3, 3) and with (3, 2) are
  // different errors.
  bool operator==(const MemberListError&) const = default;

 private:
  Kind kind_;
  std::uint64_t a_, b_;  // (prev, got) or the limit
};

class SyncError {
 public:
  enum class Kind : std::uint8_t {
    Malformed, BadSignature, Decrypt, MissingEpochKey, WrongNotebook, WrongKind, WrongEpoch, NotMember,
    Forbidden, MemberList, UnknownInvite, InviteUsed, InviteExpired, BadInvite, NotOwnEnvelope, WeakKey,
    // A failure of its own text ("no device keys", "not a member yet", ...).
    Plain,
  };
  static SyncError malformed(std::string what) { return {Kind::Malformed, "malformed " + what}; }
  static SyncError bad_signature() { return {Kind::BadSignature, "signature invalid"}; }
  static SyncError decrypt() { return {Kind::Decrypt, "decryption failed (wrong key, or the data was tampered with)"}; }
  static SyncError missing_epoch_key(std::uint32_t epoch) {
    return {Kind::MissingEpochKey, "no key for epoch " + std::to_string(epoch)};
  }
  static SyncError wrong_notebook() { return {Kind::WrongNotebook, "the envelope belongs to another notebook"}; }
  static SyncError wrong_kind(std::string_view kind) {
    return {Kind::WrongKind, "unexpected envelope kind " + std::string(kind)};
  }
  // The received epoch comes first: wrong_epoch(5, 3) reads "epoch 5 is not accepted (current
  // epoch 3)". Swapped arguments would compile and mislead.
  static SyncError wrong_epoch(std::uint32_t got, std::uint32_t current) {
    return {Kind::WrongEpoch,
            "epoch " + std::to_string(got) + " is not accepted (current epoch " + std::to_string(current) + ")"};
  }
  static SyncError not_member() { return {Kind::NotMember, "the author is not a member of the notebook"}; }
  static SyncError forbidden(std::string_view role, std::string_view kind) {
    return {Kind::Forbidden, "a " + std::string(role) + " member may not send " + std::string(kind)};
  }
  static SyncError member_list(const MemberListError& e) {
    return {Kind::MemberList, "member list refused: " + e.to_string()};
  }
  static SyncError unknown_invite() { return {Kind::UnknownInvite, "unknown invite"}; }
  static SyncError invite_used() { return {Kind::InviteUsed, "the invite was already used"}; }
  static SyncError invite_expired() { return {Kind::InviteExpired, "the invite has expired"}; }
  static SyncError bad_invite(std::string_view what) { return {Kind::BadInvite, "invalid invite: " + std::string(what)}; }
  static SyncError not_own_envelope() {
    return {Kind::NotOwnEnvelope, "only the author's own device can re-encrypt its envelopes"};
  }
  static SyncError weak_key() { return {Kind::WeakKey, "a low-order public key was rejected"}; }
  // All such failures share one kind, so a caller can tell them apart only by their text.
  static SyncError plain(std::string text) { return {Kind::Plain, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& to_string() const { return message_; }
  // The text is compared too, so two Plain errors are equal only when their wording is.
  bool operator==(const SyncError&) const = default;

 private:
  // Private, so outside code has to use the factories above, which keep each kind paired with its
  // wording.
  SyncError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <class T>
using SyncResult = base::Result<T, SyncError>;

}  // namespace notes_sync
