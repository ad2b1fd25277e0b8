// The match-making listeners against the real room server: the reconnection
// rule with a server that is down and with one that comes back without the old
// session, the host/guest handshake, an invitation and a friend request from
// one game to another; and the answers to the most recent private message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "game/friend_input.h"
#include "game/rellix_listeners.h"
#include "game/save_data.h"
#include "game_fixture.h"
#include "platform/core/trace.h"

namespace {

using gametest::GameRun;
using gametest::LocalServices;
using gametest::TempDir;
using Code = room::RellixResponseResultCode;
using State = room::RellixConnectionState;

// Frames on both games until ready() holds.
bool stepBoth(GameRun& a, GameRun& b, const std::function<bool()>& ready, double realMs = 20'000) {
  return a.stepUntil(
      [&] {
        b.step();
        return ready();
      },
      realMs);
}

// Counts how deep onConnectDone is entered on one stack; the game's listener
// still does the work.
struct ConnectReports {
  explicit ConnectReports(GameRun& run) {
    game::RellixListeners* listeners = run.main().listeners();
    run.main().room()->addRequestListener(room::name::onConnectDone, [this, listeners](Code code) {
      deepest = std::max(deepest, ++depth);
      listeners->onConnectDone(code);
      --depth;
    });
  }
  int depth = 0;
  int deepest = 0;
};

// The delay after every frame.
struct DelaySamples {
  explicit DelaySamples(GameRun& run) {
    run.engine().addFrameListener([this, &run] {
      values.push_back(run.state().delay);
      states.push_back(run.main().room()->connectionState());
    });
  }
  int highest() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
  // Index of the first sample below the one before it.
  std::optional<std::size_t> firstDrop() const {
    for (std::size_t i = 1; i < values.size(); ++i) {
      if (values[i] < values[i - 1]) return i;
    }
    return std::nullopt;
  }
  std::vector<int> values;
  std::vector<State> states;
};

// What a successful login leaves behind (as GameRun::logIn), with the room
// client's lookup pointed at lookupPort. The inactivity counter stays paused:
// its own disconnect would end the attempts these tests follow.
room::RellixClient& logInWithLookupAt(GameRun& run, const std::string& name, int lookupPort) {
  run.state().name = name;
  run.state().myLoggedUserName = name;
  room::RellixClient& client = run.main().startRoomClient();
  client.config().lookup_port = static_cast<std::uint16_t>(lookupPort);
  run.main().loadListeners();
  client.setRecoveryAllowance(8);
  run.engine().addFrameListener([&client] { client.Loop(); });
  run.engine().screens().go("menu", {platform::engine::Effect::None, 0});
  client.connectWithUserName(name);
  return client;
}

TEST(ReconnectionRule, WhenTheLookupFailsEveryRefusalCountsAndThe601stMakesAFreshConnection) {
  LocalServices services;
  // A lookup service that does not know our key: every lookup fails.
  room_server::ServerOptions foreignOptions;
  foreignOptions.port = 0;
  foreignOptions.lookupPort = 0;
  foreignOptions.state.apiKey = settings::kApiKey;
  foreignOptions.state.secretKey = settings::kSecretKey;
  foreignOptions.state.apiKey = std::string(64, 'f');
  room_server::RoomServer foreign(foreignOptions);
  ASSERT_TRUE(foreign.start());
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .services = &services});
  int freshConnections = 0;
  platform::ScopedTraceSink sink([&](std::string_view line) {
    if (line.find("a new connection instead of a recovery") != std::string_view::npos)
      ++freshConnections;
  });
  logInWithLookupAt(run, "alice", foreign.lookupPort());
  ConnectReports reports(run);
  DelaySamples delays(run);

  ASSERT_TRUE(run.stepUntil([&] { return delays.firstDrop().has_value(); }, 60'000));
  const std::size_t drop = *delays.firstDrop();
  // Every failure counted, at most one a frame: the count climbs by one to 600 ...
  for (std::size_t i = 1; i < drop; ++i) ASSERT_LE(delays.values[i] - delays.values[i - 1], 1);
  EXPECT_EQ(delays.values[drop - 1], 600);
  // ... and the 601st failure is a fresh connection instead of a recovery (on a
  // quick machine its lookup has failed again by the end of that frame).
  EXPECT_LE(delays.values[drop], 1);
  EXPECT_EQ(freshConnections, 1);
  // Whose lookup fails again: the count starts anew.
  EXPECT_TRUE(run.stepUntil([&] { return run.state().delay >= 3; }));
  EXPECT_EQ(freshConnections, 1);

  // The refusals reported from inside the rule's own requests waited for the next frame.
  EXPECT_EQ(run.main().listeners()->deepestReconnection(), 1);
  EXPECT_LE(reports.deepest, 2);
}

TEST(ReconnectionRule, AServerThatComesBackWithoutTheSessionGetsAFreshConnectionAtOnce) {
  LocalServices services;
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .services = &services});
  ASSERT_TRUE(run.logInOnline("alice"));
  run.state().disconnectPause = true;  // see logInWithLookupAt
  ConnectReports reports(run);
  DelaySamples delays(run);

  room_server::ServerOptions options;
  options.port = services.room().port();
  options.lookupPort = services.room().lookupPort();
  options.state.apiKey = settings::kApiKey;
  options.state.secretKey = settings::kSecretKey;
  services.room().stop();
  // While the server is down the loss counts once; the recovery keeps trying
  // to reach the server by itself.
  ASSERT_TRUE(run.stepUntil([&] { return run.state().delay == 1; }));
  run.step(60);
  EXPECT_EQ(run.state().delay, 1);
  EXPECT_EQ(run.main().room()->connectionState(), State::RECOVERING);

  // A new server on the same ports knows nothing of the session.
  room_server::RoomServer again(options);
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(run.stepUntil(
      [&] { return run.main().room()->connectionState() == State::CONNECTED; }, 60'000));
  // The refused recovery is the second failure: a fresh connection follows at
  // once instead of recoveries that the server can only refuse.
  EXPECT_LE(delays.highest(), 2);
  EXPECT_EQ(run.state().delay, 0);
  EXPECT_EQ(run.state().stage, "Connected To Server");
  EXPECT_EQ(run.main().room()->userName(), "alice");
  EXPECT_EQ(run.main().listeners()->deepestReconnection(), 1);
  EXPECT_LE(reports.deepest, 2);
  run.step(120);
  EXPECT_EQ(run.main().room()->connectionState(), State::CONNECTED);
}

// A room server that is down: the room client keeps trying in silence, so
// the game tells the player, once for the outage, and keeps trying.
TEST(Reachability, AServerThatIsDownIsToldOnceWhileTheGameKeepsTrying) {
  LocalServices services;
  const int lookupPort = services.room().lookupPort();
  services.room().stop();
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .services = &services});
  room::RellixClient& client = logInWithLookupAt(run, "alice", lookupPort);
  run.engine().addFrameListener([&run] { run.main().gameLoop(); });  // as the login installs it
  ASSERT_TRUE(client.connectionState() == State::CONNECTING);
  run.step(60);
  EXPECT_TRUE(client.unreachable().has_value());
  EXPECT_TRUE(run.device().alerts().empty());  // not for a moment's failure
  ASSERT_TRUE(run.stepUntil([&] { return !run.device().alerts().empty(); }));
  EXPECT_EQ(run.device().alerts().front().title, game::kUnreachableTitle);
  EXPECT_EQ(run.device().alerts().front().message, game::kUnreachableMessage);
  run.device().pressAlertButton(0);
  run.step(600);
  EXPECT_TRUE(run.device().alerts().empty());
  EXPECT_EQ(client.connectionState(), State::CONNECTING);
}

class TwoPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.logInOnline("alice"));
    ASSERT_TRUE(guest_.logInOnline("bob"));
  }
  // What the room screen does for a host, up to its subscription.
  void hostOpensARoom() {
    host_.askForARoomAsHost("alice");
    ASSERT_TRUE(stepBoth(host_, guest_, [&] { return host_.state().stage == "Connected"; }));
  }

  LocalServices services_;
  TempDir hostDocs_, guestDocs_;
  GameRun host_{{.documentsDir = hostDocs_.path(), .services = &services_}};
  GameRun guest_{{.documentsDir = guestDocs_.path(), .services = &services_}};
};

TEST_F(TwoPlayers, TheHostsRoomIdTravelsAsTextAndTheHandshakeStartsBothMatches) {
  hostOpensARoom();
  const auto room = host_.state().what_room;
  ASSERT_TRUE(room);
  EXPECT_EQ(host_.state().curRoom, room);
  EXPECT_EQ(room->size(), 13u);  // the server's ids: 13-digit decimal texts
  EXPECT_TRUE(std::all_of(room->begin(), room->end(), [](char c) { return c >= '0' && c <= '9'; }));

  // The guest joins the room named by the text; the host waits on the menu.
  guest_.state().side = game::Side::Guest;
  guest_.main().room()->joinRoom(game::roomIdValue(*room));
  ASSERT_TRUE(stepBoth(host_, guest_, [&] { return guest_.state().stage == "Connected"; }));
  EXPECT_EQ(guest_.state().what_room, room);
  EXPECT_FALSE(guest_.state().curRoom);  // the host's alone

  // The guest's "1" reaches the host, which answers "2" 2000 ms later.
  ASSERT_TRUE(stepBoth(host_, guest_, [&] {
    return host_.current() == "multiGame" && guest_.current() == "multiGame";
  }));
  EXPECT_EQ(host_.state().stage, "Starting Game...");
  EXPECT_EQ(guest_.state().stage, "Starting Game...");
}

TEST_F(TwoPlayers, AnInvitationsJoinLeadsToTheRoomScreenAsGuest) {
  hostOpensARoom();
  host_.main().room()->sendPrivateChat("bob", *host_.state().curRoom);
  ASSERT_TRUE(stepBoth(host_, guest_, [&] { return !guest_.device().alerts().empty(); }));
  const auto alert = guest_.device().alerts().front();
  EXPECT_EQ(alert.title, "Game Invite");
  EXPECT_EQ(alert.message, "alice wants you to join his game.");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Join", "Decline"}));

  guest_.device().pressAlertButton(0);
  EXPECT_EQ(guest_.current(), "menu");
  ASSERT_TRUE(guest_.stepUntil([&] { return guest_.current() == "multiRoom"; }));
  EXPECT_EQ(guest_.state().side, game::Side::Guest);
  EXPECT_EQ(guest_.state().versus, "alice");
  EXPECT_EQ(guest_.state().whatRoomToJoin, host_.state().curRoom);
}

TEST_F(TwoPlayers, AFriendRequestAcceptedOrDeclined) {
  // Declined first: a request to someone already a friend asks nobody.
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accept" : "decline");
    host_.main().listeners()->privateTexts().sendFriendRequest("bob");
    ASSERT_TRUE(stepBoth(host_, guest_, [&] { return !guest_.device().alerts().empty(); }));
    const auto request = guest_.device().alerts().front();
    EXPECT_EQ(request.title, "Friend Request");
    EXPECT_EQ(request.message, "From: alice");
    EXPECT_EQ(request.buttons, (std::vector<std::string>{"Accept", "Decline"}));
    EXPECT_EQ(guest_.state().inviter, "alice");
    EXPECT_EQ(guest_.state().privatePurpose, "1");

    guest_.device().pressAlertButton(accept ? 0 : 1);
    ASSERT_TRUE(stepBoth(host_, guest_, [&] { return !host_.device().alerts().empty(); }));
    const auto answer = host_.device().alerts().front();
    if (accept) {
      EXPECT_EQ(answer.title, "Friend Request Accepted");
      EXPECT_EQ(answer.message, "bob is now your friend");
    } else {
      EXPECT_EQ(answer.title, "Friend Request Declined");
      EXPECT_EQ(answer.message, "Unfortunately, bob does not want to be your friend.");
    }
    EXPECT_EQ(answer.buttons, (std::vector<std::string>{"Ok"}));
    host_.device().pressAlertButton(0);
    // Only the accepted round reaches the two friend lists; either answer
    // ends the request.
    EXPECT_TRUE(host_.main().listeners()->privateTexts().pending().empty());
    ASSERT_TRUE(stepBoth(host_, guest_, [&] {
      return guest_.main().saveData().readData("friends").has_value() == accept;
    }));
    EXPECT_EQ(host_.main().saveData().readData("friends"),
              accept ? std::optional<std::string>("bob, ") : std::nullopt);
    EXPECT_EQ(guest_.main().saveData().readData("friends"),
              accept ? std::optional<std::string>("alice, ") : std::nullopt);
  }
}

// A request to a player who is not online: told, kept pending (stored and
// listed), and sent again when that player comes online and joins the lobby.
TEST_F(TwoPlayers, ARefusedRequestWaitsAndGoesAgainWhenTheFriendComesOnline) {
  host_.main().listeners()->privateTexts().sendFriendRequest("carol");
  ASSERT_TRUE(host_.stepUntil([&] { return !host_.device().alerts().empty(); }));
  EXPECT_EQ(host_.device().alerts().front().title, "Not Delivered");
  EXPECT_EQ(host_.device().alerts().front().message,
            "carol is not online. The request goes again when they are back.");
  host_.device().pressAlertButton(0);
  EXPECT_EQ(game::pendingRequestRows(host_.main()), std::vector<std::string>{"carol (asked)"});
  EXPECT_EQ(host_.main().saveData().readData("pendingFriends"), "carol, ");

  TempDir carolDocs;
  GameRun carol({.documentsDir = carolDocs.path(), .services = &services_});
  ASSERT_TRUE(carol.logInOnline("carol"));
  ASSERT_TRUE(carol.stepUntil([&] {
    host_.step();
    return !carol.device().alerts().empty();
  }));
  EXPECT_EQ(carol.device().alerts().front().title, "Friend Request");
  EXPECT_EQ(carol.device().alerts().front().message, "From: alice");
  EXPECT_TRUE(host_.device().alerts().empty());  // the quiet retry is not told again
}

// Two requests before the player answers: each answer goes to the sender of
// the alert answered, and "Join" takes the room of its own invitation.
TEST_F(TwoPlayers, EachAnswerGoesToTheSenderOfItsAlert) {
  game::PrivateTexts& bob = guest_.main().listeners()->privateTexts();
  host_.main().listeners()->privateTexts().sendFriendRequest("bob");
  ASSERT_TRUE(stepBoth(host_, guest_, [&] { return !guest_.device().alerts().empty(); }));
  bob.onPrivateChatReceived("carol", "1");  // carol is not online
  ASSERT_EQ(guest_.device().alerts().size(), 2u);
  EXPECT_EQ(guest_.device().alerts()[0].message, "From: alice");
  guest_.device().pressAlertButton(0);  // Accept on alice's request
  // alice's retry (sent when bob joined the lobby) crossing bob's answer asks nothing more.
  bob.onPrivateChatReceived("alice", "1");
  ASSERT_EQ(guest_.device().alerts().size(), 1u);
  EXPECT_EQ(guest_.device().alerts()[0].message, "From: carol");
  ASSERT_TRUE(stepBoth(host_, guest_, [&] { return !host_.device().alerts().empty(); }));
  EXPECT_EQ(host_.device().alerts()[0].title, "Friend Request Accepted");
  EXPECT_EQ(guest_.main().saveData().readData("friends"), "alice, ");
  EXPECT_EQ(host_.main().saveData().readData("friends"), "bob, ");
  EXPECT_TRUE(host_.main().listeners()->privateTexts().pending().empty());

  // Accepting carol, who is not online: told, and nothing stored.
  guest_.device().pressAlertButton(0);
  ASSERT_TRUE(guest_.stepUntil([&] { return !guest_.device().alerts().empty(); }));
  EXPECT_EQ(guest_.device().alerts()[0].title, "Not Delivered");
  EXPECT_EQ(guest_.device().alerts()[0].message, "carol is not online. Nothing has changed.");
  guest_.device().pressAlertButton(0);
  EXPECT_EQ(guest_.main().saveData().readData("friends"), "alice, ");

  // Join on the first of two invitations: its own sender and room.
  bob.onPrivateChatReceived("alice", "1111111111111");
  bob.onPrivateChatReceived("carol", "2222222222222");
  ASSERT_EQ(guest_.device().alerts().size(), 2u);
  EXPECT_EQ(guest_.device().alerts()[0].message, "alice wants you to join his game.");
  guest_.device().pressAlertButton(0);
  EXPECT_EQ(guest_.current(), "menu");
  guest_.step(6);  // 100 ms: not yet
  EXPECT_EQ(guest_.current(), "menu");
  guest_.step(7);
  EXPECT_EQ(guest_.current(), "multiRoom");
  EXPECT_EQ(guest_.state().versus, "alice");
  EXPECT_EQ(guest_.state().whatRoomToJoin, "1111111111111");
  EXPECT_EQ(guest_.state().side, game::Side::Guest);
}

}  // namespace
