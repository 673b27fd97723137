/*
 * Plays a whole pairing in a constructor: the owner shares a notebook and invites, the member asks
 * to join, and the owner's admission is fed back as one frame. The random source is seeded first,
 * so the order of the calls decides the keys and ids; adding or swapping one changes them.
 */
#pragma once
// The devices of the golden test, rebuilt from the same seed, so that its
// frames (the seeds) open here.
#include <string>

#include <nlohmann/json.hpp>

#include "base/compact.h"
#include "notes_sync/core.h"

namespace notes_sync::fuzz {

inline constexpr std::uint64_t kNow = 1'800'000'000;

struct Devices {
  SyncCore owner, member, joining;
  std::string nb;

  Devices() {
    crypto::seed_random(72);
    (void)owner.device_load(owner.device_create());
    (void)member.device_load(member.device_create());
    auto made = *owner.share_create("nb-local", "Alice");
    nb = nlohmann::json::parse(made.json)["notebook"];
    auto inv = nlohmann::json::parse(*owner.invite_create(nb, "edit", "relay.example", kNow));
    (void)member.join_start(inv["fragment"].get<std::string>(), kNow);
    // Copied after join_start and before the request, so this device stays at that stage.
    joining = member;
    Bytes request = *member.join_request(nb, "Bob", kNow);
    (void)owner.handle(nb, frame(11, {request}), kNow);
    auto admitted = *owner.admit(nb, inv["inviteId"].get<std::string>());
    Bytes sub;
    base::compact::Writer w(sub);
    w.write_variant(1);
    w.write_raw(*notebook_id_from_hex(nb));
    w.write_len(2);
    w.write_bytes(made.genesis);
    w.write_bytes(admitted[0]);
    w.write_len(1);
    w.write_bytes(admitted[1]);
    w.write_len(0);
    w.write_len(0);
    (void)member.handle(nb, sub, kNow);
    // Goes back to the system source, so later random bytes are not part of the fixed stream.
    crypto::seed_random(std::nullopt);
  }

  static Bytes frame(std::uint32_t tag, const Bytes& envelope) {
    Bytes out;
    base::compact::Writer w(out);
    w.write_variant(tag);
    w.write_bytes(envelope);
    return out;
  }
};

}  // namespace notes_sync::fuzz
