/*
 * Holds rich text as a tree of text runs and style anchors, with a separate map that gives the
 * styles over ranges of it. Positions in both are entity indexes, where a scalar and an anchor
 * each count as one; indexes in other units are converted by tree queries. Text insertion first
 * finds an entity index that respects the anchors, then updates the style map and the tree
 * together. A one-entry cache of a recently used run spares repeated searches, and edits must
 * reset or refill it because it stores where that run starts.
 */
#include "mavo_internal/container/richtext/richtext_state.h"

#include <algorithm>
#include <limits>

#include "base/panic.h"
#include "mavo_internal/utils/utf16.h"

namespace mavo_internal::container::richtext::richtext_state {

using cursor::PosType;
using delta::text::StyleMeta;

namespace {

std::size_t unit_slot(PosType unit) { return static_cast<std::size_t>(unit); }

bool removes_style(const StyleOp& op) {
  return op.value.is_null() || op.value.as_bool() == std::optional<bool>(false);
}

// Whether text at an anchor's edge steps over it to the right.
bool steps_over(const RichtextStateChunk::Style& s) {
  // Going right past a start anchor enters the style, so it is done only for a style being set
  // that expands before. Going past an end anchor leaves the style, so it is done when the style
  // doesn't expand after.
  if (s.anchor_type == AnchorType::Start) return !removes_style(*s.style) && s.style->info.expand_before();
  return !s.style->info.expand_after();
}

}  // namespace

// The style map is copied in depth, so the two states can be edited apart. The cache is copied as
// it is and relies on leaf handles meaning the same leaf in the copied tree.
InnerRichtextState::InnerRichtextState(const InnerRichtextState& o)
    : tree_(o.tree_),
      style_ranges_(o.style_ranges_ ? std::make_unique<StyleRangeMap>(*o.style_ranges_) : nullptr),
      cursor_cache_(o.cursor_cache_) {}

InnerRichtextState& InnerRichtextState::operator=(const InnerRichtextState& o) {
  if (this != &o) {
    // The copy is made first, so if it throws this object is unchanged.
    InnerRichtextState copy(o);
    *this = std::move(copy);
  }
  return *this;
}

InnerRichtextState InnerRichtextState::from_chunks(std::vector<RichtextStateChunk> chunks) {
  InnerRichtextState s;
  s.tree_ = RichtextTree::from_elems(std::move(chunks));
  return s;
}

std::string InnerRichtextState::to_string() const {
  std::string out;
  out.reserve(len_utf8());
  for (const RichtextStateChunk& e : tree_.iter()) {
    if (const TextChunk* t = e.as_text()) out += t->as_str();
  }
  return out;
}

// ---- index conversions ----

std::size_t InnerRichtextState::index_to_event_index(std::size_t index, PosType unit) const {
  if (tree_.empty()) return 0;
  // An event index is returned as it came, without a range check; other units need the query to
  // land on an element.
  if (unit == PosType::Event) return index;
  auto q = query_index(tree_, index, unit);
  return get_index_from_cursor(q->cursor, PosType::Event);
}

std::size_t InnerRichtextState::event_index_to_index(std::size_t event_index, PosType unit) const {
  if (tree_.empty()) return 0;
  // Event and Unicode positions are taken as equal here, so the event index is searched as a
  // Unicode one.
  auto q = query_index(tree_, event_index, PosType::Unicode);
  return get_index_from_cursor(q->cursor, unit);
}

std::size_t InnerRichtextState::get_index_from_cursor(const btree::Cursor& c, PosType unit) const {
  return richtext_state::get_index_from_cursor(tree_, c, unit);
}

std::size_t InnerRichtextState::cursor_to_event_index_cached(const btree::Cursor& c) {
  if (cursor_cache_ && cursor_cache_->leaf == c.leaf) {
    if (auto s = get_cache_leaf_start_index(PosType::Event)) {
      // An anchor has no width in events, so an offset past it adds nothing.
      return *s + (tree_.elem(c.leaf).is_text() ? static_cast<std::size_t>(c.offset) : 0);
    }
  }
  return get_index_from_cursor(c, PosType::Event);
}

std::optional<std::size_t> InnerRichtextState::get_cache_leaf_start_index(PosType unit) {
  if (!cursor_cache_) return std::nullopt;
  auto& slot = cursor_cache_->start[unit_slot(unit)];
  // The run's start in a unit is worked out on first use and kept in that unit's slot until the
  // cache is dropped or moves to another leaf.
  if (!slot) slot = get_index_from_cursor(btree::Cursor{cursor_cache_->leaf, 0}, unit);
  return slot;
}

// Returns a cursor if the index lies in the cached run, both ends included; otherwise it drops the
// cache, leaving the caller to search and refill it. With a run of 5 starting at 10, indexes 10 to
// 15 hit, 15 as the offset behind the last entity, while 9 and 16 miss. A hit at either end
// doesn't look at neighbouring anchors, which matters to callers placing text.
std::optional<btree::Cursor> InnerRichtextState::try_get_cache_or_clean(std::size_t index, PosType unit) {
  if (!cursor_cache_) return std::nullopt;
  // An edit may have removed the leaf since, so the handle is looked up before use.
  const RichtextStateChunk* held = tree_.get_elem(cursor_cache_->leaf);
  if (held == nullptr) {
    cursor_cache_.reset();
    return std::nullopt;
  }
  const std::optional<std::size_t>& known = cursor_cache_->start[unit_slot(unit)];
  const std::size_t s = known ? *known : *get_cache_leaf_start_index(unit);
  const btree::LeafHandle leaf = cursor_cache_->leaf;
  if (index < s) {
    cursor_cache_.reset();
    return std::nullopt;
  }
  if (index == s) return btree::Cursor{leaf, 0};
  const RichtextStateChunk& e = *held;
  if (unit == PosType::Entity) {
    // Entity offsets are the run's own: what the unit conversions give.
    const std::size_t len = e.rle_len();
    if (index > s + len) {
      cursor_cache_.reset();
      return std::nullopt;
    }
    return btree::Cursor{leaf, static_cast<btree::Offset>(index - s)};
  }
  const std::size_t len = elem_len_in(unit, e);
  if (index == s + len) return btree::Cursor{leaf, e.rle_len()};
  if (index > s + len) {
    cursor_cache_.reset();
    return std::nullopt;
  }
  auto off = pos_type_offset_to_entity_offset(unit, e, index - s);
  if (!off) {
    cursor_cache_.reset();
    return std::nullopt;
  }
  return btree::Cursor{leaf, *off};
}

void InnerRichtextState::set_cache(btree::LeafHandle leaf, std::size_t entity_start) {
  // For the same leaf the starts in other units are kept. That holds only while nothing before the
  // run has changed; after such an edit the cache has to be reset first.
  if (!cursor_cache_ || !(cursor_cache_->leaf == leaf)) {
    cursor_cache_ = CursorCache{leaf, {}};
  }
  cursor_cache_->start[unit_slot(PosType::Entity)] = entity_start;
}

btree::Cursor InnerRichtextState::entity_cursor(std::size_t entity_index) const {
  return query_index(tree_, entity_index, PosType::Entity)->cursor;
}

// ---- insertion point ----

std::pair<std::size_t, std::optional<btree::Cursor>> InnerRichtextState::get_entity_index_for_text_insert(
    std::size_t index, PosType unit) {
  // Text goes after the character at index - 1, and anchors between it and the next character
  // decide on which side it lands. Take "ab" between a start and an end anchor, followed by "c":
  // entities 0 to 4, with the end anchor at 3. Inserting at index 2 finds b at entity 2 and so e =
  // 3. If the style expands after, the walk stops there and the text joins the style; if not, it
  // steps over the anchor and gives 4, in front of c.
  if (tree_.empty()) return {0, std::nullopt};
  if (auto c = try_get_cache_or_clean(index, unit)) {
    const RichtextStateChunk& e = tree_.elem(c->leaf);
    // The cached position can be used as it is when no anchor could change it: without styles,
    // inside a run, at a run's end when the next element is text, missing or an anchor that isn't
    // stepped over, or at a run's start when no anchor comes before.
    bool fast = !style_ranges_ || !style_ranges_->has_style();
    if (!fast && e.is_text()) {
      const std::size_t len = e.rle_len();
      if (c->offset > 0 && c->offset < len) {
        fast = true;
      } else if (c->offset == len) {
        auto next = tree_.next_leaf(c->leaf);
        if (!next) {
          fast = true;
        } else {
          const RichtextStateChunk& n = tree_.elem(*next);
          fast = n.is_text() || !steps_over(*n.as_style());
        }
      } else if (c->offset == 0) {
        auto prev = tree_.prev_leaf(c->leaf);
        fast = !prev || tree_.elem(*prev).is_text();
      }
    }
    if (fast) {
      return {*get_cache_leaf_start_index(PosType::Entity) + static_cast<std::size_t>(c->offset), c};
    }
  }

  std::size_t e = 0;
  std::optional<btree::LeafHandle> run_start;  // first element of the anchor run
  btree::Cursor result;
  if (index == 0) {
    const btree::LeafHandle first = *tree_.first_leaf();
    if (tree_.elem(first).is_text()) {
      set_cache(first, 0);
      return {0, btree::Cursor{first, 0}};
    }
    run_start = first;
    result = btree::Cursor{first, 0};
  } else {
    // Searching for the character before the insertion point puts the walk in front of the anchors
    // that follow it; a search for the index itself could land behind them.
    auto q = query_with_entity_index(tree_, index - 1, unit);
    const btree::LeafHandle leaf = q->cursor.leaf;
    const std::size_t o = static_cast<std::size_t>(q->cursor.offset);
    const std::size_t leaf_len = tree_.elem(leaf).rle_len();
    e = static_cast<std::size_t>(q->entity_index) + 1;
    const std::size_t after = o + 1;
    if (after < leaf_len) {
      result = btree::Cursor{leaf, after};
      set_cache(leaf, e - after);
      return {e, result};
    }
    auto next = tree_.next_leaf(leaf);
    if (!next) {
      result = btree::Cursor{leaf, leaf_len};
      set_cache(leaf, e - leaf_len);
      return {e, result};
    }
    if (tree_.elem(*next).is_text()) {
      set_cache(*next, e);
      return {e, btree::Cursor{*next, 0}};
    }
    run_start = next;
    result = btree::Cursor{leaf, leaf_len};
  }

  // Walk the anchors: step over those that pull the text to their right.
  std::optional<btree::LeafHandle> last_passed;
  for (std::optional<btree::LeafHandle> h = run_start; h; h = tree_.next_leaf(*h)) {
    const RichtextStateChunk& el = tree_.elem(*h);
    if (const TextChunk* t = el.as_text()) {
      // An empty run gives no place to stop, so the walk goes on to the anchors behind it.
      if (t->unicode_len > 0) {
        set_cache(*h, e);
        return {e, btree::Cursor{*h, 0}};
      }
      continue;
    }
    if (!steps_over(*el.as_style())) {
      set_cache(*h, e);
      return {e, btree::Cursor{*h, 0}};
    }
    ++e;
    last_passed = h;
  }
  // The walk ran off the end of the tree. The text goes behind the last anchor passed, whose own
  // entity index is e - 1.
  if (last_passed) {
    set_cache(*last_passed, e - 1);
    return {e, btree::Cursor{*last_passed, 1}};
  }
  set_cache(result.leaf, e - static_cast<std::size_t>(result.offset));
  return {e, result};
}

StyleMeta InnerRichtextState::get_styles_at_entity_index_for_insert(std::size_t entity_index) const {
  if (!style_ranges_ || !style_ranges_->has_style() || entity_index == 0) return StyleMeta();
  return StyleMeta(style_ranges_->get_styles_for_insert(entity_index));
}

std::tuple<std::size_t, std::size_t, const Styles*>
InnerRichtextState::get_entity_range_and_text_styles_at_range(std::size_t start, std::size_t end,
                                                              PosType unit) {
  if (tree_.empty()) return {0, 0, nullptr};
  // Both ends are resolved as insertion points, so anchors at the edges are taken in or left out
  // by their expand rules.
  const std::size_t s = get_entity_index_for_text_insert(start, unit).first;
  const std::size_t t = get_entity_index_for_text_insert(end, unit).first;
  const Styles* styles = nullptr;
  if (style_ranges_ && style_ranges_->has_style() && t > 0) {
    // A pointer is returned only if both ends lie in one style element, so that one set of styles
    // holds for the whole range; t is exclusive, hence t - 1. It points into the style map and
    // must not be used after the map changes.
    auto a = style_ranges_->find(t - 1);
    auto b = style_ranges_->find(s);
    if (a.leaf == b.leaf) styles = &style_ranges_->tree().elem(a.leaf).styles;
  }
  return {s, t, styles};
}

bool InnerRichtextState::range_has_style_key(std::size_t start, std::size_t end, const StyleKey& key) const {
  if (!style_ranges_ || start >= end || !style_ranges_->has_style()) return false;
  const auto& tree = style_ranges_->tree();
  auto f = style_ranges_->find(start);
  std::uint64_t pos = start;
  for (std::optional<btree::LeafHandle> h = f.leaf; h; h = tree.next_leaf(*h)) {
    const auto& el = tree.elem(*h);
    if (el.styles.styles.find(key) != el.styles.styles.end()) return true;
    // The first element counts only from the start position on: start 4 at offset 1 of an element
    // of 3 moves pos to 6. Later ones count in full.
    pos += el.len - (*h == f.leaf ? f.offset : 0);
    if (pos >= end) return false;
  }
  return false;
}

bool InnerRichtextState::range_has_style_key_value(std::size_t start, std::size_t end, const StyleKey& key,
                                                   const mavo_common::MavoValue& value) const {
  if (!style_ranges_ || start >= end || !style_ranges_->has_style()) return false;
  const auto& tree = style_ranges_->tree();
  auto f = style_ranges_->find(start);
  std::uint64_t pos = start;
  for (std::optional<btree::LeafHandle> h = f.leaf; h; h = tree.next_leaf(*h)) {
    const auto& el = tree.elem(*h);
    // Here one element without the pair settles it, since the whole range must carry it. An empty
    // range and a state without styles give false, not true.
    if (!el.styles.has_key_value(key, value)) return false;
    pos += el.len - (*h == f.leaf ? f.offset : 0);
    if (pos >= end) return true;
  }
  return true;
}

// ---- insertion ----

btree::Cursor InnerRichtextState::insert_at_entity_index(std::size_t entity_index, base::BytesSlice bytes,
                                                        mavo_common::IdFull id) {
  auto made = RichtextStateChunk::try_new(std::move(bytes), id);
  if (!made) base::panic("text inserted into the rich-text state is not UTF-8");
  const std::size_t n = made->rle_len();
  // The style map grows by as many entities as the tree will gain, so that positions in the two
  // stay aligned.
  if (style_ranges_) style_ranges_->insert(entity_index, n);
  return insert_chunk_at_entity_index(entity_index, std::move(*made));
}

btree::Cursor InnerRichtextState::insert_valid_text_at_entity_index(std::size_t entity_index,
                                                                   const base::BytesSlice& bytes,
                                                                   std::size_t unicode_len, mavo_common::IdFull id) {
  // No validation happens here, unlike in insert_at_entity_index: the bytes must be UTF-8 and hold
  // exactly unicode_len scalars, or the counts in the tree go wrong.
  const auto n = static_cast<std::int32_t>(unicode_len);
  // ASCII has as many UTF-16 units as scalars.
  const auto utf16 = bytes.size() == unicode_len
                         ? n
                         : static_cast<std::int32_t>(utils::utf16::count_utf16_len(bytes.as_string_view()));
  if (style_ranges_) style_ranges_->insert(entity_index, unicode_len);
  // The run under the cache ends where the text goes and the text continues
  // it in the arena and in ids: what insert_by_cursor's merge would do,
  // without building an element.
  // One handle check for the run; its entity start is almost always known.
  const RichtextStateChunk* cached = n > 0 && cursor_cache_ ? tree_.get_elem(cursor_cache_->leaf) : nullptr;
  if (cached != nullptr) {
    const btree::LeafHandle leaf = cursor_cache_->leaf;
    const TextChunk* t = cached->as_text();
    const std::optional<std::size_t>& known = cursor_cache_->start[unit_slot(PosType::Entity)];
    // The text joins the run only if bytes, peer, counter and lamport all continue: with 3 scalars
    // at counter 5 and lamport 9, it has to start at counter 8 and lamport 12. A gap in any of
    // them needs an element of its own, since a run stores just its first id.
    if (t && t->unicode_len > 0 &&
        entity_index == (known ? *known : *get_cache_leaf_start_index(PosType::Entity)) + t->rle_len() &&
        t->bytes.can_join(bytes) && t->id.peer == id.peer && t->id.counter + t->unicode_len == id.counter &&
        t->id.lamport + static_cast<mavo_common::Lamport>(t->unicode_len) == id.lamport) {
      const auto before = static_cast<btree::Offset>(t->rle_len());
      const PosCache diff{n, static_cast<std::int32_t>(bytes.size()), utf16, n};
      tree_.update_found_leaf(leaf, [&](RichtextStateChunk& el) {
        TextChunk& run = *el.as_text_mut();
        run.bytes.try_join(bytes);
        run.unicode_len += n;
        run.utf16_len += utf16;
        return diff;
      });
      return btree::Cursor{leaf, before};
    }
  }
  return insert_chunk_at_entity_index(entity_index, RichtextStateChunk(TextChunk{bytes, n, utf16, id}));
}

btree::Cursor InnerRichtextState::insert_chunk_at_entity_index(std::size_t entity_index, RichtextStateChunk elem) {
  if (tree_.empty()) {
    const btree::LeafHandle leaf = tree_.push(std::move(elem));
    set_cache(leaf, entity_index);
    return btree::Cursor{leaf, 0};
  }
  btree::Cursor c;
  if (auto cached = try_get_cache_or_clean(entity_index, PosType::Entity)) {
    c = *cached;
  } else {
    c = entity_cursor(entity_index);
  }
  if (c.offset == 0) {
    // The end of the run before lets the new text extend it.
    if (auto prev = tree_.prev_leaf(c.leaf)) c = btree::Cursor{*prev, tree_.elem(*prev).rle_len()};
  }
  c.offset = std::min<btree::Offset>(c.offset, tree_.elem(c.leaf).rle_len());
  const btree::InsertResult r = tree_.insert_by_cursor(c, std::move(elem));
  // If the element went into the found leaf it begins at the cursor's offset, else at the start of
  // its own leaf. Inserting at 15 behind a run that starts at 10 caches 10 after a join and 15 for
  // a new leaf.
  const btree::Cursor at{r.leaf, r.leaf == c.leaf ? c.offset : 0};
  set_cache(at.leaf, entity_index - static_cast<std::size_t>(at.offset));
  return at;
}

std::pair<std::size_t, const Styles*> InnerRichtextState::insert_elem_at_entity_index(std::size_t entity_index,
                                                                                     RichtextStateChunk elem) {
  cursor_cache_.reset();
  const std::size_t n = elem.rle_len();
  const Styles* styles = &style_range_map::EMPTY_STYLES();
  if (tree_.empty()) {
    if (style_ranges_) styles = &style_ranges_->insert(entity_index, n);
    tree_.push(std::move(elem));
    return {0, styles};
  }
  // Searched before the insert, while the index still refers to the old positions; the query also
  // gathers the event index returned to the caller.
  EntityIndexQueryWithEventIndex q(entity_index);
  auto r = tree_.query(q);
  if (style_ranges_) styles = &style_ranges_->insert(entity_index, n);
  tree_.insert_by_cursor(r->cursor, std::move(elem));
  return {static_cast<std::size_t>(q.event_index), styles};
}

// Gives the cursor a tree query would give, read through the cached run, and nothing when that run
// can't settle it. It neither fills nor drops the cache, unlike try_get_cache_or_clean.
std::optional<btree::Cursor> InnerRichtextState::cached_entity_cursor(std::size_t entity_index) const {
  if (!cursor_cache_) return std::nullopt;
  const std::optional<std::size_t>& known = cursor_cache_->start[unit_slot(PosType::Entity)];
  if (!known || entity_index < *known) return std::nullopt;
  const RichtextStateChunk* held = tree_.get_elem(cursor_cache_->leaf);
  if (held == nullptr) return std::nullopt;
  const std::size_t len = held->rle_len();
  if (len == 0 || entity_index > *known + len) return std::nullopt;
  const btree::LeafHandle leaf = cursor_cache_->leaf;
  if (entity_index < *known + len) return btree::Cursor{leaf, static_cast<btree::Offset>(entity_index - *known)};
  // Right after the run the query lands at the start of the next one, or
  // at the end of the last.
  const auto next = tree_.next_leaf(leaf);
  if (!next) return btree::Cursor{leaf, static_cast<btree::Offset>(len)};
  // An empty next run is left to the real query, which may land further on.
  if (tree_.elem(*next).rle_len() == 0) return std::nullopt;
  return btree::Cursor{*next, 0};
}

void InnerRichtextState::place_elem_at_entity_index(std::size_t entity_index, const RichtextStateChunk& elem) {
  const std::size_t n = elem.rle_len();
  if (tree_.empty()) {
    cursor_cache_.reset();
    if (style_ranges_) style_ranges_->insert(entity_index, n);
    tree_.push(elem);
    return;
  }
  // The cache is consulted before it is cleared, and cleared before the edit, so that no start
  // from before the edit survives in another unit's slot.
  std::optional<btree::Cursor> c = cached_entity_cursor(entity_index);
  cursor_cache_.reset();
  if (!c) {
    EntityIndexQueryWithEventIndex q(entity_index);
    c = tree_.query(q)->cursor;
  }
  if (style_ranges_) style_ranges_->insert(entity_index, n);
  const btree::InsertResult r = tree_.insert_by_cursor(*c, elem);
  const auto offset = static_cast<std::size_t>(c->offset);
  // A run of no entities is passed over by the query: never the cached one.
  if (n == 0) return;
  if (r.leaf == c->leaf) {
    // The found run kept its start, or took the element in front at its own.
    set_cache(r.leaf, entity_index - offset);
  } else if (tree_.elem(r.leaf).rle_len() == n && (offset == 0 || offset <= tree_.elem(c->leaf).rle_len())) {
    // A run holding just the new element starts at the index. The found run
    // is read after the insert (and only for an offset inside it): it kept
    // its length, or was cut at the offset, so the offset lies within it
    // exactly when it did before.
    set_cache(r.leaf, entity_index);
  }
}

void InnerRichtextState::mark_with_entity_index(std::size_t start, std::size_t end, const StyleOpRef& op) {
  cursor_cache_.reset();
  if (tree_.empty()) base::panic("Cannot mark an empty tree");
  // The end anchor goes in first, while start and end are both still valid. Marking 2..5 puts the
  // end anchor at 5, then the start anchor at 2, which moves the end anchor to 6; annotating 2..7
  // covers both anchors, hence end + 2.
  insert_elem_at_entity_index(end, RichtextStateChunk(RichtextStateChunk::Style{op, AnchorType::End}));
  insert_elem_at_entity_index(start, RichtextStateChunk(RichtextStateChunk::Style{op, AnchorType::Start}));
  ensure_style_ranges_mut().annotate(start, end + 2, op);
}

// Changes the style map alone: no anchors are inserted here, and the range must already be in
// entity indexes.
void InnerRichtextState::annotate_style_range(std::size_t start, std::size_t end, const StyleOpRef& op) {
  cursor_cache_.reset();
  ensure_style_ranges_mut().annotate(start, end, op);
}

std::vector<std::pair<StyleMeta, std::size_t>> InnerRichtextState::annotate_style_range_with_event(
    std::size_t start, std::size_t end, const StyleOpRef& op) {
  cursor_cache_.reset();
  struct Piece {
    StyleMeta meta;
    std::size_t start;
    std::size_t end;
  };
  std::vector<Piece> pieces;
  std::size_t pos = start;
  // The pieces are reported one after another, so their positions follow from adding up the
  // lengths. They are collected first and converted to events afterwards, in rising order.
  ensure_style_ranges_mut().annotate(start, end, op, [&](const Styles& styles, std::uint64_t len) {
    pieces.push_back(Piece{StyleMeta(styles), pos, pos + static_cast<std::size_t>(len)});
    pos += static_cast<std::size_t>(len);
  });
  std::vector<std::pair<StyleMeta, std::size_t>> out;
  ContinuousIndexConverter conv(tree_);
  for (Piece& p : pieces) {
    const std::size_t a = conv.convert_entity_index_to_event_index(p.start);
    const std::size_t b = conv.convert_entity_index_to_event_index(p.end);
    // A piece made of anchors alone has no events and isn't reported.
    if (b > a) out.emplace_back(std::move(p.meta), b - a);
  }
  return out;
}

StyleRangeMap& InnerRichtextState::ensure_style_ranges_mut() {
  cursor_cache_.reset();
  if (!style_ranges_) style_ranges_ = std::make_unique<StyleRangeMap>();
  return *style_ranges_;
}

// ---- removal ----

void drain_by_entity_index::StyleRangeUpdater::update(const RichtextStateChunk& removed) {
  // Receives removed elements in order, with current as the position each had before the removal.
  // A removed end anchor withdraws its op from the style map; a start anchor or text only moves
  // the position on.
  if (const TextChunk* t = removed.as_text()) {
    current += t->rle_len();
    return;
  }
  const RichtextStateChunk::Style& s = *removed.as_style();
  if (s.anchor_type == AnchorType::Start) {
    ++current;
    return;
  }
  affected_end = std::max(affected_end, current);
  if (style_ranges) {
    auto& tree = style_ranges->tree_mut();
    const StyleOp& op = *s.style;
    std::uint64_t total = 0;
    bool any = false;
    // Walks back from the end anchor through the elements that hold the op. The total also counts
    // the element where the walk stops, so the affected range starts at or before the style
    // itself. With elements 0..4 plain and 4..9 styled and the end anchor at 8, total is 5 + 4 = 9
    // and the start is 9 - 9 = 0.
    std::optional<btree::LeafHandle> h = style_ranges->find(current).leaf;
    while (h) {
      bool held = false;
      tree.update_leaf(*h, [&](style_range_map::Elem& el) {
        total += el.len;
        auto it = el.styles.styles.find(op.key);
        if (it == el.styles.styles.end()) return;
        held = it.value().remove(op);
        if (it->second.empty()) el.styles.styles.erase(it);
      });
      if (!held) break;
      any = true;
      h = tree.prev_leaf(*h);
    }
    // An end whose op covers nothing (its start never came) changes no styles.
    if (any) {
      affected_start =
          std::min(affected_start, current + 1 >= total ? current + 1 - static_cast<std::size_t>(total) : 0);
    }
  }
  ++current;
}

DrainInfo InnerRichtextState::drain_by_entity_index(std::size_t start, std::size_t len,
                                                    const std::function<void(const RichtextStateChunk&)>& callback) {
  // Removes len entities, anchors included, passing each removed piece to the callback, and
  // reports the event range they filled. The order matters: event positions are read before the
  // cut, the style updater works on the old positions, and the style map shrinks after both.
  const std::size_t total = len_entity();
  if (start + len > total) base::panicf("pos: {}, len: {}, self.len(): {}", start, len, total);
  // A text without anchors has equal entity and event indexes; a range that
  // begins inside the cached run then needs no descent.
  std::optional<btree::Cursor> cached;
  // The cached run, its handle checked by the lookup that found it.
  const RichtextStateChunk* cached_run = nullptr;
  if (len > 0 && !tree_.empty() && total == len_unicode()) {
    cached = try_get_cache_or_clean(start, PosType::Entity);
    if (cached) cached_run = tree_.get_elem(cached->leaf);
    // At the end of the cached run nothing of it would be removed, so the search has to find the
    // right place.
    if (cached && static_cast<std::size_t>(cached->offset) >= cached_run->rle_len()) {
      cached.reset();
      cached_run = nullptr;
    }
  }
  cursor_cache_.reset();
  DrainInfo info;
  if (len == 0 || tree_.empty()) {
    if (!tree_.empty()) {
      EntityIndexQueryWithEventIndex q(start);
      tree_.query(q);
      info.event_start = info.event_end = static_cast<std::size_t>(q.event_index);
    }
    return info;
  }
  btree::Cursor c;
  if (cached) {
    c = *cached;
    info.event_start = start;
  } else {
    EntityIndexQueryWithEventIndex q(start);
    c = tree_.query(q)->cursor;
    info.event_start = static_cast<std::size_t>(q.event_index);
  }
  StyleRangeUpdater updater{style_ranges_.get(), start};
  const RichtextStateChunk& first = cached_run != nullptr ? *cached_run : tree_.elem(c.leaf);
  const std::size_t off = static_cast<std::size_t>(c.offset);
  // An anchor is one entity long, so it holds the range only with offset 0 and length 1.
  const bool inside = first.is_text() ? first.rle_len() >= off + len : off + len <= 1;
  if (inside) {
    if (first.is_text()) {
      if (callback) {
        RichtextStateChunk removed = first._slice(off, off + len);
        updater.update(removed);
        callback(removed);
      } else {
        // What the updater does with removed text: only its length counts.
        updater.current += len;
      }
      std::optional<TextChunk> right;
      bool now_empty = false;
      // Cut in place; the run's cache changes by what left it.
      auto cut = [&](RichtextStateChunk& el) -> PosCache {
        TextChunk& t = *el.as_text_mut();
        const PosCache before = RichtextTreeTrait::leaf_cache(el);
        // A cut in the middle leaves two parts: removing 2..4 of "abcdef" keeps "ab" in the run
        // and returns "ef", which is put back right behind it.
        auto [r, n] = t.delete_by_entity_index(off, len);
        (void)n;
        right = std::move(r);
        now_empty = t.unicode_len == 0;
        return RichtextTreeTrait::leaf_cache(el) - before;
      };
      // Reading `first` checked the handle; only a callback runs code of
      // another's in between.
      if (callback) {
        tree_.update_leaf(c.leaf, cut);
      } else {
        tree_.update_found_leaf(c.leaf, cut);
      }
      if (right) {
        tree_.insert_by_cursor(btree::Cursor{c.leaf, tree_.elem(c.leaf).rle_len()},
                               RichtextStateChunk(std::move(*right)));
      }
      if (now_empty) {
        tree_.remove(c.leaf);
      } else {
        // The run still begins where it did.
        set_cache(c.leaf, start - off);
      }
      info.event_end = info.event_start + len;
    } else {
      RichtextStateChunk removed = tree_.remove(c.leaf);
      updater.update(removed);
      if (callback) callback(removed);
      info.event_end = info.event_start;
    }
  } else {
    EntityIndexQueryWithEventIndex q2(start + len);
    // The end is searched before anything is drained, so both event positions refer to the text
    // before the removal.
    const btree::Cursor c2 = tree_.query(q2)->cursor;
    info.event_end = static_cast<std::size_t>(q2.event_index);
    for (RichtextStateChunk& el : tree_.drain(c, c2)) {
      updater.update(el);
      if (callback) callback(el);
    }
  }
  // Only now may the style map lose the range: the updater above looked up positions in it that
  // this call shifts.
  if (style_ranges_) style_ranges_->delete_(start, start + len);
  if (updater.affected_start != SIZE_MAX) {
    // What lies before start keeps its index through the removal, so the affected range is capped
    // there and can be converted with the tree as it is now.
    const std::size_t a = std::min(start, updater.affected_start);
    const std::size_t b = std::min(start, updater.affected_end);
    if (a != b) {
      auto event_at = [&](std::size_t x) -> std::size_t {
        if (x == 0 || tree_.empty()) return 0;
        EntityIndexQueryWithEventIndex qa(x);
        tree_.query(qa);
        return static_cast<std::size_t>(qa.event_index);
      };
      info.affected_style_range = AffectedStyleRange{a, b, event_at(a), event_at(b)};
    }
  }
  return info;
}

// ---- reading ----

boost::container::small_vector<EntityRangeInfo, 2> InnerRichtextState::get_text_entity_ranges(
    std::size_t pos, std::size_t len, PosType unit) const {
  boost::container::small_vector<EntityRangeInfo, 2> out;
  if (tree_.empty() || len == 0 || pos + len > len_in(unit)) return out;
  const btree::Cursor c1 = query_index(tree_, pos, unit)->cursor;
  // A range inside one text run (a keystroke's delete) ends in that run:
  // Unicode and event offsets in a text run are its entity offsets.
  const RichtextStateChunk& first = tree_.elem(c1.leaf);
  const bool in_first = (unit == PosType::Unicode || unit == PosType::Event) && first.is_text() &&
                        static_cast<std::size_t>(c1.offset) + len <= first.rle_len();
  const btree::Cursor c2 = in_first ? btree::Cursor{c1.leaf, c1.offset + static_cast<btree::Offset>(len)}
                                    : query_index(tree_, pos + len, unit)->cursor;
  std::size_t c = get_index_from_cursor(c1, PosType::Entity);
  for (std::optional<btree::LeafHandle> h = c1.leaf; h; h = tree_.next_leaf(*h)) {
    const RichtextStateChunk& el = tree_.elem(*h);
    const bool last = *h == c2.leaf;
    if (const TextChunk* t = el.as_text()) {
      const std::size_t from = *h == c1.leaf ? static_cast<std::size_t>(c1.offset) : 0;
      const std::size_t to = last ? static_cast<std::size_t>(c2.offset) : t->rle_len();
      if (to <= from) {
        if (last) break;
        continue;
      }
      const std::int64_t counter = std::min<std::int64_t>(
          std::int64_t{t->id.counter} + static_cast<std::int64_t>(from), std::numeric_limits<std::int32_t>::max());
      EntityRangeInfo e{mavo_common::ID(t->id.peer, static_cast<mavo_common::Counter>(counter)), c,
                        c + (to - from), to - from};
      c = e.entity_end;
      // Pieces join if they touch both in entities and in one peer's counters. In "ab", an anchor,
      // "cd", the entities are 0..2 and 3..5, so two ranges come out even if the ids run on.
      if (!out.empty() && out.back().entity_end == e.entity_start && out.back().id_start.peer == e.id_start.peer &&
          std::int64_t{out.back().id_start.counter} +
                  static_cast<std::int64_t>(e.entity_start - out.back().entity_start) ==
              std::int64_t{e.id_start.counter}) {
        out.back().entity_end = e.entity_end;
        out.back().event_len += e.event_len;
      } else {
        out.push_back(e);
      }
    } else {
      if (last && c2.offset == 0) break;
      ++c;
    }
    if (last) break;
  }
  return out;
}

boost::container::small_vector<EntityRangeInfo, 2> InnerRichtextState::get_text_entity_ranges_cached(
    std::size_t pos, std::size_t len, PosType unit) {
  // Without anchors Unicode, event and entity indexes agree, and a range
  // inside one text run is one piece of it.
  if ((unit == PosType::Unicode || unit == PosType::Event) && len > 0 && !tree_.empty() &&
      len_entity() == len_unicode() && pos + len <= len_entity()) {
    if (auto c = try_get_cache_or_clean(pos, PosType::Entity)) {
      // The lookup checked the handle.
      const TextChunk* t = tree_.get_elem(c->leaf)->as_text();
      const auto off = static_cast<std::size_t>(c->offset);
      if (t && off + len <= t->rle_len()) {
        const std::int64_t counter = std::min<std::int64_t>(std::int64_t{t->id.counter} + static_cast<std::int64_t>(off),
                                                            std::numeric_limits<std::int32_t>::max());
        boost::container::small_vector<EntityRangeInfo, 2> out;
        out.push_back(EntityRangeInfo{mavo_common::ID(t->id.peer, static_cast<mavo_common::Counter>(counter)), pos,
                                      pos + len, len});
        return out;
      }
    }
  }
  return get_text_entity_ranges(pos, len, unit);
}

std::optional<mavo_common::ID> InnerRichtextState::get_stable_position_at_event_index(std::size_t pos,
                                                                                      PosType unit) const {
  if (pos >= len_in(unit)) return std::nullopt;
  if (unit != PosType::Unicode && unit != PosType::Event) {
    // The length test comes first, so other units reach this only with an index inside the text.
    base::panic("internal error: entered unreachable code: stable text positions use event or Unicode indices");
  }
  const btree::Cursor c = query_index(tree_, pos, PosType::Unicode)->cursor;
  if (get_index_from_cursor(c, unit) != pos) return std::nullopt;
  auto ranges = get_text_entity_ranges(pos, 1, unit);
  if (ranges.empty()) return std::nullopt;
  return ranges.front().id_start;
}

std::vector<RichtextSpan> InnerRichtextState::iter() const {
  std::vector<RichtextSpan> out;
  std::vector<StyleRangeMap::Range> ranges;
  if (style_ranges_) {
    ranges = style_ranges_->iter();
  } else {
    // Without a style map one range without styles stands in for it, so the loop below needs no
    // second form.
    ranges.push_back({0, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                      &style_range_map::EMPTY_STYLES()});
  }
  std::size_t next = 0;
  std::optional<StyleRangeMap::Range> current;
  StyleMeta current_meta;
  std::uint64_t p = 0;
  for (const RichtextStateChunk& e : tree_.iter()) {
    const TextChunk* t = e.as_text();
    if (!t) {
      ++p;
      continue;
    }
    // Moves on to the range that holds p. Both lists are in entity order, so one pass is enough,
    // and the metadata is built once per range.
    while ((!current || p >= current->end) && next < ranges.size()) {
      current = ranges[next++];
      current_meta = StyleMeta(*current->styles);
    }
    const bool styled = current && p >= current->start && p < current->end;
    // A run takes the styles found at its first entity and isn't split, which relies on style
    // edges lying at anchors and so between runs.
    out.push_back(RichtextSpan{utils::StringSlice::new_(t->bytes), styled ? current_meta : StyleMeta()});
    p += t->rle_len();
  }
  return out;
}

mavo_common::MavoValue InnerRichtextState::get_richtext_value() const {
  struct Segment {
    std::string text;
    mavo_common::value::MavoMap attributes;
  };
  std::vector<Segment> segs;
  for (const RichtextSpan& span : iter()) {
    mavo_common::value::MavoMap attrs = span.attributes.to_value_map();
    if (!segs.empty()) {
      const auto& prev = segs.back().attributes;
      // Neighbouring spans with the same attributes are written as one segment: "He" and "y", both
      // bold, give one insert of "Hey". Sizes are compared first, so finding each entry of one map
      // in the other is enough for equality.
      bool equal = prev.size() == attrs.size();
      for (auto it = attrs.begin(); equal && it != attrs.end(); ++it) {
        auto p = prev.find(it->first);
        equal = p != prev.end() && p->second == it->second;
      }
      if (equal) {
        segs.back().text += span.text.as_str();
        continue;
      }
    }
    segs.push_back(Segment{std::string(span.text.as_str()), std::move(attrs)});
  }
  std::vector<mavo_common::MavoValue> list;
  list.reserve(segs.size());
  for (Segment& s : segs) {
    mavo_common::value::MavoMap m;
    m.emplace("insert", mavo_common::MavoValue::from(std::move(s.text)));
    if (!s.attributes.empty()) m.emplace("attributes", mavo_common::MavoValue::from(std::move(s.attributes)));
    list.push_back(mavo_common::MavoValue::from(std::move(m)));
  }
  return mavo_common::MavoValue::from(mavo_common::value::MavoListValue::from(std::move(list)));
}

std::vector<IterRangeItem> InnerRichtextState::iter_range(std::size_t start, std::size_t end) const {
  // Unlike get_text_entity_ranges, this panics on an empty or oversized range. The items include
  // anchors, and their style pointers can refer into the style map, so they last only until it
  // changes.
  if (!(end > start)) base::panic("assertion failed: end > start");
  if (!(end <= len_entity())) base::panic("assertion failed: end <= self.len_entity()");
  std::vector<IterRangeItem> out;
  btree::Cursor c = entity_cursor(start);
  std::optional<btree::LeafHandle> leaf = c.leaf;
  std::size_t off = static_cast<std::size_t>(c.offset);
  if (off >= tree_.elem(*leaf).rle_len()) {
    leaf = tree_.next_leaf(*leaf);
    off = 0;
  }
  const Styles* styles = &style_range_map::EMPTY_STYLES();
  // Style positions stay 64-bit: the map's last element is longer than a
  // 32-bit size_t can hold.
  std::uint64_t style_end = UINT64_MAX;
  std::optional<btree::LeafHandle> style_leaf;
  if (style_ranges_) {
    auto f = style_ranges_->find(start);
    style_leaf = f.leaf;
    const auto& el = style_ranges_->tree().elem(f.leaf);
    styles = &el.styles;
    style_end = f.start + el.len;
  }
  std::size_t pos = start;
  while (pos < end && leaf) {
    const RichtextStateChunk& el = tree_.elem(*leaf);
    const std::size_t len = el.rle_len();
    // A piece ends at whichever comes first: the range, the run or the style element. From 2 to 9,
    // with a run up to 7 and a style edge at 5, the pieces are 2..5, 5..7 and 7..9.
    const std::size_t piece_end =
        static_cast<std::size_t>(std::min<std::uint64_t>({end, pos + (len - off), style_end}));
    const std::size_t n = piece_end - pos;
    if (n > 0) out.push_back(IterRangeItem{el._slice(off, off + n), styles});
    pos += n;
    off += n;
    if (off >= len) {
      leaf = tree_.next_leaf(*leaf);
      off = 0;
    }
    if (style_leaf && pos >= style_end) {
      style_leaf = style_ranges_->tree().next_leaf(*style_leaf);
      if (style_leaf) {
        const auto& sel = style_ranges_->tree().elem(*style_leaf);
        styles = &sel.styles;
        // Pieces are cut at style_end, so pos is now exactly where the next style element begins.
        style_end = pos + sel.len;
      } else {
        styles = &style_range_map::EMPTY_STYLES();
        style_end = UINT64_MAX;
      }
    }
  }
  return out;
}

}  // namespace mavo_internal::container::richtext::richtext_state
