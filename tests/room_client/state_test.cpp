// The connection state table against a scripted peer on real loopback sockets,
// with the wall clock in the test's hands (keep-alive at 3 s, loss at the 4th
// unanswered keep-alive, the 3 s UDP association timeout).
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"
#include "support/Bytes.h"
#include "support/Recorder.h"
#include "support/ScriptedPeer.h"

namespace room {
namespace {

using platform::Json;
using test::hex;
using test::notification;
using test::pumpUntil;
using test::response;
using Code = RellixResponseResultCode;
using State = RellixConnectionState;
using R = RellixRequestTypeCode;
using N = RellixNotifyTypeCode;
using Calls = std::vector<std::string>;

// One request message taken from the front of what a peer received.
struct Request {
  // The fields hold the header values the tests compare. The payload length is not kept, because
  // payload.size() gives it.
  R type{};
  std::uint32_t sessionId = 0;
  std::uint8_t reserved = 0;
  std::uint8_t payloadType = 0;
  std::string payload;
};

// The header is 16 bytes: type at byte 1, session id at 2 to 5, reserved at 10, payload type at 11
// and payload length at 12 to 15. The payload {"id":"17"} has 11 bytes, so nothing is taken until
// 27 have arrived. An incomplete message returns nullopt and leaves the buffer as it was, so the
// caller can read more and try again.
std::optional<Request> takeRequest(std::string& buffer) {
  if (buffer.size() < 16) return std::nullopt;
  const std::uint32_t size = readInteger(buffer, 12);
  if (buffer.size() < 16 + size) return std::nullopt;
  Request r{static_cast<R>(buffer[1]), readInteger(buffer, 2),
            static_cast<std::uint8_t>(buffer[10]), static_cast<std::uint8_t>(buffer[11]),
            buffer.substr(16, size)};
  // Removes just this message; bytes of a following one stay at the front for the next call.
  buffer.erase(0, 16 + size);
  return r;
}

// A lookup service and a room server where nothing listens.
room::RellixConfig unreachable() {
  // The ports must not be 0, since a connect with a zero port is refused at once. With port 1 the
  // call is accepted and the client stays CONNECTING.
  room::RellixConfig config;
  config.lookup_host = "127.0.0.1";
  config.lookup_port = 1;
  config.rellix_port = 1;
  return config;
}

// Joins one client, its room server and a hand-driven clock on a single thread. The clock is
// declared before the client because the client is constructed from it. Listener reports land in
// calls as text such as "onConnectDone SUCCESS".
struct Net {
  platform::ManualClock clock;
  test::ScriptedPeer peer;
  RellixClient client{clock};
  Calls calls;

  // Without a host the client has to ask the lookup service for the room server's address. Tests
  // that want this pass false and point lookup_port at a peer of their own.
  explicit Net(bool withHost = true) {
    test::recordAll(client, calls);
    client.initialize("key", "secret",
                      withHost ? std::optional<std::string>("127.0.0.1") : std::nullopt);
    client.config().rellix_port = peer.port();
    client.config().lookup_host = "127.0.0.1";
    client.config().lookup_port = 1;  // nothing listens there
  }
  // Both ends run on this thread, so Loop is pumped between the checks to let the client make
  // progress.
  bool accept() {
    return pumpUntil([&] { client.Loop(); }, [&] { return peer.accept(); });
  }
  // Runs Loop and reads the peer until one whole request has arrived.
  std::optional<Request> nextRequest() {
    std::optional<Request> request;
    // The result of the wait can be ignored: if it gives up, request is still empty and the caller
    // sees nullopt.
    pumpUntil(
        [&] {
          client.Loop();
          peer.read();
        },
        [&] { return (request = takeRequest(peer.received())).has_value(); });
    return request;
  }
  // Sends bytes and runs Loop until `done`.
  bool deliver(std::string_view bytes, const std::function<bool()>& done) {
    peer.send(bytes);
    return pumpUntil([&] { client.Loop(); }, done);
  }
  // The count covers everything in calls, not just what is new. A test that already holds one
  // report waits for 2, or clears calls first.
  bool heard(std::size_t count) {
    return pumpUntil([&] { client.Loop(); }, [&] { return calls.size() >= count; });
  }
  // Carries the client through AUTH to CONNECTED. The function returns void because the ASSERT
  // macros need that; a failed one leaves this helper but not the test that called it.
  void connect(std::uint32_t sessionId = 7, const char* user = "alice") {
    client.connectWithUserName(user);
    ASSERT_TRUE(accept());
    const auto auth = nextRequest();
    ASSERT_TRUE(auth);
    ASSERT_EQ(auth->type, R::AUTH);
    // Waits for the state rather than for a report, so the session id in the answer has been taken
    // over when this returns.
    ASSERT_TRUE(deliver(
        response(R::AUTH, Code::SUCCESS, R"({"sessionid":)" + std::to_string(sessionId) + "}"),
        [&] { return client.connectionState() == State::CONNECTED; }));
    // Drops the "onConnectDone SUCCESS" of this connect, which would otherwise shift the counts
    // and lists the tests compare.
    calls.clear();
  }
  // Advances the wall clock, runs one Loop, and returns the requests the peer got.
  std::vector<Request> tick(double ms) {
    clock.advanceMs(ms);
    client.Loop();
    // One Loop writes at most one request here; wait briefly for it.
    std::vector<Request> got;
    // Gives up after 20 tries of about 1 ms, so an empty result costs some 20 ms of real time. The
    // client's own clock does not move meanwhile, and Loop is not run again.
    for (int i = 0; i < 20 && got.empty(); ++i) {
      peer.read();
      while (auto r = takeRequest(peer.received())) got.push_back(*r);
      if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
  }
};

// A shorter wait than pumpUntil's for "nothing more arrives".
std::vector<Request> drain(Net& net) {
  // Unlike tick, this runs Loop in all 20 rounds and leaves the clock alone. Requests are cut out
  // at the end, once the bytes have had time to arrive.
  std::vector<Request> got;
  for (int i = 0; i < 20; ++i) {
    net.client.Loop();
    net.peer.read();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (auto r = takeRequest(net.peer.received())) got.push_back(*r);
  return got;
}

TEST(Connect, WithAHostGoesStraightToTheRoomServerAndAuthenticates) {
  Net net;
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  net.client.config().apiKey = "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d";
  net.client.config().secretKey =
      "e5cb08b260648425e037751af077a44ac0cdb695c6bdbc7ecfe9d713a0af8257";
  net.client.setRecoveryAllowance(8);
  net.client.connectWithUserName("alice");
  EXPECT_EQ(net.client.connectionState(), State::CONNECTING);
  ASSERT_TRUE(net.accept());
  const auto auth = net.nextRequest();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->type, R::AUTH);
  EXPECT_EQ(auth->sessionId, 0u);
  EXPECT_EQ(auth->payloadType, 2);
  EXPECT_NE(auth->payload.find(R"("signature":"eYnq%2BYdfH8t12f2blTbXRMyeoQo%3D")"),
            std::string::npos);
  EXPECT_NE(auth->payload.find(R"("recoverytime":8)"), std::string::npos);
  EXPECT_TRUE(net.calls.empty());

  ASSERT_TRUE(net.deliver(response(R::AUTH, Code::SUCCESS, R"({"sessionid":"305419896"})"),
                          [&] { return !net.calls.empty(); }));
  EXPECT_EQ(net.calls, Calls{"onConnectDone SUCCESS"});
  EXPECT_EQ(net.client.connectionState(), State::CONNECTED);
  EXPECT_EQ(net.client.config().session_id, 305419896u);
  EXPECT_TRUE(net.client.serverAddressKnown());
  EXPECT_FALSE(lookup.accept());  // never asked
}

TEST(Connect, AHostNameIsResolvedWithoutBlockingTheLoop) {
  Net net;
  // Replaces the literal address from the fixture with a name, so the connect has to go through
  // name resolution before AUTH can reach the peer.
  net.client.setSever("localhost");
  net.client.connectWithUserName("alice");
  ASSERT_TRUE(net.accept());
  const auto auth = net.nextRequest();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->type, R::AUTH);
}

TEST(Connect, RefusedCallsLeaveTheStateAlone) {
  Net net;
  // The name may have up to 25 characters: 25 pass and 26 are refused. A missing name is refused
  // too, while an empty one is accepted.
  const struct {
    std::optional<std::string> name;
    bool accepted;
  } cases[] = {{std::nullopt, false},
               {std::string(26, 'n'), false},
               {std::string(25, 'n'), true},
               {"", true}};
  for (const auto& c : cases) {
    // Each case gets its own client. Loop is not run on it, so an accepted connect is seen in
    // CONNECTING before any attempt can fail.
    RellixClient client(unreachable(), net.clock);
    Calls calls;
    test::recordAll(client, calls);
    client.connectWithUserName(c.name);
    EXPECT_EQ(client.connectionState(), c.accepted ? State::CONNECTING : State::DISCONNECTED);
    EXPECT_EQ(calls, c.accepted ? Calls{} : Calls{"onConnectDone BAD_REQUEST"});
    // A second connect while one is under way is refused.
    if (c.accepted) {
      client.connectWithUserName("other");
      EXPECT_EQ(calls, Calls{"onConnectDone BAD_REQUEST"});
      // The refused second call must not overwrite the name of the connect that is under way.
      EXPECT_EQ(client.userName(), c.name);
    }
  }

  net.connect();
  net.client.connectWithUserName("bob");
  EXPECT_EQ(net.calls, Calls{"onConnectDone BAD_REQUEST"});
  EXPECT_EQ(net.client.connectionState(), State::CONNECTED);
  // Still one accepted connection, so the refused call opened no second socket.
  EXPECT_EQ(net.peer.accepted(), 1);
}

// The library knows no server of its own: until it is told where to connect,
// a connect is refused at once instead of retrying an empty address forever.
TEST(Connect, WithoutAServerToReachTheConnectIsRefused) {
  platform::ManualClock clock;
  const struct {
    const char* what;
    std::function<void(RellixClient&)> setUp;
    bool accepted;
  } cases[] = {
      {"nothing set", [](RellixClient&) {}, false},
      {"a lookup host, the default ports",
       [](RellixClient& c) { c.config().lookup_host = "127.0.0.1"; }, true},
      {"a lookup host, its port 0",
       [](RellixClient& c) {
         c.config().lookup_host = "127.0.0.1";
         c.config().lookup_port = 0;
       },
       false},
      {"a lookup service, the room port 0",
       [](RellixClient& c) {
         c.config().lookup_host = "127.0.0.1";
         c.config().rellix_port = 0;
       },
       false},
      {"a port, an empty host",
       [](RellixClient& c) {
         // An empty host counts as no host, although the optional holds a value. With no lookup
         // host either, there is nowhere to connect.
         c.initialize("key", "secret", "");
         c.config().rellix_port = 1;
       },
       false},
      {"a port and a lookup service", [](RellixClient& c) { c.config() = unreachable(); }, true},
      {"a port and a host",
       [](RellixClient& c) {
         c.initialize("key", "secret", "127.0.0.1");
         c.config().rellix_port = 1;
       },
       true},
  };
  for (const auto& c : cases) {
    RellixClient client(clock);
    Calls calls;
    test::recordAll(client, calls);
    c.setUp(client);
    client.connectWithUserName("alice");
    // Checked before any Loop, so this is the verdict of the call itself and nothing has to listen
    // at the addresses.
    EXPECT_EQ(client.connectionState(), c.accepted ? State::CONNECTING : State::DISCONNECTED)
        << c.what;
    EXPECT_EQ(calls, c.accepted ? Calls{} : Calls{"onConnectDone BAD_REQUEST"}) << c.what;
  }
}

// A lookup service or room server that refuses the connection: the client
// keeps trying in every Loop, reports nothing, and says why it is trying;
// the reason goes once a connection is made or the client stops trying.
TEST(Connect, UnreachableSaysWhyWhileTheClientKeepsTrying) {
  for (const bool withHost : {false, true}) {
    SCOPED_TRACE(withHost ? "room server" : "lookup service");
    Net net(withHost);
    if (withHost) net.client.config().rellix_port = 1;  // nothing listens there
    EXPECT_FALSE(net.client.unreachable());
    net.client.connectWithUserName("alice");
    ASSERT_TRUE(pumpUntil([&] { net.client.Loop(); },
                          [&] { return net.client.unreachable().has_value(); }));
    EXPECT_NE(net.client.unreachable()->find(withHost ? "room" : "lookup"), std::string::npos)
        << *net.client.unreachable();
    EXPECT_EQ(net.client.connectionState(), State::CONNECTING);
    EXPECT_TRUE(net.calls.empty());
    net.client.disconnect();
    EXPECT_FALSE(net.client.unreachable());
  }
  // Once the server is there, the reason goes.
  Net net;
  net.client.config().rellix_port = 1;
  net.client.connectWithUserName("alice");
  ASSERT_TRUE(
      pumpUntil([&] { net.client.Loop(); }, [&] { return net.client.unreachable().has_value(); }));
  net.client.disconnect();
  net.client.config().rellix_port = net.peer.port();
  net.connect();
  EXPECT_FALSE(net.client.unreachable());
}

TEST(Connect, AuthRefusedClosesTheConnection) {
  Net net;
  net.client.connectWithUserName("alice");
  ASSERT_TRUE(net.accept());
  ASSERT_TRUE(net.nextRequest());
  ASSERT_TRUE(
      net.deliver(response(R::AUTH, Code::AUTH_ERROR, ""), [&] { return !net.calls.empty(); }));
  EXPECT_EQ(net.calls, Calls{"onConnectDone AUTH_ERROR"});
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
  // read() turns false once the other end has closed, which shows that the client closes the
  // socket itself after a refusal.
  EXPECT_TRUE(pumpUntil([&] { net.client.Loop(); }, [&] { return !net.peer.read(); }));
  // Nothing more is reported for the close.
  drain(net);
  EXPECT_EQ(net.calls.size(), 1u);
}

TEST(Lookup, TheAnswerNamesTheRoomServer) {
  // No host is given, so the connect starts with the lookup and reaches the room server from its
  // answer.
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  net.client.config().apiKey = "abc";
  net.client.setGeo("eu");
  net.client.connectWithUserName("alice");
  ASSERT_TRUE(pumpUntil([&] { net.client.Loop(); }, [&] { return lookup.accept(); }));
  // The request is compared byte for byte, including the space before each header name. The key
  // and the geo value become the query parameters api and geo.
  const std::string expected =
      "GET /lookup?api=abc&geo=eu HTTP/1.0\r\n Accept:text/html\r\n Connection:keep-alive\r\n\r\n";
  ASSERT_TRUE(pumpUntil(
      [&] {
        net.client.Loop();
        lookup.read();
      },
      [&] { return lookup.received().size() >= expected.size(); }));
  EXPECT_EQ(lookup.received(), expected);
  // The body arrives in two pieces and without a line terminator.
  lookup.send("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"addr");
  // Half a JSON body must be waited for, not treated as a failed lookup. Ten rounds give the
  // client time to read the first piece and go wrong.
  for (int i = 0; i < 10; ++i) net.client.Loop();
  EXPECT_FALSE(net.client.serverAddressKnown());
  lookup.send("ess\":\"127.0.0.1\"}");
  ASSERT_TRUE(
      pumpUntil([&] { net.client.Loop(); }, [&] { return net.client.serverAddressKnown(); }));
  EXPECT_EQ(net.client.config().rellix_host, "127.0.0.1");
  ASSERT_TRUE(net.accept());
  EXPECT_EQ(net.nextRequest()->type, R::AUTH);
  EXPECT_TRUE(net.calls.empty());

  // The address outlives the connection: the next connect asks no lookup.
  net.peer.closeConnection();
  // Waiting for the loss report makes sure the client has left its old state, since a connect
  // during a live connection is refused.
  ASSERT_TRUE(net.heard(1));
  net.client.connectWithUserName("alice");
  ASSERT_TRUE(net.accept());
  EXPECT_EQ(net.nextRequest()->type, R::AUTH);
  EXPECT_FALSE(lookup.accept());
  EXPECT_EQ(lookup.accepted(), 1);
}

TEST(Lookup, AConnectionClosedBeforeTheBodyIsOpenedAgainAndAsksAgain) {
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  net.client.connectWithUserName("alice");
  // The first round gets a status line without a body and then a close. The second round shows the
  // same request being sent again on a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(pumpUntil([&] { net.client.Loop(); }, [&] { return lookup.accept(); }));
    ASSERT_TRUE(pumpUntil(
        [&] {
          net.client.Loop();
          lookup.read();
        },
        [&] { return lookup.received().find("\r\n\r\n") != std::string::npos; }));
    // rfind with position 0 can match at the start alone, so this is a prefix test. No geo was
    // set, so the query holds just the key.
    EXPECT_EQ(lookup.received().rfind("GET /lookup?api=key HTTP/1.0\r\n", 0), 0u);
    if (attempt == 0) {
      lookup.send("HTTP/1.0 503 Busy\r\n\r\n");
      lookup.closeConnection();
    }
  }
  // The clock is not advanced anywhere in this test, so the second lookup has to follow without
  // waiting for client time to pass. The 503 is not reported to the listeners, and the connect
  // stays under way.
  EXPECT_EQ(lookup.accepted(), 2);
  EXPECT_TRUE(net.calls.empty());
  EXPECT_EQ(net.client.connectionState(), State::CONNECTING);
  lookup.send("HTTP/1.0 200 OK\r\n\r\n{\"address\":\"127.0.0.1\"}");
  ASSERT_TRUE(net.accept());
  EXPECT_EQ(net.nextRequest()->type, R::AUTH);
}

TEST(Lookup, AnAnswerWithoutAddressFailsTheConnect) {
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  net.client.connectWithUserName("alice");
  ASSERT_TRUE(pumpUntil([&] { net.client.Loop(); }, [&] { return lookup.accept(); }));
  // This body is complete JSON but has no address. It ends the connect, where a connection closed
  // before the body is tried again.
  lookup.send("HTTP/1.0 200 OK\r\n\r\n{\"error\":\"unknown key\"}");
  ASSERT_TRUE(net.heard(1));
  EXPECT_EQ(net.calls, Calls{"onConnectDone CONNECTION_ERROR"});
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
  EXPECT_FALSE(net.client.serverAddressKnown());
  EXPECT_EQ(net.peer.accepted(), 0);
}

// The lookup's reply, as a test's scripted lookup service sends it.
std::string lookupAnswer(std::string_view body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + std::string(body);
}

// Reads the lookup request that arrives at `lookup` and answers it with `body`.
std::string answerLookup(Net& net, test::ScriptedPeer& lookup, std::string_view body) {
  EXPECT_TRUE(pumpUntil([&] { net.client.Loop(); }, [&] { return lookup.accept(); }));
  EXPECT_TRUE(pumpUntil(
      [&] {
        net.client.Loop();
        lookup.read();
      },
      [&] { return lookup.received().find("\r\n\r\n") != std::string::npos; }));
  const std::string request = lookup.take();
  lookup.send(lookupAnswer(body));
  lookup.closeConnection();
  return request;
}

// Signed in through a lookup whose answer is `body`.
void connectThroughLookup(Net& net, test::ScriptedPeer& lookup, std::string_view body) {
  net.client.connectWithUserName("alice");
  answerLookup(net, lookup, body);
  ASSERT_TRUE(net.accept());
  ASSERT_EQ(net.nextRequest()->type, R::AUTH);
  ASSERT_TRUE(net.deliver(response(R::AUTH, Code::SUCCESS, R"({"sessionid":7})"),
                          [&] { return net.client.connectionState() == State::CONNECTED; }));
  net.calls.clear();
}

// A lookup in front of one server gives no server number: a refused join is
// reported as it is, with nothing more written anywhere (no second lookup).
TEST(Cluster, OutsideOneAJoinRefusedIsOnlyReported) {
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  connectThroughLookup(net, lookup, R"({"address":"127.0.0.1","port":1})");
  EXPECT_FALSE(net.client.clusterServer());
  net.client.joinRoom(Json("4560000000001"));
  const auto join = net.nextRequest();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->type, R::JOIN_ROOM);
  ASSERT_TRUE(net.deliver(response(R::JOIN_ROOM, Code::RESOURCE_NOT_FOUND, ""),
                          [&] { return !net.calls.empty(); }));
  EXPECT_EQ(net.calls, Calls{"onJoinRoomDone RESOURCE_NOT_FOUND -"});
  EXPECT_TRUE(drain(net).empty());
  EXPECT_FALSE(lookup.accept());
  EXPECT_EQ(lookup.accepted(), 1);
  EXPECT_EQ(net.client.connectionState(), State::CONNECTED);
}

// In a cluster, a join refused for a room that another server's id names: the
// lookup is asked with the room as hint; when it names that server, the client
// signs out, signs in there and joins, and the listeners hear a new connection
// and the join's outcome. A room on this server, or a lookup that names some
// other server, is only reported.
TEST(Cluster, AJoinRefusedForAnotherServersRoomMovesThere) {
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  connectThroughLookup(net, lookup, R"({"address":"127.0.0.1","port":1,"server":123})");
  EXPECT_EQ(net.client.clusterServer(), 123u);

  auto refuseJoin = [&](const char* room) {
    net.client.joinRoom(Json(room));
    ASSERT_EQ(net.nextRequest()->type, R::JOIN_ROOM);
    net.peer.send(response(R::JOIN_ROOM, Code::RESOURCE_NOT_FOUND, ""));
  };
  refuseJoin("1230000000001");  // this server's own
  ASSERT_TRUE(net.heard(1));
  EXPECT_EQ(net.calls, Calls{"onJoinRoomDone RESOURCE_NOT_FOUND -"});
  net.calls.clear();

  refuseJoin("4560000000001");
  const std::string asked =
      answerLookup(net, lookup, R"({"address":"127.0.0.1","port":1,"server":789})");
  EXPECT_EQ(asked.rfind("GET /lookup?api=key&room=4560000000001 HTTP/1.0\r\n", 0), 0u) << asked;
  ASSERT_TRUE(net.heard(1));
  EXPECT_EQ(net.calls, Calls{"onJoinRoomDone RESOURCE_NOT_FOUND -"}) << "789 does not hold it";
  EXPECT_TRUE(drain(net).empty());
  EXPECT_EQ(net.client.clusterServer(), 123u);
  net.calls.clear();

  refuseJoin("4560000000001");
  answerLookup(net, lookup, R"({"address":"127.0.0.1","port":1,"server":456})");
  const auto signOut = net.nextRequest();
  ASSERT_TRUE(signOut);
  EXPECT_EQ(signOut->type, R::SIGNOUT);
  EXPECT_EQ(signOut->sessionId, 7u);
  ASSERT_TRUE(net.accept()) << "a new connection, to the room's server";
  const auto auth = net.nextRequest();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->type, R::AUTH);
  EXPECT_EQ(auth->sessionId, 0u) << "a fresh sign-in: a session lives on one server";
  net.peer.send(response(R::AUTH, Code::SUCCESS, R"({"sessionid":8})"));
  const auto join = net.nextRequest();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->type, R::JOIN_ROOM);
  EXPECT_EQ(join->sessionId, 8u);
  EXPECT_EQ(join->payload, R"({"id":"4560000000001"})");
  ASSERT_TRUE(net.deliver(response(R::JOIN_ROOM, Code::SUCCESS, R"({"id":"4560000000001"})"),
                          [&] { return net.calls.size() >= 2; }));
  EXPECT_EQ(net.calls,
            (Calls{"onConnectDone SUCCESS", R"(onJoinRoomDone SUCCESS "4560000000001")"}));
  EXPECT_EQ(net.client.clusterServer(), 456u);
  EXPECT_EQ(lookup.accepted(), 3);
}

// The room's server refusing the new sign-in ends the move: the join and the
// connection are reported as failed.
TEST(Cluster, AMoveRefusedReportsTheJoinAndTheConnection) {
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  connectThroughLookup(net, lookup, R"({"address":"127.0.0.1","server":123})");
  net.client.joinRoom(Json("4560000000001"));
  ASSERT_EQ(net.nextRequest()->type, R::JOIN_ROOM);
  net.peer.send(response(R::JOIN_ROOM, Code::RESOURCE_NOT_FOUND, ""));
  answerLookup(net, lookup, R"({"address":"127.0.0.1","server":456})");
  ASSERT_EQ(net.nextRequest()->type, R::SIGNOUT);
  ASSERT_TRUE(net.accept());
  ASSERT_EQ(net.nextRequest()->type, R::AUTH);
  ASSERT_TRUE(
      net.deliver(response(R::AUTH, Code::AUTH_ERROR, ""), [&] { return net.calls.size() >= 2; }));
  EXPECT_EQ(net.calls, (Calls{"onJoinRoomDone AUTH_ERROR -", "onConnectDone AUTH_ERROR"}));
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
}

// In a cluster, a recovery that cannot reach its server asks the lookup (no
// room hint, at most once a second) and tries the server it names instead.
TEST(Cluster, ARecoveryThatCannotReachItsServerAsksTheLookup) {
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  net.client.setRecoveryAllowance(8);
  net.client.setLookupRoom("1230000000001");
  connectThroughLookup(net, lookup, R"({"address":"127.0.0.1","server":123})");
  net.peer.closeConnection();
  net.peer.closeListener();  // the server is gone: connects are refused
  ASSERT_TRUE(net.heard(1));
  EXPECT_EQ(net.calls, Calls{"onConnectDone CONNECTION_ERROR_RECOVERABLE"});
  net.client.recoverConnection();
  const std::string asked = answerLookup(net, lookup, R"({"address":"127.0.0.1","server":123})");
  EXPECT_EQ(asked.rfind("GET /lookup?api=key HTTP/1.0\r\n", 0), 0u) << asked;
  // Still named: no other lookup within the second, then one more.
  for (int i = 0; i < 50; ++i) net.client.Loop();
  EXPECT_FALSE(lookup.accept());
  net.clock.advanceMs(1000);
  answerLookup(net, lookup, R"({"address":"127.0.0.2","server":321})");
  ASSERT_TRUE(pumpUntil([&] { net.client.Loop(); },
                        [&] { return net.client.config().rellix_host == "127.0.0.2"; }));
  EXPECT_EQ(net.client.clusterServer(), 321u);
  EXPECT_EQ(net.client.connectionState(), State::RECOVERING);
  EXPECT_EQ(net.client.config().session_id, 7u) << "that server decides on the session";
  EXPECT_EQ(net.client.config().lookupRoom, "1230000000001") << "the caller's hint stays";
  EXPECT_EQ(net.calls.size(), 1u);
}

TEST(KeepAlive, DueAfterThreeSecondsAndLostAtTheFourthUnanswered) {
  Net net;
  // Four different bytes in the session id would reveal a wrong byte order in the request header.
  net.connect(0x01020304);
  // Time counts in whole seconds: 2999 ms is still 2, and the next millisecond makes it 3.
  EXPECT_TRUE(net.tick(2999).empty());  // wall clock moved from T to T+2
  auto got = net.tick(1);               // T+3
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, R::KEEP_ALIVE);
  EXPECT_EQ(got[0].sessionId, 0x01020304u);
  EXPECT_EQ(got[0].payloadType, 0);
  EXPECT_EQ(net.client.pendingKeepAlives(), 1);
  // The interval restarts at the last write: 2 s after it nothing is due, and one more second
  // brings the second keep-alive.
  EXPECT_TRUE(net.tick(2000).empty());
  EXPECT_EQ(net.tick(1000).size(), 1u);
  EXPECT_EQ(net.tick(3000).size(), 1u);
  EXPECT_TRUE(net.calls.empty());
  EXPECT_EQ(net.client.pendingKeepAlives(), 3);
  // The fourth keep-alive is still written before the loss is declared, so this tick returns a
  // request and also adds a report.
  EXPECT_EQ(net.tick(3000).size(), 1u);  // the 4th: the connection counts as lost
  EXPECT_EQ(net.calls, Calls{"onConnectDone CONNECTION_ERROR"});
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
  EXPECT_EQ(net.client.config().session_id, 0u);
  // The pump step is empty on purpose: the socket must already have been closed by the Loop that
  // declared the loss.
  EXPECT_TRUE(pumpUntil([&] {}, [&] { return !net.peer.read(); }));  // the socket is closed
  // The loss leaves the count at 4. Starting a connection is what sets it back to 0.
  EXPECT_EQ(net.client.pendingKeepAlives(), 4);
  net.client.connectWithUserName("alice");  // a new connection starts the count again
  EXPECT_EQ(net.client.pendingKeepAlives(), 0);
}

TEST(KeepAlive, AnswersAndOtherWritesKeepTheConnection) {
  Net net;
  net.connect();
  // Ten rounds are well past the limit of four, so the connection can survive only if the answers
  // bring the count down.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(net.tick(3000).size(), 1u);
    ASSERT_TRUE(net.deliver(response(R::KEEP_ALIVE, Code::SUCCESS, "", 0),
                            [&] { return net.client.pendingKeepAlives() == 0; }));
  }
  // A client that writes often sends no keep-alive at all.
  for (int i = 0; i < 10; ++i) {
    // Steps of 2 s stay below the 3 s interval, and each write restarts it. After 10 steps 20 s
    // have passed, yet the peer sees nothing but UPDATE_PEERS.
    net.clock.advanceMs(2000);
    net.client.sendUpdatePeers("5, 1, 2");
    // Advancing by 0 just runs Loop and collects what was written.
    const auto got = net.tick(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, R::UPDATE_PEERS);
  }
  EXPECT_EQ(net.client.connectionState(), State::CONNECTED);
  EXPECT_TRUE(net.calls.empty());
}

TEST(Loss, ServerCloseReportsByAllowanceAndSession) {
  // A loss is recoverable when the allowance is above 0 and AUTH has succeeded. Rows two and three
  // take away one condition each, and the session id is cleared with it.
  const struct {
    int allowance;
    bool authenticated;
    const char* report;
    bool sessionKept;
  } cases[] = {
      {8, true, "onConnectDone CONNECTION_ERROR_RECOVERABLE", true},
      {0, true, "onConnectDone CONNECTION_ERROR", false},
      {8, false, "onConnectDone CONNECTION_ERROR", false},
  };
  for (const auto& c : cases) {
    Net net;
    net.client.setRecoveryAllowance(c.allowance);
    if (c.authenticated) {
      net.connect(55);
    } else {
      // The peer accepts but does not answer AUTH, so there is no session that could be kept.
      net.client.connectWithUserName("alice");
      ASSERT_TRUE(net.accept());
    }
    // Closed in the middle of a message: the half message goes nowhere.
    net.peer.send(notification(N::UPDATE_PEERS, "abcdef", 1).substr(0, 10));
    net.peer.closeConnection();
    ASSERT_TRUE(net.heard(1));
    EXPECT_EQ(net.calls, Calls{c.report}) << c.allowance;
    EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
    EXPECT_EQ(net.client.config().session_id, c.sessionKept ? 55u : 0u);
    // The half message must be dropped with the connection, or its bytes would be read as the
    // front of the next connection's first message.
    EXPECT_EQ(net.client.pendingBufferSize(), 0u);
  }
}

TEST(Recovery, ResumesWithTheKeptSessionId) {
  Net net;
  // Set before the connect, because the allowance decides whether the loss below keeps session
  // 4242.
  net.client.setRecoveryAllowance(8);
  net.connect(4242);
  net.peer.closeConnection();
  ASSERT_TRUE(net.heard(1));
  net.calls.clear();
  net.client.recoverConnection();
  EXPECT_EQ(net.client.connectionState(), State::RECOVERING);
  // The recovery starts the count at 0, so one answer that matches no keep-alive of this
  // connection takes it to -1.
  EXPECT_EQ(net.client.pendingKeepAlives(), 0);
  ASSERT_TRUE(net.accept());
  const auto auth = net.nextRequest();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->type, R::AUTH);
  // The kept id goes out in the AUTH header, where a first connect sends 0.
  EXPECT_EQ(auth->sessionId, 4242u);
  // A late keep-alive answer may take the count below zero.
  ASSERT_TRUE(net.deliver(response(R::KEEP_ALIVE, Code::SUCCESS, "", 0),
                          [&] { return net.client.pendingKeepAlives() == -1; }));
  ASSERT_TRUE(net.deliver(response(R::AUTH, Code::SUCCESS, R"({"sessionid":4242})"),
                          [&] { return !net.calls.empty(); }));
  EXPECT_EQ(net.calls, Calls{"onConnectDone SUCCESS"});
  EXPECT_EQ(net.client.connectionState(), State::CONNECTED);
}

// A refused resume leaves the session id for another try; recovery needs a
// host and never makes a lookup.
TEST(Recovery, ARefusedResumeKeepsTheSessionAndRecoveryNeverLooksUp) {
  Net net;
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  net.client.setRecoveryAllowance(8);
  // The first of the two connections counted at the end; the refused resume makes the second.
  net.connect(4242);
  net.peer.closeConnection();
  ASSERT_TRUE(net.heard(1));
  net.calls.clear();
  net.client.recoverConnection();
  ASSERT_TRUE(net.accept());
  ASSERT_EQ(net.nextRequest()->sessionId, 4242u);
  ASSERT_TRUE(
      net.deliver(response(R::AUTH, Code::AUTH_ERROR, ""), [&] { return !net.calls.empty(); }));
  EXPECT_EQ(net.calls, Calls{"onConnectDone AUTH_ERROR"});
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
  // Unlike a loss without allowance, a refusal by the server does not clear the id, so
  // recoverConnection can be called again.
  EXPECT_EQ(net.client.config().session_id, 4242u);

  net.client.setSever("");  // the address stays "known", but there is none
  EXPECT_TRUE(net.client.serverAddressKnown());
  net.client.recoverConnection();
  // The earlier AUTH_ERROR is still in calls, so just the newest entry is compared.
  EXPECT_EQ(net.calls.back(), "onConnectDone BAD_REQUEST");
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);

  net.client.setSever("127.0.0.1");
  net.client.setGeo("eu");  // asks for a new lookup, which a recovery does not make
  EXPECT_FALSE(net.client.serverAddressKnown());
  net.calls.clear();
  net.client.recoverConnection();
  // The call is accepted because a host is set, but with the address marked unknown no connection
  // follows. The state stays RECOVERING through the 20 rounds of drain, and neither peer sees a
  // new connection.
  EXPECT_EQ(net.client.connectionState(), State::RECOVERING);
  drain(net);
  EXPECT_FALSE(lookup.accept());
  EXPECT_EQ(net.peer.accepted(), 2);
  EXPECT_EQ(net.client.connectionState(), State::RECOVERING);
  EXPECT_TRUE(net.calls.empty());
}

TEST(Recovery, RefusedWithoutASession) {
  Net net;
  // This call is refused as well, but connect() clears calls, so its report is not among the two
  // expected at the end.
  net.client.recoverConnection();  // no session yet
  net.connect();
  net.client.recoverConnection();  // connected
  EXPECT_EQ(net.client.connectionState(), State::CONNECTED);
  net.client.disconnect();  // clears the session
  // The sign-out has set the session id to 0 while the socket is still open, so there is nothing
  // to resume and the state stays DISCONNECTING.
  net.client.recoverConnection();
  EXPECT_EQ(net.calls, (Calls{"onConnectDone BAD_REQUEST", "onConnectDone BAD_REQUEST"}));
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTING);
}

TEST(SignOut, CompletesWhenTheServerCloses) {
  Net net;
  net.connect(9);
  net.client.disconnect();
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTING);
  // The id is cleared at once, yet the SIGNOUT read below still carries 9, so the request has to
  // be built before the clearing.
  EXPECT_EQ(net.client.config().session_id, 0u);
  const auto signout = net.nextRequest();
  ASSERT_TRUE(signout);
  EXPECT_EQ(signout->type, R::SIGNOUT);
  EXPECT_EQ(signout->sessionId, 9u);
  EXPECT_EQ(signout->payloadType, 0);
  net.client.disconnect();  // a second call is refused and writes nothing
  EXPECT_EQ(net.calls, Calls{"onDisconnectDone BAD_REQUEST"});
  net.peer.closeConnection();
  // Two entries: the refusal of the second disconnect, then the completion caused by the server's
  // close.
  ASSERT_TRUE(net.heard(2));
  EXPECT_EQ(net.calls[1], "onDisconnectDone SUCCESS");
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
  EXPECT_TRUE(drain(net).empty());
}

TEST(SignOut, WithoutAConnectionFinishesAtOnce) {
  Net net;
  net.client.config().rellix_port = 1;  // the connect never succeeds
  net.client.connectWithUserName("alice");
  // Lets the client start an attempt that cannot succeed before the sign-out is asked for.
  net.client.Loop();
  net.client.disconnect();
  // No Loop runs after disconnect. Without an open connection there is no close to wait for, so
  // the report must come from within the call.
  EXPECT_EQ(net.calls, Calls{"onDisconnectDone SUCCESS"});
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
}

TEST(SignOut, ReconnectingBeforeTheCloseEndsAsALostConnection) {
  Net net;
  net.connect();
  net.client.disconnect();
  net.client.connectWithUserName("alice");  // the old connection still counts as connected
  // The new connect replaces DISCONNECTING while the old socket is still open. Its close is then
  // taken as a failed connect, and onDisconnectDone is not reported.
  EXPECT_EQ(net.client.connectionState(), State::CONNECTING);
  ASSERT_TRUE(net.nextRequest());  // SIGNOUT
  net.peer.closeConnection();
  ASSERT_TRUE(net.heard(1));
  // The sign-out cleared the session, so the loss is not reported as recoverable.
  EXPECT_EQ(net.calls, Calls{"onConnectDone CONNECTION_ERROR"});
  EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED);
}

// A Loop called from inside a listener leaves the stream to the outer one: the
// next message waits until the current listener has returned.
TEST(Stream, ANestedLoopDoesNotHandleTheNextMessageEarly) {
  Net net;
  net.connect();
  (void)net.client.addNotificationListener("onUpdatePeersReceived", [&](std::string_view text) {
    // The start and end marks show nesting: if the inner Loop handled b, the list would read start
    // a, start b, end b, end a.
    net.calls.push_back("start " + std::string(text));
    if (text == "a") {
      net.peer.send(notification(N::UPDATE_PEERS, "b", 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // b is in the socket now
      // This inner call must return without handling b, although its bytes have already been sent.
      net.client.Loop();
    }
    net.calls.push_back("end " + std::string(text));
  });
  net.peer.send(notification(N::UPDATE_PEERS, "a", 1));
  ASSERT_TRUE(net.heard(4));
  EXPECT_EQ(net.calls, (Calls{"start a", "end a", "start b", "end b"}));
}

// A sign-out asked for while AUTH is still unanswered: the answer that comes
// next neither connects nor reports, so the sign-out ends as one (no session
// revived by the late answer, no "lost connection" to recover from). A connect
// asked for before the old connection closed ends, as without the answer, in
// the loss of that old connection.
TEST(SignOut, AnAuthAnswerArrivingAfterTheSignOutDoesNotConnect) {
  // The rows cross the late answer with who closes the socket and with an early second connect.
  // When the server does not close, the client does so itself on AUTH_ERROR.
  const struct {
    Code answer;
    bool serverCloses;  // after the SIGNOUT that followed the AUTH
    bool connectAgain;  // before the old connection's close
    const char* report;
  } cases[] = {
      {Code::SUCCESS, true, false, "onDisconnectDone SUCCESS"},
      {Code::AUTH_ERROR, false, false, "onDisconnectDone SUCCESS"},
      {Code::AUTH_ERROR, true, false, "onDisconnectDone SUCCESS"},
      {Code::SUCCESS, true, true, "onConnectDone CONNECTION_ERROR"},
      {Code::AUTH_ERROR, false, true, "onConnectDone CONNECTION_ERROR"},
  };
  for (const auto& c : cases) {
    const std::string what = describe(c.answer) + (c.connectAgain ? " connect again" : "");
    Net net;
    // With an allowance set, a session revived by the late answer would show up as a recoverable
    // loss with id 31 kept.
    net.client.setRecoveryAllowance(8);
    net.client.connectWithUserName("alice");
    ASSERT_TRUE(net.accept());
    ASSERT_EQ(net.nextRequest()->type, R::AUTH);
    net.client.disconnect();
    // SIGNOUT is written even though AUTH has not been answered.
    ASSERT_EQ(net.nextRequest()->type, R::SIGNOUT);
    if (c.connectAgain) net.client.connectWithUserName("alice");
    net.peer.send(response(R::AUTH, c.answer, R"({"sessionid":31})"));
    if (c.serverCloses) net.peer.closeConnection();
    ASSERT_TRUE(net.heard(1)) << what;
    // Gives a second report time to appear before the whole list is compared.
    drain(net);
    EXPECT_EQ(net.calls, Calls{c.report}) << what;
    EXPECT_EQ(net.client.connectionState(), State::DISCONNECTED) << what;
    EXPECT_EQ(net.client.config().session_id, 0u) << what;
  }
}

TEST(RoomOperations, WriteNothingUnlessConnected) {
  Net net;
  net.client.connectWithUserName("alice");
  ASSERT_TRUE(net.accept());
  ASSERT_TRUE(net.nextRequest());  // AUTH
  // These calls are dropped silently: they write no bytes and, as the empty list below shows,
  // report no error to a listener.
  net.client.joinRoom("1");
  net.client.sendUpdatePeers("x");
  net.client.initUDP();
  // Ten seconds is more than three keep-alive intervals, so a timer already running before the
  // AUTH answer would be noticed.
  net.clock.advanceMs(10000);  // nor a keep-alive before the AUTH answer
  EXPECT_TRUE(drain(net).empty());
  EXPECT_FALSE(net.client.isUDPEnabled());
  EXPECT_TRUE(net.calls.empty());
}

TEST(RoomOperations, BytesOfTheRequestsTheClientAssembles) {
  Net net;
  net.connect(0x0A0B0C0D);
  auto& c = net.client;
  // The keys are given as b, a but written as a, b, so the expected payloads below list them in
  // sorted order.
  const Json::Object props{{"b", Json(2)}, {"a", Json("x")}};
  // Each row makes one call and names the request it must produce. In these rows payload type 0
  // goes with an empty payload, 1 with plain text and 2 with JSON. getMoveHistory without an
  // argument asks for 5 moves.
  const struct {
    const char* what;
    std::function<void()> call;
    R type;
    std::uint8_t payloadType;
    std::string payload;
  } cases[] = {
      {"joinLobby", [&] { c.joinLobby(); }, R::JOIN_LOBBY, 2, R"({"isPrimary":true})"},
      {"leaveLobby", [&] { c.leaveLobby(); }, R::LEAVE_LOBBY, 2, R"({"isPrimary":true})"},
      {"subscribeLobby", [&] { c.subscribeLobby(); }, R::SUBSCRIBE_LOBBY, 2,
       R"({"isPrimary":true})"},
      {"unsubscribeLobby", [&] { c.unsubscribeLobby(); }, R::UNSUBSCRIBE_LOBBY, 2,
       R"({"isPrimary":true})"},
      {"getLiveLobbyInfo", [&] { c.getLiveLobbyInfo(); }, R::GET_LOBBY_INFO, 2,
       R"({"isPrimary":true})"},
      {"joinRoom", [&] { c.joinRoom("17"); }, R::JOIN_ROOM, 2, R"({"id":"17"})"},
      {"subscribeRoom", [&] { c.subscribeRoom("17"); }, R::SUBSCRIBE_ROOM, 2, R"({"id":"17"})"},
      {"unsubscribeRoom", [&] { c.unsubscribeRoom("17"); }, R::UNSUBSCRIBE_ROOM, 2,
       R"({"id":"17"})"},
      {"leaveRoom", [&] { c.leaveRoom("17"); }, R::LEAVE_ROOM, 2, R"({"id":"17"})"},
      {"deleteRoom", [&] { c.deleteRoom("17"); }, R::DELETE_ROOM, 2, R"({"id":"17"})"},
      {"getLiveRoomInfo", [&] { c.getLiveRoomInfo("17"); }, R::GET_ROOM_INFO, 2, R"({"id":"17"})"},
      {"createRoom", [&] { c.createRoom("r", "alice", 2, props); }, R::CREATE_ROOM, 2,
       R"({"maxUsers":2,"name":"r","owner":"alice","properties":{"a":"x","b":2}})"},
      {"createTurnRoom", [&] { c.createTurnRoom("r", "alice", 2, {}, 0.5); }, R::CREATE_ROOM, 2,
       R"({"inox":true,"maxUsers":2,"name":"r","owner":"alice","properties":[],"turnTime":0.5})"},
      {"sendChat", [&] { c.sendChat("hello"); }, R::CHAT, 2, R"({"chat":"hello"})"},
      {"sendPrivateChat", [&] { c.sendPrivateChat("bob", "17"); }, R::PRIVATE_CHAT, 2,
       R"({"chat":"17","to":"bob"})"},
      {"sendUpdatePeers", [&] { c.sendUpdatePeers("6, 1.2e-05, -3"); }, R::UPDATE_PEERS, 1,
       "6, 1.2e-05, -3"},
      {"sendMove", [&] { c.sendMove(Json("e4")); }, R::MOVE, 2, R"({"moveData":"e4"})"},
      {"startGame", [&] { c.startGame(); }, R::START_GAME, 0, ""},
      {"stopGame", [&] { c.stopGame(); }, R::STOP_GAME, 0, ""},
      {"getMoveHistory", [&] { c.getMoveHistory(); }, R::GET_MOVE_HISTORY, 2, R"({"count":5})"},
      {"getAllRooms", [&] { c.getAllRooms(); }, R::GET_ROOMS, 0, ""},
      {"getOnlineUsers", [&] { c.getOnlineUsers(); }, R::GET_USERS, 0, ""},
      {"getLiveUserInfo", [&] { c.getLiveUserInfo("bob"); }, R::GET_USER_INFO, 2,
       R"({"name":"bob"})"},
      {"setCustomUserData", [&] { c.setCustomUserData("bob", Json(true)); },
       R::SET_CUSTOM_USER_DATA, 2, R"({"data":true,"name":"bob"})"},
      {"setCustomRoomData", [&] { c.setCustomRoomData("17", Json("d")); }, R::SET_CUSTOM_ROOM_DATA,
       2, R"({"data":"d","id":"17"})"},
      {"updateRoomProperties",
       [&] {
         // The keys to remove are joined with a semicolon, so a and b become "a;b". The next row
         // shows the empty case: the list becomes an empty string and the empty property set is
         // written as [] rather than {}.
         c.updateRoomProperties("17", props, {"a", "b"});
       },
       R::UPDATE_ROOM_PROPERTY, 2, R"({"addOrUpdate":{"a":"x","b":2},"id":"17","remove":"a;b"})"},
      {"updateRoomProperties empty", [&] { c.updateRoomProperties("17", {}, {}); },
       R::UPDATE_ROOM_PROPERTY, 2, R"({"addOrUpdate":[],"id":"17","remove":""})"},
      {"joinRoomWithProperties", [&] { c.joinRoomWithProperties(props); },
       R::JOIN_ROOM_WITH_PROPERTIES, 2, R"({"properties":{"a":"x","b":2}})"},
      {"getRoomsWithProperties", [&] { c.getRoomsWithProperties({}); }, R::GET_ROOM_WITH_PROPERTIES,
       2, R"({"properties":[]})"},
      {"lockProperties", [&] { c.lockProperties(props); }, R::LOCK_PROPERTIES, 2,
       R"({"lockProperties":{"a":"x","b":2}})"},
      {"unlockProperties",
       [&] {
         // Uses the same joined form as the removed keys above, while lockProperties sends a JSON
         // object with values.
         c.unlockProperties({"a", "b"});
       },
       R::UNLOCK_PROPERTIES, 2, R"({"unlockProperties":"a;b"})"},
      {"joinRoomInRange", [&] { c.joinRoomInRange(1, 2, true); }, R::JOIN_ROOM_IN_RANGE, 2,
       R"({"maxPreferred":true,"maxUsers":2,"minUsers":1})"},
      {"getRoomsInRange", [&] { c.getRoomsInRange(1, 4); }, R::GET_ROOM_IN_RANGE, 2,
       R"({"maxUsers":4,"minUsers":1})"},
  };
  for (const auto& k : cases) {
    k.call();
    // Reading one request after each call keeps the rows in step. An extra request from one call
    // would be taken for the next row's and fail there.
    const auto r = net.nextRequest();
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->type, k.type) << k.what;
    EXPECT_EQ(r->sessionId, 0x0A0B0C0Du) << k.what;
    EXPECT_EQ(r->reserved, 0) << k.what;
    EXPECT_EQ(r->payloadType, k.payloadType) << k.what;
    EXPECT_EQ(r->payload, k.payload) << k.what;
  }
  // Covers the last row, which has no successor to reveal surplus bytes.
  EXPECT_TRUE(net.peer.received().empty());
}

TEST(OutgoingQueue, AShortWriteIsFinishedByLoopInOrder) {
  Net net;
  net.connect();
  // Far more than the socket buffers hold while the peer reads nothing.
  const std::string big(8 * 1024 * 1024, 'p');
  // The peer does not read yet, so the socket takes a part of this message and the rest has to
  // wait in the client.
  net.client.sendUpdatePeers(big);
  // Must line up behind the unfinished message; written directly, its bytes would land in the
  // middle of the big payload.
  net.client.sendUpdatePeers("tail");
  EXPECT_GT(net.client.outgoingQueueBytes(), 0u);
  std::vector<Request> got;
  // Loop and read have to alternate, because the peer's reading is what makes room for the
  // client's next write.
  ASSERT_TRUE(pumpUntil(
      [&] {
        net.client.Loop();
        net.peer.read();
        while (auto r = takeRequest(net.peer.received())) got.push_back(*r);
      },
      [&] { return got.size() >= 2; }));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload.size(), big.size());
  // Comparing the whole payload catches bytes lost or repeated where one partial write ended and
  // the next began.
  EXPECT_EQ(got[0].payload, big);
  EXPECT_EQ(got[1].payload, "tail");
  EXPECT_EQ(net.client.outgoingQueueBytes(), 0u);
}

TEST(Udp, AssociationAnsweredOrTimedOut) {
  Net net;
  net.client.initUDP();  // not connected: nothing
  EXPECT_FALSE(net.client.isUDPEnabled());
  net.connect(0x11223344);
  net.client.initUDP();
  EXPECT_TRUE(net.client.isUDPEnabled());
  std::optional<std::string> assoc;
  // The client needs no Loop here: initUDP itself has already sent the datagram.
  ASSERT_TRUE(pumpUntil([&] {}, [&] { return (assoc = net.peer.readUdp()).has_value(); }));
  // Byte 1 is the type, bytes 2 to 5 the session id with its high byte first. Byte 10 is 02 here,
  // while the requests checked over TCP have 0 there.
  EXPECT_EQ(hex(*assoc), "00 40 11 22 33 44 00 00 00 00 02 00 00 00 00 00");

  // No answer: BAD_REQUEST once 3 whole seconds have passed, and the path is closed.
  net.tick(2000);
  EXPECT_TRUE(net.calls.empty());
  // 2000 ms plus this 1000 ms makes the full 3 s since the request was sent.
  net.clock.advanceMs(1000);
  net.client.Loop();
  EXPECT_EQ(net.calls, Calls{"onInitUDPDone BAD_REQUEST"});
  EXPECT_FALSE(net.client.isUDPEnabled());

  // A later initUDP opens a new socket; an answer by UDP completes the association.
  net.calls.clear();
  net.client.initUDP();
  ASSERT_TRUE(pumpUntil([&] {}, [&] { return (assoc = net.peer.readUdp()).has_value(); }));
  net.peer.sendUdp(response(R::ASSOC_PORT, Code::SUCCESS, "", 0));
  ASSERT_TRUE(net.heard(1));
  EXPECT_EQ(net.calls, Calls{"onInitUDPDone SUCCESS"});
  std::optional<std::string> ack;
  ASSERT_TRUE(pumpUntil([&] {}, [&] { return (ack = net.peer.readUdp()).has_value(); }));
  // The client acknowledges the successful answer with a datagram of type 41, the same as the
  // request in its other bytes.
  EXPECT_EQ(hex(*ack), "00 41 11 22 33 44 00 00 00 00 02 00 00 00 00 00");
  // The association stays after 3 s; update peers and keep-alives go by UDP.
  // TCP and UDP keep-alives, and their answers by either path, share one count.
  const int pending = net.client.pendingKeepAlives();
  net.clock.advanceMs(3000);
  net.client.Loop();
  EXPECT_TRUE(net.client.isUDPEnabled());
  // One Loop sends a keep-alive by TCP and one by UDP, hence plus 2. The comparison is relative
  // because unanswered ones may already be counted.
  EXPECT_EQ(net.client.pendingKeepAlives(), pending + 2);
  std::optional<std::string> keepAlive;
  ASSERT_TRUE(pumpUntil([&] {}, [&] { return (keepAlive = net.peer.readUdp()).has_value(); }));
  EXPECT_EQ(hex(*keepAlive), "00 3F 11 22 33 44 00 00 00 00 00 00 00 00 00 00");
  net.peer.sendUdp(response(R::KEEP_ALIVE, Code::SUCCESS, "", 0));
  ASSERT_TRUE(pumpUntil([&] { net.client.Loop(); },
                        [&] { return net.client.pendingKeepAlives() == pending + 1; }));
  net.client.sendUDPUpdatePeers("4, 1, 2");
  std::optional<std::string> update;
  ASSERT_TRUE(pumpUntil([&] {}, [&] { return (update = net.peer.readUdp()).has_value(); }));
  // The type, session id and bytes 10 and 11 are compared here and the text from byte 16 on. The
  // length field between them is not checked.
  EXPECT_EQ(update->substr(0, 12), test::bytes("00 0D 11 22 33 44 00 00 00 00 02 01"));
  EXPECT_EQ(update->substr(16), "4, 1, 2");
  // Notifications by UDP reach the same listeners.
  net.peer.sendUdp(notification(N::UPDATE_PEERS, "5, 3, 4", 1));
  // The association's SUCCESS is the first entry, so the notification is the second and the loss
  // below the third.
  ASSERT_TRUE(net.heard(2));
  EXPECT_EQ(net.calls[1], "onUpdatePeersReceived 5, 3, 4");
  // A lost TCP connection closes the UDP path too.
  net.peer.closeConnection();
  ASSERT_TRUE(net.heard(3));
  EXPECT_FALSE(net.client.isUDPEnabled());
}

TEST(Udp, AnAnswerByTcpEndsTheWait) {
  Net net;
  net.connect();
  net.client.initUDP();
  ASSERT_TRUE(net.deliver(response(R::ASSOC_PORT, Code::SUCCESS, "", 0),
                          [&] { return !net.calls.empty(); }));
  // Five seconds is beyond the 3 s timeout. An association still being awaited would add a
  // BAD_REQUEST and close the path.
  net.clock.advanceMs(5000);
  net.client.Loop();
  EXPECT_EQ(net.calls, Calls{"onInitUDPDone SUCCESS"});
  EXPECT_TRUE(net.client.isUDPEnabled());
}

// A listener that asks again for the UDP path from within its report: the new
// association is awaited (and times out) like the first, whichever way the
// report came.
TEST(Udp, AnAssociationAskedForFromTheListenerIsAwaitedAfresh) {
  const struct {
    const char* what;
    bool refusedByUdp;  // else: the first association times out
  } cases[] = {{"after a refusal by UDP", true}, {"after a timeout", false}};
  for (const auto& c : cases) {
    Net net;
    net.connect();
    // Allows one retry. The first report finds 1 and asks again; the second finds 0 and does not,
    // so the test ends with two reports.
    int retries = 1;
    (void)net.client.addRequestListener("onInitUDPDone", [&](Code code) {
      // This listener records its own report, since the expected list holds a single entry for it.
      net.calls.push_back("onInitUDPDone " + describe(code));
      if (retries-- > 0) net.client.initUDP();
    });
    net.client.initUDP();
    std::optional<std::string> assoc;
    ASSERT_TRUE(pumpUntil([&] {}, [&] { return (assoc = net.peer.readUdp()).has_value(); }));
    if (c.refusedByUdp) {
      net.peer.sendUdp(response(R::ASSOC_PORT, Code::BAD_REQUEST, "", 0));
      ASSERT_TRUE(net.heard(1)) << c.what;
    } else {
      net.clock.advanceMs(3000);
      net.client.Loop();
    }
    EXPECT_EQ(net.calls, Calls{"onInitUDPDone BAD_REQUEST"}) << c.what;
    // The path must still be open: cleaning up the failed association after the listener returns
    // must not close the one the listener has just opened.
    EXPECT_TRUE(net.client.isUDPEnabled()) << c.what;
    ASSERT_TRUE(pumpUntil([&] {}, [&] { return (assoc = net.peer.readUdp()).has_value(); }))
        << c.what;
    EXPECT_EQ(static_cast<R>((*assoc)[1]), R::ASSOC_PORT);
    // The retry is never answered.
    net.clock.advanceMs(3000);
    // The second wait needs its own 3 s from the retry; reaching exactly two reports shows that it
    // was timed afresh.
    net.client.Loop();
    EXPECT_EQ(net.calls, (Calls{"onInitUDPDone BAD_REQUEST", "onInitUDPDone BAD_REQUEST"}))
        << c.what;
    EXPECT_FALSE(net.client.isUDPEnabled()) << c.what;
  }
}

// Nothing listens on the UDP port: the socket reports the peer unreachable,
// which ends an awaited association as refused (no later read would time it out).
TEST(Udp, AnUnreachablePeerEndsTheWaitAsRefused) {
  Net net;
  net.connect();
  // Closed before initUDP, so the association datagram goes to a port where nobody listens.
  net.peer.closeUdp();
  net.client.initUDP();
  // The clock stands still, so this report cannot come from the timeout.
  ASSERT_TRUE(net.heard(1));
  EXPECT_EQ(net.calls, Calls{"onInitUDPDone BAD_REQUEST"});
  EXPECT_FALSE(net.client.isUDPEnabled());
  // Failure of the UDP path must leave the TCP connection as it was.
  EXPECT_EQ(net.client.connectionState(), State::CONNECTED);
}

TEST(Trace, LinesOnlyWhileOnAndNeverTheSecrets) {
  Net net(false);
  test::ScriptedPeer lookup;
  net.client.config().lookup_port = lookup.port();
  // Values with a recognisable text, so that the search through the trace lines below would find
  // them.
  net.client.setAPIKey("a1b2c3d4e5f6");
  net.client.setPrivateKey("s3cr3tk3y");
  std::vector<std::string> lines;
  // Collects the lines for as long as the sink object lives, so it is created before the first
  // traced call.
  platform::ScopedTraceSink sink([&](std::string_view l) { lines.emplace_back(l); });
  net.client.connectWithUserName("alice");
  net.client.Loop();
  EXPECT_TRUE(lines.empty());
  net.client.enableTrace(true);
  // The processor time becomes the prefix of each line; fixing it at 1.25 lets whole lines be
  // compared.
  net.clock.setProcessorSeconds(1.25);
  // Through the lookup (whose request carries the API key) to AUTH and a room operation.
  ASSERT_TRUE(pumpUntil([&] { net.client.Loop(); }, [&] { return lookup.accept(); }));
  lookup.send("HTTP/1.0 200 OK\r\n\r\n{\"address\":\"127.0.0.1\"}");
  ASSERT_TRUE(net.accept());
  ASSERT_TRUE(net.nextRequest());
  ASSERT_TRUE(net.deliver(response(R::AUTH, Code::SUCCESS, R"({"sessionid":987654321})"),
                          [&] { return !net.calls.empty(); }));
  net.client.joinRoom("5");
  net.client.disconnect();
  // Without any lines the loop below would check nothing and the search for secrets would pass for
  // no reason.
  ASSERT_FALSE(lines.empty());
  bool sawOperation = false, sawAddress = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.rfind("1.25 : ", 0), 0u) << l;
    // The first is the session id from the AUTH answer, followed by the API key, the private key
    // and the field name used in the AUTH payload.
    for (const char* secret : {"987654321", "a1b2c3d4e5f6", "s3cr3tk3y", "signature"}) {
      EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
    // Collected over the whole loop, because the line may stand anywhere in the trace.
    sawOperation |= l == "1.25 : RellixClient.joinRoom";
    sawAddress |= l == "1.25 : server address is 127.0.0.1";
  }
  EXPECT_TRUE(sawOperation);
  EXPECT_TRUE(sawAddress);
}

}  // namespace
}  // namespace room
