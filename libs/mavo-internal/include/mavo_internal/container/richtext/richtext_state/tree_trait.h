#pragma once
// The text tree: text runs and style anchors in a B-tree whose nodes cache
// their length in bytes, scalars, UTF-16 units and entities (scalars plus one
// per anchor), with the finders for each unit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "btree/btree.h"
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/utils/query_by_len.h"

namespace mavo_internal::container::richtext::richtext_state {

// Signed, so that the same type carries a change to apply to the ancestors.
struct PosCache {
  std::int32_t unicode_len = 0;
  std::int32_t bytes = 0;
  std::int32_t utf16_len = 0;
  std::int32_t entity_len = 0;

  PosCache& operator+=(const PosCache& o) {
    unicode_len += o.unicode_len;
    bytes += o.bytes;
    utf16_len += o.utf16_len;
    entity_len += o.entity_len;
    return *this;
  }
  friend PosCache operator-(const PosCache& a, const PosCache& b) {
    return {a.unicode_len - b.unicode_len, a.bytes - b.bytes, a.utf16_len - b.utf16_len,
            a.entity_len - b.entity_len};
  }
  friend bool operator==(const PosCache&, const PosCache&) = default;
  // The length in a unit (Event counts like Unicode). In line: every
  // keystroke's bound check reads the root's.
  std::int32_t get(cursor::PosType unit) const {
    switch (unit) {
      case cursor::PosType::Bytes: return bytes;
      case cursor::PosType::Utf16: return utf16_len;
      case cursor::PosType::Entity: return entity_len;
      case cursor::PosType::Unicode:
      case cursor::PosType::Event: break;
    }
    return unicode_len;
  }
};

struct RichtextTreeTrait {
  using Elem = RichtextStateChunk;
  using Cache = PosCache;
  using CacheDiff = PosCache;

  static Cache leaf_cache(const Elem& e);
  static Cache calc_cache_internal(std::span<const Cache> children) {
    Cache c;
    for (const Cache& k : children) c += k;
    return c;
  }
  static btree::Offset rle_len(const Elem& e) { return e.rle_len(); }
  static Elem split(Elem& e, btree::Offset offset) { return e.split(static_cast<std::size_t>(offset)); }
  static bool can_merge(const Elem& l, const Elem& r) { return l.can_merge(r); }
  static void merge_right(Elem& l, Elem&& r) { l.merge_right(r); }
  static void merge_left(Elem& r, Elem&& l) { r.merge_left(l); }
  static CacheDiff cache_diff(const Cache& from, const Cache& to) { return to - from; }
  static void apply_cache_diff(Cache& c, const CacheDiff& d) { c += d; }
};

using RichtextTree = btree::BTree<RichtextTreeTrait>;

// Units for the finders of utils::query_by_len. A text run is entered at the
// scalar holding the index; an anchor only when nothing but anchors follows,
// and then after it (the entity unit enters anchors, before them).
struct ByteQueryT {
  static std::int64_t get_cache_len(const PosCache& c) { return c.bytes; }
  static std::int64_t get_cache_entity_len(const PosCache& c) { return c.entity_len; }
  static btree::FindResult get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e);
};
struct Utf16QueryT {
  static std::int64_t get_cache_len(const PosCache& c) { return c.utf16_len; }
  static std::int64_t get_cache_entity_len(const PosCache& c) { return c.entity_len; }
  static btree::FindResult get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e);
};
struct UnicodeQueryT {
  static std::int64_t get_cache_len(const PosCache& c) { return c.unicode_len; }
  static std::int64_t get_cache_entity_len(const PosCache& c) { return c.entity_len; }
  static btree::FindResult get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e);
};
struct EntityQueryT {
  static std::int64_t get_cache_len(const PosCache& c) { return c.entity_len; }
  static std::int64_t get_cache_entity_len(const PosCache& c) { return c.entity_len; }
  static btree::FindResult get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e);
};

// Position of an entity index and its event index.
struct EntityIndexQueryWithEventIndex {
  std::uint64_t left;
  std::uint64_t event_index = 0;
  explicit EntityIndexQueryWithEventIndex(std::uint64_t index) : left(index) {}
  btree::FindResult find_node(std::span<const PosCache> caches);
  btree::FindResult find_elem(const RichtextStateChunk& e);
};

// A cursor and the entity index there, for an index of any unit.
struct UnitQueryResult {
  btree::Cursor cursor;
  std::uint64_t entity_index = 0;
  bool found = false;
};
std::optional<UnitQueryResult> query_with_entity_index(const RichtextTree& tree, std::uint64_t index,
                                                       cursor::PosType unit);
std::optional<btree::QueryResult> query_index(const RichtextTree& tree, std::uint64_t index,
                                              cursor::PosType unit);

// Offset k (entities) inside an element, in another unit.
std::size_t entity_offset_to_pos_type_offset(cursor::PosType unit, const RichtextStateChunk& e,
                                             std::size_t k);
// An offset strictly inside a text run, in entities; none when it falls
// inside a scalar (bytes) or between surrogate halves (UTF-16).
std::optional<std::size_t> pos_type_offset_to_entity_offset(cursor::PosType unit,
                                                            const RichtextStateChunk& e,
                                                            std::size_t offset);
// The element's length in a unit.
std::size_t elem_len_in(cursor::PosType unit, const RichtextStateChunk& e);

// Index of a cursor in a unit, from the caches before its leaf.
std::size_t get_index_from_cursor(const RichtextTree& tree, const btree::Cursor& c,
                                  cursor::PosType unit);

}  // namespace mavo_internal::container::richtext::richtext_state
