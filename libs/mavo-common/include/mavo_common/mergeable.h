#pragma once
// Mergeable child ids: names of the form prefix + parent path + '>' + key,
// with '\' escaping '\', '>', '/' (as \s) and NUL (as \0); and the 8-byte
// marker a map stores under the key, bound to its place by a CRC-32.
// ContainerID::new_mergeable, is_mergeable and parse_mergeable are here too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mavo_common/container_id.h"
#include "mavo_common/value.h"

namespace mavo_common {

bool validate_mergeable_payload(std::string_view payload);
// Byte index of the last unescaped '>'; none when there is none or the text
// ends in an unfinished escape.
std::optional<std::size_t> find_last_mergeable_separator(std::string_view text);
std::optional<std::string> decode_mergeable_segment(std::string_view text);
void push_mergeable_escaped(std::string& buffer, std::string_view text);
void push_u64_base36(std::string& buffer, std::uint64_t n);
// Lower-case base 36 with an optional '-', no leading zeros.
std::optional<std::int32_t> parse_i32_base36(std::string_view text);

// The low 24 bits of CRC-32 over the marker tag, the parent's byte form,
// the key and the child's type code.
std::uint32_t mergeable_marker_crc24(const ContainerID& parent, std::string_view key,
                                     ContainerType child);
// Binary 00 4D 4D 01, type code, checksum (big-endian 24 bits).
MavoValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType child);
// The child's kind when `value` is a marker written for this parent and key.
std::optional<ContainerType> parse_mergeable_marker(const ContainerID& parent,
                                                    std::string_view key,
                                                    const MavoValue& value);
// A valid marker becomes the container value of the mergeable child; any
// other value is returned unchanged.
MavoValue translate_mergeable_marker_value(const ContainerID& parent, std::string_view key,
                                           MavoValue value);

}  // namespace mavo_common
