#pragma once
// UTF-8 validity as decoders need it: shortest forms only, no surrogates,
// nothing above U+10FFFF.
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view text);

}  // namespace base
