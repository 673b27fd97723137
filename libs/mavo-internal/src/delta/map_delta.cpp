/*
 * Combines map diffs and prints them with sorted keys. The two delta types settle a shared key
 * differently: MapDelta compares the ids of the entries, while ResolvedMapDelta lets the later
 * delta win.
 */
#include "mavo_internal/delta/map_delta.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace mavo_internal::delta::map_delta {

namespace {

bool later(const IdLp& a, const IdLp& b) { return a > b; }

// Keys in order, so that debug text does not follow the hash order.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& m) {
  std::vector<const typename Map::value_type*> out;
  // The result points into the map, which must outlive it and stay unchanged meanwhile.
  for (const auto& e : m) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

}  // namespace

std::string MapValue::debug_string() const {
  return fmt::format("MapValue {{ value: {}, lamp: {}, peer: {} }}",
                     value ? "Some(" + value->debug_string() + ")" : std::string("None"), lamp,
                     peer);
}

// For a shared key, the entry with the greater idlp wins, whichever delta it came from; on a tie
// this delta's entry stays. An empty entry is taken over only when the key is new.
MapDelta MapDelta::compose(MapDelta other) && {
  for (auto& [key, entry] : other.updated) {
    auto it = updated.find(key);
    if (it == updated.end()) {
      updated.emplace(key, std::move(entry));
    } else if (!entry) {
      // An empty record leaves self's entry.
    } else if (!it->second || later(entry->idlp(), it->second->idlp())) {
      it.value() = std::move(entry);
    }
  }
  return std::move(*this);
}

std::string MapDelta::debug_string() const {
  std::string s = "MapDelta { updated: {";
  bool first = true;
  for (const auto* e : sorted_entries(updated)) {
    if (!first) s += ", ";
    first = false;
    s += e->first.debug_string() + ": " +
         (e->second ? "Some(" + e->second->debug_string() + ")" : std::string("None"));
  }
  return s + "} }";
}

// No ids are compared: `other` replaces each key it shares with this delta.
ResolvedMapDelta ResolvedMapDelta::compose(ResolvedMapDelta other) && {
  for (auto& [key, entry] : other.updated) updated.insert_or_assign(key, std::move(entry));
  return std::move(*this);
}

// Without priority, this delta gives up the keys `other` also writes: {a, b} against {b, c} leaves
// {a}. With priority it stays as it is.
void ResolvedMapDelta::transform(const ResolvedMapDelta& other, bool left_prior) {
  if (left_prior) return;
  for (const auto& [key, entry] : other.updated) updated.erase(key);
}

std::string ResolvedMapDelta::debug_string() const {
  std::string s = "ResolvedMapDelta { updated: {";
  bool first = true;
  for (const auto* e : sorted_entries(updated)) {
    if (!first) s += ", ";
    first = false;
    s += fmt::format("{}: ResolvedMapValue {{ value: {}, idlp: {} }}", e->first.debug_string(),
                     e->second.value ? "Some(" + e->second.value->debug() + ")" : std::string("None"),
                     e->second.idlp.to_string());
  }
  return s + "} }";
}

}  // namespace mavo_internal::delta::map_delta
