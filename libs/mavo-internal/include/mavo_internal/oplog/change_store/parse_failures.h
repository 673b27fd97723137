#pragma once
// The first stored block that failed to decode, kept for the store's life so
// that a caller that found nothing can tell damage from absence.
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_internal/sync.h"

namespace mavo_internal::oplog::change_store {

class ParseFailures {
 public:
  void record(mavo_common::ID id, const mavo_common::error::MavoError& e) {
    auto g = first_.lock();
    if (!g->has_value()) *g = std::make_pair(id, e.to_string());
    any_.store(true, std::memory_order_release);
  }
  std::optional<mavo_common::error::MavoError> corrupt_block_error() {
    // Every import and export asks, and almost never is there an answer:
    // the flag is read in line, and the lock is taken only past it.
    if (!any_.load(std::memory_order_acquire)) return std::nullopt;
    return first_error();
  }

 private:
  [[gnu::noinline]] std::optional<mavo_common::error::MavoError> first_error() {
    auto g = first_.lock();
    if (!g->has_value()) return std::nullopt;
    return mavo_common::error::MavoError::DecodeError(
        "cannot parse change block " + (*g)->first.to_string() + ": " + (*g)->second);
  }

  sync::Mutex<std::optional<std::pair<mavo_common::ID, std::string>>> first_;
  // Set once the first failure is kept; never cleared, like the failure.
  std::atomic<bool> any_{false};
};

}  // namespace mavo_internal::oplog::change_store
