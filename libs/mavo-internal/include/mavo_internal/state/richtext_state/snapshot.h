#pragma once
// The text container's payload: the text once as a string, the peer table,
// then one row per element (text run, style start or style end) in columns,
// the style keys and one mark per style start.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "mavo_common/id.h"
#include "mavo_common/value.h"
#include "mavo_internal/state/container_state.h"

namespace mavo_internal::state::richtext_state::snapshot {

struct EncodedTextSpan {
  std::uint64_t peer_idx = 0;
  std::int32_t counter = 0;
  std::int32_t lamport_delta = 0;
  // > 0 a text run of that many scalars, 0 a style start, -1 a style end.
  std::int32_t len = 0;
  friend bool operator==(const EncodedTextSpan&, const EncodedTextSpan&) = default;
};

struct EncodedMark {
  std::uint64_t key_idx = 0;
  mavo_common::MavoValue value;
  std::uint8_t info = 0;
};

struct EncodedText {
  std::vector<EncodedTextSpan> spans;
  std::vector<std::string> keys;
  std::vector<EncodedMark> marks;

  std::vector<std::uint8_t> encode() const;
  // `text_scalars` and `payload_len` bound the rows the columns may claim:
  // text rows by the scalars, starts by the marks, ends by the starts plus
  // what the payload's length allows for ends without a start.
  static Result<EncodedText> decode(std::span<const std::uint8_t> bytes, std::size_t text_scalars,
                                    std::size_t payload_len);
};

struct IdHash {
  std::size_t operator()(const mavo_common::ID& id) const { return static_cast<std::size_t>(id.hash_value()); }
};
using IdSet = base::HashSet<mavo_common::ID, IdHash>;

struct Redacted {
  std::vector<std::uint8_t> payload;
  std::vector<mavo_common::ID> ids;
};

// Styles whose start and end rows hold no text between them lose their value
// (it becomes null), unless they expand on both sides or are null already;
// with a filter only the styles it names. None when nothing changes.
Result<std::optional<Redacted>> redact_dead_style_values(std::span<const std::uint8_t> payload,
                                                         const IdSet* filter);

}  // namespace mavo_internal::state::richtext_state::snapshot
