// Container entries come from snapshots of other devices: any bytes must
// read or fail in every accessor, a lazy entry must write back as it came,
// and a decoded state must write bytes that decode again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/state/container_store/container_wrapper.h"

using mavo_internal::ContainerIdx;
using mavo_internal::state::StateSnapshotDecodeContext;
using mavo_internal::state::container_store::ContainerWrapper;

namespace {

bool same(const base::BytesSlice& a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(b.begin(), b.end(), a.bytes().begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto header = ContainerWrapper::decode_header(input);
  const base::BytesSlice bytes = base::BytesSlice::from_bytes(input);
  auto parsed = ContainerWrapper::try_new_from_bytes(bytes);
  if (header.has_value() != parsed.has_value()) std::abort();
  if (!parsed) return 0;
  const ContainerIdx idx = ContainerIdx::from_index_and_type(0, parsed->kind());
  mavo_internal::configure::Configure conf;
  const StateSnapshotDecodeContext ctx{conf, 1};
  if (!same(parsed->encode(), input)) std::abort();

  // Each read on a fresh wrapper, then all of them on one.
  auto fresh = [&] { return *ContainerWrapper::try_new_from_bytes(bytes); };
  (void)fresh().map_get(idx, ctx, "a");
  (void)fresh().map_len(idx, ctx);
  (void)fresh().list_get(idx, ctx, 0);
  (void)fresh().list_len(idx, ctx);
  (void)fresh().text_utf8_len(idx, ctx);
  (void)fresh().text_utf16_len(idx, ctx);
  (void)fresh().text_unicode_len(idx, ctx);
  (void)fresh().child_containers_ephemeral(idx, ctx);
  ContainerWrapper w = fresh();
  (void)w.try_get_value_ephemeral(idx, ctx);
  if (w.has_decoded_value() || w.is_state_decoded()) std::abort();
  (void)w.try_get_value(idx, ctx);
  (void)w.map_get(idx, ctx, "a");
  (void)w.list_get(idx, ctx, 1);
  (void)w.text_utf16_len(idx, ctx);
  // Never decoded into a state, it still writes back as it came.
  if (!w.is_state_decoded() && !same(w.encode(), input)) std::abort();
  if (!w.decode_state(idx, ctx)) return 0;
  (void)w.try_get_value(idx, ctx);
  (void)w.list_len(idx, ctx);
  (void)w.text_unicode_len(idx, ctx);
  const base::BytesSlice once = w.encode();
  auto again = ContainerWrapper::try_new_from_bytes(once);
  if (!again || !again->decode_state(idx, ctx)) std::abort();
  return 0;
}
