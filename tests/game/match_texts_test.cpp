// The received update-peers texts: who takes the puck state in which half
// (the centre line included), the paddle targets by role, the number forms,
// and the end of the match, repeated by a late "12", against the real room
// server with the leave chain of the listeners.
#include <gtest/gtest.h>

#include <string>

#include "game/match_texts.h"
#include "game/multi_game.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "game_fixture.h"

namespace {

using gametest::GameRun;
using gametest::LocalServices;
using gametest::TempDir;
using Code = room::RellixResponseResultCode;

// An offline match entered from the offline match's screen, as the given side.
struct OfflineMatch {
  explicit OfflineMatch(const std::string& side) {
    run.state().side = gametest::side(side);
    run.engine().screens().go("multiGame", game::flow::kImmediate);
    match = dynamic_cast<game::MultiGame*>(run.engine().screens().find("multiGame"));
    texts = &run.main().loadListeners().matchTexts();
  }
  TempDir docs;
  GameRun run{{.documentsDir = docs.path(), .startScreen = "singleGame"}};
  game::MultiGame* match = nullptr;
  game::MatchTexts* texts = nullptr;
};

TEST(UpdatePeers, PuckStateIsTakenOnlyInTheSendersHalf) {
  struct Case {
    const char* side;
    double puckY;
    const char* text;
    bool taken;
  };
  const Case cases[] = {
      // The host takes the guest's state in the top half, the guest the host's in the bottom half.
      {"server", 150, "7, 100, 200", true},
      {"server", 240, "7, 100, 200", false},  // on the centre line neither does
      {"server", 330, "7, 100, 200", false},
      {"client", 150, "7, 100, 200", false},
      {"client", 240, "7, 100, 200", false},
      {"client", 330, "7, 100, 200", true},
      {"server", 150, "6, 600, 0", true},
      {"server", 240, "6, 600, 0", false},
      {"server", 330, "6, 600, 0", false},
      {"client", 150, "6, 600, 0", false},
      {"client", 240, "6, 600, 0", false},
      {"client", 330, "6, 600, 0", true},
      // "8" and "9": the host, wherever the puck is; never the guest.
      {"server", 330, "8, 600, 0", true},
      {"client", 330, "8, 600, 0", false},
      {"server", 330, "9, 100, 200", true},
      {"client", 150, "9, 100, 200", false},
      // Exponent form is a number; anything else, or a missing value, is no message.
      {"server", 150, "7, 1e+02, 2.0e2", true},
      {"server", 150, "7, 100, 2e", false},
      {"server", 150, "7, 0x10, 200", false},
      {"server", 150, "7, 100", false},
      {"server", 150, "7", false},
      {"server", 150, "7 100 200", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " puck y " + std::to_string(c.puckY) + ": " + c.text);
    OfflineMatch m(c.side);
    ASSERT_NE(m.match, nullptr);
    ASSERT_TRUE(m.match->hasPuck());
    m.match->movePuck(160, c.puckY);
    m.texts->onUpdatePeersReceived(c.text);
    m.run.device().step(40);  // the glide takes 500 ms
    const auto puck = m.match->puckPosition();
    if (c.text[0] == '6' || c.text[0] == '8') {
      // 600 units a second to the right.
      EXPECT_EQ(puck.x > 300 || puck.x < 150, c.taken) << puck.x;
    } else {
      EXPECT_EQ(puck.x == 100 && puck.y == 200, c.taken) << puck.x << ", " << puck.y;
    }
  }
}

TEST(UpdatePeers, EachSideTakesOnlyTheOtherPaddlesTarget) {
  struct Case {
    const char* side;
    const char* text;
    const char* paddle;  // the one that would follow
    bool follows;
  };
  const Case cases[] = {
      {"server", "4, 60, 150", "topPaddle", true},
      {"client", "4, 60, 150", "topPaddle", false},
      {"client", "5, 60, 330", "bottomPaddle", true},
      {"server", "5, 60, 330", "bottomPaddle", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + ": " + c.text);
    OfflineMatch m(c.side);
    const double startX = m.run.device().find(c.paddle)->x();
    m.texts->onUpdatePeersReceived(c.text);
    m.run.device().step(90);
    EXPECT_EQ(m.run.device().find(c.paddle)->x() < startX - 30, c.follows)
        << m.run.device().find(c.paddle)->x();
  }
}

// The host hears its own "12" back from the room server and ends the match;
// the listeners then chain one unsubscribe, two leave and three delete
// requests. A late "12", after the match screen has gone, does it all again.
TEST(UpdatePeers, TwelveEndsTheMatchAndALateOneRepeatsTheLeaveRequests) {
  LocalServices services;
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .services = &services});
  ASSERT_TRUE(run.logInOnline("alice"));
  run.state().side = game::Side::Host;
  game::RellixListeners* listeners = run.main().listeners();
  room::RellixClient& client = *run.main().room();
  int unsubscribed = 0, left = 0, deleted = 0;
  using RoomId = std::optional<platform::Json>;
  client.addRequestListener(
      room::name::onCreateRoomDone,
      [listeners](Code code, const RoomId& id, const std::optional<std::string>& name) {
        listeners->onCreateRoomDone(code, id, name);
      });
  client.addRequestListener(room::name::onUnsubscribeRoomDone, [&](Code code, const RoomId& id) {
    ++unsubscribed;
    listeners->onUnsubscribeRoomDone(code, id);
  });
  client.addRequestListener(room::name::onLeaveRoomDone, [&](Code code, const RoomId& id) {
    ++left;
    listeners->onLeaveRoomDone(code, id);
  });
  client.addRequestListener(room::name::onDeleteRoomDone, [&](Code code, const RoomId& id) {
    ++deleted;
    listeners->onDeleteRoomDone(code, id);
  });
  client.createRoom("alice's room", "alice", 2);
  ASSERT_TRUE(run.stepUntil([&] { return run.state().stage == "Connected"; }));

  run.engine().screens().go("multiGame", game::flow::kImmediate);
  run.step(2);
  client.sendUpdatePeers("12");
  ASSERT_TRUE(run.stepUntil([&] { return deleted == 3; }));
  run.step(60);
  EXPECT_EQ(run.current(), "menu");
  EXPECT_EQ(unsubscribed, 1);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(deleted, 3);
  EXPECT_FALSE(run.engine().screens().isBuilt("multiGame"));

  run.state().disconnectPause = true;
  listeners->matchTexts().onUpdatePeersReceived("12");
  EXPECT_FALSE(run.state().disconnectPause);
  EXPECT_EQ(run.current(), "menu");
  ASSERT_TRUE(run.stepUntil([&] { return deleted == 6; }));
  run.step(60);
  EXPECT_EQ(unsubscribed, 2);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(deleted, 6);
}

TEST(UpdatePeers, TheHandshakeCodesActOnlyForTheirRole) {
  struct Case {
    const char* side;
    const char* text;
    bool starts;  // the match screen comes (at once for "2", 2000 ms later for "1")
  };
  const Case cases[] = {
      {"server", "1, bob", true},    {"client", "1, bob", false}, {"client", "2, alice", true},
      {"server", "2, alice", false}, {"server", "1", false},      {"client", "2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + ": " + c.text);
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
    run.state().side = gametest::side(c.side);
    run.main().loadListeners().matchTexts().onUpdatePeersReceived(c.text);
    run.device().step(119);  // 1983 ms
    if (c.side == std::string("server")) {
      EXPECT_EQ(run.current(), "menu");
    }
    run.device().step(2);
    EXPECT_EQ(run.current() == "multiGame", c.starts);
    EXPECT_EQ(run.state().stage == "Starting Game...", c.starts);
  }
}

}  // namespace
