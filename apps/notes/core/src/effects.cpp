/*
 * Packs persist effects and document logs into flat bytes and unpacks them again, names blobs by
 * their SHA-256 and builds load warnings. encode_effects and decode_effects mirror each other
 * field by field, so a layout change has to be made in both. Decoding goes through Reader, which
 * checks the remaining length before it moves its position, and the first missing or bad field
 * turns the whole result into nullopt. Logs are runs of length-prefixed records, which split_log
 * and log_used walk with the same stop rule.
 */
#include "notes_core/effects.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "primitives/sha256.h"

namespace notes_core::effects {

namespace {

// The low byte goes first, so 0x1234 is stored as 34 12 whatever the byte order of the machine.
void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Text beyond 65535 bytes is cut there, so that the two-byte length always matches the bytes that
// follow.
void put_str16(Bytes& out, std::string_view s) {
  std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
  put_u16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Has no bounds check: the caller must have made sure that four bytes exist at pos.
std::uint32_t read_u32_at(ByteView b, std::size_t pos) {
  return static_cast<std::uint32_t>(b[pos]) | (static_cast<std::uint32_t>(b[pos + 1]) << 8) |
         (static_cast<std::uint32_t>(b[pos + 2]) << 16) | (static_cast<std::uint32_t>(b[pos + 3]) << 24);
}

// The smallest wire form of one effect: kind, two empty ids, a zero length.
constexpr std::size_t kMinEffectBytes = 1 + 2 + 2 + 4;

}  // namespace

std::optional<std::uint8_t> Reader::u8() {
  if (remaining() < 1) return std::nullopt;
  return data[position++];
}

std::optional<std::uint16_t> Reader::u16() {
  if (remaining() < 2) return std::nullopt;
  auto v = static_cast<std::uint16_t>(data[position] | (data[position + 1] << 8));
  position += 2;
  return v;
}

std::optional<std::uint32_t> Reader::u32() {
  if (remaining() < 4) return std::nullopt;
  std::uint32_t v = read_u32_at(data, position);
  position += 4;
  return v;
}

// The result is a view into the input, not a copy, and lasts only as long as the bytes behind
// data.
std::optional<ByteView> Reader::take(std::size_t n) {
  if (remaining() < n) return std::nullopt;
  ByteView v = data.subspan(position, n);
  position += n;
  return v;
}

// A failure after the length was read leaves the position past that length, so the same field
// cannot be tried again on this Reader. Text that is not valid UTF-8 counts as a failure too.
std::optional<std::string> Reader::str16() {
  auto n = u16();
  if (!n) return std::nullopt;
  auto bytes = take(*n);
  if (!bytes) return std::nullopt;
  std::string s(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(s)) return std::nullopt;
  return s;
}

Bytes encode_effects(const std::vector<PersistEffect>& effects) {
  // Counts the payload of a Delete although none is written, so this is an upper limit for the
  // reserve.
  std::size_t total = 4;
  for (const auto& e : effects) total += kMinEffectBytes + e.notebook.size() + e.doc.size() + e.bytes.size();
  Bytes out;
  out.reserve(total);
  put_u32(out, static_cast<std::uint32_t>(effects.size()));
  for (const auto& e : effects) {
    // decode_effects accepts the numbers 1 to 4, which makes the enum values part of the format.
    out.push_back(static_cast<std::uint8_t>(e.kind));
    put_str16(out, e.notebook);
    put_str16(out, e.doc);
    if (e.kind == PersistEffect::Kind::Delete) {
      put_u32(out, 0);
    } else {
      put_u32(out, static_cast<std::uint32_t>(e.bytes.size()));
      out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
  }
  return out;
}

std::optional<std::vector<PersistEffect>> decode_effects(ByteView bytes) {
  Reader r{bytes};
  auto count = r.u32();
  if (!count) return std::nullopt;
  std::vector<PersistEffect> out;
  // Reserve no more than the remaining bytes can hold.
  out.reserve(std::min<std::size_t>(*count, r.remaining() / kMinEffectBytes));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto kind = r.u8();
    if (!kind) return std::nullopt;
    auto notebook = r.str16();
    if (!notebook) return std::nullopt;
    auto doc = r.str16();
    if (!doc) return std::nullopt;
    auto len = r.u32();
    if (!len) return std::nullopt;
    auto payload = r.take(*len);
    if (!payload) return std::nullopt;
    PersistEffect e;
    switch (*kind) {
      case 1: e.kind = PersistEffect::Kind::Append; break;
      case 2: e.kind = PersistEffect::Kind::Replace; break;
      case 3: e.kind = PersistEffect::Kind::Delete; break;
      case 4: e.kind = PersistEffect::Kind::PutBlob; break;
      default: return std::nullopt;
    }
    e.notebook = std::move(*notebook);
    e.doc = std::move(*doc);
    // The payload of a Delete has been read past to reach the next effect, but it is not kept.
    if (e.kind != PersistEffect::Kind::Delete) e.bytes.assign(payload->begin(), payload->end());
    out.push_back(std::move(e));
  }
  return out;
}

void append_log_record(Bytes& out, ByteView bytes) {
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes log_record(ByteView bytes) {
  Bytes out;
  out.reserve(4 + bytes.size());
  append_log_record(out, bytes);
  return out;
}

// Returns the length of the leading part that consists of whole records. In a 10-byte log whose
// first record holds 2 bytes, that record takes 6; if the last 4 bytes announce 5 more, the walk
// stops and the result is 6.
std::uint64_t log_used(ByteView bytes) {
  std::size_t pos = 0;
  const std::size_t len = bytes.size();
  while (pos < len && len - pos >= 4) {
    std::uint64_t n = read_u32_at(bytes, pos);
    // The loop condition guarantees four bytes, so this subtraction cannot wrap, whereas adding n
    // to pos first could.
    if (n > len - pos - 4) break;
    pos += 4 + static_cast<std::size_t>(n);
  }
  return pos;
}

// The same walk as log_used, but each record is copied out. The size of the input minus used is
// the incomplete tail, and a record of length 0 becomes an empty entry.
SplitLog split_log(ByteView bytes) {
  SplitLog out;
  std::size_t pos = 0;
  const std::size_t len = bytes.size();
  while (pos < len && len - pos >= 4) {
    std::uint64_t n = read_u32_at(bytes, pos);
    if (n > len - pos - 4) break;
    auto start = bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4);
    out.records.emplace_back(start, start + static_cast<std::ptrdiff_t>(n));
    pos += 4 + static_cast<std::size_t>(n);
  }
  out.used = pos;
  return out;
}

std::vector<Bytes> split_blobs(ByteView bytes) { return split_log(bytes).records; }

std::string blob_id(ByteView bytes) { return primitives::sha256_hex(bytes.data(), bytes.size()); }

// Checks the form only, 64 hex digits in either case, not whether some content has this hash.
bool is_blob_name(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

nlohmann::ordered_json LoadWarning::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = code;
  j["doc"] = doc;
  j["message"] = message;
  return j;
}

LoadWarning LoadWarning::truncated_removed(std::string doc, std::uint64_t bytes) {
  return {"truncated_log", std::move(doc), fmt::format("{} trailing bytes of an interrupted write removed", bytes)};
}

LoadWarning LoadWarning::truncated_ignored(std::string doc, std::uint64_t bytes) {
  return {"truncated_log", std::move(doc), fmt::format("{} trailing bytes of an interrupted write ignored", bytes)};
}

LoadWarning LoadWarning::blob_mismatch(std::string name) {
  // Formatted before the return, since the braces are evaluated left to right and would move name
  // away first.
  std::string message = fmt::format("{} does not match its hash; skipped", name);
  return {"blob_mismatch", std::move(name), std::move(message)};
}

LoadWarning LoadWarning::unknown_entry(std::string name) {
  std::string message = fmt::format("ignored {}", name);
  return {"unknown_entry", std::move(name), std::move(message)};
}

LoadWarning LoadWarning::damaged_entry(std::string name) {
  std::string message = fmt::format("{} is damaged; skipped", name);
  return {"damaged_entry", std::move(name), std::move(message)};
}

}  // namespace notes_core::effects
