// The local cloud service's settings: each value out of range is named, and
// start() refuses a bad one before it opens or binds anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "cloud_server/cloud_server.h"

namespace cloud_server {
namespace {

TEST(CloudServerConfig, ValuesOutOfRangeAreNamed) {
  struct Case {
    std::function<void(CloudServerConfig&)> change;
    std::string reasons;  // "" when valid
  } cases[] = {
      {[](CloudServerConfig&) {}, ""},
      {[](CloudServerConfig& c) { c.port = 0, c.refusalPauseMs = 0; }, ""},
      {[](CloudServerConfig& c) { c.port = 65536; }, "port must be in 0..65535, not 65536"},
      {[](CloudServerConfig& c) { c.port = -1; }, "port must be in 0..65535, not -1"},
      {[](CloudServerConfig& c) { c.keys.secretKey.clear(); },
       "the API key and the secret key must not be empty"},
      {[](CloudServerConfig& c) { c.dbPath.clear(); }, "dbPath must not be empty"},
      {[](CloudServerConfig& c) { c.clock = nullptr; }, "clock must not be null"},
      {[](CloudServerConfig& c) { c.maxConnections = 0; }, "maxConnections must be above 0, not 0"},
      {[](CloudServerConfig& c) { c.requestTimeoutMs = 0; },
       "requestTimeoutMs must be above 0, not 0"},
      {[](CloudServerConfig& c) { c.idleTimeoutMs = -5; }, "idleTimeoutMs must be above 0, not -5"},
      {[](CloudServerConfig& c) { c.refusalPauseMs = -1; },
       "refusalPauseMs must be at least 0, not -1"},
      {[](CloudServerConfig& c) { c.traceIntervalMs = 0; },
       "traceIntervalMs must be above 0, not 0"},
      {[](CloudServerConfig& c) { c.limits.maxHeaderBytes = 0; },
       "limits: maxHeaderBytes must be above 0, not 0"},
      {[](CloudServerConfig& c) { c.limits.maxHeaderCount = 0; },
       "limits: maxHeaderCount must be above 0, not 0"},
      {[](CloudServerConfig& c) { c.loginThrottle.freeFailures = -1; },
       "loginThrottle: freeFailures must be at least 0, not -1"},
      {[](CloudServerConfig& c) { c.loginThrottle.firstDelayMs = -1; },
       "loginThrottle: firstDelayMs must be at least 0, not -1"},
      {[](CloudServerConfig& c) { c.loginThrottle.maxDelayMs = 500; },
       "loginThrottle: maxDelayMs must be at least 1000, not 500"},
      {[](CloudServerConfig& c) { c.loginThrottle.forgetAfterMs = 0; },
       "loginThrottle: forgetAfterMs must be above 0, not 0"},
      {[](CloudServerConfig& c) { c.loginThrottle.maxPendingPerAccount = 0; },
       "loginThrottle: maxPendingPerAccount must be above 0, not 0"},
      {[](CloudServerConfig& c) { c.port = 70000, c.maxConnections = 0; },
       "port must be in 0..65535, not 70000; maxConnections must be above 0, not 0"},
  };
  for (const auto& c : cases) {
    CloudServerConfig config;
    config.keys = {"api-key", "secret-key"};  // a server has none until its caller gives them
    c.change(config);
    const auto checked = config.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

TEST(CloudServerConfig, StartRefusesABadValueBeforeTouchingTheDatabase) {
  const auto dir = std::filesystem::temp_directory_path() / "cloud_config_test";
  // Clears what an earlier run may have left: a failed ASSERT below returns before the last line's
  // clean-up, and an old cloud.db would fail the exists() check.
  std::filesystem::remove_all(dir);
  // The folder must exist, because SQLite creates a file but not its folder; otherwise cloud.db
  // would be absent whatever start() did.
  std::filesystem::create_directories(dir);
  CloudServerConfig config;
  config.keys = {"api-key", "secret-key"};
  config.port = 0;
  config.dbPath = (dir / "cloud.db").string();
  // The only bad value, so the message below holds exactly one reason.
  config.idleTimeoutMs = 0;
  const auto server = CloudServer::start(config);
  // ASSERT, not EXPECT: the next lines read error(), which needs a failed result.
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(server.error().kind, platform::ErrorKind::Invalid);
  EXPECT_EQ(server.error().message, "idleTimeoutMs must be above 0, not 0");
  EXPECT_FALSE(std::filesystem::exists(dir / "cloud.db"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cloud_server
