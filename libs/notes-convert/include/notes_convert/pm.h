#pragma once
// The editor JSON: builders, attribute access, inline runs, plain text,
// blocks from inline runs, nested lists, blobs and data URIs, and the two
// gates every foreign value passes (colours and link targets).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hash_map.h"
#include "notes_convert/convert.h"
#include "notes_convert/tags.h"

namespace notes_convert::pm {

using Nodes = std::vector<json>;

json node(std::string_view type, json attrs, Nodes content);
json text(std::string text, const Nodes& marks);
json mark(std::string_view type);
json mark_with(std::string_view type, json attrs);
json heading(std::uint8_t level, Nodes content);

struct ListKind {
  enum class Kind { Bullet, Ordered, Task };
  Kind kind = Kind::Bullet;
  std::uint32_t start = 1;
  bool checked = false;
  static ListKind bullet() { return {}; }
  static ListKind ordered(std::uint32_t start) { return {Kind::Ordered, start, false}; }
  static ListKind task(bool checked) { return {Kind::Task, 1, checked}; }
};

json list_item(json block, ListKind kind);
void set_attr(json& node, std::string_view name, json value);
std::optional<std::string> attr_str(const json& node, std::string_view name);
// The node's type when it is a string, else "".
std::string_view type_of(const json& node);
// The node's "content" when it is an array, else null.
const json* content_of(const json& node);
// A non-negative integer attribute (fractions, negatives and others: none).
std::optional<std::uint64_t> attr_uint(const json& node, std::string_view name);
const json* attr(const json& node, std::string_view name);

using Mark = std::pair<std::string, json>;
std::vector<Mark> marks(const json& node);

Nodes normalize_inline(Nodes run);
std::string inline_text(const json& node);

Nodes text_blocks(Nodes run, std::optional<std::uint8_t> heading_level,
                  const tags::TagCatalog& catalog);

struct BlockTags {
  std::vector<std::string> ids;
  std::optional<bool> checked;
};
BlockTags block_tags(const json& block);

struct Flat {
  json block;
  std::optional<ListKind> list_kind;
  std::uint8_t depth = 0;
};
Nodes nest_lists(std::vector<Flat> items);

// Blobs, each id once, in the order first added.
class Blobs {
 public:
  // The index of the blob with this id, if present.
  const Blob* find(std::string_view id) const;
  void push(Blob b);
  const std::vector<Blob>& list() const { return list_; }
  std::vector<Blob> take();

 private:
  std::vector<Blob> list_;
  base::HashMap<std::string, std::size_t> index_;
};

std::string blob_id(std::span<const std::uint8_t> bytes);
std::string add_blob(Bytes bytes, std::optional<std::string> mime, Blobs& blobs);
std::string sniff_mime(std::span<const std::uint8_t> bytes);
json image_block(Bytes bytes, std::optional<std::string> mime, std::optional<std::string> alt,
                 std::optional<std::pair<double, double>> size, Blobs& blobs);
json attachment_block(Bytes bytes, std::string name, Blobs& blobs);
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(std::span<const std::uint8_t> bytes);
std::string data_uri(std::string_view mime, std::span<const std::uint8_t> bytes);
// How long data_uri's text is, without building it.
std::uint64_t data_uri_size(std::string_view mime, std::size_t byte_count);

struct DataUri {
  std::string mime;
  Bytes bytes;
};
std::optional<DataUri> decode_data_uri(std::string_view text);
// Percent decoding as text: invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);
// The same bytes before any UTF-8 check; data URIs keep binary payloads.
Bytes percent_decode_bytes(std::string_view text);

std::optional<std::string> parse_color(std::string_view text);
std::optional<std::string> safe_href(std::string_view text);
// What exporters write for an accepted target: controls removed.
std::string strip_controls(std::string_view text);

// Unicode White_Space trimming.
std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_start(std::string_view s);
std::string_view trim_ws_end(std::string_view s);
bool is_blank(std::string_view s);

}  // namespace notes_convert::pm
