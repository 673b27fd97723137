/*
 * Gives the export and import tests a blob store in memory and short ways to build JSON and bytes
 * and to turn blocks into text for comparison.
 */
#pragma once
#include <string>
#include <string_view>

#include "base/hash_map.h"
#include "notes_convert/convert.h"
#include "notes_convert/pm.h"

namespace notes_convert::testing {

inline json J(std::string_view text) { return json::parse(text); }

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

class MapBlobs : public BlobSource {
 public:
  // The id must be taken before the bytes are moved into the map. It depends on the bytes alone,
  // so adding equal content again returns the same id and keeps one entry.
  std::string add(Bytes b) {
    std::string id = pm::blob_id(b);
    map_[id] = std::move(b);
    return id;
  }
  // Returns a pointer to the map's own value, which the caller must not free, or null for an
  // unknown id.
  const Bytes* blob(std::string_view id) const override {
    auto it = map_.find(std::string(id));
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  base::HashMap<std::string, Bytes> map_;
};

// A 1x1 PNG.
inline Bytes tiny_png() {
  static const unsigned char k[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
      0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60,
      0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7A, 0x5E, 0xAB, 0x3F, 0x00, 0x00, 0x00, 0x00,
      0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return Bytes(std::begin(k), std::end(k));
}

// Writes compact JSON without added spaces, so expected strings must be just as tight.
inline std::string dump(const pm::Nodes& blocks) { return json(blocks).dump(); }

}  // namespace notes_convert::testing
