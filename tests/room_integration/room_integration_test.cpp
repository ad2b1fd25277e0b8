// Two real clients and the local room server on loopback: authentication, the
// host/guest meeting in a room, update-peers texts and private chats, losses,
// recovery, a restart, and the faults of the proxy (latency, jitter, slicing,
// cuts, stalls).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fault_proxy/fault_proxy.h"
#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace room {
namespace {

using platform::Json;
using Code = RellixResponseResultCode;
using State = RellixConnectionState;
using Text = std::optional<std::string>;
using Value = std::optional<Json>;

// Builds and starts a server, and returns it even when the start failed: EXPECT notes the failure
// and goes on, since gtest's ASSERT macros need a function that returns void. Callers that keep
// port 0 must ask server->port() for the number to connect to.
std::unique_ptr<room_server::RoomServer> startServer(int port = 0,
                                                     const platform::Clock* clock = nullptr) {
  room_server::ServerOptions options;
  options.port = port;
  options.lookupPort = 0;
  options.state.apiKey = settings::kApiKey;
  options.state.secretKey = settings::kSecretKey;
  options.state.logLevel = room_server::LogLevel::Off;
  // Null except where a test drives the server's time itself. The server holds a bare pointer, so
  // the caller's clock must outlive it.
  options.clock = clock;
  options.tickMs = 20;
  auto server = std::make_unique<room_server::RoomServer>(options);
  auto started = server->start();
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
  return server;
}

// One game-like client: listeners that record what they heard.
struct Player {
  // The listeners capture this, so a Player must stay where it was built. They chain the room
  // steps: a successful create triggers the join, a successful join triggers the subscription, and
  // a successful subscription fills room. A failure at one of the steps leaves room empty, and the
  // waiting test then runs into its timeout.
  explicit Player(platform::Clock& clock = platform::SystemClock::instance()) : client(clock) {
    client.initialize(std::string(settings::kApiKey), std::string(settings::kSecretKey));
    (void)client.addRequestListener("onConnectDone", [this](Code c) { connects.push_back(c); });
    (void)client.addRequestListener("onDisconnectDone",
                                    [this](Code c) { disconnects.push_back(c); });
    (void)client.addRequestListener("onCreateRoomDone",
                                    [this](Code c, const Value& id, const Text&) {
                                      if (c == Code::SUCCESS && id) client.joinRoom(*id);
                                    });
    (void)client.addRequestListener("onJoinRoomDone", [this](Code c, const Value& id) {
      if (c == Code::SUCCESS && id) client.subscribeRoom(*id);
    });
    (void)client.addRequestListener("onSubscribeRoomDone", [this](Code c, const Value& id) {
      // Set at the end of the chain, so room.has_value() means joined and subscribed, not merely
      // created.
      if (c == Code::SUCCESS && id) room = *id;
    });
    (void)client.addNotificationListener(
        "onUpdatePeersReceived", [this](std::string_view text) { updates.emplace_back(text); });
    (void)client.addNotificationListener(
        "onPrivateChatReceived", [this](const Text& s, const Text& c) {
          // A missing sender or text shows up as "-" instead of being dropped. Sender "guest" with
          // text "3" is stored as "guest: 3".
          chats.push_back(s.value_or("-") + ": " + c.value_or("-"));
        });
  }
  // Direct to host:port, no lookup.
  void connectTo(std::uint16_t port, const std::string& name) {
    client.initialize(std::string(settings::kApiKey), std::string(settings::kSecretKey),
                      "127.0.0.1");
    // The port has to be in place before connectWithUserName starts the connection.
    client.config().rellix_port = port;
    client.connectWithUserName(name);
  }
  RellixClient client;
  // Holds losses and recovery results as well as first connects, in order. Tests therefore wait on
  // its size: connect, loss and recovery make three entries.
  std::vector<Code> connects;
  // Results of signing out; a lost connection is expected in connects instead.
  std::vector<Code> disconnects;
  std::optional<Json> room;
  std::vector<std::string> updates;
  std::vector<std::string> chats;
};

// Polls both clients like two games' frames until `done`, for at most ~5 s.
bool frames(std::initializer_list<Player*> players, const std::function<bool()>& done) {
  // The limit counts rounds, not time: 5000 rounds sleep at least 2.5 s in total, and Loop and the
  // scheduler add to that.
  for (int i = 0; i < 5000; ++i) {
    // Every player gets a turn before done is asked, because an exchange needs both sides to move.
    // The recorded vectors are read without a lock, which relies on listeners running on this
    // thread.
    for (Player* p : players) p->client.Loop();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Timed out. Callers wrap the result in ASSERT_TRUE, so the wait ends as a test failure and not
  // as a hang.
  return false;
}

// Polls this player alone; another one that is still connecting makes no progress until its own
// turn.
bool connected(Player& p) {
  return frames({&p}, [&] { return p.client.connectionState() == State::CONNECTED; });
}

// Host creates and enters a room, invites the guest by private chat, the guest
// joins; both hear each other's update-peers texts (and their own).
void meet(Player& host, Player& guest, const std::string& hostName, const std::string& guestName) {
  // Both players must already be connected under the names given. A failing ASSERT in here returns
  // from meet, not from the test that called it.
  host.client.createRoom("table", "host", 2);
  ASSERT_TRUE(frames({&host, &guest}, [&] { return host.room.has_value(); }));
  ASSERT_TRUE(host.room->isString());
  // The room id is the whole text of the chat, so the guest could join with exactly what it
  // received.
  host.client.sendPrivateChat(guestName, host.room->asString());
  ASSERT_TRUE(frames({&host, &guest}, [&] { return !guest.chats.empty(); }));
  const std::string invitation = guest.chats.back();
  ASSERT_EQ(invitation, hostName + ": " + host.room->asString());
  guest.client.joinRoom(host.room->asString());
  ASSERT_TRUE(frames({&host, &guest}, [&] { return guest.room.has_value(); }));
  EXPECT_EQ(*guest.room, *host.room);
}

TEST(RoomIntegration, TwoClientsAuthenticateMeetAndExchangeTexts) {
  auto server = startServer();
  Player host, guest;
  // The host finds the server through the lookup service, the guest directly.
  host.client.config().lookup_host = "127.0.0.1";
  // The server was started on port 0, so both port numbers have to be read back from it.
  host.client.config().lookup_port = server->lookupPort();
  host.client.config().rellix_port = server->port();
  host.client.connectWithUserName("host");
  guest.connectTo(server->port(), "guest");
  ASSERT_TRUE(frames({&host, &guest}, [&] {
    return host.client.connectionState() == State::CONNECTED &&
           guest.client.connectionState() == State::CONNECTED;
  }));
  EXPECT_TRUE(host.client.serverAddressKnown());
  EXPECT_EQ(host.connects, std::vector<Code>{Code::SUCCESS});
  EXPECT_NE(host.client.config().session_id, guest.client.config().session_id);

  meet(host, guest, "host", "guest");
  guest.client.sendUpdatePeers("1, guest");
  ASSERT_TRUE(
      frames({&host, &guest}, [&] { return !host.updates.empty() && !guest.updates.empty(); }));
  // Comparing whole vectors also catches a text that was delivered twice.
  EXPECT_EQ(host.updates, std::vector<std::string>{"1, guest"});
  EXPECT_EQ(guest.updates, std::vector<std::string>{"1, guest"});  // the sender hears its own
  // Sent in one burst without polling in between, so the texts queue up and their order is put to
  // the test.
  for (int i = 0; i < 50; ++i) host.client.sendUpdatePeers("5, " + std::to_string(i) + ", 240");
  // 51 is the guest's own earlier text plus these 50. Index 0 holds the earlier one, so text i
  // sits at 1 + i and the last, "5, 49, 240", at 50.
  ASSERT_TRUE(frames({&host, &guest}, [&] { return guest.updates.size() == 51; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(guest.updates[1 + i], "5, " + std::to_string(i) + ", 240");

  guest.client.sendPrivateChat("host", "3");
  ASSERT_TRUE(frames({&host, &guest}, [&] { return !host.chats.empty(); }));
  EXPECT_EQ(host.chats.back(), "guest: 3");

  host.client.disconnect();
  ASSERT_TRUE(frames({&host, &guest}, [&] { return !host.disconnects.empty(); }));
  EXPECT_EQ(host.disconnects, std::vector<Code>{Code::SUCCESS});
  EXPECT_EQ(host.client.connectionState(), State::DISCONNECTED);
}

TEST(RoomIntegration, UdpPathAssociatesAndCarriesUpdates) {
  auto server = startServer();
  Player a, b;
  a.connectTo(server->port(), "a");
  b.connectTo(server->port(), "b");
  ASSERT_TRUE(connected(a) && connected(b));
  meet(a, b, "a", "b");
  std::vector<Code> udp;
  (void)a.client.addRequestListener("onInitUDPDone", [&](Code c) { udp.push_back(c); });
  // Asked for after the ordinary connection and the room are in place.
  a.client.initUDP();
  ASSERT_TRUE(frames({&a, &b}, [&] { return !udp.empty(); }));
  EXPECT_EQ(udp, std::vector<Code>{Code::SUCCESS});
  a.client.sendUDPUpdatePeers("4, 10, 20");
  // meet sends chats but no update-peers texts, so b.updates is still empty here and its first
  // entry must be the one sent over UDP.
  ASSERT_TRUE(frames({&a, &b}, [&] { return !b.updates.empty(); }));
  EXPECT_EQ(b.updates.back(), "4, 10, 20");
}

// A server with a fault proxy in front. The member order matters: the proxy's initializer reads
// server->port(), so the server must be built first, and on destruction the proxy goes before the
// server it points to.
struct Proxied {
  std::unique_ptr<room_server::RoomServer> server = startServer();
  fault_proxy::FaultProxy proxy{[&] {
    fault_proxy::ProxyOptions o;
    o.targetPort = server->port();
    return o;
  }()};
  Proxied() { EXPECT_TRUE(proxy.start().ok()); }
};

TEST(RoomIntegration, LatencyJitterAndSlicingKeepEveryTextInOrder) {
  Proxied net;
  fault_proxy::DirectionFaults up, down;
  up.latencyMs = 2;
  up.jitterMs = 4;
  up.sliceBytes = 3;
  down.latencyMs = 2;
  down.jitterMs = 4;
  down.sliceBytes = 1;  // every message arrives a byte at a time
  // Set before anyone connects, so that authentication and the room requests are sliced and
  // delayed too.
  net.proxy.setFaults(up, down);
  Player host, guest;
  host.connectTo(net.proxy.port(), "host");
  guest.connectTo(net.proxy.port(), "guest");
  ASSERT_TRUE(frames({&host, &guest}, [&] {
    return host.client.connectionState() == State::CONNECTED &&
           guest.client.connectionState() == State::CONNECTED;
  }));
  meet(host, guest, "host", "guest");
  for (int i = 0; i < 40; ++i) {
    host.client.sendUpdatePeers("5, " + std::to_string(i) + ", 1");
    guest.client.sendUpdatePeers("4, " + std::to_string(i) + ", 2");
  }
  // 80 is 40 own texts plus 40 from the other player, as senders hear themselves.
  ASSERT_TRUE(frames({&host, &guest},
                     [&] { return host.updates.size() == 80 && guest.updates.size() == 80; }));
  std::vector<std::string> fromHost;
  for (const auto& u : guest.updates) {
    // True when the text starts with "5, ", the host's mark. How the two senders interleave is not
    // fixed, so order is checked within the host's texts.
    if (u.rfind("5, ", 0) == 0) fromHost.push_back(u);
  }
  ASSERT_EQ(fromHost.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(fromHost[i], "5, " + std::to_string(i) + ", 1");
  EXPECT_EQ(host.connects, std::vector<Code>{Code::SUCCESS});
}

// Signing out before the AUTH answer has come back: the server answers the
// AUTH, then the SIGNOUT, then closes; the client reports the sign-out only.
TEST(RoomIntegration, ASignOutBeforeTheAuthAnswerEndsAsASignOut) {
  Proxied net;
  fault_proxy::DirectionFaults down;
  down.latencyMs = 100;  // the answers are still on their way when we sign out
  net.proxy.setFaults({}, down);
  Player p;
  // With an allowance set, the server's closing could be taken for a recoverable loss; the test
  // demands that it is not.
  p.client.setRecoveryAllowance(8);
  bool tcpUp = false;
  // The connection is up before an answer arrives, and no listener reports that moment, so the
  // trace line serves as the signal. The |= keeps the flag set when later lines do not match.
  platform::ScopedTraceSink sink(
      [&](std::string_view line) { tcpUp |= line.find(" : connected to ") != line.npos; });
  p.client.enableTrace(true);
  p.connectTo(net.proxy.port(), "early");
  ASSERT_TRUE(frames({&p}, [&] { return tcpUp; }));  // AUTH written in the same step
  p.client.disconnect();
  ASSERT_TRUE(frames({&p}, [&] { return !p.disconnects.empty(); }));
  // At least 300 ms of polling, three times the downstream delay, so a late AUTH answer would have
  // shown up by now.
  for (int i = 0; i < 300; ++i) {  // nothing more comes
    p.client.Loop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(p.disconnects, std::vector<Code>{Code::SUCCESS});
  EXPECT_TRUE(p.connects.empty());
  EXPECT_EQ(p.client.connectionState(), State::DISCONNECTED);
  EXPECT_EQ(p.client.config().session_id, 0u);
}

TEST(RoomIntegration, ACutMidMessageIsALossAndRecoveryResumesTheSession) {
  Proxied net;
  Player host, guest;
  host.client.setRecoveryAllowance(8);
  guest.connectTo(net.server->port(), "guest");  // the guest is not behind the proxy
  host.connectTo(net.proxy.port(), "host");
  ASSERT_TRUE(connected(guest) && connected(host));
  meet(host, guest, "host", "guest");
  const std::uint32_t session = host.client.config().session_id;

  // Cut the host's downstream in the middle of the next update-peers message.
  fault_proxy::DirectionFaults down;
  // The text below is 12 characters long by itself and travels behind a header, so 12 bytes end
  // inside the message.
  down.cutAfterBytes = 12;
  net.proxy.setFaults({}, down);
  guest.client.sendUpdatePeers("6, 100, -100");
  ASSERT_TRUE(frames({&host, &guest}, [&] { return host.connects.size() == 2; }));
  EXPECT_EQ(host.connects.back(), Code::CONNECTION_ERROR_RECOVERABLE);
  // The half message must be gone, or its bytes would be read as the start of the recovered
  // stream.
  EXPECT_EQ(host.client.pendingBufferSize(), 0u);
  EXPECT_EQ(host.client.config().session_id, session);

  // Cleared first, or the new connection through the proxy would meet the same cut.
  net.proxy.setFaults({}, {});
  host.client.recoverConnection();
  ASSERT_TRUE(frames({&host, &guest}, [&] { return host.connects.size() == 3; }));
  EXPECT_EQ(host.connects.back(), Code::SUCCESS);
  EXPECT_EQ(host.client.config().session_id, session);
  // Still in the room: the guest's texts reach the host again.
  guest.client.sendUpdatePeers("7, 1, 2");
  ASSERT_TRUE(frames({&host, &guest},
                     [&] { return !host.updates.empty() && host.updates.back() == "7, 1, 2"; }));
}

TEST(RoomIntegration, RecoveryAfterTheAllowanceFails) {
  // Starts at the present wall time so that server and client, which runs on the system clock,
  // agree on the time at sign-in. Declared before the server, so it is destroyed after it.
  platform::ManualClock serverClock(platform::SystemClock::instance().wallSeconds() * 1000);
  auto server = startServer(0, &serverClock);
  fault_proxy::ProxyOptions options;
  options.targetPort = server->port();
  fault_proxy::FaultProxy proxy(options);
  ASSERT_TRUE(proxy.start().ok());
  Player p;
  p.client.setRecoveryAllowance(2);
  p.connectTo(proxy.port(), "late");
  ASSERT_TRUE(connected(p));
  proxy.cutAll();
  ASSERT_TRUE(frames({&p}, [&] { return p.connects.size() == 2; }));
  EXPECT_EQ(p.connects.back(), Code::CONNECTION_ERROR_RECOVERABLE);
  // Let the server notice the detach, then move its clock past the allowance.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The server's loop reads this clock, so it is moved on that loop. 3000 ms exceeds the allowance
  // of 2 seconds, while the test itself hardly waits.
  server->runOnLoop([&](room_server::RoomState&) { serverClock.advanceMs(3000); });
  p.client.recoverConnection();
  ASSERT_TRUE(frames({&p}, [&] { return p.connects.size() == 3; }));
  EXPECT_NE(p.connects.back(), Code::SUCCESS);
  EXPECT_EQ(p.client.connectionState(), State::DISCONNECTED);
  // A fresh connection still works.
  p.client.connectWithUserName("late");
  // Four entries: the connect, the loss, the refused recovery and this fresh connect.
  ASSERT_TRUE(frames({&p}, [&] { return p.connects.size() == 4; }));
  EXPECT_EQ(p.connects.back(), Code::SUCCESS);
}

TEST(RoomIntegration, ASilentServerIsDetectedByKeepAlives) {
  Proxied net;
  // Here the client has the manual clock and the server the real one, so the sleeps in frames() do
  // not age the client's connection.
  platform::ManualClock clock(platform::SystemClock::instance().wallSeconds() * 1000);
  Player p(clock);
  p.client.setRecoveryAllowance(8);
  p.connectTo(net.proxy.port(), "quiet");
  ASSERT_TRUE(connected(p));
  // Answered keep-alives keep the connection.
  for (int i = 0; i < 5; ++i) {
    // Five steps make 15 s of client time, more than the 12 s of the stalled part below, so
    // elapsed time alone does not cause the loss.
    clock.advanceMs(3000);
    p.client.Loop();
    ASSERT_TRUE(frames({&p}, [&] { return p.client.pendingKeepAlives() == 0; }));
  }
  // A stall holds bytes back but leaves the connection open, so unanswered keep-alives are the
  // sign of trouble.
  net.proxy.stall();
  for (int i = 0; i < 4; ++i) {
    clock.advanceMs(3000);
    p.client.Loop();
  }
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(p.connects, (std::vector<Code>{Code::SUCCESS, Code::CONNECTION_ERROR_RECOVERABLE}));
  EXPECT_EQ(p.client.connectionState(), State::DISCONNECTED);
  net.proxy.resume();
}

TEST(RoomIntegration, AStallDelaysButLosesNothing) {
  Proxied net;
  Player host, guest;
  host.connectTo(net.proxy.port(), "host");
  guest.connectTo(net.server->port(), "guest");
  ASSERT_TRUE(connected(host) && connected(guest));
  meet(host, guest, "host", "guest");
  // The guest bypasses the proxy, so the server gets its texts at once and what waits is the
  // host's side.
  net.proxy.stallFor(300);
  for (int i = 0; i < 10; ++i) guest.client.sendUpdatePeers("6, " + std::to_string(i) + ", 0");
  ASSERT_TRUE(frames({&host, &guest}, [&] { return host.updates.size() == 10; }));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(host.updates[i], "6, " + std::to_string(i) + ", 0");
  EXPECT_EQ(host.connects, std::vector<Code>{Code::SUCCESS});
}

TEST(RoomIntegration, AnUpstreamCutAfterNBytesIsALoss) {
  Proxied net;
  fault_proxy::DirectionFaults up;
  up.cutAfterBytes = 500;  // AUTH goes through, a few texts later the link dies
  net.proxy.setFaults(up, {});
  Player p;
  p.connectTo(net.proxy.port(), "cut");
  ASSERT_TRUE(connected(p));
  // The texts alone are 400 characters; their headers and the AUTH sent earlier carry the total
  // past 500 bytes.
  for (int i = 0; i < 40; ++i) p.client.sendChat("0123456789");
  ASSERT_TRUE(frames({&p}, [&] { return p.connects.size() >= 2; }));
  ASSERT_EQ(p.connects.size(), 2u);
  // No allowance was set, so the loss is final: a plain error and a cleared session id, unlike the
  // recoverable losses above, which keep theirs.
  EXPECT_EQ(p.connects.back(), Code::CONNECTION_ERROR);
  EXPECT_EQ(p.client.config().session_id, 0u);
}

TEST(RoomIntegration, AServerRestartNeedsAFreshConnection) {
  auto server = startServer();
  // Saved now because the second server must listen on the same port: the client goes on
  // recovering towards it.
  const std::uint16_t port = server->port();
  Player p;
  p.client.setRecoveryAllowance(8);
  p.connectTo(port, "phoenix");
  ASSERT_TRUE(connected(p));
  server->stop();
  server.reset();
  ASSERT_TRUE(frames({&p}, [&] { return p.connects.size() == 2; }));
  EXPECT_EQ(p.connects.back(), Code::CONNECTION_ERROR_RECOVERABLE);
  // While the server is down, recovery keeps trying without a report.
  p.client.recoverConnection();
  for (int i = 0; i < 50; ++i) p.client.Loop();
  // Had a failed attempt been reported, connects would already hold a third entry and the check
  // for RESOURCE_NOT_FOUND below would see the wrong code.
  EXPECT_EQ(p.client.connectionState(), State::RECOVERING);
  server = startServer(port);
  // The new server does not know the session: recovery is refused; a fresh connect works.
  ASSERT_TRUE(frames({&p}, [&] { return p.connects.size() == 3; }));
  EXPECT_EQ(p.connects.back(), Code::RESOURCE_NOT_FOUND);
  p.client.connectWithUserName("phoenix");
  ASSERT_TRUE(frames({&p}, [&] { return p.connects.size() == 4; }));
  EXPECT_EQ(p.connects.back(), Code::SUCCESS);
}

}  // namespace
}  // namespace room
