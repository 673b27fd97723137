#pragma once
// The changes of one block as the encoder reads them: either side by side
// in an array or by address, so that an export can encode changes where
// they are stored without copying them into a list of its own. An export
// since a commit is usually the tail of one stored change: that is encoded
// in place too, without slicing the change first.
#include <cstddef>
#include <iterator>
#include <span>
#include <vector>

#include "mavo_internal/change.h"

namespace mavo_internal::oplog::change_store {

class ChangeSeq {
 public:
  ChangeSeq(std::span<const Change> changes) noexcept  // NOLINT: a view
      : array_(changes.data()), size_(changes.size()) {}
  ChangeSeq(const std::vector<Change>& changes) noexcept  // NOLINT: a view
      : array_(changes.data()), size_(changes.size()) {}
  ChangeSeq(std::span<const Change* const> changes) noexcept  // NOLINT: a view
      : refs_(changes.data()), size_(changes.size()) {}
  // The atoms [from, atom_len) of `change` (from > 0), as the one change of
  // a block.
  static ChangeSeq tail(const Change& change, std::size_t from) noexcept {
    ChangeSeq seq(std::span<const Change>(&change, 1));
    seq.cut_ = from;
    return seq;
  }

  // The first change's atoms left out before the block starts (only a
  // tail cuts them).
  std::size_t cut() const noexcept { return cut_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Change& operator[](std::size_t i) const noexcept { return array_ ? array_[i] : *refs_[i]; }
  const Change& front() const noexcept { return (*this)[0]; }
  const Change& back() const noexcept { return (*this)[size_ - 1]; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Change;
    using difference_type = std::ptrdiff_t;
    using pointer = const Change*;
    using reference = const Change&;
    iterator(const ChangeSeq* seq, std::size_t i) : seq_(seq), i_(i) {}
    reference operator*() const { return (*seq_)[i_]; }
    pointer operator->() const { return &(*seq_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++i_;
      return t;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const ChangeSeq* seq_;
    std::size_t i_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

 private:
  const Change* array_ = nullptr;
  const Change* const* refs_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cut_ = 0;
};

}  // namespace mavo_internal::oplog::change_store
