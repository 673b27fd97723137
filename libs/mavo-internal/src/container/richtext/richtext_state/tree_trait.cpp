/*
 * Converts positions between bytes, UTF-16, Unicode, event and entity units over a B-tree of text
 * runs and style anchors. Each leaf is summarised by a cache of its lengths, which queries use to
 * skip subtrees before a unit-specific step resolves the rest within one leaf. Cursor offsets
 * count entities, so that step turns its unit into scalars. The way back sums the caches before
 * the leaf and converts the offset inside it.
 */
#include "mavo_internal/container/richtext/richtext_state/tree_trait.h"

#include <algorithm>

#include "base/panic.h"
#include "mavo_internal/utils/utf16.h"

namespace mavo_internal::container::richtext::richtext_state {

using cursor::PosType;
using utils::query_by_len::IndexQuery;
using utils::query_by_len::IndexQueryWithEntityIndex;

PosCache RichtextTreeTrait::leaf_cache(const RichtextStateChunk& e) {
  if (const TextChunk* t = e.as_text()) {
    return {t->unicode_len, static_cast<std::int32_t>(t->bytes.size()), t->utf16_len, t->unicode_len};
  }
  // An anchor has no width in the text units but one entity, which is why entity and event indexes
  // drift apart as anchors are passed.
  return {0, 0, 0, 1};
}

btree::FindResult ByteQueryT::get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e) {
  const TextChunk* t = e.as_text();
  // An anchor has no bytes to stop in, so the answer is the offset behind it, marked as not found.
  if (!t) return {1, false};
  if (left == 0) return {0, true};
  auto r = t->utf8_offset_to_unicode(static_cast<std::size_t>(left));
  // An offset inside a scalar falls back to that scalar's start and counts as not found: 1 byte
  // into a two-byte scalar gives {0, false}. The size test is needed because the ASCII shortcut
  // accepts offsets past the end.
  return {r ? *r : r.error(), r.has_value() && left <= t->bytes.size()};
}

btree::FindResult Utf16QueryT::get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e) {
  const TextChunk* t = e.as_text();
  if (!t) return {1, false};
  if (left == 0) return {0, true};
  auto r = t->utf16_offset_to_unicode(static_cast<std::size_t>(left));
  return {r ? *r : r.error(), r.has_value() && left <= static_cast<std::uint64_t>(t->utf16_len)};
}

btree::FindResult UnicodeQueryT::get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e) {
  const TextChunk* t = e.as_text();
  if (!t) return {1, false};
  return {left, left <= static_cast<std::uint64_t>(t->unicode_len)};
}

btree::FindResult EntityQueryT::get_offset_and_found(std::uint64_t left, const RichtextStateChunk& e) {
  const TextChunk* t = e.as_text();
  // Unlike the text units, an entity position can stand directly before an anchor, so 0 is found
  // here.
  if (!t) return {left, left == 0};
  return {left, left <= static_cast<std::uint64_t>(t->unicode_len)};
}

// Adds up the Unicode length of the children it passes while descending by entity length. With
// entity lengths 3, 1 (an anchor) and 4, left = 5 passes two children, leaving left = 1 and
// event_index = 3; a text leaf there then makes it 4.
btree::FindResult EntityIndexQueryWithEventIndex::find_node(std::span<const PosCache> caches) {
  for (std::size_t i = 0; i < caches.size(); ++i) {
    const auto len = static_cast<std::uint64_t>(caches[i].entity_len);
    if (left < len) return {i, true};
    // The last child takes positions past the end, and left stays relative to its start so that
    // find_elem can finish the count.
    if (i + 1 == caches.size()) return {i, false};
    left -= len;
    event_index += static_cast<std::uint64_t>(caches[i].unicode_len);
  }
  return {0, false};
}

btree::FindResult EntityIndexQueryWithEventIndex::find_elem(const RichtextStateChunk& e) {
  if (const TextChunk* t = e.as_text()) {
    const auto n = static_cast<std::uint64_t>(t->unicode_len);
    // Capped at the run's length, so a position past the end adds no more than the text that
    // exists.
    event_index += std::min(left, n);
    return {left, left <= n};
  }
  return {left, left == 0};
}

namespace {
template <class Q>
std::optional<UnitQueryResult> query_entity(const RichtextTree& tree, std::uint64_t index) {
  IndexQueryWithEntityIndex<Q> q(index);
  auto r = tree.query(q);
  if (!r) return std::nullopt;
  // The index is read from the query object after the descent has run, so this must follow
  // tree.query.
  return UnitQueryResult{r->cursor, q.entity_index, r->found};
}
template <class Q>
std::optional<btree::QueryResult> query_plain(const RichtextTree& tree, std::uint64_t index) {
  IndexQuery<Q> q(index);
  return tree.query(q);
}
}  // namespace

std::optional<UnitQueryResult> query_with_entity_index(const RichtextTree& tree, std::uint64_t index,
                                                       PosType unit) {
  switch (unit) {
    case PosType::Bytes: return query_entity<ByteQueryT>(tree, index);
    case PosType::Utf16: return query_entity<Utf16QueryT>(tree, index);
    case PosType::Entity: return query_entity<EntityQueryT>(tree, index);
    case PosType::Unicode:
    // Event positions use the Unicode query, as both advance by one per scalar and ignore anchors.
    case PosType::Event: break;
  }
  return query_entity<UnicodeQueryT>(tree, index);
}

std::optional<btree::QueryResult> query_index(const RichtextTree& tree, std::uint64_t index,
                                              PosType unit) {
  switch (unit) {
    case PosType::Bytes: return query_plain<ByteQueryT>(tree, index);
    case PosType::Utf16: return query_plain<Utf16QueryT>(tree, index);
    case PosType::Entity: return query_plain<EntityQueryT>(tree, index);
    case PosType::Unicode:
    case PosType::Event: break;
  }
  return query_plain<UnicodeQueryT>(tree, index);
}

// Here k is an offset in entities within one element. Anchors give 0 in the text units, having no
// width there.
std::size_t entity_offset_to_pos_type_offset(PosType unit, const RichtextStateChunk& e, std::size_t k) {
  if (unit == PosType::Entity) return k;
  const TextChunk* t = e.as_text();
  if (!t) return 0;
  if (k > t->rle_len()) base::panicf("offset {} beyond a text run of {}", k, t->unicode_len);
  switch (unit) {
    case PosType::Unicode:
    case PosType::Event:
    case PosType::Entity: return k;
    case PosType::Utf16: {
      if (t->utf16_len == t->unicode_len) return k;
      const std::string_view s = t->as_str();
      // The scalar offset first becomes a byte offset, and the UTF-16 units of that prefix are
      // counted. For "a", a four-byte scalar and "b", k = 2 gives 5 bytes and then 3 units.
      return static_cast<std::size_t>(
          utils::utf16::count_utf16_len(s.substr(0, utils::utf16::unicode_to_utf8_offset(s, k))));
    }
    case PosType::Bytes: {
      const std::string_view s = t->as_str();
      if (s.size() == t->rle_len()) return k;
      return utils::utf16::unicode_to_utf8_offset(s, k);
    }
  }
  return k;
}

std::optional<std::size_t> pos_type_offset_to_entity_offset(PosType unit, const RichtextStateChunk& e,
                                                            std::size_t offset) {
  const TextChunk* t = e.as_text();
  if (!t) return offset;
  switch (unit) {
    case PosType::Bytes: {
      auto r = t->utf8_offset_to_unicode(offset);
      // An offset inside a scalar has no entity offset and yields nullopt, whereas the tree
      // queries fall back to the scalar's index.
      if (!r) return std::nullopt;
      return *r;
    }
    case PosType::Utf16: {
      auto r = t->utf16_offset_to_unicode(offset);
      if (!r) return std::nullopt;
      return *r;
    }
    case PosType::Unicode:
    case PosType::Event:
    case PosType::Entity: break;
  }
  return offset;
}

std::size_t elem_len_in(PosType unit, const RichtextStateChunk& e) {
  return static_cast<std::size_t>(RichtextTreeTrait::leaf_cache(e).get(unit));
}

std::size_t get_index_from_cursor(const RichtextTree& tree, const btree::Cursor& c, PosType unit) {
  std::int64_t sum = 0;
  // Takes in the leaves before this one. With a two-byte scalar in the first leaf and "ab" in the
  // second, offset 1 in the second is byte 2 + 1 = 3.
  tree.visit_previous_caches(c.leaf, [&](const PosCache& k) { sum += k.get(unit); });
  std::size_t out = static_cast<std::size_t>(sum);
  if (c.offset != 0) {
    out += entity_offset_to_pos_type_offset(unit, tree.elem(c.leaf), static_cast<std::size_t>(c.offset));
  }
  return out;
}

}  // namespace mavo_internal::container::richtext::richtext_state
