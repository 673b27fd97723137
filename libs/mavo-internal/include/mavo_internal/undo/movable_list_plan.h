#pragma once
// Movable-list undo plans: the inverses of one step replayed on a small
// ordered model of the list, giving edits that name elements by id and
// place them beside neighbours that still exist.
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash_map.h"
#include "mavo_fractional_index/fractional_index.h"
#include "mavo_internal/undo/diff_batch.h"
#include "mavo_internal/undo/movable_list.h"

namespace mavo_internal::undo::movable_list {

using mavo_fractional_index::FractionalIndex;

struct Delete {
  CompactIdLp id;
};
// No value: move the element; a value: insert it anew. It goes right after
// the left anchor, else right before the right anchor, else to the front.
struct Place {
  std::optional<MavoValue> value;
  CompactIdLp id;
  std::optional<CompactIdLp> left_anchor;
  std::optional<CompactIdLp> right_anchor;
};
struct Set {
  MavoValue value;
  CompactIdLp id;
};
using Edit = std::variant<Delete, Place, Set>;

// What a native plan does to child containers (read by the unknown-container check).
struct NativePreflight {
  base::HashSet<ContainerID> created_containers;
  base::HashSet<ContainerID> removed_containers;
};

class Model {
 public:
  static Model new_(std::vector<Element> elements);
  std::optional<Element> remove(CompactIdLp id);
  void undo(const Inverse& inverse, const ElementRemap& recreated_elements, const ContainerRemap& recreated_containers,
            std::vector<Edit>& edits, NativePreflight& preflight);
  bool contains(CompactIdLp id) const { return keys.contains(id); }
  // In list order.
  std::vector<Element> elements() const;

  base::HashMap<CompactIdLp, FractionalIndex> keys;
  std::map<FractionalIndex, Element> order;

 private:
  void put(CompactIdLp id, FractionalIndex key, Element element);
};

struct NativePlan {
  std::vector<Edit> edits;
  NativePreflight preflight;
};
// The list as it must look after the undo, in list order.
struct ValuesPlan {
  std::vector<Element> elements;
};

class Plan {
 public:
  std::variant<NativePlan, ValuesPlan> kind;

  bool is_native() const { return kind.index() == 0; }
  const NativePlan* native() const { return std::get_if<NativePlan>(&kind); }
  const ValuesPlan* values() const { return std::get_if<ValuesPlan>(&kind); }

  // Carries a native plan out with handler edits on the undo transaction.
  // The first failure is returned; edits made before it stay for the
  // step's rollback scope to remove.
  static base::Result<void, MavoError> apply_native(const Plan& plan, const ContainerID& list, UndoDoc& doc,
                                                    ContainerRemap& recreated_containers,
                                                    ElementRemap& recreated_elements);
};

// Keyed by the list id as the inverses and the batch name it.
using Plans = base::HashMap<ContainerID, Plan>;
// Per list: the index of the span whose inverse re-inserts the whole list,
// and the full snapshot taken right before that span.
using FullInsertSnapshots = base::HashMap<ContainerID, std::pair<std::size_t, Snapshot>>;

// With the document at its latest version, after anchor completion. Rewrites
// the batch entry of every list that gets a native plan.
Plans prepare(UndoDoc& doc, const std::vector<Inverse>& inverses, const FullInsertSnapshots& full_inserts,
              const ContainerRemap& recreated_containers, const ElementRemap& recreated_elements,
              DiffBatch& inverse_batch);

}  // namespace mavo_internal::undo::movable_list
