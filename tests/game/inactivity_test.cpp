// The inactivity rule: what it counts, when its alert comes, and what closing
// the alert does.
#include <gtest/gtest.h>

#include "game_fixture.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;

using State = room::RellixConnectionState;

// Fixture for one online game. The members are built in declaration order and destroyed in
// reverse, so the services and the documents folder exist before run_ takes their address and
// path, and outlive it. Passing services also makes step() sleep after every frame, which keeps
// the server's real-time answers in step with the virtual clock.
class Inactivity : public ::testing::Test {
 protected:
  gametest::LocalServices services_;
  TempDir docs_;
  GameRun run_{{.documentsDir = docs_.path(), .services = &services_}};
};

TEST_F(Inactivity, BeforeLoginTheCounterStaysPausedAndNoAlertComes) {
  EXPECT_TRUE(run_.state().disconnectPause);
  // Far more than the 1201 frames that would raise the alert if the counter were running.
  run_.step(5000);
  EXPECT_EQ(run_.state().disconnectTime, 0);
  EXPECT_TRUE(run_.device().alerts().empty());
  EXPECT_EQ(run_.current(), "login");
}

TEST_F(Inactivity, AlertComesOnThe1201stCountedFrameAfterLogin) {
  ASSERT_TRUE(run_.logInOnline("alice"));
  // Logging in unpauses the counter, and the frames spent waiting for the server may already have
  // counted, so the test sets its own starting point.
  run_.state().disconnectTime = 0;
  run_.step(1200);
  EXPECT_EQ(run_.state().disconnectTime, 1200);
  EXPECT_TRUE(run_.device().alerts().empty());
  EXPECT_EQ(run_.main().room()->connectionState(), State::CONNECTED);

  run_.step(1);
  ASSERT_EQ(run_.device().alerts().size(), 1u);
  const auto alert = run_.device().alerts().front();
  EXPECT_EQ(alert.title, "Houston, We Have A Problem.");
  EXPECT_EQ(alert.message, "You have been disconnected due to inactivity.");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Connect Again"}));
  // Only "no longer connected" can be checked here: the sign-out needs further frames to reach
  // DISCONNECTED, which the wait below covers.
  EXPECT_NE(run_.main().room()->connectionState(), State::CONNECTED);  // signing out
  EXPECT_EQ(run_.state().disconnectTime, 0);
  EXPECT_TRUE(run_.state().disconnectPause);

  // Paused until the alert closes: frames go on, nothing more happens.
  EXPECT_TRUE(
      run_.stepUntil([&] { return run_.main().room()->connectionState() == State::DISCONNECTED; }));
  run_.step(600);
  EXPECT_EQ(run_.device().alerts().size(), 1u);
  EXPECT_EQ(run_.main().room()->connectionState(), State::DISCONNECTED);
}

// Each pass has its own folder and game but shares the fixture's services; the fixture's own run_
// is never stepped here.
TEST_F(Inactivity, ClosingTheAlertAnyWayReconnectsWithTheTypedName) {
  for (const bool withButton : {true, false}) {
    SCOPED_TRACE(withButton ? "button" : "cancelled");
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .services = &services_});
    ASSERT_TRUE(run.logInOnline("bob"));
    run.state().disconnectTime = 0;
    run.step(1201);
    ASSERT_EQ(run.device().alerts().size(), 1u);
    // Waiting for the full disconnect matters: if the old connection were still up, the later wait
    // for CONNECTED could pass without any reconnection.
    ASSERT_TRUE(
        run.stepUntil([&] { return run.main().room()->connectionState() == State::DISCONNECTED; }));
    if (withButton) {
      run.device().pressAlertButton(0);
    } else {
      run.device().cancelAlert();
    }
    EXPECT_TRUE(run.device().alerts().empty());
    EXPECT_FALSE(run.state().disconnectPause);
    EXPECT_TRUE(
        run.stepUntil([&] { return run.main().room()->connectionState() == State::CONNECTED; }));
    EXPECT_EQ(run.main().room()->userName(), "bob");
    // Counting again from 0: the next alert comes 1201 counted frames later.
    const int counted = run.state().disconnectTime;
    run.step(1200 - counted);
    EXPECT_TRUE(run.device().alerts().empty());
    run.step(1);
    EXPECT_EQ(run.device().alerts().size(), 1u);
  }
}

TEST_F(Inactivity, UpdatePeersResetsAndTheRoomScreenPausesTheCounter) {
  ASSERT_TRUE(run_.logInOnline());
  // In a room of its own, whose texts the server hands back to the sender too.
  game::RellixListeners* listeners = run_.main().listeners();
  room::RellixClient& client = *run_.main().room();
  // Registered before createRoom, so the handler is in place when the answer arrives. It passes
  // the answer on to the game's listener, after which the stage becomes "Connected".
  client.addRequestListener(
      room::name::onCreateRoomDone,
      [listeners](room::RellixResponseResultCode code, const std::optional<platform::Json>& id,
                  const std::optional<std::string>& name) {
        listeners->onCreateRoomDone(code, id, name);
      });
  client.createRoom("alice's room", "alice", 2);
  ASSERT_TRUE(run_.stepUntil([&] { return run_.state().stage == "Connected"; }));
  run_.state().disconnectTime = 0;
  run_.step(1000);
  client.sendUpdatePeers("3, top");
  // Without a reset the counter could only climb from 1000, so a value below that shows the
  // returned text was handled. The 1000 frames after it would otherwise pass 1200 and raise the
  // alert.
  ASSERT_TRUE(run_.stepUntil([&] { return run_.state().disconnectTime < 1000; }));
  run_.step(1000);
  EXPECT_TRUE(run_.device().alerts().empty());

  run_.engine().screens().go("multiRoom", {platform::engine::Effect::FromTop, 300});
  // The counter comes here at about 1000, so the alert would show within some 200 frames if the
  // room screen did not pause it.
  run_.step(5000);
  EXPECT_TRUE(run_.device().alerts().empty());
  EXPECT_TRUE(run_.state().disconnectPause);

  run_.engine().screens().go("menu", {platform::engine::Effect::FromBottom, 300});
  run_.step(30);  // the transition ends; the room screen is hidden
  EXPECT_FALSE(run_.state().disconnectPause);
  // At most the 30 frames just run: the count starts over on leaving the room screen and does not
  // resume from its earlier value.
  EXPECT_LE(run_.state().disconnectTime, 30);
  EXPECT_EQ(run_.main().room()->connectionState(), State::CONNECTED);
}

TEST_F(Inactivity, WithoutARoomClientTheAlertStillShowsAndReconnectingDoesNothing) {
  // The counter can only run after login; forced here, the absent client is skipped.
  run_.state().disconnectPause = false;
  run_.step(1201);
  ASSERT_EQ(run_.device().alerts().size(), 1u);
  run_.device().pressAlertButton(0);
  EXPECT_FALSE(run_.state().disconnectPause);
  // Closing the alert unpaused the counter but created no client.
  EXPECT_FALSE(run_.state().rellixClient);
}

}  // namespace
