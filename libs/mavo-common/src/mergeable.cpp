/*
 * Packs a map parent and a key into the name of a root container and takes such names apart again,
 * so equal parent, key and child type give an equal ID. After a fixed prefix comes a head, either
 * '@' with peer and counter in base 36 or '$' with an escaped root name, then '>' and the escaped
 * key; deeper nesting appends further '>' segments. The marker functions tie an 8-byte binary
 * value to its parent, key and child type by a checksum, and translation turns a valid marker into
 * the container ID.
 */
#include "mavo_common/mergeable.h"

#include <array>
#include <vector>

#include "base/leb128.h"
#include "base/panic.h"
#include "primitives/crc32.h"

namespace mavo_common {

namespace {

constexpr std::string_view kDigits36 = "0123456789abcdefghijklmnopqrstuvwxyz";
// Fed into the checksum ahead of the other input, so changing this text makes markers already
// stored fail to verify.
constexpr std::string_view kMarkerTag = "mavo.mergeable.marker.v1";

// Uppercase letters count as invalid, which leaves one accepted spelling for each number.
int digit36(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Base-36 digits without a leading zero (unless exactly "0"), up to `limit`.
std::optional<std::uint64_t> parse_u64_base36_limited(std::string_view s, std::uint64_t limit) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = digit36(c);
    if (d < 0) return std::nullopt;
    const auto ud = static_cast<std::uint64_t>(d);
    // Tests for overflow before multiplying, since v * 36 + ud could wrap. With limit 2147483647,
    // "zik0zj" reaches the last digit with v = 59652323 and (limit - 19) / 36 is exactly that, so
    // it passes; "zik0zk" allows only 59652322 and fails.
    if (v > (limit - ud) / 36) return std::nullopt;
    v = v * 36 + ud;
  }
  return v;
}

std::optional<std::uint64_t> parse_u64_base36(std::string_view s) {
  return parse_u64_base36_limited(s, ~std::uint64_t{0});
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Index of the first '>' not escaped by a backslash.
std::optional<std::size_t> find_first_separator(std::string_view s) {
  // Stepping over the character after a backslash is what hides an escaped '>': in "a\>b>c" the
  // result is index 4, not 2.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '>') {
      return i;
    }
  }
  return std::nullopt;
}

bool valid_normal_head(std::string_view head) {
  const auto colon = head.find(':');
  if (colon == std::string_view::npos) return false;
  // The split is at the first colon; a second one lands in the counter part and fails there, as
  // ':' is no base-36 digit.
  return parse_u64_base36(head.substr(0, colon)).has_value() &&
         parse_i32_base36(head.substr(colon + 1)).has_value();
}

// The escaped root name of a '$' head: only "\>" and "\\" escapes.
bool valid_root_head(std::string_view name) {
  if (name.empty() || starts_with(name, kMergeablePrefix)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\0' || c == '/') return false;
    if (c == '\\') {
      if (i + 1 >= name.size()) return false;
      const char n = name[i + 1];
      // "\s" and "\0" are refused here, though valid_tail takes them, because they would decode to
      // '/' and NUL, which a root name may not contain.
      if (n != '>' && n != '\\') return false;
      ++i;
    }
  }
  return true;
}

// Checks everything after the first separator, so it may span several keys joined by bare '>'
// characters. An empty tail is valid and stands for an empty key.
bool valid_tail(std::string_view tail) {
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if (c == '\0' || c == '/') return false;
    if (c == '\\') {
      if (i + 1 >= tail.size()) return false;
      const char n = tail[i + 1];
      if (n != '\\' && n != '>' && n != 's' && n != '0') return false;
      ++i;
    }
  }
  return true;
}

bool holds_unescaped_separator(std::string_view s) { return find_first_separator(s).has_value(); }

}  // namespace

void push_u64_base36(std::string& buffer, std::uint64_t n) {
  // Thirteen digits are enough for 64 bits: 36^12 is below 2^64 and 36^13 is above it.
  std::array<char, 13> tmp{};
  std::size_t len = 0;
  // Digits come out lowest first and are then appended in reverse: 71 stores 'z', '1' and appends
  // "1z". The do-while makes 0 yield "0" rather than nothing.
  do {
    tmp[len++] = kDigits36[n % 36];
    n /= 36;
  } while (n != 0);
  while (len > 0) buffer.push_back(tmp[--len]);
}

// The appended text has no bare '>', '/' or NUL, which lets a bare '>' serve as separator: "a>b/c"
// becomes "a\>b\sc". decode_mergeable_segment is the inverse, so the two switches must change
// together.
void push_mergeable_escaped(std::string& buffer, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': buffer += "\\\\"; break;
      case '>': buffer += "\\>"; break;
      case '/': buffer += "\\s"; break;
      case '\0': buffer += "\\0"; break;
      default: buffer.push_back(c);
    }
  }
}

std::optional<std::int32_t> parse_i32_base36(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // The negative range reaches one further, so "-zik0zk" (-2147483648) parses while "zik0zk" does
  // not.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  const auto v = parse_u64_base36_limited(text, limit);
  // "-0" is refused because zero is already spelled "0"; a lone "-" fails earlier as empty digits.
  if (!v || (negative && *v == 0)) return std::nullopt;
  const std::int64_t signed_v = negative ? -static_cast<std::int64_t>(*v)
                                         : static_cast<std::int64_t>(*v);
  return static_cast<std::int32_t>(signed_v);
}

// Scans from the front because a '>' cannot be judged by the character before it: that backslash
// may itself be escaped. A backslash at the very end voids the whole result, even if a separator
// was found.
std::optional<std::size_t> find_last_mergeable_separator(std::string_view text) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      ++i;
    } else if (text[i] == '>') {
      last = i;
    }
  }
  return last;
}

std::optional<std::string> decode_mergeable_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The escaper writes neither character bare, so either one marks malformed text. A bare '>' is
    // copied through, hence callers split at the separators first.
    if (c == '\0' || c == '/') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    switch (text[++i]) {
      case '\\': out.push_back('\\'); break;
      case '>': out.push_back('>'); break;
      case 's': out.push_back('/'); break;
      case '0': out.push_back('\0'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

bool validate_mergeable_payload(std::string_view payload) {
  const auto sep = find_first_separator(payload);
  // A separator at index 0 means an empty head; rejecting it here also makes reading head[0]
  // valid.
  if (!sep || *sep == 0) return false;
  const std::string_view head = payload.substr(0, *sep);
  bool head_ok = false;
  if (head[0] == '@') {
    head_ok = valid_normal_head(head.substr(1));
  } else if (head[0] == '$') {
    head_ok = valid_root_head(head.substr(1));
  }
  return head_ok && valid_tail(payload.substr(*sep + 1));
}

// The parent must be a map, otherwise this panics. parse_mergeable undoes the encoding.
ContainerID ContainerID::new_mergeable(const ContainerID& parent, std::string_view key,
                                       ContainerType child) {
  if (parent.container_type() != ContainerType::Map) {
    base::panic("mergeable child parent must be a map");
  }
  std::string name(kMergeablePrefix);
  if (parent.is_normal()) {
    name.push_back('@');
    push_u64_base36(name, parent.peer());
    name.push_back(':');
    // Widened to 64 bits first, so that negating the lowest 32-bit counter does not overflow.
    const std::int64_t c = parent.counter();
    if (c < 0) name.push_back('-');
    push_u64_base36(name, static_cast<std::uint64_t>(c < 0 ? -c : c));
  } else {
    const std::string_view pname = parent.name();
    const std::string_view rest = pname.substr(std::min(pname.size(), kMergeablePrefix.size()));
    if (starts_with(pname, kMergeablePrefix) && validate_mergeable_payload(rest)) {
      // A mergeable parent lends its payload unchanged, so nesting adds one segment instead of
      // escaping the name again: "@1:2>a" with key "b" gives "@1:2>a>b".
      name += rest;
    } else {
      name.push_back('$');
      push_mergeable_escaped(name, pname);
    }
  }
  name.push_back('>');
  // Escaping the key guarantees that the '>' just added is the last bare one, which is where
  // parse_mergeable splits.
  push_mergeable_escaped(name, key);
  return new_root(name, child);
}

bool ContainerID::is_mergeable() const {
  if (!is_root() || !starts_with(name(), kMergeablePrefix)) return false;
  return validate_mergeable_payload(name().substr(kMergeablePrefix.size()));
}

std::optional<MergeableParts> ContainerID::parse_mergeable() const {
  if (!is_mergeable()) return std::nullopt;
  const std::string_view payload = name().substr(kMergeablePrefix.size());
  const auto sep = find_last_mergeable_separator(payload);
  if (!sep) return std::nullopt;
  auto key = decode_mergeable_segment(payload.substr(*sep + 1));
  if (!key) return std::nullopt;
  const std::string_view before = payload.substr(0, *sep);
  // Another separator before the last means that the parent was mergeable too, so its name is the
  // prefix plus everything before the key.
  if (holds_unescaped_separator(before)) {
    std::string parent_name(kMergeablePrefix);
    parent_name += before;
    return MergeableParts{new_root(parent_name, ContainerType::Map), std::move(*key),
                          container_type()};
  }
  const auto head = decode_mergeable_segment(before);
  if (!head || head->empty()) return std::nullopt;
  const std::string_view h = *head;
  if (h[0] == '@') {
    const auto colon = h.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto peer = parse_u64_base36(h.substr(1, colon - 1));
    const auto counter = parse_i32_base36(h.substr(colon + 1));
    if (!peer || !counter) return std::nullopt;
    return MergeableParts{new_normal(ID(*peer, *counter), ContainerType::Map), std::move(*key),
                          container_type()};
  }
  if (h[0] == '$' && h.size() > 1) {
    const std::string_view root = h.substr(1);
    // These tests see the decoded name, whereas valid_root_head looked at the escaped one.
    if (starts_with(root, kMergeablePrefix) || root.find('\0') != std::string_view::npos ||
        root.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    return MergeableParts{new_root(root, ContainerType::Map), std::move(*key), container_type()};
  }
  return std::nullopt;
}

std::uint32_t mergeable_marker_crc24(const ContainerID& parent, std::string_view key,
                                     ContainerType child) {
  primitives::Crc32 crc;
  crc.update(kMarkerTag);
  std::vector<std::uint8_t> buf;
  const auto parent_bytes = parent.to_bytes();
  // The length prefixes fix where the parent bytes and the key end. Without them, moving a byte
  // from one to the other would leave the checksum unchanged.
  base::write_uleb128(buf, parent_bytes.size());
  buf.insert(buf.end(), parent_bytes.begin(), parent_bytes.end());
  base::write_uleb128(buf, key.size());
  buf.insert(buf.end(), key.begin(), key.end());
  buf.push_back(child.type_code());
  crc.update(buf);
  // Keeps the low 24 bits, as the marker has three bytes for them.
  return crc.finish() & 0xFFFFFFu;
}

MavoValue mergeable_marker(const ContainerID& parent, std::string_view key, ContainerType child) {
  const std::uint32_t crc = mergeable_marker_crc24(parent, key, child);
  // Four fixed bytes, the child type code, then the checksum with its high byte first: 0x123456 is
  // stored as 0x12, 0x34, 0x56. parse_mergeable_marker reads the same layout.
  std::vector<std::uint8_t> bytes = {0x00,
                                     0x4D,
                                     0x4D,
                                     0x01,
                                     child.type_code(),
                                     static_cast<std::uint8_t>(crc >> 16),
                                     static_cast<std::uint8_t>(crc >> 8),
                                     static_cast<std::uint8_t>(crc)};
  return MavoValue::from(std::move(bytes));
}

std::optional<ContainerType> parse_mergeable_marker(const ContainerID& parent,
                                                    std::string_view key,
                                                    const MavoValue& value) {
  const MavoBinaryValue* bin = value.as_binary();
  // The exact size is settled before any byte is indexed.
  if (!bin || bin->size() != 8) return std::nullopt;
  const auto& b = **bin;
  if (b[0] != 0x00 || b[1] != 0x4D || b[2] != 0x4D || b[3] != 0x01 || b[4] > 5) {
    return std::nullopt;
  }
  const ContainerType child = ContainerType::from_type_code(b[4]);
  const std::uint32_t stored =
      (static_cast<std::uint32_t>(b[5]) << 16) | (static_cast<std::uint32_t>(b[6]) << 8) | b[7];
  // Recomputing from the place where the value was found makes a marker copied under another key
  // or parent read as plain binary data.
  if (stored != mergeable_marker_crc24(parent, key, child)) return std::nullopt;
  return child;
}

MavoValue translate_mergeable_marker_value(const ContainerID& parent, std::string_view key,
                                           MavoValue value) {
  if (const auto child = parse_mergeable_marker(parent, key, value)) {
    return MavoValue::from(ContainerID::new_mergeable(parent, key, *child));
  }
  return value;
}

}  // namespace mavo_common
