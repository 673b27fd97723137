/*
 * Packs pieces of rich text into small chunks and joins or cuts the spans that carry them. A chunk
 * is two numbers: start is either a text position or a tag for an anchor or unknown content, and
 * end is read accordingly as a text end, a style id or a length. A span adds ids, origins and
 * status to its chunk. Callers must ask can_merge before merge, which checks nothing itself, and
 * slicing rebuilds ids and left origin so that neighbouring pieces still line up.
 */
#include "mavo_internal/container/richtext/fugue_span.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace mavo_internal::container::richtext::fugue_span {

RichtextChunk RichtextChunk::new_text(std::uint32_t start, std::uint32_t end) {
  // The value() switch reads some start values as tags, so a text start is kept within
  // kMaxContentPos. The end is exclusive and may be one more; an empty range passes.
  BASE_ASSERT(start <= end && end <= kMaxContentPos + 1 && start <= kMaxContentPos,
              "assertion failed: text range fits the content store");
  return {start, end};
}

RichtextChunkValue RichtextChunk::value() const {
  switch (start) {
    case kMoveAnchor: return {RichtextChunkValue::MoveAnchor{}};
    case kEndAnchor: return {RichtextChunkValue::StyleAnchor{end, AnchorType::End}};
    case kStartAnchor: return {RichtextChunkValue::StyleAnchor{end, AnchorType::Start}};
    case kUnknown: return {RichtextChunkValue::Unknown{end}};
    default: return {RichtextChunkValue::Text{start, end}};
  }
}

bool RichtextChunk::can_merge(const RichtextChunk& right) const {
  if (is_unknown()) return right.is_unknown();
  if (is_text()) return right.is_text() && end == right.start;
  return false;
}

void RichtextChunk::merge(const RichtextChunk& right) {
  if (is_unknown()) {
    // For unknown content end is a length, so lengths add up; for text it is a position.
    end += right.end;
  } else {
    end = right.end;
  }
}

RichtextChunk RichtextChunk::_slice(std::size_t from, std::size_t to) const {
  if (is_unknown()) {
    BASE_ASSERT(from <= to && to - from <= len(), "assertion failed: range.len() <= self.len()");
    // Unknown content has no position, so only the length of the cut matters: 2..5 of it becomes
    // an unknown of 3, whereas 2..5 of text 100..110 becomes 102..105.
    return new_unknown(static_cast<std::uint32_t>(to - from));
  }
  if (is_text()) {
    if (!(from <= to && to <= len())) {
      base::panicf("assertion failed: range {}..{} of text chunk {}..{}", from, to, start, end);
    }
    return {start + static_cast<std::uint32_t>(from), start + static_cast<std::uint32_t>(to)};
  }
  BASE_ASSERT(from == 0 && to == 1, "assertion failed: an anchor is sliced as a whole");
  return *this;
}

std::string RichtextChunk::debug_string() const {
  struct V {
    std::string operator()(const RichtextChunkValue::Text& t) const {
      return fmt::format("Text({}..{})", t.start, t.end);
    }
    std::string operator()(const RichtextChunkValue::StyleAnchor& a) const {
      return fmt::format("StyleAnchor {{ id: {}, anchor_type: {} }}", a.id,
                         a.anchor_type == AnchorType::Start ? "Start" : "End");
    }
    std::string operator()(const RichtextChunkValue::Unknown& u) const {
      return fmt::format("Unknown({})", u.len);
    }
    std::string operator()(const RichtextChunkValue::MoveAnchor&) const { return "MoveAnchor"; }
  };
  return "RichtextChunk { value: " + std::visit(V{}, value().v) + " }";
}

bool FugueSpan::can_merge(const FugueSpan& right) const {
  const std::size_t n = rle_len();
  if (right.id.peer != id.peer) return false;
  if (!(right.status == status) || !(right.diff_status == diff_status)) return false;
  // The comparisons are made in 64 bits so that a span near the top of the range can't wrap. A
  // span of 3 at counter 5 needs its right neighbour at counter 8, with a lamport also 3 higher.
  if (static_cast<std::int64_t>(right.id.counter) != static_cast<std::int64_t>(id.counter) + static_cast<std::int64_t>(n) ||
      static_cast<std::uint64_t>(right.id.lamport) != static_cast<std::uint64_t>(id.lamport) + n) {
    return false;
  }
  const mavo_common::ID last = id_at(n - 1);
  // The right part must hang directly off this one: its left origin is the last atom here, counter
  // 7 in that example.
  if (!right.origin_left || right.origin_left->to_id() != last) return false;
  if (right.origin_right != origin_right) return false;
  if (!content.can_merge(right.content)) return false;
  if (real_id.has_value() != right.real_id.has_value()) return false;
  if (real_id) {
    if (right.real_id->peer != real_id->peer ||
        static_cast<std::int64_t>(right.real_id->counter) !=
            static_cast<std::int64_t>(real_id->counter) + static_cast<std::int64_t>(n)) {
      return false;
    }
  }
  return true;
}

// Only the content grows. can_merge has shown that the other fields of the right span follow from
// this one's.
void FugueSpan::merge(const FugueSpan& right) { content.merge(right.content); }

FugueSpan FugueSpan::_slice(std::size_t from, std::size_t to) const {
  FugueSpan out = *this;
  const auto d = static_cast<mavo_common::Counter>(from);
  out.id.counter = id.counter + d;
  out.id.lamport = id.lamport + static_cast<mavo_common::Lamport>(from);
  if (real_id) out.real_id = mavo_common::CompactId::new_(real_id->peer, real_id->counter + d);
  // A later piece has the atom before it as left origin, as can_merge expects; a piece from 0
  // keeps the original one.
  if (from > 0) out.origin_left = mavo_common::CompactId::new_(id.peer, id.counter + d - 1);
  out.content = content._slice(from, to);
  return out;
}

std::string FugueSpan::debug_string() const {
  auto opt = [](const std::optional<mavo_common::CompactId>& c) {
    return c ? c->to_id().to_string() : std::string("None");
  };
  auto st = [](const Status& s) {
    return fmt::format("Status {{ future: {}, delete_times: {} }}", s.future, s.delete_times);
  };
  return fmt::format(
      "FugueSpan {{ id: {}, real_id: {}, status: {}, diff_status: {}, origin_left: {}, "
      "origin_right: {}, content: {} }}",
      id.debug_string(), opt(real_id), st(status), diff_status ? st(*diff_status) : "None",
      opt(origin_left), opt(origin_right), content.debug_string());
}

}  // namespace mavo_internal::container::richtext::fugue_span
