// A snapshot from another device imported into a document that already has
// history: its stored blocks are decoded, compared with ours and moved into
// our arena. Any bytes must end in an error or in changes, never a stop.
// Checksums are recomputed on a second pass so that damage reaches the
// stored blocks, not only the table's checks.
#include <cstdint>
#include <memory>
#include <vector>

#include "../../mavo-kv-store/fuzz/reseal.h"

#include "base/log.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/oplog.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_internal::Change;
using mavo_internal::op::Op;
namespace lo = mavo_internal::container::list::list_op;

Change one_op_change(ID id, mavo_internal::version::Frontiers deps, Op op) {
  Change c;
  c.id = id;
  c.deps = std::move(deps);
  c.push_op(std::move(op));
  return c;
}

void exercise(const std::vector<std::uint8_t>& bytes) {
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  mavo_internal::oplog::OpLog log(arena, config);
  // Text and a map set that a snapshot may repeat, contradict or extend.
  const auto text = *arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  const auto map = *arena.register_container(ContainerID::new_root("map", ContainerType::Map));
  auto [slice, range] = arena.alloc_str_with_slice("hello");
  (void)range;
  log.insert_new_change(
      one_op_change(ID(1, 0), {}, Op(0, text, mavo_internal::container::list::InnerListOp(lo::InsertText{slice, 5, 0}))),
      false);
  Change set = one_op_change(ID(2, 0), mavo_internal::version::Frontiers(ID(1, 4)),
                             Op(0, map, mavo_internal::container::map::MapSet{"k", mavo_common::MavoValue::from(1)}));
  set.lamport = 5;
  log.insert_new_change(std::move(set), false);
  for (bool lenient : {false, true}) {
    (void)mavo_internal::oplog::ChangeStore::decode_snapshot_for_updates(base::BytesSlice::from_bytes(bytes), log,
                                                                         lenient);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Damaged blocks are logged; the log of millions of inputs helps no one.
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  std::vector<std::uint8_t> bytes(data, data + size);
  exercise(bytes);
  mavo_kv_store::fuzz::reseal(bytes);
  exercise(bytes);
  return 0;
}
