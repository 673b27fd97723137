// The history of a snapshot imported into a document that already has
// history: decoded in a store and arena of its own, checked against what the
// document holds, and handed back as new changes of the document's arena.
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "base/panic.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/oplog/change_store.h"
#include "mavo_internal/parent.h"

namespace mavo_internal::oplog::change_store {

namespace {

// Every block of `store` the document does not hold byte for byte, decoded
// against the store's own arena.
base::Result<ChangeList, MavoError> take_new_blocks(const ChangeStore& store, const ChangeStore& doc_store) {
  ChangeList out;
  auto kv = store.external_kv()->lock();
  auto inner = store.inner().lock();
  inner->stored_blocks_in_memory = false;
  BASE_TRY_VOID(for_each_stored_block(
      **kv, kv_store::Bound::unbounded(), kv_store::Bound::unbounded(),
      [&](ID key, const kv_store::KvEntry& e) -> base::Result<bool, MavoError> {
        const base::BytesSlice& value = e.value;
        if (doc_store.contains_encoded_block(key, value.bytes())) return true;
        ChangeList changes;
        auto it = inner->mem_parsed_kv.find(key);
        if (it != inner->mem_parsed_kv.end()) {
          SharedChangesBlock block = std::move(it->second);
          inner->mem_parsed_kv.erase(it);
          if (block.use_count() != 1) base::panic("temporary store owns its blocks");
          ChangesBlockContent& content = block->content;
          if (content.has_changes()) {
            if (content.changes.use_count() != 1) base::panic("temporary store owns its changes");
            changes = std::move(*content.changes);
          } else {
            BASE_TRY(parsed, content.bytes->parse(store.arena()));
            changes = std::move(parsed);
          }
        } else {
          BASE_TRY(block, stored_block_from_bytes(key, value, *store.external_vv().lock(), inner->start_vv));
          BASE_TRY(parsed, block->content.bytes->parse(store.arena()));
          changes = std::move(parsed);
        }
        for (Change& c : changes) out.push_back(std::move(c));
        return true;
      }));
  return out;
}

// The change with its ops re-expressed in `to`; ids, lamport, deps,
// timestamp and message stay.
base::Result<Change, MavoError> into_arena(Change c, const SharedArena& from, const SharedArena& to) {
  Change out;
  out.id = c.id;
  out.lamport = c.lamport;
  out.deps = std::move(c.deps);
  out.timestamp = c.timestamp;
  out.commit_msg = std::move(c.commit_msg);
  for (const op::Op& o : c.ops) {
    for (op::RemoteOp& r : local_op_to_remote(from, o)) {
      BASE_TRY(idx, to.register_container(r.container));
      out.push_op(to.inner_convert_op(std::move(r.content), r.counter, idx));
    }
  }
  for (const op::Op& o : out.ops) BASE_TRY_VOID(parent::register_container_and_parent_link(to, o));
  return out;
}

}  // namespace

base::Result<ChangeList, MavoError> ChangeStore::decode_snapshot_for_updates(const base::BytesSlice& bytes,
                                                                             OpLog& oplog, bool lenient) {
  const SharedArena temp_arena;
  ChangeStore temp = ChangeStore::new_mem(temp_arena, std::make_shared<std::atomic<std::int64_t>>(0));
  BASE_TRY_VOID(temp.import_all(bytes));
  BASE_TRY(changes, take_new_blocks(temp, oplog.change_store()));
  // Stable, so that equal lamports keep key order on every standard library.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.lamport < b.lamport; });
  BASE_TRY(kept, oplog.check_and_trim_known_part_in_arena(std::move(changes), lenient, temp_arena));
  ChangeList out;
  out.reserve(kept.size());
  for (Change& c : kept) {
    BASE_TRY(moved, into_arena(std::move(c), temp_arena, oplog.arena()));
    out.push_back(std::move(moved));
  }
  return out;
}

}  // namespace mavo_internal::oplog::change_store
