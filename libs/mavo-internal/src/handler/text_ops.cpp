/*
 * Carries out reads, edits, marks and deltas on rich text, both on a bare state and through a
 * document. Edits check the length in the caller's unit and the scalar boundaries, then find the
 * entity positions that ops use and the event positions that hints use. Attached inserts and
 * deletes hold one LocalEdit from the first read to the last op and release it on success; marks
 * read first, then record a start and an end op. Detached edits change the state directly and
 * record no op.
 */
#include "text_ops.h"

#include "mavo_internal/state/doc_state.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/utf8.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/op/content.h"
#include "mavo_internal/txn/event_hint.h"

namespace mavo_internal::handler::text_ops {

namespace lo = container::list::list_op;
using container::richtext::StyleKey;
using container::richtext::StyleOp;
using container::richtext::TextStyleInfoFlag;
using delta::text::StyleMeta;

namespace {

bool counts_scalars(PosType unit) { return unit == PosType::Unicode || unit == PosType::Event; }

MavoError boundary_error(std::size_t pos, PosType unit) {
  return unit == PosType::Bytes ? MavoError::UTF8InUnicodeCodePoint(pos)
                                : MavoError::UTF16InUnicodeCodePoint(pos);
}

std::uint32_t u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

// The number of scalars of valid UTF-8, else none. A keystroke is one
// ASCII byte.
std::optional<std::size_t> scalars_of(std::string_view text) {
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) return 1;
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return base::count_utf8_scalars(text);
}

}  // namespace

// ---- one built state ----

std::size_t len_of(const InnerText& s, PosType unit) {
  switch (unit) {
    case PosType::Bytes: return s.len_utf8();
    case PosType::Utf16: return s.len_utf16();
    case PosType::Entity: return s.len_entity();
    case PosType::Unicode:
    case PosType::Event: break;
  }
  return s.len_unicode();
}

// Goes through the scalar count when the units differ. For "a😀b", UTF-16 index 3 becomes scalar 2,
// then byte 5. An index past the end or a conversion to or from Entity gives none, but equal units
// return the index unchecked.
std::optional<std::size_t> convert_on(const InnerText& s, std::size_t i, PosType from, PosType to) {
  if (from == to) return i;
  if (from == PosType::Entity || to == PosType::Entity) return std::nullopt;
  if (i > len_of(s, from)) return std::nullopt;
  const std::size_t u = counts_scalars(from) ? i : s.index_to_event_index(i, from);
  if (counts_scalars(to)) return u;
  if (u > s.len_unicode()) return std::nullopt;
  return s.event_index_to_index(u, to);
}

// Passes when the position survives conversion to scalars and back. A position past the end passes
// as well, so callers compare with the length first. When the length equals the scalar count, each
// scalar is one unit wide and no conversion is needed.
Result<void> validate_on(const InnerText& s, std::size_t pos, PosType unit) {
  if (unit != PosType::Bytes && unit != PosType::Utf16) return {};
  const std::size_t len = len_of(s, unit);
  if (pos > len || len == s.len_unicode()) return {};
  auto u = convert_on(s, pos, unit, PosType::Unicode);
  if (!u) return base::Err(boundary_error(pos, unit));
  auto back = convert_on(s, *u, PosType::Unicode, unit);
  if (!back || *back != pos) return base::Err(boundary_error(pos, unit));
  return {};
}

// Spans without text are dropped, and a span without styles gets no attributes at all, not an
// empty map. With merge, neighbours with equal attributes become one insert: plain "a", plain "b",
// bold "c" gives "ab" and "c"; without it the three stay apart.
std::vector<TextDelta> delta_of(const InnerText& s, bool merge) {
  std::vector<TextDelta> out;
  for (const auto& span : s.iter()) {
    if (span.text.as_str().empty()) continue;
    std::optional<MavoMap> attrs;
    if (!span.attributes.is_empty()) {
      attrs.emplace();
      for (const auto& [k, item] : span.attributes.map) attrs->emplace(k.to_string(), item.value);
    }
    if (merge && !out.empty() && out.back().is_insert() && out.back().attributes.has_value() == attrs.has_value() &&
        (!attrs || *out.back().attributes == *attrs)) {
      out.back().insert += span.text.as_str();
    } else {
      out.push_back(TextDelta::Insert(std::string(span.text.as_str()), std::move(attrs)));
    }
  }
  return out;
}

// ---- attached reads ----

Result<std::size_t> attached_len(const Attached& at, PosType unit) {
  auto r = at.with_doc_state([&](state::DocState& d) { return d.get_text_len(at.container_idx(), unit); });
  if (!r) return base::Err(std::move(r).error());
  return *r;
}

// ---- attached edits ----

Result<void> check_insert_pos(const Attached& at, std::size_t pos, PosType unit) {
  auto r = with_text_state(at, [&](InnerText& s) -> Result<void> {
    const std::size_t len = len_of(s, unit);
    if (pos > len) return base::Err(out_of_bound(pos, len));
    return validate_on(s, pos, unit);
  });
  // There are two layers of failure: r fails if the state could not be reached, and *r holds the
  // verdict on the position.
  if (!r) return base::Err(std::move(r).error());
  return *r;
}

namespace {
// In line in both edits: called, it costs a frame per keystroke.
[[gnu::always_inline]] inline txn::LocalEdit begin_edit(txn::Transaction& txn, const Attached& at, base::UnwindWatch watch) {
  // A strong handle outlives the edit, and so does its document.
  txn::LocalEdit edit = at.strong_doc() ? txn.begin_borrowed_local_edit(at.strong_doc(), watch)
                                        : txn.begin_local_edit(at.doc_inner(), watch);
  if (at.is_plain_root()) edit.set_plain_root(at.container_idx());
  return edit;
}
}  // namespace

// Finds the text state through the edit, so the pointer is for use during that edit. A state not
// yet decoded is fetched or created by the store; if that fails, err is set and null returned. A
// missing document state or a state of another kind panics.
InnerText* text_state_in(const txn::LocalEdit& edit, const Attached& at, Result<void>& err) {
  state::DocState* doc_state = edit.state().real_state();
  if (doc_state == nullptr) base::panic("handlers need the document state");
  state::State* s = doc_state->store.decoded_mut(at.container_idx());
  if (s == nullptr) {
    auto got = doc_state->store.get_or_create_mut(at.container_idx());
    if (!got) {
      err = base::Err(std::move(got).error());
      return nullptr;
    }
    s = *got;
  }
  state::RichtextState* text = s->as_richtext();
  if (!text) base::panic("internal error: a text handler reached a state of another kind");
  return &text->inner();
}

namespace {
// The reads and the recording of an edit share one hold of the locks. With
// `attrs`, `out` takes the styles to mark over the text. A failure lands in
// `res`; a success leaves it as it is. In line in insert_text: called, it
// costs a frame per keystroke.
[[gnu::always_inline]] inline void insert_into(Result<void>& res, txn::Transaction& txn, const Attached& at, std::size_t pos,
                 std::string_view text, const MavoMap* attrs, PosType unit, Overrides* out,
                 base::UnwindWatch watch) {
  if (text.empty()) return;
  // The state takes the bytes as they are; bad UTF-8 would stop it half-way.
  const auto scalars = scalars_of(text);
  if (!scalars) {
    res = base::Err(MavoError::ArgErr("the inserted text is not valid UTF-8"));
    return;
  }
  const std::size_t n = *scalars;

  txn::LocalEdit edit = begin_edit(txn, at, watch);
  InnerText* state = text_state_in(edit, at, res);
  if (state == nullptr) return;
  InnerText& s = *state;

  // Plain text takes a short way: without styles or attributes, the Unicode position is handed on
  // as it is, and the cursor and style lookups below are skipped.
  if (!attrs && unit == PosType::Unicode) {
    const auto* ranges = s.style_ranges();
    if (!(ranges != nullptr && ranges->has_style())) {
      const std::size_t len = s.len_unicode();
      if (pos > len) {
        res = base::Err(out_of_bound(pos, len));
        return;
      }
      if (txn.apply_local_plain_text_insert(edit, at.container_idx(), s, text, u32(n), u32(pos), res)) {
        // Reached only when the op was applied; on a failure the edit ends unreleased.
        edit.release();
      }
      return;
    }
  }

  // Entity positions are ours, but an insert past the end would still run
  // off the tree.
  const std::size_t len = len_of(s, unit);
  if (pos > len) {
    res = base::Err(out_of_bound(pos, len));
    return;
  }
  if (auto ok = validate_on(s, pos, unit); !ok) {
    res = base::Err(std::move(ok).error());
    return;
  }
  // e is where the text goes among the entities, and cur leads to the event position the hint
  // needs. A missing cursor is accepted only at entity 0, where event 0 is right.
  auto [e, cur] = s.get_entity_index_for_text_insert(pos, unit);
  std::size_t event = 0;
  if (!cur) {
    if (e != 0) base::panic("assertion failed: an insert without a cursor lands at entity 0");
  } else if (unit == PosType::Event) {
    event = pos;
  } else {
    event = s.cursor_to_event_index_cached(*cur);
  }
  StyleMeta styles = s.get_styles_at_entity_index_for_insert(e);

  // The new text takes on the styles in force at its position, so out lists what must change for
  // it to carry exactly attrs. With bold in force and attrs asking for italic, out gets bold with
  // null, which unmarks it, and italic with its value. A style already at the wanted value is left
  // out.
  if (attrs) {
    for (const auto& [key, item] : styles.map) {
      auto it = attrs->find(key.to_string());
      if (it != attrs->end() && it->second == item.value) continue;
      out->emplace_back(key, it != attrs->end() ? it->second : MavoValue());
    }
    for (const auto& [key, value] : *attrs) {
      if (styles.map.find(InternalString(key)) == styles.map.end()) out->emplace_back(InternalString(key), value);
    }
  }
  if (txn.apply_local_text_insert(edit, at.container_idx(), s, text, u32(n), u32(e),
                                  txn::hint::InsertText{u32(event), u32(n), u32(n), std::move(styles)}, res)) {
    edit.release();
  }
}
}  // namespace

// With attrs given, the result lists styles not yet applied; the caller marks them over the new
// text, as apply_delta does. Null attrs lets the text keep the styles around it and gives an empty
// list.
Result<Overrides> insert(txn::Transaction& txn, const Attached& at, std::size_t pos, std::string_view text,
                         const MavoMap* attrs, PosType unit) {
  Overrides out;
  Result<void> r;
  insert_into(r, txn, at, pos, text, attrs, unit, &out, base::UnwindWatch());
  if (!r) return base::Err(std::move(r).error());
  return out;
}

void insert_text(Result<void>& out, txn::Transaction& txn, const Attached& at, std::size_t pos,
                 std::string_view text, PosType unit, base::UnwindWatch watch) {
  insert_into(out, txn, at, pos, text, nullptr, unit, nullptr, watch);
}

void delete_into(Result<void>& out, txn::Transaction& txn, const Attached& at, std::size_t pos, std::size_t len,
                 PosType unit, base::UnwindWatch watch) {
  if (len == 0) return;
  // The sum saturates instead of wrapping, so a huge len fails the bounds check below: pos 5 with
  // the largest len would otherwise wrap to 4 and look valid.
  const std::size_t end = len > std::numeric_limits<std::size_t>::max() - pos ? std::numeric_limits<std::size_t>::max()
                                                                              : pos + len;
  txn::LocalEdit edit = begin_edit(txn, at, watch);
  InnerText* state = text_state_in(edit, at, out);
  if (state == nullptr) return;
  InnerText& s = *state;

  const std::size_t total = len_of(s, unit);
  if (end > total) {
    out = base::Err(out_of_bound(end, total));
    return;
  }
  // Only byte and UTF-16 positions can fall inside a scalar.
  if (unit == PosType::Bytes || unit == PosType::Utf16) {
    if (auto ok = validate_on(s, pos, unit); !ok) {
      out = base::Err(std::move(ok).error());
      return;
    }
    if (auto ok = validate_on(s, end, unit); !ok) {
      out = base::Err(std::move(ok).error());
      return;
    }
  }
  const auto* ranges = s.style_ranges();
  std::size_t event_start = pos;
  std::size_t event_len = len;
  // Unicode positions in text without styles serve as event positions unchanged; otherwise both
  // ends are converted.
  if (unit != PosType::Unicode || (ranges && ranges->has_style())) {
    event_start = s.index_to_event_index(pos, unit);
    event_len = s.index_to_event_index(end, unit) - event_start;
  }
  // Taken before the first op changes the text.
  const auto runs = s.get_text_entity_ranges_cached(event_start, event_len, PosType::Event);
  // h walks back from the end to give each run's event position: for a range 2 to 8 with runs of 4
  // and 2 it starts at 8, then is 6, then 2. Going from the last run to the first keeps the entity
  // positions of the remaining runs valid, since a delete shifts only what follows it.
  std::size_t h = event_start + event_len;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    h -= it->event_len;
    const auto entity_len = static_cast<std::int64_t>(it->entity_end - it->entity_start);
    if (!txn.apply_local_text_delete(
            edit, at.container_idx(), s,
            lo::DeleteSpanWithId{it->id_start,
                                 lo::DeleteSpan::new_(static_cast<std::int64_t>(it->entity_start), entity_len)},
            txn::hint::DeleteText{
                lo::DeleteSpan::new_(static_cast<std::int64_t>(h), static_cast<std::int64_t>(it->event_len)),
                static_cast<std::size_t>(entity_len)},
            out)) {
      return;
    }
  }
  edit.release();
}

Result<void> delete_(txn::Transaction& txn, const Attached& at, std::size_t pos, std::size_t len, PosType unit,
                     base::UnwindWatch watch) {
  Result<void> out;
  delete_into(out, txn, at, pos, len, unit, watch);
  return out;
}

// Reads and checks first, then records the ops, with entity positions in the op and event
// positions in the hint. An empty or reversed range is an error, unlike an empty delete.
Result<void> mark(txn::Transaction& txn, const Attached& at, std::size_t start, std::size_t end,
                  const InternalString& key, const MavoValue& value, PosType unit) {
  if (start >= end) return base::Err(MavoError::ArgErr("Start must be less than end"));
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  struct Range {
    bool unchanged = false;
    std::size_t entity_start = 0;
    std::size_t entity_end = 0;
    std::size_t event_start = 0;
    std::size_t event_end = 0;
    TextStyleInfoFlag flag;
  };
  auto range = with_text_state(at, [&](InnerText& s) -> Result<Range> {
    const std::size_t len = len_of(s, unit);
    if (end > len) return base::Err(out_of_bound(end, len));
    if (auto ok = validate_on(s, start, unit); !ok) return base::Err(std::move(ok).error());
    if (auto ok = validate_on(s, end, unit); !ok) return base::Err(std::move(ok).error());
    Range r;
    r.event_start = s.index_to_event_index(start, unit);
    r.event_end = s.index_to_event_index(end, unit);
    auto [es, ee, styles] = s.get_entity_range_and_text_styles_at_range(start, end, unit);
    r.entity_start = es;
    r.entity_end = ee;
    const StyleKey skey = StyleKey::Key(key);
    const bool has_value = styles ? styles->has_key_value(skey, value) : s.range_has_style_key_value(es, ee, skey, value);
    const bool has_key = s.range_has_style_key(es, ee, skey);
    // Null means unmark. Nothing is recorded if the range already has this value, or if a key to
    // be removed is not there at all.
    if (has_value || (value.is_null() && !has_key)) {
      r.unchanged = true;
      return r;
    }
    auto config = at.doc_inner()->config.text_style_config->read();
    // Marking and unmarking look up their flags separately, and a key for which no flag is found
    // fails here, before an op is made.
    auto flag = value.is_null() ? config->get_style_flag_for_unmark(key.as_str()) : config->get_style_flag(key.as_str());
    if (!flag) return base::Err(MavoError::StyleConfigMissing(key));
    r.flag = *flag;
    return r;
  });
  if (!range) return base::Err(std::move(range).error());
  if (!*range) return base::Err(std::move(*range).error());
  const Range& r = **range;
  if (r.unchanged) return {};
  auto started = txn.apply_local_op(
      at.container_idx(),
      op::RawOpContent(container::list::ListOp(lo::StyleStart{u32(r.entity_start), u32(r.entity_end), key, value, r.flag})),
      txn::hint::Mark{u32(r.event_start), u32(r.event_end), txn::Style{key, value}}, at.doc_inner());
  // StyleEnd carries no range of its own and follows its start directly, so it is not recorded
  // when the start failed.
  if (!started) return started;
  return txn.apply_local_op(at.container_idx(), op::RawOpContent(container::list::ListOp(lo::StyleEnd{})), txn::hint::MarkEnd{},
                            at.doc_inner());
}

// Works in two passes: text first, styles after. i is the position in the text as edited so far,
// so inserts and retains advance it and deletes do not. Insert "ab", retain 3 with bold, delete 1:
// i goes 0, 2, 5, and the delete removes position 5. Marks recorded on the way stay valid because
// later edits happen at i, which is at or past their ends.
Result<void> apply_delta(txn::Transaction& txn, const Attached& at, const std::vector<TextDelta>& delta) {
  struct PendingMark {
    std::size_t start;
    std::size_t end;
    std::vector<std::pair<InternalString, MavoValue>> attributes;
  };
  std::vector<PendingMark> pending;
  std::size_t i = 0;
  static const MavoMap kNoAttributes;
  auto checked_end = [&](std::size_t n) -> Result<std::size_t> {
    // Compares with the room left before adding, so i + n cannot wrap.
    if (n > std::numeric_limits<std::size_t>::max() - i) {
      auto len = attached_len(at, PosType::Unicode);
      if (!len) return base::Err(std::move(len).error());
      return base::Err(out_of_bound(std::numeric_limits<std::size_t>::max(), *len));
    }
    return i + n;
  };
  for (const TextDelta& item : delta) {
    switch (item.kind) {
      case TextDelta::Kind::Delete: {
        if (auto r = delete_(txn, at, i, item.delete_, PosType::Event); !r) return r;
        break;
      }
      case TextDelta::Kind::Retain: {
        auto end = checked_end(item.retain);
        if (!end) return base::Err(std::move(end).error());
        // An empty retain styles nothing.
        if (item.attributes && !item.attributes->empty() && *end > i) {
          PendingMark m{i, *end, {}};
          for (const auto& [k, v] : *item.attributes) m.attributes.emplace_back(InternalString(k), v);
          pending.push_back(std::move(m));
        }
        // A retain is not checked against the text's length here, so i may pass the end; a later
        // insert there fails its own bounds check.
        i = *end;
        break;
      }
      case TextDelta::Kind::Insert: {
        const std::size_t n = base::count_utf8_scalars(item.insert);
        if (n == 0) break;
        auto end = checked_end(n);
        if (!end) return base::Err(std::move(end).error());
        // Without attributes the empty map is passed, not null: null would let the text keep the
        // styles around it, while the empty map asks for each of them to be unmarked.
        auto over = insert(txn, at, i, item.insert, item.attributes ? &*item.attributes : &kNoAttributes,
                           PosType::Event);
        if (!over) return base::Err(std::move(over).error());
        pending.push_back(PendingMark{i, *end, std::move(*over)});
        i = *end;
        break;
      }
    }
  }

  auto len = attached_len(at, PosType::Unicode);
  if (!len) return base::Err(std::move(len).error());
  std::size_t L = *len;
  for (const PendingMark& m : pending) {
    // A mark that starts at or past the end needs a character under it, so newlines are added up
    // to and including its start: with L 3 and a start of 5, three newlines make the length 6.
    // They go at the end, which leaves the other marks' positions alone.
    if (m.start >= L) {
      const std::string pad(m.start - L + 1, '\n');
      if (auto r = insert(txn, at, L, pad, nullptr, PosType::Event); !r) return base::Err(std::move(r).error());
      L = m.start + 1;
    }
    for (const auto& [key, value] : m.attributes) {
      if (auto r = mark(txn, at, m.start, m.end, key, value, PosType::Event); !r) return r;
    }
  }
  return {};
}

// ---- detached ----

Result<void> insert_detached(InnerText& s, std::size_t pos, std::string_view text, PosType unit) {
  // The position is checked before the empty-text return, so a bad position fails even with
  // nothing to insert, as in the attached insert.
  const std::size_t len = len_of(s, unit);
  if (pos > len) return base::Err(out_of_bound(pos, len));
  if (auto ok = validate_on(s, pos, unit); !ok) return ok;
  if (text.empty()) return {};
  if (!base::is_valid_utf8(text)) return base::Err(MavoError::ArgErr("the inserted text is not valid UTF-8"));
  const std::size_t e = s.get_entity_index_for_text_insert(pos, unit).first;
  // Detached text has no op behind it, so each insert gets the same fixed id.
  s.insert_at_entity_index(e, base::BytesSlice::from_string(text),
                           mavo_common::IdFull(std::numeric_limits<mavo_common::PeerID>::max(), 0, 0));
  return {};
}

Result<void> delete_detached(InnerText& s, std::size_t pos, std::size_t len, PosType unit) {
  if (len == 0) return {};
  const std::size_t end = len > std::numeric_limits<std::size_t>::max() - pos ? std::numeric_limits<std::size_t>::max()
                                                                              : pos + len;
  const std::size_t total = len_of(s, unit);
  if (end > total) return base::Err(out_of_bound(end, total));
  if (auto ok = validate_on(s, pos, unit); !ok) return ok;
  if (auto ok = validate_on(s, end, unit); !ok) return ok;
  const std::size_t a = s.index_to_event_index(pos, unit);
  const std::size_t b = s.index_to_event_index(end, unit);
  auto runs = s.get_text_entity_ranges(a, b - a, PosType::Event);
  // Last run first, because draining one shifts the entity positions after it: with runs at 0 to 2
  // and 4 to 6, draining the first would move the second to 2 to 4.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    s.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
  }
  return {};
}

// Applies the same argument checks and no-change rule as mark, but puts the style straight into
// the state.
Result<void> mark_detached(InnerText& s, std::size_t start, std::size_t end, const InternalString& key,
                           const MavoValue& value, PosType unit) {
  if (start >= end) return base::Err(MavoError::ArgErr("Start must be less than end"));
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  const std::size_t len = len_of(s, unit);
  if (end > len) return base::Err(out_of_bound(end, len));
  if (auto ok = validate_on(s, start, unit); !ok) return ok;
  if (auto ok = validate_on(s, end, unit); !ok) return ok;
  auto [es, ee, styles] = s.get_entity_range_and_text_styles_at_range(start, end, unit);
  const StyleKey skey = StyleKey::Key(key);
  const bool has_value = styles ? styles->has_key_value(skey, value) : s.range_has_style_key_value(es, ee, skey, value);
  const bool has_key = s.range_has_style_key(es, ee, skey);
  if (has_value || (value.is_null() && !has_key)) return {};
  auto op = std::make_shared<StyleOp>();
  op->key = skey;
  op->value = value;
  // The style info is fixed and no configuration is read, so a key that mark would refuse for lack
  // of a flag is accepted here.
  op->info = TextStyleInfoFlag(0x84);
  s.mark_with_entity_index(es, ee, op);
  return {};
}

}  // namespace mavo_internal::handler::text_ops
