#pragma once
// The page scheme's files: a sorted table of Brotli-compressed assets built
// into the executable. Nothing is read from the disk at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace desktop_shell {

struct Asset {
  std::string_view key;  // "/index.html", "/assets/…"
  std::span<const std::uint8_t> brotli;
};

// Sorted by key, byte for byte.
using AssetTable = std::span<const Asset>;

const Asset* find_asset(AssetTable table, std::string_view key);

// The asset a request path of the page scheme names: one trailing "/"
// dropped, percent-decoded, then the path, the path + ".html", the path +
// "/index.html" and finally "/index.html". None only when the table has no
// page document.
const Asset* resolve_asset(AssetTable table, std::string_view request_path);

// "text/html", "text/css", "application/wasm", "text/javascript", …
std::string_view mime_type(std::string_view key);

// The unpacked bytes; none when the stored bytes do not decode.
std::optional<std::string> unpack(const Asset& asset);

// Percent-decoding to raw bytes; a "%" without two hexadecimal digits
// stays as it is.
std::string percent_decode(std::string_view text);
// The same with invalid UTF-8 replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace desktop_shell
