// The inactivity rule: what it counts, when its alert comes, and what closing
// the alert does.
#include <gtest/gtest.h>

#include "game_fixture.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;

class Inactivity : public ::testing::Test {
 protected:
  TempDir docs_;
  GameRun run_{{.documentsDir = docs_.path()}};
};

TEST_F(Inactivity, BeforeLoginTheCounterStaysPausedAndNoAlertComes) {
  EXPECT_TRUE(run_.state().disconnectPause);
  run_.device().step(5000);
  EXPECT_EQ(run_.state().disconnectTime, 0);
  EXPECT_TRUE(run_.device().alerts().empty());
  EXPECT_EQ(run_.current(), "login");
}

TEST_F(Inactivity, AlertComesOnThe1201stCountedFrameAfterLogin) {
  auto room = run_.logIn("alice");
  run_.device().step(1200);
  EXPECT_EQ(run_.state().disconnectTime, 1200);
  EXPECT_TRUE(run_.device().alerts().empty());
  EXPECT_TRUE(room->calls.empty());

  run_.device().step(1);
  ASSERT_EQ(run_.device().alerts().size(), 1u);
  const auto alert = run_.device().alerts().front();
  EXPECT_EQ(alert.title, "Houston, We Have A Problem.");
  EXPECT_EQ(alert.message, "You have been disconnected due to inactivity.");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Connect Again"}));
  EXPECT_EQ(room->calls, (std::vector<std::string>{"disconnect"}));
  EXPECT_EQ(run_.state().disconnectTime, 0);
  EXPECT_TRUE(run_.state().disconnectPause);

  // Paused until the alert closes: frames go on, nothing more happens.
  run_.device().step(3000);
  EXPECT_EQ(run_.device().alerts().size(), 1u);
  EXPECT_EQ(room->calls.size(), 1u);
}

TEST_F(Inactivity, ClosingTheAlertAnyWayReconnectsWithTheTypedName) {
  for (const bool withButton : {true, false}) {
    SCOPED_TRACE(withButton ? "button" : "cancelled");
    TempDir docs;
    GameRun run({.documentsDir = docs.path()});
    auto room = run.logIn("bob");
    run.device().step(1201);
    ASSERT_EQ(run.device().alerts().size(), 1u);
    if (withButton) {
      run.device().pressAlertButton(0);
    } else {
      run.device().cancelAlert();
    }
    EXPECT_TRUE(run.device().alerts().empty());
    EXPECT_EQ(room->calls, (std::vector<std::string>{"disconnect", "connectWithUserName bob"}));
    EXPECT_FALSE(run.state().disconnectPause);
    // Counting again from 0: the next alert comes 1201 counted frames later.
    const int counted = run.state().disconnectTime;
    run.device().step(1200 - counted);
    EXPECT_TRUE(run.device().alerts().empty());
    run.device().step(1);
    EXPECT_EQ(run.device().alerts().size(), 1u);
  }
}

TEST_F(Inactivity, UpdatePeersResetsAndTheRoomScreenPausesTheCounter) {
  auto room = run_.logIn();
  run_.device().step(1000);
  run_.state().disconnectTime = 0;  // what every update-peers message does
  run_.device().step(1000);
  EXPECT_TRUE(run_.device().alerts().empty());

  run_.engine().screens().go("multiRoom", {platform::engine::Effect::FromTop, 300});
  run_.device().step(5000);
  EXPECT_TRUE(run_.device().alerts().empty());
  EXPECT_TRUE(run_.state().disconnectPause);

  run_.engine().screens().go("menu", {platform::engine::Effect::FromBottom, 300});
  run_.device().step(30);  // the transition ends; the room screen is hidden
  EXPECT_FALSE(run_.state().disconnectPause);
  EXPECT_LE(run_.state().disconnectTime, 30);
  EXPECT_TRUE(room->calls.empty());
}

TEST_F(Inactivity, WithoutARoomClientTheAlertStillShowsAndReconnectingDoesNothing) {
  // The counter can only run after login; forced here, the absent client is skipped.
  run_.state().disconnectPause = false;
  run_.device().step(1201);
  ASSERT_EQ(run_.device().alerts().size(), 1u);
  run_.device().pressAlertButton(0);
  EXPECT_FALSE(run_.state().disconnectPause);
  EXPECT_FALSE(run_.state().rellixClient);
}

}  // namespace
