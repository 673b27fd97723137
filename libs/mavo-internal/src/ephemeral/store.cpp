/*
 * Keeps one record per key: an optional value, a clock that orders writes and the local arrival
 * time. A record without a value marks a deletion. Local writes return the bytes of a one-entry
 * message, which apply on another store decodes and merges, the higher clock winning. Deletions
 * are kept like other writes, so that an older update can't bring a value back, until
 * remove_outdated drops the record by age.
 */
#include "mavo_internal/ephemeral/store.h"

#include <algorithm>

#include "base/compact.h"

namespace mavo_internal::ephemeral {

namespace {
constexpr std::uint8_t kVersion = 1;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;

MavoError bad(std::string_view why) { return MavoError::DecodeError("Decode ephemeral state failed: " + std::string(why)); }

void write_entry(base::compact::Writer& w, std::string_view key, const std::optional<MavoValue>& value,
                 std::int64_t clock) {
  w.write_str(key);
  w.write_option_tag(value.has_value());
  if (value) value->encode_compact(w);
  w.write_i64(clock);
}
}  // namespace

std::vector<std::uint8_t> encode_entries(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  base::compact::Writer w(out);
  w.write_u8(kVersion);
  w.write_len(entries.size());
  for (const Entry& e : entries) write_entry(w, e.key, e.value, e.clock);
  return out;
}

base::Result<std::vector<Entry>, MavoError> decode_entries(std::span<const std::uint8_t> bytes) {
  base::compact::Reader r(bytes);
  auto version = r.read_u8();
  if (!version || *version != kVersion) return base::Err(bad("unknown version"));
  // Every entry takes at least three bytes: key length, option tag, clock.
  auto n = r.read_len(3);
  if (!n) return base::Err(bad("bad count"));
  std::vector<Entry> out;
  out.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    Entry e;
    auto key = r.read_str();
    if (!key) return base::Err(bad("bad key"));
    e.key = std::string(*key);
    auto has = r.read_option_tag();
    if (!has) return base::Err(bad("bad value tag"));
    if (*has) {
      auto v = MavoValue::decode_compact(r);
      if (!v) return base::Err(bad("bad value"));
      e.value = std::move(*v);
    }
    auto clock = r.read_i64();
    if (!clock) return base::Err(bad("bad clock"));
    e.clock = *clock;
    out.push_back(std::move(e));
  }
  // Leftover bytes mean the count and the payload disagree, so the whole message is refused.
  if (!r.at_end()) return base::Err(bad("trailing bytes"));
  return out;
}

std::vector<std::uint8_t> EphemeralStore::write_local(std::string_view key, std::optional<MavoValue> value,
                                                      std::int64_t now, Change& change) {
  change = Change{};
  change.by = By::Local;
  auto it = records_.find(key);
  std::int64_t clock = now;
  if (it != records_.end()) {
    // The new clock must exceed the stored one, or other stores would skip this write in apply.
    // With 100 stored and now at 90, the write gets 101, while its arrival time is still 90.
    if (it->second.clock >= clock) clock = it->second.clock + 1;
    // Read before the record is overwritten, since it decides between added, updated and removed.
    // Deleting an already deleted key reports no change but still raises the clock.
    const bool had = it->second.value.has_value();
    if (value) {
      (had ? change.updated : change.added).emplace_back(key);
    } else if (had) {
      change.removed.emplace_back(key);
    }
    it->second = Record{std::move(value), clock, now};
  } else {
    if (value) change.added.emplace_back(key);
    // Deleting an unknown key also stores a record, so a later import with a lower or equal clock
    // is ignored.
    it = records_.emplace(std::string(key), Record{std::move(value), clock, now}).first;
  }
  std::vector<std::uint8_t> out;
  base::compact::Writer w(out);
  w.write_u8(kVersion);
  w.write_len(1);
  // value was moved into the record, so the entry is written from there.
  write_entry(w, key, it->second.value, clock);
  return out;
}

std::vector<std::uint8_t> EphemeralStore::set(std::string_view key, MavoValue value, std::int64_t now,
                                              Change& change) {
  return write_local(key, std::move(value), now, change);
}

std::vector<std::uint8_t> EphemeralStore::delete_(std::string_view key, std::int64_t now, Change& change) {
  return write_local(key, std::nullopt, now, change);
}

base::Result<Change, MavoError> EphemeralStore::apply(std::span<const std::uint8_t> bytes, std::int64_t now) {
  // Decoding finishes before any record is touched, so a malformed message leaves the store as it
  // was.
  auto entries = decode_entries(bytes);
  if (!entries) return base::Err(std::move(entries).error());
  Change change;
  change.by = By::Import;
  for (Entry& e : *entries) {
    auto it = records_.find(e.key);
    // An equal clock keeps the stored record and its arrival time. With 101 stored, 101 is skipped
    // and 102 is taken.
    if (it != records_.end() && e.clock <= it->second.clock) continue;
    const bool had = it != records_.end() && it->second.value.has_value();
    if (e.value) {
      (had ? change.updated : change.added).push_back(e.key);
    } else if (had) {
      change.removed.push_back(e.key);
    }
    if (it != records_.end()) {
      it->second = Record{std::move(e.value), e.clock, now};
    } else {
      records_.emplace(std::move(e.key), Record{std::move(e.value), e.clock, now});
    }
  }
  return change;
}

Change EphemeralStore::remove_outdated(std::int64_t now) {
  Change change;
  change.by = By::Timeout;
  // With a lifetime of 30, a record that arrived at 100 goes once now reaches 130. Deletions go
  // unreported, and after that an update with any clock is accepted for the key.
  for (auto it = records_.begin(); it != records_.end();) {
    // A clock set back keeps the record until it has really aged.
    if (now - it->second.arrived >= lifetime_) {
      if (it->second.value) change.removed.push_back(it->first);
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  return change;
}

std::optional<MavoValue> EphemeralStore::get(std::string_view key) const {
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  return it->second.value;
}

std::vector<std::string> EphemeralStore::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, r] : records_) {
    if (r.value) out.push_back(k);
  }
  return out;
}

std::vector<std::pair<std::string, MavoValue>> EphemeralStore::all_states() const {
  std::vector<std::pair<std::string, MavoValue>> out;
  for (const auto& [k, r] : records_) {
    if (r.value) out.emplace_back(k, *r.value);
  }
  return out;
}

std::vector<std::uint8_t> EphemeralStore::encode(std::string_view key) const {
  std::vector<Entry> one;
  auto it = records_.find(key);
  // A missing or deleted key gives a valid message with zero entries, so this call can't send a
  // deletion; encode_all does.
  if (it != records_.end() && it->second.value) one.push_back(Entry{it->first, it->second.value, it->second.clock});
  return encode_entries(one);
}

std::vector<std::uint8_t> EphemeralStore::encode_all() const {
  std::vector<Entry> all;
  for (const auto& [k, r] : records_) all.push_back(Entry{k, r.value, r.clock});
  return encode_entries(all);
}

}  // namespace mavo_internal::ephemeral
