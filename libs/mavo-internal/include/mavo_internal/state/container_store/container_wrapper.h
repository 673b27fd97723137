#pragma once
// One container of the store in memory: its stored entry (kind, depth,
// parent, payload), the value read from the front of the payload, or the
// decoded state. Common reads are answered from the value alone; a wrapper
// never decoded into a state is written back byte for byte.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "mavo_common/container_id.h"
#include "mavo_common/container_type.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/state/container_state.h"
#include "mavo_internal/state/state.h"

namespace mavo_internal::state::container_store::container_wrapper {

using mavo_common::ContainerType;

// Every fault of an entry's header reads so; the reason is not kept.
inline constexpr std::string_view kHeaderError = "Decode container state failed";

MavoError header_error();

// The value of a state not decoded yet.
class LazyDecodedValue {
 public:
  enum class Kind : std::uint8_t { Value, Text, Map };
  using Entries = std::map<std::string, MavoValue>;

  static LazyDecodedValue value(MavoValue v);
  static LazyDecodedValue text(std::size_t unicode_len, std::size_t utf16_len, MavoValue text);
  static LazyDecodedValue map(Entries entries);

  Kind kind() const { return kind_; }
  // The value; a map's is built from its entries once and kept.
  MavoValue to_mavo_value();
  // The same without keeping anything.
  MavoValue peek_value() const;

  const MavoValue& plain() const { return value_; }  // Value and Text
  std::size_t unicode_len() const { return unicode_len_; }
  std::size_t utf16_len() const { return utf16_len_; }
  const Entries& entries() const { return entries_; }
  bool map_cell_filled() const { return cell_.has_value(); }

 private:
  Kind kind_ = Kind::Value;
  MavoValue value_;
  std::size_t unicode_len_ = 0;
  std::size_t utf16_len_ = 0;
  Entries entries_;
  std::optional<MavoValue> cell_;
};

struct LazyContainerData {
  std::optional<std::size_t> payload_offset;
  std::optional<std::size_t> state_offset;
  std::optional<LazyDecodedValue> decoded_value;
  std::optional<base::BytesSlice> bytes;
};

struct ContainerHeader {
  ContainerType kind;
  std::uint64_t depth = 0;
  std::optional<ContainerID> parent;
  std::size_t payload_offset = 0;
};

class ContainerWrapper {
 public:
  // Around a state: parent and depth come from the arena, all flags false.
  static Result<ContainerWrapper> new_(State state, const SharedArena& arena);
  // The lazy form of a stored entry, flushed.
  static Result<ContainerWrapper> try_new_from_bytes(base::BytesSlice bytes);
  static Result<ContainerHeader> decode_header(std::span<const std::uint8_t> bytes);
  static Result<std::size_t> payload_offset(std::span<const std::uint8_t> bytes);

  ContainerWrapper(ContainerWrapper&&) noexcept = default;
  ContainerWrapper& operator=(ContainerWrapper&&) noexcept = default;

  // The entry: the stored bytes themselves while never decoded.
  base::BytesSlice encode();

  // Reads the value part (a tree becomes a decoded state). A failure leaves
  // the wrapper as it was.
  Result<void> decode_value(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  Result<void> decode_state(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  Result<MavoValue> try_get_value(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  Result<MavoValue> try_get_value_ephemeral(ContainerIdx idx,
                                            const StateSnapshotDecodeContext& ctx) const;
  // The value of a wrapper that is dropped after this one read: built
  // straight from the stored bytes, with nothing kept for a later decode.
  Result<MavoValue> read_value_once(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  // The same read from a stored payload of that kind, with no wrapper at
  // all; none for a tree, whose value needs its whole state.
  static Result<std::optional<MavoValue>> value_of_payload(ContainerType kind,
                                                           std::span<const std::uint8_t> payload);

  // Direct reads: the lazy form decodes only the value part (kept), a tree
  // excepted.
  Result<std::optional<MavoValue>> map_get(ContainerIdx idx, const StateSnapshotDecodeContext& ctx,
                                           std::string_view key);
  Result<std::size_t> map_len(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  Result<std::optional<MavoValue>> list_get(ContainerIdx idx, const StateSnapshotDecodeContext& ctx,
                                            std::size_t pos);
  Result<std::size_t> list_len(ContainerIdx idx, const StateSnapshotDecodeContext& ctx);
  Result<std::optional<std::size_t>> text_utf8_len(ContainerIdx idx,
                                                   const StateSnapshotDecodeContext& ctx);
  Result<std::optional<std::size_t>> text_utf16_len(ContainerIdx idx,
                                                    const StateSnapshotDecodeContext& ctx);
  Result<std::optional<std::size_t>> text_unicode_len(ContainerIdx idx,
                                                      const StateSnapshotDecodeContext& ctx);

  // The child containers of the state, decoding a lazy entry on a temporary
  // copy (this wrapper stays as it is).
  Result<std::vector<ContainerID>> child_containers_ephemeral(
      ContainerIdx idx, const StateSnapshotDecodeContext& ctx) const;

  // None while the state is not decoded.
  State* state() { return std::get_if<State>(&content_); }
  const State* state() const { return std::get_if<State>(&content_); }
  bool is_state_decoded() const { return state() != nullptr; }
  const LazyContainerData* lazy() const { return std::get_if<LazyContainerData>(&content_); }
  // Flushed, not decoded, holding a decoded value: what the value cache may drop.
  bool is_value_only() const;
  bool has_decoded_value() const;
  // The decoded state's value or the decoded value (a map's kept once built);
  // none when neither is there.
  Result<std::optional<MavoValue>> current_value();

  const std::optional<ContainerID>& parent() const { return parent_; }
  std::uint64_t depth() const { return depth_; }
  ContainerType kind() const { return kind_; }

  bool flushed = false;
  bool in_value_cache = false;
  bool recently_used = false;

 private:
  ContainerWrapper() = default;
  // Bytes, payload offset and header of the lazy form.
  std::span<const std::uint8_t> entry_bytes() const;

  std::optional<ContainerID> parent_;
  std::variant<State, LazyContainerData> content_{LazyContainerData{}};
  std::uint64_t depth_ = 0;
  ContainerType kind_ = ContainerType::Map;
};

}  // namespace mavo_internal::state::container_store::container_wrapper

namespace mavo_internal::state::container_store {
using container_wrapper::ContainerWrapper;
using container_wrapper::LazyDecodedValue;
}  // namespace mavo_internal::state::container_store
