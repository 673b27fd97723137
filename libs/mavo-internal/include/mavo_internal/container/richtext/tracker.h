#pragma once
// The replay engine of the sequence calculators: integrates inserts, deletes
// and moves with the Fugue rule, checks out any version built from the ops
// it holds, and reports the difference between two versions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/panic.h"
#include "mavo_common/id.h"
#include "mavo_common/span.h"
#include "mavo_internal/container/richtext/fugue_span.h"
#include "mavo_internal/container/richtext/tracker/crdt_rope.h"
#include "mavo_internal/container/richtext/tracker/id_to_cursor.h"
#include "mavo_internal/version.h"

namespace mavo_internal::container::richtext::tracker {

using crdt_rope::CrdtRope;
using crdt_rope::CrdtRopeDelta;
using crdt_rope::LeafUpdate;
using id_to_cursor::IdToCursor;

class Tracker {
 public:
  // Atoms of the unknown prefix.
  static constexpr std::uint32_t kUnknownPrefixLen = 0x3FFFFFFF;

  // An empty rope and empty versions.
  Tracker() = default;
  // Holds the content at the replay base as one unknown span.
  static Tracker new_with_unknown();

  // The edits answer false, changing nothing, when a position or length
  // does not fit the active length (ops from other peers are not trusted).
  bool insert(mavo_common::IdFull op_id, std::size_t pos, fugue_span::RichtextChunk content);
  bool _insert_inner(std::size_t pos, fugue_span::RichtextChunk content, mavo_common::IdFull op_id,
                     bool update_versions);
  bool delete_(mavo_common::ID op_id, mavo_common::ID target_start, std::size_t pos, std::size_t len,
               bool reversed);
  bool move_item(mavo_common::IdFull op_id, std::optional<mavo_common::ID> target, std::size_t from,
                 std::size_t to);

  void forward(mavo_common::IdSpan ops, std::vector<LeafUpdate>& updates) const;
  void _checkout(const version::VersionVector& vv, bool record_diff);
  // The checkout before integrating one op at vv. When vv only lacks a few
  // whole leaves of the current version, the rope stays where it is and the
  // op is integrated as of vv; any other use of the tracker settles first
  // (settle), and a later checkout starts from the current version again.
  void checkout_for_op(const version::VersionVector& vv);
  // Carries out a checkout that checkout_for_op put off.
  void settle();
  // The status changes of a checkout to vv, appended; without keep_version
  // the version becomes vv.
  inline void collect_checkout(const version::VersionVector& vv, bool keep_version, std::vector<LeafUpdate>& updates);
  void batch_update(const std::vector<LeafUpdate>& updates, bool on_diff_status);
  void update_insert_by_split(std::span<const btree::LeafHandle> leaves);
  template <class Leaves>
  void update_insert_by_split_any(const Leaves& leaves) {
    update_insert_by_split(std::span<const btree::LeafHandle>(leaves.data(), leaves.size()));
  }
  // Checks out `from`, marks `to` and returns the items that turn the
  // sequence at `from` into the one at `to`.
  std::vector<CrdtRopeDelta> diff(const version::VersionVector& from, const version::VersionVector& to);
  // The same items, but the tracker is left at `to`: a tracker that moves on
  // from `to` need not bring the items' spans forward a second time. The
  // list is the tracker's own, kept until its next diff_to.
  const std::vector<CrdtRopeDelta>& diff_to(const version::VersionVector& from, const version::VersionVector& to);

  const version::VersionVector& applied_vv() const { return applied_vv_; }
  const version::VersionVector& current_vv() const {
    BASE_ASSERT(!pending_.active, "assertion failed: the tracker is settled");
    return current_vv_;
  }
  void set_versions(const version::VersionVector& applied, const version::VersionVector& current);
  std::int32_t len() const { return rope_.len() + (pending_.active ? pending_.len_delta : 0); }
  const CrdtRope& rope() const {
    BASE_ASSERT(!pending_.active, "assertion failed: the tracker is settled");
    return rope_;
  }
  const IdToCursor& id_to_cursor() const { return id_to_cursor_; }
  // The visible atoms' rope ids in order (for checks).
  std::vector<mavo_common::ID> visible_ids() const;

 private:
  // A checkout to `before` that only lowers some peers and turns whole
  // leaves: the rope and the version stay, the list is kept for settle.
  struct Pending {
    bool active = false;
    // The entries of `before` that differ from the current version's;
    // nothing for a current peer `before` lacks.
    boost::container::small_vector<std::pair<mavo_common::PeerID, std::optional<mavo_common::Counter>>, 2> settle_to;
    std::vector<LeafUpdate> retreat;
    // A lowered peer with its counters in `before` and in the current
    // version.
    struct Lowered {
      mavo_common::PeerID peer;
      mavo_common::Counter to;
      mavo_common::Counter from;
      friend bool operator==(const Lowered&, const Lowered&) = default;
    };
    boost::container::small_vector<Lowered, 2> lowered;
    // Whether `retreat` is still the retreat of `lowered` as it was read.
    bool retreat_kept = false;
    // Active length as of `before` (and the op) minus the rope's.
    std::int32_t len_delta = 0;
    // The changed leaves whose active length differs, by how much more
    // the rope counts.
    boost::container::small_vector<std::pair<btree::LeafHandle, std::int32_t>, 16> shifts;
    // The op integrated meanwhile, held future in the rope.
    std::optional<btree::LeafHandle> op_leaf;
    mavo_common::IdSpan op_span;
  };

  // Integrates one span by the Fugue rule; the leaf that holds it and the
  // leaves the insertion split off. Against a pending checkout, nothing
  // when start_at finds no cursor; the span is then left as it was.
  std::optional<btree::InsertResult> integrate(std::size_t pos, fugue_span::FugueSpan&& span);
  // Whether a span is future as of the logical version.
  bool future_at(const fugue_span::FugueSpan& s) const;
  // The rope's cursor right after atom `pos` (as of the logical version);
  // nothing when a pending checkout's leaves keep it from being found.
  std::optional<btree::Cursor> start_at(std::size_t pos) const;
  void drop_pending() { pending_.active = false; }
  // _checkout past its early answer: vv is not the current version, or the
  // checkout is recorded.
  void move_to(const version::VersionVector& vv, bool record_diff);
  void raise(mavo_common::PeerID peer, std::int64_t end);
  void raise_current(mavo_common::PeerID peer, mavo_common::Counter end);
  void raise_applied(mavo_common::PeerID peer, mavo_common::Counter end);
  void set_current(mavo_common::PeerID peer, mavo_common::Counter counter);
  bool is_current(const version::VersionVector& vv) const;
  // Whether `to` is the current version plus exactly the pending op, which
  // one index entry holds: the checkout to `to` then only turns its leaf.
  bool only_op_ahead(const version::VersionVector& to) const;
  // current_vv_'s entry for the peer, read from the list.
  const mavo_common::Counter* current_of(mavo_common::PeerID peer) const;
  // The same entry as VersionVector::clamped reads it.
  mavo_common::Counter current_clamped(mavo_common::PeerID peer) const;
  // Sets the version to vv, entry by entry.
  void become(const version::VersionVector& vv);
  // Drops the entries of peers vv lacks; vv's own entries are current.
  void drop_peers_outside(const version::VersionVector& vv);
  // Drops the current peers `drop` names, from the list's end.
  template <class Pred>
  void drop_peers_if(Pred drop) {
    for (std::size_t i = current_list_.size(); i-- > 0;) {
      const mavo_common::PeerID peer = current_list_[i].first;
      if (!drop(peer)) continue;
      current_vv_.remove(peer);
      current_list_.erase(current_list_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  CrdtRope rope_;
  version::VersionVector applied_vv_;
  version::VersionVector current_vv_;
  // current_vv_'s entries as a list: a checkout walks and compares them
  // without visiting every bucket of the hash map.
  boost::container::small_vector<std::pair<mavo_common::PeerID, mavo_common::Counter>, 4> current_list_;
  // A checkout's status changes, kept for their storage.
  std::vector<LeafUpdate> updates_;
  std::vector<LeafUpdate> diff_updates_;
  // diff_to's items, kept for their storage.
  std::vector<CrdtRopeDelta> diff_items_;
  IdToCursor id_to_cursor_;
  Pending pending_;
};

}  // namespace mavo_internal::container::richtext::tracker
