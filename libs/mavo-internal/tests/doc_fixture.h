/*
 * Builds documents with auto commit on, writes ops into their open transaction and turns the
 * results into strings that tests can compare. The small writers all go through apply(), which
 * pairs an op's content with the event hint describing the same edit. Reads go past the document's
 * interface to the concrete state behind the adapter. Setup and export failures throw, while a
 * failed read comes back as text.
 */
#pragma once
// Documents over the real state, edited through the transaction the way
// handlers record ops, and read back as deep values.
#include <stdexcept>
#include <string>
#include <vector>

#include "mavo_internal/mavo/doc_state_adapter.h"
#include "mavo_internal/mavo_doc.h"
#include "txn_fixture.h"

namespace doc_fixture {

using namespace txn_fixture;
using mavo_internal::ExportMode;
using mavo_internal::mavo::CommitOptions;
using mavo_internal::ImportStatus;
using mavo_internal::utils::subscription::Subscription;
using mavo_internal::version::VersionVector;
using Bytes = std::vector<std::uint8_t>;

inline MavoDoc started(mavo_common::PeerID peer) {
  MavoDoc d = MavoDoc::new_();
  if (!d.set_peer_id(peer)) throw std::runtime_error("set_peer_id");
  d.start_auto_commit();
  return d;
}

// The guard lasts only for the return expression, so the caller uses the reference without holding
// the lock. The cast throws std::bad_cast if the document runs on another kind of state.
inline mavo_internal::state::DocState& real(const MavoDoc& doc) {
  return dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**doc.inner()->state->lock()).doc_state();
}

inline void apply(MavoDoc& doc, const char* name, ContainerType type, RawOpContent content, EventHint hint) {
  const ContainerIdx idx = root(doc, name, type);
  // The guard taken in this condition is gone before start_auto_commit runs. The next line locks
  // again and keeps the transaction locked while the op is applied.
  if (!doc.inner()->txn->lock()->has_value()) doc.start_auto_commit();
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) throw std::runtime_error("no transaction");
  auto r = (*slot)->apply_local_op(idx, std::move(content), std::move(hint), doc.inner());
  if (!r) throw std::runtime_error(r.error().to_string());
}

inline void set(MavoDoc& doc, const char* key, MavoValue v, const char* map = "m") {
  apply(doc, map, ContainerType::Map, map_set(key, v), hint::Map{key, v});
}
inline void type(MavoDoc& doc, std::size_t pos, const std::string& text) {
  // Counts bytes, which equals the number of characters only for ASCII text, so callers should
  // pass ASCII.
  const auto n = static_cast<std::uint32_t>(text.size());
  apply(doc, "t", ContainerType::Text, text_insert(text, pos), insert_text_hint(static_cast<std::uint32_t>(pos), n));
}
// Inserts one value at pos, which need not be the end. The 1 in the hint is the number of values.
inline void push(MavoDoc& doc, std::size_t pos, MavoValue v) {
  apply(doc, "l", ContainerType::List, list_insert({v}, pos), hint::InsertList{1, pos});
}
inline void add(MavoDoc& doc, double v) {
  apply(doc, "c", ContainerType::Counter, counter_add(v), hint::Counter{v});
}

inline std::string deep(const MavoDoc& doc, const char* name, ContainerType type) {
  const ContainerIdx idx = root(doc, name, type);
  // Held until the value has been turned into a string, so no other holder of the lock can change
  // the state during the read.
  auto g = doc.inner()->state->lock();
  auto& st = dynamic_cast<mavo_internal::mavo::DocStateAdapter&>(**g).doc_state();
  auto v = st.get_container_deep_value(idx);
  if (!v) return "error: " + v.error().to_string();
  return v->debug_string();
}

// The map "m", the text "t", the list "l" and the counter "c".
inline std::string value(const MavoDoc& doc) {
  return deep(doc, "m", ContainerType::Map) + " | " + deep(doc, "t", ContainerType::Text) + " | " +
         deep(doc, "l", ContainerType::List) + " | " + deep(doc, "c", ContainerType::Counter);
}

// With the default empty version the export covers the whole history.
inline Bytes updates(MavoDoc& doc, const VersionVector& from = {}) {
  auto b = doc.export_(ExportMode::updates(from));
  if (!b) throw std::runtime_error(b.error().to_string());
  return *b;
}
inline Bytes snapshot(MavoDoc& doc) {
  auto b = doc.export_(ExportMode::snapshot());
  if (!b) throw std::runtime_error(b.error().to_string());
  return *b;
}

// Every event the document delivers, as "origin trigger container...".
struct EventLog {
  std::vector<std::string> events;
  // The callback captures this, so an EventLog must stay at its address while subscribed. events
  // is declared first and therefore exists before the subscription does.
  Subscription sub;
  explicit EventLog(MavoDoc& doc)
      : sub(doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [this](const event::DiffEvent& e) {
              std::string s = e.doc_diff->origin.to_string() + " " +
                              std::string(event::debug_name(e.doc_diff->trigger));
              for (const auto* d : e.diffs) s += " " + d->id.to_string();
              events.push_back(s);
            }))) {}
};

inline std::string range_text(const mavo_internal::VersionRange& r) {
  // Sorting by peer makes the text independent of the range's own iteration order. Peer 1 with 0
  // to 5 and peer 2 with 3 to 4 give "1:0..5 2:3..4 ", trailing space included.
  std::map<mavo_common::PeerID, std::pair<std::int32_t, std::int32_t>> sorted(r.begin(), r.end());
  std::string s;
  for (const auto& [p, c] : sorted) s += std::to_string(p) + ":" + std::to_string(c.first) + ".." + std::to_string(c.second) + " ";
  return s;
}

}  // namespace doc_fixture
