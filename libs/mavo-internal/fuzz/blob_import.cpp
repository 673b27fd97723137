// A blob from another device imported into a document that has history:
// header, updates or snapshot body decoded into the op log under an import
// rollback. Any bytes must end in an error or in an import, never a stop,
// and a refused blob leaves the op log's export as it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "blob_reseal.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/encoding.h"
#include "mavo_internal/oplog.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_internal::Change;
using mavo_internal::op::Op;
namespace enc = mavo_internal::encoding;
namespace lo = mavo_internal::container::list::list_op;

struct NoState : mavo_internal::oplog::ImportStateHooks {
  void clear_dead_containers_cache() override {}
};

Change one_op_change(ID id, mavo_internal::version::Frontiers deps, mavo_common::Lamport lamport, Op op) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  c.push_op(std::move(op));
  return c;
}

std::vector<std::uint8_t> export_all(const mavo_internal::oplog::OpLog& log) {
  auto b = enc::export_fast_updates(log, {});
  if (!b) std::abort();
  return std::move(*b);
}

void exercise(const std::vector<std::uint8_t>& bytes, bool check_checksum) {
  auto blob = enc::parse_header_and_body(bytes, check_checksum);
  if (!blob) return;
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  mavo_internal::oplog::OpLog log(arena, config);
  // Peer 1's text and peer 2's map set, which the seeds repeat and extend.
  const auto text = *arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  const auto map = *arena.register_container(ContainerID::new_root("map", ContainerType::Map));
  auto [slice, range] = arena.alloc_str_with_slice("hello");
  (void)range;
  log.insert_new_change(
      one_op_change(ID(1, 0), {}, 0, Op(0, text, mavo_internal::container::list::InnerListOp(lo::InsertText{slice, 5, 0}))),
      false);
  log.insert_new_change(one_op_change(ID(2, 0), mavo_internal::version::Frontiers(ID(1, 4)), 5,
                                      Op(0, map, mavo_internal::container::map::MapSet{
                                                     "k", mavo_common::MavoValue::from(1)})),
                        false);
  const std::vector<std::uint8_t> before = export_all(log);
  NoState state;
  log.begin_import_rollback();
  auto st = enc::decode_oplog(log, *blob, false);
  if (st) {
    log.commit_import_rollback();
    (void)export_all(log);
  } else {
    log.rollback_import(state);
    if (export_all(log) != before) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Damaged blocks are logged; the log of millions of inputs helps no one.
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  std::vector<std::uint8_t> bytes(data, data + size);
  exercise(bytes, true);
  // Reseal the checksum so that damage reaches the body.
  if (mavo_internal::fuzz::reseal_blob(bytes)) {
    exercise(bytes, true);
  }
  return 0;
}
