#pragma once
#include <cstdint>

namespace mavo_internal::container::richtext {

// The two anchors of a style op: right before and right after its range.
enum class AnchorType : std::uint8_t { Start = 0, End = 1 };

}  // namespace mavo_internal::container::richtext
