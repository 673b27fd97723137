/*
 * Turns a rich text state into snapshot bytes and back, and blanks the values of styles that cover
 * no text directly in such bytes, without building a state. A payload is the whole text as one
 * string, a peer table, then rows, style keys and marks. A row's len tells its kind: above 0 a
 * text run of that many scalars, 0 a style start, -1 a style end. Rows hold no text and no mark
 * index, so readers walk the text and the marks in step with the rows, and the nth start row takes
 * the nth mark. Loading begins with decode_value, whose value and remaining bytes are what
 * decode_snapshot_fast takes in.
 */
#include "mavo_internal/state/richtext_state/snapshot.h"

#include "base/columnar.h"
#include "base/compact.h"
#include "base/leb128.h"
#include "base/utf8.h"
#include "mavo_internal/container/richtext/str_slice.h"
#include "mavo_internal/encoding/value_register.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/snapshot_helpers.h"
#include "mavo_internal/state/value_decode.h"

namespace mavo_internal::state::richtext_state {

namespace col = base::columnar;
using container::richtext::AnchorType;
using container::richtext::StrSlice;
using container::richtext::StyleKey;
using container::richtext::StyleOp;
using container::richtext::TextStyleInfoFlag;
using container::richtext::richtext_state::TextChunk;
using snapshot::EncodedMark;
using snapshot::EncodedText;
using snapshot::EncodedTextSpan;

namespace {

constexpr std::string_view kState = "Decode richtext state failed";
constexpr std::string_view kRedact = "Redact dead style values failed";

// The overloads below reduce both codec error types to text, so failures from either carry the
// same prefix.
MavoError fields_error(std::string_view what) {
  return state_decode_error(fmt::format("Decode richtext fields failed: {}", what));
}
MavoError fields_error(const base::compact::Error& e) { return fields_error(compact_error_text(e)); }
MavoError fields_error(const col::ColumnarError& e) { return fields_error(columnar_error_text(e)); }

MavoError fail(std::string_view prefix, std::string_view what) {
  return state_decode_error(fmt::format("{}: {}", prefix, what));
}

// The text string at a payload's front: (text, bytes after it).
std::optional<std::pair<std::string_view, std::span<const std::uint8_t>>> read_text(
    std::span<const std::uint8_t> bytes) {
  // Both halves of the result are views into bytes, so the payload must outlive them.
  base::compact::Reader r(bytes);
  auto s = r.read_str();
  if (!s) return std::nullopt;
  return std::make_pair(*s, r.rest());
}

}  // namespace

// ---- EncodedText ----

std::vector<std::uint8_t> EncodedText::encode() const {
  // Rows are stored by column: counters 5, 10, 15 rise by the same step each time, and equal steps
  // collapse into one run.
  col::DeltaRleEncoder<std::uint64_t> peer_idx;
  col::DeltaRleEncoder<std::int32_t> counter;
  col::DeltaRleEncoder<std::int32_t> lamport_delta;
  col::DeltaRleEncoder<std::int32_t> len;
  for (const EncodedTextSpan& s : spans) {
    peer_idx.push(s.peer_idx);
    counter.push(s.counter);
    lamport_delta.push(s.lamport_delta);
    len.push(s.len);
  }
  // The order is part of the format, as decode picks the columns by index 0 to 3.
  const std::vector<std::uint8_t> columns[] = {peer_idx.finish(), counter.finish(), lamport_delta.finish(),
                                               len.finish()};
  std::vector<std::uint8_t> out;
  base::compact::Writer w(out);
  // Counts the fields that follow: row table, keys, marks. decode refuses any other number.
  w.write_len(3);
  col::write_row_table(w, columns);
  w.write_len(keys.size());
  for (const std::string& k : keys) w.write_str(k);
  w.write_len(marks.size());
  for (const EncodedMark& m : marks) {
    // A mark has three fields of its own: key index, value and info byte.
    w.write_len(3);
    w.write_u64(m.key_idx);
    // encode_value appends to the buffer that w also writes to, so these calls must stay in field
    // order.
    value_decode::encode_value(out, m.value);
    w.write_u8(m.info);
  }
  return out;
}

// text_scalars and payload_len must describe the payload that bytes came from, since they limit
// how many rows the runs may expand to.
Result<EncodedText> EncodedText::decode(std::span<const std::uint8_t> bytes, std::size_t text_scalars,
                                        std::size_t payload_len) {
  base::compact::Reader r(bytes);
  auto fields = r.read_usize();
  if (!fields) return base::Err(fields_error(fields.error()));
  if (*fields != 3) return base::Err(fields_error("invalid field count"));
  // The columns stay packed here, because the row limit needs the mark count, which comes later in
  // the bytes.
  auto columns = col::read_row_table(r, 4);
  if (!columns) return base::Err(fields_error(columns.error()));
  EncodedText out;
  auto key_count = r.read_len();
  if (!key_count) return base::Err(fields_error(key_count.error()));
  // read_len has weighed the count against the bytes left, so this reserve stays in proportion to
  // the input.
  out.keys.reserve(*key_count);
  for (std::size_t i = 0; i < *key_count; ++i) {
    auto k = r.read_str();
    if (!k) return base::Err(fields_error(k.error()));
    out.keys.emplace_back(*k);
  }
  // Each mark takes at least four bytes.
  auto mark_count = r.read_len(4);
  if (!mark_count) return base::Err(fields_error(mark_count.error()));
  out.marks.reserve(*mark_count);
  for (std::size_t i = 0; i < *mark_count; ++i) {
    auto n = r.read_usize();
    if (!n) return base::Err(fields_error(n.error()));
    if (*n != 3) return base::Err(state_decode_error("Decode richtext mark failed: invalid field count"));
    auto key_idx = r.read_u64();
    if (!key_idx) return base::Err(fields_error(key_idx.error()));
    // The value decoder works on its own cursor. The bytes it used are then skipped in r as well:
    // 20 bytes before and 13 after means a skip of 7.
    ByteCursor cursor = r.rest();
    const std::size_t before = cursor.size();
    auto value = value_decode::decode_value_inner(cursor);
    if (!value) return base::Err(std::move(value).error());
    if (!r.read_raw(before - cursor.size())) return base::Err(fields_error("truncated mark value"));
    auto info = r.read_u8();
    if (!info) return base::Err(fields_error(info.error()));
    out.marks.push_back(EncodedMark{*key_idx, std::move(*value), *info});
  }
  // Nothing may follow the marks, so the body has to be the last part of a payload.
  if (!r.at_end()) return base::Err(fields_error("trailing bytes"));

  // Runs may stand for many rows: no more than text runs of one scalar each,
  // a start per mark, an end per start and the ends without a start that the
  // payload's length allows.
  const std::size_t marks = out.marks.size();
  const std::size_t orphan_ends = max_run_rows(payload_len);
  // For 10 scalars and 2 marks this is 10 + 4 plus the allowance for lone ends. Without a limit, a
  // run of a few bytes could ask for a huge number of rows.
  const std::size_t max_rows = text_scalars + 2 * marks + orphan_ends;
  auto peer_idx = col::decode_delta_rle<std::uint64_t>((*columns)[0], max_rows);
  if (!peer_idx) return base::Err(fields_error(peer_idx.error()));
  auto counter = col::decode_delta_rle<std::int32_t>((*columns)[1], max_rows);
  if (!counter) return base::Err(fields_error(counter.error()));
  auto lamport = col::decode_delta_rle<std::int32_t>((*columns)[2], max_rows);
  if (!lamport) return base::Err(fields_error(lamport.error()));
  auto len = col::decode_delta_rle<std::int32_t>((*columns)[3], max_rows);
  if (!len) return base::Err(fields_error(len.error()));
  // Columns of unequal length are cut to the shortest: sizes 5, 5, 4 and 5 give 4 rows.
  const std::size_t rows = std::min({peer_idx->size(), counter->size(), lamport->size(), len->size()});
  out.spans.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    out.spans.push_back(EncodedTextSpan{(*peer_idx)[i], (*counter)[i], (*lamport)[i], (*len)[i]});
  }
  return out;
}

// ---- the payload ----

void RichtextState::encode_snapshot_fast(std::vector<std::uint8_t>& out) const {
  {
    base::compact::Writer w(out);
    w.write_str(to_string());
  }
  encoding::ValueRegister<PeerID> peers;
  encoding::ValueRegister<std::string> keys;
  EncodedText t;
  for_each_elem([&](const RichtextStateChunk& e) {
    if (const TextChunk* c = e.as_text()) {
      // A run of length 0 would be read back as a style start.
      if (!(c->unicode_len > 0)) base::panic("assertion failed: t.unicode_len() > 0");
      // The delta is lamport minus counter, taken unsigned and then read as signed: lamport 12
      // with counter 5 gives 7, and lamport 3 with counter 5 gives -2.
      t.spans.push_back(EncodedTextSpan{peers.register_(c->id.peer), c->id.counter,
                                        static_cast<std::int32_t>(c->id.lamport - static_cast<std::uint32_t>(c->id.counter)),
                                        c->unicode_len});
      return;
    }
    const auto& s = *e.as_style();
    const StyleOp& op = *s.style;
    // Start and end share this delta, because the end stands one higher in both counter and
    // lamport. An op with counter 5 and lamport 12 gives rows (5, 7) and (6, 7), and the second
    // decodes to lamport 13.
    const auto delta = static_cast<std::int32_t>(op.lamport - static_cast<std::uint32_t>(op.cnt));
    if (s.anchor_type == AnchorType::Start) {
      t.spans.push_back(EncodedTextSpan{peers.register_(op.peer), op.cnt, delta, 0});
      // Pushed together with the start row, since the two are matched by position alone when read.
      t.marks.push_back(EncodedMark{keys.register_(op.key.key().to_string()), op.value, op.info.to_byte()});
    } else {
      // The end carries the start's counter plus one, which is how readers find its start. The sum
      // is unsigned because signed overflow is undefined in C++.
      t.spans.push_back(EncodedTextSpan{peers.register_(op.peer),
                                        static_cast<std::int32_t>(static_cast<std::uint32_t>(op.cnt) + 1u), delta, -1});
    }
  });
  t.keys = std::move(keys).unwrap_vec();
  encode_peer_table(out, peers.values());
  const std::vector<std::uint8_t> body = t.encode();
  out.insert(out.end(), body.begin(), body.end());
}

// Reads just the text. The second half of the result begins at the peer table and is left
// undecoded for decode_snapshot_fast.
Result<ValueAndRest> RichtextState::decode_value(std::span<const std::uint8_t> bytes) {
  // The reader has checked the text is UTF-8.
  auto t = read_text(bytes);
  if (!t) return base::Err(state_decode_error("Decode list value failed"));
  return ValueAndRest{MavoValue::from(t->first), t->second};
}

// Rebuilds the chunks in row order and fails unless the rows use up the text and the marks
// exactly.
Result<RichtextState> RichtextState::decode_snapshot_fast(ContainerIdx idx, ValueAndRest value_and_rest,
                                                          const StateSnapshotDecodeContext& ctx) {
  ByteCursor cursor = value_and_rest.second;
  // Taken before the peer table is consumed. The redaction below measures the same span, so both
  // apply the same row limit to a payload.
  const std::size_t payload_len = cursor.size();
  auto peers = decode_peer_table(cursor, kState);
  if (!peers) return base::Err(std::move(peers).error());
  const auto* text = value_and_rest.first.as_string();
  if (!text) return base::Err(fail(kState, "value is not a string"));
  const std::string_view s = text->as_str();
  auto encoded = EncodedText::decode(cursor, base::count_utf8_scalars(s), payload_len);
  if (!encoded) return base::Err(fail(kState, fmt::format("invalid spans: {}", encoded.error().to_string())));

  StrSlice rest = StrSlice::new_from_str(s);
  std::size_t next_mark = 0;
  // Starts whose end has not come yet, by the id of the start. The end takes its op from here, so
  // both anchors share one StyleOp.
  base::HashMap<mavo_common::ID, StyleOpRef, IdHash> started;
  RichtextStateLoader loader;
  for (const EncodedTextSpan& row : encoded->spans) {
    if (row.peer_idx >= peers->size()) return base::Err(fail(kState, "peer index out of range"));
    const PeerID peer = (*peers)[static_cast<std::size_t>(row.peer_idx)];
    // This also refuses a negative counter, before the counter is used in any id.
    auto lamport = decode_lamport_from_delta(row.counter, row.lamport_delta, kState);
    if (!lamport) return base::Err(std::move(lamport).error());
    if (row.len == -1) {
      // Steps back from the end to its start: an end with counter 6 looks for a start with counter
      // 5.
      const mavo_common::ID start_id(peer, row.counter == std::numeric_limits<std::int32_t>::min()
                                               ? row.counter
                                               : row.counter - 1);
      StyleOpRef op;
      if (auto it = started.find(start_id); it != started.end()) {
        op = it->second;
        // Each start serves one end. A further end with the same id finds nothing and is rebuilt
        // as an orphan.
        started.erase(it);
      } else {
        // The engine keeps an end whose start a peer removed: an op rebuilt
        // from the row, which annotates nothing.
        auto orphan = std::make_shared<StyleOp>();
        orphan->peer = peer;
        orphan->cnt = start_id.counter;
        // Undoes the end's extra one, so 13 becomes 12. Zero stays zero, as the unsigned value
        // would wrap.
        orphan->lamport = *lamport > 0 ? *lamport - 1 : 0;
        op = std::move(orphan);
      }
      loader.push(RichtextStateChunk(RichtextStateChunk::Style{std::move(op), AnchorType::End}));
    } else if (row.len < -1) {
      return base::Err(fail(kState, "invalid text span length"));
    } else if (row.len > 0) {
      auto [head, tail] = rest.split_at_unicode_pos(static_cast<std::size_t>(row.len));
      // A head shorter than asked shows that the text ran out: with 3 scalars left and a len of 5,
      // the head has 3.
      if (base::count_utf8_scalars(head.as_str()) < static_cast<std::size_t>(row.len)) {
        return base::Err(fail(kState, "text span exceeds value length"));
      }
      loader.push(TextChunk::new_(head.bytes(), mavo_common::IdFull(peer, *lamport, row.counter)));
      rest = tail;
    } else {
      if (next_mark >= encoded->marks.size()) return base::Err(fail(kState, "missing style mark"));
      // Only start rows advance next_mark, which keeps rows and marks in step.
      const EncodedMark& m = encoded->marks[next_mark++];
      if (m.key_idx >= encoded->keys.size()) return base::Err(fail(kState, "style key index out of range"));
      auto op = std::make_shared<StyleOp>();
      op->lamport = *lamport;
      op->peer = peer;
      op->cnt = row.counter;
      op->key = StyleKey::Key(encoded->keys[static_cast<std::size_t>(m.key_idx)]);
      op->value = m.value;
      op->info = TextStyleInfoFlag(m.info);
      // The map takes a shared reference, and the loader gets the other below. An id stays here
      // until its end arrives, so a second start is refused while the first is open.
      if (!started.emplace(mavo_common::ID(peer, row.counter), op).second) {
        return base::Err(fail(kState, "duplicated style start"));
      }
      loader.push(RichtextStateChunk(RichtextStateChunk::Style{std::move(op), AnchorType::Start}));
    }
  }
  // Text left over here would belong to no chunk and would be lost from the state.
  if (!rest.empty()) return base::Err(fail(kState, "text value not fully covered"));
  if (next_mark != encoded->marks.size()) return base::Err(fail(kState, "unused style mark"));
  return RichtextState(idx, ctx.configure.text_style_config, std::move(loader));
}

// ---- redaction ----

namespace snapshot {

// A style is dead when no text row lies between its start and its end. Its value becomes null and
// the id of its op is reported. The result is empty when nothing changed, so the caller can keep
// the payload it has. A null filter admits every id; otherwise only ids in the filter are
// redacted.
Result<std::optional<Redacted>> redact_dead_style_values(std::span<const std::uint8_t> payload,
                                                         const IdSet* filter) {
  auto t = read_text(payload);
  if (!t || !base::is_valid_utf8(t->first)) return base::Err(fail(kRedact, "invalid text value"));
  ByteCursor cursor = t->second;
  auto peers = decode_peer_table(cursor, kRedact);
  if (!peers) return base::Err(std::move(peers).error());
  // Length of the text and the peer table together, which are copied over unchanged at the end.
  const std::size_t head_len = payload.size() - cursor.size();
  auto encoded = EncodedText::decode(cursor, base::count_utf8_scalars(t->first), t->second.size());
  if (!encoded) return base::Err(fail(kRedact, fmt::format("invalid spans: {}", encoded.error().to_string())));
  if (encoded->marks.empty()) return std::optional<Redacted>();

  struct Start {
    std::size_t mark;
    std::int32_t counter;
    // Number of text rows seen before the start.
    std::size_t texts;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::int64_t>& k) const {
      return static_cast<std::size_t>(base::hash_combine(k.first, static_cast<std::uint64_t>(k.second)));
    }
  };
  // Keyed by peer index and the counter that the end row will carry, so a start with counter 5
  // waits under 6.
  base::HashMap<std::pair<std::uint64_t, std::int64_t>, Start, KeyHash> open;
  std::size_t j = 0;
  std::size_t texts = 0;
  std::vector<mavo_common::ID> ids;
  for (const EncodedTextSpan& row : encoded->spans) {
    if (row.len > 0) {
      ++texts;
    } else if (row.len == 0) {
      if (j >= encoded->marks.size()) return base::Err(fail(kRedact, "missing style mark"));
      // The matching end would need a counter one higher, which a 32-bit row cannot hold.
      if (row.counter == std::numeric_limits<std::int32_t>::max()) {
        return base::Err(fail(kRedact, "counter overflow"));
      }
      if (!open.emplace(std::make_pair(row.peer_idx, std::int64_t{row.counter} + 1), Start{j, row.counter, texts})
               .second) {
        return base::Err(fail(kRedact, "duplicated style start"));
      }
      ++j;
    } else if (row.len == -1) {
      auto it = open.find(std::make_pair(row.peer_idx, std::int64_t{row.counter}));
      // An end without its start has nothing to redact.
      if (it == open.end()) continue;
      const Start st = it->second;
      open.erase(it);
      // Compares text rows, not scalars: 4 before the start and 4 at the end means nothing lies
      // between, while 5 means one run does.
      if (st.texts != texts) continue;
      EncodedMark& m = encoded->marks[st.mark];
      const TextStyleInfoFlag info(m.info);
      // A style that expands on both sides keeps its value even with no text inside. A null value
      // needs no change and is not reported.
      if ((info.expand_before() && info.expand_after()) || m.value.is_null()) continue;
      // Up to here the peer index served only as a map key; now it has to name an entry of the
      // table.
      if (row.peer_idx >= peers->size()) return base::Err(fail(kRedact, "peer index out of range"));
      const mavo_common::ID id((*peers)[static_cast<std::size_t>(row.peer_idx)], st.counter);
      if (filter && !filter->contains(id)) continue;
      // Only the value goes. The mark, its key and its rows stay, so later starts still meet their
      // own marks.
      m.value = MavoValue();
      ids.push_back(id);
    } else {
      return base::Err(fail(kRedact, "invalid text span length"));
    }
  }
  if (j != encoded->marks.size()) return base::Err(fail(kRedact, "unused style mark"));
  if (ids.empty()) return std::optional<Redacted>();
  Redacted out;
  // The peer table keeps its order, so the peer indexes in the rows stay valid.
  out.payload.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(head_len));
  // The body is encoded anew as a whole, because a null value may take a different number of bytes
  // and shift what follows.
  const std::vector<std::uint8_t> body = encoded->encode();
  out.payload.insert(out.payload.end(), body.begin(), body.end());
  out.ids = std::move(ids);
  return std::optional<Redacted>(std::move(out));
}

}  // namespace snapshot

}  // namespace mavo_internal::state::richtext_state
