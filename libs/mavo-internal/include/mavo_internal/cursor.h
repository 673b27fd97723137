#pragma once
// The units a text position can be given in.
#include <cstdint>

namespace mavo_internal::cursor {

enum class PosType : std::uint8_t {
  Bytes = 0,    // UTF-8 bytes
  Unicode = 1,  // scalar values
  Utf16 = 2,    // UTF-16 code units
  Event = 3,    // the unit of text events; counts like Unicode
  Entity = 4,   // scalar values plus one per style anchor
};

}  // namespace mavo_internal::cursor
