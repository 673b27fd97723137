/*
 * Keeps media items under numeric ids and finds duplicates by content hash. insert looks up
 * candidates in by_hash_, confirms them against items_, and only then assigns a new id. The two
 * maps must change together, or a stored item would no longer be found as a duplicate.
 */
#include "core_model/media.h"

#include "primitives/siphash.h"

namespace core_model::media {

std::uint64_t content_hash(std::string_view content_type,
                           const std::vector<std::uint8_t>& bytes) {
  primitives::SipHasher h(0, 0, 1, 3);
  h.write(content_type);
  const std::uint8_t separator = 0xFF;
  h.write(&separator, 1);
  // The length goes in as eight bytes, lowest first, so the result doesn't depend on the machine's
  // byte order.
  std::uint8_t len[8];
  const auto n = static_cast<std::uint64_t>(bytes.size());
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));
  h.write(len, 8);
  h.write(bytes.data(), bytes.size());
  return h.finish();
}

MediaId MediaStore::insert(std::string_view content_type, std::vector<std::uint8_t> bytes) {
  const std::uint64_t h = content_hash(content_type, bytes);
  if (auto it = by_hash_.find(h); it != by_hash_.end()) {
    for (MediaId id : it->second) {
      // Different contents can share a hash, so type and bytes are compared before an id is
      // reused.
      auto item = items_.find(id);
      if (item != items_.end() && item->second.content_type == content_type &&
          item->second.bytes == bytes)
        return id;
    }
  }
  // Id 0 is never assigned: the first item gets 1, and so does the first one after a wrap.
  const MediaId id = next_id_ == 0 ? 1 : next_id_;
  next_id_ = id + 1;  // wraps at 2^32
  if (auto old = items_.find(id); old != items_.end()) {
    // Only after the counter wrapped: the replaced item leaves its hash list.
    auto list = by_hash_.find(content_hash(old->second.content_type, old->second.bytes));
    // Must precede the overwrite below, because the old content is needed to find its hash list.
    if (list != by_hash_.end()) std::erase(list.value(), id);
  }
  items_.insert_or_assign(id, Media{std::string(content_type), std::move(bytes)});
  by_hash_[h].push_back(id);
  return id;
}

const Media* MediaStore::get(MediaId id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : &it->second;
}

bool MediaStore::operator==(const MediaStore& o) const {
  // The counter takes part, so stores with the same items but different next ids are unequal. With
  // equal sizes, looking up each id one way is enough.
  if (next_id_ != o.next_id_ || items_.size() != o.items_.size()) return false;
  for (const auto& [id, media] : items_) {
    const Media* other = o.get(id);
    if (!other || !(*other == media)) return false;
  }
  return true;
}

}  // namespace core_model::media
