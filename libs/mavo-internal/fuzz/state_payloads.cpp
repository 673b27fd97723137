// Container payloads and stored values come from snapshots of other devices:
// any bytes must decode or fail, and a decoded state must write bytes that
// decode to the same value. The first byte picks the reader.
#include <cstdlib>

#include "mavo_internal/configure.h"
#include "mavo_internal/state/counter_state.h"
#include "mavo_internal/state/list_state.h"
#include "mavo_internal/state/map_state.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/state/value_decode.h"

using namespace mavo_internal;
using namespace mavo_internal::state;

namespace {

// Decodes a payload as S, writes it and decodes the result. The fuzzer's bytes may be refused at
// either step, but bytes written by S itself must be accepted, so the same failures abort the
// second time.
template <class S>
void round_trip(std::span<const std::uint8_t> bytes, mavo_common::ContainerType type) {
  const ContainerIdx idx = ContainerIdx::from_index_and_type(0, type);
  configure::Configure cfg;
  const StateSnapshotDecodeContext ctx{cfg, 1};
  auto v = S::decode_value(bytes);
  if (!v) return;
  auto s = S::decode_snapshot_fast(idx, *v, ctx);
  if (!s) return;
  std::vector<std::uint8_t> out;
  s->encode_snapshot_fast(out);
  auto v2 = S::decode_value(out);
  if (!v2) std::abort();
  auto s2 = S::decode_snapshot_fast(idx, *v2, ctx);
  if (!s2) std::abort();
  // Values are compared, not payloads: the input need not be in the form the encoder writes.
  if (!(*s2->get_value() == *s->get_value())) std::abort();
  std::vector<std::uint8_t> again;
  s2->encode_snapshot_fast(again);
  // Checks the length only; a second write with other bytes of the same length passes.
  if (again.size() != out.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector byte must exist before data[0] is read. An input of one byte is valid and gives
  // the reader an empty payload.
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  using mavo_common::ContainerType;
  // A first byte of 10 gives 2 and picks the movable list; 255 gives 7 and falls to the default.
  switch (data[0] % 8) {
    case 0: round_trip<MapState>(bytes, ContainerType::Map); break;
    case 1: round_trip<ListState>(bytes, ContainerType::List); break;
    case 2: round_trip<MovableListState>(bytes, ContainerType::MovableList); break;
    case 3: round_trip<CounterState>(bytes, ContainerType::Counter); break;
    case 4: {
      // Bytes left over after the first value are ignored here.
      ByteCursor cur = bytes;
      if (auto v = value_decode::decode_value_inner(cur)) {
        std::vector<std::uint8_t> out;
        value_decode::encode_value(out, *v);
        ByteCursor again = out;
        auto w = value_decode::decode_value_inner(again);
        // The second cursor must end up empty, because it holds exactly one written value; a
        // remainder means writer and reader disagree on its length.
        if (!w || !(*w == *v) || !again.empty()) std::abort();
      }
      break;
    }
    case 5: (void)value_decode::decode_collection(bytes, false); break;
    case 6: (void)value_decode::decode_collection(bytes, true); break;
    default: (void)value_decode::decode_btree_map(bytes); break;
  }
  return 0;
}
