#pragma once
// What a long-lived tracker holds of its container's history, so that it can
// serve checkouts in either direction instead of being rebuilt.
#include <optional>
#include <utility>

#include "mavo_internal/diff_calc/calculator.h"
#include "mavo_internal/version.h"

namespace mavo_internal::diff_calc {

// Entry by entry: every op in a is in b.
inline bool le(const version::VersionVector& a, const version::VersionVector& b) {
  for (const auto& [peer, c] : a) {
    if (c > 0 && c > b.clamped(peer)) return false;
  }
  return true;
}

// The version up to which a tracker holds exactly its container's ops, each
// integrated at its own version from the empty one: such a tracker is right
// at any version below it, whichever way a checkout goes.
class HeldHistory {
 public:
  // A fresh tracker holds the empty history.
  void restart() {
    vv_.emplace();
    walk_extends_ = false;
  }
  // After a rebuild up to vv; a shallow history never holds the whole.
  void rebuilt(bool shallow, version::VersionVector vv) {
    if (shallow) {
      vv_.reset();
    } else {
      vv_ = std::move(vv);
    }
    walk_extends_ = false;
  }
  // After a walk up to vv, copied into the storage already held.
  void walked_to(const version::VersionVector& vv) {
    if (vv_) {
      *vv_ = vv;
    } else {
      vv_ = vv;
    }
    walk_extends_ = false;
  }
  bool covers(const version::VersionVector& vv) const { return vv_ && le(vv, *vv_); }
  // The version held; none when the tracker holds only part of the history.
  const version::VersionVector* held_vv() const { return vv_ ? &*vv_ : nullptr; }
  // A walk from outside the held version may integrate ops at versions the
  // tracker does not hold; one from inside extends it.
  void start_round(bool shallow, const version::VersionVector& start) {
    if (vv_ && (shallow || !le(start, *vv_))) vv_.reset();
    walk_extends_ = vv_.has_value();
  }
  // Whether the tracker holds the whole history up to both versions of the
  // round, after widening it by what this round's walk brought in.
  bool holds_both(const DiffCalcVersionInfo& info) {
    if (!vv_) return false;
    if (walk_extends_) {
      vv_->merge(info.from_vv);
      vv_->merge(info.to_vv);
      walk_extends_ = false;
    }
    return le(info.from_vv, *vv_) && le(info.to_vv, *vv_);
  }

 private:
  std::optional<version::VersionVector> vv_ = version::VersionVector();
  bool walk_extends_ = false;
};

}  // namespace mavo_internal::diff_calc
