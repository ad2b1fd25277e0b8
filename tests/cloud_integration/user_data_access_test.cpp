// Who may act on a user's data, against the local cloud service through the
// real client: every operation of the user service, the documents, games and
// score board, rewards and push, tried by the owner (ann's session), another
// user (bob's session), no session and the admin key; each refusal must leave
// the data as it was. Then the holes a hostile player found, each as its own
// case, and the legacy setting that restores the app key's old trust.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud_client/JSONDocument.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_client/User.h"
#include "cloud_client/UserService.h"
#include "cloud_server/cloud_server.h"
#include "cloud_server/push_service.h"
#include "cloud_services/Game.h"
#include "cloud_services/GameService.h"
#include "cloud_services/PushNotification.h"
#include "cloud_services/PushNotificationService.h"
#include "cloud_services/Reward.h"
#include "cloud_services/RewardService.h"
#include "cloud_services/ScoreBoardService.h"
#include "cloud_services/Storage.h"
#include "cloud_services/StorageService.h"
#include "platform/core/number_text.h"
#include "postgres_cluster/postgres_cluster.h"
#include "settings/BuildSettings.h"
#include "test_support/cloud_answer.h"
#include "test_support/local_cloud_config.h"

namespace {

using cloud::ACL;
using cloud::ResponseCallback;
using platform::Json;
using Op = std::function<void(const ResponseCallback&)>;

enum class Who { Owner, Other, NoSession, Admin };
constexpr Who kEveryone[] = {Who::Owner, Who::Other, Who::NoSession, Who::Admin};
const char* nameOf(Who who) {
  switch (who) {
    case Who::Owner:
      return "owner";
    case Who::Other:
      return "another user";
    case Who::NoSession:
      return "no session";
    case Who::Admin:
      return "admin key";
  }
  return "?";
}

// What a requester was answered: the fault's code, or "ok" (or what a row's
// reading of the answer makes of it).
using Reading = std::function<std::string(const Json& answer)>;
struct Row {
  std::string operation;
  Op op;
  std::vector<std::string> expected;  // owner, another user, no session, admin key
  // The data the operation may change, read with the admin key; compared
  // before and after every attempt that is refused or changes nothing.
  std::function<std::string()> state = nullptr;
  std::function<void()> prepare = nullptr;  // before each attempt
  Reading reading = nullptr;
};
const std::vector<std::string> kOpen = {"ok", "ok", "ok", "ok"};
const std::vector<std::string> kOwnerOrAdmin = {"ok", "2402", "2401", "ok"};
const std::vector<std::string> kAdminOnly = {"2403", "2403", "2403", "ok"};

class UserDataAccess : public ::testing::Test {
 protected:
  UserDataAccess() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("cloud_access_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    database = test_support::cloudTestDatabase((dir / "cloud.db").string());
    if (database) dbPath = database.value();
  }
  void SetUp() override { TH_REQUIRE_CLOUD_DATABASE(database); }
  ~UserDataAccess() override {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  void start(bool legacyAppKeyTrust = false) {
    cloud_server::CloudServerConfig config = test_support::localCloudConfig(dbPath);
    config.legacyAppKeyTrust = legacyAppKeyTrust;
    config.mailOutbox = [this](const cloud_server::PasswordReset& reset) {
      std::lock_guard lock(mailMutex);
      mailed[reset.userName] = reset.newPassword;
    };
    auto started = cloud_server::CloudServer::start(config);
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started.value());
    api.initialize(settings::kApiKey, settings::kSecretKey);
    api.setLocalURL("http://", "127.0.0.1", server->port());
    ann = sessionOf("ann");
    bob = sessionOf("bob");
    // Documents are stored public unless a case asks for rules (dataACL empty).
    api.service().setOtherMetaHeaders({{"dataACL", ""}});
  }

  test_support::CloudAnswer run(const Op& op) { return test_support::awaitAnswer(api, op); }

  std::string sessionOf(const std::string& name) {
    auto& users = api.buildUserService();
    run([&](auto& cb) { users.createUser(name, "pw " + name, name + "@example.com", cb); });
    auto authed = run([&](auto& cb) { users.authenticate(name, "pw " + name, cb); });
    auto user = authed.result ? authed.result->record<cloud::User>() : nullptr;
    EXPECT_TRUE(user && user->getSessionId());
    return user && user->getSessionId() ? *user->getSessionId() : "";
  }

  // The shared request settings of a requester: its session id and the admin key.
  void as(Who who) {
    api.service().setSessionId(who == Who::Owner   ? std::optional<std::string>(ann)
                               : who == Who::Other ? std::optional<std::string>(bob)
                                                   : std::nullopt);
    api.service().setAdminKey(who == Who::Admin ? settings::kAdminKey : "");
  }
  test_support::CloudAnswer runAs(Who who, const Op& op) {
    as(who);
    auto answer = run(op);
    as(Who::NoSession);
    return answer;
  }
  // An operation that must succeed (the setting up of a case).
  void mustAs(Who who, const Op& op) {
    auto answer = runAs(who, op);
    ASSERT_FALSE(answer.error) << answer.error->getMessage();
  }
  void withRules(const std::string& rules, const std::function<void()>& body) {
    api.service().setOtherMetaHeaders({{"dataACL", rules}});
    body();
    api.service().setOtherMetaHeaders({{"dataACL", ""}});
  }

  // The new password a reset mailed to a user ("" when none), forgotten once read.
  std::string takeMail(const std::string& userName) {
    std::lock_guard lock(mailMutex);
    return mailed.contains(userName) ? std::exchange(mailed[userName], "") : "";
  }

  // Each row's operation by each requester: the answer it expects, and, for a
  // requester refused (or answered as the admin key is not), the row's data as
  // it was before.
  void expectEach(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      for (std::size_t i = 0; i < 4; ++i) {
        const Who who = kEveryone[i];
        if (row.prepare) row.prepare();
        const std::string before = row.state ? row.state() : "";
        auto answer = runAs(who, row.op);
        const std::string got = answer.error  ? answer.error->getAppErrorCode()
                                : row.reading ? row.reading(answerJson(answer))
                                              : "ok";
        EXPECT_EQ(got, row.expected[i]) << row.operation << " by " << nameOf(who)
                                        << (answer.error ? ": " + answer.error->getMessage() : "");
        // A requester refused, or one whose view holds nothing to change, changes nothing.
        const bool mayChange = row.expected[i] == row.expected[3];  // as the admin key may
        if (row.state && !mayChange) {
          EXPECT_EQ(row.state(), before)
              << row.operation << " by " << nameOf(who) << " changed data";
        }
      }
    }
  }

  // The whole answer text as JSON ({} for a fault).
  static Json answerJson(const test_support::CloudAnswer& a) {
    if (!a.result) return Json::object();
    std::string text;
    if (auto u = a.result->record<cloud::User>()) text = u->getStrResponse();
    if (auto s = a.result->record<cloud::Storage>()) text = s->getStrResponse();
    if (auto g = a.result->record<cloud::Game>()) text = g->getStrResponse();
    if (auto r = a.result->record<cloud::Reward>()) text = r->getStrResponse();
    if (auto p = a.result->record<cloud::PushNotification>()) text = p->getStrResponse();
    if (a.result->isList()) {
      if (auto list = a.result->list<cloud::Reward>(); !list.empty())
        text = list[0]->getStrResponse();
      if (auto list = a.result->list<cloud::Game>(); !list.empty())
        text = list[0]->getStrResponse();
      if (auto list = a.result->list<cloud::User>(); !list.empty())
        text = list[0]->getStrResponse();
    }
    auto parsed = platform::parseJson(text);
    return parsed ? parsed.value() : Json::object();
  }
  static const Json& storageOf(const Json& answer) {
    static const Json kNone = Json::object();
    const Json* s = answer.find("orvane");
    s = s ? s->find("response") : nullptr;
    s = s ? s->find("storage") : nullptr;
    return s ? *s : kNone;
  }
  static std::vector<Json> docsOf(const Json& answer) {
    const Json* docs = storageOf(answer).find("jsonDoc");
    if (!docs) return {};
    if (docs->isArray()) return docs->asArray();
    return {*docs};
  }

  std::filesystem::path dir;
  // The SQLite file in dir, or a PostgreSQL database.
  platform::Result<std::string> database = platform::Error{"not made yet"};
  std::string dbPath;
  std::unique_ptr<cloud_server::CloudServer> server;
  cloud::OrvaneAPI api;
  std::string ann, bob;
  std::mutex mailMutex;
  std::map<std::string, std::string> mailed;  // by user name
};

TEST_F(UserDataAccess, EachOperationByOwnerAnotherUserNoSessionAndAdminKey) {
  start();
  auto& storage = api.buildStorageService();
  auto& games = api.buildGameService();
  auto& board = api.buildScoreBoardService();
  auto& rewards = api.buildRewardService();
  auto& push = api.buildPushNotificationService();
  cloud::QueryBuilder q;
  int unique = 0;
  auto fresh = [&](const char* prefix) { return prefix + std::to_string(++unique); };

  // ann: 100 gold points in puck, a score, a phone; bob: a score; the channel
  // news; ann's document "secret" that the rule list [[]] keeps to her alone.
  mustAs(Who::Admin, [&](auto& cb) { rewards.createReward("gold", "cup", cb); });
  mustAs(Who::Admin, [&](auto& cb) { games.createGame("puck", "table hockey", cb); });
  mustAs(Who::Owner, [&](auto& cb) { rewards.earnRewards("puck", "ann", "gold", 100, cb); });
  std::string annScore;
  {
    auto saved = runAs(Who::Owner, [&](auto& cb) { board.saveUserScore("puck", "ann", 30, cb); });
    auto game = saved.result ? saved.result->record<cloud::Game>() : nullptr;
    auto* score = game ? std::get_if<cloud::Score>(&game->getScoreList()) : nullptr;
    ASSERT_TRUE(score && score->getScoreId());
    annScore = *score->getScoreId();
  }
  mustAs(Who::Other, [&](auto& cb) { board.saveUserScore("puck", "bob", 20, cb); });
  mustAs(Who::Owner,
         [&](auto& cb) { push.storeDeviceToken("ann", "ann-phone", cloud::DeviceType::iOS, cb); });
  mustAs(Who::Admin, [&](auto& cb) { push.createChannelForApp("news", "daily", cb); });
  const Json secretBody = Json(Json::Object{{"code", "s3cret"}, {"name", "secret"}});
  std::string secret;
  withRules("[[]]", [&] {
    auto stored = runAs(
        Who::Owner, [&](auto& cb) { storage.insertJSONDocument("club", "notes", secretBody, cb); });
    auto docs = docsOf(answerJson(stored));
    ASSERT_EQ(docs.size(), 1u);
    secret = *docs[0]["_id"].getString("$oid");
  });
  ASSERT_FALSE(secret.empty());
  std::string victim;  // a document of ann's that a delete may take
  auto newVictim = [&] {
    mustAs(Who::Admin, [&](auto& cb) { storage.deleteAllDocuments("club", "victims", cb); });
    withRules("[[]]", [&] {
      auto stored = runAs(Who::Owner, [&](auto& cb) {
        storage.insertJSONDocument("club", "victims", Json(Json::Object{{"name", "victim"}}), cb);
      });
      auto docs = docsOf(answerJson(stored));
      victim = docs.empty() ? "" : docs[0]["_id"].getString("$oid").value_or("");
    });
  };

  // The state that the rows change, each read with the admin key.
  auto adminText = [&](const Op& op) {
    return platform::writeJson(answerJson(runAs(Who::Admin, op)));
  };
  auto annsPoints = [&] {
    return adminText([&](auto& cb) { rewards.getGameRewardPointsForUser("puck", "ann", cb); });
  };
  auto annsScores = [&] {
    return adminText([&](auto& cb) { board.getScoresByUser("puck", "ann", cb); });
  };
  auto delivered = [&](const Op& op) {
    Json answer = answerJson(runAs(Who::Admin, op));
    return std::to_string(answer["orvane"]["response"]["push"].getNumber("delivered").value_or(-1));
  };
  // How many of ann's devices a push to her reaches, and a push to news.
  auto annsDevices = [&] {
    return delivered([&](auto& cb) { push.sendPushMessageToUser("ann", "count", cb); });
  };
  auto newsReach = [&] {
    return delivered([&](auto& cb) { push.sendPushMessageToChannel("news", "count", cb); });
  };
  auto annsOutbox = [&] {
    auto messages = cloud_server::PushService::listOutbox(dbPath, "ann-phone");
    return messages ? std::to_string(messages->size()) : "?";
  };
  auto secretDoc = [&] {
    return adminText([&](auto& cb) { storage.findDocumentById("club", "notes", secret, cb); });
  };
  auto victims = [&] {
    return adminText([&](auto& cb) { storage.findAllDocumentsCount("club", "victims", cb); });
  };

  // Readings of document answers: how many of ann's secret documents an
  // answer shows, and how many documents a change changed.
  const Reading secretsShown = [](const Json& answer) {
    int shown = 0;
    for (const Json& doc : docsOf(answer)) shown += doc.getString("name") == "secret";
    return std::to_string(shown);
  };
  const Reading changed = [](const Json& answer) {
    return platform::numberText(storageOf(answer).getNumber("recordCount").value_or(-1));
  };
  const std::vector<std::string> ownerAndAdminSee = {"1", "0", "0", "1"};
  const std::vector<std::string> byIdOwnerOrAdmin = {"ok", "2004", "2004", "ok"};
  const Json all = q.build("name", "secret", "$eq");
  auto secretChange = [&](const char* member) {
    return Json(Json::Object{
        {"code", "s3cret"}, {"name", "secret"}, {member, static_cast<double>(++unique)}});
  };
  const cloud::GeoTag here(12.5, 77.25);

  const std::vector<Row> rows = {
      // Rewards.
      {"createReward", [&](auto& cb) { rewards.createReward(fresh("r"), "cup", cb); }, kOpen},
      {"getAllRewards", [&](auto& cb) { rewards.getAllRewards(cb); }, kOpen},
      {"getAllRewardsCount", [&](auto& cb) { rewards.getAllRewardsCount(cb); }, kOpen},
      {"getAllRewardsWithPaging", [&](auto& cb) { rewards.getAllRewardsWithPaging(5, 0, cb); },
       kOpen},
      {"getRewardByName", [&](auto& cb) { rewards.getRewardByName("gold", cb); }, kOpen},
      {"earnRewards", [&](auto& cb) { rewards.earnRewards("puck", "ann", "gold", 5, cb); },
       kOwnerOrAdmin, annsPoints},
      {"redeemRewards", [&](auto& cb) { rewards.redeemRewards("puck", "ann", "gold", 5, cb); },
       kOwnerOrAdmin, annsPoints},
      {"getGameRewardPointsForUser",
       [&](auto& cb) { rewards.getGameRewardPointsForUser("puck", "ann", cb); }, kOpen},
      {"getTopNRewardEarners",
       [&](auto& cb) { rewards.getTopNRewardEarners("puck", "gold", 3, cb); }, kOpen},
      {"getAllRewardsByUser", [&](auto& cb) { rewards.getAllRewardsByUser("ann", "gold", cb); },
       kOpen},
      {"getUserRankingOnReward",
       [&](auto& cb) { rewards.getUserRankingOnReward("puck", "gold", "ann", cb); }, kOpen},
      {"getTopNRewardEarnersByGroup",
       [&](auto& cb) {
         rewards.getTopNRewardEarnersByGroup("puck", "gold", {"ann", "bob"}, cb);
       },
       kOpen},
      // Games and the score board.
      {"createGame", [&](auto& cb) { games.createGame(fresh("g"), "about", cb); }, kOpen},
      {"getGameByName", [&](auto& cb) { games.getGameByName("puck", cb); }, kOpen},
      {"getAllGames", [&](auto& cb) { games.getAllGames(cb); }, kOpen},
      {"getAllGamesCount", [&](auto& cb) { games.getAllGamesCount(cb); }, kOpen},
      {"getAllGamesWithPaging", [&](auto& cb) { games.getAllGamesWithPaging(5, 0, cb); }, kOpen},
      {"saveUserScore", [&](auto& cb) { board.saveUserScore("puck", "ann", 1e9, cb); },
       kOwnerOrAdmin, annsScores},
      {"editScoreValueById", [&](auto& cb) { board.editScoreValueById(annScore, ++unique, cb); },
       kOwnerOrAdmin, annsScores},
      {"getScoresByUser", [&](auto& cb) { board.getScoresByUser("puck", "ann", cb); }, kOpen},
      {"getLowestScoreByUser", [&](auto& cb) { board.getLowestScoreByUser("puck", "ann", cb); },
       kOpen},
      {"getAverageScoreByUser", [&](auto& cb) { board.getAverageScoreByUser("puck", "ann", cb); },
       kOpen},
      {"getHighestScoreByUser", [&](auto& cb) { board.getHighestScoreByUser("puck", "ann", cb); },
       kOpen},
      {"getTopRankings", [&](auto& cb) { board.getTopRankings("puck", cb); }, kOpen},
      {"getTopNRankings", [&](auto& cb) { board.getTopNRankings("puck", 3, cb); }, kOpen},
      {"getTopNRankers", [&](auto& cb) { board.getTopNRankers("puck", 3, cb); }, kOpen},
      {"getUserRanking", [&](auto& cb) { board.getUserRanking("puck", "ann", cb); }, kOpen},
      {"getLastScoreByUser", [&](auto& cb) { board.getLastScoreByUser("puck", "ann", cb); }, kOpen},
      {"getLastGameScore", [&](auto& cb) { board.getLastGameScore("ann", cb); }, kOpen},
      {"getTopRankingsByGroup",
       [&](auto& cb) {
         board.getTopRankingsByGroup("puck", {"ann", "bob"}, cb);
       },
       kOpen},
      {"getTopNRankersByGroup",
       [&](auto& cb) {
         board.getTopNRankersByGroup("puck", {"ann", "bob"}, cb);
       },
       kOpen},
      {"getTopNTargetRankers (the session's own)",
       [&](auto& cb) { board.getTopNTargetRankers("puck", 1, cb); },
       {"ok", "ok", "2105", "2105"}},
      // Push.
      {"storeDeviceToken",
       [&](auto& cb) { push.storeDeviceToken("ann", "ann-tab", cloud::DeviceType::ANDROID, cb); },
       kOwnerOrAdmin, annsDevices,
       [&] { runAs(Who::Admin, [&](auto& cb) { push.deleteDeviceToken("ann", "ann-tab", cb); }); }},
      {"deleteDeviceToken", [&](auto& cb) { push.deleteDeviceToken("ann", "ann-tab", cb); },
       kOwnerOrAdmin, annsDevices,
       [&] {
         mustAs(Who::Owner, [&](auto& cb) {
           push.storeDeviceToken("ann", "ann-tab", cloud::DeviceType::ANDROID, cb);
         });
       }},
      {"createChannelForApp", [&](auto& cb) { push.createChannelForApp(fresh("c"), "d", cb); },
       kOpen},
      {"subscribeToChannel", [&](auto& cb) { push.subscribeToChannel("news", "ann", cb); },
       kOwnerOrAdmin, newsReach,
       [&] {
         runAs(Who::Admin, [&](auto& cb) { push.unsubscribeFromChannel("news", "ann", cb); });
       }},
      {"unsubscribeFromChannel", [&](auto& cb) { push.unsubscribeFromChannel("news", "ann", cb); },
       kOwnerOrAdmin, newsReach,
       [&] { mustAs(Who::Owner, [&](auto& cb) { push.subscribeToChannel("news", "ann", cb); }); }},
      {"registerAndSubscribe",
       [&](auto& cb) {
         push.registerAndSubscribe("ann", "news", "ann-watch", cloud::DeviceType::WP7, cb);
       },
       kOwnerOrAdmin, newsReach,
       [&] {
         runAs(Who::Admin, [&](auto& cb) { push.deleteDeviceToken("ann", "ann-watch", cb); });
       }},
      {"unsubscribeDeviceToChannel",
       [&](auto& cb) { push.unsubscribeDeviceToChannel("ann", "news", "ann-watch", cb); },
       kOwnerOrAdmin, newsReach,
       [&] {
         mustAs(Who::Owner, [&](auto& cb) {
           push.registerAndSubscribe("ann", "news", "ann-watch", cloud::DeviceType::WP7, cb);
         });
       }},
      {"sendPushMessageToUser", [&](auto& cb) { push.sendPushMessageToUser("ann", "hi", cb); },
       kOwnerOrAdmin, annsOutbox},
      {"sendPushMessageToGroup", [&](auto& cb) { push.sendPushMessageToGroup("hi", {"ann"}, cb); },
       kOwnerOrAdmin, annsOutbox},
      {"sendPushMessageToAll", [&](auto& cb) { push.sendPushMessageToAll("hi", cb); }, kAdminOnly,
       annsOutbox},
      {"sendPushMessageToAllByType",
       [&](auto& cb) { push.sendPushMessageToAllByType("hi", cloud::DeviceType::iOS, cb); },
       kAdminOnly, annsOutbox},
      {"sendPushMessageToChannel",
       [&](auto& cb) { push.sendPushMessageToChannel("news", "hi", cb); }, kAdminOnly, annsOutbox},
      {"sendPushToTargetUsers",
       [&](auto& cb) { push.sendPushToTargetUsers("hi", "club", "notes", all, cb); }, kAdminOnly,
       annsOutbox},
      // Documents: ann's "secret" kept to her by the rule list [[]].
      {"insertJSONDocument",
       [&](auto& cb) { storage.insertJSONDocument("club", "inbox", secretChange("n"), cb); },
       kOpen},
      {"findAllDocuments", [&](auto& cb) { storage.findAllDocuments("club", "notes", cb); },
       ownerAndAdminSee, nullptr, nullptr, secretsShown},
      {"findAllDocumentsByPaging",
       [&](auto& cb) { storage.findAllDocumentsByPaging("club", "notes", 10, 0, cb); },
       ownerAndAdminSee, nullptr, nullptr, secretsShown},
      {"findAllCollections", [&](auto& cb) { storage.findAllCollections("club", cb); }, kOpen},
      {"findAllDocumentsCount",
       [&](auto& cb) { storage.findAllDocumentsCount("club", "notes", cb); }, ownerAndAdminSee,
       nullptr, nullptr, changed},
      {"findDocumentById", [&](auto& cb) { storage.findDocumentById("club", "notes", secret, cb); },
       byIdOwnerOrAdmin},
      {"findDocumentByKeyValue",
       [&](auto& cb) { storage.findDocumentByKeyValue("club", "notes", "name", "secret", cb); },
       ownerAndAdminSee, nullptr, nullptr, secretsShown},
      {"findDocumentsByLocation",
       [&](auto& cb) {
         storage.findDocumentsByLocation("club", "notes", q.buildGeoQuery(here, "$near", 1e4), cb);
       },
       kOpen},
      {"findDocumentsByQuery",
       [&](auto& cb) { storage.findDocumentsByQuery("club", "notes", all, cb); }, ownerAndAdminSee,
       nullptr, nullptr, secretsShown},
      {"findDocumentsByQueryWithPaging",
       [&](auto& cb) { storage.findDocumentsByQueryWithPaging("club", "notes", all, 10, 0, cb); },
       ownerAndAdminSee, nullptr, nullptr, secretsShown},
      {"findDocsWithQueryPagingOrderBy",
       [&](auto& cb) {
         storage.findDocsWithQueryPagingOrderBy("club", "notes", all, 10, 0, "name", "ASCENDING",
                                                cb);
       },
       ownerAndAdminSee, nullptr, nullptr, secretsShown},
      {"updateDocumentByKeyValue",
       [&](auto& cb) {
         storage.updateDocumentByKeyValue("club", "notes", "name", "secret", secretChange("k"), cb);
       },
       ownerAndAdminSee, secretDoc, nullptr, changed},
      {"updateDocumentByDocId",
       [&](auto& cb) {
         storage.updateDocumentByDocId("club", "notes", secret, secretChange("i"), cb);
       },
       byIdOwnerOrAdmin, secretDoc},
      {"updateDocumentByQuery",
       [&](auto& cb) {
         storage.updateDocumentByQuery("club", "notes", all, secretChange("q"), cb);
       },
       ownerAndAdminSee, secretDoc, nullptr, changed},
      {"addOrUpdateKeys",
       [&](auto& cb) { storage.addOrUpdateKeys("club", "notes", secret, secretChange("a"), cb); },
       byIdOwnerOrAdmin, secretDoc},
      {"grantAccessOnDoc",
       [&](auto& cb) {
         storage.grantAccessOnDoc("club", "notes", secret, std::vector<ACL>{ACL("carl", "R")}, cb);
       },
       byIdOwnerOrAdmin, secretDoc,
       [&] {
         mustAs(Who::Owner, [&](auto& cb) {
           storage.revokeAccessOnDoc("club", "notes", secret, ACL("carl", "R"), cb);
         });
       }},
      {"revokeAccessOnDoc",
       [&](auto& cb) {
         storage.revokeAccessOnDoc("club", "notes", secret, std::vector<ACL>{ACL("carl", "R")}, cb);
       },
       byIdOwnerOrAdmin, secretDoc,
       [&] {
         mustAs(Who::Owner, [&](auto& cb) {
           storage.grantAccessOnDoc("club", "notes", secret, ACL("carl", "R"), cb);
         });
       }},
      // To another user or no session no document holds the value: theirs
      // stores (or, later, changes) a document of their own, never ann's.
      {"saveOrupdateDocumentByKeyValue",
       [&](auto& cb) {
         storage.saveOrupdateDocumentByKeyValue("club", "notes", "code", "s3cret",
                                                secretChange("s"), cb);
       },
       {"ann's", "not ann's", "not ann's", "ann's"},
       secretDoc,
       nullptr,
       [&](const Json& answer) -> std::string {
         std::size_t anns = 0;
         auto docs = docsOf(answer);
         for (Json doc : docs) anns += doc["_id"].getString("$oid") == secret;
         if (docs.empty()) return "none";
         return anns == 0 ? "not ann's" : "ann's";
       }},
      {"deleteDocumentById",
       [&](auto& cb) { storage.deleteDocumentById("club", "victims", victim, cb); },
       byIdOwnerOrAdmin, victims, newVictim},
      {"deleteDocumentsByKeyValue",
       [&](auto& cb) {
         storage.deleteDocumentsByKeyValue("club", "victims", "name", "victim", cb);
       },
       {"1", "0", "0", "1"},
       victims,
       newVictim,
       changed},
      {"deleteAllDocuments",
       [&](auto& cb) { storage.deleteAllDocuments("club", "victims", cb); },
       {"1", "0", "0", "1"},
       victims,
       newVictim,
       changed},
  };

  expectEach(rows);
}

// The user service: changing or removing an account takes the user's session
// or the admin key, locking takes the admin key, and a user's email and
// profile show only to that user and the admin key; names stay public. carl
// is locked, so that the locked listings hold someone.
TEST_F(UserDataAccess, EachUserOperationByOwnerAnotherUserNoSessionAndAdminKey) {
  start();
  auto& users = api.buildUserService();
  int unique = 0;
  auto fresh = [&](const char* prefix) { return prefix + std::to_string(++unique); };
  cloud::User annProfile;
  annProfile.setUserName("ann");
  cloud::Profile profile;
  profile.setCity("Oslo");
  profile.setMobile("555 0100");
  annProfile.setProfile(profile);
  mustAs(Who::Owner, [&](auto& cb) { users.createOrUpdateProfile(&annProfile, cb); });
  sessionOf("carl");
  mustAs(Who::Admin, [&](auto& cb) { users.lockUser("carl", cb); });

  // ann's account as the admin key reads it, and whether her password holds.
  auto annsAccount = [&] {
    return platform::writeJson(
        answerJson(runAs(Who::Admin, [&](auto& cb) { users.getUser("ann", cb); })));
  };
  auto annsPassword = [&] {
    auto answer = runAs(Who::NoSession, [&](auto& cb) { users.authenticate("ann", "pw ann", cb); });
    return answer.error ? answer.error->getAppErrorCode() : std::string("holds");
  };
  // A reading of user answers: the users whose personal data (email, profile)
  // the answer shows, of those it lists; "-" for none.
  const Reading personalShown = [](const Json& answer) {
    const Json* user = answer.find("orvane");
    user = user ? user->find("response") : nullptr;
    user = user ? user->find("users") : nullptr;
    user = user ? user->find("user") : nullptr;
    if (!user) return std::string("no user");
    std::vector<Json> listed = user->isArray() ? user->asArray() : std::vector<Json>{*user};
    std::string shown;
    for (const Json& u : listed) {
      const bool email = u.find("email"), withProfile = u.find("profile");
      if (!u.getString("userName")) return std::string("a user without a name");
      if (email || withProfile) shown += (shown.empty() ? "" : " ") + *u.getString("userName");
      if (*u.getString("userName") == "ann" && email != withProfile) return std::string("half");
    }
    return shown.empty() ? std::string("-") : shown;
  };
  const std::vector<std::string> annsOwnAndAdmin = {"ann", "-", "-", "ann"};
  std::string spare;  // a session of ann's that logout ends
  // After a reset: ann's known password again, from the one that was mailed.
  auto annsPasswordBack = [&] {
    if (std::string mailedPassword = takeMail("ann"); !mailedPassword.empty()) {
      mustAs(Who::NoSession,
             [&](auto& cb) { users.changeUserPassword("ann", mailedPassword, "pw ann", cb); });
    }
  };

  const std::vector<Row> rows = {
      // Reads: names for everyone, personal data for the user and the admin key.
      {"getUser", [&](auto& cb) { users.getUser("ann", cb); }, annsOwnAndAdmin, nullptr, nullptr,
       personalShown},
      {"getUserByEmailId",
       [&](auto& cb) { users.getUserByEmailId("ann@example.com", cb); },
       {"ann", "1301", "1301", "ann"},
       nullptr,
       nullptr,
       personalShown},
      {"getUserByEmailId (nobody's)",
       [&](auto& cb) { users.getUserByEmailId("nobody@example.com", cb); },
       {"1301", "1301", "1301", "1301"}},
      {"getAllUsers",
       [&](auto& cb) { users.getAllUsers(cb); },
       {"ann", "bob", "-", "ann bob carl"},
       nullptr,
       nullptr,
       personalShown},
      {"getAllUsersByPaging",
       [&](auto& cb) { users.getAllUsersByPaging(2, 0, cb); },
       {"ann", "bob", "-", "ann bob"},
       nullptr,
       nullptr,
       personalShown},
      {"getAllUsersCount", [&](auto& cb) { users.getAllUsersCount(cb); }, kOpen},
      {"getLockedUsers",
       [&](auto& cb) { users.getLockedUsers(cb); },
       {"-", "-", "-", "carl"},
       nullptr,
       nullptr,
       personalShown},
      {"getLockedUsersWithPaging",
       [&](auto& cb) { users.getLockedUsersWithPaging(5, 0, cb); },
       {"-", "-", "-", "carl"},
       nullptr,
       nullptr,
       personalShown},
      {"getLockedUsersCount", [&](auto& cb) { users.getLockedUsersCount(cb); }, kOpen},
      // Open: a new account, a login, a logout by the session id itself, and a
      // change of password that the old password proves (here to itself).
      {"createUser",
       [&](auto& cb) {
         const std::string name = fresh("new");
         users.createUser(name, "pw", name + "@example.com", cb);
       },
       kOpen},
      {"authenticate", [&](auto& cb) { users.authenticate("ann", "pw ann", cb); }, kOpen},
      {"logout", [&](auto& cb) { users.logout(spare, cb); }, kOpen, nullptr,
       [&] {
         auto authed = run([&](auto& cb) { users.authenticate("ann", "pw ann", cb); });
         auto user = authed.result ? authed.result->record<cloud::User>() : nullptr;
         spare = user && user->getSessionId() ? *user->getSessionId() : "";
       }},
      {"changeUserPassword (the old one right)",
       [&](auto& cb) { users.changeUserPassword("ann", "pw ann", "pw ann", cb); }, kOpen,
       annsPassword},
      {"changeUserPassword (the old one wrong)",
       [&](auto& cb) { users.changeUserPassword("ann", "guess", "mine now", cb); },
       {"1201", "1201", "1201", "1201"}},
      // Changes of ann's account: her session or the admin key.
      {"updateEmail",
       [&](auto& cb) { users.updateEmail("ann", fresh("ann") + "@example.com", cb); },
       kOwnerOrAdmin, annsAccount},
      {"createOrUpdateProfile",
       [&](auto& cb) {
         cloud::User changed = annProfile;
         cloud::Profile p = profile;
         p.setCity(fresh("city"));
         changed.setProfile(p);
         users.createOrUpdateProfile(&changed, cb);
       },
       kOwnerOrAdmin, annsAccount},
      // A reset mails a new password to ann: from a stranger it would lock her
      // out of the one she knows. Each success is undone before the next attempt.
      {"resetUserPassword", [&](auto& cb) { users.resetUserPassword("ann", cb); }, kOwnerOrAdmin,
       annsPassword, annsPasswordBack},
      // Locking is an operator's: not even ann may lock or unlock herself.
      {"lockUser", [&](auto& cb) { users.lockUser("ann", cb); }, kAdminOnly, annsAccount,
       [&] { mustAs(Who::Admin, [&](auto& cb) { users.unlockUser("ann", cb); }); }},
      {"unlockUser", [&](auto& cb) { users.unlockUser("ann", cb); }, kAdminOnly, annsAccount,
       [&] { mustAs(Who::Admin, [&](auto& cb) { users.lockUser("ann", cb); }); }},
      // Removing ann ends her sessions: each attempt gets her back with a new one.
      {"deleteUser", [&](auto& cb) { users.deleteUser("ann", cb); }, kOwnerOrAdmin, annsAccount,
       [&] {
         annsPasswordBack();
         ann = sessionOf("ann");
       }},
  };
  expectEach(rows);
}

// Finding a user by email: to anyone but that user and the admin key, an
// email that someone holds answers exactly as one that nobody holds, in any
// case of its letters.
TEST_F(UserDataAccess, FindingAUserByEmailTellsAStrangerNothing) {
  start();
  auto& users = api.buildUserService();
  auto answerTo = [&](Who who, const std::string& email) {
    auto answer = runAs(who, [&](auto& cb) { users.getUserByEmailId(email, cb); });
    if (!answer.error) {
      auto user = answer.result ? answer.result->record<cloud::User>() : nullptr;
      return "found " + (user ? user->getUserName().value_or("?") : std::string("?"));
    }
    return answer.error->getHttpErrorCode() + " " + answer.error->getAppErrorCode() + " " +
           answer.error->getMessage();
  };
  const std::string nobody = answerTo(Who::Admin, "nobody@example.com");
  EXPECT_EQ(nobody.substr(0, 8), "404 1301");
  for (Who stranger : {Who::Other, Who::NoSession}) {
    for (const char* email : {"ann@example.com", "ANN@example.com", "nobody@example.com"}) {
      EXPECT_EQ(answerTo(stranger, email), nobody) << nameOf(stranger) << " asking for " << email;
    }
  }
  EXPECT_EQ(answerTo(Who::Owner, "ANN@example.com"), "found ann");
  EXPECT_EQ(answerTo(Who::Other, "bob@example.com"), "found bob");
}

// One user's session redeems another's points; no session earns points; a
// user saves and edits another's scores, registers a device under another's
// name (to read their pushes on a phone of their own), deletes another's
// device and subscribes another to a channel. Each is refused now, and the
// victim's data stays as it was.
TEST_F(UserDataAccess, AUserActsOnAnothersPointsScoresAndDevicesNoMore) {
  start();
  auto& rewards = api.buildRewardService();
  auto& games = api.buildGameService();
  auto& board = api.buildScoreBoardService();
  auto& push = api.buildPushNotificationService();
  mustAs(Who::Admin, [&](auto& cb) { rewards.createReward("gold", "cup", cb); });
  mustAs(Who::Admin, [&](auto& cb) { games.createGame("puck", "table hockey", cb); });
  mustAs(Who::Admin, [&](auto& cb) { push.createChannelForApp("news", "daily", cb); });
  mustAs(Who::Owner, [&](auto& cb) { rewards.earnRewards("puck", "ann", "gold", 40, cb); });
  auto saved = runAs(Who::Owner, [&](auto& cb) { board.saveUserScore("puck", "ann", 50, cb); });
  auto game = saved.result ? saved.result->record<cloud::Game>() : nullptr;
  auto* score = game ? std::get_if<cloud::Score>(&game->getScoreList()) : nullptr;
  ASSERT_TRUE(score && score->getScoreId());
  const std::string annScore = *score->getScoreId();
  mustAs(Who::Owner,
         [&](auto& cb) { push.storeDeviceToken("ann", "ann-phone", cloud::DeviceType::iOS, cb); });

  struct Attempt {
    const char* what;
    Who who;
    Op op;
    const char* fault;
  };
  const std::vector<Attempt> attempts = {
      {"bob redeems ann's 40 points", Who::Other,
       [&](auto& cb) { rewards.redeemRewards("puck", "ann", "gold", 40, cb); }, "2402"},
      {"no session earns 1,000,000 points", Who::NoSession,
       [&](auto& cb) { rewards.earnRewards("puck", "ann", "gold", 1e6, cb); }, "2401"},
      {"bob saves a score of 10^9 for ann", Who::Other,
       [&](auto& cb) { board.saveUserScore("puck", "ann", 1e9, cb); }, "2402"},
      {"bob edits ann's score to 0", Who::Other,
       [&](auto& cb) { board.editScoreValueById(annScore, 0, cb); }, "2402"},
      {"bob registers his phone under ann's name", Who::Other,
       [&](auto& cb) { push.storeDeviceToken("ann", "bob-phone", cloud::DeviceType::ANDROID, cb); },
       "2402"},
      {"bob deletes ann's phone", Who::Other,
       [&](auto& cb) { push.deleteDeviceToken("ann", "ann-phone", cb); }, "2402"},
      {"bob subscribes ann to a channel", Who::Other,
       [&](auto& cb) { push.subscribeToChannel("news", "ann", cb); }, "2402"},
  };
  for (const Attempt& a : attempts) {
    auto answer = runAs(a.who, a.op);
    ASSERT_TRUE(answer.error) << a.what << " succeeded";
    EXPECT_EQ(answer.error->getAppErrorCode(), a.fault) << a.what;
  }

  auto points = runAs(Who::NoSession,
                      [&](auto& cb) { rewards.getGameRewardPointsForUser("puck", "ann", cb); });
  auto list = points.result ? points.result->list<cloud::Reward>()
                            : decltype(points.result->list<cloud::Reward>()){};
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->getPoints(), 40);
  auto best =
      runAs(Who::NoSession, [&](auto& cb) { board.getHighestScoreByUser("puck", "ann", cb); });
  auto bestGame = best.result ? best.result->record<cloud::Game>() : nullptr;
  auto* bestScore = bestGame ? std::get_if<cloud::Score>(&bestGame->getScoreList()) : nullptr;
  ASSERT_TRUE(bestScore);
  EXPECT_EQ(bestScore->getValue(), 50);
  // A push to ann reaches her phone alone, and news reaches nobody.
  mustAs(Who::Admin, [&](auto& cb) { push.sendPushMessageToUser("ann", "your turn", cb); });
  mustAs(Who::Admin, [&](auto& cb) { push.sendPushMessageToChannel("news", "headline", cb); });
  auto outbox = cloud_server::PushService::listOutbox(dbPath, "");
  ASSERT_TRUE(outbox.ok());
  ASSERT_EQ(outbox->size(), 1u);
  EXPECT_EQ(outbox->front().deviceToken, "ann-phone");
}

// ann grants bob W alone: a change of his answers how many documents it
// changed, never the document, its owner or its rules.
TEST_F(UserDataAccess, WriteAloneLearnsTheCountNotTheDocument) {
  start();
  auto& storage = api.buildStorageService();
  std::string id;
  withRules(R"([{"bob":"W","carl":"R"}])", [&] {
    auto stored = runAs(Who::Owner, [&](auto& cb) {
      storage.insertJSONDocument("club", "notes", Json(Json::Object{{"plan", "attack"}}), cb);
    });
    auto docs = docsOf(answerJson(stored));
    ASSERT_EQ(docs.size(), 1u);
    id = *docs[0]["_id"].getString("$oid");
  });
  auto read =
      runAs(Who::Other, [&](auto& cb) { storage.findDocumentById("club", "notes", id, cb); });
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->getAppErrorCode(), "2005");  // bob knows of it: he may change it

  for (const Op& change : std::vector<Op>{
           [&](auto& cb) { storage.addOrUpdateKeys("club", "notes", id, Json::object(), cb); },
           [&](auto& cb) {
             storage.updateDocumentByQuery("club", "notes",
                                           cloud::QueryBuilder().build("plan", "attack", "$eq"),
                                           Json(Json::Object{{"plan", "attack"}}), cb);
           }}) {
    auto answer = runAs(Who::Other, change);
    ASSERT_FALSE(answer.error) << answer.error->getMessage();
    const Json text = answerJson(answer);
    EXPECT_EQ(storageOf(text).getNumber("recordCount"), 1);
    EXPECT_TRUE(docsOf(text).empty());
    const std::string written = platform::writeJson(text);
    for (const char* secret : {"attack", "carl", "ann", "_$acl", "_$owner"}) {
      EXPECT_EQ(written.find(secret), std::string::npos) << secret << " in " << written;
    }
  }
}

// setAclList([]) sends dataACL [[]]: the document is its owner's alone (and
// the admin key's), not every user's. An empty dataACL stores a public one.
TEST_F(UserDataAccess, AnEmptyRuleListKeepsTheDocumentToItsOwner) {
  start();
  auto& storage = api.buildStorageService();
  storage.setAclList(std::vector<ACL>{});  // what a client sends for "nobody else"
  api.service().setOtherMetaHeaders({});
  auto stored = runAs(Who::Owner, [&](auto& cb) {
    storage.insertJSONDocument("club", "notes", Json(Json::Object{{"diary", "mine"}}), cb);
  });
  auto docs = docsOf(answerJson(stored));
  ASSERT_EQ(docs.size(), 1u);
  const std::string id = *docs[0]["_id"].getString("$oid");
  EXPECT_TRUE(docs[0].find("_$acl"));  // restricted, with no rule

  for (Who stranger : {Who::Other, Who::NoSession}) {
    auto read =
        runAs(stranger, [&](auto& cb) { storage.findDocumentById("club", "notes", id, cb); });
    ASSERT_TRUE(read.error) << nameOf(stranger);
    EXPECT_EQ(read.error->getAppErrorCode(), "2004") << nameOf(stranger);
    auto removed =
        runAs(stranger, [&](auto& cb) { storage.deleteAllDocuments("club", "notes", cb); });
    EXPECT_EQ(storageOf(answerJson(removed)).getNumber("recordCount"), 0) << nameOf(stranger);
  }
  EXPECT_FALSE(runAs(Who::Owner, [&](auto& cb) {
                 storage.findDocumentById("club", "notes", id, cb);
               }).error);
  EXPECT_FALSE(runAs(Who::Admin, [&](auto& cb) {
                 storage.findDocumentById("club", "notes", id, cb);
               }).error);

  // Public again: an empty dataACL overrides the rule list set above.
  api.service().setOtherMetaHeaders({{"dataACL", ""}});
  auto open = runAs(Who::Owner, [&](auto& cb) {
    storage.insertJSONDocument("club", "notes", Json(Json::Object{{"board", "ours"}}), cb);
  });
  auto openDocs = docsOf(answerJson(open));
  ASSERT_EQ(openDocs.size(), 1u);
  EXPECT_FALSE(runAs(Who::Other, [&](auto& cb) {
                 storage.findDocumentById("club", "notes", *openDocs[0]["_id"].getString("$oid"),
                                          cb);
               }).error);
}

// bob's save-or-update by a value answers alike whether or not one of ann's
// restricted documents holds it: a new document of his own either way, and
// ann's stays as it was.
TEST_F(UserDataAccess, SaveOrUpdateTellsAStrangerNothingOfHiddenDocuments) {
  start();
  auto& storage = api.buildStorageService();
  withRules("[[]]", [&] {
    mustAs(Who::Owner, [&](auto& cb) {
      storage.insertJSONDocument("club", "notes", Json(Json::Object{{"pin", "1234"}}), cb);
    });
  });
  auto attempt = [&](const std::string& pin) {
    auto answer = runAs(Who::Other, [&](auto& cb) {
      storage.saveOrupdateDocumentByKeyValue("club", "notes", "pin", pin,
                                             Json(Json::Object{{"guess", true}}), cb);
    });
    if (answer.error) return answer.error->getAppErrorCode();
    auto docs = docsOf(answerJson(answer));
    if (docs.size() != 1) return std::string("docs: ") + std::to_string(docs.size());
    return std::string(docs[0]["_$owner"].getString("owner").value_or("none")) + " " +
           std::string(docs[0].getString("pin").value_or("?"));
  };
  EXPECT_EQ(attempt("1234"), "bob 1234");  // held by ann's hidden document
  EXPECT_EQ(attempt("9999"), "bob 9999");  // held by none
  auto anns = runAs(Who::Owner, [&](auto& cb) {
    storage.findDocumentByKeyValue("club", "notes", "pin", "1234", cb);
  });
  std::vector<std::string> owners;
  for (Json doc : docsOf(answerJson(anns))) {
    owners.push_back(doc["_$owner"].getString("owner").value_or("none") +
                     (doc.find("guess") ? " guessed" : ""));
  }
  // bob's own document is public (no rules); ann's is untouched.
  EXPECT_EQ(owners, (std::vector<std::string>{"ann", "bob guessed"}));
}

// A deployment that still acts for users with the app key alone turns the
// legacy trust on; documents keep their rules whatever it says.
TEST_F(UserDataAccess, LegacyTrustLetsTheAppKeyActForUsers) {
  start(/*legacyAppKeyTrust=*/true);
  auto& rewards = api.buildRewardService();
  auto& push = api.buildPushNotificationService();
  auto& storage = api.buildStorageService();
  mustAs(Who::Admin, [&](auto& cb) { rewards.createReward("gold", "cup", cb); });
  EXPECT_FALSE(runAs(Who::NoSession, [&](auto& cb) {
                 rewards.earnRewards("puck", "ann", "gold", 5, cb);
               }).error);
  EXPECT_FALSE(runAs(Who::Other, [&](auto& cb) {
                 push.storeDeviceToken("ann", "t", cloud::DeviceType::iOS, cb);
               }).error);
  EXPECT_FALSE(runAs(Who::NoSession, [&](auto& cb) { push.sendPushMessageToAll("hi", cb); }).error);
  // The user service trusts the app key again too: accounts change, emails show.
  auto& users = api.buildUserService();
  EXPECT_FALSE(runAs(Who::NoSession, [&](auto& cb) {
                 users.updateEmail("ann", "ann2@example.com", cb);
               }).error);
  EXPECT_FALSE(runAs(Who::Other, [&](auto& cb) { users.lockUser("ann", cb); }).error);
  auto read =
      runAs(Who::NoSession, [&](auto& cb) { users.getUserByEmailId("ann2@example.com", cb); });
  auto annRead = read.result ? read.result->record<cloud::User>() : nullptr;
  ASSERT_TRUE(annRead);
  EXPECT_EQ(annRead->getEmail(), "ann2@example.com");
  EXPECT_EQ(annRead->getAccountLocked(), true);
  // The lock ended ann's session: unlocked, she logs in again.
  mustAs(Who::Admin, [&](auto& cb) { users.unlockUser("ann", cb); });
  ann = sessionOf("ann");
  std::string id;
  withRules("[[]]", [&] {
    auto stored = runAs(Who::Owner, [&](auto& cb) {
      storage.insertJSONDocument("club", "notes", Json(Json::Object{{"x", 1}}), cb);
    });
    auto docs = docsOf(answerJson(stored));
    ASSERT_EQ(docs.size(), 1u);
    id = *docs[0]["_id"].getString("$oid");
  });
  auto hidden =
      runAs(Who::NoSession, [&](auto& cb) { storage.findDocumentById("club", "notes", id, cb); });
  ASSERT_TRUE(hidden.error);
  EXPECT_EQ(hidden.error->getAppErrorCode(), "2004");
}

}  // namespace
