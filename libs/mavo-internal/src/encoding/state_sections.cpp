/*
 * Converts a ContainerStore to and from the bytes of a snapshot's state sections, either as one
 * whole state or as a shallow root with a state on top.
 */
#include "mavo_internal/encoding/state_sections.h"

namespace mavo_internal::encoding::fast_snapshot {

base::Result<base::BytesSlice, MavoEncodeError> encode_state_section(ContainerStore& store) {
  // The export below reads the kv store, so pending changes have to be flushed into it first.
  if (auto r = store.flush(); !r) return base::Err(MavoEncodeError::from_mavo_error(std::move(r).error()));
  utils::kv_wrapper::KvWrapper kv = store.kv();
  auto bytes = kv.export_();
  if (!bytes) return base::Err(MavoEncodeError::from_mavo_error(std::move(bytes).error()));
  return std::move(*bytes);
}

base::Result<void, MavoError> decode_state_section(ContainerStore& store, const base::BytesSlice& state) {
  BASE_TRY(found, store.decode(state));
  (void)found;  // a full snapshot's state carries no root frontiers
  return {};
}

base::Result<std::optional<Frontiers>, MavoError> decode_shallow_root_sections(
    ContainerStore& store, const base::BytesSlice& root, const std::optional<base::BytesSlice>& state,
    const Frontiers& oplog_shallow_root, configure::Configure conf) {
  BASE_TRY(found, store.decode_gc(root, oplog_shallow_root, std::move(conf)));
  // An absent state becomes an empty slice, so this step runs either way, after decode_gc has
  // taken the root.
  BASE_TRY_VOID(store.decode_state_by_two_bytes(root, state ? *state : base::BytesSlice()));
  return found;
}

}  // namespace mavo_internal::encoding::fast_snapshot
