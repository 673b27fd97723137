#pragma once
// The materialised text of one text container: the text tree, the style
// range map and a one-leaf cursor cache that makes typing at one place cheap.
// Positions are entity positions unless a unit is named.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/bytes.h"
#include "mavo_common/id.h"
#include "mavo_common/value.h"
#include "mavo_internal/container/richtext/richtext_state/converter.h"
#include "mavo_internal/container/richtext/richtext_state/richtext_state_chunk.h"
#include "mavo_internal/container/richtext/richtext_state/tree_trait.h"
#include "mavo_internal/container/richtext/style_range_map.h"
#include "mavo_internal/cursor.h"
#include "mavo_internal/delta/style_meta.h"
#include "mavo_internal/utils/string_slice.h"

namespace mavo_internal::container::richtext {

// One text run with the styles in force over it.
struct RichtextSpan {
  utils::StringSlice text;
  delta::text::StyleMeta attributes;
};

}  // namespace mavo_internal::container::richtext

namespace mavo_internal::container::richtext::richtext_state {

using style_range_map::StyleOpRef;
using style_range_map::StyleRangeMap;
using style_range_map::Styles;

// The last leaf where text was placed, with the index of its first position
// per unit, filled as units are asked for.
struct CursorCache {
  btree::LeafHandle leaf;
  std::array<std::optional<std::size_t>, 5> start{};
};

struct AffectedStyleRange {
  std::size_t entity_start = 0;
  std::size_t entity_end = 0;
  std::size_t event_start = 0;
  std::size_t event_end = 0;
};

struct DrainInfo {
  std::size_t event_start = 0;
  std::size_t event_end = 0;
  // Text before the removed range whose styles changed because an End
  // anchor went.
  std::optional<AffectedStyleRange> affected_style_range;
};

struct EntityRangeInfo {
  mavo_common::ID id_start;
  std::size_t entity_start = 0;
  std::size_t entity_end = 0;
  std::size_t event_len = 0;
  friend bool operator==(const EntityRangeInfo&, const EntityRangeInfo&) = default;
};

// A piece of iter_range: part of one element, under one style-map element.
struct IterRangeItem {
  RichtextStateChunk chunk;
  const Styles* styles;
  std::size_t event_len() const { return chunk.is_text() ? chunk.rle_len() : 0; }
};

class InnerRichtextState;

namespace drain_by_entity_index {
// The style-map bookkeeping of one removal.
struct StyleRangeUpdater {
  StyleRangeMap* style_ranges = nullptr;
  std::size_t current = 0;
  std::size_t affected_start = SIZE_MAX;
  std::size_t affected_end = 0;

  void update(const RichtextStateChunk& removed);
};
}  // namespace drain_by_entity_index
using drain_by_entity_index::StyleRangeUpdater;

class InnerRichtextState {
 public:
  InnerRichtextState() = default;
  InnerRichtextState(const InnerRichtextState& o);
  InnerRichtextState& operator=(const InnerRichtextState& o);
  InnerRichtextState(InnerRichtextState&&) = default;
  InnerRichtextState& operator=(InnerRichtextState&&) = default;

  // Bulk-loads the elements in order, without styles.
  static InnerRichtextState from_chunks(std::vector<RichtextStateChunk> chunks);

  const RichtextTree& tree() const { return tree_; }
  const StyleRangeMap* style_ranges() const { return style_ranges_.get(); }
  std::size_t len_entity() const { return len_in(cursor::PosType::Entity); }
  std::size_t len_unicode() const { return len_in(cursor::PosType::Unicode); }
  std::size_t len_utf16() const { return len_in(cursor::PosType::Utf16); }
  std::size_t len_utf8() const { return len_in(cursor::PosType::Bytes); }
  std::size_t len_event() const { return len_unicode(); }
  std::size_t len_in(cursor::PosType unit) const {
    return static_cast<std::size_t>(tree_.root_cache().get(unit));
  }
  bool is_empty() const { return len_unicode() == 0; }
  // The plain text; anchors write nothing.
  std::string to_string() const;

  // ---- index conversions ----
  std::size_t index_to_event_index(std::size_t index, cursor::PosType unit) const;
  std::size_t event_index_to_index(std::size_t event_index, cursor::PosType unit) const;
  std::size_t get_index_from_cursor(const btree::Cursor& c, cursor::PosType unit) const;
  std::size_t cursor_to_event_index_cached(const btree::Cursor& c);
  std::optional<btree::Cursor> try_get_cache_or_clean(std::size_t index, cursor::PosType unit);
  std::optional<std::size_t> get_cache_leaf_start_index(cursor::PosType unit);
  const std::optional<CursorCache>& cursor_cache() const { return cursor_cache_; }

  // ---- insertion and styles ----
  // Where text typed at an index of a unit lands among style anchors.
  std::pair<std::size_t, std::optional<btree::Cursor>> get_entity_index_for_text_insert(
      std::size_t index, cursor::PosType unit);
  delta::text::StyleMeta get_styles_at_entity_index_for_insert(std::size_t entity_index) const;
  // Both ends placed as typed text would be; the styles when the whole range
  // lies in one style-map element.
  std::tuple<std::size_t, std::size_t, const Styles*> get_entity_range_and_text_styles_at_range(
      std::size_t start, std::size_t end, cursor::PosType unit);
  bool range_has_style_key(std::size_t start, std::size_t end, const StyleKey& key) const;
  bool range_has_style_key_value(std::size_t start, std::size_t end, const StyleKey& key,
                                 const mavo_common::MavoValue& value) const;

  btree::Cursor insert_at_entity_index(std::size_t entity_index, base::BytesSlice bytes,
                                       mavo_common::IdFull id);
  // The same for bytes already known to be UTF-8 of `unicode_len` scalars (a
  // local insert, checked by its handler): typing at the end of the cached
  // run extends that run in place.
  btree::Cursor insert_valid_text_at_entity_index(std::size_t entity_index, const base::BytesSlice& bytes,
                                                  std::size_t unicode_len, mavo_common::IdFull id);
  // The event index of the insertion point and the styles the new positions
  // received (valid until the next change).
  std::pair<std::size_t, const Styles*> insert_elem_at_entity_index(std::size_t entity_index,
                                                                    RichtextStateChunk elem);
  // The same without the event index, for applying a diff: an index in or
  // right after the cached run needs no descent, and the new element's run
  // becomes the cached one. Taken by reference: copied once, into the tree.
  void place_elem_at_entity_index(std::size_t entity_index, const RichtextStateChunk& elem);
  void mark_with_entity_index(std::size_t start, std::size_t end, const StyleOpRef& op);
  void annotate_style_range(std::size_t start, std::size_t end, const StyleOpRef& op);
  // The pieces of the range after the op was added, as styles and event
  // lengths; pieces of anchors only are left out.
  std::vector<std::pair<delta::text::StyleMeta, std::size_t>> annotate_style_range_with_event(
      std::size_t start, std::size_t end, const StyleOpRef& op);
  StyleRangeMap& ensure_style_ranges_mut();

  // ---- removal and reading ----
  DrainInfo drain_by_entity_index(std::size_t start, std::size_t len,
                                  const std::function<void(const RichtextStateChunk&)>& callback = nullptr);
  boost::container::small_vector<EntityRangeInfo, 2> get_text_entity_ranges(std::size_t pos,
                                                                            std::size_t len,
                                                                            cursor::PosType unit) const;
  // The same, read from the cursor cache when the range lies in its run.
  boost::container::small_vector<EntityRangeInfo, 2> get_text_entity_ranges_cached(std::size_t pos,
                                                                                   std::size_t len,
                                                                                   cursor::PosType unit);
  std::optional<mavo_common::ID> get_stable_position_at_event_index(std::size_t pos,
                                                                    cursor::PosType unit) const;
  std::vector<RichtextSpan> iter() const;
  mavo_common::MavoValue get_richtext_value() const;
  std::vector<IterRangeItem> iter_range(std::size_t start, std::size_t end) const;

  // Visits every element in order.
  template <class F>
  void for_each_elem(F&& f) const {
    for (const RichtextStateChunk& e : tree_.iter()) f(e);
  }

  // Checks the tree's caches and structure. For tests.
  void check() const { tree_.check(); }

 private:
  void set_cache(btree::LeafHandle leaf, std::size_t entity_start);
  btree::Cursor insert_chunk_at_entity_index(std::size_t entity_index, RichtextStateChunk elem);
  btree::Cursor entity_cursor(std::size_t entity_index) const;
  // What the entity query finds for an index in or right after the cached
  // run; nothing elsewhere.
  std::optional<btree::Cursor> cached_entity_cursor(std::size_t entity_index) const;

  RichtextTree tree_;
  std::unique_ptr<StyleRangeMap> style_ranges_;
  std::optional<CursorCache> cursor_cache_;
};

}  // namespace mavo_internal::container::richtext::richtext_state
