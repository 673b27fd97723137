#pragma once
// Persist effects: the storage changes the host asks for, their list format,
// log records, blob ids and the warnings of reading stored documents.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace notes_core::effects {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct PersistEffect {
  enum class Kind : std::uint8_t { Append = 1, Replace = 2, Delete = 3, PutBlob = 4 };
  Kind kind = Kind::Append;
  std::string notebook;
  // A document id, or the blob id of a `PutBlob`.
  std::string doc;
  // Empty for `Delete`.
  Bytes bytes;

  static PersistEffect append(std::string notebook, std::string doc, Bytes bytes) {
    return {Kind::Append, std::move(notebook), std::move(doc), std::move(bytes)};
  }
  static PersistEffect replace(std::string notebook, std::string doc, Bytes bytes) {
    return {Kind::Replace, std::move(notebook), std::move(doc), std::move(bytes)};
  }
  static PersistEffect delete_(std::string notebook, std::string doc) {
    return {Kind::Delete, std::move(notebook), std::move(doc), {}};
  }
  static PersistEffect put_blob(std::string notebook, std::string blob_id, Bytes bytes) {
    return {Kind::PutBlob, std::move(notebook), std::move(blob_id), std::move(bytes)};
  }
  bool operator==(const PersistEffect&) const = default;
};

// u32 count, then per effect: kind byte, u16-length notebook id, u16-length
// doc id, u32-length bytes; all little-endian.
Bytes encode_effects(const std::vector<PersistEffect>& effects);
// All or nothing; bytes after the last counted effect are ignored.
std::optional<std::vector<PersistEffect>> decode_effects(ByteView bytes);

// A cursor over outside bytes.
struct Reader {
  ByteView data;
  std::size_t position = 0;

  std::size_t remaining() const { return data.size() - position; }
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  std::optional<ByteView> take(std::size_t n);
  // A u16 length and that many bytes of UTF-8.
  std::optional<std::string> str16();
};

// A u32 little-endian length, then the bytes.
Bytes log_record(ByteView bytes);
void append_log_record(Bytes& out, ByteView bytes);

struct SplitLog {
  std::vector<Bytes> records;
  // Bytes taken by the complete records; less than the input when it ends
  // in an unfinished record.
  std::uint64_t used = 0;
};
SplitLog split_log(ByteView bytes);
// Only the end of the last complete record, without copying anything.
std::uint64_t log_used(ByteView bytes);
std::vector<Bytes> split_blobs(ByteView bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string blob_id(ByteView bytes);
// Exactly 64 hexadecimal digits of either case.
bool is_blob_name(std::string_view name);

struct LoadWarning {
  std::string code;
  std::string doc;
  std::string message;
  bool operator==(const LoadWarning&) const = default;

  nlohmann::ordered_json to_json() const;
  // "truncated_log" as the folder store reports it.
  static LoadWarning truncated_removed(std::string doc, std::uint64_t bytes);
  // "truncated_log" as the host reports it.
  static LoadWarning truncated_ignored(std::string doc, std::uint64_t bytes);
  static LoadWarning blob_mismatch(std::string name);
  static LoadWarning unknown_entry(std::string name);
  static LoadWarning damaged_entry(std::string name);
};

}  // namespace notes_core::effects
