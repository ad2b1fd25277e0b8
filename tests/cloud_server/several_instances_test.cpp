// Three orvane-server processes on one PostgreSQL database (a cluster the
// test starts), and on one SQLite file, each spoken to directly: a session
// made on one is valid on the others and ended on all by a sign-out or the
// account's removal on one, 20 creates of one name racing over them make one
// account, and 50 redeems of one point racing over them pass a balance of 10
// exactly 10 times. One process's lock cannot give these; only the
// database's transactions can. (The login throttle's count across instances
// is shown with a clock the test moves, in cloud_service_test.cpp.)
#include <atomic>
#include <fstream>
#include <thread>

#include "cloud_test_support.h"
#include "postgres_cluster/postgres_cluster.h"
#include "signed_requests.h"
#include "test_support/child_process.h"

namespace cloud_test {
namespace {

using platform::Json;
using test_support::ChildProcess;

enum class Engine { Sqlite, Postgres };

constexpr int kInstances = 3;

class SeveralInstances : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    platform::Result<std::string> uri = dir.file("cloud.db");
    if (GetParam() == Engine::Postgres) {
      auto* cluster = test_support::sharedPostgresCluster();
      if (!cluster) GTEST_SKIP() << test_support::postgresUnavailableReason();
      uri = cluster->createDatabase();
      ASSERT_TRUE(uri.ok()) << uri.error().message;
    }
    {
      std::ofstream keys(dir.file("keys"));
      keys << kApiKey << "\n" << kSecretKey << "\n";
    }
    for (int i = 0; i < kInstances; ++i) {
      const std::string n = std::to_string(i);
      instances.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{ORVANE_SERVER_PATH, "--port", "0", "--port-file",
                                   dir.file("port" + n), "--db", uri.value(), "--keys-file",
                                   dir.file("keys"), "--argon-memory-kib", "1024", "--quiet"},
          dir.file("out" + n)));
      const std::string port = test_support::waitForFile(dir.file("port" + n));
      ASSERT_FALSE(port.empty()) << test_support::readFile(dir.file("out" + n));
      bases.push_back("http://127.0.0.1:" + std::to_string(std::stoi(port)) +
                      "/Orvane_API_SERVER/cloud/");
    }
  }
  void TearDown() override {
    for (auto& instance : instances) EXPECT_EQ(instance->end(SIGTERM), 0);
  }

  TempDir dir;
  std::vector<std::unique_ptr<ChildProcess>> instances;
  std::vector<std::string> bases;
};

TEST_P(SeveralInstances, ASessionHoldsOnEveryInstanceAndEndsOnAll) {
  auto changeEmail = [&](int on, const std::string& session, const std::string& email) {
    return sendOne(signedRequest(bases[on], "PUT", "1.0/user",
                                 userBody({{"userName", "ann"}, {"email", email}}), session));
  };
  auto login = [&](int on) {
    Answer answer =
        sendOne(signedRequest(bases[on], "POST", "1.0/user/authenticateAndCreateSession",
                              userBody({{"userName", "ann"}, {"password", "pw"}})));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.user() ? answer.user()->getString("sessionId").value_or("") : "";
  };
  ASSERT_EQ(
      sendOne(
          signedRequest(
              bases[2], "POST", "1.0/user",
              userBody({{"userName", "ann"}, {"password", "pw"}, {"email", "ann@example.com"}})))
          .status,
      200);
  const std::string session = login(1);
  ASSERT_EQ(session.size(), 64u);
  for (int on = 0; on < kInstances; ++on) {
    Answer changed = changeEmail(on, session, "ann" + std::to_string(on) + "@example.com");
    EXPECT_EQ(changed.status, 200) << on << " " << changed.body;
  }
  // Signed out on one: refused on every one, and gone for a second sign-out.
  Json signOut;
  signOut["orvane"]["session"]["id"] = session;
  ASSERT_EQ(
      sendOne(signedRequest(bases[2], "PUT", "1.0/session", platform::writeJson(signOut))).status,
      200);
  for (int on = 0; on < kInstances; ++on) {
    EXPECT_EQ(changeEmail(on, session, "late@example.com").appErrorCode(), 2401) << on;
  }
  EXPECT_EQ(sendOne(signedRequest(bases[0], "PUT", "1.0/session", platform::writeJson(signOut)))
                .appErrorCode(),
            1302);
  // The account removed on one: its sessions end on all, and no login finds it.
  const std::string again = login(0);
  ASSERT_EQ(
      sendOne(signedRequest(bases[1], "DELETE", "1.0/user/ann", "", again, {{"userName", "ann"}}))
          .status,
      200);
  for (int on = 0; on < kInstances; ++on) {
    EXPECT_EQ(changeEmail(on, again, "gone@example.com").appErrorCode(), 2401) << on;
    Answer refused =
        sendOne(signedRequest(bases[on], "POST", "1.0/user/authenticateAndCreateSession",
                              userBody({{"userName", "ann"}, {"password", "pw"}})));
    EXPECT_EQ(refused.appErrorCode(), 1201) << on;
  }
}

TEST_P(SeveralInstances, OneAccountPerNameUnderRacingCreates) {
  std::vector<platform::HttpRequest> creates;
  for (int i = 0; i < 20; ++i) {
    creates.push_back(
        signedRequest(bases[i % kInstances], "POST", "1.0/user",
                      userBody({{"userName", "racer"},
                                {"password", "pw"},
                                {"email", "racer" + std::to_string(i) + "@example.com"}})));
  }
  // Each instance queues a few password hashes per name and turns away the
  // rest (503, 1601): those never reach the database.
  int created = 0, taken = 0, busy = 0;
  for (const Answer& answer : sendAll(std::move(creates))) {
    if (answer.status == 200) {
      ++created;
    } else if (answer.status == 409 && answer.appErrorCode() == 1101) {
      ++taken;
    } else if (answer.status == 503 && answer.appErrorCode() == 1601) {
      ++busy;
    } else {
      ADD_FAILURE() << answer.status << " " << answer.body;
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(taken + busy, 19);
  EXPECT_GE(taken, 5);
  for (const std::string& base : bases) {
    Answer count = sendOne(signedRequest(base, "GET", "1.0/user/count/all", ""));
    EXPECT_EQ(count.totalRecords(), 1.0) << count.body;
  }
}

TEST_P(SeveralInstances, RedeemsNeverPassTheBalance) {
  ASSERT_EQ(
      sendOne(
          signedRequest(
              bases[0], "POST", "1.0/user",
              userBody({{"userName", "ann"}, {"password", "pw"}, {"email", "ann@example.com"}})))
          .status,
      200);
  // The session opened on one instance acts on the others.
  Answer login = sendOne(signedRequest(bases[0], "POST", "1.0/user/authenticateAndCreateSession",
                                       userBody({{"userName", "ann"}, {"password", "pw"}})));
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = login.user()->getString("sessionId").value_or("");
  ASSERT_EQ(session.size(), 64u);
  Json reward;
  reward["orvane"]["rewards"]["reward"]["name"] = "coins";
  reward["orvane"]["rewards"]["reward"]["description"] = "coins won";
  ASSERT_EQ(sendOne(signedRequest(bases[1], "POST", "1.0/game/reward", platform::writeJson(reward)))
                .status,
            200);
  Answer earned = sendOne(signedRequest(bases[1], "POST", "1.0/game/reward/earn",
                                        rewardBody("coins", "ann", 10), session));
  ASSERT_EQ(earned.status, 200) << earned.body;

  std::vector<platform::HttpRequest> redeems;
  for (int i = 0; i < 50; ++i) {
    redeems.push_back(signedRequest(bases[i % kInstances], "POST", "1.0/game/reward/redeem",
                                    rewardBody("coins", "ann", 1), session));
  }
  const RedeemTally tally = tallyRedeems(sendAll(std::move(redeems)));
  EXPECT_EQ(tally.redeemed, 10);
  EXPECT_EQ(tally.refused, 40);
  Answer balance = sendOne(signedRequest(bases[0], "GET", "1.0/game/reward/hockey/ann", "", session,
                                         {{"gameName", "hockey"}, {"userName", "ann"}}));
  EXPECT_NE(balance.body.find("\"points\":0"), std::string::npos) << balance.body;
}

// PostgreSQL is the point; processes on one SQLite file must hold the same,
// by SQLite's one writer at a time.
INSTANTIATE_TEST_SUITE_P(Engines, SeveralInstances,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace cloud_test
