#pragma once
// The first stored block that failed to decode, kept for the store's life so
// that a caller that found nothing can tell damage from absence.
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
  }
  std::optional<mavo_common::error::MavoError> corrupt_block_error() {
    auto g = first_.lock();
    if (!g->has_value()) return std::nullopt;
    return mavo_common::error::MavoError::DecodeError(
        "cannot parse change block " + (*g)->first.to_string() + ": " + (*g)->second);
  }

 private:
  sync::Mutex<std::optional<std::pair<mavo_common::ID, std::string>>> first_;
};

}  // namespace mavo_internal::oplog::change_store
