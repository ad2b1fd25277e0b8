// The orvane-server executable killed with SIGKILL right after it acknowledged
// writes: started again on the same SQLite file, it serves every one of them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "cloud_services/StorageService.h"
#include "settings/BuildSettings.h"
#include "test_support/child_process.h"
#include "test_support/cloud_answer.h"

namespace {

using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ResponseCallback;
using platform::Json;
using test_support::ChildProcess;

using Outcome = test_support::CloudAnswer;

// The documents of a storage answer, one or a list.
std::vector<cloud::JSONDocument> documentsOf(const Outcome& o) {
  // An answer without a result or without a storage record gives an empty vector, so callers check
  // the size before they index.
  auto record = o.result ? o.result->record<cloud::Storage>() : nullptr;
  if (!record) return {};
  // The list is a variant: a lone document is wrapped in a vector of one, and an alternative other
  // than these two counts as no documents.
  const auto& list = record->getJsonDocList();
  if (const auto* one = std::get_if<cloud::JSONDocument>(&list)) return {*one};
  if (const auto* many = std::get_if<std::vector<cloud::JSONDocument>>(&list)) return *many;
  return {};
}

// Holds what must outlive a killed server: the folder with the database and keys files, and one
// client. Each start() puts a new process on the same files and points the client at its port.
class KilledService : public ::testing::Test {
 protected:
  KilledService() {
    dir = std::filesystem::temp_directory_path() /
          ("cloud_kill_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run could carry this name, and its
    // old database would upset the exact count.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so both keys are on disk before
    // start() launches the process that reads them.
    std::ofstream(path("keys")) << settings::kApiKey << "\n" << settings::kSecretKey << "\n";
    api.initialize(settings::kApiKey, settings::kSecretKey);
    // The scores are saved for ann as a game's back-end saves them, with the
    // admin key (the executable's default, the build setting).
    api.service().setAdminKey(settings::kAdminKey);
  }
  ~KilledService() override {
    // Left to member destruction, the child object would outlive the removal of the folder it
    // works in.
    server.reset();
    std::filesystem::remove_all(dir);
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  void start() {
    // A port file from the previous start would end the wait below at once, with the dead
    // process's port.
    std::filesystem::remove(path("port"));
    // The new child is constructed before the assignment destroys the old one, so a restart needs
    // the old process ended first, as both open the same database.
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVANE_SERVER_PATH, "--port", "0", "--port-file", path("port"),
                                 "--db", path("cloud.db"), "--keys-file", path("keys"),
                                 "--argon-memory-kib", "1024", "--quiet"},
        path("out"));
    // A fatal assertion only returns from start(), which is why the test wraps its calls in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(server->started());
    const std::string port = test_support::waitForFile(path("port"));
    ASSERT_FALSE(port.empty()) << "no port file";
    api.setLocalURL("http://", "127.0.0.1", std::stoi(port));
  }

  // An error fails the test without stopping it, so callers still check the result before using
  // it.
  Outcome run(const std::function<void(const ResponseCallback&)>& operation) {
    Outcome out{test_support::awaitAnswer(api, operation)};
    EXPECT_FALSE(out.error) << out.error->getMessage();
    return out;
  }

  std::filesystem::path dir;
  std::unique_ptr<ChildProcess> server;
  cloud::OrvaneAPI api;
};

TEST_F(KilledService, EveryAcknowledgedWriteSurvivesASigkill) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& storage = api.buildStorageService();
  auto& board = api.buildScoreBoardService();
  constexpr int kWrites = 20;
  std::vector<std::string> ids;
  // Levels run from 0 to 19, while the scores below run from 1 to 20.
  for (int i = 0; i < kWrites; ++i) {
    auto inserted = run([&](auto& cb) {
      storage.insertJSONDocument("game", "players", Json(Json::Object{{"level", i}}), cb);
    });
    const auto docs = documentsOf(inserted);
    ASSERT_EQ(docs.size(), 1u);
    ASSERT_TRUE(docs[0].getDocId());
    ids.push_back(*docs[0].getDocId());
  }
  run([&](auto& cb) { api.buildGameService().createGame("hockey", "table hockey", cb); });
  for (int i = 1; i <= kWrites; ++i)
    run([&](auto& cb) { board.saveUserScore("hockey", "ann", i, cb); });
  // The last write is answered; the service dies before it can close anything.
  EXPECT_EQ(server->end(SIGKILL), -1);

  // storage and board were obtained before the kill and are used again from here, now against the
  // new port.
  ASSERT_NO_FATAL_FAILURE(start());
  auto count = run([&](auto& cb) { storage.findAllDocumentsCount("game", "players", cb); });
  auto counted = count.result ? count.result->record<cloud::Storage>() : nullptr;
  ASSERT_TRUE(counted && counted->getRecordCount());
  // Equality catches a lost insert as well as one applied twice.
  EXPECT_EQ(*counted->getRecordCount(), kWrites);
  auto last = run([&](auto& cb) { storage.findDocumentById("game", "players", ids.back(), cb); });
  const auto found = documentsOf(last);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].getJsonDoc(), Json(Json::Object{{"level", kWrites - 1}}));
  // Scores were saved in rising order, so the highest is also the last write before the kill:
  // losing it would give 19 instead of 20.
  auto highest = run([&](auto& cb) { board.getHighestScoreByUser("hockey", "ann", cb); });
  auto game = highest.result ? highest.result->record<cloud::Game>() : nullptr;
  ASSERT_TRUE(game);
  const auto* score = std::get_if<cloud::Score>(&game->getScoreList());
  ASSERT_TRUE(score && score->getValue());
  EXPECT_EQ(*score->getValue(), kWrites);
}

}  // namespace
