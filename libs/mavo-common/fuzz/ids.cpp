// Outside bytes and texts through every id decoder and parser: store keys,
// compact records, id and container texts, mergeable names.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mavo_common/container_id.h"
#include "mavo_common/error.h"
#include "mavo_common/id.h"
#include "mavo_common/mergeable.h"

using namespace mavo_common;

// Reads one input two ways, as bytes and as text, and discards most results: a crash or a trap is
// what reports a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both views alias the same bytes, and `text` is not NUL-terminated.
  const std::span<const std::uint8_t> in(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto id = ContainerID::try_from_bytes(in)) {
    // Ids are compared rather than bytes, so an input spelled differently from what to_bytes()
    // writes still passes.
    if (!(ContainerID::try_from_bytes(id->to_bytes()) == *id)) __builtin_trap();
    (void)id->is_mergeable();
    (void)id->parse_mergeable();
  }
  {
    base::compact::Reader r(in);
    (void)ContainerID::decode_compact(r);
  }
  if (auto id = ContainerID::try_from_str(text)) (void)id->to_string();
  (void)ContainerID::try_from_mavo_value_string(text);
  if (auto id = ID::try_from_str(text)) {
    if (!(ID::try_from_str(id->to_string()) == *id)) __builtin_trap();
  }
  (void)ContainerType::try_from_str(text);

  (void)validate_mergeable_payload(text);
  (void)find_last_mergeable_separator(text);
  (void)decode_mergeable_segment(text);
  (void)parse_i32_base36(text);
  // Random input rarely starts with the five prefix bytes, so they are added here to get `text`
  // past the prefix and into the mergeable name parser.
  std::string name(kMergeablePrefix);
  name += text;
  const auto root = ContainerID::new_root(name, ContainerType::Map);
  if (auto parts = root.parse_mergeable()) {
    // A parsed mergeable id is rebuilt from its parts.
    if (!(ContainerID::new_mergeable(parts->parent, parts->key, parts->child_type) == root)) {
      __builtin_trap();
    }
  }
  // libFuzzer expects 0 from an ordinary run.
  return 0;
}
