#pragma once
// The store's errors and their display texts.
#include <string>
#include <utility>

namespace mavo_kv_store {

// TODO(switch): the engine-wide error type replaces this once it exists.
struct Error {
  enum class Kind { Decode, ChecksumMismatch };
  Kind kind;
  std::string text;
  std::string to_string() const {
    if (kind == Kind::ChecksumMismatch) return "Decode error: Checksum mismatch. The data is corrupted.";
    return "Decode error: (" + text + ")";
  }
  bool operator==(const Error& o) const { return kind == o.kind && text == o.text; }
};

inline Error decode_error(std::string text) { return Error{Error::Kind::Decode, std::move(text)}; }
inline Error checksum_mismatch_error() { return Error{Error::Kind::ChecksumMismatch, {}}; }
inline std::string error_text(const Error& e) { return e.to_string(); }

}  // namespace mavo_kv_store
