// A rogue opponent against a real match on the real room server: texts that
// are not finite, huge, off the table, of the wrong arity, of unknown codes,
// not UTF-8, and floods of texts and of made-up users. The game under attack
// keeps a finite simulation within the table, sends nothing outside the
// number text form, keeps its store and alerts bounded, and traces each kind
// of fault once instead of once per text.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "game/match_texts.h"
#include "game/multi_game.h"
#include "game/private_texts.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "game/split.h"
#include "game_fixture.h"
#include "platform/core/number_text.h"
#include "platform/core/trace.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;
using Code = room::RellixResponseResultCode;
using State = room::RellixConnectionState;

// Texts a rogue sends. The puck is put in the rogue's half first, where the
// game under attack takes the rogue's puck state.
const char* const kHostileTexts[] = {
    // Not finite, or beyond a double.
    "8, 1e300, 1e300", "6, 1e38, 1e38", "7, 1e300, 1e300", "9, 1e300, -1e300", "4, 1e300, 1e300",
    "5, 1e300, 1e300", "8, nan, nan", "8, inf, 0", "7, -inf, 5", "6, 1e999, 0", "4, NaN, 1",
    // Finite but beyond the table's reach.
    "4, 1e6, 1e6", "5, 160, -1000", "7, 1000, 240", "9, 160, 5000", "6, 40000, 0", "8, 0, -1e20",
    // Wrong arity, not numbers, unknown codes, empty.
    "4, 1", "5, 1, 2, 3", "7", "12, 1", "10, x", "6, 0x10, 5", "6, 1,5", "13, 1, 2", "99", "",
    ", , ,", "4,1,2", "1", "2",
    // Not UTF-8.
    "\xff\xfe, 1, 2", "1, \xc3\x28", "2, \xed\xa0\x80"};

bool inNumberForm(const std::string& text) {
  const auto value = platform::parseNumberText(text);
  return value && std::isfinite(*value) && platform::numberText(*value) == text;
}

bool finiteWithin(platform::engine::Vec2 v, double limit) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::abs(v.x) <= limit &&
         std::abs(v.y) <= limit;
}

// The game under attack (alice) in a match against a bare room client
// (mallory) that does the rogue's part of the handshake by hand.
class HostileTexts : public ::testing::TestWithParam<game::Side> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(alice_.logInOnline("alice"));
    mallory_.initialize(settings::kApiKey, settings::kSecretKey, "127.0.0.1");
    mallory_.config().rellix_port = services_.room().port();
    mallory_.addNotificationListener(room::name::onUpdatePeersReceived,
                                     [this](std::string_view text) { heard(std::string(text)); });
    mallory_.addRequestListener(
        room::name::onCreateRoomDone,
        [this](Code, const std::optional<platform::Json>& id, const std::optional<std::string>&) {
          if (id) mallory_.joinRoom(*id);
          roomId_ = id;
        });
    mallory_.addRequestListener(room::name::onJoinRoomDone,
                                [this](Code code, const std::optional<platform::Json>& id) {
                                  if (code == Code::SUCCESS && id) mallory_.subscribeRoom(*id);
                                });
    mallory_.addRequestListener(room::name::onSubscribeRoomDone,
                                [this](Code code, const std::optional<platform::Json>&) {
                                  subscribed_ = code == Code::SUCCESS;
                                });
    mallory_.connectWithUserName("mallory");
    ASSERT_TRUE(step([&] { return mallory_.connectionState() == State::CONNECTED; }));

    if (GetParam() == game::Side::Host) {
      alice_.askForARoomAsHost("alice");
      ASSERT_TRUE(step([&] { return alice_.state().stage == "Connected"; }));
      mallory_.joinRoom(game::roomIdValue(*alice_.state().what_room));
      ASSERT_TRUE(step([&] { return subscribed_; }));
      send("1, mallory");
    } else {
      mallory_.createRoom("mallory's room", "mallory", 2);
      ASSERT_TRUE(step([&] { return subscribed_; }));
      alice_.state().side = game::Side::Guest;
      alice_.main().room()->joinRoom(*roomId_);
      ASSERT_TRUE(step([&] { return alice_.state().stage == "Connected"; }));
      send("2, mallory");
    }
    ASSERT_TRUE(step([&] { return alice_.current() == "multiGame"; }));
    match_ = dynamic_cast<game::MultiGame*>(alice_.engine().screens().find("multiGame"));
    ASSERT_NE(match_, nullptr);
  }

  bool step(const std::function<bool()>& ready) {
    return alice_.stepUntil([&] {
      mallory_.Loop();
      return ready();
    });
  }
  void stepFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
      alice_.step();
      mallory_.Loop();
    }
  }
  void send(const std::string& text) {
    sent_.insert(text);
    mallory_.sendUpdatePeers(text);
  }
  // What alice sent (mallory's own texts come back to her too).
  void heard(const std::string& text) {
    if (const auto it = sent_.find(text); it != sent_.end()) {
      sent_.erase(it);
      return;
    }
    fromAlice_.push_back(text);
  }
  // In the rogue's half, where alice takes the rogue's puck state, clear of
  // both paddles.
  void puckInRoguesHalf() { match_->movePuck(80, GetParam() == game::Side::Host ? 200 : 280); }
  void expectASaneTable() {
    for (auto* body : {&match_->ball(), &match_->topPaddle(), &match_->bottomPaddle()}) {
      EXPECT_TRUE(finiteWithin(body->position(), 1000))
          << body->position().x << ", " << body->position().y;
      EXPECT_TRUE(finiteWithin(body->velocity(), game::reach::kMaxSpeed))
          << body->velocity().x << ", " << body->velocity().y;
    }
  }

  gametest::LocalServices services_;
  TempDir docs_;
  GameRun alice_{{.documentsDir = docs_.path(), .services = &services_}};
  room::RellixClient mallory_;
  std::optional<platform::Json> roomId_;
  bool subscribed_ = false;
  std::multiset<std::string> sent_;
  std::vector<std::string> fromAlice_;
  game::MultiGame* match_ = nullptr;
};

TEST_P(HostileTexts, EachHostileTextIsDroppedAndTheTableStaysSane) {
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  for (const char* text : kHostileTexts) {
    SCOPED_TRACE(game::traceExample(text));
    puckInRoguesHalf();
    match_->ball().setVelocity(0, 0);
    send(text);
    send("10");      // a sound text: the rogue is still there
    stepFrames(40);  // a glide takes 500 ms
    ASSERT_EQ(alice_.current(), "multiGame");
    expectASaneTable();
    const auto puck = match_->puckPosition();
    EXPECT_TRUE(puck.x >= game::reach::kMinX && puck.x <= game::reach::kMaxX) << puck.x;
  }
  // Two puck syncs later, every number alice sent is in the number text form.
  stepFrames(2 * 130);
  ASSERT_FALSE(fromAlice_.empty());
  for (const std::string& text : fromAlice_) {
    const std::vector<std::string> pieces = game::split(text, ", ");
    if (pieces[0] != "6" && pieces[0] != "7" && pieces[0] != "4" && pieces[0] != "5") continue;
    ASSERT_EQ(pieces.size(), 3u) << text;
    EXPECT_TRUE(inNumberForm(pieces[1]) && inNumberForm(pieces[2])) << text;
  }
  // One line per kind of fault, not one per text.
  std::size_t dropped = 0;
  for (const std::string& line : lines) dropped += line.find("dropped") != std::string::npos;
  EXPECT_LE(dropped, 8u);
  EXPECT_LT(lines.size(), 30u);
}

TEST_P(HostileTexts, FloodsOfTextsAndOfMadeUpUsersStayBounded) {
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  // 5,000 hostile texts in a burst through the room server.
  for (int i = 0; i < 5000; ++i) {
    send(kHostileTexts[static_cast<std::size_t>(i) % std::size(kHostileTexts)]);
    if (i % 250 == 0) stepFrames(1);
  }
  stepFrames(120);
  EXPECT_EQ(alice_.current(), "multiGame");
  expectASaneTable();

  // A thousand made-up users: each asks to be a friend, claims an acceptance
  // never asked for, and invites to a room.
  game::PrivateTexts& chat = alice_.main().listeners()->privateTexts();
  for (int i = 0; i < 1000; ++i) {
    const std::string user = "user" + std::to_string(i);
    chat.onPrivateChatReceived(user, "3");
    chat.onPrivateChatReceived(user, "1");
    chat.onPrivateChatReceived(user, "1");  // again: still one alert
    chat.onPrivateChatReceived(user, "4");
    chat.onPrivateChatReceived(user, "1234567890123");
  }
  // And a real unasked acceptance through the room server.
  mallory_.sendPrivateChat("alice", "3");
  stepFrames(60);
  EXPECT_FALSE(alice_.main().saveData().readData("friends").has_value());
  EXPECT_LE(alice_.device().alerts().size(), game::kMaxWaitingAlerts);
  EXPECT_LT(lines.size(), 40u);
  EXPECT_EQ(alice_.current(), "multiGame");
}

INSTANTIATE_TEST_SUITE_P(Sides, HostileTexts,
                         ::testing::Values(game::Side::Host, game::Side::Guest),
                         [](const auto& info) {
                           return std::string(info.param == game::Side::Host ? "AgainstTheHost"
                                                                             : "AgainstTheGuest");
                         });

}  // namespace
