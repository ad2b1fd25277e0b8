// The inactivity rule against the real room server: it counts only while an
// online match runs, and only the other player's texts set it back (the
// room server's echo of one's own do not). Off the match the connection is
// left alone however long the player waits; in a match, the other player
// leaving (told by the room server, or 1200 frames without their texts) is
// told in an alert and ends the match.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "game/match_texts.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "game_fixture.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;
using Code = room::RellixResponseResultCode;
using State = room::RellixConnectionState;

class Inactivity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(alice_.logInOnline("alice"));
    ASSERT_TRUE(bob_.logInOnline("bob"));
  }
  // Frames on both games until ready() holds (or for `frames` frames).
  bool both(const std::function<bool()>& ready, double realMs = 20'000) {
    return alice_.stepUntil(
        [&] {
          bob_.step();
          return ready();
        },
        realMs);
  }
  void bothFor(int frames) {
    for (int i = 0; i < frames; ++i) {
      alice_.step();
      bob_.step();
    }
  }
  // alice hosts a room and, unless alone, bob joins it; both go to the match.
  void startMatch(bool alone = false) {
    alice_.askForARoomAsHost("alice");
    ASSERT_TRUE(both([&] { return alice_.state().stage == "Connected"; }));
    if (alone) {
      alice_.engine().screens().go("multiGame", game::flow::kImmediate);
      return;
    }
    bob_.state().side = game::Side::Guest;
    bob_.main().room()->joinRoom(game::roomIdValue(*alice_.state().what_room));
    ASSERT_TRUE(
        both([&] { return alice_.current() == "multiGame" && bob_.current() == "multiGame"; }));
  }
  static bool toldTheOtherLeft(GameRun& run) {
    for (const auto& alert : run.device().alerts()) {
      if (alert.message == game::texts::kOtherLeft) return true;
    }
    return false;
  }

  gametest::LocalServices services_;
  TempDir aliceDocs_, bobDocs_;
  GameRun alice_{{.documentsDir = aliceDocs_.path(), .services = &services_}};
  GameRun bob_{{.documentsDir = bobDocs_.path(), .services = &services_}};
};

TEST_F(Inactivity, AWaitOnTheMenuKeepsTheConnectionAndTextsStillArrive) {
  bothFor(3 * 60 * 60);  // three minutes of frames, far past the 1200
  EXPECT_EQ(bob_.main().room()->connectionState(), State::CONNECTED);
  EXPECT_TRUE(bob_.device().alerts().empty());
  EXPECT_EQ(bob_.state().disconnectTime, 0);

  alice_.main().listeners()->privateTexts().sendFriendRequest("bob");
  ASSERT_TRUE(both([&] { return !bob_.device().alerts().empty(); }));
  EXPECT_EQ(bob_.device().alerts().front().title, "Friend Request");
  bob_.device().pressAlertButton(0);
  ASSERT_TRUE(both([&] { return !alice_.device().alerts().empty(); }));
  EXPECT_EQ(alice_.device().alerts().front().title, "Friend Request Accepted");
  alice_.device().pressAlertButton(0);

  alice_.main().listeners()->privateTexts().sendInvitation("bob", "1234567890123");
  ASSERT_TRUE(both([&] { return !bob_.device().alerts().empty(); }));
  EXPECT_EQ(bob_.device().alerts().front().title, "Game Invite");
}

// Alone in the match, the host hears only its own texts handed back (its lag
// loop answers itself): they do not count, so the rule ends the match.
TEST_F(Inactivity, OwnEchoesDoNotKeepAMatchWithNobodyGoing) {
  startMatch(/*alone=*/true);
  const std::int64_t start = alice_.engine().frameCount();
  ASSERT_TRUE(alice_.stepUntil([&] { return toldTheOtherLeft(alice_); }, 60'000));
  const std::int64_t frames = alice_.engine().frameCount() - start;
  EXPECT_GE(frames, game::kInactivityFrames);
  EXPECT_LE(frames, game::kInactivityFrames + 5);
  EXPECT_EQ(alice_.device().alerts().front().title, game::texts::kOtherLeftTitle);
  EXPECT_EQ(alice_.current(), "menu");
  EXPECT_EQ(alice_.main().room()->connectionState(), State::CONNECTED);  // the link stays
}

TEST_F(Inactivity, TheOtherPlayersTextsKeepTheMatchAndTheirLeavingEndsIt) {
  startMatch();
  bothFor(1500);  // past 1200 frames: each side's puck sync counts at the other
  EXPECT_EQ(alice_.current(), "multiGame");
  EXPECT_EQ(bob_.current(), "multiGame");
  EXPECT_TRUE(alice_.device().alerts().empty());
  EXPECT_TRUE(bob_.device().alerts().empty());

  // bob quits as the game does when the system ends it: the room server tells
  // alice, who does not wait for the rule's 1200 frames.
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  bob_.main().room()->disconnect();
  ASSERT_TRUE(both([&] { return toldTheOtherLeft(alice_); }));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "the room server says bob left the room"),
            lines.end());
  EXPECT_EQ(alice_.current(), "menu");
}

}  // namespace
