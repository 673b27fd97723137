/*
 * Turns connector errors into compact JSON for reporting, and system error numbers into readable
 * text. The kind travels as a fixed name from kind_name.
 */
#include "app_common/secret_store.h"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app_common {

std::string_view kind_name(ConnectorErrorKind kind) {
  switch (kind) {
    case ConnectorErrorKind::Conflict: return "conflict";
    case ConnectorErrorKind::NotFound: return "notFound";
    case ConnectorErrorKind::Auth: return "auth";
    case ConnectorErrorKind::Forbidden: return "forbidden";
    case ConnectorErrorKind::Insecure: return "insecure";
    case ConnectorErrorKind::Network: return "network";
    case ConnectorErrorKind::Http: return "http";
    case ConnectorErrorKind::Invalid: return "invalid";
    case ConnectorErrorKind::Storage: return "storage";
  }
  // Reached only by a value outside the listed kinds.
  return "storage";
}

std::string ConnectorError::json() const {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = std::string(kind_name(kind));
  j["message"] = message;
  // The key is written even without a status, as null, so the object keeps the same three keys.
  j["status"] = status ? nlohmann::json(*status) : nlohmann::json(nullptr);
  // Messages may hold any bytes a client reported: never throw on them.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ConnectorError storage_err(std::string_view text) {
  return {ConnectorErrorKind::Storage, std::string(text), std::nullopt};
}

// The caller passes errno as saved, before another call can change it.
std::string io_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace app_common
