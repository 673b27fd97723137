#include "mavo_internal/version/frontiers.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "base/panic.h"

namespace mavo_internal::version::frontiers {

namespace {
constexpr std::size_t kShortcutMaxLen = 8;

// The bucket mask of the map two pushes build (reserved for two).
std::size_t pair_bucket_mask() {
  static const std::size_t mask = [] {
    InternalMap m;
    m.reserve(2);
    return m.bucket_count() - 1;
  }();
  return mask;
}
}  // namespace

std::size_t Frontiers::len() const {
  switch (form_.index()) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      return (*form_.get_if<MapPtr>())->size();
  }
}

Frontiers::const_iterator Frontiers::begin() const {
  if (const ID* id = as_single()) return const_iterator(id, id + 1);
  if (const Pair* p = form_.get_if<Pair>()) return const_iterator(p->ids, p->ids + 2);
  if (auto* m = form_.get_if<MapPtr>()) return const_iterator((*m)->cbegin());
  return const_iterator(nullptr, nullptr);
}

Frontiers::const_iterator Frontiers::end() const {
  if (auto* m = form_.get_if<MapPtr>()) return const_iterator((*m)->cend());
  return const_iterator(nullptr, nullptr);
}

std::vector<ID> Frontiers::to_vec() const {
  std::vector<ID> out;
  out.reserve(std::max<std::size_t>(4, len()));
  for (ID id : *this) out.push_back(id);
  return out;
}

bool Frontiers::contains(const ID& id) const {
  if (const ID* one = as_single()) return *one == id;
  if (const Pair* p = form_.get_if<Pair>()) return p->ids[0] == id || p->ids[1] == id;
  if (auto* m = form_.get_if<MapPtr>()) {
    auto it = (*m)->find(id.peer);
    return it != (*m)->end() && it->second == id.counter;
  }
  return false;
}

InternalMap& Frontiers::own_map() {
  MapPtr& m = *form_.get_if<MapPtr>();
  if (m.use_count() != 1) {
    m = std::make_shared<InternalMap>(*m);
  } else {
    // Pairs with the release of the last other holder's drop, so its reads
    // of the map happen before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *m;
}

Frontiers::Pair Frontiers::make_pair(const ID& a, const ID& b) {
  // A map reserved for two puts each id in its hash's bucket; the second
  // takes the next bucket when both hash to one, so it comes after.
  const InternalMap::hasher h;
  const std::size_t mask = pair_bucket_mask();
  if ((h(a.peer) & mask) <= (h(b.peer) & mask)) return Pair{{a, b}};
  return Pair{{b, a}};
}

Frontiers::MapPtr Frontiers::map_of_pair(const Pair& pair) {
  // Pushed in iteration order, the ids land in the buckets they would hold
  // had they been pushed in their own order.
  auto m = std::make_shared<InternalMap>();
  m->reserve(2);
  m->emplace(pair.ids[0].peer, pair.ids[0].counter);
  m->emplace(pair.ids[1].peer, pair.ids[1].counter);
  return m;
}

void Frontiers::push(const ID& id) {
  if (is_empty()) {
    form_ = id;
    return;
  }
  if (ID* one = form_.get_if<ID>()) {
    if (one->peer == id.peer) {
      one->counter = std::max(one->counter, id.counter);
      return;
    }
    form_ = make_pair(*one, id);
    return;
  }
  if (Pair* p = form_.get_if<Pair>()) {
    for (ID& held : p->ids) {
      if (held.peer == id.peer) {
        held.counter = std::max(held.counter, id.counter);
        return;
      }
    }
    MapPtr m = map_of_pair(*p);
    m->emplace(id.peer, id.counter);
    form_ = std::move(m);
    return;
  }
  InternalMap& m = own_map();
  auto it = m.find(id.peer);
  if (it == m.end()) {
    m.emplace(id.peer, id.counter);
  } else if (it->second < id.counter) {
    it.value() = id.counter;
  }
}

void Frontiers::remove(const ID& id) {
  if (!contains(id)) return;
  if (as_single()) {
    form_ = Form();
    return;
  }
  if (const Pair* p = form_.get_if<Pair>()) {
    const ID other = p->ids[0] == id ? p->ids[1] : p->ids[0];
    form_ = other;
    return;
  }
  own_map().erase(id.peer);
  normalize();
}

void Frontiers::normalize() {
  auto* m = form_.get_if<MapPtr>();
  if (m == nullptr) return;
  if ((*m)->empty()) {
    form_ = Form();
  } else if ((*m)->size() == 1) {
    const auto& e = *(*m)->begin();
    form_ = ID(e.first, e.second);
  }
}

void Frontiers::update_frontiers_on_new_change(const ID& id, const Frontiers& deps) {
  // The usual case, a change on top of the current heads, without a
  // comparison of long frontiers.
  if (len() <= kShortcutMaxLen && *this == deps) {
    form_ = id;
    return;
  }
  if (const Pair* p = form_.get_if<Pair>()) {
    const bool keep0 = !deps.contains(p->ids[0]);
    const bool keep1 = !deps.contains(p->ids[1]);
    if (!keep0 || !keep1) {
      const ID left = keep0 ? p->ids[0] : p->ids[1];
      if (keep0 || keep1) {
        form_ = left;
      } else {
        form_ = Form();
      }
    }
    push(id);
    return;
  }
  // When at most one head outlives the deps, the map would be copied (it is
  // usually shared) only to shrink to that head: take the head directly.
  if (auto* m = form_.get_if<MapPtr>()) {
    std::optional<ID> left;
    std::size_t kept = 0;
    for (const auto& [peer, counter] : **m) {
      const ID head(peer, counter);
      if (deps.contains(head)) continue;
      if (++kept > 1) break;
      left = head;
    }
    if (kept <= 1) {
      if (left) {
        form_ = *left;
      } else {
        form_ = Form();
      }
      push(id);
      return;
    }
  }
  for (ID d : deps) remove(d);
  push(id);
}

bool operator==(const Frontiers& a, const Frontiers& b) {
  if (a.len() != b.len()) return false;
  if (a.is_empty() && b.is_empty()) return true;
  const ID* x = a.as_single();
  const ID* y = b.as_single();
  if (x && y) return *x == *y;
  // Two heads may be a pair or a map that shrank to two: one peer per id,
  // so holding each other's ids is equality.
  if (a.form_.kind() == Frontiers::Form::kTwo || b.form_.kind() == Frontiers::Form::kTwo) {
    for (ID id : a) {
      if (!b.contains(id)) return false;
    }
    return true;
  }
  auto* ma = a.form_.get_if<Frontiers::MapPtr>();
  auto* mb = b.form_.get_if<Frontiers::MapPtr>();
  if (!ma || !mb) base::panic("frontiers of one length held in two forms");
  if (*ma == *mb) return true;
  for (const auto& [peer, counter] : **ma) {
    auto it = (*mb)->find(peer);
    if (it == (*mb)->end() || it->second != counter) return false;
  }
  return true;
}

void Frontiers::encode_compact(base::compact::Writer& w) const {
  std::vector<ID> ids = to_vec();
  std::stable_sort(ids.begin(), ids.end());
  w.write_len(ids.size());
  for (const ID& id : ids) {
    w.write_u64(id.peer);
    w.write_i32(id.counter);
  }
}

std::vector<std::uint8_t> Frontiers::encode() const { return base::compact::to_bytes(*this); }

base::Result<Frontiers, base::compact::Error> Frontiers::decode_compact(base::compact::Reader& r) {
  // Each id takes at least two bytes.
  BASE_TRY(n, r.read_len(2));
  std::vector<ID> ids;
  ids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    BASE_TRY(peer, r.read_u64());
    BASE_TRY(counter, r.read_i32());
    ids.emplace_back(peer, counter);
  }
  return Frontiers::from(ids);
}

base::Result<Frontiers, base::compact::Error> Frontiers::decode(std::span<const std::uint8_t> bytes) {
  return base::compact::from_bytes<Frontiers>(bytes);
}

std::string Frontiers::debug_string() const {
  std::string out = "Frontiers([";
  bool first = true;
  for (ID id : *this) {
    if (!first) out += ", ";
    first = false;
    out += id.to_string();
  }
  out += "])";
  return out;
}

}  // namespace mavo_internal::version::frontiers
