#pragma once
// The import frame (a JSON text and byte records as one byte string), the
// blob ids that editor JSON refers to, and the rewriting of placeholder tags.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hash_map.h"
#include "base/result.h"
#include "notes_convert/convert.h"
#include "notes_core/host/error.h"

namespace notes_core::plan {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::string_view kTruncatedFrame = "truncated import frame";
// The largest JSON text or record a 32-bit length can announce.
inline constexpr std::uint64_t kMaxFramePart = 0xFFFFFFFFull;

// Nothing when the JSON text or a record is longer than kMaxFramePart, so
// that no frame's lengths ever lie.
std::optional<Bytes> encode_frame(std::string_view json_text, const std::vector<Bytes>& records);
std::optional<Bytes> encode_frame(std::string_view json_text, const std::vector<notes_convert::Blob>& blobs);

struct Frame {
  std::string_view json;  // into the frame's bytes
  std::vector<Bytes> records;
};

// Bad request "truncated import frame" for every malformed frame.
base::Result<Frame, host::CoreError> decode_frame(ByteView frame);

// Blob ids in order of first reference, each once; `seen` answers "already
// listed" without scanning.
struct BlobRefs {
  std::vector<std::string> ids;
  base::HashSet<std::string> seen;
  void add(std::string_view id);
};
void blob_refs(const nlohmann::json& v, BlobRefs& list);
// The same over a plain list (its earlier ids count as listed).
void blob_refs(const nlohmann::json& v, std::vector<std::string>& list);

using TagMap = base::HashMap<std::string, std::string>;
// Replaces placeholder ids in "tags" attributes, following "content" to any depth.
void rewrite_tags(std::vector<nlohmann::json>& blocks, const TagMap& map);
void walk(nlohmann::json& v, const TagMap& map);

}  // namespace notes_core::plan
