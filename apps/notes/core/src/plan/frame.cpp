/*
 * Packs a JSON text and binary records into one byte string and unpacks it again, and walks
 * document JSON to list blob ids or replace tags. A frame is a sequence of parts, the text first,
 * each behind a 4-byte little-endian length. The document walks use an explicit stack, so deep
 * nesting doesn't use up the call stack.
 */
#include "notes_core/plan/frame.h"

#include <cstring>

#include "base/utf8.h"

namespace notes_core::plan {

namespace {

using nlohmann::json;

// Lowest byte first: 258 is written as 02 01 00 00. Bits above the 32nd are dropped, which is why
// encode checks part sizes beforehand.
void put_u32(Bytes& out, std::uint64_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Needs four readable bytes at p. The casts come before the shifts because a byte promoted to int
// could overflow at << 24.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

template <class R, class Get>
std::optional<Bytes> encode(std::string_view json_text, const std::vector<R>& records, Get&& bytes_of) {
  // The total is kept in 64 bits so that it can be compared with SIZE_MAX where size_t is
  // narrower. The text {} and one 3-byte record make 4 + 2 + 4 + 3 = 13. Nothing is allocated
  // until all sizes have passed.
  std::uint64_t total = 4 + static_cast<std::uint64_t>(json_text.size());
  if (json_text.size() > kMaxFramePart) return std::nullopt;
  for (const R& r : records) {
    const auto& b = bytes_of(r);
    if (b.size() > kMaxFramePart) return std::nullopt;
    total += 4 + static_cast<std::uint64_t>(b.size());
  }
  if (total > SIZE_MAX) return std::nullopt;
  Bytes out;
  out.reserve(static_cast<std::size_t>(total));
  put_u32(out, json_text.size());
  out.insert(out.end(), json_text.begin(), json_text.end());
  for (const R& r : records) {
    const auto& b = bytes_of(r);
    put_u32(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace

std::optional<Bytes> encode_frame(std::string_view json_text, const std::vector<Bytes>& records) {
  // The explicit reference return type avoids copying the record on each call.
  return encode(json_text, records, [](const Bytes& b) -> const Bytes& { return b; });
}

std::optional<Bytes> encode_frame(std::string_view json_text, const std::vector<notes_convert::Blob>& blobs) {
  return encode(json_text, blobs, [](const notes_convert::Blob& b) -> const Bytes& { return b.bytes; });
}

base::Result<Frame, host::CoreError> decode_frame(ByteView frame) {
  auto fail = [] { return base::Err(host::CoreError::bad_request(std::string(kTruncatedFrame))); };
  const std::size_t len = frame.size();
  if (len < 4) return fail();
  // Lengths are compared with what remains, never added to a position: a
  // 32-bit size_t would wrap.
  const std::uint32_t n = get_u32(frame.data());
  if (n > len - 4) return fail();
  // This view points into the caller's buffer and copies nothing.
  std::string_view text(reinterpret_cast<const char*>(frame.data()) + 4, n);
  if (!base::is_valid_utf8(text)) return fail();
  Frame out{text, {}};
  std::size_t p = 4 + static_cast<std::size_t>(n);
  // The checks below keep p at or under len, so the loop ends exactly at the end. A frame holding
  // nothing but its text never enters it.
  while (p != len) {
    const std::size_t left = len - p;
    if (left < 4) return fail();
    const std::uint32_t m = get_u32(frame.data() + p);
    if (m > left - 4) return fail();
    const std::uint8_t* start = frame.data() + p + 4;
    out.records.emplace_back(start, start + m);
    p += 4 + static_cast<std::size_t>(m);
  }
  return out;
}

// seen answers whether an id is known, while ids keeps the order of first appearance.
void BlobRefs::add(std::string_view id) {
  if (seen.find(id) != seen.end()) return;
  seen.emplace(id);
  ids.emplace_back(id);
}

void blob_refs(const json& root, BlobRefs& list) {
  // Depth-first with an explicit stack: a node before its children,
  // children in order.
  std::vector<const json*> stack{&root};
  while (!stack.empty()) {
    const json* v = stack.back();
    stack.pop_back();
    while (v->is_object()) {
      auto attrs = v->find("attrs");
      if (attrs != v->end() && attrs->is_object()) {
        auto blob = attrs->find("blob");
        if (blob != attrs->end() && blob->is_string()) list.add(blob->get_ref<const std::string&>());
      }
      auto content = v->find("content");
      if (content == v->end()) break;
      // A content value is followed in place; its elements are stacked once it turns out to be an
      // array.
      v = &*content;
    }
    if (v->is_array()) {
      // Pushed in reverse so that the first child is popped first: for [A, B], B goes in, then A,
      // and A comes out next.
      for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
    }
  }
}

void blob_refs(const json& v, std::vector<std::string>& list) {
  BlobRefs refs;
  // Ids already in the list count as seen, so they keep their places and new ones are appended
  // after them.
  for (const auto& id : list) refs.seen.emplace(id);
  refs.ids = std::move(list);
  blob_refs(v, refs);
  list = std::move(refs.ids);
}

void rewrite_tags(std::vector<json>& blocks, const TagMap& map) {
  if (map.empty()) return;
  for (json& b : blocks) walk(b, map);
}

void walk(json& root, const TagMap& map) {
  std::vector<json*> stack{&root};
  while (!stack.empty()) {
    json* v = stack.back();
    stack.pop_back();
    while (v->is_object()) {
      auto attrs = v->find("attrs");
      if (attrs != v->end() && attrs->is_object()) {
        auto tags = attrs->find("tags");
        if (tags != attrs->end() && tags->is_array()) {
          for (json& t : *tags) {
            if (!t.is_string()) continue;
            auto hit = map.find(t.get_ref<const std::string&>());
            // Each tag is looked up once. With a to b and b to c in the map, "a" becomes "b", not
            // "c". Tags without an entry stay as they are.
            if (hit != map.end()) t = hit->second;
          }
        }
      }
      auto content = v->find("content");
      if (content == v->end()) break;
      v = &*content;
    }
    if (v->is_array()) {
      for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
    }
  }
}

}  // namespace notes_core::plan
