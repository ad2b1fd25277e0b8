// The Status page of a console told of a room cluster (--room-cluster): a
// real redis-server, two real rellix-server processes that join it with their
// metrics on, and the page lists both with their player counts, found through
// the metrics address each one's record names.
#include <signal.h>

#include "console/console_pages.h"
#include "console_test_support.h"
#include "redis_process.h"

namespace cloud_test {
namespace {

class ConsoleCluster : public ConsoleFixture {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override {
    ConsoleFixture::tune(c);
    c.roomCluster = redis.uri();
  }
  void SetUp() override {
    if (!cluster_test::redisAvailable() || !redis.ok()) GTEST_SKIP() << "no redis-server here";
    ConsoleFixture::SetUp();
  }
  void TearDown() override {
    for (pid_t& pid : rooms) cluster_test::endProcess(pid, SIGTERM);
  }
  void startRoomServer() {
    const pid_t pid = cluster_test::spawn({RELLIX_SERVER_BIN, "--port", "0", "--lookup-port", "0",
                                           "--threads", "1", "--log-level", "off", "--cluster",
                                           redis.uri(), "--public-address", "127.0.0.1",
                                           "--cluster-ttl-ms", "1500", "--metrics-port", "0"});
    ASSERT_GT(pid, 0);
    rooms.push_back(pid);
  }

  cluster_test::RedisProcess redis;
  std::vector<pid_t> rooms;
};

TEST_F(ConsoleCluster, TheStatusPageShowsEveryRoomServerOfTheDirectory) {
  startRoomServer();
  startRoomServer();
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  // Each room server's player count as the board last read it, by name.
  auto roomPlayers = [&] {
    std::map<std::string, std::string> found;
    auto snapshot = platform::parseJson(fetch("GET", "/console/status.json", &admin).body);
    if (!snapshot.ok()) return found;
    for (const auto& source : snapshot->find("sources")->asArray()) {
      if (source.getString("kind") != "room") continue;
      for (const auto& figure : source.find("figures")->asArray()) {
        if (figure.getString("key") == "players" && figure.find("value")->isNumber()) {
          found[source.getString("name").value_or("")] =
              cloud_server::figureText(*figure.find("value"));
        }
      }
    }
    return found;
  };
  std::map<std::string, std::string> players;
  for (int i = 0; i < 300 && players.size() < 2; ++i) {
    players = roomPlayers();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(players.size(), 2u) << "both servers, scraped at the address their records name";
  for (const auto& [name, count] : players) {
    EXPECT_EQ(name.rfind("room server ", 0), 0u) << name;
    EXPECT_EQ(count, "0") << name;
  }
  const Page status = fetch("GET", "/console/status", &admin);
  EXPECT_NE(status.body.find("room cluster directory <span class=\"state up\">"),
            std::string::npos);
  for (const auto& [name, count] : players) {
    EXPECT_NE(status.body.find(cloud_server::htmlEscape(name)), std::string::npos) << name;
  }

  // A server that leaves the directory leaves the page.
  cluster_test::endProcess(rooms.back(), SIGTERM);
  rooms.pop_back();
  for (int i = 0; i < 300 && players.size() != 1; ++i) {
    players = roomPlayers();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(players.size(), 1u);
}

}  // namespace
}  // namespace cloud_test
