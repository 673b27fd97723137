#pragma once
// The op-free summary of a change that the document hands to callers.
#include <cstdint>
#include <memory>
#include <string>

#include "mavo_internal/change.h"

namespace mavo_internal::change_meta {

struct ChangeMeta {
  mavo_common::ID id;
  mavo_common::Lamport lamport = 0;
  std::int64_t timestamp = 0;
  std::shared_ptr<const std::string> message;
  version::frontiers::Frontiers deps;
  std::size_t len = 0;

  static ChangeMeta from_change(const change::Change& c) {
    return ChangeMeta{c.id, c.lamport, c.timestamp, c.commit_msg, c.deps, c.atom_len()};
  }
};

}  // namespace mavo_internal::change_meta
