// Room servers in a cluster around a real redis-server started by the test: registration, the
// directory's choices, a server killed outright, and the store stopped and started again.
#include "cluster_fixture.h"

namespace room_server {
namespace {

using namespace cluster_test_support;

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
