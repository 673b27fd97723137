#pragma once
// One edit of one container. Ops are run-length encoded: one Op may cover
// several consecutive counters, can be cut to a sub-range and merged with
// the op that directly follows it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mavo_common/container_id.h"
#include "mavo_common/id.h"
#include "mavo_internal/container_idx.h"
#include "mavo_internal/op/content.h"
#include "mavo_internal/op/value_slice.h"

namespace mavo_internal::change {
class Change;
}

namespace mavo_internal::op {

using content::InnerContent;
using content::RawOpContent;
using mavo_common::Counter;

class Op {
 public:
  Counter counter = 0;
  ContainerIdx container;
  InnerContent content;

  Op() = default;
  Op(Counter c, ContainerIdx idx, InnerContent ct)
      : counter(c), container(idx), content(std::move(ct)) {}
  // The content built in place from `a`, without moving it through temporaries.
  template <class... A>
  Op(Counter c, ContainerIdx idx, std::in_place_t, A&&... a)
      : counter(c), container(idx), content(std::forward<A>(a)...) {}

  // A text insert's length in line: the commit of every keystroke asks.
  std::size_t atom_len() const {
    if (const auto* l = content.get_if<container::list::InnerListOp>()) {
      if (const auto* t = l->get_if<container::list::list_op::InsertText>()) return t->unicode_len;
    }
    return content.atom_len();
  }
  Counter ctr_end() const { return counter + static_cast<Counter>(atom_len()); }
  Op slice(std::size_t from, std::size_t to) const;
  bool can_merge(const Op& b) const;
  void merge(const Op& b);
  // Text inserts and deletes in line: every keystroke's commit sizes its op.
  std::size_t estimate_storage_size() const {
    if (const auto* l = content.get_if<container::list::InnerListOp>()) {
      if (const auto* t = l->get_if<container::list::list_op::InsertText>()) return t->slice.size();
      if (l->get_if<container::list::list_op::Delete>() != nullptr) return 8;
    }
    return estimate_other_storage_size();
  }
  // The other kinds, out of line.
  std::size_t estimate_other_storage_size() const;
  std::string debug_string() const;
};

struct RemoteOp {
  mavo_common::ContainerID container;
  RawOpContent content;
  Counter counter = 0;
  std::size_t atom_len() const { return content.atom_len(); }
};

// The value of raw sequence deltas.
struct SliceWithId {
  std::variant<ValueSlice, MavoValue> values;
  std::optional<mavo_common::CompactIdLp> elem_id;
  mavo_common::IdFull id;

  std::size_t len() const {
    return values.index() == 0 ? std::get<0>(values).len() : 1;
  }
  // Splits off and returns the first n values.
  SliceWithId take(std::size_t n);
  std::string debug_string() const;
};

// A parsed block of changes, as the change store hands it out.
class ParsedChangesBlock {
 public:
  virtual ~ParsedChangesBlock() = default;
  // None while the block is held only as bytes.
  virtual const std::vector<change::Change>* parsed_changes() const = 0;
};

// An op with the context of its change; `start`..`end` are the atoms wanted.
class RichOp {
 public:
  RichOp(Op op, mavo_common::PeerID peer, mavo_common::Lamport lamport, std::int64_t timestamp,
         std::size_t start, std::size_t end)
      : op_(std::move(op)), peer_(peer), lamport_(lamport), timestamp_(timestamp),
        start_(start), end_(end) {}

  const Op& raw_op() const { return op_; }
  // The op cut to start..end.
  Op op() const;
  mavo_common::PeerID peer() const { return peer_; }
  mavo_common::Lamport lamport() const { return lamport_; }
  std::int64_t timestamp() const { return timestamp_; }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }

 private:
  Op op_;
  mavo_common::PeerID peer_;
  mavo_common::Lamport lamport_;
  std::int64_t timestamp_;
  std::size_t start_;
  std::size_t end_;
};

class RichOpBlockIter {
 public:
  RichOpBlockIter(std::shared_ptr<const ParsedChangesBlock> block, std::size_t change_index,
                  Counter start_counter, Counter end_counter);
  std::optional<RichOp> next();

 private:
  std::shared_ptr<const ParsedChangesBlock> block_;
  std::size_t change_index_;
  Counter start_counter_;
  Counter end_counter_;
  std::size_t op_index_ = 0;
};

inline RichOpBlockIter new_iter_by_cnt_range(std::shared_ptr<const ParsedChangesBlock> block,
                                             std::size_t change_index, Counter start,
                                             Counter end) {
  return RichOpBlockIter(std::move(block), change_index, start, end);
}

}  // namespace mavo_internal::op
