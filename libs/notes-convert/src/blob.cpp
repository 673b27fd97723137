/*
 * Stores binary payloads under the SHA-256 of their bytes and builds the image and attachment
 * nodes that refer to them by that id. Both node builders go through add_blob, which keeps equal
 * bytes once and sniffs a MIME type from the leading bytes when the caller has none. Pixel sizes
 * are also read from headers alone, without decoding the image. Data URIs are written as base64
 * and read back in base64 or percent form.
 */
#include <algorithm>
#include <cmath>

#include "notes_convert/pm.h"
#include "primitives/base64.h"
#include "primitives/sha256.h"
#include "unicode/unicode.h"

namespace notes_convert::pm {

// The index holds positions, not pointers, because list_ may reallocate as it grows. For the same
// reason the returned pointer must not be kept across a push or take.
const Blob* Blobs::find(std::string_view id) const {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &list_[it->second];
}

// A blob whose id is already present is dropped, so the first one keeps its place and MIME type.
void Blobs::push(Blob b) {
  if (index_.count(b.id)) return;
  // Must run before the push: the current size is the position the new blob gets, and b.id is
  // still intact.
  index_.emplace(b.id, list_.size());
  list_.push_back(std::move(b));
}

std::vector<Blob> Blobs::take() {
  // The positions would point into an emptied list, so they go first; the collector can then be
  // filled again.
  index_.clear();
  return std::move(list_);
}

std::string blob_id(std::span<const std::uint8_t> bytes) {
  return primitives::sha256_hex(bytes.data(), bytes.size());
}

// For bytes stored before, the given MIME type is ignored and the existing id comes back.
std::string add_blob(Bytes bytes, std::optional<std::string> mime, Blobs& blobs) {
  std::string id = blob_id(bytes);
  if (blobs.find(id)) return id;
  std::string m = mime && !mime->empty() ? std::move(*mime) : sniff_mime(bytes);
  blobs.push(Blob{id, std::move(m), std::move(bytes)});
  return id;
}

namespace {

bool starts(std::span<const std::uint8_t> b, std::string_view prefix) {
  if (b.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (b[i] != static_cast<std::uint8_t>(prefix[i])) return false;
  }
  return true;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t(b[at]) << 8) | b[at + 1];
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string sniff_mime(std::span<const std::uint8_t> b) {
  if (b.size() >= 8 && starts(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.size() >= 3 && starts(b, "\xff\xd8\xff")) return "image/jpeg";
  if (b.size() >= 6 && (starts(b, "GIF87a") || starts(b, "GIF89a"))) return "image/gif";
  // RIFF is a container shared with other formats, so the form type at offset 8 decides.
  if (b.size() >= 13 && starts(b, "RIFF") && b[8] == 'W' && b[9] == 'E' && b[10] == 'B' &&
      b[11] == 'P') {
    return "image/webp";
  }
  if (b.size() >= 2 && starts(b, "BM")) return "image/bmp";
  // SVG is text without a signature, so "<svg" is searched in any letter case within the first 256
  // bytes. The cut may split a character, hence the UTF-8 repair.
  std::string head = unicode::sanitize_utf8(
      std::string_view(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 256)));
  if (ascii_lower(head).find("<svg") != std::string::npos) return "image/svg+xml";
  return "application/octet-stream";
}

json image_block(Bytes bytes, std::optional<std::string> mime, std::optional<std::string> alt,
                 std::optional<std::pair<double, double>> size, Blobs& blobs) {
  json attrs = json::object();
  attrs["blob"] = add_blob(std::move(bytes), std::move(mime), blobs);
  if (alt && !alt->empty()) attrs["alt"] = *alt;
  // Sizes must be finite and positive: an infinite width would write "null".
  if (size && std::isfinite(size->first) && std::isfinite(size->second) && size->first > 0 &&
      size->second > 0) {
    attrs["width"] = std::round(size->first);
    attrs["height"] = std::round(size->second);
  }
  return node("image", std::move(attrs), {});
}

json attachment_block(Bytes bytes, std::string name, Blobs& blobs) {
  // Read before the bytes are moved away below.
  const std::uint64_t size = bytes.size();
  json attrs = json::object();
  attrs["blob"] = add_blob(std::move(bytes), std::string("application/octet-stream"), blobs);
  attrs["name"] = std::move(name);
  attrs["size"] = size;
  return node("attachment", std::move(attrs), {});
}

// PNG stores big-endian width and height at 16 and 20, GIF little-endian ones at 6 and 8. JPEG
// needs a walk over its segments; other formats give none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return std::nullopt;
  if (b.size() >= 24 && starts(b, "\x89PNG")) return std::make_pair(be32(b, 16), be32(b, 20));
  if (b.size() >= 6 && (starts(b, "GIF87a") || starts(b, "GIF89a"))) {
    if (b.size() < 10) return std::nullopt;
    return std::make_pair(le16(b, 6), le16(b, 8));
  }
  if (b.size() >= 12 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t p = 2;
    // The furthest read below is p + 8, which this bound keeps inside the data.
    while (p + 9 < b.size()) {
      if (b[p] != 0xFF) {
        ++p;
        continue;
      }
      std::uint8_t m = b[p + 1];
      // Frame headers are C0 to CF without C4, C8 and CC, which carry no dimensions.
      bool sof = (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) ||
                 (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
      // JPEG puts the height before the width.
      if (sof) return std::make_pair(be16(b, p + 7), be16(b, p + 5));
      // The length counts its own two bytes but not the marker: at p = 2 with length 16, the next
      // marker is at 20. Even a zero length moves p by 2, so the loop ends.
      p += 2 + be16(b, p + 2);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string data_uri(std::string_view mime, std::span<const std::uint8_t> bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += primitives::base64_encode(bytes.data(), bytes.size());
  return out;
}

std::uint64_t data_uri_size(std::string_view mime, std::size_t n) {
  // 5 is "data:" and 8 is ";base64,". Each started group of 3 bytes takes 4 characters: 4 bytes
  // give (4 + 2) / 3 * 4 = 8.
  return 5 + mime.size() + 8 + (std::uint64_t(n) + 2) / 3 * 4;
}

Bytes percent_decode_bytes(std::string_view s) {
  Bytes out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it stays as it is, so "100%" is unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(std::uint8_t(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<std::uint8_t>(s[i]));
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  Bytes b = percent_decode_bytes(s);
  return unicode::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::optional<DataUri> decode_data_uri(std::string_view text) {
  std::string_view t = trim_ws(text);
  if (t.substr(0, 5) != "data:") return std::nullopt;
  t.remove_prefix(5);
  std::size_t comma = t.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = t.substr(0, comma);
  std::string_view payload = t.substr(comma + 1);
  DataUri out;
  // The type ends at the first semicolon, so "image/PNG;base64" gives "image/png"; a missing type
  // leaves it empty.
  out.mime = ascii_lower(trim_ws(header.substr(0, header.find(';'))));
  if (header.size() >= 7 && header.substr(header.size() - 7) == ";base64") {
    std::string compact;
    compact.reserve(payload.size());
    std::size_t pos = 0;
    // Line breaks and other white space inside the payload are dropped, one whole character at a
    // time, before decoding.
    while (pos < payload.size()) {
      std::size_t start = pos;
      char32_t c = unicode::next_scalar(payload, pos);
      if (!unicode::is_white_space(c)) compact.append(payload.substr(start, pos - start));
    }
    auto decoded = primitives::base64_decode(compact);
    if (!decoded) return std::nullopt;
    out.bytes = std::move(*decoded);
  } else {
    out.bytes = percent_decode_bytes(payload);
  }
  return out;
}

}  // namespace notes_convert::pm
