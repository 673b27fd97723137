/*
 * Writes text cursors to bytes, reads them back, and resolves a cursor to a position in the
 * current text. A cursor names a character by its id, or one end of the text when it has no id.
 * resolve looks for the character among the runs of the state first, and only if it is gone
 * rebuilds the text's history to find where it stood. encode and decode must agree on field order,
 * since the bytes carry no field names.
 */
#include "mavo_internal/cursor/stable.h"

#include "base/compact.h"
#include "mavo_internal/container/richtext/tracker.h"
#include "mavo_internal/diff_calc/richtext.h"
#include "mavo_internal/handler/handler.h"
#include "mavo_internal/handler/text.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/state.h"

namespace mavo_internal::cursor {

namespace {
constexpr std::uint8_t kVersion = 1;
using mavo_common::error::MavoError;

MavoError bad() { return MavoError::DecodeError("Decode cursor failed"); }

// The run covers [counter, counter + len): a start of 5 with length 3 holds 5, 6 and 7. The 64-bit
// difference cannot overflow.
bool contains(const mavo_common::IdFull& start, std::size_t len, const mavo_common::ID& id) {
  if (start.peer != id.peer) return false;
  const std::int64_t off = std::int64_t{id.counter} - start.counter;
  return off >= 0 && off < static_cast<std::int64_t>(len);
}
}  // namespace

std::vector<std::uint8_t> encode(const Cursor& c) {
  std::vector<std::uint8_t> out;
  base::compact::Writer w(out);
  w.write_u8(kVersion);
  w.write_bytes(c.container.to_bytes());
  // The tag tells decode whether a peer and counter follow.
  w.write_option_tag(c.id.has_value());
  if (c.id) {
    w.write_u64(c.id->peer);
    w.write_i32(c.id->counter);
  }
  w.write_i8(static_cast<std::int8_t>(c.side));
  w.write_usize(c.origin_pos);
  return out;
}

// Reads the fields in encode's order; each check that fails returns the same decode error.
base::Result<Cursor, MavoError> decode(std::span<const std::uint8_t> bytes) {
  base::compact::Reader r(bytes);
  auto version = r.read_u8();
  if (!version || *version != kVersion) return base::Err(bad());
  auto cid_bytes = r.read_bytes();
  if (!cid_bytes) return base::Err(bad());
  auto cid = mavo_common::ContainerID::try_from_bytes(*cid_bytes);
  if (!cid) return base::Err(bad());
  Cursor c;
  c.container = std::move(*cid);
  auto has_id = r.read_option_tag();
  if (!has_id) return base::Err(bad());
  if (*has_id) {
    auto peer = r.read_u64();
    if (!peer) return base::Err(bad());
    auto counter = r.read_i32();
    if (!counter || *counter < 0) return base::Err(bad());
    c.id = mavo_common::ID(*peer, *counter);
  }
  auto side = r.read_i8();
  // Checked before the cast, so that only -1, 0 and 1 become a Side.
  if (!side || *side < -1 || *side > 1) return base::Err(bad());
  c.side = static_cast<Side>(*side);
  auto origin = r.read_usize();
  // Bytes left over after the last field make the input invalid too.
  if (!origin || !r.at_end()) return base::Err(bad());
  c.origin_pos = static_cast<std::size_t>(*origin);
  return c;
}

namespace {
// The living scalars before the named character in the text's order, from
// the text's whole history; none when the history lacks the character.
std::optional<std::size_t> living_before_in_history(MavoDoc& doc, ContainerIdx idx, const mavo_common::ID& id) {
  auto log = doc.inner()->oplog->lock();
  const oplog::OpLog& l = **log;
  // The version holds the end of the peer's known counters, so an id equal to it is not known yet.
  if (l.dag().vv().clamped(id.peer) <= id.counter) return std::nullopt;
  auto parts = diff_calc::RichtextDiffCalculator::build_full_crdt_tracker(idx, l, l.dag().vv());
  if (!parts) return std::nullopt;
  parts->tracker->settle();
  std::size_t before = 0;
  for (const auto& s : parts->tracker->rope().tree().iter()) {
    const bool text = s.content.is_text();
    if (text && contains(s.id, s.rle_len(), id)) {
      // In a run that is not activated, every character resolves to the run's start. With 4 living
      // scalars before a run that starts at counter 10, id 12 gives 6 if the run is activated and
      // 4 if not.
      return before + (s.is_activated() ? static_cast<std::size_t>(id.counter - s.id.counter) : 0);
    }
    if (text && s.is_activated()) before += s.rle_len();
  }
  return std::nullopt;
}
}  // namespace

// Gives nothing for a container that is not a text, is absent or is deleted, and for a character
// the history lacks.
std::optional<Resolved> resolve(MavoDoc& doc, const Cursor& c) {
  if (c.container.container_type() != mavo_common::ContainerType::Text) return std::nullopt;
  if (!doc.has_container(c.container)) return std::nullopt;
  auto h = doc.get_handler(c.container);
  if (!h || h->as_text() == nullptr) return std::nullopt;
  const handler::TextHandler& text = *h->as_text();
  const ContainerIdx idx = text.container_idx();
  if ((*doc.inner()->state->lock())->is_deleted(idx)) return std::nullopt;
  const std::size_t len = text.len_unicode();
  if (!c.id) return Resolved{c.side == Side::Right ? len : 0, std::nullopt};

  // The character is most often still there: one walk over the runs.
  std::optional<std::size_t> found;
  const handler::BasicHandler* a = text.storage().attached();
  auto walked = a->with_state_raw([&](state::State& s) {
    const state::RichtextState* rt = s.as_richtext();
    if (rt == nullptr) return;
    std::size_t before = 0;
    rt->for_each_elem([&](const auto& elem) {
      // The callback cannot stop the walk, so elements after the match are skipped here.
      if (found) return;
      const auto* run = elem.as_text();
      if (run == nullptr) return;
      if (contains(run->id, run->rle_len(), *c.id)) {
        found = before + static_cast<std::size_t>(c.id->counter - run->id.counter);
        return;
      }
      before += run->rle_len();
    });
  });
  (void)walked;
  if (found) return Resolved{*found, std::nullopt};

  auto pos = living_before_in_history(doc, idx, *c.id);
  if (!pos) return std::nullopt;
  // The count comes from the history and `len` from the state, so it is capped to stay inside the
  // text.
  const std::size_t at = std::min(*pos, len);
  // Only this path hands back a replacement cursor, made at the position found, because the named
  // character is no longer in the state.
  return Resolved{at, text.get_cursor_internal(at, c.side, false)};
}

}  // namespace mavo_internal::cursor
