#pragma once
// The stored form of values inside state payloads: the compact record form
// of MavoValue (tags 0 null … 8 binary), so a value written either way is the
// same bytes. Readers never recurse and refuse nesting past the values'
// bound.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/compact.h"
#include "base/result.h"
#include "mavo_common/error.h"
#include "mavo_common/value.h"
#include "mavo_internal/state/snapshot_helpers.h"

namespace mavo_internal::state::value_decode {

using mavo_common::MavoValue;

// Every failure reads "Decode snapshot value failed: <reader text>".
inline constexpr std::string_view kValueContext = "Decode snapshot value failed";

void encode_value(std::vector<std::uint8_t>& out, const MavoValue& value);
// One value (tag and payload) at the cursor's front.
base::Result<MavoValue, MavoError> decode_value_inner(ByteCursor& cursor);
// A bare list or map body (count, then elements or entries) read as a list
// or map value, and the bytes after it.
base::Result<std::pair<MavoValue, ByteCursor>, MavoError> decode_collection(ByteCursor bytes,
                                                                             bool is_map);
// A bare map body read into a map ordered by key bytes; a later equal key
// replaces the earlier value.
base::Result<std::pair<std::map<std::string, MavoValue>, ByteCursor>, MavoError>
decode_btree_map(ByteCursor bytes);
// The same body read straight into a map value, its entries inserted in key
// order as a map built from `decode_btree_map` inserts them.
base::Result<std::pair<MavoValue, ByteCursor>, MavoError> decode_sorted_map(ByteCursor bytes);

}  // namespace mavo_internal::state::value_decode
