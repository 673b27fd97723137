/*
 * Picks the reader for a OneNote file by comparing GUIDs in its first 64 bytes, then hands that
 * reader the whole buffer and the shared budget. The budget methods charge objects and bytes
 * against limits and change nothing when they refuse. Lookups in an object space give null for an
 * absent object or role.
 */
#include "onenote_reader/store.h"

#include <algorithm>

#include "layouts.h"

namespace onenote_reader {

namespace guids {
Guid file_type_section() { return Guid::parse("{7B5C52E4-D88C-4DA7-AEB1-5378D02996D3}"); }
Guid file_type_toc() { return Guid::parse("{43FF2FA1-EFD9-4C76-9EE2-10EA5722765F}"); }
Guid format_revision_store() { return Guid::parse("{109ADD3F-911B-49F5-A5D0-1791EDC8AED8}"); }
Guid format_packaging() { return Guid::parse("{638DE92F-A6D4-4BC1-9A36-B3FC2511A5B7}"); }
Guid schema_section() { return Guid::parse("{1F937CB4-B26F-445F-B9F8-17E20160E461}"); }
Guid schema_toc() { return Guid::parse("{E4DBFD38-E5C7-408B-A8A1-0E7B421E1F5F}"); }
}  // namespace guids

// The count is clamped to the limit before subtracting, so the unsigned difference cannot wrap.
// With a limit of 10 and 8 taken, n = 2 passes and n = 3 is refused, leaving 8.
bool Budget::take_objects(std::uint64_t n) {
  if (n > limits.max_objects - std::min(objects, limits.max_objects)) return false;
  objects += n;
  return true;
}

bool Budget::take_bytes(std::uint64_t n) {
  if (n > limits.max_bytes - std::min(bytes, limits.max_bytes)) return false;
  bytes += n;
  return true;
}

const Object* ObjectSpace::object(const ExGuid& id) const {
  if (id.is_nil()) return nullptr;  // a nil reference names no object
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : &it->second;
}

const Object* ObjectSpace::root(std::uint32_t role) const {
  for (const auto& [r, id] : roots)
    if (r == role) return object(id);
  return nullptr;
}

base::Result<std::unique_ptr<Store>, Error> open_store(std::span<const std::uint8_t> bytes,
                                                       Budget& budget) {
  // Two 16-byte GUIDs around 32 skipped bytes end at byte 64, so the reads below stay inside the
  // buffer.
  if (bytes.size() < 68) return base::Err(Error::malformed("short header"));
  Cursor c(bytes);
  Guid type = c.guid();
  c.skip(32);
  Guid format = c.guid();
  if (!(type == guids::file_type_section() || type == guids::file_type_toc()))
    return base::Err(Error::malformed("unknown file type"));
  if (format == guids::format_packaging()) return detail::open_packaging(bytes, budget);
  if (format == guids::format_revision_store()) return detail::open_revision_store(bytes, budget);
  return base::Err(Error::malformed("unknown file format"));
}

}  // namespace onenote_reader
