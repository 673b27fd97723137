/*
 * Sets up devices and a shared notebook in one process and passes frames between them by hand,
 * with no network. A Device wraps a core with its keys loaded, and a Share holds the notebook and
 * the growing chain of member lists that a relay would keep. The relay functions write the frames
 * that cores take in through handle, whose JSON events the tests read. Bringing in a member runs
 * the whole path: invite, join request, admission, then a subscribed frame with the full chain and
 * the new key wrap.
 */
#pragma once
// Devices in one process, and relay frames written here with the compact
// writer (never with the core's own reader or builders).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/compact.h"
#include "notes_sync/book.h"
#include "notes_sync/core.h"

namespace notes_sync::testing {

using Json = nlohmann::json;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

template <class T>
T ok(SyncResult<T> r) {
  if (!r) ADD_FAILURE() << r.error().to_string();
  return std::move(*r);
}
// Chosen for results without a value, where there is nothing to hand back.
inline void ok(SyncResult<void> r) {
  if (!r) ADD_FAILURE() << r.error().to_string();
}
// A success gives a text that matches no expected message, so a call that should have failed shows
// up plainly in the comparison.
template <class T>
std::string err(const SyncResult<T>& r) {
  return r ? std::string("(succeeded)") : r.error().to_string();
}

namespace relay {

// Builds one message field by field, in wire order. The buffer must stay declared before the
// writer, which is constructed on it.
class Frame {
 public:
  explicit Frame(std::uint32_t tag) : w_(out_) { w_.write_variant(tag); }
  // Written without a length, for fields of fixed size such as ids and nonces. Use bytes for those
  // of varying size, which puts the length first.
  Frame& raw(std::span<const std::uint8_t> b) { w_.write_raw(b); return *this; }
  Frame& bytes(std::span<const std::uint8_t> b) { w_.write_bytes(b); return *this; }
  Frame& u16(std::uint16_t v) { w_.write_u16(v); return *this; }
  Frame& u32(std::uint32_t v) { w_.write_u32(v); return *this; }
  Frame& u64(std::uint64_t v) { w_.write_u64(v); return *this; }
  // The number of items comes first, then each item with its own length.
  Frame& seq(const std::vector<Bytes>& items) {
    w_.write_len(items.size());
    for (const Bytes& b : items) w_.write_bytes(b);
    return *this;
  }
  Bytes done() { return out_; }

 private:
  Bytes out_;
  base::compact::Writer w_;
};

inline NotebookId nb(const std::string& hex) { return *notebook_id_from_hex(hex); }

inline Bytes challenge(std::uint8_t fill = 7) {
  Key32 n;
  n.fill(fill);
  return Frame(0).raw(n).u16(513).done();
}
inline Bytes subscribed(const std::string& notebook, const std::vector<Bytes>& lists, const std::vector<Bytes>& wraps,
                        const std::vector<Bytes>& joins,
                        const std::vector<std::pair<std::string, std::uint64_t>>& docs = {}) {
  Frame f(1);
  f.raw(nb(notebook)).seq(lists).seq(wraps).seq(joins);
  // The docs have no length of their own, so seq cannot write them. A second writer appends them
  // to the finished bytes: the count, then a raw id and a number for each.
  Bytes out = f.done();
  base::compact::Writer w(out);
  w.write_len(docs.size());
  for (const auto& [d, last] : docs) {
    w.write_raw(*doc_id_from_hex(d));
    w.write_u64(last);
  }
  return out;
}
inline Bytes with_notebook(std::uint32_t tag, const std::string& notebook) { return Frame(tag).raw(nb(notebook)).done(); }
inline Bytes deliver(std::uint64_t seq, const Bytes& env) { return Frame(6).u64(seq).bytes(env).done(); }
// These messages hold nothing but an envelope, so they differ only in their tag. A deliver also
// puts a seq before it.
inline Bytes envelope_frame(std::uint32_t tag, const Bytes& env) { return Frame(tag).bytes(env).done(); }
inline Bytes presence(const Bytes& env) { return envelope_frame(8, env); }
inline Bytes members(const Bytes& env) { return envelope_frame(9, env); }
inline Bytes keys(const Bytes& env) { return envelope_frame(10, env); }
inline Bytes join(const Bytes& env) { return envelope_frame(11, env); }
inline Bytes blob(const Bytes& env) { return envelope_frame(12, env); }

}  // namespace relay

// A fixed time, so results do not depend on the clock.
inline constexpr std::uint64_t kNow = 1'800'000'000;

// The record is kept beside the core because tests read the device's secret keys from it to sign
// envelopes by hand.
struct Device {
  SyncCore core;
  std::string id;
  Bytes record;

  Device() {
    record = core.device_create();
    id = ok(core.device_load(record));
  }
  Json handle(const std::string& nb, const Bytes& frame, std::uint64_t now = kNow) {
    return Json::parse(core.handle(nb, frame, now));
  }
  Json status(const std::string& nb) { return Json::parse(ok(core.status(nb))); }
};

// An owner with a shared notebook, and helpers to bring others in.
struct Share {
  std::string nb;
  Bytes genesis;
  std::vector<Bytes> lists;  // the relay's chain

  Share(Device& owner, std::string local_id = "nb-local", std::string name = "Alice") {
    // Sharing creates the notebook id and the first member list, which must open the chain.
    auto made = ok(owner.core.share_create(local_id, name));
    nb = Json::parse(made.json)["notebook"];
    genesis = made.genesis;
    lists.push_back(genesis);
  }

  // Invites `joiner` with `role`, admits it and brings it up to date; the
  // key wrap it was given.
  Bytes bring_in(Device& owner, Device& joiner, const std::string& role, const std::string& name,
                 const std::vector<Device*>& others = {}) {
    Json inv = Json::parse(ok(owner.core.invite_create(nb, role, "relay.example", kNow)));
    ok(joiner.core.join_start(inv["fragment"].get<std::string>(), kNow));
    Bytes request = ok(joiner.core.join_request(nb, name, kNow));
    // The owner has to see the request before admit, which returns the new list first and the key
    // wrap second.
    EXPECT_EQ(owner.handle(nb, relay::join(request))["type"], "joinRequest");
    auto admitted = ok(owner.core.admit(nb, inv["inviteId"].get<std::string>()));
    // Added before the subscribed frame is built, because the joiner must find itself in the last
    // list.
    lists.push_back(admitted.at(0));
    // Members who joined earlier learn of the new list through this frame. The owner made it and
    // needs no copy.
    for (Device* d : others) EXPECT_EQ(d->handle(nb, relay::members(admitted.at(0)))["type"], "members");
    Json ev = joiner.handle(nb, relay::subscribed(nb, lists, {admitted.at(1)}, {}));
    EXPECT_EQ(ev["type"], "subscribed") << ev.dump();
    return admitted.at(1);
  }
};

}  // namespace notes_sync::testing
