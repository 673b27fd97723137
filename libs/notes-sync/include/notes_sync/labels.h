/*
 * Gives each signature, digest and key derivation its own leading words, so that a value made for
 * one purpose cannot pass for another.
 */
#pragma once
// The domain-separation labels and purpose words. Every device and the relay
// use these exact bytes; changing one breaks every peer.
#include <string_view>

namespace notes_sync::labels {

// subscribe signs this, then the relay's challenge, then the notebook id.
inline constexpr std::string_view kAuthentication = "velkora-notes:auth:v1";             // 21
inline constexpr std::string_view kStopSharing = "velkora-notes:stop-sharing:v1";        // 29
// Opens the associated data of an encrypted member name.
inline constexpr std::string_view kDisplayName = "velkora-notes:name:v1";                // 21
inline constexpr std::string_view kEnvelopeSignature = "velkora-notes:envelope:v1";      // 25
inline constexpr std::string_view kAssociatedData = "velkora-notes:aad:v1";              // 20
inline constexpr std::string_view kNotebookKey = "velkora-notes:notebook-key:v1";        // 29
inline constexpr std::string_view kDeviceId = "velkora-notes:device-id:v1";              // 26
// Part of the HKDF info on both sides of a key wrap; sender and recipient derive different keys if
// it differs.
inline constexpr std::string_view kKeyWrap = "velkora-notes:keywrap:v1";                 // 24
inline constexpr std::string_view kBlobId = "velkora-notes:blob-id:v1";                  // 24
inline constexpr std::string_view kPageDoc = "velkora-notes:page-doc:v1";                // 25
inline constexpr std::string_view kInvite = "velkora-notes:invite:v1";                   // 23

// HKDF info words.
inline constexpr std::string_view kContentWord = "content";     // 7
// An epoch key yields separate subkeys for names and for content, because only this word differs
// between the two derivations.
inline constexpr std::string_view kNameWord = "name";           // 4
inline constexpr std::string_view kInviteIdWord = "invite-id";  // 9
inline constexpr std::string_view kJoinSealWord = "join-seal";  // 9

// A lost or added character stops the build. A swap that keeps the length passes, so compare the
// spelling by eye.
static_assert(kAuthentication.size() == 21 && kStopSharing.size() == 29 && kDisplayName.size() == 21 &&
              kEnvelopeSignature.size() == 25 && kAssociatedData.size() == 20 &&
              kNotebookKey.size() == 29 && kDeviceId.size() == 26 && kKeyWrap.size() == 24 &&
              kBlobId.size() == 24 && kPageDoc.size() == 25 && kInvite.size() == 23);
static_assert(kContentWord.size() == 7 && kNameWord.size() == 4 && kInviteIdWord.size() == 9 &&
              kJoinSealWord.size() == 9);

}  // namespace notes_sync::labels
