// The op log and stored history: ops in remote form, forking the history at
// a version and loading a stored change store.
#include <algorithm>
#include <string>

#include "base/log.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "mavo_internal/oplog.h"

namespace mavo_internal::oplog {

using namespace container::list::list_op;
using op::content::CounterDelta;
using op::content::FutureInnerContent;
using op::content::RawOpContent;
using op::content::UnknownContent;

// Converts one op into its remote form and returns it as the sole element. The container index is
// resolved to a full id through the arena, and an index the arena cannot resolve trips the
// assertion, so there is no error to handle. The counter is carried over unchanged.
boost::container::small_vector<op::RemoteOp, 1> local_op_to_remote(const SharedArena& arena,
                                                                   const op::Op& op) {
  std::optional<mavo_common::ContainerID> id = arena.get_container_id(op.container);
  BASE_ASSERT(id.has_value(), "local_op_to_remote: a container the arena does not know");
  const mavo_common::ContainerType type = op.container.get_type();
  RawOpContent content = std::visit(
      [&](const auto& c) -> RawOpContent {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, container::list::InnerListOp>) {
          return std::visit(
              [&](const auto& l) -> RawOpContent {
                using L = std::decay_t<decltype(l)>;
                if constexpr (std::is_same_v<L, Insert>) {
                  // The insertion kind and the container type have to agree: plain values go only
                  // into List or MovableList, while InsertText goes only into Text.
                  BASE_ASSERT(type == mavo_common::ContainerType::List ||
                                  type == mavo_common::ContainerType::MovableList,
                              "a value insertion into a container that is not a list");
                  return ListOp(RemoteInsert{ListInsertSlice{l.slice.values()}, l.pos});
                } else if constexpr (std::is_same_v<L, InsertText>) {
                  BASE_ASSERT(type == mavo_common::ContainerType::Text,
                              "a text insertion into a container that is not a text");
                  // The order matters: && stops at the first false test, so the byte view is only
                  // taken once start <= end <= chunk length holds.
                  BASE_ASSERT(l.slice.start() <= l.slice.end() &&
                                  l.slice.end() <= l.slice.chunk()->len() &&
                                  base::is_valid_utf8(l.slice.as_string_view()),
                              "a text insertion whose bytes are not valid UTF-8 text");
                  return ListOp(RemoteInsert{
                      ListInsertSlice{ListInsertSlice::Text{std::string(l.slice.as_string_view()),
                                                            l.unicode_len}},
                      l.pos});
                } else {
                  // Delete, Move, Set, StyleStart and StyleEnd carry the same fields.
                  return ListOp(l);
                }
              },
              c.v());
        } else if constexpr (std::is_same_v<T, container::map::MapSet>) {
          return c;
        } else if constexpr (std::is_same_v<T, container::tree::SharedTreeOp>) {
          return c;
        } else {
          return std::visit([](const auto& f) -> RawOpContent { return f; }, c.v);
        }
      },
      op.content.v());
  boost::container::small_vector<op::RemoteOp, 1> out;
  out.push_back(op::RemoteOp{std::move(*id), std::move(content), op.counter});
  return out;
}

// Copies the history between the shallow root and f into a temporary store and encodes that. An f
// that yields no version vector gives a successful but empty result, so callers must test the
// optional as well as the error.
base::Result<std::optional<base::BytesSlice>, MavoError> OpLog::fork_changes_up_to(
    const Frontiers& f) const {
  using Out = std::optional<base::BytesSlice>;
  BASE_TRY(vv, dag_->try_frontiers_to_vv(f));
  if (!vv) return Out();
  ChangeStore fork = ChangeStore::new_mem(arena_, configure_.merge_interval);
  const auto& root = dag_->shallow_root_vv();
  for (const auto& [peer, e] : *vv) {
    // Each peer contributes the half-open range [s, e). With the root at 10 and the version at 25,
    // counters 10 to 24 are copied; a peer whose version does not go past the root is skipped.
    const Counter s = root.clamped(peer);
    if (s >= e) continue;
    BASE_TRY(blocks, change_store_.iter_blocks_inner(IdSpan(peer, s, e), true));
    for (const auto& t : blocks) {
      const auto* changes = t.block->parsed_changes();
      BASE_ASSERT(changes != nullptr, "a block handed out unparsed");
      for (std::size_t i = t.start; i < t.end && i < changes->size(); ++i) {
        const Change& ch = (*changes)[i];
        const std::int64_t n = static_cast<std::int64_t>(ch.atom_len());
        const std::int64_t c = ch.id.counter;
        // Blocks hand out whole changes, so both ends are turned into offsets within the change
        // and clamped to [0, n]. A change at counter 8 with 10 atoms, root 10 and version 15,
        // gives from = 2 and to = 7, which keeps counters 10 to 14.
        const std::int64_t from =
            std::min<std::int64_t>(n, std::max<std::int64_t>(0, root.clamped(ch.id.peer) - c));
        const std::int64_t to =
            std::min<std::int64_t>(n, std::max<std::int64_t>(0, vv->clamped(ch.id.peer) - c));
        // A change wholly outside the range clamps both offsets to the same end: one starting at
        // 20 with version 15 gives 0 and 0. The block iteration must therefore yield only changes
        // that overlap the requested span.
        BASE_ASSERT(from != to, "a forked change has nothing inside the version");
        fork.insert_change_inner(ch.slice(static_cast<std::size_t>(from), static_cast<std::size_t>(to)),
                                 false, false, nullptr);
      }
    }
  }
  // The requested version and frontiers are encoded, not the current ones of this log, so they
  // match the trimmed changes.
  return Out(fork.encode_all(*vv, f));
}

// Fills the log from stored bytes: the store first, then the version in the dag, then the optional
// shallow root. The dag must still be empty, because its version is set from the store instead of
// being merged. The epoch is raised before the import, so it changes even when decoding fails.
base::Result<void, MavoError> OpLog::decode_change_store(const base::BytesSlice& bytes) {
  ++history_epoch_;
  BASE_TRY(stored, change_store_.import_all(bytes));
  BASE_ASSERT(dag_->vv().is_empty(), "decoding a change store into a non-empty op log");
  dag_->set_version_from_store(stored.vv, std::move(stored.frontiers));
  if (stored.start) {
    const auto& [start_vv, start_frontiers] = *stored.start;
    Frontiers root_deps;
    // Only zero or one start id is accepted. With none, root_deps stays empty and the shallow root
    // is still set.
    if (start_frontiers.len() > 1) {
      base::log::error("mavo_internal::oplog", "a stored shallow root with several start ids");
      return base::Err(MavoError::DecodeDataCorruptionError());
    }
    if (const ID* i = start_frontiers.as_single()) {
      BASE_TRY(node, dag_->try_get(*i));
      // The lookup can return a node that merely contains the id, so the start is compared too. A
      // root at counter 12 inside a node beginning at 10 is rejected, since the deps read below
      // belong to the node's first op.
      if (!node || node->cnt() != i->counter) {
        // Data from the snapshot, so a stored root that no node begins at is
        // damaged input rather than a broken invariant.
        base::log::error("mavo_internal::oplog",
                         "the stored shallow root " + i->to_string() + " does not begin a change");
        return base::Err(MavoError::DecodeDataCorruptionError());
      }
      root_deps = node->deps();
    }
    dag_->set_shallow_root(start_frontiers, std::move(root_deps),
                           version::ImVersionVector::from_vv(start_vv));
  }
  // Runs last, once the version and any shallow root are in place.
  refresh_visible_op_count();
  return {};
}

}  // namespace mavo_internal::oplog
