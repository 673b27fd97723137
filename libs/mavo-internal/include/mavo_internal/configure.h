#pragma once
// A document's engine settings: seven cells, each shared by every copy of the
// record, so that all holders see and may change the same values.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/hash_map.h"
#include "mavo_common/container_id.h"
#include "mavo_internal/container/richtext/config.h"
#include "mavo_internal/sync.h"

namespace mavo_internal::configure {

using container::richtext::config::StyleConfigMap;

class Configure {
 public:
  // Defaults: the default rich-text rules (a fresh copy per document), no
  // timestamps, merge interval 1000 s, detached editing off, no container
  // ids, spare flag off, decoded-value cache limit 2048.
  Configure();

  // Copies share every cell.
  Configure(const Configure&) = default;
  Configure& operator=(const Configure&) = default;

  void set_merge_interval(std::int64_t seconds) { merge_interval->store(seconds); }

  std::shared_ptr<sync::RwLock<StyleConfigMap>> text_style_config;
  std::shared_ptr<std::atomic<bool>> record_timestamp;
  // Seconds: compared with the difference of two change timestamps.
  std::shared_ptr<std::atomic<std::int64_t>> merge_interval;
  std::shared_ptr<std::atomic<bool>> detached_editing;
  std::shared_ptr<sync::Mutex<base::HashSet<mavo_common::ContainerID>>> container_id_set;
  std::shared_ptr<std::atomic<bool>> spare_flag;
  std::shared_ptr<std::atomic<std::uint64_t>> decoded_value_cache_limit;
};

// Whole seconds since the epoch, rounded to the nearest: milliseconds taken
// through a double and saturated to 64 bits, plus 500, divided by 1000.
std::int64_t rounded_unix_seconds(std::chrono::system_clock::duration since_epoch);

// The time candidate of a commit given no explicit time: the rounded current
// time when the document records timestamps, else 0 without reading the clock.
// In line: a commit asks for it every time, and the flag's test is all
// most documents need.
inline std::int64_t commit_time_candidate(const Configure& config) {
  if (!config.record_timestamp->load()) return 0;
  return rounded_unix_seconds(std::chrono::system_clock::now().time_since_epoch());
}

}  // namespace mavo_internal::configure
