#pragma once
// The relay setting: which server shared notebooks sync through, the rules
// for its address, its file "relay.json", and the page's security policy
// built from it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_notes_lib::relay {

class RelayError {
 public:
  enum class Kind { NotHttps, HttpNotAllowed, NotServerAddress };
  RelayError(Kind kind, std::string input = {}) : kind_(kind), input_(std::move(input)) {}
  Kind kind() const { return kind_; }
  // The trimmed input, for the variants that carry it.
  const std::string& input() const { return input_; }
  std::string to_string() const;
  bool operator==(const RelayError&) const = default;

 private:
  Kind kind_;
  std::string input_;
};

class SaveError {
 public:
  static SaveError io(std::string description) { return SaveError(std::move(description)); }
  static SaveError relay(RelayError e) { return SaveError(std::move(e)); }
  bool is_io() const { return !relay_; }
  const std::optional<RelayError>& relay_error() const { return relay_; }
  std::string to_string() const;

 private:
  explicit SaveError(std::string io) : io_(std::move(io)) {}
  explicit SaveError(RelayError e) : relay_(std::move(e)) {}
  std::string io_;
  std::optional<RelayError> relay_;
};

// The normalised origin ("https://" or "http://", lower-case host, the port
// as typed), or why the input is refused.
base::Result<std::string, RelayError> check_relay_url(std::string_view input, bool allow_http);
// Whether a lower-case host names the local network.
bool is_lan_host(std::string_view host);
// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);
// The relay's WebSocket endpoint.
std::string ws_url(std::string_view url);

struct RelayConfig {
  std::string url;
  bool allow_http = false;

  static RelayConfig default_();
  // "relay.json" of the folder; the default when it is missing or refused.
  static RelayConfig load(const std::filesystem::path& app_data_dir);
  static base::Result<RelayConfig, SaveError> save(const std::filesystem::path& app_data_dir, std::string_view input,
                                                   bool allow_http);
  // The RelayInfo JSON object the page receives.
  std::string info() const;
  bool operator==(const RelayConfig&) const = default;
};

// The page's Content-Security-Policy for a relay address and an optional
// custom AI origin.
std::string csp(std::string_view relay, std::optional<std::string_view> ai_origin);
// Whether a text may stand as a header value: no control byte but the tab.
bool valid_header_value(std::string_view text);
// The policy header: `policy` when it is a valid value, else the default
// relay's policy, so a bad setting never leaves the page without one.
std::string policy_header(std::string_view policy);

}  // namespace app_notes_lib::relay
