#pragma once
// The interface every keeper of secrets offers (API keys, device keys) and
// the error record its operations report, which crosses to the page as a
// JSON object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_common {

enum class ConnectorErrorKind { Conflict, NotFound, Auth, Forbidden, Insecure, Network, Http, Invalid, Storage };

// The JSON name of a kind ("notFound", "storage", ...).
std::string_view kind_name(ConnectorErrorKind kind);

struct ConnectorError {
  ConnectorErrorKind kind = ConnectorErrorKind::Storage;
  std::string message;
  std::optional<std::uint16_t> status;

  // {"kind","message","status"}, keys sorted, "status" null when absent.
  std::string json() const;
  bool operator==(const ConnectorError&) const = default;
};

// Any lower failure as a storage error carrying its display text.
ConnectorError storage_err(std::string_view text);

// The system's description of an errno value and the number, as i/o errors
// are shown everywhere in the back end.
std::string io_error_text(int err);

// Shared between threads: implementations hold no unsynchronised state.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual base::Result<std::optional<std::string>, ConnectorError> get(std::string_view name) = 0;
  virtual base::Result<void, ConnectorError> set(std::string_view name, std::string_view secret) = 0;
  virtual base::Result<void, ConnectorError> delete_(std::string_view name) = 0;
};

}  // namespace app_common
