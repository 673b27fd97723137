#pragma once
// Movable-list undo, what is gathered before planning: the elements each
// undone span touched, snapshots of them right before and after the span,
// and anchors (the nearest untouched neighbours of each touched element).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/span.h"
#include "mavo_common/value.h"
#include "mavo_internal/state/movable_list_state.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::oplog {
class OpLog;
}

namespace mavo_internal::undo::movable_list {

using mavo_common::CompactIdLp;
using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::IdLp;
using mavo_common::IdSpan;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using state::MovableListState;
using version::Frontiers;

using ContainerRemap = base::HashMap<ContainerID, ContainerID>;
using ElementRemap = base::HashMap<CompactIdLp, CompactIdLp>;

struct Element {
  MavoValue value;
  CompactIdLp id;
  std::size_t index = 0;  // visible position at the captured version
  IdLp last_move_id;      // the list item holding it
  IdLp value_id;          // the op that gave the value
};

struct Scope {
  base::HashSet<CompactIdLp> ids;
  // Touched elements that history cannot name: only a whole-list snapshot is safe.
  bool full = false;
};

using ScopeMap = base::HashMap<ContainerID, Scope>;

struct AnchorSearch {
  std::vector<Element> found;  // nearest first
  std::int64_t next = 0;
  std::int64_t step = 1;
  std::size_t limit = 1;
  bool exhausted = false;
  bool resolved = false;
};

// The list's document-facing reads and edits, which the document provides.
// Each call takes the locks it needs itself.
class ListEditor;

class UndoDoc {
 public:
  virtual ~UndoDoc() = default;
  // Runs `read` under the document-state lock with whether the list is
  // reachable from a root and its state (null when the arena does not know
  // the container).
  virtual void with_list(const ContainerID& list,
                         const std::function<void(bool reachable, const MovableListState* state)>& read) = 0;
  // Moves the state to `to` without emitting events.
  virtual base::Result<void, MavoError> checkout(const Frontiers& to) = 0;
  // The attached movable-list handler of the container on the open undo
  // transaction; null when there is none or it is not a movable list.
  virtual std::unique_ptr<ListEditor> movable_list_editor(const ContainerID& list) = 0;
};

// A movable-list handler's `_with_txn` operations on the undo transaction.
class ListEditor {
 public:
  virtual ~ListEditor() = default;
  // A read under the document-state lock.
  virtual base::Result<void, MavoError> with_state(const std::function<void(const MovableListState&)>& read) = 0;
  virtual std::optional<MavoValue> get(std::size_t index) = 0;
  virtual base::Result<void, MavoError> delete_(std::size_t index, std::size_t len) = 0;
  virtual base::Result<void, MavoError> move(std::size_t from, std::size_t to) = 0;
  virtual base::Result<void, MavoError> insert(std::size_t index, MavoValue value) = 0;
  // A new empty child container of that kind; its id.
  virtual base::Result<ContainerID, MavoError> insert_container(std::size_t index, ContainerType kind) = 0;
  virtual base::Result<void, MavoError> set(std::size_t index, MavoValue value) = 0;
  virtual base::Result<ContainerID, MavoError> set_container(std::size_t index, ContainerType kind) = 0;
};

// The element with this id when it stands at a visible position of the list.
std::optional<Element> read_element(const MovableListState& list, CompactIdLp id);
// The element at a visible position.
std::optional<Element> element_at(const MovableListState& list, std::size_t index);

struct Snapshot {
  std::vector<Element> elements;  // by index
  std::vector<AnchorSearch> anchors;
  base::HashSet<CompactIdLp> ids;
  bool reachable = false;
  bool complete = false;

  // Every visible element of the list in the document's current state.
  static Snapshot capture(UndoDoc& doc, const ContainerID& list);
  static Snapshot capture_span(UndoDoc& doc, const ContainerID& list, const Scope& span_scope,
                               const Scope& union_scope, bool with_anchors);
};

struct Inverse {
  ContainerID container;
  Frontiers frontiers;  // right before the span
  Snapshot before;
  Snapshot after;
  std::size_t span = 0;
};

// The movable lists each split span touched, in span order; `union_scope`
// (given empty) gets them all. Runs with the op log locked.
base::Result<std::vector<ScopeMap>, MavoError> scopes(const oplog::OpLog& oplog,
                                                      const std::vector<std::pair<IdSpan, Frontiers>>& spans,
                                                      ScopeMap& union_scope);

// At the version right after span `span`: the scoped snapshot (no anchors)
// of every list in its scope.
std::vector<std::pair<ContainerID, Snapshot>> capture_after_span(UndoDoc& doc, const ScopeMap& span_scopes,
                                                                 const ScopeMap& union_scope);
// At the version right before it (`frontiers`): the snapshots with anchors,
// one inverse per list captured after the span, appended to `out`.
void capture_before_span(UndoDoc& doc, std::vector<std::pair<ContainerID, Snapshot>> after,
                         const ScopeMap& span_scopes, const ScopeMap& union_scope, const Frontiers& frontiers,
                         std::size_t span, std::vector<Inverse>& out);

// Chooses the anchors of every inverse's `before` snapshot, with the
// document at `latest`, and leaves it there. A failed checkout is returned.
base::Result<void, MavoError> complete_anchors(UndoDoc& doc, std::vector<Inverse>& inverses,
                                               const ScopeMap& union_scope, const ContainerRemap& recreated_containers,
                                               const ElementRemap& recreated_elements, const Frontiers& latest);

// Drops every entry whose element is visible again in one of the lists of
// `union_scope` at the current version: a concurrent move can bring back an
// element after an undo re-created it, and from then on the element itself,
// not its copy, is the one the history names.
void forget_visible_elements(UndoDoc& doc, const ScopeMap& union_scope, const ContainerRemap& recreated_containers,
                             ElementRemap& recreated_elements);

// The id reached by following the map's entries.
ContainerID remap(const ContainerID& id, const ContainerRemap& map);
CompactIdLp remap(CompactIdLp id, const ElementRemap& map);

}  // namespace mavo_internal::undo::movable_list
