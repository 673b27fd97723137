// Change blocks arrive in update blobs from other devices: any bytes must
// decode or fail with an error, and a block that decodes must encode to a
// block that decodes to the same changes. The one-change header and meta
// read in place must agree with the column readers, errors included.
#include <cstdlib>

#include "mavo_internal/arena.h"
#include "mavo_internal/oplog/change_store/block_encode.h"
#include "mavo_internal/oplog/change_store/block_meta_encode.h"
#include "mavo_internal/oplog/change_store/changes_block.h"

namespace be = mavo_internal::oplog::change_store::block_encode;
namespace bm = mavo_internal::oplog::change_store::block_meta_encode;

namespace {

// Both readers of a pair get the same input and must give the same fields or the same error; a
// difference aborts, which the fuzzer reports as a crash.
void check_readers_agree(const be::EncodedBlock& r) {
  be::ChangesBlockHeader a;
  be::ChangesBlockHeader b;
  auto x = bm::decode_changes_header_into(a, r.header, r.n_changes, static_cast<mavo_common::Counter>(r.counter_start),
                                          r.counter_len, r.lamport_start, r.lamport_len);
  auto y = bm::decode_changes_header_by_columns_into(b, r.header, r.n_changes,
                                                     static_cast<mavo_common::Counter>(r.counter_start), r.counter_len,
                                                     r.lamport_start, r.lamport_len);
  // Both must succeed or both fail before anything else is read, so testing x alone is enough
  // below and error() is not called on a result that holds a value.
  if (x.has_value() != y.has_value()) std::abort();
  if (!x) {
    if (!(x.error() == y.error())) std::abort();
  } else {
    if (a.peer != b.peer || a.counter_start != b.counter_start || a.change_count != b.change_count ||
        a.peers != b.peers || a.counters != b.counters || a.lamports != b.lamports || a.deps.size() != b.deps.size()) {
      std::abort();
    }
    // Equal sizes were checked above, so a's length is a valid bound for b.deps too.
    for (std::size_t i = 0; i < a.deps.size(); ++i) {
      if (!(a.deps[i] == b.deps[i]) || a.deps[i].debug_string() != b.deps[i].debug_string()) std::abort();
    }
  }
  bm::DecodedChangesMeta m;
  bm::DecodedChangesMeta n;
  auto p = bm::decode_changes_meta_into(r.change_meta, r.n_changes, m);
  auto q = bm::decode_changes_meta_by_columns_into(r.change_meta, r.n_changes, n);
  // Messages are compared by address and size, not by text: both readers must point at the same
  // memory, so a reader that made a copy would fail here.
  if (p.has_value() != q.has_value()) std::abort();
  if (!p) {
    if (!(p.error() == q.error())) std::abort();
  } else if (m.timestamps != n.timestamps || m.message_lens != n.message_lens ||
             m.messages.data() != n.messages.data() || m.messages.size() != n.messages.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)be::decode_block_range(bytes);
  if (auto record = be::read_encoded_block(bytes)) check_readers_agree(*record);
  (void)be::decode_cids(bytes, nullptr);
  mavo_internal::SharedArena arena;
  // Kept until the body has been tried: a header may parse while the body fails, but not the other
  // way round.
  auto block = mavo_internal::oplog::change_store::ChangesBlock::from_bytes(base::BytesSlice::from_bytes(bytes));
  auto changes = be::decode_block(bytes, arena, nullptr);
  if (!changes) return 0;
  if (!block) std::abort();  // the body decoded, so the header must have
  if (changes->empty()) std::abort();
  // The arena filled by the first decode also serves the encoder and the second decode, so what
  // the changes refer to in it can still be found.
  auto again = be::encode_block(*changes, arena);
  auto back = be::decode_block(again, arena, nullptr);
  if (!back || back->size() != changes->size()) std::abort();
  // The round trip is judged by the number of changes, then by each one's first id and atom
  // length.
  for (std::size_t i = 0; i < back->size(); ++i) {
    if ((*back)[i].atom_len() != (*changes)[i].atom_len() || !((*back)[i].id == (*changes)[i].id)) std::abort();
  }
  return 0;
}
