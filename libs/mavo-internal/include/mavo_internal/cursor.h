#pragma once
// The units a text position can be given in, and a position in a list,
// movable list or text that survives later edits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mavo_common/container_id.h"
#include "mavo_common/id.h"

namespace mavo_internal::cursor {

enum class PosType : std::uint8_t {
  Bytes = 0,    // UTF-8 bytes
  Unicode = 1,  // scalar values
  Utf16 = 2,    // UTF-16 code units
  Event = 3,    // the unit of text events; counts like Unicode
  Entity = 4,   // scalar values plus one per style anchor
};

// Which side of its item a cursor sits on.
enum class Side : std::int8_t { Left = -1, Middle = 0, Right = 1 };

struct Cursor {
  // The item or character the cursor sticks to; none at the end or in an
  // empty container.
  std::optional<mavo_common::ID> id;
  mavo_common::ContainerID container;
  Side side = Side::Middle;
  // Where it was made: a list index or a text's Unicode position.
  std::size_t origin_pos = 0;

  static Cursor new_(std::optional<mavo_common::ID> id, mavo_common::ContainerID container, Side side,
                     std::size_t origin_pos) {
    return Cursor{id, std::move(container), side, origin_pos};
  }
  friend bool operator==(const Cursor& a, const Cursor& b) {
    return a.id == b.id && a.container == b.container && a.side == b.side && a.origin_pos == b.origin_pos;
  }
};

}  // namespace mavo_internal::cursor
