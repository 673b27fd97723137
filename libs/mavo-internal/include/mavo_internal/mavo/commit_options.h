#pragma once
// How a commit dates, names and labels its change, and whether the document
// opens the next transaction right after it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mavo_common/internal_string.h"

namespace mavo_internal::mavo {

struct CommitOptions {
  std::optional<std::int64_t> timestamp;  // seconds
  std::optional<mavo_common::InternalString> origin;
  std::shared_ptr<const std::string> commit_msg;  // none: no message
  bool immediate_renew = false;

  // Every optional field absent, renew on: what CommitWhenDrop commits with.
  static CommitOptions default_() {
    CommitOptions o;
    o.immediate_renew = true;
    return o;
  }
  // Every optional field absent, renew off.
  static CommitOptions barrier() { return CommitOptions{}; }

  CommitOptions&& with_origin(std::string_view text) && {
    origin = mavo_common::InternalString(text);
    return std::move(*this);
  }
  CommitOptions&& with_commit_msg(std::string_view text) && {
    commit_msg = std::make_shared<const std::string>(text);
    return std::move(*this);
  }
  CommitOptions&& with_timestamp(std::int64_t seconds) && {
    timestamp = seconds;
    return std::move(*this);
  }
  CommitOptions&& with_immediate_renew(bool on) && {
    immediate_renew = on;
    return std::move(*this);
  }
};

}  // namespace mavo_internal::mavo
