/*
 * Creates documents whose state applies no edits and instead logs ops and diffs and counts commits
 * in public fields. new_doc hands MavoDoc a factory for FakeState, fake() gets that object back
 * out of the document to check it or switch its behaviour, and root() registers a container so
 * that ops can name it by index. The remaining helpers build the op contents and the text hint
 * that a test passes to Transaction::apply_local_op.
 */
#pragma once
// A document over a recording stand-in for the document state, and helpers
// that make the raw contents handlers would record.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mavo_common/container_id.h"
#include "mavo_internal/mavo_doc.h"
#include "mavo_internal/oplog.h"
#include "mavo_internal/txn/transaction.h"

namespace txn_fixture {

using mavo_common::ContainerID;
using mavo_common::ContainerType;
using mavo_common::ID;
using mavo_common::MavoValue;
using mavo_common::error::MavoError;
using mavo_internal::ContainerIdx;
using mavo_internal::MavoDoc;
using mavo_internal::op::RawOpContent;
using mavo_internal::txn::EventHint;
using mavo_internal::version::Frontiers;
namespace lo = mavo_internal::container::list::list_op;
namespace hint = mavo_internal::txn::hint;
namespace event = mavo_internal::event;

class FakeState final : public mavo_internal::txn::TxnState {
 public:
  FakeState(mavo_internal::txn::PeerCell peer, mavo_internal::SharedArena arena)
      : peer_(std::move(peer)), arena_(std::move(arena)) {}

  const mavo_internal::txn::PeerCell& peer_cell() const override { return peer_; }
  bool in_txn() const override { return in_txn_; }
  void set_in_txn(bool on) override { in_txn_ = on; }
  const Frontiers& frontiers() const override { return frontiers_; }
  void set_frontiers(Frontiers f) override { frontiers_ = std::move(f); }
  bool is_recording() const override { return recording; }
  void start_recording() override { recording = true; }
  // Turns each recorded batch into a DocDiff for the caller, then moves the batches to `taken` so
  // tests can still inspect them. The copy comes first because the move empties the originals.
  std::vector<event::DocDiff> take_events() override {
    std::vector<event::DocDiff> out;
    for (auto& d : recorded) {
      event::DocDiff dd;
      dd.origin = d.origin;
      dd.trigger = d.trigger;
      dd.to_frontiers = d.version.get();
      for (const auto& c : d.diffs.get()) {
        // The lookup's result is dereferenced, so the container must already be registered in this
        // arena.
        dd.diffs.push_back(event::ContainerDiff{*arena_.get_container_id(c.idx), c.idx, {}, false,
                                                event::Diff(*c.diff.as_external()), std::nullopt});
      }
      out.push_back(std::move(dd));
    }
    taken.insert(taken.end(), std::make_move_iterator(recorded.begin()),
                 std::make_move_iterator(recorded.end()));
    recorded.clear();
    return out;
  }
  void pre_txn(const mavo_common::InternalString& origin, event::EventTrigger) override {
    pre_txn_origins.push_back(origin.to_string());
  }
  base::Result<void, MavoError> apply_local_op(const mavo_internal::op::RawOp& raw,
                                               const mavo_internal::op::Op&) override {
    // One-shot: the flag resets itself, and the refused op is not added to `applied`.
    if (refuse_next) {
      refuse_next = false;
      return base::Err(MavoError::ArgErr("refused by the state"));
    }
    applied.push_back({raw.id, raw.lamport, raw.container, raw.atom_len()});
    return {};
  }
  bool is_deleted(ContainerIdx idx) override { return deleted.count(idx.raw()) > 0; }
  void commit_txn(Frontiers&& f, std::optional<event::InternalDocDiff>&& diff) override {
    in_txn_ = false;
    frontiers_ = std::move(f);
    ++commits;
    // Made owned because the diff is kept past the commit. While `recording` is false it is
    // dropped, though the frontiers and `commits` are updated either way.
    if (diff && recording) recorded.push_back(std::move(*diff).into_owned());
  }
  bool does_container_exist(const ContainerID& id) override { return existing.count(id.to_string()) > 0; }
  base::Result<void, MavoError> ensure_container(const ContainerID& id) override {
    ensured.push_back(id.to_string());
    return {};
  }
  void set_decoded_value_cache_limit(std::uint64_t limit) override { cache_limit = limit; }

  struct Applied {
    ID id;
    mavo_common::Lamport lamport;
    ContainerIdx container;
    std::size_t len;
  };
  std::vector<Applied> applied;
  std::vector<std::string> pre_txn_origins;
  std::vector<event::InternalDocDiff> recorded;
  // Batches that take_events has already handed out; `recorded` holds those still waiting.
  std::vector<event::InternalDocDiff> taken;
  // Filled by tests with raw container indexes, for which is_deleted then answers true.
  std::set<std::uint32_t> deleted;
  std::set<std::string> existing;
  std::vector<std::string> ensured;
  std::uint64_t cache_limit = 0;
  int commits = 0;
  bool recording = false;
  bool refuse_next = false;

 private:
  mavo_internal::txn::PeerCell peer_;
  mavo_internal::SharedArena arena_;
  Frontiers frontiers_;
  bool in_txn_ = false;
};

inline MavoDoc new_doc() {
  return MavoDoc::new_with_state([](mavo_internal::txn::PeerCell peer, mavo_internal::SharedArena arena,
                                    mavo_internal::configure::Configure) {
    return std::make_unique<FakeState>(std::move(peer), std::move(arena));
  });
}

// Tests are single-threaded: the reference outlives the lock.
inline FakeState& fake(const MavoDoc& doc) {
  // Casting to a reference throws std::bad_cast when the document holds some other state, that is,
  // when it does not come from new_doc.
  return dynamic_cast<FakeState&>(**doc.inner()->state->lock());
}

inline ContainerIdx root(const MavoDoc& doc, const char* name, ContainerType type) {
  return *doc.inner()->arena.register_container(ContainerID::new_root(name, type));
}

inline RawOpContent text_insert(std::string text, std::size_t pos) {
  std::uint32_t n = 0;
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): the two bytes of "é", C3
  // A9, count as 1. It has to run before `text` is moved from.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return RawOpContent(mavo_internal::container::list::ListOp(
      lo::RemoteInsert{lo::ListInsertSlice{lo::ListInsertSlice::Text{std::move(text), n}}, pos}));
}
inline RawOpContent list_insert(std::vector<MavoValue> values, std::size_t pos) {
  return RawOpContent(mavo_internal::container::list::ListOp(
      lo::RemoteInsert{lo::ListInsertSlice{std::move(values)}, pos}));
}
// A negative `signed_len` deletes backward from `pos`: -1 at position 1 removes the atom at 1.
inline RawOpContent list_delete(ID start, std::int64_t pos, std::int64_t signed_len) {
  return RawOpContent(mavo_internal::container::list::ListOp(
      lo::Delete{lo::DeleteSpanWithId{start, lo::DeleteSpan{pos, signed_len}}}));
}
inline RawOpContent map_set(const char* key, std::optional<MavoValue> value) {
  return RawOpContent(mavo_internal::container::map::MapSet{key, std::move(value)});
}
inline RawOpContent counter_add(double v) {
  return RawOpContent(mavo_internal::op::content::CounterDelta{v});
}

// Gives the same length in event units and in code points, so it fits text where the two agree,
// such as ASCII.
inline EventHint insert_text_hint(std::uint32_t pos, std::uint32_t len) {
  return hint::InsertText{pos, len, len, {}};
}

}  // namespace txn_fixture
