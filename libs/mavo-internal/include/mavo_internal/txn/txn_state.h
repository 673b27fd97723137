#pragma once
// What the transaction, its commit and the document ask of the document
// state. The document keeps its state behind this interface, so the
// recording and the commit do not depend on how the state stores containers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/internal_string.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/event/diff.h"
#include "mavo_internal/op.h"
#include "mavo_internal/op/raw_op.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal {
struct MavoDocInner;
}
namespace mavo_internal::state {
class DocState;
}

namespace mavo_internal::txn {

using PeerCell = std::shared_ptr<std::atomic<mavo_common::PeerID>>;

// A version moved to one id: a one-id version is written in place, as every
// local op and commit does.
inline void move_to_id(version::Frontiers& f, mavo_common::ID id) {
  if (mavo_common::ID* held = f.as_single()) {
    *held = id;
  } else {
    f = version::Frontiers(id);
  }
}

class TxnState {
 public:
  virtual ~TxnState() = default;

  // The document's peer lives here.
  virtual const PeerCell& peer_cell() const = 0;
  mavo_common::PeerID peer() const { return peer_cell()->load(); }

  virtual bool in_txn() const = 0;
  virtual void set_in_txn(bool on) = 0;
  // The version the state shows.
  virtual const version::Frontiers& frontiers() const = 0;
  virtual void set_frontiers(version::Frontiers f) = 0;

  // ---- events ----
  virtual bool is_recording() const = 0;
  // A cell that turns true before the state first records and stays so,
  // read without the state's lock; none where the state keeps no such cell.
  virtual std::shared_ptr<const std::atomic<bool>> recording_started_cell() const { return nullptr; }
  virtual void start_recording() = 0;
  // Turns the current batch into pending events and takes them all.
  virtual std::vector<event::DocDiff> take_events() = 0;

  // ---- local transactions ----
  virtual void pre_txn(const mavo_common::InternalString& origin, event::EventTrigger trigger) = 0;
  // Fails with the container kind's error, leaving the state unchanged.
  virtual base::Result<void, mavo_common::error::MavoError> apply_local_op(const op::RawOp& raw,
                                                                           const op::Op& op) = 0;
  virtual bool is_deleted(ContainerIdx idx) = 0;
  // Leaves the transaction at `f`; a given diff is recorded when recording.
  // Taken by reference: the diff is large and crosses two calls.
  virtual void commit_txn(version::Frontiers&& f, std::optional<event::InternalDocDiff>&& diff) = 0;

  // ---- containers ----
  virtual bool does_container_exist(const mavo_common::ContainerID& id) = 0;
  // Registers the id and makes sure the store holds a state for it.
  virtual base::Result<void, mavo_common::error::MavoError> ensure_container(
      const mavo_common::ContainerID& id) = 0;
  virtual void set_decoded_value_cache_limit(std::uint64_t limit) = 0;

  // ---- handlers ----
  // The real document state behind this interface; handlers need it, other
  // implementations (tests of the recording) give none.
  virtual state::DocState* real_state() { return nullptr; }
  // The document that owns the state, held weakly: child handles that the
  // state's diffs carry name it.
  virtual void set_doc(std::weak_ptr<MavoDocInner> doc) { (void)doc; }

  // The document state itself where this is the plain adapter over it, else
  // null: the paths of every local op and commit then read and write it
  // without a virtual call each.
  state::DocState* direct_state() const { return direct_; }

 protected:
  state::DocState* direct_ = nullptr;
};

}  // namespace mavo_internal::txn
