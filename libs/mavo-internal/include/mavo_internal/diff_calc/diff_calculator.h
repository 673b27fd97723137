#pragma once
// The resolved difference of every container between two versions: the op
// log's causal walk from its replay base fed to one calculator per container,
// then each calculator's diff, parents before children, with the containers
// a diff newly places into a parent reported as revived.
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/hash_map.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/container_set.h"
#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/event/diff.h"

namespace mavo_internal::diff_calc {

using Depth = arena::Depth;
class ImportTextTrackers;

// One container's calculator, by the kind in its index; Unknown ignores
// every op and yields the Unknown diff.
class ContainerDiffCalculator final : public DiffCalculatorTrait {
 public:
  enum class Kind : std::uint8_t { Map, List, Richtext, Tree, MovableList, Counter, Unknown };

  // `starts_linear`: its first round is linear (a text builds no tracker).
  explicit ContainerDiffCalculator(ContainerIdx idx, bool starts_linear = false);

  Kind kind() const { return kind_; }
  // The per-kind calculator; null for Unknown.
  DiffCalculatorTrait* inner() { return inner_.get(); }

  void start_tracking(const oplog::OpLog& log, const version::VersionVector& vv, DiffMode mode) override;
  base::Result<void, mavo_common::MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                          const version::VersionVector* vv) override;
  CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                            const OnNewContainer& on_new_container) override;
  void finish_this_round() override;
  // Lists, movable lists (their list part) and rich text in its tracker
  // mode; the others ignore it.
  void set_replayed_before_from();

 private:
  Kind kind_;
  std::unique_ptr<DiffCalculatorTrait> inner_;
};

// Whether an op of the container takes part in a computation.
using ContainerFilter = std::function<bool(ContainerIdx)>;

struct RetainMode {
  enum class Kind : std::uint8_t { Once, Persistent };
  Kind kind = Kind::Once;
  bool used = false;  // Once

  static RetainMode Once() { return RetainMode{Kind::Once, false}; }
  static RetainMode Persistent() { return RetainMode{Kind::Persistent, false}; }
};

class DiffCalculator {
 public:
  struct Entry {
    std::optional<Depth> depth;
    ContainerDiffCalculator calc;
  };

  // Persistent: kept between checkouts, every container tracks in Checkout
  // mode. Once: one computation, then discarded.
  explicit DiffCalculator(bool persistent)
      : retain_mode_(persistent ? RetainMode::Persistent() : RetainMode::Once()) {}

  // One record per changed or revived container, in no particular order,
  // and the op log's mode of the computation. The filter, when given, keeps
  // only the ops of the containers it accepts. On an error, the calculator of
  // the container that failed is dropped. Kept text trackers, when given,
  // serve the diffs they give exactly as this calculator would. `order`,
  // when given, is to_vv's against from_vv, as the caller compared them.
  base::Result<std::pair<std::vector<event::InternalContainerDiff>, DiffMode>, mavo_common::MavoError>
  try_calc_diff_internal(oplog::OpLog& log, const version::VersionVector& from_vv,
                         const version::Frontiers& from_frontiers, const version::VersionVector& to_vv,
                         const version::Frontiers& to_frontiers, const ContainerFilter* filter = nullptr,
                         ImportTextTrackers* kept = nullptr, const std::partial_ordering* order = nullptr);

  Entry& get_or_create_calc(ContainerIdx idx, std::optional<Depth> depth, bool starts_linear = false);

  const RetainMode& retain_mode() const { return retain_mode_; }
  bool has_calculator(ContainerIdx idx) const { return find_calc(idx) != nullptr; }
  // Every container a computation gave a calculator.
  std::vector<ContainerIdx> touched_containers() const {
    std::vector<ContainerIdx> out;
    out.reserve(served_.size() + (calculators_ ? calculators_->size() : 0));
    for_each_touched([&](ContainerIdx idx) { out.push_back(idx); });
    return out;
  }
  // The same in the same order, visited where they lie: an import reads
  // them once and needs no list of its own.
  template <class F>
  void for_each_touched(F&& visit) const {
    for (ContainerIdx idx : served_) visit(idx);
    if (!calculators_) return;
    for (const auto& kv : *calculators_) visit(kv.first);
  }

  // A filter accepting exactly the given indexes (never a negative one).
  static ContainerFilter only(std::vector<ContainerIdx> idxs);

 private:
  // Whether every container of `touched` gets the same diff from a walk that
  // starts at `common`, the intersection of both versions: its calculator
  // holds its whole history up to there (the walk brings the rest), or its
  // diff needs none. `held` gets the version each tracker holds.
  bool needs_no_replay_below(const ContainerSet& touched, const version::VersionVector& common,
                             const SharedArena& arena, base::HashMap<ContainerIdx, version::VersionVector>& held);

  // Whether some list or text calculator holds its whole history up to
  // `common`: the only ones needs_no_replay_below gives a held version.
  bool holds_history_below(const version::VersionVector& common);

  using Calculators = base::HashMap<ContainerIdx, Entry>;
  // The map, built on first use.
  Calculators& calculators();
  // Null where the container has no calculator.
  Entry* find_calc(ContainerIdx idx);
  const Entry* find_calc(ContainerIdx idx) const;
  void drop_calc(ContainerIdx idx);

  // Most imports are served by a fast path and never need the map: it is
  // built only when a walk starts a calculator.
  std::optional<Calculators> calculators_;
  // The containers kept trackers served: one text for most imports, so
  // held without an allocation.
  boost::container::small_vector<ContainerIdx, 2> served_;
  RetainMode retain_mode_;
};

}  // namespace mavo_internal::diff_calc
