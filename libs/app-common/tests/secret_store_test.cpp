/*
 * Pins the exact JSON text of connector errors, the names of their kinds and the wording of system
 * errors.
 */
#include "app_common/secret_store.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

using namespace app_common;

// Whole strings are compared, so a change in key order, spacing or escaping fails here as well as
// a wrong value.
TEST(ConnectorError, JsonHasSortedKeysAndNullStatus) {
  struct Case { ConnectorError error; std::string json; };
  const Case cases[] = {
      {storage_err("disk \"full\""), R"({"kind":"storage","message":"disk \"full\"","status":null})"},
      {{ConnectorErrorKind::Invalid, "bad", std::nullopt}, R"({"kind":"invalid","message":"bad","status":null})"},
      {{ConnectorErrorKind::NotFound, "x", 404}, R"({"kind":"notFound","message":"x","status":404})"},
      // Bytes that are no UTF-8 never make the error unreportable.
      {storage_err("\xff"), "{\"kind\":\"storage\",\"message\":\"\xef\xbf\xbd\",\"status\":null}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.json(), c.json);
}

TEST(ConnectorError, KindNamesInDeclarationOrder) {
  const char* names[] = {"conflict", "notFound", "auth", "forbidden", "insecure", "network", "http", "invalid", "storage"};
  // The index is cast to the enum, so inserting or reordering kinds breaks this test.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(kind_name(static_cast<ConnectorErrorKind>(i)), names[i]);
}

TEST(ConnectorError, IoTextNamesTheErrorNumber) {
  // The expected text is built from strerror, as its wording differs between systems.
  EXPECT_EQ(io_error_text(EACCES), std::string(std::strerror(EACCES)) + " (os error " + std::to_string(EACCES) + ")");
}
