// Change blocks arrive in update blobs from other devices: any bytes must
// decode or fail with an error, and a block that decodes must encode to a
// block that decodes to the same changes.
#include <cstdlib>

#include "mavo_internal/arena.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/oplog/change_store/changes_block.h"

namespace be = mavo_internal::oplog::change_store::block_encode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)be::decode_block_range(bytes);
  (void)be::decode_cids(bytes, nullptr);
  mavo_internal::SharedArena arena;
  auto block = mavo_internal::oplog::change_store::ChangesBlock::from_bytes(base::BytesSlice::from_bytes(bytes));
  auto changes = be::decode_block(bytes, arena, nullptr);
  if (!changes) return 0;
  if (!block) std::abort();  // the body decoded, so the header must have
  if (changes->empty()) std::abort();
  auto again = be::encode_block(*changes, arena);
  auto back = be::decode_block(again, arena, nullptr);
  if (!back || back->size() != changes->size()) std::abort();
  for (std::size_t i = 0; i < back->size(); ++i) {
    if ((*back)[i].atom_len() != (*changes)[i].atom_len() || !((*back)[i].id == (*changes)[i].id)) std::abort();
  }
  return 0;
}
