#pragma once
// Text measures over UTF-8 bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mavo_internal::utils::utf16 {

// Unicode scalar values; the bytes must be valid UTF-8 (a fatal stop otherwise).
std::uint64_t count_unicode_chars(std::string_view bytes);

// UTF-16 code units. Only lead bytes are read: a truncated 2- or 3-byte
// character at the end counts 1.
std::uint64_t count_utf16_len(std::string_view bytes);

// Byte offset of the scalar at `pos`; `pos` equal to the count gives the byte
// length, beyond it is a fatal stop.
std::size_t unicode_to_utf8_offset(std::string_view bytes, std::size_t pos);

}  // namespace mavo_internal::utils::utf16
