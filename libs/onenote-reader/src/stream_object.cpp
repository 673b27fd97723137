/*
 * Parses nested stream objects by recursive descent over a cursor. next_object reads a header and
 * its fields, then walks the children of a compound object just to find the matching end, and
 * keeps them as an unparsed span. Callers open that span one level at a time with objects_in. The
 * spans own nothing, so the input must outlive the results.
 */
#include "stream_object.h"

namespace onenote_reader::detail {

namespace {
constexpr std::size_t kMaxStreamDepth = 16;
}

bool at_end_header(const Cursor& cur) { return !cur.at_end() && (cur.peek_u8() & 1); }

base::Result<StreamObject, Error> next_object(Cursor& cur, std::size_t depth) {
  if (depth > kMaxStreamDepth) return base::Err(Error::malformed("stream objects nested too deeply"));
  StreamObject obj;
  std::uint64_t length = 0;
  std::uint8_t first = cur.peek_u8();
  if (cur.at_end() || (first & 1)) return base::Err(Error::malformed("missing stream object"));
  // Low bits 00 mark the 16-bit header. 0x0A14 is a compound object of type 2 with 5 bytes of
  // fields.
  if ((first & 3) == 0) {
    std::uint16_t v = cur.u16();
    obj.compound = (v >> 2) & 1;
    obj.type = (v >> 3) & 0x3F;
    length = v >> 9;
  } else {
    std::uint32_t v = cur.u32();
    obj.compound = (v >> 2) & 1;
    obj.type = (v >> 3) & 0x3FFF;
    length = v >> 17;
    // A length field of all ones means that the real length follows as a compact integer.
    if (length == 0x7FFF) length = cur.compact_u64();
  }
  obj.fields = cur.bytes(length);
  if (!cur.ok()) return base::Err(Error::malformed("stream object past its parent"));
  if (!obj.compound) return obj;
  std::size_t start = cur.pos();
  for (;;) {
    if (cur.at_end()) return base::Err(Error::malformed("stream object without its end"));
    if (at_end_header(cur)) {
      std::size_t end = cur.pos();
      // Low bits 01 mark a one-byte end header, 11 a two-byte one; the type sits above them in
      // both.
      std::uint32_t type = (cur.peek_u8() & 3) == 1 ? cur.u8() >> 2 : cur.u16() >> 2;
      if (!cur.ok() || type != obj.type) return base::Err(Error::malformed("mismatched stream object end"));
      obj.children = cur.whole().subspan(start, end - start);
      return obj;
    }
    // The child is parsed and dropped to move the cursor past it, so an inner end header is not
    // taken for this object's.
    BASE_TRY_VOID(next_object(cur, depth + 1));
  }
}

base::Result<std::vector<StreamObject>, Error> objects_in(std::span<const std::uint8_t> bytes,
                                                          std::size_t depth) {
  std::vector<StreamObject> out;
  Cursor cur(bytes);
  while (!cur.at_end()) {
    BASE_TRY(obj, next_object(cur, depth));
    out.push_back(obj);
  }
  return out;
}

void skip_serial_number(Cursor& cur) {
  std::uint8_t t = cur.u8();
  if (t == 0x80) {
    cur.skip(16);
    cur.skip(8);
  } else if (t != 0) {
    cur.fail();
  }
}

base::Result<std::vector<ExGuid>, Error> ex_guid_array(Cursor& cur) {
  std::uint64_t n = cur.compact_u64();
  // An id takes at least one byte, so a huge count is refused before the reserve below.
  if (!cur.ok() || !cur.fits(n, 1)) return base::Err(Error::malformed("id array past its object"));
  std::vector<ExGuid> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n && cur.ok(); ++i) out.push_back(cur.compact_ex_guid());
  if (!cur.ok()) return base::Err(Error::malformed("id array past its object"));
  return out;
}

base::Result<std::vector<CellId>, Error> cell_id_array(Cursor& cur) {
  std::uint64_t n = cur.compact_u64();
  if (!cur.ok() || !cur.fits(n, 2)) return base::Err(Error::malformed("cell array past its object"));
  std::vector<CellId> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n && cur.ok(); ++i) out.push_back(cur.cell_id());
  if (!cur.ok()) return base::Err(Error::malformed("cell array past its object"));
  return out;
}

// There is no error result here; the caller has to check the cursor after reading.
std::span<const std::uint8_t> binary_item(Cursor& cur) {
  std::uint64_t n = cur.compact_u64();
  return cur.bytes(n);
}

}  // namespace onenote_reader::detail
