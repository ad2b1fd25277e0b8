// The room server over real loopback sockets, driven by the tests' own tiny
// client. The server's clock is a manual one, moved only on the server's loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "room_server/server.h"
#include "server_metrics/exposition_reader.h"
#include "settings/BuildSettings.h"
#include "wire_client.h"

namespace room_server {
namespace {

using platform::Json;
using wire::Message;

// wire::request and the Message it is answered with work in plain bytes, so T, N and R turn the
// enum values into std::uint8_t. The cast makes no range check: a code above 255 would lose its
// high bits here without an error.
constexpr std::uint8_t T(RequestType t) {
  return static_cast<std::uint8_t>(t);
}
constexpr std::uint8_t N(NotifyType t) {
  return static_cast<std::uint8_t>(t);
}
constexpr std::uint8_t R(ResultCode c) {
  return static_cast<std::uint8_t>(c);
}

// Nested bodies are built by nesting calls, as in obj({{"properties", obj({{"mode", "duel"}})}}).
// The elements of an initializer_list are const, so each value is copied into the object, not
// moved.
Json obj(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (auto& [k, v] : members) o[k] = v;
  return o;
}

// GoogleTest builds a new fixture for each test, so a test starts with its own server, clock and
// log and no session or room from another. Members are destroyed in the reverse of their order
// below, which is why clock_ comes before the server_ that points to it.
class RoomServerTest : public ::testing::Test {
 protected:
  // Hook for derived fixtures. SetUp calls it after filling in the defaults and before the server
  // is built, so an override sees the defaults and has the last word. The virtual call reaches the
  // override because SetUp runs after construction is finished.
  virtual void configure(ServerOptions&) {}
  void SetUp() override {
    ServerOptions o;
    // Port 0 lets the system choose a free port, so test processes running side by side do not
    // collide. The port really taken is known only after start(), and port() and lookupPort() ask
    // the server for it.
    o.port = 0;
    o.lookupPort = 0;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.clock = &clock_;
    // The tests that search the log for secrets and session ids are only as good as what is
    // logged, so the level is set to Debug here.
    o.state.logLevel = LogLevel::Debug;
    // The server may log from its own threads while the test thread reads, so both sides take
    // logMutex_. The line is copied into a string because a string_view does not own its
    // characters.
    o.state.log = [this](std::string_view line) {
      std::lock_guard<std::mutex> g(logMutex_);
      logs_.emplace_back(line);
    };
    configure(o);
    server_ = std::make_unique<RoomServer>(o);
    auto started = server_->start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // server that did not start. TearDown still runs.
    ASSERT_TRUE(started) << started.error().message;
  }
  // logMutex_ and logs_ are declared after server_ and would be destroyed before it. Resetting the
  // server here ends it while its log callback can still use them.
  void TearDown() override { server_.reset(); }

  std::uint16_t port() const { return server_->port(); }
  // Time stamps come from the manual clock, not from real time, because the server judges them by
  // that same clock. They are whole seconds: a part of a second added by advance() is dropped.
  std::int64_t nowMs() const { return clock_.wallSeconds() * 1000; }

  // Returns the fields of a login that should be accepted. Tests of refusals take this set and
  // spoil a single field, so that the refusal can be put down to that field.
  wire::AuthFields fields(const std::string& user, double recovery = 0) const {
    wire::AuthFields f;
    f.user = user;
    f.timeStampMs = nowMs();
    f.apiKey = settings::kApiKey;
    f.secretKey = settings::kSecretKey;
    f.recoverytime = recovery;
    return f;
  }

  // Authenticates and returns the session id (0 when refused).
  std::uint32_t login(wire::Tcp& c, const std::string& user, double recovery = 0,
                      std::uint32_t session = 0) {
    // Session 0 asks for a new session, while an earlier session id asks to resume that one. A
    // test that resumes passes the same user name again, since the session is tied to it.
    c.send(wire::request(T(RequestType::Auth), session, wire::authPayload(fields(user, recovery))));
    auto m = c.response(T(RequestType::Auth));
    // A missing answer and a refusal both give 0, so 0 tells a test that the login failed but not
    // why. Tests that care about the result code send the request themselves and look at the
    // message.
    if (!m || m->result != R(ResultCode::Success)) return 0;
    return static_cast<std::uint32_t>(m->json().getNumber("sessionid").value_or(0));
  }

  // Sends a JSON request and returns its response.
  Message call(wire::Tcp& c, std::uint32_t session, RequestType type,
               const Json& body = Json::object()) {
    // A body without members is sent as no payload at all, with 0 instead of 2 as the last
    // argument, rather than as the text "{}". Requests such as GetUsers and StartGame go out this
    // way.
    const std::string payload = body.size() ? platform::writeJson(body) : std::string();
    c.send(wire::request(T(type), session, payload, payload.empty() ? 0 : 2));
    auto m = c.response(T(type));
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
    // Message. The failure is recorded here, and the caller goes on with a default Message.
    EXPECT_TRUE(m) << "no answer to " << requestTypeName(T(type));
    return m.value_or(Message{});
  }

  // Creates a room owned by owner and returns its id ("" when refused).
  std::string makeRoom(wire::Tcp& c, std::uint32_t session, const std::string& owner,
                       const std::string& name = "r", int maxUsers = 2) {
    // Creating a room does not put its owner in it: tests that want the owner inside send JoinRoom
    // as well. The default of two users is enough for a pair, and a third needs a larger maxUsers.
    return call(c, session, RequestType::CreateRoom,
                obj({{"maxUsers", maxUsers}, {"name", name}, {"owner", owner}}))
        .json()
        .getString("id")
        .value_or("");
  }

  void advance(double ms) {
    // The clock is moved on the loop so that no handler there sees the time change halfway through
    // its work. The lambda captures ms by reference, which relies on runOnLoop returning only
    // after the lambda has run.
    server_->runOnLoop([&](RoomState&) { clock_.advanceMs(ms); });
    // Moving the clock alone wakes nothing. The tick makes the server compare its deadlines with
    // the new time now, so a test need not wait in real time for the next one.
    server_->tickNow();
  }

  // Returns a copy taken under the lock, so the caller can walk through it at leisure while the
  // server goes on logging. Lines logged after the call are not in it.
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> g(logMutex_);
    return logs_;
  }

  platform::ManualClock clock_;
  std::unique_ptr<RoomServer> server_;
  std::mutex logMutex_;
  std::vector<std::string> logs_;
};

TEST_F(RoomServerTest, LookupNamesTheServersOwnAddressAndPort) {
  wire::Tcp c(server_->lookupPort());
  ASSERT_TRUE(c.ok());
  // The header lines begin with a space, which a strict HTTP parser would read as a continuation
  // of the line before. The lookup has to answer such a request all the same.
  c.send(std::string("GET /lookup?api=") + settings::kApiKey +
         " HTTP/1.0\r\n Accept:text/html\r\n Connection:keep-alive\r\n\r\n");
  const std::string reply = c.readAll();
  // The client skips every line that ends in a line feed and parses the rest.
  const std::string body = reply.substr(reply.rfind('\n') + 1);
  auto parsed = platform::parseJson(body);
  ASSERT_TRUE(parsed) << reply;
  // The getters return optionals, and an empty optional compares unequal to a plain value. A
  // missing key therefore fails the check instead of being dereferenced.
  EXPECT_EQ(parsed->getString("address"), "127.0.0.1");
  EXPECT_EQ(parsed->getNumber("port"), port());
  // "HTTP/1.0 200 OK" is 15 characters long: 8 for the version, 3 for the code, 2 for the phrase
  // and 2 spaces.
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.0 200 OK");

  wire::Tcp wrong(server_->lookupPort());
  // A wrong key still gets a body that parses as JSON, but without an address, so the client can
  // tell a refusal from a broken reply.
  wrong.send("GET /lookup?api=00 HTTP/1.0\r\n\r\n");
  const std::string refused = wrong.readAll();
  // If the reply held no line feed, rfind would return npos, and npos + 1 wraps round to 0, so the
  // whole reply would be parsed.
  auto refusedBody = platform::parseJson(refused.substr(refused.rfind('\n') + 1));
  ASSERT_TRUE(refusedBody);
  EXPECT_FALSE(refusedBody->find("address"));
}

TEST_F(RoomServerTest, AuthAcceptsAGoodSignatureWithARandomNonZeroSession) {
  wire::Tcp a(port()), b(port());
  const std::uint32_t sa = login(a, "alice");
  // 25 bytes is the longest user name tried that must be accepted. AuthRefusals tries 26 and
  // expects BadRequest, so the two tests together pin the limit.
  const std::uint32_t sb = login(b, std::string(25, 'b'));
  EXPECT_NE(sa, 0u);
  EXPECT_NE(sb, 0u);
  EXPECT_NE(sa, sb);
}

TEST_F(RoomServerTest, AuthRefusals) {
  // Each case spoils one field of an otherwise good login. The times are 301 s off in both
  // directions, and the check after the loop accepts 299 s, so the edge of the window lies between
  // them; exactly 300 s is not tried.
  struct Case {
    const char* name;
    std::function<void(wire::AuthFields&)> spoil;
    ResultCode expected;
  };
  const std::vector<Case> cases = {
      {"forged signature",
       [](wire::AuthFields& f) { f.signatureOverride = "xiyi4CwjLT7EW80fpnaKeXvmO1A%3D"; },
       ResultCode::AuthError},
      {"signed with another secret", [](wire::AuthFields& f) { f.secretKey = "not the secret"; },
       ResultCode::AuthError},
      {"time stamp 301 s old", [](wire::AuthFields& f) { f.timeStampMs -= 301'000; },
       ResultCode::AuthError},
      {"time stamp 301 s ahead", [](wire::AuthFields& f) { f.timeStampMs += 301'000; },
       ResultCode::AuthError},
      {"unknown api key", [](wire::AuthFields& f) { f.apiKey = "0123"; }, ResultCode::AuthError},
      {"user name of 26 bytes", [](wire::AuthFields& f) { f.user = std::string(26, 'u'); },
       ResultCode::BadRequest},
  };
  for (const Case& c : cases) {
    // A refused login closes its connection, as the end of the loop body checks, so each case
    // needs a new one.
    wire::Tcp t(port());
    wire::AuthFields f = fields("carol");
    c.spoil(f);
    t.send(wire::request(T(RequestType::Auth), 0, wire::authPayload(f)));
    auto m = t.response(T(RequestType::Auth));
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->result, R(c.expected)) << c.name;
    EXPECT_TRUE(t.closedWithin()) << c.name;
  }
  // A time stamp 299 s old is still inside the window.
  wire::Tcp ok(port());
  wire::AuthFields f = fields("carol");
  // The manual clock stands still during this test, so the stamp is exactly 299 s old however
  // slowly the machine runs.
  f.timeStampMs -= 299'000;
  ok.send(wire::request(T(RequestType::Auth), 0, wire::authPayload(f)));
  EXPECT_EQ(ok.response(T(RequestType::Auth))->result, R(ResultCode::Success));

  // Neither the secret nor a signature may reach the log. "%3D" is the URL form of the equals
  // sign, with which the forged signature above ends, so finding it would mean that a signature
  // was logged.
  for (const std::string& line : logs()) {
    EXPECT_EQ(line.find(settings::kSecretKey), std::string::npos) << line;
    EXPECT_EQ(line.find("%3D"), std::string::npos) << line;
  }
}

TEST_F(RoomServerTest, RequestsBeforeAuthAreRefusedWithoutHarm) {
  wire::Tcp c(port());
  // Unlike a failed Auth, which closes the connection, another request sent too early only gets
  // AuthError. The login that follows on the same connection proves that it stayed open and in
  // step.
  c.send(wire::request(T(RequestType::JoinLobby), 0, R"({"isPrimary":true})"));
  auto m = c.response(T(RequestType::JoinLobby));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->result, R(ResultCode::AuthError));
  EXPECT_NE(login(c, "dave"), 0u);
}

TEST_F(RoomServerTest, TwoUsersMeetAndHearEachOthersUpdatesAndPrivateChats) {
  wire::Tcp a(port()), b(port());
  const std::uint32_t sa = login(a, "alice"), sb = login(b, "bob");
  ASSERT_TRUE(sa && sb);

  Message created = call(
      a, sa, RequestType::CreateRoom,
      obj({{"maxUsers", 2}, {"name", "table"}, {"owner", "alice"}, {"properties", Json::array()}}));
  ASSERT_EQ(created.result, R(ResultCode::Success));
  const std::string room = created.json().getString("id").value_or("");
  EXPECT_GE(room.size(), 13u) << "room ids are long decimal numbers";
  EXPECT_EQ(room.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(created.json().getString("name"), "table");

  for (auto [c, s] : {std::pair{&a, sa}, std::pair{&b, sb}}) {
    // Joining and subscribing are separate steps: joining makes the user a member, subscribing
    // makes the connection hear the room's notifications. A test that leaves out the second gets
    // answers but no updates.
    EXPECT_EQ(call(*c, s, RequestType::JoinRoom, obj({{"id", room}})).result,
              R(ResultCode::Success));
    Message sub = call(*c, s, RequestType::SubscribeRoom, obj({{"id", room}}));
    EXPECT_EQ(sub.result, R(ResultCode::Success));
    EXPECT_EQ(sub.json().getString("id"), room);
  }

  // The text is not JSON on purpose. Updates are relayed as they are, so the payload must arrive
  // byte for byte the same.
  const std::string text = "5,100.5,240";
  a.send(wire::request(T(RequestType::UpdatePeers), sa, text, 1));
  EXPECT_EQ(a.response(T(RequestType::UpdatePeers))->result, R(ResultCode::Success));
  for (wire::Tcp* c : {&a, &b}) {
    auto n = c->notification(N(NotifyType::UpdatePeers));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->payload, text) << "the sender hears its own message too";
  }

  Message sent = call(a, sa, RequestType::PrivateChat, obj({{"chat", room}, {"to", "bob"}}));
  EXPECT_EQ(sent.result, R(ResultCode::Success));
  auto pc = b.notification(N(NotifyType::PrivateChat));
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->json().getString("sender"), "alice");
  EXPECT_EQ(pc->json().getString("chat"), room);
  // A name without a session is reported to the sender as ResourceNotFound, so a private chat is
  // not lost without a word.
  EXPECT_EQ(call(a, sa, RequestType::PrivateChat, obj({{"chat", "1"}, {"to", "nobody"}})).result,
            R(ResultCode::ResourceNotFound));
}

TEST_F(RoomServerTest, KeepAliveByTcpAndUdpAndUdpAssociation) {
  wire::Tcp a(port()), b(port());
  const std::uint32_t sa = login(a, "alice"), sb = login(b, "bob");
  a.send(wire::request(T(RequestType::KeepAlive), sa, "", 0));
  EXPECT_EQ(a.response(T(RequestType::KeepAlive))->result, R(ResultCode::Success));

  wire::Udp u(port());
  // UDP has no connection to tie a user to, so the session id in each datagram says whose it is.
  // Here it links this socket to the session that alice opened over TCP.
  u.send(wire::request(T(RequestType::AssocPort), sa, "", 0, 2));
  auto assoc = u.next();
  ASSERT_TRUE(assoc);
  // Kind 1 marks the answer to a request and kind 2 a notification. The checks on UDP need this
  // because next() returns whatever comes first.
  EXPECT_EQ(assoc->kind, 1);
  EXPECT_EQ(assoc->type, T(RequestType::AssocPort));
  EXPECT_EQ(assoc->result, R(ResultCode::Success));
  // The association is acknowledged before any update is sent. After that, alice's notifications
  // are expected on this socket instead of on her TCP connection.
  u.send(wire::request(T(RequestType::AckAssocPort), sa, "", 0, 2));
  EXPECT_EQ(u.next()->type, T(RequestType::AckAssocPort));
  u.send(wire::request(T(RequestType::KeepAlive), sa, "", 0));
  auto ka = u.next();
  ASSERT_TRUE(ka);
  EXPECT_EQ(ka->type, T(RequestType::KeepAlive));

  // A datagram naming no live session gets an error, never silence.
  wire::Udp stranger(port());
  // Flipping bits with a mask that is not zero always gives an id other than sa, so the datagram
  // cannot name alice's session.
  stranger.send(wire::request(T(RequestType::KeepAlive), sa ^ 0x5a5a5a5au, "", 0));
  EXPECT_EQ(stranger.next()->result, R(ResultCode::AuthError));

  // Update-peers by UDP reach the associated sender by UDP and the other by TCP.
  const std::string room = makeRoom(a, sa, "alice", "u");
  for (auto [c, s] : {std::pair{&a, sa}, std::pair{&b, sb}}) {
    call(*c, s, RequestType::JoinRoom, obj({{"id", room}}));
    call(*c, s, RequestType::SubscribeRoom, obj({{"id", room}}));
  }
  u.send(wire::request(T(RequestType::UpdatePeers), sa, "6,1,1", 1, 2));
  // The first datagram back has to be the notification. If the server answered an update sent by
  // UDP as it does one sent by TCP, next() would return kind 1 here and the check would fail.
  auto mine = u.next();
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->kind, 2);
  EXPECT_EQ(mine->payload, "6,1,1");
  EXPECT_EQ(b.notification(N(NotifyType::UpdatePeers))->payload, "6,1,1");
}

TEST_F(RoomServerTest, SignoutClosesAndTheUserIsGone) {
  wire::Tcp a(port()), b(port());
  // Alice asks for 8 s of recovery so that the test means something: had her connection just
  // dropped, the session could be resumed. Signing out must end it in spite of the allowance.
  const std::uint32_t sa = login(a, "alice", 8), sb = login(b, "bob");
  a.send(wire::request(T(RequestType::Signout), sa, "", 0));
  EXPECT_TRUE(a.closedWithin());
  Message users = call(b, sb, RequestType::GetUsers);
  EXPECT_EQ(users.json().getString("names"), "bob");
  wire::Tcp again(port());
  EXPECT_EQ(login(again, "alice", 8, sa), 0u) << "a signed-out session cannot be recovered";
}

TEST_F(RoomServerTest, RecoveryWithinTheAllowanceResumesAndAfterItIsRefused) {
  wire::Tcp b(port());
  const std::uint32_t sb = login(b, "bob");
  std::string room;
  std::uint32_t sa = 0;
  {
    wire::Tcp a(port());
    sa = login(a, "alice", 8);
    ASSERT_NE(sa, 0u);
    room = makeRoom(a, sa, "alice");
    call(a, sa, RequestType::JoinRoom, obj({{"id", room}}));
    call(a, sa, RequestType::SubscribeRoom, obj({{"id", room}}));
    call(b, sb, RequestType::JoinRoom, obj({{"id", room}}));
    call(b, sb, RequestType::SubscribeRoom, obj({{"id", room}}));
  }  // alice's connection drops without a sign-out
  // Waiting for the pause also fixes the order of events. The clock may move only after the server
  // has noticed the drop, or the time would not count against alice's window.
  auto paused = b.notification(N(NotifyType::UserPaused));
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->json().getString("user"), "alice");

  // A private chat sent meanwhile is kept for her.
  call(b, sb, RequestType::PrivateChat, obj({{"chat", "hello"}, {"to", "alice"}}));
  // 7 s is inside the 8 s allowance. Bob sends nothing more in this test, and the two steps of 7 s
  // and 8.5 s leave him silent for 15.5 s, short of the 18 s after which a quiet connection is
  // closed.
  advance(7'000);
  {
    wire::Tcp a(port());
    EXPECT_EQ(login(a, "alice", 8, sa), sa) << "resumed under the same session id";
    EXPECT_EQ(a.notification(N(NotifyType::PrivateChat))->json().getString("chat"), "hello");
    EXPECT_EQ(b.notification(N(NotifyType::UserResumed))->json().getString("user"), "alice");
    a.send(wire::request(T(RequestType::UpdatePeers), sa, "1,alice", 1));
    EXPECT_EQ(b.notification(N(NotifyType::UpdatePeers))->payload, "1,alice")
        << "still in the room";
  }
  // Alice has dropped a second time, and her allowance starts afresh from this drop. The step of
  // 8.5 s is therefore just past the 8 s she has, and she leaves the room instead of staying
  // paused.
  ASSERT_TRUE(b.notification(N(NotifyType::UserPaused)));
  advance(8'500);
  auto left = b.notification(N(NotifyType::UserLeftRoom));
  ASSERT_TRUE(left) << "the window ran out: she leaves the room";
  EXPECT_EQ(left->json().getString("user"), "alice");
  wire::Tcp late(port());
  // login() would turn the refusal into 0. The request is sent by hand because the code matters: a
  // session that has run out is ResourceNotFound, not AuthError.
  late.send(wire::request(T(RequestType::Auth), sa, wire::authPayload(fields("alice", 8))));
  auto refused = late.response(T(RequestType::Auth));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, R(ResultCode::ResourceNotFound));

  // The session id is what a client presents to resume, so it must not appear in the log, not even
  // at the Debug level used here.
  for (const std::string& line : logs())
    EXPECT_EQ(line.find(std::to_string(sa)), std::string::npos) << line;
}

TEST_F(RoomServerTest, WithoutAnAllowanceALostConnectionEndsTheSession) {
  wire::Tcp b(port());
  const std::uint32_t sb = login(b, "bob");
  std::uint32_t sa = 0;
  {
    wire::Tcp a(port());
    sa = login(a, "alice", 0);
  }
  // Without an allowance there is no pause notification to wait for, and the server learns of the
  // closed socket in its own time. The loop therefore asks up to 100 times, with 10 ms between
  // tries, and the check after it gives the verdict.
  for (int i = 0; i < 100 && call(b, sb, RequestType::GetUsers).json().getString("names") != "bob";
       ++i)
    b.silentFor(10);
  EXPECT_EQ(call(b, sb, RequestType::GetUsers).json().getString("names"), "bob");
  wire::Tcp a(port());
  EXPECT_EQ(login(a, "alice", 0, sa), 0u);
}

TEST_F(RoomServerTest, RoomOperationsAndTheirNotifications) {
  wire::Tcp a(port()), b(port()), watcher(port());
  const std::uint32_t sa = login(a, "alice"), sb = login(b, "bob"), sw = login(watcher, "watcher");
  EXPECT_EQ(call(watcher, sw, RequestType::JoinLobby, obj({{"isPrimary", true}})).result,
            R(ResultCode::Success));
  EXPECT_EQ(call(watcher, sw, RequestType::SubscribeLobby, obj({{"isPrimary", true}})).result,
            R(ResultCode::Success));

  // The turn time of 10 s is used further down, where the clock moves by 11 s to let a turn run
  // out. The "mode" property is what the searches by properties match on.
  Message created = call(a, sa, RequestType::CreateRoom,
                         obj({{"maxUsers", 2},
                              {"name", "t"},
                              {"owner", "alice"},
                              {"properties", obj({{"mode", "duel"}})},
                              {"inox", true},
                              {"turnTime", 10}}));
  const std::string room = created.json().getString("id").value_or("");
  auto rc = watcher.notification(N(NotifyType::RoomCreated));
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->json().getString("id"), room);
  EXPECT_EQ(rc->json().getNumber("maxUsers"), 2);

  // Join and get by properties and by range.
  Message byProps = call(b, sb, RequestType::GetRoomWithProperties,
                         obj({{"properties", obj({{"mode", "duel"}})}}));
  ASSERT_EQ(byProps.result, R(ResultCode::Success));
  ASSERT_TRUE(byProps.json().find(room));
  EXPECT_EQ(byProps.json().find(room)->getString("name"), "t");
  // A search without a match gives an empty object, not a missing answer, so the size is what is
  // checked.
  EXPECT_EQ(call(b, sb, RequestType::GetRoomWithProperties,
                 obj({{"properties", obj({{"mode", "solo"}})}}))
                .json()
                .size(),
            0u);
  // Alice subscribes before she has joined. She still hears bob join, so a subscription does not
  // depend on membership.
  EXPECT_EQ(call(a, sa, RequestType::SubscribeRoom, obj({{"id", room}})).result,
            R(ResultCode::Success));
  Message joined = call(b, sb, RequestType::JoinRoomWithProperties,
                        obj({{"properties", obj({{"mode", "duel"}})}}));
  EXPECT_EQ(joined.json().getString("id"), room);
  auto uj = a.notification(N(NotifyType::UserJoinedRoom));
  ASSERT_TRUE(uj);
  EXPECT_EQ(uj->json().getString("user"), "bob");
  // Both limits are 1, so the room is found only if it holds exactly one user. That is bob: alice
  // owns and hears the room but is not yet in it, and the next request is what brings her in.
  EXPECT_TRUE(call(a, sa, RequestType::GetRoomInRange, obj({{"maxUsers", 1}, {"minUsers", 1}}))
                  .json()
                  .find(room));
  EXPECT_EQ(call(a, sa, RequestType::JoinRoomInRange,
                 obj({{"maxPreferred", true}, {"maxUsers", 1}, {"minUsers", 1}}))
                .json()
                .getString("id"),
            room);
  // Bob and alice now fill both places. A full room gives BadRequest, while an id that no room has
  // gives ResourceNotFound, so a client can tell the two apart.
  EXPECT_EQ(call(watcher, sw, RequestType::JoinRoom, obj({{"id", room}})).result,
            R(ResultCode::BadRequest))
      << "the room is full";
  EXPECT_EQ(call(watcher, sw, RequestType::JoinRoom, obj({{"id", "999"}})).result,
            R(ResultCode::ResourceNotFound));

  // Room info, custom data and properties.
  Message info = call(watcher, sw, RequestType::GetRoomInfo, obj({{"id", room}}));
  EXPECT_EQ(info.json().getString("usernames"), "bob;alice");
  // The properties travel as JSON text inside a string member, so they have to be parsed a second
  // time before a value can be read.
  EXPECT_EQ(
      platform::parseJson(info.json().getString("properties").value_or(""))->getString("mode"),
      "duel");
  Message data = call(b, sb, RequestType::SetCustomRoomData, obj({{"data", "blue"}, {"id", room}}));
  EXPECT_EQ(data.json().getString("data"), "blue");
  // One request both adds "speed" and removes "mode". The answer carries the resulting properties,
  // and it must show both changes.
  Message upd = call(b, sb, RequestType::UpdateRoomProperty,
                     obj({{"addOrUpdate", obj({{"speed", 3}})}, {"id", room}, {"remove", "mode"}}));
  ASSERT_EQ(upd.result, R(ResultCode::Success));
  auto props = platform::parseJson(upd.json().getString("properties").value_or(""));
  ASSERT_TRUE(props);
  EXPECT_EQ(props->getNumber("speed"), 3);
  EXPECT_FALSE(props->find("mode"));
  auto change = a.notification(N(NotifyType::RoomPropertyChange));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->json().getString("sender"), "bob");

  // Locks: bob holds "speed", so alice may neither change nor lock it.
  EXPECT_EQ(call(b, sb, RequestType::LockProperties, obj({{"lockProperties", obj({{"speed", 4}})}}))
                .result,
            R(ResultCode::Success));
  auto locked = a.notification(N(NotifyType::RoomPropertyChange));
  ASSERT_TRUE(locked);
  // lockProperties maps the name of a locked property to the user who holds it, not to the
  // property's value. This is how other subscribers learn that bob has "speed".
  EXPECT_EQ(platform::parseJson(locked->json().getString("lockProperties").value_or(""))
                ->getString("speed"),
            "bob");
  // Alice owns the room, but that gives her no power over bob's lock: locking, updating and
  // unlocking "speed" are each refused until the holder gives it up.
  EXPECT_EQ(call(a, sa, RequestType::LockProperties, obj({{"lockProperties", obj({{"speed", 5}})}}))
                .result,
            R(ResultCode::BadRequest));
  EXPECT_EQ(call(a, sa, RequestType::UpdateRoomProperty,
                 obj({{"addOrUpdate", obj({{"speed", 9}})}, {"id", room}, {"remove", ""}}))
                .result,
            R(ResultCode::BadRequest));
  EXPECT_EQ(call(a, sa, RequestType::UnlockProperties, obj({{"unlockProperties", "speed"}})).result,
            R(ResultCode::BadRequest));
  EXPECT_EQ(call(b, sb, RequestType::UnlockProperties, obj({{"unlockProperties", "speed"}})).result,
            R(ResultCode::Success));

  // Turns: alice starts, then only the player whose turn it is may move.
  EXPECT_EQ(call(a, sa, RequestType::StartGame).result, R(ResultCode::Success));
  auto started = a.notification(N(NotifyType::GameStarted));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->json().getString("nextTurn"), "alice");
  // It is alice's turn, so bob's move is refused. The refusal must not use up a turn either:
  // alice's own move right after it has to succeed.
  EXPECT_EQ(call(b, sb, RequestType::Move, obj({{"moveData", "b1"}})).result,
            R(ResultCode::BadRequest));
  EXPECT_EQ(call(a, sa, RequestType::Move, obj({{"moveData", "a1"}})).result,
            R(ResultCode::Success));
  auto move = a.notification(N(NotifyType::MoveCompleted));
  ASSERT_TRUE(move);
  EXPECT_EQ(move->json().getString("moveData"), "a1");
  EXPECT_EQ(move->json().getString("nextTurn"), "bob");
  // 11 s is more than the turn time of 10 s but less than the 18 s of silence that would close a
  // connection, so the turn ends and nobody is cut off.
  advance(11'000);  // bob lets his turn run out
  auto timedOut = a.notification(N(NotifyType::MoveCompleted));
  ASSERT_TRUE(timedOut);
  // The server ends the turn in bob's name: the notification looks like a move of his and passes
  // the turn back to alice.
  EXPECT_EQ(timedOut->json().getString("sender"), "bob");
  EXPECT_EQ(timedOut->json().getString("nextTurn"), "alice");
  Message history = call(a, sa, RequestType::GetMoveHistory, obj({{"count", 5}}));
  ASSERT_TRUE(history.json().find("history"));
  // Five entries are asked for and two exist: alice's "a1" and bob's turn that ran out. A count
  // above what there is gives what there is.
  EXPECT_EQ(history.json().find("history")->size(), 2u);
  EXPECT_EQ(call(a, sa, RequestType::StopGame).result, R(ResultCode::Success));
  EXPECT_TRUE(a.notification(N(NotifyType::GameStopped)));

  // Chat in the room, user info, leaving, and deleting.
  EXPECT_EQ(call(b, sb, RequestType::Chat, obj({{"chat", "gg"}})).result, R(ResultCode::Success));
  auto chat = a.notification(N(NotifyType::Chat));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->json().getString("sender"), "bob");
  EXPECT_EQ(chat->json().getString("id"), room);
  // For a room the key is absent, not false, so its mere presence marks the lobby. The lobby chat
  // further down checks the opposite case.
  EXPECT_FALSE(chat->json().find("isLobby"));
  Message who = call(a, sa, RequestType::GetUserInfo, obj({{"name", "watcher"}}));
  EXPECT_TRUE(who.json().find("isLobby"));
  EXPECT_EQ(
      call(a, sa, RequestType::SetCustomUserData, obj({{"data", "x"}, {"name", "bob"}})).result,
      R(ResultCode::AuthError))
      << "only one's own data";
  EXPECT_EQ(call(a, sa, RequestType::SetCustomUserData, obj({{"data", "x"}, {"name", "alice"}}))
                .json()
                .getString("custom"),
            "x");
  EXPECT_EQ(call(b, sb, RequestType::DeleteRoom, obj({{"id", room}})).result,
            R(ResultCode::AuthError))
      << "not the owner, and the room has players";
  EXPECT_EQ(call(b, sb, RequestType::LeaveRoom, obj({{"id", room}})).result,
            R(ResultCode::Success));
  auto ul = a.notification(N(NotifyType::UserLeftRoom));
  ASSERT_TRUE(ul);
  EXPECT_EQ(ul->json().getString("user"), "bob");
  EXPECT_EQ(call(b, sb, RequestType::LeaveRoom, obj({{"id", room}})).result,
            R(ResultCode::BadRequest));
  EXPECT_EQ(call(a, sa, RequestType::UnsubscribeRoom, obj({{"id", room}})).result,
            R(ResultCode::Success));
  // Alice may delete the room although she is still in it, because she owns it. Bob's attempt
  // above failed while he was a player without being the owner.
  EXPECT_EQ(call(a, sa, RequestType::DeleteRoom, obj({{"id", room}})).result,
            R(ResultCode::Success));
  auto rd = watcher.notification(N(NotifyType::RoomDeleted));
  ASSERT_TRUE(rd);
  EXPECT_EQ(rd->json().getString("id"), room);
  EXPECT_EQ(call(a, sa, RequestType::DeleteRoom, obj({{"id", room}})).result,
            R(ResultCode::ResourceNotFound));
  // With no rooms left, "ids" is still present and holds an empty string.
  EXPECT_EQ(call(a, sa, RequestType::GetRooms).json().getString("ids"), "");

  // The lobby: info, chat and leaving.
  Message lobby = call(a, sa, RequestType::GetLobbyInfo, obj({{"isPrimary", true}}));
  EXPECT_EQ(lobby.json().getString("usernames"), "watcher");
  call(a, sa, RequestType::JoinLobby, obj({{"isPrimary", true}}));
  EXPECT_EQ(watcher.notification(N(NotifyType::UserJoinedLobby))->json().getString("user"),
            "alice");
  // A chat request names no target. Alice's room is gone and she has joined the lobby, so the same
  // request that spoke to a room before now goes to the lobby.
  call(a, sa, RequestType::Chat, obj({{"chat", "hi all"}}));
  auto lobbyChat = watcher.notification(N(NotifyType::Chat));
  ASSERT_TRUE(lobbyChat);
  EXPECT_TRUE(lobbyChat->json().find("isLobby"));
  EXPECT_EQ(call(a, sa, RequestType::LeaveLobby, obj({{"isPrimary", true}})).result,
            R(ResultCode::Success));
  EXPECT_EQ(watcher.notification(N(NotifyType::UserLeftLobby))->json().getString("user"), "alice");
}

TEST_F(RoomServerTest, BadInputClosesOnlyThatConnection) {
  wire::Tcp good(port());
  const std::uint32_t sg = login(good, "good");
  const std::string room = makeRoom(good, sg, "good");
  call(good, sg, RequestType::JoinRoom, obj({{"id", room}}));
  call(good, sg, RequestType::SubscribeRoom, obj({{"id", room}}));

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a request", "GET / HTTP/1.0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    wire::Tcp bad(port());
    // The bad bytes are sent after a login and a join, so the server has to clean up a session and
    // a room member, not just a bare socket.
    const std::uint32_t sb = login(bad, "bad");
    ASSERT_NE(sb, 0u) << c.name;
    call(bad, sb, RequestType::JoinRoom, obj({{"id", room}}));
    bad.send(c.bytes);
    EXPECT_TRUE(bad.closedWithin()) << c.name;
    // The good client hears its own update, which shows in one step that its connection, the room
    // and the relay have outlived the other's closing.
    good.send(wire::request(T(RequestType::UpdatePeers), sg, "still here", 1));
    auto n = good.notification(N(NotifyType::UpdatePeers));
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(n->payload, "still here");
  }

  // Requests that are whole but wrong get an error and the connection goes on.
  wire::Tcp odd(port());
  const std::uint32_t so = login(odd, "odd");
  // The frame is complete, so the server knows where the next request starts and can answer with
  // an error instead of closing. Only the JSON inside it is broken.
  odd.send(wire::request(T(RequestType::JoinRoom), so, "{not json"));
  EXPECT_EQ(odd.response(T(RequestType::JoinRoom))->result, R(ResultCode::BadRequest));
  odd.send(wire::request(26, so, "", 0));
  EXPECT_EQ(odd.response(26)->result, R(ResultCode::BadRequest));
  odd.send(wire::request(T(RequestType::CreateZone), so, "", 0));
  EXPECT_EQ(odd.response(T(RequestType::CreateZone))->result, R(ResultCode::BadRequest));
  odd.send(wire::request(T(RequestType::UpdatePeers), so, "x", 1));
  EXPECT_EQ(odd.response(T(RequestType::UpdatePeers))->result, R(ResultCode::BadRequest))
      << "not in a room";
  // After four refused requests in a row, a keep-alive that succeeds shows that the connection is
  // still open and still in step.
  odd.send(wire::request(T(RequestType::KeepAlive), so, "", 0));
  EXPECT_EQ(odd.response(T(RequestType::KeepAlive))->result, R(ResultCode::Success));
}

TEST_F(RoomServerTest, AnOversizedRequestIsAnsweredWithASizeErrorAndTheConnectionGoesOn) {
  wire::Tcp good(port()), big(port());
  const std::uint32_t sg = login(good, "good"), sb = login(big, "big");
  const std::string room = makeRoom(good, sg, "good");
  call(good, sg, RequestType::JoinRoom, obj({{"id", room}}));
  call(good, sg, RequestType::SubscribeRoom, obj({{"id", room}}));
  call(big, sb, RequestType::JoinRoom, obj({{"id", room}}));  // hears only its answers
  struct Case {
    const char* name;
    std::size_t payloadBytes;
    std::size_t pieceBytes;  // the request leaves in pieces of this size
  };
  // The cap is 65,536 bytes of payload. The first case goes over it by one in a piece of 65,553
  // bytes, the second takes over a thousand pieces, and the third takes six, so the limit is met
  // both within one send and across many.
  const Case cases[] = {
      {"one byte over the cap", 64 * 1024 + 1, 64 * 1024 + 17},
      {"a megabyte in small pieces", 1 << 20, 1000},
      {"a megabyte in large pieces", 1 << 20, 200 * 1024},
  };
  for (const Case& c : cases) {
    const std::string request =
        wire::request(T(RequestType::UpdatePeers), sb, std::string(c.payloadBytes, 'x'), 1);
    for (std::size_t at = 0; at < request.size(); at += c.pieceBytes)
      big.send(std::string_view(request).substr(at, c.pieceBytes));
    // This request follows the oversized one directly. It can only be understood if the server
    // skips exactly the rest of the big payload: one byte too many or too few would put the stream
    // out of step.
    big.send(wire::request(T(RequestType::KeepAlive), sb, "", 0));
    // next() is used instead of response() so that the very first message back must be the size
    // error, with nothing before it.
    auto first = big.next();
    ASSERT_TRUE(first) << c.name << ": no answer";
    EXPECT_EQ(first->kind, 1) << c.name;
    EXPECT_EQ(first->type, T(RequestType::UpdatePeers)) << c.name;
    EXPECT_EQ(first->result, R(ResultCode::ResultSizeError)) << c.name;
    auto alive = big.response(T(RequestType::KeepAlive));
    ASSERT_TRUE(alive) << c.name << ": the request after it was lost";
    EXPECT_EQ(alive->result, R(ResultCode::Success)) << c.name;
    good.send(wire::request(T(RequestType::UpdatePeers), sg, "after", 1));
    auto heard = good.notification(N(NotifyType::UpdatePeers));
    ASSERT_TRUE(heard) << c.name;
    EXPECT_EQ(heard->payload, "after") << c.name << ": nothing of the oversized one is relayed";
  }
  // The cap itself is allowed.
  big.send(wire::request(T(RequestType::UpdatePeers), sb, std::string(64 * 1024, 'y'), 1));
  EXPECT_EQ(big.response(T(RequestType::UpdatePeers))->result, R(ResultCode::Success));
  auto full = good.notification(N(NotifyType::UpdatePeers));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->payload.size(), 64u * 1024);
}

TEST_F(RoomServerTest, SilentAndUnauthenticatedConnectionsAreClosed) {
  wire::Tcp idle(port());
  wire::Tcp quiet(port());
  ASSERT_NE(login(quiet, "quiet"), 0u);
  // 11 s passes the 10 s allowed for logging in but not the 18 s of silence allowed afterwards, so
  // one step tells the two limits apart.
  advance(11'000);
  EXPECT_TRUE(idle.closedWithin()) << "no AUTH within 10 s";
  // A check that a connection stays open has to wait its time out, so the wait is kept to 50 ms.
  EXPECT_FALSE(quiet.closedWithin(50));
  advance(8'000);  // 19 s without a byte, over three keep-alive intervals of 6 s
  EXPECT_TRUE(quiet.closedWithin());
}

TEST_F(RoomServerTest, ANewLoginReplacesTheNamesEarlierSession) {
  wire::Tcp first(port()), second(port());
  const std::uint32_t s1 = login(first, "alice");
  const std::uint32_t s2 = login(second, "alice");
  EXPECT_NE(s1, 0u);
  EXPECT_NE(s2, 0u);
  EXPECT_TRUE(first.closedWithin());
  // The name must appear once. If the first session were still listed, the answer would hold alice
  // twice.
  EXPECT_EQ(call(second, s2, RequestType::GetUsers).json().getString("names"), "alice");
}

TEST_F(RoomServerTest, RecoveryTakesOverAConnectionTheServerStillHolds) {
  // The client gave up on a connection (unanswered keep-alives) that the server
  // still thinks is alive: the recovery moves the session to the new one.
  wire::Tcp old(port()), fresh(port());
  const std::uint32_t s = login(old, "alice", 8);
  ASSERT_NE(s, 0u);
  // The old connection is still open when this login arrives, so the server cannot rely on having
  // seen a drop. The same id has to come back at once, and the old socket is closed.
  EXPECT_EQ(login(fresh, "alice", 8, s), s);
  EXPECT_TRUE(old.closedWithin());
  fresh.send(wire::request(T(RequestType::KeepAlive), s, "", 0));
  EXPECT_EQ(fresh.response(T(RequestType::KeepAlive))->result, R(ResultCode::Success));
  wire::Tcp thief(port());
  // The login itself is properly signed; what is wrong is the pairing of this user name with
  // alice's session.
  EXPECT_EQ(login(thief, "mallory", 8, s), 0u)
      << "a session is only resumed under its own user name";
}

TEST_F(RoomServerTest, APeerThatStopsReadingIsDroppedAndTheRestGoOn) {
  wire::Tcp flooder(port()), stuck(port()), listener(port());
  const std::uint32_t sf = login(flooder, "flooder"), ss = login(stuck, "stuck"),
                      sl = login(listener, "listener");
  // Three places are needed, since makeRoom's default of two would turn the listener away.
  const std::string room = makeRoom(flooder, sf, "flooder", "r", 3);
  // The flooder joins, which it must do to send updates, but does not subscribe. It would
  // otherwise get each 60 KiB chunk back and fall behind itself.
  call(flooder, sf, RequestType::JoinRoom, obj({{"id", room}}));
  for (auto [c, s] : {std::pair{&stuck, ss}, std::pair{&listener, sl}}) {
    call(*c, s, RequestType::JoinRoom, obj({{"id", room}}));
    call(*c, s, RequestType::SubscribeRoom, obj({{"id", room}}));
  }
  // About 40 MiB for each subscriber; `stuck` never reads, `listener` reads
  // everything on a thread of its own, and the flooder never runs more than a
  // few messages ahead of it (so only `stuck` falls behind).
  const std::string chunk(60 * 1024, 'z');
  std::atomic<int> heard{0};
  // The thread must be joined before this scope ends, because destroying a joinable std::thread
  // ends the program. For that reason there is no ASSERT, which could return early, between here
  // and the join.
  std::thread reader([&] {
    while (heard < 700) {
      auto n = listener.next(10'000);
      // If nothing comes for 10 s the reader gives up, so the join below cannot hang and the count
      // shows how far it got.
      if (!n) break;
      if (n->kind == 2) ++heard;
    }
  });
  for (int i = 0; i < 700; ++i) {
    flooder.send(wire::request(T(RequestType::UpdatePeers), sf, chunk, 1));
    // After message i the flooder waits until heard reaches i - 8. At i = 20 it has sent 21 and
    // needs 12 heard, so at most 9 are under way, unless the 10 s guard runs out first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard < i - 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  reader.join();
  EXPECT_TRUE(stuck.closedWithin(10'000));
  const auto lines = logs();
  EXPECT_EQ(heard, 700) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("stopped reading") != std::string::npos;
  }));
}

TEST_F(RoomServerTest, AReaderDroppedForFallingBehindLearnsOfTheCloseAtOnce) {
  // The dropped reader's backlog, queued and in the server's socket buffer, is discarded: what
  // reaches it after the drop is at most what its own receive buffer already held.
  constexpr int kReceiveBuffer = 16 * 1024;
  wire::Tcp flooder(port()), stuck(port(), kReceiveBuffer);
  const std::uint32_t sf = login(flooder, "flooder"), ss = login(stuck, "stuck");
  const std::string room = makeRoom(flooder, sf, "flooder");
  call(flooder, sf, RequestType::JoinRoom, obj({{"id", room}}));
  call(stuck, ss, RequestType::JoinRoom, obj({{"id", room}}));
  call(stuck, ss, RequestType::SubscribeRoom, obj({{"id", room}}));
  const std::string chunk(60 * 1024, 'z');
  bool online = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each round sends 10 chunks of 60 KiB, about 600 KiB, and then asks on the loop whether the
  // user is still there. The test thus needs no knowledge of the queue limit, only that one is
  // reached within 20 s.
  while (online && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 10; ++i)
      flooder.send(wire::request(T(RequestType::UpdatePeers), sf, chunk, 1));
    server_->runOnLoop([&](RoomState& s) { online = s.hasUser("stuck"); });
  }
  ASSERT_FALSE(online) << "the reader that does not read was never dropped";
  const auto arrived = stuck.bytesUntilClose();
  ASSERT_TRUE(arrived) << "the dropped reader's connection stays open";
  // The bound is 128 KiB, little more than two chunks. It is looser than the 16 KiB asked for
  // because the kernel may give a socket a larger buffer than requested, yet it is far below what
  // was sent.
  EXPECT_LT(*arrived, 8u * kReceiveBuffer);
}

TEST_F(RoomServerTest, ABurstOfRequestsToAWideAudienceIsHandledWholeAndInOrder) {
  // Two hundred lobby chats in one write, each heard by thirty listeners: more notifications
  // than one turn of the loop hands out for one connection, so the rest waits for later
  // turns, with no more bytes arriving to wake the loop.
  std::vector<std::unique_ptr<wire::Tcp>> listeners;
  std::vector<std::uint32_t> sessions;
  // The listeners subscribe without joining, so they hear the lobby without being members of it.
  // 200 chats for 30 of them make 6,000 notifications.
  for (int i = 0; i < 30; ++i) {
    listeners.push_back(std::make_unique<wire::Tcp>(port()));
    sessions.push_back(login(*listeners.back(), "listener" + std::to_string(i)));
    call(*listeners.back(), sessions.back(), RequestType::SubscribeLobby,
         obj({{"isPrimary", true}}));
  }
  wire::Tcp chatter(port());
  const std::uint32_t sc = login(chatter, "chatter");
  call(chatter, sc, RequestType::JoinLobby, obj({{"isPrimary", true}}));
  std::string burst;
  for (int i = 0; i < 200; ++i)
    burst += wire::request(T(RequestType::Chat), sc,
                           platform::writeJson(obj({{"chat", "line " + std::to_string(i)}})));
  // The requests leave in a single send. After it no further bytes arrive from the chatter, so the
  // server has to come back to the remaining requests by itself.
  chatter.send(burst);
  for (int i = 0; i < 200; ++i) {
    auto answer = chatter.response(T(RequestType::Chat));
    ASSERT_TRUE(answer) << "answer " << i;
    EXPECT_EQ(answer->result, R(ResultCode::Success));
  }
  for (std::size_t l : {std::size_t{0}, std::size_t{29}})
    for (int i = 0; i < 200; ++i) {
      auto heard = listeners[l]->notification(N(NotifyType::Chat));
      ASSERT_TRUE(heard) << "listener " << l << " line " << i;
      EXPECT_EQ(heard->json().getString("chat"), "line " + std::to_string(i));
    }
}

TEST_F(RoomServerTest, LobbyListenersThatPauseThenReadHearTheWholeFloodInOrder) {
  // Lobby-wide notifications go out a share of bytes a turn, listener after listener; here
  // every listener's kernel buffers fill while it does not read, so each write waits for room,
  // then for its share, and must still come whole and in order once the listener reads again.
  constexpr int kListeners = 30, kChats = 100;
  std::vector<std::unique_ptr<wire::Tcp>> listeners;
  std::vector<std::uint32_t> sessions;
  for (int i = 0; i < kListeners; ++i) {
    // A small receive buffer makes the kernel's share fill up early, so that most of the flood has
    // to wait inside the server.
    listeners.push_back(std::make_unique<wire::Tcp>(port(), 16 * 1024));
    sessions.push_back(login(*listeners.back(), "listener" + std::to_string(i)));
    call(*listeners.back(), sessions.back(), RequestType::SubscribeLobby,
         obj({{"isPrimary", true}}));
  }
  wire::Tcp chatter(port());
  const std::uint32_t sc = login(chatter, "chatter");
  call(chatter, sc, RequestType::JoinLobby, obj({{"isPrimary", true}}));
  // 100 chats of 8 KiB come to about 800 KiB for each listener and some 23 MiB for the 30 of them.
  const std::string text(8 * 1024, 'c');
  for (int i = 0; i < kChats; ++i) {
    chatter.send(wire::request(T(RequestType::Chat), sc,
                               platform::writeJson(obj({{"chat", std::to_string(i) + text}}))));
    // Waiting for each answer keeps the chatter from running ahead of the server; the listeners
    // are the ones that are meant to lag.
    ASSERT_TRUE(chatter.response(T(RequestType::Chat))) << "answer " << i;
  }
  // The listeners are read out one after another, so the last one stays silent the longest and
  // still has to get the whole flood. The number in front of each text makes a lost or swapped
  // chat visible.
  for (int l = 0; l < kListeners; ++l) {
    for (int i = 0; i < kChats; ++i) {
      auto heard = listeners[static_cast<std::size_t>(l)]->notification(N(NotifyType::Chat));
      ASSERT_TRUE(heard) << "listener " << l << " line " << i;
      EXPECT_EQ(heard->json().getString("chat"), std::to_string(i) + text);
    }
    // Its own answer still comes after what was queued before it.
    EXPECT_EQ(call(*listeners[static_cast<std::size_t>(l)], sessions[static_cast<std::size_t>(l)],
                   RequestType::KeepAlive)
                  .result,
              R(ResultCode::Success));
  }
}

// Queue limits small enough for a test to reach.
class RoomServerQueueTest : public RoomServerTest {
 protected:
  // One connection may queue 1 MiB and all of them together 8 MiB. These values replace the
  // server's defaults, while the rest of the options stay as SetUp filled them in.
  void configure(ServerOptions& o) override {
    o.maxQueuedBytes = 1024 * 1024;
    o.maxTotalQueuedBytes = 8 * 1024 * 1024;
  }

  // Logs in `count` users "<prefix>N" whose connections never read (small receive buffers).
  std::vector<std::unique_ptr<wire::Tcp>> nonReaders(const std::string& prefix, int count,
                                                     bool lobby) {
    std::vector<std::unique_ptr<wire::Tcp>> out;
    for (int i = 0; i < count; ++i) {
      // login() and call() still read their own answers. The connection stops reading only once
      // this function returns, because nothing asks it for messages any more.
      out.push_back(std::make_unique<wire::Tcp>(port(), 16 * 1024));
      const std::uint32_t s = login(*out.back(), prefix + std::to_string(i));
      if (lobby) call(*out.back(), s, RequestType::SubscribeLobby, obj({{"isPrimary", true}}));
    }
    return out;
  }
  bool anyOnline(const std::string& prefix, int count) {
    bool any = false;
    // The names are looked up in one visit to the loop, so the result is a single moment's state.
    // The lambda writes to a local by reference, which again needs runOnLoop to wait until it has
    // run.
    server_->runOnLoop([&](RoomState& s) {
      for (int i = 0; i < count; ++i) any = any || s.hasUser(prefix + std::to_string(i));
    });
    return any;
  }
};

TEST_F(RoomServerQueueTest, LobbyNotificationsAreHeldOnceForAllTheReadersThatFallBehind) {
  constexpr int kStuck = 40;
  auto stuck = nonReaders("stuck", kStuck, true);
  wire::Tcp reader(port()), chatter(port());
  const std::uint32_t sr = login(reader, "reader"), sc = login(chatter, "chatter");
  call(reader, sr, RequestType::SubscribeLobby, obj({{"isPrimary", true}}));
  call(chatter, sc, RequestType::JoinLobby, obj({{"isPrimary", true}}));
  const std::string text(8 * 1024, 'c');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int sent = 0;
  while (anyOnline("stuck", kStuck) && std::chrono::steady_clock::now() < deadline) {
    // A round is 20 chats of 8 KiB, about 160 KiB. The limit of 1 MiB is thus some seven rounds
    // away once the kernel's buffers are full.
    for (int i = 0; i < 20; ++i, ++sent)
      chatter.send(
          wire::request(T(RequestType::Chat), sc, platform::writeJson(obj({{"chat", text}}))));
    // The reader and the chatter keep up.
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(chatter.response(T(RequestType::Chat)));
      ASSERT_TRUE(reader.notification(N(NotifyType::Chat)));
    }
  }
  EXPECT_FALSE(anyOnline("stuck", kStuck)) << "after " << sent << " chats";
  for (auto& c : stuck) EXPECT_TRUE(c->bytesUntilClose()) << "dropped readers are told at once";
  // The figures are taken after the stuck readers are gone, so the test looks at the peak and not
  // at what is queued now.
  const QueueFigures figures = server_->queueFigures();
  // Each reader fell 1 MiB behind before it was dropped; copies for each would have held
  // 40 MiB, over the bound of all queues, which would have dropped the keen reader too.
  EXPECT_LT(figures.peakBytes, 4u * 1024 * 1024);
  EXPECT_EQ(call(reader, sr, RequestType::KeepAlive).result, R(ResultCode::Success));
  EXPECT_EQ(call(chatter, sc, RequestType::KeepAlive).result, R(ResultCode::Success));
}

class RoomServerTotalQueueTest : public RoomServerQueueTest {
 protected:
  // Sets both limits itself and does not call the base version. With 64 MiB for one connection and
  // 2 MiB for the total, a drop in these tests cannot come from the limit for one connection.
  void configure(ServerOptions& o) override {
    o.maxQueuedBytes = 64 * 1024 * 1024;  // never reached: only the total bounds them
    o.maxTotalQueuedBytes = 2 * 1024 * 1024;
  }
};

TEST_F(RoomServerTotalQueueTest, AllQueuesTogetherStayWithinTheirBoundFurthestBehindDroppedFirst) {
  constexpr int kStuck = 12;
  auto stuck = nonReaders("stuck", kStuck, false);
  wire::Tcp sender(port());
  const std::uint32_t ss = login(sender, "sender");
  const std::string text(8 * 1024, 'p');
  // Private chats: a different message for each reader, nothing to share.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (anyOnline("stuck", kStuck) && std::chrono::steady_clock::now() < deadline) {
    // One message to each reader in turn lets the backlogs grow evenly. A round adds about 96 KiB,
    // so the 2 MiB bound is passed some 22 rounds after the kernel's buffers are full.
    for (int i = 0; i < kStuck; ++i) {
      sender.send(wire::request(
          T(RequestType::PrivateChat), ss,
          platform::writeJson(obj({{"to", "stuck" + std::to_string(i)}, {"chat", text}}))));
      ASSERT_TRUE(sender.response(T(RequestType::PrivateChat)));
    }
  }
  EXPECT_FALSE(anyOnline("stuck", kStuck));
  // Each loop checks the bound as it queues and drops only its own readers: the loops queueing
  // at the same moment may each pass it by the message they queue, with its answer, and a
  // reader's backlog, once dropped, is no longer counted (its loop frees it at its flush, while
  // the others go on queueing).
  const auto oneMessageEach = static_cast<std::size_t>(server_->threads()) * 9 * 1024;
  EXPECT_LE(server_->queueFigures().peakCountedBytes, 2u * 1024 * 1024 + oneMessageEach)
      << "over the bound by at most the message that passed it on each loop";
  EXPECT_EQ(call(sender, ss, RequestType::KeepAlive).result, R(ResultCode::Success));
  const auto lines = logs();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("all queues together") != std::string::npos;
  }));
}

TEST_F(RoomServerTotalQueueTest, AReaderWhoseOldestQueuedByteWaitsTooLongIsDropped) {
  auto stuck = nonReaders("stuck", 1, false);
  wire::Tcp sender(port());
  const std::uint32_t ss = login(sender, "sender");
  const std::string chat =
      platform::writeJson(obj({{"to", "stuck0"}, {"chat", std::string(8 * 1024, 'q')}}));
  // Until something is left queued once the kernel's buffers are full.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Bytes count as queued only once the kernel takes no more, so a figure of 64 KiB shows that the
  // reader's buffers are full and its backlog has begun to age. The clock has not moved up to
  // here.
  while (server_->queueFigures().bytes < 64 * 1024 && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 16; ++i) sender.send(wire::request(T(RequestType::PrivateChat), ss, chat));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(sender.response(T(RequestType::PrivateChat)));
  }
  ASSERT_GE(server_->queueFigures().bytes, 64u * 1024);
  // 14 s is still allowed and 16 s is not, so the limit lies between. Both are short of the 18 s
  // of silence that closes a connection, so the drop comes from the age of the queue, and the
  // equally quiet sender survives.
  advance(14'000);
  EXPECT_TRUE(anyOnline("stuck", 1)) << "within the allowed delay";
  advance(2'000);
  EXPECT_FALSE(anyOnline("stuck", 1));
  EXPECT_TRUE(stuck[0]->bytesUntilClose());
  // The dropped reader's backlog must leave the count as well, or the total would creep up with
  // each drop until it touched readers that keep up.
  EXPECT_EQ(server_->queueFigures().bytes, 0u);
  EXPECT_EQ(call(sender, ss, RequestType::KeepAlive).result, R(ResultCode::Success));
}

TEST(RoomServerHousekeeping, RoomsLeftEmptyAreRemovedAfterTheirTime) {
  // This test needs its own option for empty rooms and builds the server by hand. The clock is
  // declared first so that it outlives the server, which holds a pointer to it.
  platform::ManualClock clock;
  ServerOptions o;
  o.port = 0;
  o.lookupPort = -1;
  o.state.apiKey = settings::kApiKey;
  o.state.secretKey = settings::kSecretKey;
  o.clock = &clock;
  o.state.logLevel = LogLevel::Off;
  o.state.emptyRoomSeconds = 30;
  RoomServer server(o);
  // The call sits inside the assertion, so the server starts here and the ports may be used only
  // from the next line on.
  ASSERT_TRUE(server.start());
  wire::Tcp c(server.port());
  wire::AuthFields f;
  f.user = "host";
  f.timeStampMs = clock.wallSeconds() * 1000;
  f.apiKey = settings::kApiKey;
  f.secretKey = settings::kSecretKey;
  c.send(wire::request(T(RequestType::Auth), 0, wire::authPayload(f)));
  const auto session = static_cast<std::uint32_t>(
      c.response(T(RequestType::Auth))->json().getNumber("sessionid").value_or(0));
  auto ask = [&](RequestType type, const Json& body) {
    c.send(wire::request(T(type), session, platform::writeJson(body)));
    return c.response(T(type)).value_or(Message{});
  };
  // RoomDeleted is sent to lobby subscribers, so without this subscription the wait at the end
  // would get nothing.
  c.send(wire::request(T(RequestType::SubscribeLobby), session, R"({"isPrimary":true})"));
  ASSERT_TRUE(c.response(T(RequestType::SubscribeLobby)));
  const Json settings = obj({{"maxUsers", 2}, {"name", "r"}, {"owner", "host"}});
  const std::string unused =
      ask(RequestType::CreateRoom, settings).json().getString("id").value_or("");
  const std::string used =
      ask(RequestType::CreateRoom, settings).json().getString("id").value_or("");
  // The two rooms differ only in that the host joins this one. Whichever is removed later, that is
  // the reason.
  ask(RequestType::JoinRoom, obj({{"id", used}}));
  // Four steps of 10 s pass the 30 s given to empty rooms. A single step of 40 s would also pass
  // the 18 s of silence, so a keep-alive after each step holds the connection open.
  for (int i = 0; i < 4; ++i) {  // 40 s in steps short enough for the connection to stay
    server.runOnLoop([&](RoomState&) { clock.advanceMs(10'000); });
    server.tickNow();
    c.send(wire::request(T(RequestType::KeepAlive), session, "", 0));
    ASSERT_TRUE(c.response(T(RequestType::KeepAlive)));
  }
  auto deleted = c.notification(N(NotifyType::RoomDeleted));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->json().getString("id"), unused);
  c.send(wire::request(T(RequestType::GetRooms), session, "", 0));
  // Comparing the whole string shows both that the joined room is kept and that no other is
  // listed.
  EXPECT_EQ(c.response(T(RequestType::GetRooms))->json().getString("ids"), used);
}

// The metrics over real HTTP on their own port, read line by line by the text format reader; the
// queue limits are small enough for a test to drop a reader.
class RoomServerMetricsTest : public RoomServerQueueTest {
 protected:
  // Calls the base version first to keep its small queue limits. Two threads are set so that the
  // tests know which loop labels to expect: "0" and "1".
  void configure(ServerOptions& o) override {
    RoomServerQueueTest::configure(o);
    o.metricsPort = 0;
    o.threads = 2;
  }

  server_metrics::Exposition scrape() {
    wire::Tcp http(server_->metricsPort());
    http.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = http.readAll(5'000);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    const std::size_t body = answer.find("\r\n\r\n");
    // Without a blank line after the headers an empty text is read instead, which avoids a
    // substr() past the end. The view points into answer, which lives until the function returns.
    auto read = server_metrics::readExposition(
        body == std::string::npos ? std::string_view() : std::string_view(answer).substr(body + 4));
    EXPECT_TRUE(read.ok()) << read.error().message << "\n" << answer;
    // A failed read is recorded above and then gives an empty exposition, in which value() finds
    // nothing and returns -1.
    return read.ok() ? std::move(read.value()) : server_metrics::Exposition{};
  }

  // Scrapes until `holds` (the loops publish their totals at the end of each turn), at most
  // for a guard's time, not a measurement.
  server_metrics::Exposition scrapeUntil(
      const std::function<bool(const server_metrics::Exposition&)>& holds) {
    server_metrics::Exposition e = scrape();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // If the condition never holds, the last scrape is returned as it is. The caller's own checks
    // then fail and show the real figures.
    while (!holds(e) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      e = scrape();
    }
    return e;
  }

  // No count or total here can be -1, so a series that is missing fails the comparison instead of
  // passing for a zero.
  static double value(const server_metrics::Exposition& e, const char* name) {
    return e.value(name).value_or(-1);
  }
};

TEST_F(RoomServerMetricsTest, FollowPlayersRoomsRelaysAndRefusals) {
  const server_metrics::Exposition before = scrape();
  EXPECT_EQ(value(before, "rellix_players"), 0);
  EXPECT_EQ(value(before, "rellix_rooms"), 0);
  std::set<std::string> loops;
  for (const auto* s : before.series("rellix_loop_busy_ratio")) {
    // The loop's number is the value of the first label. at(0) throws if a series has no label,
    // which fails the test rather than reading past the end.
    loops.insert(s->labels.at(0).second);
    EXPECT_GE(s->value, 0);
    EXPECT_LE(s->value, 1);
  }
  EXPECT_EQ(loops, (std::set<std::string>{"0", "1"}));

  wire::Tcp a(port()), b(port());
  const std::uint32_t sa = login(a, "alice"), sb = login(b, "bob");
  const std::string room = makeRoom(a, sa, "alice");
  for (auto [c, s] : {std::pair{&a, sa}, std::pair{&b, sb}}) {
    call(*c, s, RequestType::JoinRoom, obj({{"id", room}}));
    call(*c, s, RequestType::SubscribeRoom, obj({{"id", room}}));
  }
  for (int i = 0; i < 20; ++i) a.send(wire::request(T(RequestType::UpdatePeers), sa, "1,2", 1));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(b.notification(N(NotifyType::UpdatePeers)));
  wire::Tcp forger(port());
  wire::AuthFields forged = fields("mallory");
  forged.secretKey = "not the secret";
  forger.send(wire::request(T(RequestType::Auth), 0, wire::authPayload(forged)));
  ASSERT_TRUE(forger.closedWithin());

  // The loops publish at the end of a turn, and the forger's connection may still be counted for a
  // moment. Waiting for both the relays and the two open connections lets the exact checks below
  // rely on settled figures.
  const server_metrics::Exposition after = scrapeUntil([](const auto& e) {
    return value(e, "rellix_relays_total") >= 20 && value(e, "rellix_connections_open") == 2;
  });
  EXPECT_EQ(value(after, "rellix_players"), 2);
  EXPECT_EQ(value(after, "rellix_rooms"), 1);
  EXPECT_EQ(value(after, "rellix_connections_open"), 2);
  // Both users are subscribed, so the 20 updates make 40 deliveries, yet the expected count is 20.
  EXPECT_EQ(value(after, "rellix_relays_total"), 20);
  // The three are alice, bob and the forger, of whom the forger is the one refused. The scrapes
  // come in on the metrics port and are not counted.
  EXPECT_EQ(value(after, "rellix_connections_accepted_total"), 3);
  EXPECT_EQ(value(after, "rellix_connections_refused_total"), 1);
  EXPECT_GT(after.sum("rellix_loop_busy_seconds_total"), 0);
  // Every counter is as high as before, and every series is still there.
  for (const server_metrics::Sample& s : before.samples) {
    auto type = before.types.find(s.name);
    // Gauges such as the number of open connections may fall, so only counters are held to the
    // rule that they never go down. They are matched by name and labels together, so each loop is
    // compared with itself.
    if (type == before.types.end() || type->second != "counter") continue;
    auto now = after.value(s.name, s.labels);
    ASSERT_TRUE(now) << s.name << " went away";
    EXPECT_GE(*now, s.value) << s.name;
    EXPECT_TRUE(s.name.ends_with("_total")) << s.name;
  }
}

TEST_F(RoomServerMetricsTest, CountRecoveriesAndSlowReadersDropped) {
  std::uint32_t session = 0;
  {
    wire::Tcp first(port());
    session = login(first, "alice", 8);
    ASSERT_NE(session, 0u);
  }  // the connection drops without a sign-out
  wire::Tcp again(port());
  // The server may or may not have noticed the drop when this login arrives. Either way the
  // session resumes under its id, and it counts as one recovery.
  ASSERT_EQ(login(again, "alice", 8, session), session);

  wire::Tcp flooder(port());
  wire::Tcp stuck(port(), 16 * 1024);
  const std::uint32_t sf = login(flooder, "flooder"), ss = login(stuck, "stuck");
  const std::string room = makeRoom(flooder, sf, "flooder");
  call(flooder, sf, RequestType::JoinRoom, obj({{"id", room}}));
  call(stuck, ss, RequestType::JoinRoom, obj({{"id", room}}));
  call(stuck, ss, RequestType::SubscribeRoom, obj({{"id", room}}));
  // 200 chunks of 32 KiB come to 6.25 MiB. That is well over the 1 MiB for one connection and
  // under the 8 MiB for the total, so the reader is dropped for its own backlog.
  const std::string chunk(32 * 1024, 'z');
  for (int i = 0; i < 200; ++i) {
    flooder.send(wire::request(T(RequestType::UpdatePeers), sf, chunk, 1));
    // The answer is read to pace the flooder and keep its own queue empty; its content does not
    // matter here.
    flooder.response(T(RequestType::UpdatePeers));
  }
  EXPECT_TRUE(stuck.closedWithin(10'000));

  const server_metrics::Exposition e =
      scrapeUntil([](const auto& m) { return value(m, "rellix_slow_reader_drops_total") >= 1; });
  EXPECT_EQ(value(e, "rellix_recoveries_total"), 1);
  EXPECT_EQ(value(e, "rellix_slow_reader_drops_total"), 1);
  EXPECT_GT(value(e, "rellix_dropped_bytes_total"), 0);
}

TEST_F(RoomServerMetricsTest, AFloodOfMadeUpNamesAddsNoSeries) {
  const std::size_t series = scrape().samples.size();
  for (int i = 0; i < 40; ++i) {
    wire::Tcp c(port());
    // 7919 shares no factor with 100,000, so the 40 names all differ: i = 1 gives "u7919<x>" and i
    // = 39 gives "u8841<x>". The angle brackets add characters that would stand out if a name got
    // into the text.
    login(c, "u" + std::to_string(i * 7919 % 100'000) + "<x>");
  }
  const server_metrics::Exposition e = scrape();
  // Players may come and go, but the number of series has to stay the same. A label made from user
  // names would add one with each login and grow without end.
  EXPECT_EQ(e.samples.size(), series);
  for (const server_metrics::Sample& s : e.samples) {
    for (const auto& [label, text] : s.labels) {  // the loops' numbers are the only labels
      EXPECT_EQ(label, "loop") << s.name;
      EXPECT_TRUE(text == "0" || text == "1") << s.name << " " << label << "=" << text;
    }
  }
}

}  // namespace
}  // namespace room_server
