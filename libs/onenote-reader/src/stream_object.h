#pragma once
// The stream objects of binary cell storage: a header with a type and the
// length of the object's own fields; compound objects hold child objects up
// to an end header of their type.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "onenote_reader/cursor.h"
#include "onenote_reader/error.h"

namespace onenote_reader::detail {

struct StreamObject {
  std::uint32_t type = 0;
  bool compound = false;
  std::span<const std::uint8_t> fields;
  std::span<const std::uint8_t> children;
};

// True when the next header is an end header.
bool at_end_header(const Cursor& cur);
base::Result<StreamObject, Error> next_object(Cursor& cur, std::size_t depth = 0);
// Every child object of a compound object (or of a span of objects).
base::Result<std::vector<StreamObject>, Error> objects_in(std::span<const std::uint8_t> bytes,
                                                          std::size_t depth = 0);

// Serial number, compact arrays and binary items.
void skip_serial_number(Cursor& cur);
base::Result<std::vector<ExGuid>, Error> ex_guid_array(Cursor& cur);
base::Result<std::vector<CellId>, Error> cell_id_array(Cursor& cur);
std::span<const std::uint8_t> binary_item(Cursor& cur);

}  // namespace onenote_reader::detail
