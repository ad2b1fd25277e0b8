// The storage client against the local cloud service, started in-process on
// port 0 with a database file in a fresh folder; users with sessions for the
// access rules.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_client/UserService.h"
#include "cloud_server/cloud_server.h"
#include "cloud_services/StorageService.h"
#include "postgres_cluster/postgres_cluster.h"
#include "settings/BuildSettings.h"
#include "test_support/cloud_answer.h"

namespace local_documents {

using cloud::JSONDocument;
using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ResponseCallback;
using cloud::Storage;
using platform::Json;

class DocumentsFixture : public ::testing::Test {
 protected:
  DocumentsFixture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("cloud_docs_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
           std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    database = test_support::cloudTestDatabase((dir / "cloud.db").string());
    if (database) startServer();
    api.initialize(settings::kApiKey, settings::kSecretKey);
  }
  void SetUp() override { TH_REQUIRE_CLOUD_DATABASE(database); }
  ~DocumentsFixture() override {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  void startServer() {
    cloud_server::CloudServerConfig config;
    config.port = 0;
    config.keys = {settings::kApiKey, settings::kSecretKey};
    config.adminKey = settings::kAdminKey;
    config.dbPath = database.value();
    config.hasher.memoryKiB = 1024;  // quick hashes; the rules are the same
    config.traceRequests = false;
    auto started = cloud_server::CloudServer::start(config);
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started.value());
    api.setLocalURL("http://", "127.0.0.1", server->port());
  }
  void restartServer() {
    server.reset();
    startServer();
  }

  struct Outcome : test_support::CloudAnswer {
    std::shared_ptr<Storage> storage() const {
      return result ? result->record<Storage>() : nullptr;
    }
    // The documents of the answer, a list in every case.
    std::vector<JSONDocument> docs() const {
      std::vector<JSONDocument> out;
      auto s = storage();
      if (!s) return out;
      const auto& list = s->getJsonDocList();
      if (auto* one = std::get_if<JSONDocument>(&list)) {
        // A single document without an id is taken as an answer without documents.
        if (one->getDocId()) out.push_back(*one);
      } else if (auto* many = std::get_if<std::vector<JSONDocument>>(&list)) {
        out = *many;
      }
      return out;
    }
    double count() const {
      auto s = storage();
      // -1 keeps an answer without a count apart from a count of zero.
      return s && s->getRecordCount() ? *s->getRecordCount() : -1;
    }
    // A member of every document, in the answer's order.
    std::vector<std::string> texts(const std::string& member) const {
      std::vector<std::string> out;
      for (const JSONDocument& doc : docs()) {
        // The "?" keeps the list as long as docs(), so positions still match when a member is
        // absent or not a text.
        out.push_back(doc.getJsonDoc().getString(member).value_or("?"));
      }
      return out;
    }
  };

  Outcome run(const std::function<void(const ResponseCallback&)>& operation) {
    return {test_support::awaitAnswer(api, operation)};
  }
  static void expectFault(const Outcome& o, const char* appErrorCode, const char* httpErrorCode) {
    // ASSERT leaves the function here, so the lines below never read an absent error.
    ASSERT_TRUE(o.error) << "no fault";
    EXPECT_EQ(o.error->getAppErrorCode(), appErrorCode) << o.error->getMessage();
    EXPECT_EQ(o.error->getHttpErrorCode(), httpErrorCode) << o.error->getMessage();
  }

  // Makes a user and returns the id of a new session of it.
  std::string sessionOf(const std::string& name) {
    auto& users = api.buildUserService();
    run([&](auto& cb) { users.createUser(name, "pw " + name, name + "@example.com", cb); });
    auto authed = run([&](auto& cb) { users.authenticate(name, "pw " + name, cb); });
    EXPECT_TRUE(authed.result);
    auto user = authed.result ? authed.result->record<cloud::User>() : nullptr;
    return user && user->getSessionId() ? *user->getSessionId() : "";
  }
  void actAs(const std::string& sessionId) { storage().setSessionId(sessionId); }

  cloud::StorageService& storage() { return api.buildStorageService(); }

  Outcome insert(const std::string& collection, const Json& doc) {
    return run([&](auto& cb) { storage().insertJSONDocument("game", collection, doc, cb); });
  }
  double countOf(const std::string& collection) {
    return run([&](auto& cb) { storage().findAllDocumentsCount("game", collection, cb); }).count();
  }
  Outcome find(const std::string& collection, const Json& query) {
    return run([&](auto& cb) { storage().findDocumentsByQuery("game", collection, query, cb); });
  }

  std::filesystem::path dir;
  // The SQLite file in dir, or a PostgreSQL database.
  platform::Result<std::string> database = platform::Error{"not made yet"};
  std::unique_ptr<cloud_server::CloudServer> server;
  cloud::OrvaneAPI api;
};

}  // namespace local_documents
