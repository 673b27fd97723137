/*
 * Converts container ids to and from readable text, a byte layout and a compact variant encoding,
 * and hashes them. An id is either a root, known by its name, or a normal one, known by a peer and
 * counter, and root_ decides which of these fields the output paths read. Parsers and decoders
 * finish in new_root or new_normal, so a format change must touch a writer and its matching reader
 * together.
 */
#include "mavo_common/container_id.h"

#include <fmt/format.h>

#include "base/leb128.h"
#include "base/utf8.h"
#include "mavo_common/error.h"

namespace mavo_common {

// Stores the name as given; the naming rules sit in check_root_container_name and are not applied
// here.
ContainerID ContainerID::new_root(InternalString name, ContainerType type) {
  ContainerID c;
  c.root_ = true;
  c.type_ = type;
  c.name_ = std::move(name);
  return c;
}

// root_ is not set here, so its default has to be false for the other methods to take the peer and
// counter path.
ContainerID ContainerID::new_normal(ID id, ContainerType type) {
  ContainerID c;
  c.type_ = type;
  c.peer_ = id.peer;
  c.counter_ = id.counter;
  return c;
}

std::string ContainerID::to_string() const {
  if (root_) return fmt::format("cid:root-{}:{}", name(), type_.to_string());
  return fmt::format("cid:{}:{}", id().to_string(), type_.to_string());
}

std::string ContainerID::debug_string() const {
  if (root_) return fmt::format("Root(\"{}\" {})", name(), type_.debug_string());
  return fmt::format("Normal({} {}@{})", type_.debug_string(), counter_, peer_);
}

std::optional<ContainerID> ContainerID::try_from_str(std::string_view text) {
  constexpr std::string_view kCid = "cid:";
  constexpr std::string_view kRoot = "root-";
  if (text.substr(0, kCid.size()) != kCid) return std::nullopt;
  std::string_view rest = text.substr(kCid.size());
  if (rest.substr(0, kRoot.size()) == kRoot) {
    rest.remove_prefix(kRoot.size());
    // Searching from the right lets a root name hold colons: "cid:root-a:b:Map" gives the name
    // "a:b" and the type "Map". A colon at position 0 would mean an empty name and is refused.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto type = ContainerType::try_from_str(rest.substr(colon + 1));
    if (!type) return std::nullopt;
    return new_root(rest.substr(0, colon), *type);
  }
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto id = ID::try_from_str(rest.substr(0, colon));
  if (!id) return std::nullopt;
  auto type = ContainerType::try_from_str(rest.substr(colon + 1));
  if (!type) return std::nullopt;
  return new_normal(*id, *type);
}

std::optional<ContainerID> ContainerID::try_from_mavo_value_string(std::string_view text) {
  if (text.size() < kContainerValueStringPrefix.size() ||
      text.substr(0, kContainerValueStringPrefix.size()) != kContainerValueStringPrefix) {
    return std::nullopt;
  }
  return try_from_str(text.substr(kContainerValueStringPrefix.size()));
}

void ContainerID::append_bytes(std::vector<std::uint8_t>& out) const {
  if (root_) {
    // The top bit marks a root id and is what try_from_bytes branches on; the low seven bits are
    // left for the type code.
    out.push_back(static_cast<std::uint8_t>(0x80 | type_.type_code()));
    const std::string_view name = name_.as_str();
    base::write_uleb128(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
    return;
  }
  out.push_back(type_.type_code());
  const auto p = peer_;
  // Peer and counter go out low byte first, unlike ID::to_bytes, which writes the high byte first.
  // The cast to unsigned turns a counter of -1 into four 0xff bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
  const auto c = static_cast<std::uint32_t>(counter_);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
}

std::vector<std::uint8_t> ContainerID::to_bytes() const {
  std::vector<std::uint8_t> out;
  // A normal id takes 1 type byte + 8 peer bytes + 4 counter bytes = 13. For a root, the 2 covers
  // the type byte and a one-byte length, which is enough for names under 128 bytes.
  out.reserve(root_ ? 2 + name_.size() : 13);
  append_bytes(out);
  return out;
}

base::Result<ContainerID, error::MavoError> ContainerID::try_from_bytes(
    std::span<const std::uint8_t> bytes) {
  const auto bad = [] {
    return base::Err(error::MavoError::DecodeError("Decode container id failed"));
  };
  if (bytes.empty()) return bad();
  const std::uint8_t first = bytes[0];
  if (first & 0x80) {
    const auto type = ContainerType::from_type_code(first & 0x7f);
    std::size_t pos = 1;
    const auto len = base::read_uleb128(bytes, pos);
    // The length must match the bytes left after it exactly, so a truncated name and trailing
    // bytes both fail.
    if (!len || *len != bytes.size() - pos) return bad();
    const std::string_view name(reinterpret_cast<const char*>(bytes.data() + pos),
                                bytes.size() - pos);
    if (!base::is_valid_utf8(name)) return bad();
    return new_root(name, type);
  }
  if (bytes.size() != 13) return bad();
  std::uint64_t p = 0;
  for (int i = 8; i >= 1; --i) p = (p << 8) | bytes[i];
  std::uint32_t c = 0;
  for (int i = 12; i >= 9; --i) c = (c << 8) | bytes[i];
  return new_normal(ID(p, static_cast<Counter>(c)), ContainerType::from_type_code(first));
}

base::Result<ContainerID, error::MavoError> ContainerID::from_bytes(
    std::span<const std::uint8_t> bytes) {
  return try_from_bytes(bytes);
}

std::uint64_t ContainerID::hash_value() const {
  // Root and normal ids start from different seeds, and the type is mixed in last because ids that
  // differ only in type are distinct.
  std::uint64_t h = base::mix64(root_ ? 0 : 1);
  if (root_) {
    const std::string_view name = name_.as_str();
    h = base::hash_combine(h, base::hash_bytes(name.data(), name.size()));
  } else {
    h = base::hash_combine(h, peer_);
    h = base::hash_combine(h, static_cast<std::uint32_t>(counter_));
  }
  return base::hash_combine(h, type_.hash_value());
}

void ContainerID::encode_compact(base::compact::Writer& w) const {
  if (root_) {
    w.write_variant(0);
    w.write_str(name_.as_str());
  } else {
    w.write_variant(1);
    w.write_u64(peer_);
    w.write_i32(counter_);
  }
  type_.encode_compact(w);
}

base::Result<ContainerID, base::compact::Error> ContainerID::decode_compact(
    base::compact::Reader& r) {
  BASE_TRY(variant, r.read_variant());
  if (variant == 0) {
    BASE_TRY(name, r.read_str());
    BASE_TRY(type, ContainerType::decode_compact(r));
    return new_root(name, type);
  }
  if (variant == 1) {
    // Reads the peer and then the counter, the order in which encode_compact writes them.
    BASE_TRY(id, ID::decode_compact(r));
    BASE_TRY(type, ContainerType::decode_compact(r));
    return new_normal(id, type);
  }
  return base::Err(
      base::compact::Error(base::compact::Error::Kind::InvalidVariant, std::to_string(variant)));
}

bool check_root_container_name(std::string_view name) {
  // The checks run over the full length of the view, so an embedded NUL is found rather than
  // ending the name.
  if (name.empty()) return false;
  if (name.substr(0, kMergeablePrefix.size()) == kMergeablePrefix) return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace mavo_common
