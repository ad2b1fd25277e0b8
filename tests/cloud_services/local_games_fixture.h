// The games, rewards and push services against the local cloud service,
// started in-process on port 0 with its SQLite file in a fresh folder, driven
// through the real client over HTTP.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_server/cloud_server.h"
#include "postgres_cluster/postgres_cluster.h"
#include "settings/BuildSettings.h"
#include "test_support/cloud_answer.h"
#include "test_support/local_cloud_config.h"

namespace local_games {

class LocalService : public ::testing::Test {
 protected:
  LocalService() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("cloud_lg_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
           std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    database = test_support::cloudTestDatabase((dir / "cloud.db").string());
    if (!database) return;
    dbPath = database.value();
    auto started = cloud_server::CloudServer::start(test_support::localCloudConfig(dbPath));
    EXPECT_TRUE(started.ok()) << started.error().message;
    if (started.ok()) server = std::move(started.value());
    api.initialize(settings::kApiKey, settings::kSecretKey);
    if (server) api.setLocalURL("http://", "127.0.0.1", server->port());
    // These tests act as a game's own back-end does for its players, with the
    // admin key; who else may act for a user is tested in cloud_integration.
    api.service().setAdminKey(settings::kAdminKey);
  }
  void SetUp() override { TH_REQUIRE_CLOUD_DATABASE(database); }
  ~LocalService() override {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  struct Outcome : test_support::CloudAnswer {
    template <typename T>
    std::shared_ptr<T> one() const {
      return result ? result->record<T>() : nullptr;
    }
    // A single record comes back as a list of one, and a missing result as an empty list, so
    // callers can check the size in each case.
    template <typename T>
    std::vector<std::shared_ptr<T>> many() const {
      if (!result) return {};
      if (result->isList()) return result->list<T>();
      if (auto record = result->record<T>()) return {record};
      return {};
    }
    std::string why() const { return error ? error->getMessage() : "no fault"; }
  };

  // Runs one operation and waits (on state, generously) for its one callback.
  Outcome run(const std::function<void(const cloud::ResponseCallback&)>& operation) {
    return {test_support::awaitAnswer(api, operation)};
  }

  // The fatal check on the error guards the two dereferences after it, but returns from this
  // helper only, so the calling test carries on.
  static void expectFault(const Outcome& o, const std::string& appErrorCode,
                          const std::string& httpErrorCode) {
    ASSERT_TRUE(o.error) << "no fault";
    EXPECT_EQ(o.error->getAppErrorCode(), appErrorCode) << o.error->getMessage();
    EXPECT_EQ(o.error->getHttpErrorCode(), httpErrorCode) << o.error->getMessage();
  }

  // Makes a user and returns the id of a session of theirs.
  std::string sessionOf(const std::string& userName) {
    auto& users = api.buildUserService();
    auto made = run([&](auto& cb) {
      users.createUser(userName, "pw " + userName, userName + "@example.com", cb);
    });
    EXPECT_FALSE(made.error) << made.why();
    auto authed = run([&](auto& cb) { users.authenticate(userName, "pw " + userName, cb); });
    auto user = authed.one<cloud::User>();
    EXPECT_TRUE(user && user->getSessionId()) << authed.why();
    return user && user->getSessionId() ? *user->getSessionId() : std::string();
  }

  std::filesystem::path dir;
  // The SQLite file in dir, or a PostgreSQL database.
  platform::Result<std::string> database = platform::Error{"not made yet"};
  std::string dbPath;
  std::unique_ptr<cloud_server::CloudServer> server;
  cloud::OrvaneAPI api;
};

}  // namespace local_games
