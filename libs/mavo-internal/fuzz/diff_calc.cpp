// Changes from other devices reach the diff calculators unchecked by any
// state: several peers' changes of every kind, with any positions, lengths,
// parents and dependencies, go through the op log's remote path, and diffs
// from empty, of an imported tail and of checkouts must end in a result or
// an error.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/arena.h"
#include "mavo_internal/configure.h"
#include "mavo_internal/container/list/list_op.h"
#include "mavo_internal/container/map/map_content.h"
#include "mavo_internal/container/tree/tree_op.h"
#include "mavo_internal/diff_calc/diff_calculator.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/state/tree_parent_id.h"

namespace {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::PeerID;
using mavo_common::TreeID;
using mavo_internal::Change;
using mavo_internal::ContainerIdx;
using mavo_internal::container::tree::TreeOp;
using mavo_internal::op::Op;
using mavo_internal::version::Frontiers;
using mavo_internal::version::VersionVector;
namespace lo = mavo_internal::container::list::list_op;

// Turns the input into choices and never fails: past the end each read gives 0, so a half-read
// change is still completed. It only points at the input, which must outlive it.
class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool empty() const { return i_ >= n_; }
  std::uint8_t u8() { return i_ < n_ ? d_[i_++] : 0; }
  // Big-endian, with zeros for missing bytes: if only 01 02 are left, the result is 0x01020000.
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | u8();
    return v;
  }
  // Mostly small, sometimes anything.
  std::uint32_t num() {
    // Bytes below 0xF0 give 0 to 15 (0x25 gives 5), so positions and counters often hit something
    // real; the other 16 byte values read four more bytes for any 32-bit number.
    const std::uint8_t b = u8();
    return b < 0xF0 ? b % 16 : u32();
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

// The log is built from arena and config, so both must stay declared before it.
struct Doc {
  mavo_internal::SharedArena arena;
  mavo_internal::configure::Configure config;
  mavo_internal::oplog::OpLog log{arena, config};
  // make_op picks a root by index, so the order in the constructor decides which container an
  // input byte means; reordering it changes what saved inputs do.
  std::vector<ContainerIdx> roots;

  Doc() {
    const std::pair<const char*, ContainerType> kinds[] = {{"m", ContainerType::Map},   {"l", ContainerType::List},
                                                           {"c", ContainerType::Counter}, {"t", ContainerType::Tree},
                                                           {"x", ContainerType::Text},    {"ml", ContainerType::MovableList}};
    for (const auto& [name, type] : kinds) roots.push_back(*arena.register_container(ContainerID::new_root(name, type)));
  }

  // A known change is dropped, one with a missing dependency is parked under that id, and any
  // other is applied and may release parked ones.
  void receive(Change c) {
    using mavo_internal::oplog::RemoteChangeState;
    mavo_internal::oplog::ImportVersionRange range;
    const RemoteChangeState s = mavo_internal::oplog::pending_changes::remote_change_apply_state(log.dag().vv(), c);
    if (s.kind == RemoteChangeState::Kind::Known) return;
    if (s.kind == RemoteChangeState::Kind::Waiting) {
      log.push_pending_change(s.missing, mavo_internal::oplog::PendingChange{std::move(c), 0});
      return;
    }
    // The last id is taken before c is moved away; it is what parked changes may have been waiting
    // for.
    std::vector<ID> work{c.id_last()};
    log.apply_change_from_remote(mavo_internal::oplog::PendingChange{std::move(c), 0}, range);
    log.try_apply_pending(work, range);
  }

  // One import: all or nothing, with the check of movable-list references.
  void import(const std::vector<Change>& changes, std::size_t from, std::size_t to) {
    // The scope must open before the first change, since both the reference check and the rollback
    // work on what was imported within it. An empty range is a valid import.
    log.begin_import_rollback();
    for (std::size_t i = from; i < to; ++i) receive(changes[i]);
    if (log.validate_movable_list_elem_refs_in_import_scope()) {
      log.commit_import_rollback();
    } else {
      // All changes were built before the first import and hold indices and slices of this arena,
      // so its entries must outlive a refused first half.
      log.rollback_import_keeping_arena();
    }
  }

  // The caller owns the calculator, so its state can carry over between calls. Versions that have
  // no frontiers are skipped, and a failed diff is as acceptable as a result.
  void diff(mavo_internal::diff_calc::DiffCalculator& calc, const VersionVector& from, const VersionVector& to) {
    auto ff = log.dag().try_vv_to_frontiers(from);
    auto tf = log.dag().try_vv_to_frontiers(to);
    if (!ff || !tf) return;
    (void)calc.try_calc_diff_internal(log, from, *ff, to, *tf);
  }
};

// Gives no parent, the deleted root or a node that need not exist: k = 10 is 2 modulo 8, so it
// names a node of peer 2.
std::optional<TreeID> tree_ref(Bytes& in) {
  const std::uint8_t k = in.u8();
  if (k % 8 == 0) return std::nullopt;
  if (k % 8 == 1) return mavo_internal::state::tree_state::kDeletedTreeRoot;
  return TreeID(1 + k % 3, static_cast<Counter>(in.num()));
}

Op make_op(Bytes& in, Doc& doc, PeerID peer, Counter ctr) {
  // With six roots, byte 9 picks index 3, the tree.
  const ContainerIdx c = doc.roots[in.u8() % doc.roots.size()];
  const std::uint8_t what = in.u8();
  switch (c.get_type().kind()) {
    case ContainerType::Kind::Map: {
      const std::string key(1, static_cast<char>('a' + what % 4));
      std::optional<MavoValue> v;
      if (what & 0x10) v = MavoValue::from(static_cast<std::int64_t>(in.u8()));
      // The child container wins over the integer: 0x31 sets key "b" to a container, though the
      // integer's byte was read too. With neither bit the value stays empty.
      if (what & 0x20) v = MavoValue::from(ContainerID::new_normal(ID(1 + in.u8() % 3, ctr), ContainerType::List));
      return Op(ctr, c, mavo_internal::container::map::MapSet{key.c_str(), std::move(v)});
    }
    case ContainerType::Kind::List: {
      if (what & 1) {
        const auto pos = static_cast<std::int64_t>(in.num());
        // The remainder keeps its sign, so lengths run from -4 to 4, and 0 becomes 1 to avoid an
        // empty span.
        const std::int64_t len = static_cast<std::int8_t>(in.u8()) % 5;
        // Bit 2 gives a start id whose peer is none of the three that make changes here.
        const ID start(what & 2 ? UINT64_MAX : 1 + in.u8() % 3, static_cast<Counter>(in.num()));
        return Op(ctr, c,
                  mavo_internal::container::list::InnerListOp(
                      lo::Delete{lo::DeleteSpanWithId{start, lo::DeleteSpan::new_(pos, len == 0 ? 1 : len)}}));
      }
      // An insert has an even selector, so this makes one or three equal values.
      std::vector<MavoValue> vs(1 + what % 4, MavoValue::from(static_cast<std::int64_t>(what)));
      return Op(ctr, c,
                mavo_internal::container::list::InnerListOp(
                    lo::Insert{mavo_internal::op::ValueSlice::new_(std::move(vs)), in.num()}));
    }
    case ContainerType::Kind::Tree: {
      // An even selector targets the id of this very op, an odd one any node. So 5 is a create
      // under an id that need not be the op's own.
      const TreeID target = what & 1 ? TreeID(1 + in.u8() % 3, static_cast<Counter>(in.num())) : TreeID(peer, ctr);
      const auto position = mavo_fractional_index::FractionalIndex::from_vec_unterminated({in.u8()});
      TreeOp t = (what & 6) == 0   ? TreeOp::delete_(target)
                 : (what & 6) == 2 ? TreeOp::move(target, tree_ref(in), position)
                                   : TreeOp::create(target, tree_ref(in), position);
      return Op(ctr, c, std::make_shared<const TreeOp>(std::move(t)));
    }
    case ContainerType::Kind::MovableList: {
      // Read before the switch, so its bytes are used up even by the deletes and inserts, which
      // ignore it.
      const mavo_common::IdLp elem(1 + in.u8() % 3, in.num());
      switch (what % 4) {
        case 0:
          return Op(ctr, c, mavo_internal::container::list::InnerListOp(lo::Move{in.num(), elem, in.num()}));
        case 1:
          return Op(ctr, c, mavo_internal::container::list::InnerListOp(lo::Set{elem, MavoValue::from(std::int64_t{what})}));
        case 2: {
          const ID start(1 + in.u8() % 3, static_cast<Counter>(in.num()));
          return Op(ctr, c,
                    mavo_internal::container::list::InnerListOp(
                        lo::Delete{lo::DeleteSpanWithId{start, lo::DeleteSpan::new_(in.num(), 1)}}));
        }
        default: {
          std::vector<MavoValue> vs(1 + in.u8() % 3, MavoValue::from(std::int64_t{what}));
          return Op(ctr, c,
                    mavo_internal::container::list::InnerListOp(
                        lo::Insert{mavo_internal::op::ValueSlice::new_(std::move(vs)), in.num()}));
        }
      }
    }
    case ContainerType::Kind::Text: {
      // The text must come from this document's arena, as the op keeps a slice of it.
      auto [slice, range] = doc.arena.alloc_str_with_slice("ab");
      (void)range;
      return Op(ctr, c, mavo_internal::container::list::InnerListOp(lo::InsertText{slice, 2, in.num()}));
    }
    default:
      return Op(ctr, c,
                mavo_internal::op::content::FutureInnerContent{
                    mavo_internal::op::content::CounterDelta{static_cast<double>(static_cast<std::int8_t>(what))}});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (base::log::set_sink([](const base::log::Record&) {}), true);
  (void)quiet;
  Bytes in(data, size);
  Doc doc;
  // Changes in the order the bytes give; each peer's counters run on.
  std::vector<Change> changes;
  // Indexed by peer 1 to 3; slot 0 stays unused. Both arrays hold the first free value after a
  // peer's last change.
  Counter next[4] = {0, 0, 0, 0};
  std::uint32_t lamport_end[4] = {0, 0, 0, 0};
  // The cap bounds the work for one input.
  while (!in.empty() && changes.size() < 48) {
    const PeerID peer = 1 + in.u8() % 3;
    Change c;
    c.id = ID(peer, next[peer]);
    std::uint32_t lamport = lamport_end[peer];
    std::vector<ID> deps;
    if (next[peer] > 0) deps.push_back(ID(peer, next[peer] - 1));
    const std::uint8_t dep_bits = in.u8();
    for (PeerID p = 1; p <= 3; ++p) {
      // A peer without changes is skipped, as its last counter would be -1.
      if (p == peer || !(dep_bits & (1u << p)) || next[p] == 0) continue;
      deps.push_back(ID(p, next[p] - 1));
      // A change must start after all it depends on: with an own end of 4 and a dependency's end
      // of 9 it starts at 9.
      lamport = std::max(lamport, lamport_end[p]);
    }
    c.deps = Frontiers::from(deps);
    c.lamport = lamport;
    const int n = 1 + in.u8() % 4;
    // An op may span several counters: "ab" at 0 takes 0 and 1, so the next op gets 2.
    for (int k = 0; k < n; ++k) c.push_op(make_op(in, doc, peer, next[peer] + static_cast<Counter>(c.atom_len())));
    next[peer] += static_cast<Counter>(c.atom_len());
    lamport_end[peer] = lamport + static_cast<std::uint32_t>(c.atom_len());
    changes.push_back(std::move(c));
  }

  // The first half, then the tail.
  const std::size_t half = changes.size() / 2;
  doc.import(changes, 0, half);
  // A copy, because the second import moves the log's version on. With a single change the first
  // half is empty, and so is this.
  const VersionVector mid = doc.log.dag().vv();
  doc.import(changes, half, changes.size());
  const VersionVector end = doc.log.dag().vv();

  {
    mavo_internal::diff_calc::DiffCalculator once(false);
    doc.diff(once, {}, end);
  }
  {
    mavo_internal::diff_calc::DiffCalculator once(false);
    doc.diff(once, mid, end);
  }
  mavo_internal::diff_calc::DiffCalculator persistent(true);
  VersionVector at;
  // The null pointer stands for the empty version, cast so that the list has one element type. One
  // calculator thus goes forward twice, back to empty and forward again, meeting its own kept
  // state.
  for (const VersionVector* to : {&mid, &end, static_cast<const VersionVector*>(nullptr), &mid, &end}) {
    const VersionVector target = to ? *to : VersionVector();
    doc.diff(persistent, at, target);
    at = target;
  }
  return 0;
}
