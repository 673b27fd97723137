#pragma once
// The element of the sequence tracker's rope: a run of atoms inserted by
// consecutive counters of one peer, with its insertion context and its
// visibility at the tracked version (and at a diff's target version).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "mavo_common/id.h"
#include "mavo_internal/container/richtext/anchor_type.h"

namespace mavo_internal::container::richtext::fugue_span {

// The peer of the unknown prefix: atoms present at the replay base whose own
// ops the tracker never sees.
inline constexpr mavo_common::PeerID kUnknownPeer = UINT64_MAX;

struct RichtextChunkValue {
  struct Text {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  struct StyleAnchor {
    std::uint32_t id = 0;
    AnchorType anchor_type = AnchorType::Start;
  };
  struct Unknown {
    std::uint32_t len = 0;
  };
  struct MoveAnchor {};
  std::variant<Text, StyleAnchor, Unknown, MoveAnchor> v;
};

// Two u32s; the start value picks the kind (a content-store range, one of the
// anchors, or unknown content of `end` atoms).
struct RichtextChunk {
  static constexpr std::uint32_t kMoveAnchor = 0xFFFFFFFCu;
  static constexpr std::uint32_t kEndAnchor = 0xFFFFFFFDu;
  static constexpr std::uint32_t kStartAnchor = 0xFFFFFFFEu;
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  // Content-store positions stay below the markers.
  static constexpr std::uint32_t kMaxContentPos = 0xFFFFFFFBu;

  std::uint32_t start = 0;
  std::uint32_t end = 0;

  static RichtextChunk new_text(std::uint32_t start, std::uint32_t end);
  static RichtextChunk new_unknown(std::uint32_t len) { return {kUnknown, len}; }
  static RichtextChunk new_style_anchor(std::uint32_t id, AnchorType t) {
    return {t == AnchorType::Start ? kStartAnchor : kEndAnchor, id};
  }
  static RichtextChunk new_move_anchor() { return {kMoveAnchor, kMoveAnchor}; }

  bool is_text() const { return start < kMoveAnchor; }
  bool is_unknown() const { return start == kUnknown; }
  bool is_anchor() const { return start >= kMoveAnchor && start != kUnknown; }
  RichtextChunkValue value() const;
  // In line: the rope's range update asks several times per leaf group.
  std::size_t len() const {
    if (start == kUnknown) return end;
    if (start >= kMoveAnchor) return 1;
    return end - start;
  }

  bool can_merge(const RichtextChunk& right) const;
  void merge(const RichtextChunk& right);
  // Atoms [from, to); an anchor only as a whole.
  RichtextChunk _slice(std::size_t from, std::size_t to) const;

  friend bool operator==(const RichtextChunk&, const RichtextChunk&) = default;
  std::string debug_string() const;
};

struct Status {
  // Inserted by an op outside the tracked version.
  bool future = false;
  // How many ops of the tracked version delete the atoms.
  std::uint16_t delete_times = 0;

  bool is_activated() const { return !future && delete_times == 0; }
  friend bool operator==(const Status&, const Status&) = default;
};

struct FugueSpan {
  mavo_common::IdFull id;
  std::optional<mavo_common::CompactId> real_id;
  Status status;
  std::optional<Status> diff_status;
  std::optional<mavo_common::CompactId> origin_left;
  std::optional<mavo_common::CompactId> origin_right;
  RichtextChunk content;

  std::size_t rle_len() const { return content.len(); }
  bool is_activated() const { return status.is_activated(); }
  // The rope id of atom k of the span.
  mavo_common::ID id_at(std::size_t k) const {
    return mavo_common::ID(id.peer, id.counter + static_cast<mavo_common::Counter>(k));
  }

  bool can_merge(const FugueSpan& right) const;
  void merge(const FugueSpan& right);
  FugueSpan _slice(std::size_t from, std::size_t to) const;
  std::string debug_string() const;
};

}  // namespace mavo_internal::container::richtext::fugue_span

namespace mavo_internal::container::richtext {
using fugue_span::FugueSpan;
using fugue_span::RichtextChunk;
using fugue_span::RichtextChunkValue;
}  // namespace mavo_internal::container::richtext
