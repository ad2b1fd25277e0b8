// Players of a cluster, driven by the real room client the way the game drives it: a player
// placed on one server joins a room that another server holds, and the players of a server
// killed outright come back on a live one while the other servers' rooms go on. Three servers on
// addresses of their own (127.0.0.2, ...) sharing one room port, around a real redis-server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster_directory.h"
#include "cluster_fixture.h"
#include "platform/core/json.h"
#include "redis_process.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace room_server {
namespace {

using platform::Json;
using Code = room::RellixResponseResultCode;
using State = room::RellixConnectionState;
using namespace std::chrono_literals;

using cluster_test_support::kTtlMs;
// As a rellix-server's default: every server of the test has room in the same proportion.
constexpr int kCapacity = 800;
// A bound on every wait below, far above what it takes: readiness waits, never timed checks.
constexpr auto kPatience = 30s;

// A player as the game is one: a failed connection is recovered while the server may resume it,
// and signed in afresh when it refuses to; a joined room is subscribed to.
struct Player {
  Player(std::string userName, const std::string& lookupHost, std::uint16_t lookupPort,
         std::uint16_t roomPort)
      : name(std::move(userName)) {
    client.initialize(std::string(settings::kApiKey), std::string(settings::kSecretKey));
    client.config().lookup_host = lookupHost;
    client.config().lookup_port = lookupPort;
    client.config().rellix_port = roomPort;
    client.setRecoveryAllowance(8);
    (void)client.addRequestListener("onConnectDone", [this](Code c) {
      if (c == Code::SUCCESS) {
        ++signIns;
      } else {
        failure = c;  // answered on the next frame, as the game does, so nothing nests
      }
    });
    (void)client.addRequestListener(
        "onCreateRoomDone",
        [this](Code c, const std::optional<Json>& id, const std::optional<std::string>&) {
          if (c == Code::SUCCESS && id) client.joinRoom(*id);
        });
    (void)client.addRequestListener("onJoinRoomDone",
                                    [this](Code c, const std::optional<Json>& id) {
                                      joinResults.push_back(c);
                                      if (c == Code::SUCCESS && id) client.subscribeRoom(*id);
                                    });
    (void)client.addRequestListener("onSubscribeRoomDone",
                                    [this](Code c, const std::optional<Json>& id) {
                                      if (c == Code::SUCCESS && id) room = id->asString();
                                    });
    (void)client.addNotificationListener(
        "onUpdatePeersReceived", [this](std::string_view text) { heard.emplace_back(text); });
  }

  void frame() {
    client.Loop();
    if (!failure) return;
    const Code code = *std::exchange(failure, std::nullopt);
    if (code == Code::CONNECTION_ERROR_RECOVERABLE) {
      client.recoverConnection();
    } else {
      client.connectWithUserName(name);
    }
  }
  bool connected() const { return client.connectionState() == State::CONNECTED; }
  std::uint32_t server() const { return client.clusterServer().value_or(0); }
  bool heardText(const std::string& text) const {
    return std::find(heard.begin(), heard.end(), text) != heard.end();
  }

  std::string name;
  room::RellixClient client;
  int signIns = 0;
  std::optional<Code> failure;
  std::vector<Code> joinResults;
  std::optional<std::string> room;
  std::vector<std::string> heard;
};

// Runs every player's frame until `done` (or kPatience passes).
bool play(const std::vector<Player*>& players, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    for (Player* p : players) p->frame();
    if (done()) return true;
    std::this_thread::sleep_for(500us);
  }
  return done();
}

// The id of a room that server `number` would hold: as a lookup hint it places a player there.
std::string roomOf(unsigned number) {
  return std::to_string(number) + "0000000001";
}

class ClusterPlayers : public cluster_test_support::ClusterTest {
 protected:
  void TearDown() override { cluster_test::endProcess(child_, SIGKILL); }

  // An in-process server of the cluster on `host`, on the cluster's room port (the first one
  // started picks it).
  RoomServer& serve(const std::string& host) {
    RoomServer& s = startAt(host, roomPort_, host, kCapacity);
    roomPort_ = s.port();
    return s;
  }
  // A rellix-server process of the cluster on `host` (one that the test may kill).
  void spawnServer(const std::string& host) {
    child_ = cluster_test::spawn(
        {RELLIX_SERVER_BIN, "--host", host, "--port", std::to_string(roomPort_), "--lookup-port",
         "0", "--threads", "1", "--log-level", "off", "--cluster", redis_->uri(),
         "--public-address", host, "--cluster-ttl-ms", std::to_string(static_cast<int>(kTtlMs))});
    ASSERT_GT(child_, 0);
  }

  // The number of the server registered at `host` on the room port; 0 until it is.
  unsigned numberAt(const std::string& host) {
    return numberOf(records(), host + ":" + std::to_string(roomPort_));
  }
  // Waits until every server is registered and `asked`'s directory places players on each.
  std::vector<unsigned> numbersOf(const std::vector<std::string>& hosts, const RoomServer& asked) {
    std::vector<unsigned> numbers;
    for (const std::string& host : hosts) {
      unsigned n = 0;
      const auto end = std::chrono::steady_clock::now() + kPatience;
      while (!(n = numberAt(host)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
      EXPECT_NE(n, 0u) << host << " never registered";
      numbers.push_back(n);
    }
    // A server that joined after `asked` is in its directory from its next read on.
    for (unsigned n : numbers) {
      const auto end = std::chrono::steady_clock::now() + kPatience;
      while (placedOn(asked, roomOf(n)) != n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    }
    return numbers;
  }
  // The server that `lookup` places a player on with `hint`, asked by the room client itself
  // (which goes no further than the lookup).
  std::uint32_t placedOn(const RoomServer& lookup, const std::string& hint) {
    Player probe("probe", lookup.host(), lookup.lookupPort(), roomPort_);
    probe.client.setLookupRoom(hint);
    probe.client.connectWithUserName("probe");
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!probe.client.serverAddressKnown() && !probe.failure &&
           std::chrono::steady_clock::now() < end) {
      probe.client.Loop();
      std::this_thread::sleep_for(1ms);
    }
    const std::uint32_t n = probe.server();
    probe.client.disconnect();
    return n;
  }

  std::unique_ptr<Player> player(const std::string& name, const RoomServer& lookup,
                                 const std::string& placedWith = "") {
    auto p = std::make_unique<Player>(name, lookup.host(), lookup.lookupPort(), roomPort_);
    if (!placedWith.empty()) p->client.setLookupRoom(placedWith);
    p->client.connectWithUserName(name);
    return p;
  }

  // Host makes a room; guest joins it; true once both are subscribed to it.
  static bool meet(Player& host, Player& guest) {
    host.room.reset();
    guest.room.reset();
    host.client.createRoom("table", host.name, 2);
    if (!play({&host, &guest}, [&] { return host.room.has_value(); })) return false;
    guest.client.joinRoom(Json(*host.room));
    return play({&host, &guest}, [&] { return guest.room == host.room; });
  }
  // One update each way between two players of a room.
  static bool relay(Player& a, Player& b, const std::string& text) {
    a.client.sendUpdatePeers(text + "a");
    b.client.sendUpdatePeers(text + "b");
    return play({&a, &b}, [&] { return b.heardText(text + "a") && a.heardText(text + "b"); });
  }

  std::uint16_t roomPort_ = 0;
  pid_t child_ = -1;
};

TEST_F(ClusterPlayers, APlayerOnOneServerJoinsARoomHeldByAnotherAndTheyRelay) {
  RoomServer& a = serve("127.0.0.2");
  serve("127.0.0.3");
  serve("127.0.0.4");
  const auto n = numbersOf({"127.0.0.2", "127.0.0.3", "127.0.0.4"}, a);
  ASSERT_EQ(n.size(), 3u);

  // The host is placed on the second server, the guest on the third, both through a's lookup.
  auto host = player("hana", a, roomOf(n[1]));
  auto guest = player("gus", a, roomOf(n[2]));
  ASSERT_TRUE(
      play({host.get(), guest.get()}, [&] { return host->connected() && guest->connected(); }));
  ASSERT_EQ(host->server(), n[1]);
  ASSERT_EQ(guest->server(), n[2]);

  // The guest's join is refused where it is, and the client follows the room to its server.
  ASSERT_TRUE(meet(*host, *guest));
  EXPECT_EQ(guest->server(), n[1]);
  EXPECT_EQ(guest->client.config().rellix_host, "127.0.0.3");
  EXPECT_EQ(guest->joinResults, std::vector<Code>{Code::SUCCESS}) << "the refusal is not reported";
  EXPECT_EQ(guest->signIns, 2) << "a new session on the room's server";
  ASSERT_TRUE(relay(*host, *guest, "1,2,3"));

  // Its old server let it go: the name is signed in only where it plays.
  bool stillThere = true;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (stillThere && std::chrono::steady_clock::now() < end) {
    servers_[2]->runOnLoop([&](RoomState& s) { stillThere = s.hasUser("gus"); });
    if (stillThere) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(stillThere);
  bool onHolder = false;
  servers_[1]->runOnLoop([&](RoomState& s) { onHolder = s.hasUser("gus"); });
  EXPECT_TRUE(onHolder);
  EXPECT_TRUE(relay(*host, *guest, "4,5,6"));
}

TEST_F(ClusterPlayers, PlayersOfAKilledServerSignInAgainOnALiveOneAndOtherRoomsGoOn) {
  serve("127.0.0.3");
  RoomServer& c = serve("127.0.0.4");
  spawnServer("127.0.0.2");
  const auto n = numbersOf({"127.0.0.2", "127.0.0.3", "127.0.0.4"}, c);
  ASSERT_EQ(n.size(), 3u);
  const unsigned doomed = n[0];

  // Two players on the server to be killed, two on b, all through c's lookup.
  auto p1 = player("pia", c, roomOf(doomed));
  auto p2 = player("pol", c, roomOf(doomed));
  auto q1 = player("quin", c, roomOf(n[1]));
  auto q2 = player("quill", c, roomOf(n[1]));
  // Idle players elsewhere leave the doomed server the emptiest: lookups name it until its
  // record lapses, so its players wait out its time to live.
  std::vector<std::unique_ptr<Player>> idle;
  for (int i = 0; i < 4; ++i)
    idle.push_back(player("idle" + std::to_string(i), c, roomOf(i == 0 ? n[1] : n[2])));
  std::vector<Player*> all{p1.get(), p2.get(), q1.get(), q2.get()};
  for (auto& p : idle) all.push_back(p.get());
  ASSERT_TRUE(play(all, [&] {
    return std::all_of(all.begin(), all.end(), [](Player* p) { return p->connected(); });
  }));
  // Each server's record counts its players from its next refresh on.
  ASSERT_TRUE(play(all, [&] { return placedOn(c, "") == doomed; }));
  ASSERT_EQ(p1->server(), doomed);
  ASSERT_EQ(p2->server(), doomed);
  ASSERT_EQ(q1->server(), n[1]);
  ASSERT_TRUE(meet(*p1, *p2));
  ASSERT_TRUE(meet(*q1, *q2));
  ASSERT_TRUE(relay(*p1, *p2, "0,"));
  ASSERT_TRUE(relay(*q1, *q2, "0,"));
  const std::uint32_t oldSession = p1->client.config().session_id;

  cluster_test::endProcess(child_, SIGKILL);
  const auto killedAt = std::chrono::steady_clock::now();

  // While the killed server's players find a live one, b's room relays as before.
  int sent = 0;
  ASSERT_TRUE(play(all, [&] {
    const std::string text = "q" + std::to_string(sent);
    if (sent == 0 || q2->heardText(text)) q1->client.sendUpdatePeers("q" + std::to_string(++sent));
    return p1->connected() && p2->connected() && p1->server() != doomed && p2->server() != doomed &&
           sent > 3;
  }));
  const double backMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killedAt)
          .count();
  RecordProperty("back_on_a_live_server_ms", std::to_string(backMs));
  EXPECT_NE(p1->client.config().session_id, oldSession) << "signed in afresh";
  EXPECT_NE(p1->client.config().rellix_host, "127.0.0.2");
  EXPECT_TRUE(q1->room.has_value() && q1->room == q2->room);
  EXPECT_TRUE(relay(*q1, *q2, "after,"));
  EXPECT_EQ(q1->signIns, 1) << "b's players never noticed";
  EXPECT_EQ(q2->signIns, 1);

  // The two meet again in a new room on a live server (the guest follows it there if the
  // lookup placed them apart).
  ASSERT_TRUE(meet(*p1, *p2));
  EXPECT_NE(detail::serverOfRoom(*p1->room).value_or(doomed), doomed);
  EXPECT_TRUE(relay(*p1, *p2, "again,"));
}

}  // namespace
}  // namespace room_server
