#pragma once
// The media store: every embedded picture once, under a small id, with
// identical content (same type and bytes) folded onto one id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash_map.h"
#include "base/result.h"
#include "primitives/base64.h"

namespace core_model::media {

using MediaId = std::uint32_t;

struct Media {
  std::string content_type;
  std::vector<std::uint8_t> bytes;

  bool operator==(const Media&) const = default;
};

// Groups candidates only; equality of type and bytes decides.
std::uint64_t content_hash(std::string_view content_type,
                           const std::vector<std::uint8_t>& bytes);

class MediaStore {
 public:
  static MediaStore new_() { return MediaStore(); }

  MediaId insert(std::string_view content_type, std::vector<std::uint8_t> bytes);
  const Media* get(MediaId id) const;

  const base::HashMap<MediaId, Media>& items() const { return items_; }
  MediaId next_id() const { return next_id_; }

  bool operator==(const MediaStore& o) const;

 private:
  base::HashMap<MediaId, Media> items_;
  base::HashMap<std::uint64_t, std::vector<MediaId>> by_hash_;
  MediaId next_id_ = 0;
};

using Base64Error = primitives::Base64Error;

inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return primitives::base64_encode(bytes);
}
inline base::Result<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  return primitives::base64_decode(text);
}

}  // namespace core_model::media
