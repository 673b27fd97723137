/*
 * Merges a run of recorded per-container diffs into one document event. Batches are taken in
 * order: the first diff of a container opens a slot and looks up its path, and later diffs are
 * composed onto that slot. The kept change is tracked beside the diff, because the two can part
 * ways when a side carries its own. At the end the slots become the event's diffs, sorted so that
 * parents come before their children. Only user-facing diffs are accepted; an internal one panics.
 */
#include "mavo_internal/state/event_recorder.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/hash_map.h"
#include "base/panic.h"

namespace mavo_internal::state {

using event::ContainerDiff;
using mavo_common::ContainerID;
using event::Diff;
using event::DiffVariant;
using event::InternalContainerDiff;
using event::KeptChange;

namespace {

// The merged state of one container so far. diff is what the event reports, and kept stays unset
// as long as no merged diff brought a kept change.
struct Slot {
  ContainerIdx idx;
  DiffVariant diff;
  std::optional<KeptChange> kept;
  event::Path path;
};

// The order matters: a is the earlier diff, and b applies on top of its result.
Diff compose_or_die(Diff a, Diff b) {
  auto r = std::move(a).compose(std::move(b));
  if (!r) base::panic("called `Result::unwrap()` on an `Err` value: diffs of one container do not compose");
  return std::move(*r);
}

DiffVariant compose_variants(DiffVariant a, DiffVariant b) {
  if (!a.as_external() || !b.as_external()) {
    base::panic("called `Result::unwrap()` on an `Err` value: only user-facing diffs are recorded");
  }
  return DiffVariant(compose_or_die(std::move(a).into_external(), std::move(b).into_external()));
}

// What a side keeps: its kept change (empty counts as nothing), else its
// variant unless that changes nothing.
std::optional<Diff> effective_kept(const std::optional<KeptChange>& kept, const DiffVariant& v) {
  // A kept change that holds no diff returns nothing here, and the variant is then not looked at.
  if (kept) return kept->diff;
  const Diff* d = v.as_external();
  if (!d) base::panic("internal error: entered unreachable code: kept change beside a non-external diff");
  if (d->is_empty()) return std::nullopt;
  return *d;
}

// Parents first: path length, then roots before normal containers, then the
// creating op's counter.
std::pair<std::size_t, std::int64_t> sort_key(const ContainerDiff& d) {
  // The added 1 puts a container created at counter 0 behind the roots, which have 0 as their key.
  std::int64_t second = d.id.is_root() ? 0 : static_cast<std::int64_t>(d.id.counter()) + 1;
  return {d.path.size(), second};
}

}  // namespace

DocDiff diffs_to_event(std::vector<InternalDocDiff> diffs, version::Frontiers from,
                       const SharedArena& arena, const PathOf& path_of) {
  // The origin, trigger and end version are read from the first and last batch, so at least one is
  // needed.
  if (diffs.empty()) base::panic("diffs is empty");
  DocDiff out;
  out.origin = diffs.front().origin;
  out.trigger = diffs.front().trigger;
  out.to_frontiers = diffs.back().version.get();
  out.from_frontiers = std::move(from);

  // Slots in first-seen order keep the output deterministic.
  std::vector<Slot> slots;
  base::HashMap<ContainerIdx, std::size_t> slot_of;
  base::HashSet<ContainerIdx> dropped;
  for (InternalDocDiff& entry : diffs) {
    std::vector<InternalContainerDiff> list = std::move(entry.diffs).into_owned();
    for (InternalContainerDiff& d : list) {
      if (dropped.contains(d.idx)) continue;
      auto it = slot_of.find(d.idx);
      if (it == slot_of.end()) {
        // Asked once per container. If there is no path, the container is remembered as dropped
        // and its later diffs are skipped too.
        std::optional<event::Path> path = path_of(d.idx);
        if (!path) {
          dropped.insert(d.idx);
          continue;
        }
        slot_of.emplace(d.idx, slots.size());
        slots.push_back(Slot{d.idx, std::move(d.diff), std::move(d.kept_change), std::move(*path)});
        continue;
      }
      Slot& a = slots[it->second];
      if (!a.kept && !d.kept_change) {
        a.diff = compose_variants(std::move(a.diff), std::move(d.diff));
        continue;
      }
      // Both sides are worked out before a.diff is moved from or replaced below.
      std::optional<Diff> ka = effective_kept(a.kept, a.diff);
      std::optional<Diff> kb = effective_kept(d.kept_change, d.diff);
      if (!ka) {
        // One side changes nothing, so the other is the result as it stands; if both are empty,
        // the kept change is present but holds no diff.
        a.kept = KeptChange{std::move(kb)};
      } else if (!kb) {
        a.kept = KeptChange{std::move(ka)};
      } else {
        a.kept = KeptChange::of(compose_or_die(std::move(*ka), std::move(*kb)));
      }
      if (!d.kept_change) {
        a.diff = compose_variants(std::move(a.diff), std::move(d.diff));
      } else {
        // A later diff that brings its own kept change replaces the slot's diff and is not
        // composed with it.
        a.diff = std::move(d.diff);
      }
    }
  }

  out.diffs.reserve(slots.size());
  for (Slot& s : slots) {
    std::optional<ContainerID> id = arena.get_container_id(s.idx);
    if (!id) base::panic("called `Option::unwrap()` on a `None` value");
    if (!s.diff.as_external()) {
      base::panic("internal error: entered unreachable code: only user-facing diffs are recorded");
    }
    ContainerDiff cd;
    cd.unknown_type = id->container_type().is_unknown();
    cd.id = std::move(*id);
    cd.idx = s.idx;
    cd.path = std::move(s.path);
    cd.diff = std::move(s.diff).into_external();
    cd.kept_change = std::move(s.kept);
    out.diffs.push_back(std::move(cd));
  }
  if (out.diffs.size() >= 2) {
    // Stable, so diffs with equal keys keep their first-seen order.
    std::stable_sort(out.diffs.begin(), out.diffs.end(),
                     [](const ContainerDiff& x, const ContainerDiff& y) {
                       return sort_key(x) < sort_key(y);
                     });
  }
  return out;
}

}  // namespace mavo_internal::state
