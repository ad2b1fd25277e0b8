// Three orvane-server instances on one PostgreSQL database behind HAProxy,
// over TLS with a CA the test makes: what one instance stores the others
// serve; the name and ledger rules hold across instances; an instance killed
// under load loses nothing it acknowledged and repeats nothing it was sent;
// PostgreSQL restarted under load costs faults while it is away and nothing
// acknowledged; and the client trusts only the CA it is given.
#include <functional>
#include <set>

#include "balanced_cloud.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/UserService.h"
#include "cloud_server/sql/database.h"
#include "test_support/cloud_answer.h"

namespace cloud_test {
namespace {

using platform::Json;

std::string body(const std::string& resource, Json inner) {
  Json json;
  json["orvane"][resource] = std::move(inner);
  return platform::writeJson(json);
}

std::string documentBody(Json document) {
  Json inner;
  inner["jsonDoc"] = std::move(document);
  return body("storage", std::move(inner));
}

const std::string kLeague = "storage/insert/dbName/league/collectionName/matches";
const std::map<std::string, std::string> kLeagueNames = {{"dbName", "league"},
                                                         {"collectionName", "matches"}};

class BalancedCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = BalancedCloud::unavailable()) GTEST_SKIP() << *why;
    auto uri = test_support::sharedPostgresCluster()->createDatabase();
    ASSERT_TRUE(uri.ok()) << uri.error().message;
    db = uri.value();
    auto started = cloud.start(db, 3);
    ASSERT_TRUE(started.ok()) << started.error().message;
  }

  // A signed request through the balancer, verified against the test's CA.
  platform::HttpRequest viaBalancer(const std::string& method, const std::string& path,
                                    const std::string& text, const std::string& session = {},
                                    std::map<std::string, std::string> sign = {}) {
    return cloud.withCa(signedRequest(cloud.base(), method, path, text, session, std::move(sign)));
  }

  Answer createUser(const std::string& base, const std::string& name) {
    auto request = signedRequest(
        base, "POST", "1.0/user",
        userBody(
            {{"userName", name}, {"password", "pw-" + name}, {"email", name + "@example.com"}}));
    return sendOne(cloud.withCa(std::move(request)));
  }
  std::string login(const std::string& base, const std::string& name) {
    Answer answer = sendOne(
        cloud.withCa(signedRequest(base, "POST", "1.0/user/authenticateAndCreateSession",
                                   userBody({{"userName", name}, {"password", "pw-" + name}}))));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.user() ? answer.user()->getString("sessionId").value_or("") : "";
  }

  // Documents of the league whose "tag" is tag, as the database holds them.
  std::int64_t documentsTagged(double tag) {
    auto connection = cloud_server::sql::openDatabase(db);
    EXPECT_TRUE(connection.ok());
    if (!connection) return -1;
    cloud_server::sql::Statement count(
        *connection.value(), "SELECT COUNT(*) FROM doc_values WHERE key = 'tag' AND num = ?1");
    count.bindReal(1, tag);
    return count.step() == cloud_server::sql::Step::Row ? count.integer(0) : -1;
  }

  TempDir dir;
  BalancedCloud cloud{dir};
  std::string db;
};

TEST_F(BalancedCloudTest, WhatOneInstanceStoresEveryOtherServes) {
  // Each write through the balancer; which instance took it is in its answer.
  std::set<std::string> writers;
  Answer created = createUser(cloud.base(), "ann");
  ASSERT_EQ(created.status, 200) << created.body;
  writers.insert(created.instance);
  const std::string session = login(cloud.base(), "ann");
  ASSERT_EQ(session.size(), 64u);

  Json document;
  document["tag"] = 7;
  document["player"] = "ann";
  Answer inserted =
      sendOne(viaBalancer("POST", "1.0/" + kLeague, documentBody(document), session, kLeagueNames));
  ASSERT_EQ(inserted.status, 200) << inserted.body;
  writers.insert(inserted.instance);

  Json game;
  game["name"] = "puck";
  game["description"] = "bench";
  Answer madeGame = sendOne(viaBalancer("POST", "1.0/game", body("game", game)));
  ASSERT_EQ(madeGame.status, 200) << madeGame.body;
  Json score;
  score["name"] = "puck";
  score["scores"]["score"]["userName"] = "ann";
  score["scores"]["score"]["value"] = 42;
  Answer saved = sendOne(viaBalancer("POST", "1.0/game/scoreboard", body("game", score), session));
  ASSERT_EQ(saved.status, 200) << saved.body;
  writers.insert(saved.instance);

  Json reward;
  reward["name"] = "coins";
  reward["description"] = "coins won";
  Json rewardInner;
  rewardInner["reward"] = reward;
  ASSERT_EQ(sendOne(viaBalancer("POST", "1.0/game/reward", body("rewards", rewardInner))).status,
            200);
  Answer earned =
      sendOne(viaBalancer("POST", "1.0/game/reward/earn", rewardBody("coins", "ann", 5), session));
  ASSERT_EQ(earned.status, 200) << earned.body;
  writers.insert(earned.instance);
  EXPECT_GE(writers.size(), 2u) << "the balancer sent every write to one instance";
  EXPECT_EQ(writers.count(""), 0u) << "an answer without the balancer's instance header";

  // Read back from each instance directly, the ones that did not write included.
  for (int i = 0; i < cloud.instanceCount(); ++i) {
    const std::string base = cloud.instanceBase(i);
    SCOPED_TRACE(cloud.instanceName(i));
    EXPECT_EQ(login(base, "ann").size(), 64u);
    Answer found = sendOne(signedRequest(
        base, "GET", "1.0/storage/findDocByKV/dbName/league/collectionName/matches/player/ann", "",
        session,
        {{"dbName", "league"},
         {"collectionName", "matches"},
         {"key", "player"},
         {"value", "ann"}}));
    EXPECT_EQ(found.status, 200) << found.body;
    EXPECT_NE(found.body.find("\"tag\":7"), std::string::npos) << found.body;
    Answer scores = sendOne(signedRequest(base, "GET", "1.0/game/scoreboard/puck/ann", "", session,
                                          {{"name", "puck"}, {"userName", "ann"}}));
    EXPECT_EQ(scores.status, 200) << scores.body;
    EXPECT_NE(scores.body.find("42"), std::string::npos) << scores.body;
    Answer balance = sendOne(signedRequest(base, "GET", "1.0/game/reward/hockey/ann", "", session,
                                           {{"gameName", "hockey"}, {"userName", "ann"}}));
    EXPECT_NE(balance.body.find("\"points\":5"), std::string::npos) << balance.body;
  }
}

TEST_F(BalancedCloudTest, NamesAndBalancesHoldUnderRacesAcrossInstances) {
  std::vector<platform::HttpRequest> creates;
  for (int i = 0; i < 20; ++i) {
    creates.push_back(
        viaBalancer("POST", "1.0/user",
                    userBody({{"userName", "racer"},
                              {"password", "pw-racer"},
                              {"email", "racer" + std::to_string(i) + "@example.com"}})));
  }
  int created = 0;
  std::set<std::string> instances;
  for (const Answer& answer : sendAll(std::move(creates))) {
    instances.insert(answer.instance);
    if (answer.status == 200) {
      ++created;
    } else if (!(answer.status == 409 && answer.appErrorCode() == 1101) &&
               !(answer.status == 503 && answer.appErrorCode() == 1601)) {
      ADD_FAILURE() << answer.status << " " << answer.body;
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_GE(instances.size(), 2u);

  const std::string session = login(cloud.base(), "racer");
  Json reward;
  reward["name"] = "coins";
  reward["description"] = "coins won";
  Json inner;
  inner["reward"] = reward;
  ASSERT_EQ(sendOne(viaBalancer("POST", "1.0/game/reward", body("rewards", inner))).status, 200);
  ASSERT_EQ(sendOne(viaBalancer("POST", "1.0/game/reward/earn", rewardBody("coins", "racer", 10),
                                session))
                .status,
            200);
  std::vector<platform::HttpRequest> redeems;
  for (int i = 0; i < 50; ++i) {
    redeems.push_back(
        viaBalancer("POST", "1.0/game/reward/redeem", rewardBody("coins", "racer", 1), session));
  }
  const std::vector<Answer> answers = sendAll(std::move(redeems));
  const RedeemTally tally = tallyRedeems(answers);
  EXPECT_EQ(tally.redeemed, 10);
  EXPECT_EQ(tally.refused, 40);
  instances.clear();
  for (const Answer& answer : answers) instances.insert(answer.instance);
  EXPECT_EQ(instances.size(), 3u);
}

// Writes of documents through the balancer, each with a tag of its own.
struct Write {
  double tag = 0;
  bool done = false;
  Answer answer;
};

class BalancedCloudFaults : public BalancedCloudTest {
 protected:
  void SetUp() override {
    BalancedCloudTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(createUser(cloud.base(), "ann").status, 200);
    session = login(cloud.base(), "ann");
    ASSERT_EQ(session.size(), 64u);
  }

  // Keeps `inFlight` writes going, calling `step` between polls, until it
  // says stop; then waits for the rest. Every wait is on what happened,
  // never on a time, but a load that stalls fails the test after two minutes.
  void run(int inFlight, const std::function<bool()>& step) {
    platform::HttpClient http;
    std::size_t open = 0;
    bool stopping = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!stopping || open > 0) {
      if (!stopping && (step() || std::chrono::steady_clock::now() > deadline)) stopping = true;
      while (!stopping && open < static_cast<std::size_t>(inFlight)) {
        const std::size_t index = writes.size();
        writes.push_back({static_cast<double>(index + 1), false, {}});
        Json document;
        document["tag"] = writes.back().tag;
        ++open;
        http.send(
            viaBalancer("POST", "1.0/" + kLeague, documentBody(document), session, kLeagueNames),
            [this, index, &open](const platform::HttpResponse& response) {
              --open;
              Write& write = writes[index];
              write.done = true;
              write.answer.status = response.status;
              write.answer.body = response.networkFailure ? response.failureReason : response.body;
              write.answer.networkFailure = response.networkFailure;
              if (auto json = platform::parseJson(response.body)) write.answer.json = *json;
              for (const auto& [name, value] : response.headers) {
                if (strcasecmp(name.c_str(), kInstanceHeader) == 0) write.answer.instance = value;
              }
              (response.status == 200 ? acknowledged : failed) += 1;
            });
      }
      http.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the load stalled";
  }

  // Every acknowledged write is stored once; every other one at most once.
  void expectNothingLostOrRepeated() {
    for (const Write& write : writes) {
      const std::int64_t stored = documentsTagged(write.tag);
      if (write.answer.status == 200) {
        EXPECT_EQ(stored, 1) << "acknowledged write " << write.tag;
      } else {
        EXPECT_LE(stored, 1) << "write " << write.tag << " applied twice";
      }
    }
  }

  std::string session;
  std::vector<Write> writes;
  std::size_t acknowledged = 0;
  std::size_t failed = 0;
};

TEST_F(BalancedCloudFaults, AnInstanceKilledUnderLoadLosesAndRepeatsNothing) {
  // Frozen first, the instance holds what it was sent (requests in flight
  // when it dies) while the others keep acknowledging; then it is killed.
  enum { Warm, Frozen, Killed } phase = Warm;
  std::size_t mark = 0, lastBeforeKill = 0;
  run(6, [&] {
    if (phase == Warm && acknowledged >= 30) {
      cloud.freeze(0);
      phase = Frozen, mark = acknowledged;
    } else if (phase == Frozen && acknowledged >= mark + 30) {
      cloud.kill(0);
      phase = Killed, mark = acknowledged, lastBeforeKill = writes.size();
    }
    return phase == Killed && acknowledged >= mark + 30;
  });
  ASSERT_EQ(phase, Killed);

  std::size_t faults = 0;
  for (const Write& write : writes) {
    if (write.answer.status == 200) {
      if (write.tag > static_cast<double>(lastBeforeKill)) {
        EXPECT_NE(write.answer.instance, cloud.instanceName(0)) << "answered by the killed one";
      }
      continue;
    }
    // The instance went away with the request, and it was tried nowhere else:
    // the balancer answers with a fault of its own, or, on a kept connection,
    // closes it unanswered (the client's network fault, "the connection
    // closed before an answer"; it never sends a request twice either).
    EXPECT_TRUE(write.answer.networkFailure || write.answer.status == 502 ||
                write.answer.status == 503 || write.answer.status == 504)
        << write.answer.status << " " << write.answer.body;
    ++faults;
  }
  EXPECT_GE(faults, 1u) << "no request was in flight on the killed instance";
  expectNothingLostOrRepeated();
}

TEST_F(BalancedCloudFaults, PostgresRestartedUnderLoadCostsFaultsAndLosesNothing) {
  auto* cluster = test_support::sharedPostgresCluster();
  enum { Warm, Away, Back } phase = Warm;
  std::size_t mark = 0;
  run(6, [&] {
    if (phase == Warm && acknowledged >= 30) {
      EXPECT_TRUE(cluster->stopServer().ok());
      phase = Away, mark = failed;
    } else if (phase == Away && failed >= mark + 20) {
      EXPECT_TRUE(cluster->startServer().ok());
      phase = Back, mark = acknowledged;
    }
    return phase == Back && acknowledged >= mark + 30;
  });
  ASSERT_EQ(phase, Back);

  std::set<std::string> servingAfter;
  for (const Write& write : writes) {
    if (write.answer.status == 200) {
      servingAfter.insert(write.answer.instance);
      continue;
    }
    // An instance's fault (its database is away), or the balancer's once
    // their health checks have failed: never a success it did not have.
    const bool instanceFault = write.answer.status == 500 && write.answer.appErrorCode() == 1900;
    EXPECT_TRUE(instanceFault || write.answer.status == 503)
        << write.answer.status << " " << write.answer.body;
  }
  expectNothingLostOrRepeated();
  // The same processes serve again, none of them restarted.
  for (int code : cloud.stopInstances()) EXPECT_EQ(code, 0);
}

// The client library over https: it verifies the balancer's certificate
// against the CA file it is given, and refuses one another CA signed.
TEST_F(BalancedCloudTest, TheClientTrustsOnlyItsCaFile) {
  ASSERT_TRUE(BalancedCloud::makeCertificates(dir.file("other"), dir.file("other.out")));
  for (const bool ownCa : {true, false}) {
    cloud::OrvaneConfig config;
    config.setBaseURL(cloud.base().substr(0, cloud.base().size() - std::string("/cloud/").size()));
    config.setCAFile(ownCa ? cloud.caFile() : dir.file("other/ca.pem"));
    ASSERT_TRUE(config.validate().ok());
    cloud::OrvaneAPI api(config);
    api.initialize(kApiKey, kSecretKey);
    const auto answer = test_support::awaitAnswer(api, [&](const cloud::ResponseCallback& cb) {
      api.buildUserService().createUser(ownCa ? "trusting" : "wary", "pw-x",
                                        ownCa ? "t@example.com" : "w@example.com", cb);
    });
    if (ownCa) {
      EXPECT_TRUE(answer.result.has_value());
    } else {
      ASSERT_TRUE(answer.error.has_value());
      EXPECT_EQ(answer.error->getKind(), cloud::OrvaneExceptionKind::Network);
    }
  }
  Answer count = sendOne(viaBalancer("GET", "1.0/user/count/all", ""));
  EXPECT_EQ(count.totalRecords(), 1.0) << "a request went past a certificate it did not trust";
}

}  // namespace
}  // namespace cloud_test
