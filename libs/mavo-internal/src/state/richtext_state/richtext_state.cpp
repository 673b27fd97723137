/*
 * Holds a rich text as a sequence of text chunks and style anchors, either in a loader that
 * collects chunks or as a built InnerRichtextState. Diffs and local ops address it by entity
 * index, which counts anchors, while the deltas given out use event indexes, which count text
 * only. apply_diff appends to the loader, rebuilds the sequence or edits item by item, whichever
 * fits; apply_diff_and_convert edits item by item and also builds the matching text delta. A diff
 * that overruns the text is reported as an error only by the validate methods, so they belong
 * before the apply.
 */
#include "mavo_internal/state/richtext_state.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "base/hash_map.h"
#include "base/panic.h"
#include "base/success.h"
#include "mavo_internal/delta/text_delta.h"

namespace mavo_internal::state::richtext_state {

using container::richtext::AnchorType;
using container::richtext::StyleOp;
using container::richtext::richtext_state::TextChunk;
using delta::RichtextChunkItem;
using delta::RichtextChunkRope;
using delta::TextDeltaRope;
using delta::text::StyleMeta;

namespace {

// Style ops of one diff: the same handle, or equal in all six fields.
struct OpKey {
  StyleOpRef op;
  friend bool operator==(const OpKey& a, const OpKey& b) { return a.op == b.op || *a.op == *b.op; }
};
// The hash is taken from the op's content, not its handle, because two handles to equal ops have
// to find each other in the map.
struct OpKeyHash {
  std::size_t operator()(const OpKey& k) const { return static_cast<std::size_t>(k.op->hash_value()); }
};

template <class F>
void for_each_item(const RichtextChunkRope& d, F&& f) {
  d.tree().for_each([&](const RichtextChunkItem& it) { f(it); });
}

const RichtextChunkRope& raw_of(const InternalDiff& diff) {
  const RichtextChunkRope* d = diff.as_richtext_raw();
  if (!d) base::panic("internal error: a text state was given a diff of another kind");
  return *d;
}

bool is_empty_text(const RichtextStateChunk& c) { return c.is_text() && c.rle_len() == 0; }

// Where the start anchor of an op stands: entity and event index, by a walk
// from the beginning. None when the text holds no such start.
std::optional<Pos> scan_for_start(const InnerRichtextState& s, const StyleOp& op) {
  // Anchors advance only the entity index, text advances both. Behind a start anchor and the text
  // "abc" the position is entity 4, event 3.
  Pos p;
  std::optional<Pos> found;
  bool done = false;
  s.for_each_elem([&](const RichtextStateChunk& e) {
    if (done) return;
    if (const auto* st = e.as_style()) {
      if (st->anchor_type == AnchorType::Start && (st->style.get() == &op || *st->style == op)) {
        found = p;
        done = true;
        return;
      }
      ++p.entity_index;
      return;
    }
    p.entity_index += e.rle_len();
    p.event_index += e.rle_len();
  });
  return found;
}

std::size_t bit_len(std::uint64_t n) {
  std::size_t b = 0;
  while (n) {
    ++b;
    n >>= 1;
  }
  return b;
}

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// The current elements merged with the delta into the new sequence.
std::vector<RichtextStateChunk> rebuild(const InnerRichtextState& s, const RichtextChunkRope& d) {
  std::vector<RichtextStateChunk> src;
  src.reserve(s.tree().leaf_count());
  s.for_each_elem([&](const RichtextStateChunk& e) {
    if (!is_empty_text(e)) src.push_back(e);
  });
  std::vector<RichtextStateChunk> out;
  out.reserve(src.size() + d.item_count());
  // si and off mark the read point: chunk si is consumed up to off. Both outlive a call of
  // advance, so one chunk can be split over several items. For "hello" with retain 2 and delete 1,
  // "he" is copied, off stops at 3, and the tail step adds "lo".
  std::size_t si = 0;
  std::size_t off = 0;
  auto advance = [&](std::uint64_t k, bool keep, const char* fault) {
    while (k > 0) {
      if (si >= src.size()) base::panic(fault);
      const std::size_t len = src[si].rle_len();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(k, len - off));
      if (keep) out.push_back(off == 0 && n == len ? src[si] : src[si]._slice(off, off + n));
      off += n;
      k -= n;
      if (off == len) {
        ++si;
        off = 0;
      }
    }
  };
  for_each_item(d, [&](const RichtextChunkItem& it) {
    if (it.is_retain()) {
      advance(it.as_retain().len, true, "Delta retain exceeds source length");
      return;
    }
    const auto& r = it.as_replace();
    advance(r.delete_, false, "Delta delete exceeds source length");
    if (!is_empty_text(r.value)) out.push_back(r.value);
  });
  // advance resets off when a chunk is used up, so a nonzero off means that src[si] exists and has
  // a rest to copy.
  if (off > 0) {
    out.push_back(src[si]._slice(off, src[si].rle_len()));
    ++si;
  }
  for (; si < src.size(); ++si) out.push_back(std::move(src[si]));
  return out;
}

}  // namespace

// ---- loader ----

void RichtextStateLoader::push(RichtextStateChunk elem) {
  // Anchors are paired by op id. A start at entity 2 whose end comes at entity 6 gives the range 2
  // to 7: the exclusive end is one past the end anchor, so both anchors lie inside. An end with no
  // open start adds no range but is still stored as an element.
  if (const auto* s = elem.as_style()) {
    const mavo_common::ID id(s->style->peer, s->style->cnt);
    if (s->anchor_type == AnchorType::Start) {
      start_anchor_pos_.insert_or_assign(id, entity_index_);
    } else if (auto it = start_anchor_pos_.find(id); it != start_anchor_pos_.end()) {
      style_ranges_.push_back(StyleRange{s->style, it->second, entity_index_ + 1});
      start_anchor_pos_.erase(it);
    }
  }
  entity_index_ += elem.rle_len();
  elements_.push_back(std::move(elem));
}

InnerRichtextState RichtextStateLoader::into_state() && {
  std::vector<RichtextStateChunk> elems(std::make_move_iterator(elements_.begin()),
                                        std::make_move_iterator(elements_.end()));
  InnerRichtextState s = InnerRichtextState::from_chunks(std::move(elems));
  for (const StyleRange& r : style_ranges_) s.annotate_style_range(r.start, r.end, r.op);
  return s;
}

// Weighs editing the tree, taken as changes times the bit length of the node count, against
// rebuilding, taken as four units per node and per change. With 1000 nodes the bit length is 10:
// 600 changes give 6000 against 6400 and stay with editing, while 700 give 7000 against 6800 and
// rebuild, provided the changes lie close enough together.
bool should_rebuild(std::uint64_t changes, std::uint64_t nodes, std::uint64_t delta_len) {
  const std::uint64_t n = std::max<std::uint64_t>(1, nodes);
  const std::uint64_t b = bit_len(n);
  const std::uint64_t u = std::max<std::uint64_t>(1, delta_len);
  // This also rules out a division by zero in the next test.
  if (changes <= 255) return false;
  if (u / changes > 32) return false;
  return sat_mul(changes, b) >= sat_mul(4, sat_add(n, changes));
}

// ---- reads ----

bool RichtextState::is_empty() const {
  bool empty = true;
  for_each_elem([&](const RichtextStateChunk& e) {
    if (e.is_text() && e.rle_len() > 0) empty = false;
  });
  return empty;
}

std::string RichtextState::to_string() const {
  // Without a built state the text chunks are joined directly and anchors are skipped, so reading
  // the text does not call inner().
  if (const InnerRichtextState* s = state_.state()) return s->to_string();
  std::string out;
  for_each_elem([&](const RichtextStateChunk& e) {
    if (const TextChunk* t = e.as_text()) out += t->as_str();
  });
  return out;
}

std::vector<handler::TextDelta> RichtextState::get_delta() {
  std::vector<handler::TextDelta> out;
  for (const auto& span : inner().iter()) {
    if (span.text.as_str().empty()) continue;
    std::optional<mavo_common::value::MavoMap> attrs;
    if (!span.attributes.is_empty()) {
      attrs.emplace();
      for (const auto& [k, item] : span.attributes.map) attrs->emplace(k.to_string(), item.value);
    }
    // Neighbouring spans with the same attributes are joined, so bold "ab" followed by bold "cd"
    // comes out as one insert. The has_value test comes first because the maps can be compared
    // only when both exist.
    if (!out.empty() && out.back().is_insert() && out.back().attributes.has_value() == attrs.has_value() &&
        (!attrs || *out.back().attributes == *attrs)) {
      out.back().insert += span.text.as_str();
    } else {
      out.push_back(handler::TextDelta::Insert(std::string(span.text.as_str()), std::move(attrs)));
    }
  }
  return out;
}

Result<Diff> RichtextState::to_diff(const SharedArena&, const DocRef&) {
  TextDeltaRope d;
  for (auto& span : inner().iter()) d.push_insert(std::move(span.text), span.attributes.to_text_meta());
  return Diff::Text(std::move(d));
}

// ---- diffs ----

namespace {

// The text's entity length once the diff applies to one of `len`. The walk
// only notes where it stopped: the error is built once, after it.
Result<std::uint64_t> length_after(const RichtextChunkRope& d, std::uint64_t len) {
  enum class Fault : std::uint8_t { None, Retain, Delete };
  Fault fault = Fault::None;
  // pos runs through the text as changed so far, and len is that text's length. From length 5,
  // retain 2 and then replacing 2 by 3 gives pos 5 and len 6, so a further retain of 1 fits and
  // one of 2 is a fault.
  std::uint64_t pos = 0;
  std::uint64_t del = 0;
  for_each_item(d, [&](const RichtextChunkItem& it) {
    if (fault != Fault::None) return;
    if (it.is_retain()) {
      pos += it.as_retain().len;
      if (pos > len) fault = Fault::Retain;
      return;
    }
    const auto& r = it.as_replace();
    if (pos + r.delete_ > len) {
      fault = Fault::Delete;
      del = r.delete_;
      return;
    }
    const std::uint64_t e = r.value.rle_len();
    len = len + e - r.delete_;
    pos += e;
  });
  if (fault == Fault::Retain) {
    return base::Err(MavoError::DecodeError(fmt::format("text diff retains {} items but state only has {}", pos, len)));
  }
  if (fault == Fault::Delete) {
    return base::Err(
        MavoError::DecodeError(fmt::format("text diff deletes {} at {} but state only has {}", del, pos, len)));
  }
  return len;
}

}  // namespace

Result<void> RichtextState::validate_diff(const InternalDiff& diff) const {
  const std::uint64_t len = state_.loader() ? state_.loader()->entity_index() : state_.state()->len_entity();
  if (auto n = length_after(raw_of(diff), len); !n) return base::Err(std::move(n).error());
  BASE_RETURN_OK(Result<void>);
}

Result<void> RichtextState::validate_diff_after(const InternalDiff& first, const InternalDiff& then) const {
  // Neither diff is applied: the second is measured against the length the first would leave. If 5
  // entities grow by 3, the second may retain up to 8.
  const std::uint64_t len = state_.loader() ? state_.loader()->entity_index() : state_.state()->len_entity();
  auto n = length_after(raw_of(first), len);
  if (!n) return base::Err(std::move(n).error());
  if (auto m = length_after(raw_of(then), *n); !m) return base::Err(std::move(m).error());
  return {};
}

// Accepts only a diff that adds plain text at the very end. With 5 entities loaded, retain 5 and
// insert fits, while an insert after retain 3 gives up. A false result leaves the loader
// untouched, because chunks are pushed only once the whole diff has passed.
bool RichtextState::try_append_to_loader(const RichtextChunkRope& d) {
  RichtextStateLoader* l = state_.loader_mut();
  if (!l || l->has_styles()) return false;
  const std::uint64_t old_end = l->entity_index();
  std::uint64_t pos = 0;
  std::uint64_t end = old_end;
  bool give_up = false;
  std::vector<RichtextStateChunk> collected;
  for_each_item(d, [&](const RichtextChunkItem& it) {
    if (give_up) return;
    if (it.is_retain()) {
      pos += it.as_retain().len;
      // After an insert pos is already past old_end, so a later retain ends the attempt as well.
      if (pos > old_end) give_up = true;
      return;
    }
    const auto& r = it.as_replace();
    if (r.delete_ > 0 || r.value.is_style()) {
      give_up = true;
      return;
    }
    if (is_empty_text(r.value)) return;
    if (pos != end) {
      give_up = true;
      return;
    }
    collected.push_back(r.value);
    pos += r.value.rle_len();
    end = pos;
  });
  if (give_up || collected.empty()) return false;
  for (RichtextStateChunk& c : collected) l->push(std::move(c));
  return true;
}

Result<void> RichtextState::apply_diff(InternalDiff&& diff, const DiffApplyContext&) {
  const RichtextChunkRope& d = raw_of(diff);
  if (try_append_to_loader(d)) BASE_RETURN_OK(Result<void>);
  InnerRichtextState& s = inner();
  // A rebuild makes the state from chunks alone and carries no style ranges over. It is therefore
  // considered only while there are none and, further down, only if the diff brings no anchors.
  const auto* ranges = s.style_ranges();
  // An item makes at most two changes, and a rebuild needs more than 255.
  if ((!ranges || !ranges->has_style()) && d.item_count() > 127) {
    std::uint64_t changes = 0;
    bool anchors = false;
    for_each_item(d, [&](const RichtextChunkItem& it) {
      if (anchors || !it.is_replace()) return;
      const auto& r = it.as_replace();
      if (r.value.is_style()) {
        anchors = true;
        return;
      }
      if (r.delete_ > 0) ++changes;
      if (r.value.rle_len() > 0) ++changes;
    });
    if (!anchors && should_rebuild(changes, s.tree().node_count() + s.tree().leaf_count(),
                                   static_cast<std::uint64_t>(d.total_len().data_len))) {
      s = InnerRichtextState::from_chunks(rebuild(s, d));
      BASE_RETURN_OK(Result<void>);
    }
  }
  // The diff is applied from left to right, and pos is an index into the text as already changed.
  // Later edits happen behind a start anchor that was placed, so its position noted in starts
  // remains right.
  std::uint64_t pos = 0;
  // Built at the first style anchor: plain text diffs need no map, nor
  // the clearing of its room that an empty optional costs.
  std::unique_ptr<base::HashMap<OpKey, std::size_t, OpKeyHash>> starts;
  for_each_item(d, [&](const RichtextChunkItem& it) {
    if (it.is_retain()) {
      pos += it.as_retain().len;
      return;
    }
    const auto& r = it.as_replace();
    // Deleting comes first: the new value goes in at the same pos and would otherwise be deleted
    // in place of the old content.
    if (r.delete_ > 0) s.drain_by_entity_index(static_cast<std::size_t>(pos), static_cast<std::size_t>(r.delete_));
    if (is_empty_text(r.value)) return;
    s.place_elem_at_entity_index(static_cast<std::size_t>(pos), r.value);
    if (const auto* st = r.value.as_style()) {
      if (!starts) starts = std::make_unique<base::HashMap<OpKey, std::size_t, OpKeyHash>>();
      if (st->anchor_type == AnchorType::Start) {
        starts->insert_or_assign(OpKey{st->style}, static_cast<std::size_t>(pos));
      } else {
        // A start placed by this diff is in the map; one that was in the text before has to be
        // searched for.
        std::optional<std::size_t> start;
        if (auto f = starts->find(OpKey{st->style}); f != starts->end()) {
          start = f->second;
        } else if (auto p = scan_for_start(s, *st->style)) {
          start = p->entity_index;
        }
        // An end without its start annotates nothing.
        if (start) s.annotate_style_range(*start, static_cast<std::size_t>(pos) + 1, st->style);
      }
    }
    pos += r.value.rle_len();
  });
  BASE_RETURN_OK(Result<void>);
}

Result<Diff> RichtextState::apply_diff_and_convert(InternalDiff&& diff, const DiffApplyContext&) {
  const RichtextChunkRope& d = raw_of(diff);
  // structure takes the inserts and deletes, style_delta the attribute changes caused by removed
  // anchors, and per_style one delta per style range completed by this diff. They are kept apart
  // because attribute changes are laid over the text after its inserts and deletes.
  TextDeltaRope structure;
  TextDeltaRope style_delta;
  std::vector<TextDeltaRope> per_style;
  // The event index in the changed text up to which structure has been written. If it is 3 and a
  // text of length 2 goes in at 7, a retain of 4 comes first and emitted ends at 9. A delete does
  // not move it beyond the place where the deletion starts.
  std::size_t emitted = 0;
  std::size_t pos = 0;
  base::HashMap<OpKey, Pos, OpKeyHash> starts;
  auto retain_to = [&](std::size_t e) {
    if (emitted < e) {
      structure.push_retain(e - emitted, event::TextMeta());
      emitted = e;
    }
  };
  for_each_item(d, [&](const RichtextChunkItem& it) {
    if (it.is_retain()) {
      pos += static_cast<std::size_t>(it.as_retain().len);
      return;
    }
    const auto& r = it.as_replace();
    if (r.delete_ == 0 && is_empty_text(r.value)) return;
    InnerRichtextState& s = inner();
    if (r.delete_ > 0) {
      std::vector<std::string> removed_keys;
      auto info = s.drain_by_entity_index(pos, static_cast<std::size_t>(r.delete_), [&](const RichtextStateChunk& e) {
        if (const auto* st = e.as_style()) {
          std::string k = st->style->key.key().to_string();
          if (std::find(removed_keys.begin(), removed_keys.end(), k) == removed_keys.end()) {
            removed_keys.push_back(std::move(k));
          }
        }
      });
      retain_to(info.event_start);
      if (info.affected_style_range) {
        const auto& a = *info.affected_style_range;
        // Deleting anchors can change the style of text that remains. The affected pieces are sent
        // with their current attributes, and a removed key that no longer applies is added with a
        // default MavoValue, so that the delta still names it.
        TextDeltaRope fix;
        fix.push_retain(a.event_start, event::TextMeta());
        if (a.entity_end > a.entity_start) {
          for (const auto& piece : s.iter_range(a.entity_start, a.entity_end)) {
            if (piece.event_len() == 0) continue;
            event::TextMeta meta = StyleMeta(*piece.styles).to_text_meta();
            for (const std::string& k : removed_keys) {
              if (!meta.get(k)) meta.insert(k, MavoValue());
            }
            fix.push_retain(piece.event_len(), std::move(meta));
          }
        }
        fix.chop();
        style_delta.compose(fix);
      }
      structure.push_delete(info.event_end - info.event_start);
    }
    if (is_empty_text(r.value)) return;
    const auto [e, styles] = s.insert_elem_at_entity_index(pos, r.value);
    if (const TextChunk* t = r.value.as_text()) {
      retain_to(e);
      structure.push_insert(utils::StringSlice::new_(t->bytes), StyleMeta(*styles).to_text_meta());
      emitted = e + t->rle_len();
    } else {
      retain_to(e);
      const auto* st = r.value.as_style();
      if (st->anchor_type == AnchorType::Start) {
        // Both indexes are needed at the end anchor: the event index for the leading retain, the
        // entity index for the annotation.
        starts.insert_or_assign(OpKey{st->style}, Pos{pos, e});
      } else {
        std::optional<Pos> start;
        if (auto f = starts.find(OpKey{st->style}); f != starts.end()) {
          start = f->second;
          starts.erase(f);
        } else {
          start = scan_for_start(s, *st->style);
        }
        if (start) {
          TextDeltaRope per;
          per.push_retain(start->event_index, event::TextMeta());
          // The range runs to pos + 1 so that it includes the end anchor just placed at pos. The
          // annotation hands back lengths with their styles, which become retains.
          for (auto& [meta, len] : s.annotate_style_range_with_event(start->entity_index, pos + 1, st->style)) {
            per.push_retain(len, meta.to_text_meta());
          }
          per.chop();
          per_style.push_back(std::move(per));
        }
      }
    }
    pos += r.value.rle_len();
  });
  // The range deltas go on top of the fixes for removed anchors, in the order their end anchors
  // came, and the sum is then laid over structure.
  for (const TextDeltaRope& p : per_style) style_delta.compose(p);
  structure.compose(style_delta);
  return Diff::Text(std::move(structure));
}

Result<std::vector<ContainerID>> RichtextState::apply_local_op(const op::RawOp& raw, const op::Op& op) {
  const auto* list = op.content.get_if<op::content::InnerListOp>();
  if (!list) base::panic("internal error: a text state was given an op of another container kind");
  namespace lo = container::list::list_op;
  if (const auto* ins = list->get_if<lo::InsertText>()) {
    // A local insert's text was checked by its handler.
    inner().insert_valid_text_at_entity_index(ins->pos, ins->slice, ins->unicode_len,
                                              mavo_common::IdFull(raw.id.peer, raw.lamport, raw.id.counter));
  } else if (const auto* del = list->get_if<lo::Delete>()) {
    const std::int64_t start = del->span.span.start();
    if (del->span.span.atom_len() > 0) {
      inner().drain_by_entity_index(static_cast<std::size_t>(start), static_cast<std::size_t>(del->span.span.atom_len()));
    }
  } else if (const auto* st = list->get_if<lo::StyleStart>()) {
    // lamport, peer and cnt come from the raw op, so an equal style op that arrives in a diff can
    // be matched by its fields.
    auto style = std::make_shared<StyleOp>();
    style->lamport = raw.lamport;
    style->peer = raw.id.peer;
    style->cnt = raw.id.counter;
    style->key = container::richtext::StyleKey::Key(st->key);
    style->value = st->value;
    style->info = st->info;
    inner().mark_with_entity_index(st->start, st->end, style);
  } else if (list->get_if<lo::Insert>() || list->get_if<lo::Move>()) {
    base::panic("internal error: a text state was given a list op");
  }
  return std::vector<ContainerID>{};
}

}  // namespace mavo_internal::state::richtext_state
