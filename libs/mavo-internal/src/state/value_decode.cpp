#include "mavo_internal/state/value_decode.h"

#include <algorithm>
#include <string_view>

namespace mavo_internal::state::value_decode {

using base::compact::Reader;
using base::compact::Writer;
using mavo_common::value::MavoListValue;
using mavo_common::value::MavoMap;
using mavo_common::value::MavoMapValue;

namespace {

MavoError value_error(const base::compact::Error& e) { return compact_decode_error(kValueContext, e); }

constexpr std::size_t kInsertionSortMax = 16;

MavoError too_deep() {
  return value_error(base::compact::Error(base::compact::Error::Kind::TooDeep));
}

}  // namespace

void encode_value(std::vector<std::uint8_t>& out, const MavoValue& value) {
  Writer w(out);
  value.encode_compact(w);
}

base::Result<MavoValue, MavoError> decode_value_inner(ByteCursor& cursor) {
  Reader r(cursor);
  auto v = MavoValue::decode_compact(r);
  if (!v) return base::Err(value_error(v.error()));
  cursor = cursor.subspan(r.position());
  return std::move(*v);
}

base::Result<std::pair<MavoValue, ByteCursor>, MavoError> decode_collection(ByteCursor bytes,
                                                                             bool is_map) {
  Reader r(bytes);
  auto n = r.read_len(is_map ? 2 : 1);
  if (!n) return base::Err(value_error(n.error()));
  // The collection itself is one level of the values' nesting.
  auto level = r.nest();
  if (!level) return base::Err(value_error(level.error()));
  MavoValue out;
  if (is_map) {
    MavoMap map;
    map.reserve(*n);
    for (std::size_t i = 0; i < *n; ++i) {
      auto k = r.read_str();
      if (!k) return base::Err(value_error(k.error()));
      auto v = MavoValue::decode_compact(r);
      if (!v) return base::Err(value_error(v.error()));
      map.insert_or_assign(std::string(*k), std::move(*v));
    }
    auto m = MavoMapValue::try_from(std::move(map));
    if (!m) return base::Err(too_deep());
    out = MavoValue::from(std::move(*m));
  } else {
    // Decoded straight into the block it is returned in.
    MavoListValue l = MavoListValue::with_capacity(*n);
    mavo_common::value::ValueList& items = l.make_mut();
    for (std::size_t i = 0; i < *n; ++i) {
      auto v = MavoValue::decode_compact(r);
      if (!v) return base::Err(value_error(v.error()));
      if (!items.push(std::move(*v))) return base::Err(too_deep());
    }
    out = MavoValue::from(std::move(l));
  }
  return std::make_pair(std::move(out), bytes.subspan(r.position()));
}

base::Result<std::pair<std::map<std::string, MavoValue>, ByteCursor>, MavoError>
decode_btree_map(ByteCursor bytes) {
  Reader r(bytes);
  auto n = r.read_len(2);
  if (!n) return base::Err(value_error(n.error()));
  auto level = r.nest();
  if (!level) return base::Err(value_error(level.error()));
  std::map<std::string, MavoValue> map;
  for (std::size_t i = 0; i < *n; ++i) {
    auto k = r.read_str();
    if (!k) return base::Err(value_error(k.error()));
    auto v = MavoValue::decode_compact(r);
    if (!v) return base::Err(value_error(v.error()));
    map.insert_or_assign(std::string(*k), std::move(*v));
  }
  return std::make_pair(std::move(map), bytes.subspan(r.position()));
}

base::Result<std::pair<MavoValue, ByteCursor>, MavoError> decode_sorted_map(ByteCursor bytes) {
  Reader r(bytes);
  auto n = r.read_len(2);
  if (!n) return base::Err(value_error(n.error()));
  auto level = r.nest();
  if (!level) return base::Err(value_error(level.error()));
  // A vector sorted once costs less than a tree node per entry.
  std::vector<std::pair<std::string_view, MavoValue>> entries;
  entries.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto k = r.read_str();
    if (!k) return base::Err(value_error(k.error()));
    auto v = MavoValue::decode_compact(r);
    if (!v) return base::Err(value_error(v.error()));
    entries.emplace_back(*k, std::move(*v));
  }
  // Stable: of equal keys the last read stays last. A page's maps are a few
  // entries, where moving each into place beats a merge sort's buffer.
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (entries.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (!by_key(entries[i], entries[i - 1])) continue;
      auto e = std::move(entries[i]);
      std::size_t j = i;
      for (; j > 0 && by_key(e, entries[j - 1]); --j) entries[j] = std::move(entries[j - 1]);
      entries[j] = std::move(e);
    }
  } else if (!std::is_sorted(entries.begin(), entries.end(), by_key)) {
    std::stable_sort(entries.begin(), entries.end(), by_key);
  }
  // Of equal keys the last read wins.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
  // Built in its own block, in key order: the layout a map built from these
  // entries has. The reader counted the map itself as one level: it fits.
  MavoMapValue out = MavoMapValue::with_capacity(kept);
  mavo_common::value::ValueMap& map = out.make_mut();
  for (auto& [k, v] : entries) {
    if (!map.insert(std::string(k), std::move(v))) return base::Err(too_deep());
  }
  return std::make_pair(MavoValue::from(std::move(out)), bytes.subspan(r.position()));
}

}  // namespace mavo_internal::state::value_decode
