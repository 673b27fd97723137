// Tree payloads arrive inside snapshots from other devices: any bytes must
// decode or fail, and a decoded tree must walk, report its value and write
// bytes that read back to themselves.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "mavo_internal/state/tree_state.h"

using mavo_internal::ContainerIdx;
using mavo_internal::state::tree_state::TreeParentId;
using mavo_internal::state::tree_state::TreeState;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ContainerIdx idx = ContainerIdx::from_index_and_type(0, mavo_common::ContainerType::Tree);
  auto state = TreeState::decode_payload(idx, std::span<const std::uint8_t>(data, size), 1);
  if (!state) return 0;
  for (const auto& [id, node] : state->nodes()) {
    if (!state->is_node_deleted(id)) std::abort();
    (void)state->get_index_by_tree_id(id);
  }
  (void)state->get_value();
  (void)state->to_diff(mavo_internal::SharedArena());
  (void)state->shallow_view();
  std::vector<std::uint8_t> once;
  state->encode_snapshot_fast(once);
  auto again = TreeState::decode_payload(idx, once, 1);
  if (!again) std::abort();
  std::vector<std::uint8_t> twice;
  again->encode_snapshot_fast(twice);
  if (twice != once) std::abort();
  return 0;
}
