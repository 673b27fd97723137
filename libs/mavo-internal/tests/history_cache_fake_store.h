/*
 * Tests fill the store by hand, and the history cache reads it through the lock that it takes. The
 * guard handed out answers from the store's entries and writes every decode request to a public
 * log, so a test can check afterwards what was read and how.
 */
#pragma once
// A shallow-root store over views given by the test; it counts its locks and
// the decodes made under them.
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_internal/history_cache.h"

namespace history_cache_test {

using mavo_internal::ContainerIdx;
using mavo_internal::history_cache::ShallowRootState;
using mavo_internal::history_cache::ShallowRootStore;

class FakeStore : public ShallowRootStore {
 public:
  // A request is logged before the lookup, so absent and broken containers leave a record too.
  struct Decode {
    ContainerIdx idx;
    bool take_for_change = false;
  };

  // Containers in the store's order; a broken one fails to decode.
  void put(ContainerIdx idx, ShallowRootState state) { entries_.push_back({idx, std::move(state), false}); }
  // The empty state is not handed out, because decode_state tests the broken flag first.
  void put_broken(ContainerIdx idx) { entries_.push_back({idx, {}, true}); }

  std::unique_ptr<Locked> lock() override { return std::make_unique<Hold>(*this); }

  // Counts the locks taken so far and does not go down on release.
  int locks = 0;
  bool held = false;
  std::vector<Decode> decodes;

 private:
  struct Entry {
    ContainerIdx idx;
    ShallowRootState state;
    bool broken = false;
  };

  class Hold : public Locked {
   public:
    // Taking the lock while another guard is alive fails the test here. The destructor clears the
    // flag, so held is false once the guard is gone.
    explicit Hold(FakeStore& s) : s_(s) {
      EXPECT_FALSE(s_.held);
      s_.held = true;
      ++s_.locks;
    }
    ~Hold() override { s_.held = false; }
    base::Result<std::vector<ContainerIdx>, mavo_common::error::MavoError> tree_and_movable_list_idxs() override {
      std::vector<ContainerIdx> out;
      for (const Entry& e : s_.entries_) {
        const auto t = e.idx.get_type();
        // Unknown types are listed along with the two known ones; maps, plain lists and texts are
        // not.
        if (t.is_unknown() || t == mavo_common::ContainerType::Tree ||
            t == mavo_common::ContainerType::MovableList) {
          out.push_back(e.idx);
        }
      }
      return out;
    }
    base::Result<std::optional<ShallowRootState>, mavo_common::error::MavoError> decode_state(
        ContainerIdx idx, bool take_for_change) override {
      s_.decodes.push_back({idx, take_for_change});
      for (const Entry& e : s_.entries_) {
        // The first entry with this index answers, and its state is copied, so a later request
        // finds it unchanged.
        if (!(e.idx == idx)) continue;
        if (e.broken) return base::Err(mavo_common::error::MavoError::DecodeError("bad state"));
        return std::optional<ShallowRootState>(e.state);
      }
      // An absent container is an empty value and not an error.
      return std::optional<ShallowRootState>();
    }

   private:
    FakeStore& s_;
  };

  std::vector<Entry> entries_;
};

}  // namespace history_cache_test
