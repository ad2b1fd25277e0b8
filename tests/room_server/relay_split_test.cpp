// The relays that only read the room state (onStreamRelays, onDatagramRelay) against the calls
// that may change it: a connection's bytes handled as "relays first, the rest after" must give
// every connection exactly what one onStreamBytes gives, and the relays must take the leading
// run of UPDATE_PEERS and keep-alives and stop before anything else. Then the threaded server:
// relays on several loops at once while other players join and leave rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "room_server/protocol.h"
#include "room_server/server.h"
#include "room_server/state.h"
#include "settings/BuildSettings.h"
#include "wire_client.h"

namespace room_server {
namespace {

using platform::Json;

constexpr std::uint8_t T(RequestType t) {
  return static_cast<std::uint8_t>(t);
}

struct RecordingOutput final : Output {
  std::map<ConnId, std::string> bytes;
  std::map<std::uint16_t, std::string> datagrams;  // by the receiver's port
  std::set<ConnId> closed;
  std::vector<std::pair<ConnId, std::string>> joins;  // reported joins: connection, room
  void send(ConnId c, std::string_view b) override { bytes[c].append(b); }
  void sendUdp(const platform::Endpoint& to, std::string_view b) override {
    datagrams[to.port].append(b);
  }
  void close(ConnId c) override { closed.insert(c); }
  void joinedRoom(ConnId c, const std::string& room) override { joins.emplace_back(c, room); }
  bool operator==(const RecordingOutput& o) const {
    return bytes == o.bytes && datagrams == o.datagrams && closed == o.closed && joins == o.joins;
  }
};

constexpr Now kNow{1000, 1'766'246'400};
constexpr std::uint32_t kLocalhost = 0x7F000001;

// alice (1) and bob (2) play in one room, carol (3) watches it and may await recovery, dave (4)
// is in no room; every step the same in each copy, so that two copies can be compared.
struct Scene {
  explicit Scene(std::size_t requestsPerCall = 0) : state(config(requestsPerCall), out) {
    for (ConnId c : {1, 2, 3, 4}) login(c);
    id = createRoom(1, "r");
    for (ConnId c : {1, 2}) call(c, RequestType::JoinRoom, R"({"id":")" + id + R"("})");
    for (ConnId c : {1, 2, 3}) call(c, RequestType::SubscribeRoom, R"({"id":")" + id + R"("})");
    out = RecordingOutput{};
  }
  static StateConfig config(std::size_t requestsPerCall) {
    StateConfig c;
    c.apiKey = settings::kApiKey;
    c.secretKey = settings::kSecretKey;
    c.logLevel = LogLevel::Off;
    c.maxPayloadBytes = 1000;
    c.requestsPerCall = requestsPerCall;
    c.random = [n = std::uint64_t{0}]() mutable { return 0x9E3779B97F4A7C15ULL * ++n; };
    return c;
  }
  void login(ConnId c) {
    state.onConnect(c, platform::Endpoint{kLocalhost, static_cast<std::uint16_t>(c)}, kNow);
    wire::AuthFields f;
    f.user = std::string(1, "xabcd"[c]) + "-player";
    f.timeStampMs = kNow.wallSeconds * 1000;
    f.apiKey = settings::kApiKey;
    f.secretKey = settings::kSecretKey;
    f.recoverytime = 60;
    std::size_t used = 0;
    auto answer = wire::decode(call(c, RequestType::Auth, wire::authPayload(f)), used);
    sessions[c] = static_cast<std::uint32_t>(answer->json().getNumber("sessionid").value_or(0));
  }
  // A room of two made by `c`: its id.
  std::string createRoom(ConnId c, const std::string& name) {
    std::size_t used = 0;
    const auto answer = wire::decode(
        call(c, RequestType::CreateRoom, R"({"maxUsers":2,"name":")" + name + R"("})"), used);
    return answer ? answer->json().getString("id").value_or("") : "";
  }
  std::string call(ConnId c, RequestType type, const std::string& body) {
    out.bytes[c].clear();
    state.onStreamBytes(c, wire::request(T(type), 0, body), kNow);
    return out.bytes[c];
  }
  // UDP peers for alice and bob (their connection ids as ports).
  void associate() {
    for (ConnId c : {1, 2})
      state.onDatagram(platform::Endpoint{kLocalhost, static_cast<std::uint16_t>(c)},
                       wire::request(T(RequestType::AssocPort), sessions[c], "", 0), kNow);
    out = RecordingOutput{};
  }

  RecordingOutput out;
  RoomState state;
  std::string id;
  std::map<ConnId, std::uint32_t> sessions;
};

// `ms` after kNow.
Now at(double ms) {
  return Now{kNow.ms + ms, kNow.wallSeconds + static_cast<std::int64_t>(ms / 1000)};
}

std::string update(std::string_view bytes = "pos") {
  return wire::request(T(RequestType::UpdatePeers), 0, bytes, 1);
}
std::string keepAlive(RequestType type = RequestType::KeepAlive) {
  return wire::request(T(type), 0, "", 0);
}
std::string chat() {
  return wire::request(T(RequestType::Chat), 0, R"({"message":"hi"})");
}

// The network layer learns of each join the state answers with success, and of nothing else:
// it moves the connection to its room's loop on that word alone.
TEST(RoomStateJoins, EachJoinThatSucceedsIsReportedThroughTheOutput) {
  struct Case {
    const char* name;
    RequestType type;
    std::string body;  // "@": the id of dave's room
    bool joins;
  };
  const std::vector<Case> cases = {
      {"by id", RequestType::JoinRoom, R"({"id":"@"})", true},
      {"the full room by id", RequestType::JoinRoom, "", false},
      {"by properties", RequestType::JoinRoomWithProperties, R"({"properties":{"k":"v"}})", true},
      {"by properties none has", RequestType::JoinRoomWithProperties, R"({"properties":{"k":"w"}})",
       false},
      {"by size", RequestType::JoinRoomInRange, R"({"minUsers":0,"maxUsers":0})", true},
      {"by a size none has", RequestType::JoinRoomInRange, R"({"minUsers":5,"maxUsers":6})", false},
      {"a look by size", RequestType::GetRoomInRange, R"({"minUsers":0,"maxUsers":0})", false},
  };
  for (const Case& c : cases) {
    Scene s;
    std::size_t used = 0;
    const auto created = wire::decode(
        s.call(4, RequestType::CreateRoom, R"({"maxUsers":2,"properties":{"k":"v"}})"), used);
    ASSERT_TRUE(created) << c.name;
    const std::string dave = created->json().getString("id").value_or("");
    std::string body = c.body.empty() ? R"({"id":")" + s.id + R"("})" : c.body;
    if (const auto at = body.find('@'); at != std::string::npos) body.replace(at, 1, dave);
    s.call(4, c.type, body);
    const std::vector<std::pair<ConnId, std::string>> expected =
        c.joins ? std::vector<std::pair<ConnId, std::string>>{{4, dave}}
                : std::vector<std::pair<ConnId, std::string>>{};
    EXPECT_EQ(s.out.joins, expected) << c.name;
  }
}

TEST(RoomStateRelays, RelaysFirstThenTheRestGiveWhatOneCallGives) {
  const std::string oversized = wire::request(T(RequestType::Chat), 0, std::string(2000, '{'));
  struct Case {
    const char* name;
    ConnId sender;
    std::vector<std::string> requests;
    std::size_t relayed;  // the leading requests the relays take
    std::size_t requestsPerCall = 0;
    bool carolAway = false;  // the room's watcher awaits recovery: its copies are parked
    std::string tail;        // bytes after the requests (the start of one more)
  };
  const Case cases[] = {
      {"relays and keep-alives only",
       1,
       {update("a"), keepAlive(), update("b"), keepAlive(RequestType::AckAssocPort)},
       4,
       0,
       false,
       ""},
      {"a chat after two relays",
       1,
       {update("a"), update("b"), chat(), update("c")},
       2,
       0,
       false,
       ""},
      {"a request that must change the state first", 1, {chat(), update()}, 0, 0, false, ""},
      {"large updates, one encoding shared by the listeners",
       2,
       {update(std::string(600, 'x')), update(std::string(900, 'y'))},
       2,
       0,
       false,
       ""},
      {"a listener awaiting recovery", 1, {update("a"), update("b")}, 0, 0, true, ""},
      {"an update from a player in no room", 4, {update(), update()}, 2, 0, false, ""},
      {"the limit of requests per call",
       2,
       {update(), update(), update(), update(), update()},
       3,
       3,
       false,
       ""},
      {"an oversized request after a relay",
       1,
       {update(), oversized, keepAlive()},
       1,
       0,
       false,
       ""},
      {"a request that has not all arrived", 1, {update()}, 1, 0, false, update().substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene whole(c.requestsPerCall), split(c.requestsPerCall);
    for (Scene* r : {&whole, &split}) {
      ASSERT_FALSE(r->id.empty());
      if (c.carolAway) r->state.onDisconnect(3, kNow);
    }
    std::string stream;
    std::size_t leading = 0;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      stream += c.requests[i];
      if (i < c.relayed) leading = stream.size();
    }
    stream += c.tail;

    const std::size_t wholeUsed = whole.state.onStreamBytes(c.sender, stream, kNow);
    RoomState::Share share;
    const RoomState::Relayed relayed = split.state.onStreamRelays(c.sender, stream, kNow, share);
    EXPECT_EQ(relayed.used, leading);
    std::size_t splitUsed = relayed.used;
    if (relayed.rest)
      splitUsed += split.state.onStreamBytes(c.sender, std::string_view(stream).substr(leading),
                                             kNow, share);
    EXPECT_EQ(splitUsed, wholeUsed);
    EXPECT_TRUE(split.out == whole.out);
    EXPECT_FALSE(whole.out.bytes[c.sender].empty());

    if (c.carolAway) {
      // What was parked for the watcher is what it hears on its return, the same either way.
      for (Scene* r : {&whole, &split}) {
        r->out = RecordingOutput{};
        r->state.onConnect(9, platform::Endpoint{kLocalhost, 9}, kNow);
        wire::AuthFields f;
        f.user = "c-player";
        f.timeStampMs = kNow.wallSeconds * 1000;
        f.apiKey = settings::kApiKey;
        f.secretKey = settings::kSecretKey;
        f.recoverytime = 60;
        r->state.onStreamBytes(
            9, wire::request(T(RequestType::Auth), r->sessions[3], wire::authPayload(f)), kNow);
      }
      EXPECT_GT(whole.out.bytes[9].size(), 2 * update("a").size());
      EXPECT_TRUE(split.out == whole.out);
    }
  }
}

// The prefetch before a batch of relays names the connections they would write to, and
// neither changes the state nor trips on connections without a session, a room or a record.
TEST(RoomStateRelays, APrefetchNamesTheRelaysAudienceAndChangesNothing) {
  Scene scene;
  scene.state.onConnect(5, platform::Endpoint{kLocalhost, 5}, kNow);  // not signed in
  std::vector<ConnId> audience{42};
  const std::vector<ConnId> batch{1, 4, 5, 99};
  scene.state.prefetch(batch, audience);
  std::sort(audience.begin(), audience.end());
  EXPECT_EQ(audience, (std::vector<ConnId>{1, 2, 3}));  // alice's room: alice, bob, carol
  EXPECT_TRUE(scene.out == RecordingOutput{});
  EXPECT_EQ(scene.state.connectionCount(), 5u);
  EXPECT_EQ(scene.state.onStreamBytes(1, update(), kNow), update().size());
  EXPECT_FALSE(scene.out.bytes[2].empty());
}

TEST(RoomStateRelays, AnUpdateByUdpIsRelayedAloneOnlyFromTheSessionsOwnPeer) {
  Scene whole, split;
  for (Scene* r : {&whole, &split}) r->associate();
  const auto datagram = [&](std::uint32_t session) {
    return wire::request(T(RequestType::UpdatePeers), session, "pos", 1);
  };
  const platform::Endpoint alice{kLocalhost, 1}, stranger{kLocalhost, 77};

  whole.state.onDatagram(alice, datagram(whole.sessions[1]), kNow);
  EXPECT_TRUE(split.state.onDatagramRelay(alice, datagram(split.sessions[1]), kNow));
  EXPECT_TRUE(split.out == whole.out);
  EXPECT_FALSE(whole.out.datagrams[2].empty()) << "bob hears it by UDP";
  EXPECT_FALSE(whole.out.bytes[3].empty()) << "carol, without a UDP peer, by TCP";

  // Anything the relay does not take leaves no trace, for onDatagram to answer.
  split.out = RecordingOutput{};
  for (const auto& [from, bytes] :
       {std::pair{stranger, datagram(split.sessions[1])}, std::pair{alice, datagram(12345)},
        std::pair{alice, wire::request(T(RequestType::KeepAlive), split.sessions[1], "", 0)},
        std::pair{alice, datagram(split.sessions[1]) + "x"}}) {
    EXPECT_FALSE(split.state.onDatagramRelay(from, bytes, kNow));
    EXPECT_TRUE(split.out == RecordingOutput{});
  }
}

// The look at the timers that may run beside the relays (tickDue) finds exactly what a tick
// would act on: each case's tick changes the state when, and only when, it was due, and leaves
// nothing due behind it.
TEST(RoomStateTimers, ATickIsDueExactlyWhenItWouldActAndNotAfter) {
  // Keep-alives from every player still connected at that moment, so that only the case's
  // own timer can be due.
  const auto heardAt = [](Scene& s, Now now, std::initializer_list<ConnId> players) {
    for (ConnId c : players) s.state.onStreamBytes(c, keepAlive(), now);
  };
  struct Case {
    const char* name;
    std::function<Now(Scene&)> setUp;
    bool due;
  };
  const std::vector<Case> cases = {
      {"nothing due", [&](Scene&) { return at(5'000); }, false},
      {"a connection that never authenticated",
       [&](Scene& s) {
         s.state.onConnect(9, platform::Endpoint{kLocalhost, 9}, kNow);
         return at(10'001);
       },
       true},
      {"players silent too long", [&](Scene&) { return at(60'000); }, true},
      {"a recovery window still open",
       [&](Scene& s) {
         s.state.onDisconnect(4, kNow);
         heardAt(s, at(59'000), {1, 2, 3});
         return at(59'000);
       },
       false},
      {"a recovery window over",
       [&](Scene& s) {
         s.state.onDisconnect(4, kNow);
         heardAt(s, at(61'000), {1, 2, 3});
         return at(61'000);
       },
       true},
      {"a room empty not quite long enough",
       [&](Scene& s) {
         s.createRoom(4, "left");
         heardAt(s, at(1'799'000), {1, 2, 3, 4});
         return at(1'799'000);
       },
       false},
      {"a room played in, then left, not empty long enough",
       [&](Scene& s) {
         const std::string room = R"({"id":")" + s.createRoom(4, "played") + R"("})";
         s.call(4, RequestType::JoinRoom, room);
         s.state.onStreamBytes(4, wire::request(T(RequestType::LeaveRoom), 0, room), at(1'000'000));
         heardAt(s, at(2'799'000), {1, 2, 3, 4});
         return at(2'799'000);
       },
       false},
      {"a room empty for its whole time",
       [&](Scene& s) {
         s.createRoom(4, "left");
         heardAt(s, at(1'800'001), {1, 2, 3, 4});
         return at(1'800'001);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const Now now = c.setUp(scene);
    scene.out = RecordingOutput{};
    EXPECT_EQ(scene.state.tickDue(now), c.due);
    const auto counts = [&] {
      return std::tuple(scene.state.connectionCount(), scene.state.sessionCount(),
                        scene.state.roomCount());
    };
    const auto before = counts();
    scene.state.tick(now);
    EXPECT_EQ(before != counts() || !scene.out.closed.empty(), c.due) << "the tick acted";
    EXPECT_FALSE(scene.state.tickDue(now)) << "due again after the tick";
  }
}

// After a look that finds nothing due, the next looks are skipped until the earliest timer; a
// change of the state (here a new connection, whose AUTH timer comes sooner) ends that at once.
TEST(RoomStateTimers, ALookThatFindsNothingDueIsNotRepeatedUntilATimerComesOrTheStateChanges) {
  Scene quiet;
  EXPECT_FALSE(quiet.state.tickDue(at(5'000)));
  EXPECT_TRUE(quiet.state.tickDue(at(60'000))) << "the players' idle timers came";

  Scene joined;
  EXPECT_FALSE(joined.state.tickDue(at(5'000)));
  joined.state.onConnect(9, platform::Endpoint{kLocalhost, 9}, at(5'000));
  EXPECT_FALSE(joined.state.tickDue(at(15'000)));
  EXPECT_TRUE(joined.state.tickDue(at(15'001))) << "the new connection's AUTH timer";
}

// A server of four loops, and the calls its players make.
class RoomServerLoops : public ::testing::Test {
 protected:
  RoomServerLoops() {
    ServerOptions o;
    o.lookupPort = -1;
    o.threads = 4;
    o.pinLoops = false;
    o.clock = &clock;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.state.logLevel = LogLevel::Off;
    server = std::make_unique<RoomServer>(o);
  }
  void SetUp() override { ASSERT_TRUE(server->start()); }

  bool login(wire::Tcp& c, const std::string& user) {
    wire::AuthFields f;
    f.user = user;
    f.timeStampMs = clock.wallSeconds() * 1000;
    f.apiKey = settings::kApiKey;
    f.secretKey = settings::kSecretKey;
    c.send(wire::request(T(RequestType::Auth), 0, wire::authPayload(f)));
    auto m = c.response(T(RequestType::Auth));
    return m && m->result == 0;
  }
  static std::string call(wire::Tcp& c, RequestType type, const std::string& body) {
    c.send(wire::request(T(type), 0, body));
    auto m = c.response(T(type));
    return m ? m->payload : std::string("(no answer)");
  }
  static std::string roomOf(const std::string& answer) {
    auto parsed = platform::parseJson(answer);
    return parsed && parsed->isObject() ? parsed->getString("id").value_or("") : "";
  }
  // A new room of two that `a` created and both joined and subscribe to.
  static std::string pairUp(wire::Tcp& a, wire::Tcp& b) {
    const std::string id = roomOf(call(a, RequestType::CreateRoom, R"({"maxUsers":2})"));
    for (wire::Tcp* c : {&a, &b}) {
      call(*c, RequestType::JoinRoom, R"({"id":")" + id + R"("})");
      call(*c, RequestType::SubscribeRoom, R"({"id":")" + id + R"("})");
    }
    return id;
  }

  platform::ManualClock clock;
  std::unique_ptr<RoomServer> server;
};

// Rooms are spread evenly over the loops, and a room's players share one: their relays pass
// between no loops.
TEST_F(RoomServerLoops, RoomsAreSpreadEvenlyAndAPlayerJoinsTheLoopOfTheOthers) {
  constexpr int kPairs = 8;
  std::vector<std::unique_ptr<wire::Tcp>> players;
  for (int p = 0; p < kPairs; ++p) {
    wire::Tcp& a = *players.emplace_back(std::make_unique<wire::Tcp>(server->port()));
    wire::Tcp& b = *players.emplace_back(std::make_unique<wire::Tcp>(server->port()));
    ASSERT_TRUE(login(a, "a" + std::to_string(p)) && login(b, "b" + std::to_string(p)));
    pairUp(a, b);
  }
  const auto counts = server->connectionsPerLoop();
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_LE(*std::max_element(counts.begin(), counts.end()) -
                *std::min_element(counts.begin(), counts.end()),
            2u)
      << counts[0] << " " << counts[1] << " " << counts[2] << " " << counts[3];
  const std::uint64_t handedBefore = server->ioFigures().handedOver;
  for (int p = 0; p < kPairs; ++p) {
    players[2 * p]->send(update(std::to_string(p)));
    auto heard =
        players[2 * p + 1]->notification(static_cast<std::uint8_t>(NotifyType::UpdatePeers));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->payload, std::to_string(p));
  }
  EXPECT_EQ(server->ioFigures().handedOver, handedBefore);
}

// Players relaying on every loop while others create, join and leave rooms: every relay is
// heard, every request answered (the joins are not held off by the steady relays).
TEST_F(RoomServerLoops, RelaysOnManyLoopsAtOnceWhileOthersJoinAndLeave) {
  constexpr int kPairs = 6, kUpdates = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> players;
  for (int p = 0; p < kPairs; ++p)
    players.emplace_back([&, p] {
      wire::Tcp a(server->port()), b(server->port());
      const std::string n = std::to_string(p);
      if (!login(a, "a" + n) || !login(b, "b" + n)) return void(++failures);
      pairUp(a, b);
      for (int i = 0; i < kUpdates; ++i) {
        a.send(update(std::to_string(i)));
        auto heard = b.notification(static_cast<std::uint8_t>(NotifyType::UpdatePeers));
        if (!heard || heard->payload != std::to_string(i)) return void(++failures);
      }
    });
  std::thread visitor([&] {
    wire::Tcp v(server->port());
    if (!login(v, "visitor")) return void(++failures);
    for (int i = 0; i < 40; ++i) {
      const std::string id = roomOf(call(v, RequestType::CreateRoom, R"({"maxUsers":2})"));
      if (roomOf(call(v, RequestType::JoinRoom, R"({"id":")" + id + R"("})")) != id) ++failures;
      call(v, RequestType::LeaveRoom, R"({"id":")" + id + R"("})");
    }
  });
  for (auto& t : players) t.join();
  visitor.join();
  EXPECT_EQ(failures.load(), 0);
  const IoFigures io = server->ioFigures();
  EXPECT_GT(io.stateLocks, io.exclusiveLocks) << "the relays took the state shared";
}

}  // namespace
}  // namespace room_server
