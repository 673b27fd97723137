#pragma once
// How the diff calculator must treat a replay: the meet search picks it,
// other callers may override it.
#include <cstdint>
#include <string_view>

namespace mavo_internal::diff_calc {

enum class DiffMode : std::uint8_t {
  // May remove history that only the old version has, or the meet is untrusted.
  Checkout = 0,
  Import = 1,
  // The new version holds all of the old one.
  ImportGreaterUpdates = 2,
  // The new version extends the old one along one line.
  Linear = 3,
};

constexpr std::string_view debug_name(DiffMode m) {
  switch (m) {
    case DiffMode::Checkout: return "Checkout";
    case DiffMode::Import: return "Import";
    case DiffMode::ImportGreaterUpdates: return "ImportGreaterUpdates";
    case DiffMode::Linear: return "Linear";
  }
  return "Unknown";
}

}  // namespace mavo_internal::diff_calc
