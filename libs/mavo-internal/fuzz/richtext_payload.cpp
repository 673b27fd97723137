// A text container's payload from another device: read its value, rebuild
// the state, write it again and read that back, and redact its dead styles.
// Any bytes must end in an error or a state, never a stop.
#include <cstdint>
#include <span>
#include <vector>

#include "base/panic.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/richtext_state.h"
#include "mavo_internal/state/richtext_state/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mavo_internal::state::RichtextState;
  const std::span<const std::uint8_t> payload(data, size);
  static const mavo_internal::configure::Configure config;
  const mavo_internal::state::StateSnapshotDecodeContext ctx{config, 1};
  const auto idx = mavo_internal::ContainerIdx::from_index_and_type(0, mavo_common::ContainerType::Text);

  (void)mavo_internal::state::richtext_state::snapshot::redact_dead_style_values(payload, nullptr);
  auto value = RichtextState::decode_value(payload);
  if (!value) return 0;
  auto state = RichtextState::decode_snapshot_fast(idx, *value, ctx);
  if (!state) return 0;
  std::vector<std::uint8_t> again;
  state->encode_snapshot_fast(again);
  auto value2 = RichtextState::decode_value(again);
  if (!value2) base::panic("a written text payload does not read back");
  auto state2 = RichtextState::decode_snapshot_fast(idx, *value2, ctx);
  if (!state2) base::panic("a written text payload does not decode: " + state2.error().to_string());
  if (!(*state->get_value() == *state2->get_value())) base::panic("the text changed on a round trip");
  // Building the tree and writing from it gives the same bytes.
  (void)state->inner().get_richtext_value();
  std::vector<std::uint8_t> built;
  state->encode_snapshot_fast(built);
  if (built != again) base::panic("the built state writes other bytes");
  auto redacted = mavo_internal::state::richtext_state::snapshot::redact_dead_style_values(again, nullptr);
  if (!redacted) base::panic("a written text payload does not redact: " + redacted.error().to_string());
  return 0;
}
