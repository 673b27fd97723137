#pragma once
// The store reports the engine's errors: structural damage is a DecodeError
// with a short text, a checksum that does not match its own kind.
#include <string>
#include <utility>

#include "mavo_common/error.h"

namespace mavo_kv_store {

using Error = mavo_common::error::MavoError;

inline Error decode_error(std::string text) { return Error::DecodeError(std::move(text)); }
inline Error checksum_mismatch_error() { return Error::DecodeChecksumMismatchError(); }
inline std::string error_text(const Error& e) { return e.to_string(); }

}  // namespace mavo_kv_store
