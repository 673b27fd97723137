/*
 * Checks, stores and loads the relay server address, and builds the content security policy that
 * lets the page reach it. Addresses pass through check_relay_url both when saved and when loaded,
 * which yields one normal form without a trailing slash. ws_url, info and csp append to that form
 * or split it by its scheme. Plain http is accepted only with the user's consent and for hosts
 * that is_lan_host places on the local network. A settings file that is missing or doesn't pass
 * gives the default configuration.
 */
#include "app_notes_lib/relay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_notes_lib/config.h"
#include "base/debug_string.h"
#include "base/utf8.h"
#include "strict_json/strict_json.h"
#include "unicode/unicode.h"

namespace app_notes_lib::relay {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "relay.json";

// Changes ASCII letters alone, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool has_control(std::string_view r) {
  std::size_t pos = 0;
  while (pos < r.size()) {
    auto c = base::next_utf8_scalar(r, pos);
    // Bytes that don't decode are passed over here; the host check refuses them later.
    if (!c) continue;
    if (*c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return true;
  }
  return false;
}

std::optional<std::array<unsigned char, 16>> ipv6(std::string_view text) {
  std::array<unsigned char, 16> out{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  if (inet_pton(AF_INET6, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

// Four decimal numbers 0 to 255 joined by dots.
std::optional<std::array<unsigned, 4>> ipv4(std::string_view text) {
  std::array<unsigned, 4> out{};
  std::size_t part = 0, digits = 0;
  unsigned value = 0;
  for (char c : text) {
    if (c == '.') {
      // Refuses an empty number, as in "10..0.1", and a fourth dot.
      if (digits == 0 || part == 3) return std::nullopt;
      out[part++] = value;
      value = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // The last number has no dot after it, so it is stored below. "10.0.0" ends with part at 2 and
  // is refused.
  if (digits == 0 || part != 3) return std::nullopt;
  out[3] = value;
  return out;
}

// Expects lower-case text, as capitals are refused. A dot at the end leaves an empty last label
// and fails as well.
bool dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

constexpr std::string_view kSelf =
    "'self' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost";

std::string websocket_origin(std::string_view relay) {
  if (relay.substr(0, 8) == "https://") return fmt::format("wss://{}", relay.substr(8));
  if (relay.substr(0, 7) == "http://") return fmt::format("ws://{}", relay.substr(7));
  return fmt::format("ws://{}", relay);
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    // pos runs ahead as a trial; start follows only once the character proved to be white space.
    std::size_t pos = start;
    auto c = base::next_utf8_scalar(s, pos);
    if (!c || !unicode::is_white_space(*c)) break;
    start = pos;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back over continuation bytes to the start of the last character. A no-break space is
    // C2 A0, so lead moves from A0 to C2.
    std::size_t lead = end - 1;
    while (lead > start && base::is_utf8_continuation(static_cast<unsigned char>(s[lead]))) --lead;
    std::size_t pos = lead;
    auto c = base::next_utf8_scalar(s, pos);
    // pos must land exactly on end; otherwise the bytes at the tail are not one whole character
    // and stay.
    if (!c || pos != end || !unicode::is_white_space(*c)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

std::string RelayError::to_string() const {
  switch (kind_) {
    case Kind::NotHttps: return "not an https:// URL: " + base::debug_quoted(input_);
    case Kind::HttpNotAllowed:
      return "plain http:// is allowed only for a server on your local network, with \u201cAllow http\u201d on";
    case Kind::NotServerAddress:
      return "enter only the server address (https://host[:port]), without a path, user, query or fragment: " +
             base::debug_quoted(input_);
  }
  return {};
}

// A set relay_ means the address was refused; otherwise the file could not be written.
std::string SaveError::to_string() const { return relay_ ? relay_->to_string() : "i/o error: " + io_; }

base::Result<std::string, RelayError> check_relay_url(std::string_view input, bool allow_http) {
  const std::string t(trim(input));
  auto refuse = [&] { return base::Err(RelayError(RelayError::Kind::NotServerAddress, t)); };
  std::string head = lowered(std::string_view(t).substr(0, 8));
  std::string_view scheme;
  if (head.rfind("https://", 0) == 0) {
    scheme = "https";
  } else if (head.rfind("http://", 0) == 0) {
    scheme = "http";
  } else {
    return base::Err(RelayError(RelayError::Kind::NotHttps, t));
  }
  std::string_view r = std::string_view(t).substr(scheme.size() + 3);
  if (r.empty()) return refuse();
  if (r.back() == '/') r.remove_suffix(1);
  if (r.empty()) return refuse();
  // One final slash is gone by now, so a slash found here means a path or a second slash.
  if (r.find_first_of("/?#@\\ ") != std::string_view::npos) return refuse();
  if (has_control(r)) return refuse();
  std::string_view host = r, port;
  bool has_port = false;
  // Colons inside brackets belong to the address. In "[::1]:8080" the bracket closes at index 4,
  // which gives the host "[::1]" and the port "8080".
  if (r.front() == '[') {
    std::size_t close = r.find(']');
    if (close == std::string_view::npos) return refuse();
    if (close + 1 < r.size()) {
      if (r[close + 1] != ':') return refuse();
      host = r.substr(0, close + 1);
      port = r.substr(close + 2);
      has_port = true;
    }
  } else if (std::size_t colon = r.rfind(':'); colon != std::string_view::npos) {
    // Two colons without brackets look like a bare IPv6 address, where the port could not be told
    // apart.
    if (r.substr(0, colon).find(':') != std::string_view::npos) return refuse();
    host = r.substr(0, colon);
    port = r.substr(colon + 1);
    has_port = true;
  }
  if (has_port) {
    // Digits alone and at most five of them, so stoul below can neither throw nor overflow.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return refuse();
    unsigned long v = std::stoul(std::string(port));
    if (v < 1 || v > 65535) return refuse();
  }
  std::string h = lowered(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    if (!ipv6(std::string_view(h).substr(1, h.size() - 2))) return refuse();
  } else if (!dns_name(h)) {
    return refuse();
  }
  // Comes after the syntax checks, so a malformed host is reported as such and not as forbidden
  // http.
  if (scheme == "http" && (!allow_http || !is_lan_host(h)))
    return base::Err(RelayError(RelayError::Kind::HttpNotAllowed));
  std::string out = fmt::format("{}://{}", scheme, h);
  if (has_port) out += fmt::format(":{}", port);
  return out;
}

// Expects the host in lower case and without a port, as check_relay_url passes it. It judges by
// the text alone and looks up no name.
bool is_lan_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto a = ipv6(host.substr(1, host.size() - 2));
    if (!a) return false;
    static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    unsigned first = (unsigned{(*a)[0]} << 8) | (*a)[1];
    // Accepts loopback, unique local addresses (fc00::/7) and link-local ones (fe80::/10). For
    // fd12::1, first is 0xfd12, and masking with 0xfe00 gives 0xfc00.
    return *a == kLoopback || (first & 0xfe00) == 0xfc00 || (first & 0xffc0) == 0xfe80;
  }
  if (auto v4 = ipv4(host)) {
    auto [a, b, c, d] = *v4;
    (void)c;
    (void)d;
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
  }
  // Digits and dots that are no IPv4 address stop here. Without this, "1234" would pass below as a
  // name without a dot.
  if (std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) return false;
  if (host == "localhost" || host.find('.') == std::string_view::npos) return true;
  // The leading dot in each suffix keeps "host.mylan" from matching ".lan".
  for (std::string_view suffix : {".localhost", ".local", ".lan", ".home.arpa", ".internal"})
    if (ends_with(host, suffix)) return true;
  return false;
}

std::string ws_url(std::string_view url) { return websocket_origin(url) + "/api/notes/ws"; }

RelayConfig RelayConfig::default_() { return {std::string(config::kDefaultRelay), false}; }

// One bad part discards the whole file, so a stored address is not combined with a default flag. A
// missing allowHttp is the exception and reads as false.
RelayConfig RelayConfig::load(const fs::path& app_data_dir) {
  std::ifstream in(app_data_dir / std::string(kFile), std::ios::binary);
  if (!in) return default_();
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return default_();
  auto parsed = strict_json::parse(text.str());
  if (!parsed || !parsed->is_object()) return default_();
  auto url = parsed->find("url");
  if (url == parsed->end() || !url->is_string()) return default_();
  bool allow = false;
  if (auto flag = parsed->find("allowHttp"); flag != parsed->end()) {
    if (!flag->is_boolean()) return default_();
    allow = flag->get<bool>();
  }
  // The file may have been edited since it was saved, so the address is checked as if it were
  // typed in.
  auto checked = check_relay_url(url->get<std::string>(), allow);
  if (!checked) return default_();
  return {std::move(*checked), allow};
}

base::Result<RelayConfig, SaveError> RelayConfig::save(const fs::path& app_data_dir, std::string_view input,
                                                       bool allow_http) {
  // Refused input returns before the disk is touched, which keeps the earlier setting.
  auto checked = check_relay_url(input, allow_http);
  if (!checked) return base::Err(SaveError::relay(checked.error()));
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) return base::Err(SaveError::io(ec.message()));
  // Doubled braces are literal ones in fmt. The address goes through the JSON library for its
  // quotes and escapes.
  std::string text = fmt::format("{{\n  \"url\": {},\n  \"allowHttp\": {}\n}}", nlohmann::json(*checked).dump(),
                                 allow_http ? "true" : "false");
  // Cleared so that a value from an earlier call is not reported below; EIO stands in when the
  // stream sets none.
  errno = 0;
  std::ofstream out(app_data_dir / std::string(kFile), std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so some write errors show up only here.
  if (out) out.close();
  if (!out) return base::Err(SaveError::io(std::strerror(errno ? errno : EIO)));
  return RelayConfig{std::move(*checked), allow_http};
}

std::string RelayConfig::info() const {
  nlohmann::ordered_json j{{"url", url},
                           {"allowHttp", allow_http},
                           {"wsUrl", ws_url(url)},
                           {"webBase", url + "/notes/"},
                           {"defaultUrl", config::kDefaultRelay}};
  return j.dump();
}

std::string csp(std::string_view relay, std::optional<std::string_view> ai_origin) {
  // The page may connect to its own origins, the relay over HTTP and WebSocket, the configured
  // service origins and local servers on whatever port they use.
  std::string connect = fmt::format("{} {} {} {} {} {} http://localhost:* http://127.0.0.1:*", kSelf,
                                    websocket_origin(relay), relay, trim(config::kReportEndpoint),
                                    config::kAnthropicOrigin, config::kOpenAiOrigin);
  if (ai_origin) connect += fmt::format(" {}", *ai_origin);
  // {0} is kSelf, repeated in most of the source lists, and {1} is the connect list built above.
  return fmt::format(
      "default-src {0}; connect-src {1}; script-src {0} 'wasm-unsafe-eval'; style-src {0} 'unsafe-inline'; "
      "img-src {0} blob: data:; media-src {0} blob: data:; font-src {0} data:; worker-src {0} blob:; "
      "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'",
      kSelf, connect);
}

bool valid_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes above 0x7f would be negative and count as control characters
    // without this cast.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != 0x09) || b == 0x7f;
  });
}

// A policy with a control character such as a line break can't go into a header. It is replaced by
// the policy for the default relay, so the page still gets one.
std::string policy_header(std::string_view policy) {
  if (valid_header_value(policy)) return std::string(policy);
  return csp(config::kDefaultRelay, std::nullopt);
}

}  // namespace app_notes_lib::relay
