/*
 * Sets the defaults of the document settings and rounds a clock reading to whole Unix seconds.
 */
#include "mavo_internal/configure.h"

#include <cmath>
#include <limits>

namespace mavo_internal::configure {

// The settings sit behind shared pointers, so holders of the same pointer see a change made by
// another.
Configure::Configure()
    : text_style_config(std::make_shared<sync::RwLock<StyleConfigMap>>(
          StyleConfigMap::default_rich_text_config())),
      record_timestamp(std::make_shared<std::atomic<bool>>(false)),
      merge_interval(std::make_shared<std::atomic<std::int64_t>>(1000)),
      detached_editing(std::make_shared<std::atomic<bool>>(false)),
      container_id_set(std::make_shared<sync::Mutex<base::HashSet<mavo_common::ContainerID>>>()),
      spare_flag(std::make_shared<std::atomic<bool>>(false)),
      decoded_value_cache_limit(std::make_shared<std::atomic<std::uint64_t>>(2048)) {}

std::int64_t rounded_unix_seconds(std::chrono::system_clock::duration since_epoch) {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
  const double ms = static_cast<double>(secs.count()) * 1000.0 +
                    static_cast<double>(nanos.count()) / 1'000'000.0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t millis;
  if (std::isnan(ms)) {
    millis = 0;
  } else if (ms >= 9223372036854775807.0) {
    millis = kMax;
  } else if (ms <= -9223372036854775808.0) {
    millis = kMin;
  } else {
    millis = static_cast<std::int64_t>(ms);
  }
  // Saturate the rounding step too.
  const std::int64_t rounded = millis > kMax - 500 ? kMax : millis + 500;
  // For times after the epoch, adding 500 before the division rounds to the nearest second: 1500
  // ms gives 2000 / 1000 = 2, and 1499 ms gives 1999 / 1000 = 1.
  return rounded / 1000;
}

}  // namespace mavo_internal::configure
