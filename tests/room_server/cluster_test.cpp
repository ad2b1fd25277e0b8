// Room servers in a cluster around a real redis-server started by the test: registration, the
// directory's choices, a server killed outright, and the store stopped and started again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster_directory.h"
#include "platform/core/json.h"
#include "redis_link.h"
#include "redis_process.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"
#include "wire_client.h"

namespace room_server {
namespace {

using platform::Json;
using namespace std::chrono_literals;

constexpr double kTtlMs = 900;

constexpr std::uint8_t T(RequestType t) {
  return static_cast<std::uint8_t>(t);
}
constexpr std::uint8_t R(ResultCode c) {
  return static_cast<std::uint8_t>(c);
}

// Polls `holds` until it does or `limit` passes (generous: the machine may be busy).
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return holds();
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cluster_test::redisAvailable())
      GTEST_SKIP() << "redis-server is not installed (scripts/deps.sh installs it)";
    redis_ = std::make_unique<cluster_test::RedisProcess>();
    ASSERT_TRUE(redis_->ok()) << "redis-server did not start";
  }

  // A server of the test's cluster, bound to `host`:`port` and named by `publicAddress`.
  RoomServer& startAt(const std::string& host, int port, const std::string& publicAddress,
                      int capacity = 100) {
    ServerOptions o;
    o.host = host;
    o.port = port;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.state.logLevel = LogLevel::Off;
    o.threads = 1;
    o.cluster.redisUri = redis_->uri();
    o.cluster.capacity = capacity;
    o.cluster.ttlMs = kTtlMs;
    o.cluster.refreshMs = kTtlMs / 3;
    o.cluster.publicAddress = publicAddress;
    servers_.push_back(std::make_unique<RoomServer>(o));
    auto started = servers_.back()->start();
    EXPECT_TRUE(started) << started.error().message;
    return *servers_.back();
  }
  // On 127.0.0.1, named as if each server had a host of its own, with a port nobody serves; or,
  // `reachable`, by 127.0.0.1 and the port it bound.
  RoomServer& startServer(int capacity = 100, bool reachable = false) {
    const std::size_t n = servers_.size();
    return startAt("127.0.0.1", 0,
                   reachable ? "127.0.0.1"
                             : "127.0.0." + std::to_string(n + 2) + ":" + std::to_string(7001 + n),
                   capacity);
  }

  // Each record in the store, by server number: "<owner> <host>:<port> <players> <capacity>".
  std::map<unsigned, std::string> records() {
    std::map<unsigned, std::string> out;
    detail::RedisLink link;
    detail::RedisUri uri;
    uri.host = "127.0.0.1";
    uri.port = redis_->port();
    if (!link.connect(uri, 1000)) return out;
    auto keys = link.command({"KEYS", "rellix:server:*"});
    if (!keys) return out;
    for (const auto& k : keys->items)
      if (auto n = detail::numberOfKey(k.text)) out[*n] = link.command({"GET", k.text})->text;
    return out;
  }
  std::int64_t ttlOf(unsigned number) {
    detail::RedisLink link;
    detail::RedisUri uri;
    uri.host = "127.0.0.1";
    uri.port = redis_->port();
    if (!link.connect(uri, 1000)) return -3;
    auto r = link.command({"PTTL", detail::serverKey(number)});
    return r ? r->integer : -3;
  }
  static unsigned numberOf(const std::map<unsigned, std::string>& rs, const std::string& addr) {
    for (const auto& [n, v] : rs)
      if (v.find(" " + addr + " ") != std::string::npos) return n;
    return 0;
  }

  // The lookup's answer through `port`: "HOST:PORT", or the error it gave.
  static std::string lookup(std::uint16_t port, const std::string& extra = "") {
    return lookupAt("127.0.0.1", port, extra);
  }
  static std::string lookupAt(const std::string& host, std::uint16_t port,
                              const std::string& extra = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const std::string request =
          std::string("GET /lookup?api=") + settings::kApiKey + extra + " HTTP/1.0\r\n\r\n";
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto body = platform::parseJson(reply.substr(reply.rfind('\n') + 1));
    if (!body) return "no reply";
    if (auto e = body->getString("error")) return *e;
    return body->getString("address").value_or("") + ":" +
           std::to_string(static_cast<int>(body->getNumber("port").value_or(0)));
  }

  // Authenticates and returns the session id (0 when refused).
  static std::uint32_t signIn(wire::Tcp& c, const std::string& user) {
    wire::AuthFields f;
    f.user = user;
    f.timeStampMs = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    f.apiKey = settings::kApiKey;
    f.secretKey = settings::kSecretKey;
    c.send(wire::request(T(RequestType::Auth), 0, wire::authPayload(f)));
    auto m = c.response(T(RequestType::Auth));
    if (!m || m->result != R(ResultCode::Success)) return 0;
    return static_cast<std::uint32_t>(m->json().getNumber("sessionid").value_or(0));
  }

  std::unique_ptr<cluster_test::RedisProcess> redis_;
  std::vector<std::unique_ptr<RoomServer>> servers_;
};

TEST_F(ClusterTest, ServersRegisterTheDirectoryNamesTheLeastLoadedAndACleanStopLeaves) {
  RoomServer& a = startServer(4);
  RoomServer& b = startServer(4);
  auto rs = records();
  const unsigned na = numberOf(rs, "127.0.0.2:7001"), nb = numberOf(rs, "127.0.0.3:7002");
  ASSERT_TRUE(na && nb && na != nb) << rs.size() << " records";
  EXPECT_GT(ttlOf(na), 0);
  EXPECT_LE(ttlOf(na), kTtlMs);

  // Three connections on a: its record says so at its next refresh, and the lookups (through
  // either server) name b until both are as full, then neither once both are.
  std::vector<std::unique_ptr<wire::Tcp>> onA;
  for (int i = 0; i < 3; ++i) onA.push_back(std::make_unique<wire::Tcp>(a.port()));
  ASSERT_TRUE(eventually([&] {
    return records()[na].find(":7001 3 4") != std::string::npos &&
           lookup(b.lookupPort()) == "127.0.0.3:7002";
  }));
  EXPECT_EQ(lookup(a.lookupPort()), "127.0.0.3:7002");

  // A room made on a has an id that names a; a lookup with it as a hint names a, though b is
  // emptier; a hint the lookup cannot place is ignored.
  const std::uint32_t session = signIn(*onA[0], "alice");
  ASSERT_TRUE(session);
  onA[0]->send(wire::request(T(RequestType::CreateRoom), session,
                             R"({"maxUsers":2,"name":"t","owner":"alice"})"));
  auto created = onA[0]->response(T(RequestType::CreateRoom));
  ASSERT_TRUE(created);
  const std::string room = created->json().getString("id").value_or("");
  EXPECT_EQ(detail::serverOfRoom(room), na) << room;
  EXPECT_EQ(lookup(b.lookupPort(), "&room=" + room), "127.0.0.2:7001");
  EXPECT_EQ(lookup(b.lookupPort(), "&room=nonsense&friend=x"), "127.0.0.3:7002");

  a.stop();
  EXPECT_EQ(records().count(na), 0u) << "a clean stop takes the record at once";
  EXPECT_EQ(records().count(nb), 1u);
}

// The room client as a game drives it: its frames, the room it is in, the updates it heard.
struct Player {
  Player() {
    client.initialize(std::string(settings::kApiKey), std::string(settings::kSecretKey));
    client.config().lookup_host = "127.0.0.1";
    using Code = room::RellixResponseResultCode;
    (void)client.addRequestListener("onJoinRoomDone",
                                    [this](Code c, const std::optional<Json>& id) {
                                      if (c == Code::SUCCESS && id) client.subscribeRoom(*id);
                                    });
    (void)client.addRequestListener("onSubscribeRoomDone",
                                    [this](Code c, const std::optional<Json>& id) {
                                      if (c == Code::SUCCESS && id) room = *id;
                                    });
    (void)client.addNotificationListener(
        "onUpdatePeersReceived", [this](std::string_view text) { updates.emplace_back(text); });
  }
  room::RellixClient client;
  std::optional<Json> room;
  std::vector<std::string> updates;
};

bool frames(std::initializer_list<Player*> players, const std::function<bool()>& done) {
  for (int i = 0; i < 10'000; ++i) {
    for (Player* p : players) p->client.Loop();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// The room client connects to the address a lookup names on its own room port: the servers of
// a cluster share one port, each on a host of its own (here 127.0.0.2 and 127.0.0.3).
TEST_F(ClusterTest, TheRoomClientLooksUpARoomsServerAndMeetsItsPlayersThere) {
  std::vector<RoomServer*> hosts;
  std::uint16_t port = 0;
  for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
    hosts.push_back(&startAt(host, port, host));
    ASSERT_NE(hosts.back()->port(), 0);
    port = hosts.back()->port();
  }
  // A server that joined after another is in the other's directory from its next read on.
  const auto rs = records();
  for (std::size_t i = 0; i < 2; ++i) {
    const RoomServer& asked = *hosts[i];
    const RoomServer& named = *hosts[1 - i];
    const std::string address = named.host() + ":" + std::to_string(port);
    const std::string itsRoom = std::to_string(numberOf(rs, address)) + "0000000001";
    ASSERT_TRUE(eventually(
        [&] { return lookupAt(asked.host(), asked.lookupPort(), "&room=" + itsRoom) == address; }));
  }
  using State = room::RellixConnectionState;
  auto setUp = [&](Player& p, const RoomServer& lookupAt) {
    p.client.config().lookup_host = lookupAt.host();
    p.client.config().lookup_port = lookupAt.lookupPort();
    p.client.config().rellix_port = port;
  };
  // The host signs in through a lookup (both servers are empty: either may be named) and makes
  // a room.
  Player host, guest;
  setUp(host, *hosts[1]);
  host.client.connectWithUserName("host");
  ASSERT_TRUE(frames({&host}, [&] { return host.client.connectionState() == State::CONNECTED; }));
  (void)host.client.addRequestListener(
      "onCreateRoomDone", [&](room::RellixResponseResultCode, const std::optional<Json>& id,
                              const std::optional<std::string>&) {
        if (id) host.client.joinRoom(*id);
      });
  host.client.createRoom("table", "host", 2);
  ASSERT_TRUE(frames({&host}, [&] { return host.room.has_value(); }));
  const std::string room = host.room->asString();
  const std::string holder = host.client.config().rellix_host;
  const RoomServer& other = *hosts[holder == "127.0.0.2" ? 1 : 0];

  // The guest asks the other server's lookup, naming the room: it is sent to the room's server
  // (without the hint, to the emptier other one), where it joins and hears the host.
  setUp(guest, other);
  guest.client.setLookupRoom(room);
  guest.client.connectWithUserName("guest");
  ASSERT_TRUE(frames({&guest}, [&] { return guest.client.connectionState() == State::CONNECTED; }));
  EXPECT_EQ(guest.client.config().rellix_host, holder);
  guest.client.joinRoom(Json(room));
  ASSERT_TRUE(frames({&host, &guest}, [&] { return guest.room.has_value(); }));
  host.client.sendUpdatePeers("1,2,3");
  ASSERT_TRUE(frames({&host, &guest}, [&] { return !guest.updates.empty(); }));
  EXPECT_EQ(guest.updates.front(), "1,2,3");
}

TEST_F(ClusterTest, ALoginOnAnotherServerReplacesTheFirst) {
  RoomServer& a = startServer(100, true);
  RoomServer& b = startServer(100, true);
  RoomServer& c = startServer(100, true);
  wire::Tcp first(a.port()), second(b.port()), other(c.port());
  ASSERT_TRUE(signIn(first, "alice"));
  ASSERT_TRUE(signIn(other, "bob"));
  ASSERT_TRUE(signIn(second, "alice"));
  EXPECT_TRUE(first.closedWithin(5000)) << "the earlier session, on another server, ends";
  EXPECT_TRUE(eventually([&] {
    bool here = true;
    a.runOnLoop([&](RoomState& s) { here = s.hasUser("alice"); });
    return !here;
  }));
  bool onB = false, bobOnC = false;
  b.runOnLoop([&](RoomState& s) { onB = s.hasUser("alice"); });
  c.runOnLoop([&](RoomState& s) { bobOnC = s.hasUser("bob"); });
  EXPECT_TRUE(onB) << "the later login stands";
  EXPECT_TRUE(bobOnC) << "other names are untouched";
  EXPECT_TRUE(second.silentFor(300)) << "nothing closes the later login";
}

TEST_F(ClusterTest, AProcessStoppedLeavesAtOnceAndOneKilledDropsOutWithinItsTimeToLive) {
  RoomServer& survivor = startServer();
  auto spawnServer = [&](const std::string& address) {
    return cluster_test::spawn({RELLIX_SERVER_BIN, "--port", "0", "--lookup-port", "0", "--threads",
                                "1", "--log-level", "off", "--cluster", redis_->uri(),
                                "--public-address", address, "--cluster-ttl-ms",
                                std::to_string(static_cast<int>(kTtlMs))});
  };
  pid_t stopped = spawnServer("127.0.0.8:7008"), killed = spawnServer("127.0.0.9:7009");
  ASSERT_GT(stopped, 0);
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(eventually([&] {
    auto rs = records();
    return numberOf(rs, "127.0.0.8:7008") && numberOf(rs, "127.0.0.9:7009");
  }));
  const unsigned nStopped = numberOf(records(), "127.0.0.8:7008");
  const unsigned nKilled = numberOf(records(), "127.0.0.9:7009");

  cluster_test::endProcess(stopped, SIGTERM);
  EXPECT_EQ(records().count(nStopped), 0u) << "SIGTERM: the record goes before the process";

  cluster_test::endProcess(killed, SIGKILL);
  // Its record was refreshed at most one time-to-live ago; the store and the other server's
  // directory forget it when that runs out.
  const auto at = std::chrono::steady_clock::now();
  EXPECT_LE(ttlOf(nKilled), kTtlMs);
  ASSERT_TRUE(eventually([&] { return records().count(nKilled) == 0; }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lookup(survivor.lookupPort()), "127.0.0.2:7001");
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
  RecordProperty("dropped_out_ms", std::to_string(ms));
}

TEST(ClusterCommandLine, AStoresPasswordIsTakenFromAFileAndNeverShown) {
  const std::string dir = ::testing::TempDir();
  const std::string tag = std::to_string(::getpid());
  const std::string out = dir + "cluster_cli" + tag + ".out",
                    uriFile = dir + "cluster_cli" + tag + ".uri";
  auto run = [&](const std::string& args) {
    const int status =
        std::system((std::string(RELLIX_SERVER_BIN) +
                     " --port 0 --lookup-port 0 --log-level info " + args + " >" + out + " 2>&1")
                        .c_str());
    std::ifstream in(out);
    return std::pair{status, std::string(std::istreambuf_iterator<char>(in), {})};
  };
  auto [onLine, said] = run("--cluster redis://:hunter2@127.0.0.1:1 --public-address 127.0.0.1");
  EXPECT_NE(onLine, 0);
  EXPECT_NE(said.find("--cluster-file"), std::string::npos) << said;
  EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;

  // Port 1 on loopback: nobody answers, so the server does not start, and says so.
  std::ofstream(uriFile) << "redis://:hunter2@127.0.0.1:1\n";
  auto [fromFile, told] = run("--cluster-file " + uriFile + " --public-address 127.0.0.1");
  EXPECT_NE(fromFile, 0);
  EXPECT_NE(told.find("cannot join the cluster"), std::string::npos) << told;
  EXPECT_EQ(told.find("hunter2"), std::string::npos) << told;
}

TEST_F(ClusterTest, WithTheStoreAwayServersGoOnRelayingAndRegisterAgainWhenItIsBack) {
  RoomServer& a = startServer(100, true);
  RoomServer& b = startServer(100, true);
  const auto before = records();
  ASSERT_EQ(before.size(), 2u);

  // Two players in a room on a, relaying.
  wire::Tcp p(a.port()), q(a.port());
  const std::uint32_t sp = signIn(p, "pat"), sq = signIn(q, "quinn");
  ASSERT_TRUE(sp && sq);
  p.send(
      wire::request(T(RequestType::CreateRoom), sp, R"({"maxUsers":2,"name":"t","owner":"pat"})"));
  const std::string room = p.response(T(RequestType::CreateRoom))->json().getString("id").value();
  for (auto [c, s] : {std::pair{&p, sp}, std::pair{&q, sq}}) {
    c->send(wire::request(T(RequestType::JoinRoom), s, R"({"id":")" + room + R"("})"));
    ASSERT_EQ(c->response(T(RequestType::JoinRoom))->result, R(ResultCode::Success));
    c->send(wire::request(T(RequestType::SubscribeRoom), s, R"({"id":")" + room + R"("})"));
    ASSERT_EQ(c->response(T(RequestType::SubscribeRoom))->result, R(ResultCode::Success));
  }
  auto relays = [&](const std::string& text) {
    p.send(wire::request(T(RequestType::UpdatePeers), sp, text, 1));
    auto n = q.notification(static_cast<std::uint8_t>(NotifyType::UpdatePeers));
    return n && n->payload == text;
  };
  ASSERT_TRUE(relays("1,2,3"));

  redis_->stop();
  EXPECT_TRUE(relays("4,5,6"));
  // The directory lapses: no server is named while none can be known to be live.
  EXPECT_TRUE(eventually([&] { return lookup(a.lookupPort()) == "no room server available"; }));
  EXPECT_TRUE(relays("7,8,9")) << "the store's absence never touches a room";

  ASSERT_TRUE(redis_->start()) << "redis-server did not start again on its port";
  ASSERT_TRUE(eventually([&] { return records().size() == 2; }));
  // The owner and the address: the players have changed.
  auto identity = [](const std::string& v) { return v.substr(0, v.find(' ', v.find(' ') + 1)); };
  for (const auto& [n, v] : records())
    EXPECT_EQ(identity(before.at(n)), identity(v)) << "each server is back under its own number";
  // Named again, and by the port each bound: a has the two players, so b.
  const std::string atB = "127.0.0.1:" + std::to_string(b.port());
  EXPECT_TRUE(eventually([&] { return lookup(a.lookupPort()) == atB; }));
  EXPECT_TRUE(relays("10,11,12"));
}

}  // namespace
}  // namespace room_server
