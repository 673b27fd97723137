#pragma once
// Text: ops replayed through the sequence tracker with their bytes kept
// beside it, or, when the ops follow one another, composed straight into a
// delta; the diff is the raw chunk delta the text state applies.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "mavo_internal/container/richtext/style_op.h"
#include "mavo_internal/container/richtext/tracker.h"
#include "mavo_internal/delta/richtext_chunk_delta.h"
#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/diff_calc/held_history.h"
#include "mavo_internal/diff_calc/replay_ops.h"
#include "mavo_internal/diff_calc/richtext_seed.h"
#include "mavo_internal/diff_calc/tracker_texts.h"

namespace mavo_internal::diff_calc {

// A text tracker with what its spans refer to.
struct RichtextCrdtParts {
  RichtextStyles styles;
  TrackerTexts texts;
  std::unique_ptr<container::richtext::tracker::Tracker> tracker =
      std::make_unique<container::richtext::tracker::Tracker>(container::richtext::tracker::Tracker::new_with_unknown());
};

class RichtextDiffCalculator final : public DiffCalculatorTrait {
 public:
  struct Crdt {
    RichtextCrdtParts parts;
    version::VersionVector start_vv;
    bool seeded = false;
    bool replayed_before_from = false;
    HeldHistory held;
  };
  struct Linear {
    delta::RichtextChunkRope delta;
    std::optional<std::pair<std::shared_ptr<const container::richtext::StyleOp>, std::uint32_t>> pending_style;
  };
  using Mode = std::variant<Crdt, Linear>;

  RichtextDiffCalculator() : mode_(std::make_unique<Mode>(std::in_place_type<Crdt>)) {}
  // One about to be started in linear mode builds no tracker it would drop.
  struct StartsLinear {};
  explicit RichtextDiffCalculator(StartsLinear) : mode_(std::make_unique<Mode>(std::in_place_type<Linear>)) {}

  void start_tracking(const oplog::OpLog& log, const version::VersionVector& vv, DiffMode mode) override;
  base::Result<void, mavo_common::MavoError> apply_change(const oplog::OpLog& log, const op::RichOp& op,
                                                          const version::VersionVector* vv) override;
  CalcResult calculate_diff(ContainerIdx idx, oplog::OpLog& log, const DiffCalcVersionInfo& info,
                            const OnNewContainer& on_new_container) override;
  void finish_this_round() override;

  // Set by the core in tracker mode; the reuse test does not read it.
  void set_replayed_before_from() {
    if (auto* c = std::get_if<Crdt>(mode_.get())) c->replayed_before_from = true;
  }
  bool is_linear() const { return std::holds_alternative<Linear>(*mode_); }
  const Mode& mode() const { return *mode_; }

  // One op into a linear delta. A caller that only needs the delta keeps a
  // Linear of its own, without a calculator around it.
  static base::Result<void, mavo_common::MavoError> apply_linear(const oplog::OpLog& log, Linear& l,
                                                                 const op::RichOp& op);

  // One op into a tracker; ops that do not fit it are a DecodeError.
  static base::Result<void, mavo_common::MavoError> apply_crdt_op_to_tracker(const oplog::OpLog& log,
                                                                             RichtextCrdtParts& parts,
                                                                             const op::RichOp& op);
  // A fresh tracker replayed from the container's whole history up to `vv`
  // (seeded from the shallow root first when the history is shallow).
  static base::Result<RichtextCrdtParts, mavo_common::MavoError> build_full_crdt_tracker(
      ContainerIdx idx, const oplog::OpLog& log, const version::VersionVector& vv);
  // The raw delta of a tracker from `info.from_vv` to `info.to_vv`; the
  // tracker is left at `info.to_vv`.
  static base::Result<delta::RichtextChunkRope, mavo_common::MavoError> tracker_diff(ContainerIdx idx,
                                                                                     oplog::OpLog& log,
                                                                                     RichtextCrdtParts& parts,
                                                                                     const DiffCalcVersionInfo& info);

 private:
  std::unique_ptr<Mode> mode_;
};

class RichtextRebuildVisitor final : public RebuildOpVisitor {
 public:
  RichtextRebuildVisitor(RichtextCrdtParts& parts, const oplog::OpLog& log) : parts_(&parts), log_(&log) {}
  base::Result<void, mavo_common::MavoError> visit(const version::VersionVector& vv, const op::RichOp& op) override;

 private:
  RichtextCrdtParts* parts_;
  const oplog::OpLog* log_;
};

// The style whose start op directly precedes a style end op, from the change
// store or the shallow root; none when neither holds it.
base::Result<std::optional<std::pair<container::richtext::StyleOp, std::size_t>>, mavo_common::MavoError>
style_for_end_anchor(const oplog::OpLog& log, const op::RichOp& op);

}  // namespace mavo_internal::diff_calc
