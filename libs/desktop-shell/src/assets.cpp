/*
 * Turns a request path into an entry of the embedded table and unpacks that entry. The path is
 * decoded, made into candidate keys and looked up by binary search, with the page document as the
 * last resort, so an unknown path still gets a page. The content type comes from the key's suffix
 * alone. No state is kept between calls, and lookups return pointers into the caller's table.
 */
#include "desktop_shell/assets.h"

#include <algorithm>

#include <brotli/decode.h>

#include "base/utf8.h"

namespace desktop_shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// lower_bound gives the first entry not below `key`, so equality still has to be checked. In an
// unsorted table, present keys can be missed.
const Asset* find_asset(AssetTable table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%41" becomes "A", while "%4" and "%zz" pass through unchanged.
    // Decoded bytes are not scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += text[i];
  }
  return raw;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string raw = percent_decode(text);
  if (base::is_valid_utf8(raw)) return raw;
  std::string out;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t start = pos;
    if (base::next_utf8_scalar(raw, pos)) {
      out.append(raw, start, pos - start);
    } else {
      base::append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

const Asset* resolve_asset(AssetTable table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // This runs before decoding, so a trailing "%2F" is not dropped here. "/docs/" is tried as
  // "/docs", "/docs.html" and "/docs/index.html".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode_lossy(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const Asset* a = find_asset(table, candidate)) return a;
  }
  return find_asset(table, "/index.html");
}

std::string_view mime_type(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".wasm")) return "application/wasm";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<std::string> unpack(const Asset& asset) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = asset.brotli.data();
  std::size_t avail_in = asset.brotli.size();
  // First guess at the room needed: 100 packed bytes start with 4096, 10000 with 40000. Each
  // further round doubles it.
  std::size_t chunk = std::max<std::size_t>(asset.brotli.size() * 4, 4096);
  BrotliDecoderResult r;
  do {
    std::size_t offset = out.size();
    out.resize(offset + chunk);
    // Taken anew each round, because the resize may have moved the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + offset);
    std::size_t avail_out = chunk;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(offset + (chunk - avail_out));
    chunk *= 2;
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  // Truncated input ends the loop asking for more input, and so gives none too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace desktop_shell
