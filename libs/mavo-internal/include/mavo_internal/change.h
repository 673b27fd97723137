#pragma once
// A change: a run of ops by one peer with consecutive counters, one lamport
// for its first op, its dependencies, a timestamp and an optional message.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/container/small_vector.hpp>

#include "mavo_common/id.h"
#include "mavo_internal/op.h"
#include "mavo_internal/version/frontiers.h"

namespace mavo_internal::change {

using mavo_common::Counter;
using mavo_common::ID;
using mavo_common::Lamport;
using op::Op;
using version::frontiers::Frontiers;

// Most changes hold one op.
using OpVec = boost::container::small_vector<Op, 1>;

class Change {
 public:
  // The op vector's move cannot throw (an op's move does not): said here so
  // that growing vectors of changes move them rather than copy. Written out:
  // a defaulted one would have each value-initialised change (a vector of n)
  // zeroed whole, op storage included, before its members are set.
  Change() {}  // NOLINT(modernize-use-equals-default)
  Change(const Change&) = default;
  Change(Change&&) noexcept = default;
  Change& operator=(const Change&) = default;
  Change& operator=(Change&&) noexcept = default;
  ~Change() = default;
  static_assert(std::is_nothrow_move_constructible_v<Op> && std::is_nothrow_move_assignable_v<Op>);

  ID id;
  Lamport lamport = 0;
  Frontiers deps;
  std::int64_t timestamp = 0;
  std::shared_ptr<const std::string> commit_msg;
  OpVec ops;

  // Appends, merging into the last op where the run-length rule allows.
  // Taken by reference: an op's move visits its content twice.
  void push_op(Op&& op);
  void push_op(const Op& op) { push_op(Op(op)); }

  // In line: the change store asks it of its last change on every local
  // commit.
  std::size_t atom_len() const {
    if (ops.empty()) return 0;
    const Op& last = ops.back();
    return static_cast<std::size_t>(std::int64_t{last.counter} + op_len(last) - std::int64_t{ops.front().counter});
  }
  std::size_t content_len() const { return atom_len(); }
  Counter ctr_start() const { return id.counter; }
  Counter ctr_end() const { return id.counter + static_cast<Counter>(atom_len()); }
  ID id_last() const { return ID(id.peer, ctr_end() - 1); }
  ID id_end() const { return ID(id.peer, ctr_end()); }
  Lamport lamport_last() const { return lamport + static_cast<Lamport>(atom_len()) - 1; }
  Lamport lamport_end() const { return lamport + static_cast<Lamport>(atom_len()); }
  mavo_common::PeerID peer() const { return id.peer; }

  // In line: the change store asks this on every local commit, and its
  // plain case (no messages) needs no call of its own.
  [[gnu::always_inline]] bool can_merge_right(const Change& other, std::int64_t merge_interval) const {
    if (other.id.peer != id.peer) return false;
    if (std::int64_t{other.id.counter} != std::int64_t{id.counter} + static_cast<std::int64_t>(atom_len())) {
      return false;
    }
    // One dep is always held in the one-id form: no iterators needed.
    const ID* dep = other.deps.as_single();
    if (dep == nullptr || dep->peer != id.peer) return false;
    // Raw field difference, no unit conversion; a negative one always passes.
    if (other.timestamp - timestamp > merge_interval) return false;
    return (!commit_msg && !other.commit_msg) || same_message(other);
  }
  Change slice(std::size_t from, std::size_t to) const;
  std::string debug_string() const;

  // An op's length in counters. A commit per edit measures its one text op
  // twice: the two common kinds are read here rather than through three
  // calls and a visit.
  static std::int64_t op_len(const Op& op) {
    namespace lo = container::list::list_op;
    std::size_t n;
    const auto* l = op.content.get_if<container::list::InnerListOp>();
    if (const auto* t = l ? l->get_if<lo::InsertText>() : nullptr) {
      n = t->unicode_len;
    } else if (const auto* d = l ? l->get_if<lo::Delete>() : nullptr) {
      n = static_cast<std::size_t>(d->span.atom_len());
    } else {
      n = op.atom_len();
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<Counter>::max())) [[unlikely]] {
      op_len_overflow();
    }
    return static_cast<std::int64_t>(n);
  }

 private:
  [[noreturn]] static void op_len_overflow();
  // Whether both messages are set and equal.
  bool same_message(const Change& other) const;
};

}  // namespace mavo_internal::change

namespace mavo_internal {
using change::Change;
}
